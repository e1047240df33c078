// The map side of the viewport: node names, the update and its report, notifications, the
// parameter translator and the values of one viewport pass.
#include "map/viewport_update.h"

#include "compile/source_key.h"
#include "runtime/evaluation.h"
#include "viewport/color_management.h"
#include "viewport/hlsl_generator.h"
#include "viewport/hlsl_names.h"
#include "viewport/precompute_function.h"

#include <trelm/core/mstr.h>
#include <trelm/log/system_log.h>
#include <trelm/scene/color_pipeline.h>

#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

using TrelmSDK::PART_TEXMAP;
using TrelmSDK::REFMSG_CHANGE;
using TrelmSDK::ToUTF8;

namespace {

using TrelmSDK::Graphics::ShaderInputValue;
namespace ksg = TrelmSDK::Graphics::ksg;

// Type codes that BaseType results are compared against. In the switch below, kTypeWorld is read
// as a float and kTypePoint2 is widened to three numbers.
constexpr int kTypeFloat = 0, kTypeInt = 1, kTypePoint3 = 3, kTypeBool = 4, kTypeWorld = 7,
              kTypeString = 8, kTypeFilename = 9, kTypeTexmap = 15, kTypeMatrix3 = 20,
              kTypePoint4 = 22, kTypeFRGBA = 23, kTypePoint2 = 30;

// The shader block's parameter of that name: its ID, or -1.
int ParameterID(OSLTex& map, const std::string& name) {
    // Looks the name up as an index in the block's description, then converts that index to the
    // block's ID. A missing block, a missing description or an unknown name all give -1, so
    // callers test for a negative result.
    IParamBlock2* block = map.ShaderBlock();
    if (!block || !block->GetDesc()) return -1;
    const int index = block->GetDesc()->NameToIndex(TrelmSDK::FromUTF8(name).c_str());
    return index < 0 ? -1 : block->IndextoID(index);
}

// Reads the string at tab index `tab` (0 for a plain parameter) and converts it to UTF-8. Used
// both for string or file-name parameters and for the entries of a tile list.
std::string Text(IParamBlock2& block, int id, TimeValue t, int tab = 0) {
    return ToUTF8(block.GetStr(static_cast<ParamID>(id), t, tab));
}

// Clears the 2048 bit of the reported type, so a parameter is compared by its remaining code alone
// against the constants above.
int BaseType(IParamBlock2& block, int id) {
    return block.GetParameterType(static_cast<ParamID>(id)) & ~2048;
}

// The file-name parameters whose text holds "<UDIM>", with the tiles of each.
std::map<std::string, std::vector<std::string>> UDIMParameters(OSLTex& map) {
    // Each result is keyed by info->names at the same index as the block parameter, so the
    // description's names must line up with the block's parameter indices.
    std::map<std::string, std::vector<std::string>> tiles;
    const auto& info = map.CurrentDescription();
    IParamBlock2* block = map.ShaderBlock();
    if (!info || !block) return tiles;
    for (int i = 0; i < block->NumParams(); ++i) {
        const int id = block->IndextoID(i);
        if (BaseType(*block, id) != kTypeFilename) continue;
        // Only the text at time 0 is checked for the token.
        if (Text(*block, id, 0).find("<UDIM>") == std::string::npos) continue;
        const std::string name = ToUTF8(info->names[static_cast<size_t>(i)]);
        // The entry is created before any tile is found, so a pattern with no tiles still appears,
        // with an empty list.
        std::vector<std::string>& list = tiles[name];
        const int listID = ParameterID(map, name + "_UDIMList");
        if (listID >= 0) {
            // A table with no entries still reads tab 0, because of max(1, ...); empty entries are
            // skipped, so such a table yields no tiles.
            const int count = std::max(1, block->Count(static_cast<ParamID>(listID)));
            for (int k = 0; k < count; ++k) {
                const std::string tile = Text(*block, listID, 0, k);
                if (!tile.empty()) list.push_back(tile);
            }
        } else {
            // Without a tile list the tiles are the files that exist, in tile order.
            const std::string pattern = Text(*block, id, 0);
            // Probes tiles 1001 through 1100 only, in numeric order. For example, the pattern
            // "/t/a.<UDIM>.png" checks /t/a.1001.png up to /t/a.1100.png.
            for (int tile = 1001; tile <= 1100; ++tile) {
                std::string path = pattern;
                // The token is known to be present from the check above; its six characters are
                // replaced by the four digits.
                path.replace(path.find("<UDIM>"), 6, std::to_string(tile));
                // Uses the error-code overload, so a path that cannot be checked counts as missing
                // instead of throwing.
                std::error_code ec;
                if (std::filesystem::exists(path, ec)) list.push_back(std::to_string(tile));
            }
        }
    }
    return tiles;
}

// Sets the type and copies `count` floats. Entries past `count` are left as they were, so callers
// start from a reset value.
void PutNumbers(ShaderInputValue& value, ShaderInputValue::Type type, const float* numbers,
                int count) {
    value.type = type;
    for (int i = 0; i < count; ++i) value.numbers[static_cast<size_t>(i)] = numbers[i];
}

} // namespace

// Builds a node name that changes with the map's Key, the tiles of each UDIM parameter and the
// colour management signature. Any change in these gives a new viewport node. Also fills udimTiles
// and counts one message per truncated tile list.
std::string ViewportNodeName(OSLTex& map,
                             std::map<std::string, std::vector<std::string>>& udimTiles,
                             std::map<std::string, int>& messages) {
    // Cleared first, so parameters that lost their token drop out. `messages` is only ever added
    // to.
    udimTiles.clear();
    // A maximum of 0 skips UDIM handling altogether, leaving the description and udimTiles empty.
    // A negative maximum keeps every tile.
    const int maximum = oslo::ReadViewportUDIMMaxCount();
    std::string description;
    if (maximum != 0) {
        for (auto& [name, tiles] : UDIMParameters(map)) {
            if (maximum > 0 && static_cast<int>(tiles.size()) > maximum) {
                // Keeps the first `maximum` tiles in list order. For example, a maximum of 4 with
                // tiles 1001 to 1006 keeps 1001 to 1004.
                tiles.resize(static_cast<size_t>(maximum));
                ++messages["Too many UDIMs to be supported in viewport for parameter '" + name +
                           "'. Current maximum (from trelm.ini) is " + std::to_string(maximum) +
                           "."];
            }
            // The description reads like "[1001|1002|][1001|]", one bracket per parameter in name
            // order (std::map order), so equal setups give equal text.
            description += "[";
            for (const std::string& tile : tiles) description += tile + "|";
            description += "]";
            udimTiles[name] = tiles;
        }
    }
    // The three parts are added as uint64_t and wrap on overflow. Only their sum appears in the
    // name, as "OSL14v" followed by the sum in decimal.
    const uint64_t sum = map.Key() + SourceKeyOf(description) + oslo::ColorManagementSignature();
    return "OSL14v" + std::to_string(sum);
}

// Empty when the conversion produced no messages, so callers log nothing. Otherwise it gives one
// line per distinct message key, then either the baking notice (accuracy below 1) or the count of
// unsupported opcodes.
std::string ViewportReport(const std::string& shaderName, const std::string& mapName,
                           const oslo::_hlsl_info& info) {
    if (info.messages.empty()) return {};
    std::string text =
        "WARN: Viewport HLSL conversion for OSL shader '" + shaderName + "' (" + mapName + "):\n";
    // entry.second, the number of times a message came up, is not included in the report.
    for (const auto& entry : info.messages) text += "     - " + entry.first + "\n";
    if (info.accuracy < 1)
        text += "No HLSL shader generated - map will be 2D baked for viewport display.";
    else
        text += "Resulting shader has " + std::to_string(info.unsupportedCount) + " (out of " +
                std::to_string(info.opCount) + ") unsupported OPcodes (" +
                std::to_string(info.accuracy) + "% supported).";
    return text;
}

// Regenerates the HLSL and records on the map either the node name (on success) or an empty name
// (on failure), with the accuracy. The report is logged whether or not generation succeeded.
bool UpdateViewportShader(OSLTex& map) {
    oslo::_hlsl_info info;
    const uint64_t signature = oslo::ColorManagementSignature();
    // Colour management is applied only when the signature is current, the viewport option is on
    // and the signature is non-zero.
    info.colorManagement = oslo::ColorManagementSignatureCurrent() &&
                           oslo::ViewportColorManagementEnabled() && signature != 0;
    const std::string name = ViewportNodeName(map, info.udimTiles, info.messages);
    const std::string oso = ToUTF8(map.GetOSO());
    // An empty OSO skips generation. The HLSL text is not kept here, hence nullptr; ViewportHLSL
    // passes a string to receive it.
    const bool ok = !oso.empty() && oslo::GenerateHLSL(name, oso, info, nullptr);
    // An empty name marks the map as untranslated, which GetViewportShader checks to decide
    // whether to retry.
    map.SetViewportNode(ok ? name : std::string(), info.accuracy);
    const std::string report =
        ViewportReport(ToUTF8(map.GetShaderName()), ToUTF8(map.GetName()), info);
    if (!report.empty())
        TrelmSDK::GetSystemLog().LogEntry(TrelmSDK::SYSLOG_WARN, 0, "OSLTex", report);
    return ok;
}

// Runs the same generation as UpdateViewportShader but returns the text, leaving the map's
// viewport node and the log untouched. Returns empty on any failure.
std::string ViewportHLSL(OSLTex& map) {
    oslo::_hlsl_info info;
    info.colorManagement = oslo::ColorManagementSignatureCurrent() &&
                           oslo::ViewportColorManagementEnabled() &&
                           oslo::ColorManagementSignature() != 0;
    const std::string name = ViewportNodeName(map, info.udimTiles, info.messages);
    const std::string oso = ToUTF8(map.GetOSO());
    std::string hlsl;
    if (oso.empty() || !oslo::GenerateHLSL(name, oso, info, &hlsl)) return {};
    return hlsl;
}

void ViewportNotification(OSLTex& map, NotifyInfo* info) {
    if (!info) return;
    // Code 271 only marks the colour management signature stale, then returns without touching the
    // shader.
    if (info->intcode == 271) {
        oslo::MarkColorManagementSignatureStale();
        return;
    }
    // Any code other than 271 and 273 is ignored.
    if (info->intcode != 273) return;
    // Called for its effect before the checks below; its return value is discarded.
    oslo::ColorManagementSignature();
    // While the map is loading, or while viewport colour management is off, the shader is left as
    // it is.
    if (map.IsLoading() || !oslo::ViewportColorManagementEnabled()) return;
    UpdateViewportShader(map);
    // Sets the map's group validity to NEVER, so the next validity check finds it out of date.
    map.GroupValidity() = NEVER;
    // callParam is read as bytes. Dependents are notified only when it is present and its first
    // byte has bit 0x01 or bit 0x20 set.
    const auto* record = static_cast<const unsigned char*>(info->callParam);
    if (record && (record[0] & (0x01 | 0x20)))
        map.NotifyDependents(FOREVER, PART_TEXMAP, REFMSG_CHANGE);
}

// Answers one named shader input from the map's block at time t. String and file-name parameters
// become a hash, numeric ones become int or float arrays, and "UseDefault_" names report whether
// the parameter's map slot is empty. Returns false when the name cannot be answered.
bool OSLTexParameterTranslator::GetShaderInputValue(const std::string& name, TimeValue t,
                                                    ShaderInputValue::Type wanted,
                                                    ShaderInputValue& value) {
    // Reset first, so every return, including the early false ones, leaves nothing from a previous
    // call.
    value = {};
    IParamBlock2* block = map_.ShaderBlock();
    // Answered before the block check, so this name succeeds with an empty value even without a
    // block.
    if (name == "osl_tex_coord_remap") return true;
    if (!block) return false;
    Interval valid = FOREVER;
    // For example, "UseDefault_Scale" checks slot "Scale_map": intValue is 1 when nothing is
    // connected or the slot is missing, and 0 when a map is connected.
    if (name.rfind("UseDefault_", 0) == 0) {
        // A parameter whose default is code has no value of its own in the block, only its slot.
        const std::string parameter = name.substr(11);
        value.type = ShaderInputValue::Type::Int;
        value.intValue = 1;
        const int slot = ParameterID(map_, parameter + "_map");
        Texmap* connected = nullptr;
        if (slot >= 0 && block->GetValue(static_cast<ParamID>(slot), t, connected, valid) &&
            connected)
            value.intValue = 0;
        return true;
    }
    // "name.x": one component of a colour or vector parameter.
    std::string parameter = name;
    int component = -1;
    // Only a final ".x", ".y", ".z", ".r", ".g" or ".b" counts. at % 3 maps x and r to 0, y and g
    // to 1, z and b to 2, so "Color.g" reads component 1 of "Color". Other endings, such as ".a",
    // stay part of the name.
    if (name.size() > 2 && name[name.size() - 2] == '.') {
        const std::string letters = "xyzrgb";
        const size_t at = letters.find(name.back());
        if (at != std::string::npos) {
            parameter = name.substr(0, name.size() - 2);
            component = static_cast<int>(at % 3);
        }
    }
    const int id = ParameterID(map_, parameter);
    if (id < 0) return false;
    const ParamID pid = static_cast<ParamID>(id);
    const int type = BaseType(*block, id);
    // String and file-name values reach the shader only as their hash in intValue.
    if (type == kTypeString || type == kTypeFilename) {
        std::string text = Text(*block, id, t);
        const int slot = ParameterID(map_, parameter + "_map");
        Texmap* connected = nullptr;
        // A connected OSLTex replaces the text with its first string output. Any other connected
        // map leaves the parameter's own text.
        if (slot >= 0 && block->GetValue(static_cast<ParamID>(slot), t, connected, valid))
            if (auto* upstream = dynamic_cast<OSLTex*>(connected))
                text = EvaluateStringOutput(*upstream, 0);
        const size_t udim = text.find("<UDIM>");
        // The token becomes tile 1001 for file names only, and only when it does not start the
        // text.
        if (type == kTypeFilename && udim != std::string::npos && udim >= 1)
            text.replace(udim, 6, "1001");
        // An "X_colorspace" set to "auto" is replaced by the colour space the pipeline chooses for
        // file parameter X. The choice uses the image's declared colour space and whether its
        // pixels are floating point. If X is not a parameter, the text stays "auto".
        if (parameter.size() > 11 && parameter.ends_with("_colorspace") && text == "auto") {
            const std::string file = parameter.substr(0, parameter.size() - 11);
            const int fileID = ParameterID(map_, file);
            if (fileID >= 0) {
                const std::string path = Text(*block, fileID, t);
                // If the header cannot be read, isFloat is false, and declared is empty whenever
                // the buffer is not initialized.
                OIIO::ImageBuf image(path);
                const bool isFloat =
                    image.init_spec(path, 0, 0) && image.spec().format.is_floating_point();
                const std::string declared =
                    image.initialized()
                        ? std::string(image.spec().get_string_attribute("oiio:ColorSpace"))
                        : std::string();
                text = TrelmSDK::ColorPipelineManager::FileColorSpace(declared, isFloat);
            }
        }
        value.type = ShaderInputValue::Type::Int;
        value.intValue = oslo::StringHash(text);
        return true;
    }
    // Numeric types fill `numbers` in the order listed; texmap and unknown types give false.
    switch (type) {
    case kTypeFloat:
    case kTypeWorld: {
        const float f = block->GetFloat(pid, t);
        PutNumbers(value, ShaderInputValue::Type::Float, &f, 1);
        break;
    }
    case kTypeInt:
    case kTypeBool:
        value.type = ShaderInputValue::Type::Int;
        value.intValue = block->GetInt(pid, t);
        break;
    case kTypePoint3: {
        const Point3 p = block->GetPoint3(pid, t);
        const float f[3] = {p.x, p.y, p.z};
        PutNumbers(value, ShaderInputValue::Type::Float3, f, 3);
        break;
    }
    case kTypePoint2: {
        const Point2 p = block->GetPoint2(pid, t);
        // A Point2 is widened to a float3 with a z of 0.
        const float f[3] = {p.x, p.y, 0.0f};
        PutNumbers(value, ShaderInputValue::Type::Float3, f, 3);
        break;
    }
    case kTypeFRGBA: {
        const AColor c = block->GetAColor(pid, t);
        const float f[4] = {c.r, c.g, c.b, c.a};
        PutNumbers(value, ShaderInputValue::Type::Float4, f, 4);
        break;
    }
    case kTypePoint4: {
        const Point4 p = block->GetPoint4(pid, t);
        const float f[4] = {p.x, p.y, p.z, p.w};
        PutNumbers(value, ShaderInputValue::Type::Float4, f, 4);
        break;
    }
    case kTypeMatrix3: {
        const Matrix3 m = block->GetMatrix3(pid, t);
        // Each of the four three-number rows becomes a row of four: the first three rows get 0
        // appended and the last row gets 1, giving sixteen numbers row by row.
        float f[16] = {};
        for (int row = 0; row < 4; ++row) {
            const Point3 r = m.GetRow(row);
            f[row * 4 + 0] = r.x, f[row * 4 + 1] = r.y, f[row * 4 + 2] = r.z;
            f[row * 4 + 3] = row == 3 ? 1.0f : 0.0f;
        }
        PutNumbers(value, ShaderInputValue::Type::Matrix, f, 16);
        break;
    }
    case kTypeTexmap:
        return false;
    default:
        return false;
    }
    // A component request keeps one float. For example, "Pos.y" on a Point3 of (1,2,3) yields
    // Float 2.
    if (component >= 0) {
        const float f = value.numbers[static_cast<size_t>(component)];
        value = {};
        PutNumbers(value, ShaderInputValue::Type::Float, &f, 1);
    }
    // Colours travel as float4; a shader that wants a triple takes the first three.
    if (wanted == ShaderInputValue::Type::Float3 && value.type == ShaderInputValue::Type::Float4)
        value.type = ShaderInputValue::Type::Float3;
    // An int answer for a float input is converted; for example, intValue 3 becomes Float 3.0.
    // intValue stays set as well.
    if (wanted == ShaderInputValue::Type::Float && value.type == ShaderInputValue::Type::Int) {
        const float f = static_cast<float>(value.intValue);
        PutNumbers(value, ShaderInputValue::Type::Float, &f, 1);
    }
    return true;
}

namespace {

// Decoded images by path, with the file's time and size when read: every viewport redraw asks
// for its maps' textures again, and an unchanged file is not read twice. A few dozen images at
// most; the oldest reading goes first.
struct CachedTexture {
    // Modification time and size when the file was read. A later request with either one changed
    // reads the file again.
    std::filesystem::file_time_type time;
    uintmax_t size = 0;
    // The value of gTextureUses at the last hit or insert. The entry with the smallest value is
    // evicted first.
    uint64_t used = 0;
    std::shared_ptr<const ksg::TextureImage> image;
};
// When the cache is full, inserting a new path evicts one entry; replacing an existing path does
// not.
constexpr size_t kMaxCachedTextures = 32;
std::mutex gTextureMutex; // guards gTextures and gTextureUses
std::map<std::string, CachedTexture> gTextures;
// Only grows; each hit or insert takes the next value.
uint64_t gTextureUses = 0;

} // namespace

// Returns the cached image when the file's time and size match. Otherwise it reads the first
// subimage as floats into RGBA pixels. A read failure appends a problem and returns nullptr. The
// lock covers only map access, so two calls may read the same file at once, and the later insert
// replaces the earlier one.
std::shared_ptr<const ksg::TextureImage> ViewportTexture(const std::string& path,
                                                         std::vector<std::string>& problems) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(path), ec);
    // If the time cannot be read, ec stays set and size stays 0. The cache is then neither
    // consulted nor filled, so the file is read on every request.
    const uintmax_t size = ec ? 0 : std::filesystem::file_size(std::filesystem::path(path), ec);
    if (!ec) {
        std::lock_guard<std::mutex> lock(gTextureMutex);
        const auto found = gTextures.find(path);
        if (found != gTextures.end() && found->second.time == time && found->second.size == size) {
            found->second.used = ++gTextureUses;
            return found->second.image;
        }
    }
    OIIO::ImageBuf image(path);
    // Reads subimage 0, mip level 0, forcing a full read converted to float.
    if (!image.read(0, 0, true, OIIO::TypeDesc::FLOAT)) {
        problems.push_back("cannot read texture '" + path + "': " + image.geterror());
        return nullptr;
    }
    const OIIO::ImageSpec& spec = image.spec();
    auto texture = std::make_shared<ksg::TextureImage>();
    texture->width = spec.width;
    texture->height = spec.height;
    // One Float4 per pixel in row order, at index y * width + x.
    texture->pixels.resize(static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height));
    std::vector<float> pixel(static_cast<size_t>(std::max(spec.nchannels, 1)));
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            // Offsets by the data window's origin, so a window that does not start at 0,0 is still
            // read from its first pixel.
            image.getpixel(x + spec.x, y + spec.y, pixel.data(), spec.nchannels);
            ksg::Float4& out = texture->pixels[static_cast<size_t>(y * spec.width + x)];
            const int n = spec.nchannels;
            // Grey images fill all three colour channels.
            out[0] = pixel[0];
            out[1] = n >= 3 ? pixel[1] : pixel[0];
            out[2] = n >= 3 ? pixel[2] : pixel[0];
            // Alpha is the second channel of a two-channel image, the fourth of a
            // four-or-more-channel image, and 1 otherwise. For example, three-channel RGB gets
            // alpha 1.
            out[3] = n == 2 ? pixel[1] : n >= 4 ? pixel[3] : 1.0f;
        }
    if (!ec) {
        std::lock_guard<std::mutex> lock(gTextureMutex);
        // For example, with 32 paths cached and a new path arriving, the entry with the smallest
        // `used` value is removed before the insert.
        if (gTextures.size() >= kMaxCachedTextures && !gTextures.count(path))
            gTextures.erase(std::min_element(
                gTextures.begin(), gTextures.end(),
                [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
        gTextures[path] = {time, size, ++gTextureUses, texture};
    }
    return texture;
}

namespace {} // namespace

// Builds a value for each input port of the map's viewport node by walking the node function's
// non-output parameters alongside nodeClass->inputs. Samplers get textures from the precomputed
// paths, precomputed variables get integers, and everything else goes through the parameter
// translator. Problems are appended, never cleared.
std::map<std::string, ksg::InputValue> ViewportInputValues(OSLTex& map, TimeValue t,
                                                           std::vector<std::string>& problems) {
    std::map<std::string, ksg::InputValue> values;
    const std::string node = map.ViewportNode();
    const auto* nodeClass = TrelmSDK::Graphics::KsgTranslatorFacet::FindNodeClass(node);
    if (!nodeClass) {
        problems.push_back("the map has no viewport node");
        return values;
    }
    const auto* function = ksg::theShaderGenerator()->FindLibraryFunction(nodeClass->uuid);
    std::string name;
    std::vector<ksg::FunctionParameter> parameters;
    if (!function || !ksg::ParseDeclaration(function->declaration, name, parameters)) {
        problems.push_back("the viewport node has no readable function");
        return values;
    }
    IParamBlock2* block = map.ShaderBlock();
    // The callback reads each requested variable from the block: strings and file names as wide
    // text, ints and bools as values. Other types and unknown names leave the slot untouched.
    const oslo::PrecomputeResults results = oslo::RunPrecomputeFunction(
        node, [&](const std::string& variable, oslo::PrecomputeVal& slot) {
            const int id = ParameterID(map, variable);
            if (id < 0 || !block) return;
            const int type = BaseType(*block, id);
            if (type == kTypeString || type == kTypeFilename)
                slot.str = oslo::WidenText(Text(*block, id, t));
            else if (type == kTypeInt || type == kTypeBool)
                slot.value = block->GetInt(static_cast<ParamID>(id), t);
        });
    OSLTexParameterTranslator translator(map);
    size_t input = 0;
    for (const ksg::FunctionParameter& p : parameters) {
        // Output parameters are skipped without advancing `input`, so the n-th non-output
        // parameter pairs with the n-th input port.
        if (p.out || input >= nodeClass->inputs.size()) continue;
        const std::string port = nodeClass->inputs[input++].name;
        ksg::InputValue& value = values[port];
        if (p.type == "ksg_sampler2D") {
            // A UDIM tile's sampler is named after the base sampler and its tile.
            std::string base = port, tile = "1001";
            // For example, port "tex___UDIM1002" reads the path of variable "tex" with tile 1002;
            // the 7 is the length of "___UDIM". A port without the mark uses tile 1001.
            const size_t mark = port.find("___UDIM");
            if (mark != std::string::npos) {
                base = port.substr(0, mark);
                tile = port.substr(mark + 7);
            }
            const auto found = results.find(base);
            // With no precomputed path, the port keeps an empty value entry.
            if (found == results.end()) continue;
            std::string path = oslo::NarrowText(found->second.str);
            const size_t udim = path.find("<UDIM>");
            if (udim != std::string::npos) path.replace(udim, 6, tile);
            if (!path.empty()) value.texture = ViewportTexture(path, problems);
            continue;
        }
        // A port named like a precompute variable takes that variable's integer result.
        if (const auto found = results.find(port); found != results.end()) {
            value.integer = found->second.value;
            continue;
        }
        if (port.ends_with("_alphaMult")) continue; // the images hold associated alpha
        using Type = ShaderInputValue::Type;
        // Maps the declared parameter type to the kind requested. Any other type asks for None,
        // which matches neither conversion at the end of GetShaderInputValue.
        const Type wanted = p.type == "int"        ? Type::Int
                            : p.type == "float"    ? Type::Float
                            : p.type == "float3"   ? Type::Float3
                            : p.type == "float4"   ? Type::Float4
                            : p.type == "float4x4" ? Type::Matrix
                                                   : Type::None;
        ShaderInputValue answer;
        if (!translator.GetShaderInputValue(port, t, wanted, answer)) {
            // Ports the translator cannot answer are removed rather than left with empty values.
            values.erase(port);
            continue;
        }
        value.integer = answer.intValue;
        // Only as many numbers as the answer's type carries are copied. Int answers copy none and
        // rely on value.integer.
        const size_t count = answer.type == Type::Float    ? 1
                             : answer.type == Type::Float3 ? 3
                             : answer.type == Type::Float4 ? 4
                             : answer.type == Type::Matrix ? 16
                                                           : 0;
        value.numbers.assign(answer.numbers.begin(),
                             answer.numbers.begin() + static_cast<long>(count));
    }
    return values;
}

// Returns the HLSL as wide text, or empty when generation fails.
MSTR OSLTex::GetHLSL() {
    return TrelmSDK::FromUTF8(ViewportHLSL(*this));
}

namespace {

// Gives the host a viewport shader node for one map. It translates the map on demand and follows
// maps connected to its "_map" slots down to a fixed depth.
class OSLTexViewportSource final : public TrelmSDK::Graphics::IViewportShaderSource {
public:
    explicit OSLTexViewportSource(OSLTex& map) : map_(map) {}

    bool GetViewportShader(TimeValue t, TrelmSDK::Graphics::ViewportShaderNode& node,
                           std::string& problem) override {
        using namespace TrelmSDK::Graphics;
        if (map_.ViewportNode().empty()) {
            // A setup that did not translate is not retried (nor its report logged again) on
            // every redraw of the viewport, only once the setup changes.
            std::map<std::string, std::vector<std::string>> tiles;
            std::map<std::string, int> messages;
            const std::string wanted = ViewportNodeName(map_, tiles, messages);
            // Retries only when the wanted name differs from the last failed one. The tiles and
            // messages gathered here serve only to compute the name and are discarded.
            if (wanted != failedNode_ && !UpdateViewportShader(map_)) failedNode_ = wanted;
        }
        // Reset, so a false return leaves nothing from a previous request in `node`.
        node = {};
        node.name = map_.ViewportNode();
        if (node.name.empty()) {
            problem = "its shader has no viewport translation";
            return false;
        }
        // The host may keep its own registry: it gets copies of what this module registered.
        const NodeClass* nodeClass = KsgTranslatorFacet::FindNodeClass(node.name);
        const ksg::LibraryFunction* function =
            nodeClass ? ksg::theShaderGenerator()->FindLibraryFunction(nodeClass->uuid) : nullptr;
        if (!function) {
            problem = "its viewport node '" + node.name + "' is not registered";
            return false;
        }
        node.nodeClass = *nodeClass;
        node.function = *function;
        node.inputs = ViewportInputValues(map_, t, node.problems);
        // Fed inputs are added after the plain input values have been set.
        FeedConnectedInputs(t, node);
        return true;
    }

private:
    // How many maps deep the viewport follows inputs fed by maps; the depth of the request now
    // being answered (main thread only, like the viewport).
    static constexpr int kMaxFeedDepth = 8;
    // Shared by all instances, so nested requests through different maps add to one count. The top
    // request runs at depth 0, its feeders at 1, and a request at depth 8 does not follow its own
    // inputs.
    static inline int depth_ = 0;

    // An input fed by a map that offers a viewport node is fed that node's first output; one
    // fed otherwise (another kind of map, an output selector, a map too deep down) shows the
    // input's own value, which the user should be told about.
    void FeedConnectedInputs(TimeValue t, TrelmSDK::Graphics::ViewportShaderNode& node) {
        using namespace TrelmSDK::Graphics;
        IParamBlock2* block = map_.ShaderBlock();
        if (!block) return;
        for (int i = 0; i < block->NumParams(); ++i) {
            const ParamID id = block->IndextoID(i);
            const TrelmSDK::ParamDef* def = block->GetParamDef(id);
            // Only texmap parameters named "<input>_map" count; for example, "Color_map" feeds
            // input "Color".
            if (!def || def->type != kTypeTexmap) continue;
            const std::string slot = ToUTF8(def->int_name);
            if (!slot.ends_with("_map")) continue;
            Texmap* connected = nullptr;
            Interval valid = FOREVER;
            if (!block->GetValue(id, t, connected, valid) || !connected) continue;
            const std::string input = slot.substr(0, slot.size() - 4);
            const std::string mapName = ToUTF8(connected->GetName());
            const std::string fedBy = "input " + input + " is fed by map " + mapName;
            auto* source = dynamic_cast<IViewportShaderSource*>(
                connected->GetInterface(VIEWPORT_SHADER_SOURCE_INTERFACE_ID));
            // The depth limit applies only to maps offering a viewport source; all other maps fall
            // through to the not-drawn problem below.
            if (source && depth_ >= kMaxFeedDepth) {
                node.problems.push_back(fedBy + ", more than " + std::to_string(kMaxFeedDepth) +
                                        " maps down, which the viewport does not draw: it shows "
                                        "the input's own value");
                continue;
            }
            auto feeder = std::make_shared<ViewportShaderNode>();
            std::string problem;
            // The depth is raised only around the nested request and lowered right after it,
            // whatever that request returns.
            ++depth_;
            // A null source makes `drawn` false without any call.
            const bool drawn = source && source->GetViewportShader(t, *feeder, problem);
            --depth_;
            if (!drawn) {
                node.problems.push_back(fedBy + ", which the viewport does not draw: it shows the "
                                                "input's own value");
                continue;
            }
            // The feeder keeps its own problems, and copies of them are added here, prefixed with
            // the map's name.
            for (const std::string& p : feeder->problems)
                node.problems.push_back("map " + mapName + ": " + p);
            node.fed.push_back({input, std::move(feeder)});
        }
    }

    // Only a reference is held; the map must outlive this source.
    OSLTex& map_;
    std::string failedNode_;
};

} // namespace

// The caller owns the returned source, which refers to `map` without owning it.
std::unique_ptr<TrelmSDK::Graphics::IViewportShaderSource> MakeViewportShaderSource(OSLTex& map) {
    return std::make_unique<OSLTexViewportSource>(map);
}
