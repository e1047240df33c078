// The registry of map classes, with the host's bitmap, checker and gradient classes.
#include <trelm/scene/bitmap_tex.h>
#include <trelm/scene/checker_tex.h>
#include <trelm/scene/gradient_tex.h>
#include <trelm/scene/output_selector_tex.h>
#include <trelm/scene/texmap_registry.h>

#include "json_read.h"

namespace TrelmSDK {

namespace {

using nlohmann::json;
namespace jr = json_read;

// The tiling and offset pairs start from the current values of g and are copied back only after
// every read and the channel check succeed. The channel and angle are read straight into g. For
// example, tiling [2, 3] gives uTiling 2 and vTiling 3.
bool ReadUVGen(const json& p, const std::string& where, UVGen& g, std::string& error) {
    Point2 tiling(g.uTiling, g.vTiling), offset(g.uOffset, g.vOffset);
    if (!jr::Int(p, "channel", where, g.channel, error) ||
        !jr::Vec2(p, "tiling", where, tiling, error) ||
        !jr::Vec2(p, "offset", where, offset, error) ||
        !jr::Float(p, "angle", where, g.wAngle, error))
        return false;
    // This is the same 0 to 99 range MappedTexmap::Load enforces for binary files.
    if (g.channel < 0 || g.channel > 99) {
        error = where + ".channel: expected a mapping channel from 0 to 99";
        return false;
    }
    g.uTiling = tiling.x, g.vTiling = tiling.y, g.uOffset = offset.x, g.vOffset = offset.y;
    return true;
}

// The G-buffer ID is set before the coordinates are read, so a coordinate error leaves it already
// changed on the new map.
bool ReadCommon(const json& p, const std::string& where, MappedTexmap& m, std::string& error) {
    int gbuf = 0;
    if (!jr::Int(p, "gbuffer_id", where, gbuf, error)) return false;
    m.SetGBufID(gbuf);
    return ReadUVGen(p, where, m.uvGen, error);
}

// These are the keys ReadCommon reads. CheckKeys accepts them for every class that uses it, on top
// of that class's own keys.
const char* kUVKeys[] = {"channel", "tiling", "offset", "angle", "gbuffer_id"};

// Every key in p must be listed in own or in kUVKeys, and the first unknown key in iteration order
// is reported. Keys are never required here. For example, {"file": "a.png", "scale": 2} fails with
// "params: unknown parameter 'scale'".
bool CheckKeys(const json& p, std::initializer_list<const char*> own, const std::string& where,
               std::string& error) {
    for (auto it = p.begin(); it != p.end(); ++it) {
        bool known = false;
        for (const char* k : own) known |= it.key() == k;
        for (const char* k : kUVKeys) known |= it.key() == k;
        if (!known) {
            error = where + ": unknown parameter '" + it.key() + "'";
            return false;
        }
    }
    return true;
}

// Each creator returns nullptr and sets error on failure. Validation stops at the first problem,
// in the order the keys are checked.
std::shared_ptr<Texmap> MakeBitmap(const json& p, const MapLoadContext& ctx, std::string& error) {
    const std::string where = "params";
    auto m = std::make_shared<BitmapTex>();
    // The filter starts as "smart", so the same filter results when jr::String leaves it
    // unchanged.
    std::string file, filter = "smart";
    if (!CheckKeys(p, {"file", "tile_u", "tile_v", "filter", "colorspace", "alpha"}, where,
                   error) ||
        !ReadCommon(p, where, *m, error) || !jr::String(p, "file", where, file, error) ||
        !jr::Bool(p, "tile_u", where, m->tileU, error) ||
        !jr::Bool(p, "tile_v", where, m->tileV, error) ||
        !jr::String(p, "filter", where, filter, error) ||
        !jr::String(p, "colorspace", where, m->colorSpace, error) ||
        !jr::Bool(p, "alpha", where, m->alphaFromFile, error))
        return nullptr;
    if (file.empty()) {
        error = where + ".file: a bitmap needs an image file";
        return nullptr;
    }
    if (filter == "smart")
        m->filter = BitmapTex::Filter::Smart;
    else if (filter == "bilinear")
        m->filter = BitmapTex::Filter::Bilinear;
    else if (filter == "closest")
        m->filter = BitmapTex::Filter::Closest;
    else {
        error = where + ".filter: expected smart, bilinear or closest, not '" + filter + "'";
        return nullptr;
    }
    if (m->colorSpace != "automatic" && ColorPipelineManager::Canonical(m->colorSpace).empty()) {
        error = where + ".colorspace: unknown colour space '" + m->colorSpace + "'";
        return nullptr;
    }
    // Relative image names are joined to ctx.baseDir, and every name is normalised. For example,
    // baseDir "/scenes" and "tex/../img/a.png" give "/scenes/img/a.png".
    std::filesystem::path path(file);
    if (path.is_relative()) path = ctx.baseDir / path;
    m->SetFileName(path.lexically_normal().string());
    return m;
}

std::shared_ptr<Texmap> MakeChecker(const json& p, const MapLoadContext&, std::string& error) {
    const std::string where = "params";
    auto m = std::make_shared<CheckerTex>();
    if (!CheckKeys(p, {"color1", "color2"}, where, error) || !ReadCommon(p, where, *m, error) ||
        !jr::Colour(p, "color1", where, m->color1, error) ||
        !jr::Colour(p, "color2", where, m->color2, error))
        return nullptr;
    return m;
}

std::shared_ptr<Texmap> MakeGradient(const json& p, const MapLoadContext&, std::string& error) {
    const std::string where = "params";
    auto m = std::make_shared<GradientTex>();
    std::string type = "linear";
    if (!CheckKeys(p, {"color1", "color2", "color3", "color2_pos", "type"}, where, error) ||
        !ReadCommon(p, where, *m, error) || !jr::Colour(p, "color1", where, m->color1, error) ||
        !jr::Colour(p, "color2", where, m->color2, error) ||
        !jr::Colour(p, "color3", where, m->color3, error) ||
        !jr::Float(p, "color2_pos", where, m->color2Pos, error) ||
        !jr::String(p, "type", where, type, error))
        return nullptr;
    // The negated test refuses 0, 1 and NaN, matching GradientTex::LoadSettings.
    if (!(m->color2Pos > 0 && m->color2Pos < 1)) {
        error = where + ".color2_pos: expected a number between 0 and 1";
        return nullptr;
    }
    if (type == "linear")
        m->type = GradientTex::Type::Linear;
    else if (type == "radial")
        m->type = GradientTex::Type::Radial;
    else {
        error = where + ".type: expected linear or radial, not '" + type + "'";
        return nullptr;
    }
    return m;
}

std::shared_ptr<Texmap> MakeOutputSelector(const json& p, const MapLoadContext&,
                                           std::string& error) {
    const std::string where = "params";
    auto m = std::make_shared<OutputSelectorTex>();
    int output = 0;
    // This class uses jr::OnlyKeys instead of CheckKeys and never calls ReadCommon, so coordinate
    // and G-buffer keys are refused here.
    if (!jr::OnlyKeys(p, {"output"}, where, error) || !jr::Int(p, "output", where, output, error))
        return nullptr;
    if (output < 0) {
        error = where + ".output: expected an output index from 0";
        return nullptr;
    }
    m->SetOutputIndex(output);
    return m;
}

} // namespace

// The constructor seeds the four built-in classes in this order and registers no writers.
TexmapRegistry::TexmapRegistry() {
    classes_.emplace_back("Bitmap", MakeBitmap);
    classes_.emplace_back("Checker", MakeChecker);
    classes_.emplace_back("Gradient", MakeGradient);
    classes_.emplace_back("OutputSelector", MakeOutputSelector);
}

TexmapRegistry& TexmapRegistry::Instance() {
    // A function-local static is initialised once, on first use, and C++ makes that initialisation
    // thread-safe.
    static TexmapRegistry registry;
    return registry;
}

// A name already listed is refused, so a built-in class cannot be replaced without calling
// Unregister first. Names are compared exactly, including case.
bool TexmapRegistry::Register(const std::string& className, TexmapCreator creator) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, c] : classes_)
        if (name == className) return false;
    classes_.emplace_back(className, std::move(creator));
    return true;
}

// The creator is returned as a copy, so the caller can run it after the lock is released. An
// unknown name gives an empty creator.
TexmapCreator TexmapRegistry::Find(const std::string& className) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, c] : classes_)
        if (name == className) return c;
    return nullptr;
}

// The class's writer is removed with it, so writers_ never names a class that is not listed. The
// result is true only if a class entry was erased.
bool TexmapRegistry::Unregister(const std::string& className) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(writers_, [&](const auto& w) { return w.first == className; });
    return std::erase_if(classes_, [&](const auto& c) { return c.first == className; }) > 0;
}

// A writer is accepted only for a class already listed, and it replaces any earlier writer for
// that class.
bool TexmapRegistry::RegisterWriter(const std::string& className, TexmapWriter writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool listed = false;
    for (auto& [name, c] : classes_) listed = listed || name == className;
    if (!listed) return false;
    std::erase_if(writers_, [&](const auto& w) { return w.first == className; });
    writers_.emplace_back(className, std::move(writer));
    return true;
}

TexmapWriter TexmapRegistry::FindWriter(const std::string& className) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, w] : writers_)
        if (name == className) return w;
    return nullptr;
}

// Names come back in registration order, with the built-in classes first.
std::vector<std::string> TexmapRegistry::ClassNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (auto& [name, c] : classes_) names.push_back(name);
    return names;
}

} // namespace TrelmSDK
