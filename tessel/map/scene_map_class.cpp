// The "Tessel Map" class of scene files: a map made from OSL code (or a linked .osl file) with
// its shader inputs set by their OSL parameter names.
#include "map/scene_map_class.h"

#include "compile/oslc_error_handler.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"

#include <trelm/scene/texmap_registry.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace TrelmSDK;
using nlohmann::json;

namespace {

// A warning through the shared handler, with a newline appended.
void Warn(const std::string& text) {
    SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_WARNING, text + "\n");
}

// True only for an array of exactly n numbers; out is cleared first. For [1,2,3,4], n = 3 fails on
// size and n = 4 succeeds.
bool Numbers(const json& v, size_t n, std::vector<float>& out) {
    if (!v.is_array() || v.size() != n) return false;
    out.clear();
    for (const json& x : v) {
        if (!x.is_number()) return false;
        out.push_back(x.get<float>());
    }
    return true;
}

// What a value of the host type looks like in a scene file, for messages.
const char* Expected(int baseType) {
    switch (baseType) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        return "a number";
    case TYPE_INT:
        return "an integer (or true/false)";
    case TYPE_POINT3:
        return "three numbers";
    case TYPE_FRGBA:
        return "three or four numbers";
    case TYPE_POINT2:
        return "two numbers";
    case TYPE_POINT4:
        return "four numbers";
    case TYPE_MATRIX3:
        return "sixteen numbers (a 4x4 matrix, row by row)";
    case TYPE_STRING:
    case TYPE_FILENAME:
        return "a string";
    default:
        return "a value of a type scene files cannot give";
    }
}

// Sets element k of a parameter from one JSON value; false when the value does not fit.
bool SetElement(IParamBlock2& block, const ParamDef& def, const json& v, int k,
                const std::filesystem::path& baseDir) {
    std::vector<float> f;
    switch (BaseType(def.type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        // JSON booleans are not numbers in nlohmann::json, so true is rejected for a float.
        return v.is_number() && block.SetValue(def.ID, 0, v.get<float>(), k);
    case TYPE_INT:
        // Integers accept true/false as 1/0; a fractional number such as 2.5 is rejected.
        if (v.is_boolean()) return block.SetValue(def.ID, 0, v.get<bool>() ? 1 : 0, k);
        return v.is_number_integer() && block.SetValue(def.ID, 0, v.get<int>(), k);
    case TYPE_POINT3:
        return Numbers(v, 3, f) && block.SetValue(def.ID, 0, Point3(f[0], f[1], f[2]), k);
    case TYPE_FRGBA:
        // Three numbers give alpha 1, which matches ElementValue writing only three numbers when
        // alpha is 1.
        if (Numbers(v, 3, f)) return block.SetValue(def.ID, 0, AColor(f[0], f[1], f[2], 1), k);
        return Numbers(v, 4, f) && block.SetValue(def.ID, 0, AColor(f[0], f[1], f[2], f[3]), k);
    case TYPE_POINT2:
        return Numbers(v, 2, f) && block.SetValue(def.ID, 0, Point2(f[0], f[1]), k);
    case TYPE_POINT4:
        return Numbers(v, 4, f) && block.SetValue(def.ID, 0, Point4(f[0], f[1], f[2], f[3]), k);
    // Sixteen numbers, row by row; only the first three of each row are used. Row 3 (f[12..14]) is
    // the fourth matrix row, and each row's last number is ignored.
    case TYPE_MATRIX3: {
        if (!Numbers(v, 16, f)) return false;
        auto row = [&](int r) {
            return Point3(f[size_t(4 * r)], f[size_t(4 * r + 1)], f[size_t(4 * r + 2)]);
        };
        return block.SetValue(def.ID, 0, Matrix3(row(0), row(1), row(2), row(3)), k);
    }
    case TYPE_STRING:
        return v.is_string() && block.SetValue(def.ID, 0, FromUTF8(v.get<std::string>()), k);
    case TYPE_FILENAME: {
        if (!v.is_string()) return false;
        std::filesystem::path file = v.get<std::string>();
        // A relative name is joined to the scene folder: "tex/a.png" under /scenes becomes
        // /scenes/tex/a.png. An empty string stays empty.
        if (!file.empty() && file.is_relative()) file = baseDir / file;
        return block.SetValue(def.ID, 0,
                              FromUTF8(v.get<std::string>().empty() ? "" : file.string()), k);
    }
    default:
        return false;
    }
}

// Sets one shader input by its OSL name; warns (naming the map and the input) when the name is
// unknown or the value does not fit, leaving the input as it was.
void SetInput(OSLTex& map, const std::string& name, const json& v,
              const std::filesystem::path& baseDir) {
    // Texmap parameters are skipped, so map inputs cannot be set here. If two parameters share an
    // internal name, the last one wins.
    const std::string mapName = ToUTF8(map.GetName());
    IParamBlock2* block = map.ShaderBlock();
    const ParamDef* def = nullptr;
    for (int i = 0; block && i < block->NumParams(); ++i) {
        const ParamDef& d = block->GetDesc()->GetParamDefByIndex(i);
        if (ToUTF8(d.int_name) == name && BaseType(d.type) != TYPE_TEXMAP) def = &d;
    }
    if (!def) {
        Warn("Tessel Map '" + mapName + "': the shader has no input '" + name +
             "' (map inputs are connected under \"slots\")");
        return;
    }
    bool ok = true;
    // A list parameter's count is set to the array length first. Elements are then filled in order
    // until the first one that does not fit.
    if (def->IsTab()) {
        ok = v.is_array();
        if (ok) {
            block->SetCount(def->ID, int(v.size()));
            for (size_t k = 0; ok && k < v.size(); ++k)
                ok = SetElement(*block, *def, v[k], int(k), baseDir);
        }
    } else {
        ok = SetElement(*block, *def, v, 0, baseDir);
    }
    if (!ok)
        Warn("Tessel Map '" + mapName + "': the input '" + name + "' expects " +
             (def->IsTab() ? "a list, each element " : "") + Expected(BaseType(def->type)));
}

// Needs exactly one of OSLCode or OSLPath. On failure it returns null with error set; every other
// key of params is applied as a shader input.
std::shared_ptr<Texmap> MakeTesselMap(const json& params, const MapLoadContext& ctx,
                                      std::string& error) {
    const bool hasCode = params.contains("OSLCode"), hasPath = params.contains("OSLPath");
    if (hasCode && hasPath) {
        error = "params: give the shader as OSLCode or as OSLPath, not both";
        return nullptr;
    }
    if (!hasCode && !hasPath) {
        error = "params: a Tessel Map needs its shader as OSLCode (text) or OSLPath (a file)";
        return nullptr;
    }
    const json& source = hasCode ? params["OSLCode"] : params["OSLPath"];
    if (!source.is_string()) {
        error = std::string("params.") + (hasCode ? "OSLCode" : "OSLPath") + ": expected a string";
        return nullptr;
    }
    std::filesystem::path file;
    if (hasPath) {
        file = source.get<std::string>();
        // A relative path is taken from the scene's folder. Opening the file only checks that it
        // is readable, and the joined path is what the map stores.
        if (file.is_relative()) file = ctx.baseDir / file;
        std::ifstream in(file);
        if (!in) {
            error = "params.OSLPath: cannot read the shader file '" + file.string() + "'";
            return nullptr;
        }
    }

    // Ensures the class is listed before its descriptor creates the map.
    RegisterOSLTexClass();
    auto* map = static_cast<OSLTex*>(GetOSLTexDesc()->Create(false));
    if (!map) {
        error = "params: the Tessel Map class could not make a map";
        return nullptr;
    }
    // The scene owns the map; deleting it through the reference system tells what refers to it.
    std::shared_ptr<Texmap> owned(map, [](Texmap* m) { m->DeleteMe(); });
    map->SetName(FromUTF8(ctx.mapName));
    if (hasPath)
        map->FixedBlock()->SetValue(kOSLPath, 0, FromUTF8(file.string()));
    else
        map->FixedBlock()->SetValue(kOSLCode, 0, FromUTF8(source.get<std::string>()));
    // Differing keys after the source is set lead to a warning, not a failure. The inputs below
    // are then set against the block the map currently has.
    if (map->Key() != map->BlockKey())
        Warn("Tessel Map '" + ctx.mapName + "': its shader code does not compile (the " +
             "compiler's messages say why); the map renders with its previous shader " +
             ToUTF8(map->GetShaderName()));
    // An unknown input name or a value that does not fit only warns; the map is still returned.
    for (auto it = params.begin(); it != params.end(); ++it)
        if (it.key() != "OSLCode" && it.key() != "OSLPath")
            SetInput(*map, it.key(), it.value(), ctx.baseDir);
    return owned;
}

// Empty or relative names come back unchanged, with forward slashes. An absolute name is made
// relative to the scene folder lexically: /scenes/tex/a.png under /scenes gives "tex/a.png", and
// /data/a.png gives "../data/a.png".
std::string FileForScene(const MSTR& file, const std::filesystem::path& sceneDir) {
    const std::filesystem::path p = ToUTF8(file);
    if (p.empty() || !p.is_absolute()) return p.generic_string();
    const auto rel = p.lexically_normal().lexically_relative(sceneDir);
    // lexically_relative gives an empty path when no relative form exists, for example on a
    // different root; the absolute name is then kept.
    return rel.empty() ? p.generic_string() : rel.generic_string();
}

// Builds a JSON array from the given floats, in order.
json Numbers(std::initializer_list<float> values) {
    json out = json::array();
    for (float v : values) out.push_back(v);
    return out;
}

// Element k of a parameter as a scene file gives it; null for a type scene files cannot give.
json ElementValue(IParamBlock2& block, const ParamDef& def, int k,
                  const std::filesystem::path& sceneDir) {
    switch (BaseType(def.type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        return block.GetFloat(def.ID, 0, k);
    case TYPE_INT:
        return block.GetInt(def.ID, 0, k);
    case TYPE_POINT3: {
        const Point3 p = block.GetPoint3(def.ID, 0, k);
        return Numbers({p.x, p.y, p.z});
    }
    case TYPE_FRGBA: {
        const AColor c = block.GetAColor(def.ID, 0, k);
        // Alpha 1 is left out, so SetElement reads the three numbers back with alpha 1.
        return c.a == 1.0f ? Numbers({c.r, c.g, c.b}) : Numbers({c.r, c.g, c.b, c.a});
    }
    case TYPE_POINT2: {
        const Point2 p = block.GetPoint2(def.ID, 0, k);
        return Numbers({p.x, p.y});
    }
    case TYPE_POINT4: {
        const Point4 p = block.GetPoint4(def.ID, 0, k);
        return Numbers({p.x, p.y, p.z, p.w});
    }
    case TYPE_MATRIX3: {
        const Matrix3 m = block.GetMatrix3(def.ID, 0, k);
        json out = json::array();
        for (int r = 0; r < 4; ++r) {
            const Point3 row = m.GetRow(r);
            // Each row is padded with 0, 0, 0, 1 to make the sixteen numbers SetElement expects;
            // SetElement ignores the padding.
            for (float v : {row.x, row.y, row.z, r == 3 ? 1.0f : 0.0f}) out.push_back(v);
        }
        return out;
    }
    case TYPE_STRING:
        return ToUTF8(block.GetStr(def.ID, 0, k));
    case TYPE_FILENAME:
        return FileForScene(block.GetStr(def.ID, 0, k), sceneDir);
    default:
        return nullptr;
    }
}

// What MakeTesselMap reads back: the shader's source and every input it can set.
json WriteTesselMap(Texmap& texmap, const std::filesystem::path& sceneDir) {
    // A texmap that is not an OSLTex gives an empty object.
    json params = json::object();
    auto* map = dynamic_cast<OSLTex*>(&texmap);
    if (!map) return params;
    IParamBlock2* fixed = map->FixedBlock();
    const MSTR path = fixed->GetStr(kOSLPath);
    // Only one of the two keys is written, as MakeTesselMap requires; a stored path wins over the
    // code.
    if (!path.empty())
        params["OSLPath"] = FileForScene(path, sceneDir);
    else
        params["OSLCode"] = ToUTF8(fixed->GetStr(kOSLCode));
    IParamBlock2* block = map->ShaderBlock();
    for (int i = 0; block && i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (BaseType(def.type) == TYPE_TEXMAP) continue;
        json value;
        if (def.IsTab()) {
            value = json::array();
            for (int k = 0; k < block->Count(def.ID); ++k)
                value.push_back(ElementValue(*block, def, k, sceneDir));
        } else {
            value = ElementValue(*block, def, 0, sceneDir);
        }
        // Types with no scene-file form give null and are left out. A later parameter with the
        // same internal name overwrites an earlier one.
        if (!value.is_null()) params[ToUTF8(def.int_name)] = value;
    }
    return params;
}

} // namespace

// The class is registered again on every call, while the registry entry, reader and writer are
// added only once. Always returns true.
bool RegisterTesselMapSceneClass() {
    // Registered again after a module unload took the class away. Binary scene files make maps
    // through the class directory.
    RegisterOSLTexClass();
    TexmapRegistry& registry = TexmapRegistry::Instance();
    if (registry.Find(kTesselMapSceneClass)) return true;
    registry.Register(kTesselMapSceneClass, &MakeTesselMap);
    registry.RegisterWriter(kTesselMapSceneClass, &WriteTesselMap);
    return true;
}
