// Building a map's shader group: sub-maps first, then the map's own layer with its parameter
// values and connections, then one output layer per output.
#include "runtime/shader_group.h"

#include "compile/compiled_shader_registry.h"
#include "compile/oslc_error_handler.h"
#include "map/map_interfaces.h"
#include "map/map_resources.h"
#include "map/osl_output.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "map/udim_paths.h"
#include "runtime/builtin_shaders.h"
#include "runtime/foreign_map_registry.h"
#include "runtime/shading_system.h"
#include "script/texture_file_watcher.h"

#include <trelm/config/config_manager.h>
#include <trelm/core/locale_guard.h>
#include <trelm/core/multi_output.h>

#include <cwchar>
#include <filesystem>
#include <string_view>
#include <vector>

using namespace TrelmSDK;
using ::OSL::TypeDesc;
using ::OSL::ustring;

namespace {

void Report(int severity, const std::string& text) {
    SharedOSLCErrorHandler()(severity, text);
}

std::string MapName(Texmap& map) {
    return ToUTF8(map.GetName());
}

// The description the map's layer is built from: the one of its current code, compiled when
// missing; while that code does not compile, the one of the last code that did (the shader block
// follows that one), so that an edit never turns a render black.
std::shared_ptr<const OSOInfo> LayerDescription(OSLTex& map, SourceKey key) {
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    // The code is compiled the first time its key is missing; the registry entry then serves every
    // later build.
    if (!registry.Contains(key)) {
        // The file name part without std::filesystem, whose wide-to-narrow conversion fails for
        // non-ASCII names under the "C" locale map updates run in.
        const MSTR path = map.FixedBlock()->GetStr(kOSLPath, 0);
        // Only the part after the last slash or backslash is passed, so "C:\shaders\wood.osl"
        // gives "wood.osl"; with no separator the whole path is used.
        const size_t slash = path.find_last_of(L"/\\");
        registry.Compile(ToUTF8(map.FixedBlock()->GetStr(kOSLCode, 0)), nullptr,
                         slash == MSTR::npos ? path : path.substr(slash + 1));
    }
    if (auto info = registry.Description(key)) return info;
    const SourceKey kept = map.BlockKey();
    // A kept key of 0, or one equal to the failing key, leaves nothing to fall back to, and no
    // layer is built.
    if (kept == 0 || kept == key) return nullptr;
    auto info = registry.Description(kept);
    if (info)
        Report(OIIO::ErrorHandler::EH_WARNING, "The code of " + MapName(map) +
                                                   " does not compile; it renders with its last " +
                                                   "shader that did (" + info->shaderName + ")\n");
    return info;
}

// Sets one parameter on the open group; the value is copied.
void SetParameter(::OSL::ShadingSystem& ss, const std::string& name, TypeDesc type,
                  const void* value) {
    ss.Parameter(name, type, value, true);
}

// The element type of an array type of the given length (0: not an array).
TypeDesc WithLength(TypeDesc t, int length) {
    // Length 0 leaves a plain type; length 3 on float gives float[3].
    t.arraylen = length;
    return t;
}

TypeDesc FloatOf(int length) {
    return WithLength(::OSL::TypeFloat, length);
}

// Reads count elements (one when the parameter is no table) of a block value.
template <typename T>
std::vector<T> ReadElements(IParamBlock2& block, ParamID id, TimeValue t, Interval& validity,
                            bool table, T zero) {
    // Each GetValue narrows validity to the span over which that element holds; a table of 0
    // entries gives an empty vector.
    const int count = table ? block.Count(id) : 1;
    std::vector<T> out(size_t(count), zero);
    for (int k = 0; k < count; ++k) block.GetValue(id, t, out[size_t(k)], validity, k);
    return out;
}

// Sets the value of one shader-block parameter on the open group, by its host type.
void SetParameterValue(OSLTex& map, ::OSL::ShadingSystem& ss, IParamBlock2& block,
                       const ParamDef& def, const std::string& name, TypeDesc type, TimeValue t,
                       Interval& validity) {
    const bool table = def.IsTab();
    // length is also the array length given to OSL, so a plain parameter passes 0 and its type
    // stays scalar.
    const int length = table ? block.Count(def.ID) : 0; // 0: a single value
    const ParamID id = def.ID;
    switch (BaseType(def.type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD: {
        auto v = ReadElements(block, id, t, validity, table, 0.0f);
        SetParameter(ss, name, WithLength(type, length), v.data());
        return;
    }
    case TYPE_INT: {
        auto v = ReadElements(block, id, t, validity, table, 0);
        SetParameter(ss, name, WithLength(type, length), v.data());
        return;
    }
    case TYPE_POINT3: {
        auto v = ReadElements(block, id, t, validity, table, Point3(0, 0, 0));
        std::vector<float> f;
        // Each point is flattened to x, y, z, which is how OSL lays out a triple.
        for (const Point3& p : v) f.insert(f.end(), {p.x, p.y, p.z});
        SetParameter(ss, name, WithLength(type, length), f.data());
        return;
    }
    case TYPE_STRING:
    case TYPE_FILENAME: {
        auto v = ReadElements(block, id, t, validity, table, MSTR());
        std::vector<ustring> s;
        for (const MSTR& text : v) {
            std::string utf8 = ToUTF8(text);
            // Only non-empty file-name parameters are resolved and watched; plain strings pass
            // through unchanged.
            if (BaseType(def.type) == TYPE_FILENAME && !utf8.empty()) {
                // The file as the host finds it (also after it moved); a UDIM pattern keeps its
                // token and the texture system picks the tile. The watcher follows every file.
                MSTR path = text;
                bool isUdim = false;
                // When resolution fails, the text is used as it was typed.
                if (ResolveUdimPath(path, isUdim)) utf8 = ToUTF8(path);
                if (!isUdim)
                    TextureFileWatcher::Watch(&map, QString::fromStdString(utf8));
                else
                    for (const MSTR& tile : ListUdimTiles(path)) {
                        MSTR file = path;
                        // Each listed tile is watched under the pattern with its tile put in place
                        // of the UDIM token, while the parameter keeps the pattern itself.
                        file.replace(file.find(kUdimToken), std::wcslen(kUdimToken), tile);
                        TextureFileWatcher::Watch(&map, QString::fromStdString(ToUTF8(file)));
                    }
            }
            s.emplace_back(utf8);
        }
        // The value is always sent as an OSL string, whatever type the shader declared.
        SetParameter(ss, name, WithLength(::OSL::TypeString, length), s.data());
        return;
    }
    case TYPE_TEXMAP:
        return; // the sub-map and connection passes handle these
    case TYPE_MATRIX3: {
        auto v = ReadElements(block, id, t, validity, table, Matrix3());
        std::vector<float> f;
        for (const Matrix3& m : v)
            for (int r = 0; r < 4; ++r) {
                const Point3 row = m.GetRow(r);
                // A host transform has four rows of three. Each row gets a fourth column, 0 for
                // the axes and 1 for the translation, which makes a 4 by 4 matrix.
                f.insert(f.end(), {row.x, row.y, row.z, r == 3 ? 1.0f : 0.0f});
            }
        const TypeDesc m44 = WithLength(::OSL::TypeMatrix, length);
        // A 3 by 3 shader parameter receives the full 4 by 4 value through its ".m" field.
        if (type.aggregate == TypeDesc::MATRIX33)
            SetParameter(ss, name + ".m", m44, f.data());
        else
            SetParameter(ss, name, m44, f.data());
        return;
    }
    case TYPE_POINT4: {
        auto v = ReadElements(block, id, t, validity, table, Point4(0, 0, 0, 0));
        std::vector<float> x, y, z, w;
        for (const Point4& p : v)
            x.push_back(p.x), y.push_back(p.y), z.push_back(p.z), w.push_back(p.w);
        SetParameter(ss, name + ".x", FloatOf(length), x.data());
        SetParameter(ss, name + ".y", FloatOf(length), y.data());
        SetParameter(ss, name + ".z", FloatOf(length), z.data());
        SetParameter(ss, name + ".w", FloatOf(length), w.data());
        return;
    }
    case TYPE_FRGBA: {
        auto v = ReadElements(block, id, t, validity, table, AColor(0, 0, 0, 1));
        std::vector<float> rgb, a;
        for (const AColor& c : v) rgb.insert(rgb.end(), {c.r, c.g, c.b}), a.push_back(c.a);
        // A triple shader type takes only the RGB part and drops alpha; otherwise RGB goes to the
        // ".rgb" field and alpha to ".a".
        if (type.aggregate == TypeDesc::VEC3) {
            SetParameter(ss, name, WithLength(type, length), rgb.data());
        } else {
            SetParameter(ss, name + ".rgb", WithLength(::OSL::TypeColor, length), rgb.data());
            SetParameter(ss, name + ".a", FloatOf(length), a.data());
        }
        return;
    }
    case TYPE_POINT2: {
        auto v = ReadElements(block, id, t, validity, table, Point2(0, 0));
        std::vector<float> first, second;
        for (const Point2& p : v) first.push_back(p.x), second.push_back(p.y);
        // The field names follow the declared semantics: colour types use ".r" and ".a", all
        // others ".x" and ".y".
        const bool colour = type.vecsemantics == TypeDesc::COLOR;
        SetParameter(ss, name + (colour ? ".r" : ".x"), FloatOf(length), first.data());
        SetParameter(ss, name + (colour ? ".a" : ".y"), FloatOf(length), second.data());
        return;
    }
    default:
        break;
    }
    // Reached only for host types that no case above handles.
    Report(OIIO::ErrorHandler::EH_ERROR, "Unhandled data type in parameter value assignment");
}

} // namespace

std::string OutputLayerName(int k) {
    // For example, k = 2 gives "bump2"; UpdateMapGroup creates these layers in output order.
    return "bump" + std::to_string(k);
}

std::string RootLayerName(const OSLTex& map) {
    // The root layer is always numbered 0; the sub-map layers from InstantiateLayers are numbered
    // from the table size, starting at 1.
    return "SH0-" + std::to_string(map.Key());
}

Interval MapValidity(OSLTex& map, TimeValue t) {
    Interval valid = FOREVER;
    // The interval starts at FOREVER and is narrowed by each block present and by every sub-map on
    // the shader block.
    for (IParamBlock2* block : {map.FixedBlock(), map.ShaderBlock()}) {
        if (!block) continue;
        block->GetValidity(t, valid);
    }
    if (IParamBlock2* block = map.ShaderBlock())
        for (int i = 0; i < block->NumParams(); ++i) {
            const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
            if (def.type != TYPE_TEXMAP) continue;
            if (Texmap* sub = block->GetTexmap(def.ID, t)) valid &= sub->Validity(t);
        }
    return valid;
}

OslSource ResolveOslSource(Texmap* map, bool wantOutputName, int wiredOutput) {
    OslSource source;
    // Foreign mode 3 resolves nothing, so every sub-map, Tessel Maps included, is then treated as
    // a foreign map.
    if (!map || ForeignShaderMode() == 3) return source;
    // A Tessel Map answers for itself with the output its consumer chose (its first by default);
    // a channel object for the output it stands for.
    auto* osl = dynamic_cast<OSLTex*>(map);
    // A negative wired output means the default, output 0.
    int output = std::max(wiredOutput, 0);
    // Through the host's output selectors (a selector may select from another selector) to the
    // Tessel Map or channel object they pass on.
    for (int hops = 0; !osl && map && map->ClassID() == MULTIOUTPUT_SELECTOR_CLASS_ID; ++hops) {
        auto* selector = dynamic_cast<IMultiOutputSelector*>(
            map->GetInterface(IMULTIOUTPUTSELECTOR_INTERFACE_ID));
        ReferenceTarget* from = nullptr;
        // Each selector may change output to the one it selects. A selector that selects nothing,
        // or more than kMaxSelectorHops selector steps, gives an empty source.
        if (!selector || !selector->GetSelectedOutput(from, output) || hops > kMaxSelectorHops)
            return source;
        map = dynamic_cast<Texmap*>(from);
        osl = dynamic_cast<OSLTex*>(map);
    }
    if (!osl) {
        auto* channel = dynamic_cast<OSLOutput*>(map);
        osl = channel ? channel->Owner() : nullptr;
        if (!osl) return source;
        // A channel object gives its owner and its own output index; the wired output is not used
        // then.
        output = channel->OutputIndex();
    }
    if (output < 0) return source;
    // An index past the map's outputs falls back to 0: with two outputs, a wired output of 5 reads
    // output 0.
    if (size_t(output) >= osl->OutputNames().size()) output = 0;
    source.osl = osl;
    source.output = output;
    if (wantOutputName && !osl->OutputNames().empty())
        source.outputName = ToUTF8(osl->OutputNames()[size_t(source.output)]);
    return source;
}

namespace {

// The layer of a foreign host map: an attribute getter of the built-in trelm_Texmap shader that
// samples the map under its registry name.
void InstantiateForeignLayer(::OSL::ShadingSystem& ss, Texmap& foreign, const std::string& name) {
    const ustring attrib = ForeignMapRegistry::Instance().NameFor(&foreign);
    // The parameter is given before Shader so that it binds to the layer created next.
    ss.Parameter("attrib", ::OSL::TypeString, &attrib, true);
    if (ss.Shader("surface", kTrelmTexmapName, name))
        Report(OIIO::ErrorHandler::EH_DEBUG,
               "Shader instantiated (" + name + " = attribute getter)\n");
    else
        Report(OIIO::ErrorHandler::EH_ERROR,
               "Problem instantiating (" + name + " = attribute getter)\n");
}

void ReportForeignMap(OSLTex& map, Texmap& foreign, const MSTR& input, int mode) {
    MSTR foreignClass, mapClass;
    foreign.GetClassName(foreignClass);
    map.GetClassName(mapClass);
    const MSTR text = FormatMapString(
        kResForeignMapMessage, {foreign.GetName(), foreignClass, input, map.GetName(), mapClass});
    // Mode 0 reports an error; any other mode reports a warning.
    Report(mode == 0 ? OIIO::ErrorHandler::EH_ERROR : OIIO::ErrorHandler::EH_WARNING,
           ToUTF8(text) + "\n");
}

// The output a foreign map's getter layer offers for an input of the given type, or none.
const char* ForeignOutputFor(TypeDesc type) {
    if (type.arraylen != 0) return nullptr;
    // Arrays get no output. Int and float scalars each get their own, and any float triple, colour
    // or not, is fed from "Col".
    if (type.basetype == TypeDesc::INT && type.aggregate == TypeDesc::SCALAR) return "Int";
    if (type.basetype == TypeDesc::FLOAT && type.aggregate == TypeDesc::SCALAR) return "Flt";
    if (type.basetype == TypeDesc::FLOAT && type.aggregate == TypeDesc::VEC3) return "Col";
    return nullptr;
}

} // namespace

bool InstantiateLayers(OSLTex& map, TimeValue t, Interval& validity, LayerNameTable& table) {
    // The caller must already have entered this map in table; operator[] would otherwise add an
    // empty name.
    const std::string layerName = table[&map].string();
    const std::string source =
        ToUTF8(map.FixedBlock() ? map.FixedBlock()->GetStr(kOSLCode, 0) : MSTR());
    if (source.empty()) return false;
    const SourceKey key = CompiledShaderRegistry::SourceKeyOf(source);
    const std::shared_ptr<const OSOInfo> info = LayerDescription(map, key);
    // With no code or no usable description, the map gets no layer and false is returned.
    if (!info) return false;
    const std::vector<MSTR>& names = info->names;
    const std::string shaderName = CompiledShaderRegistry::ShaderName(info->key);

    IParamBlock2* block = map.ShaderBlock();
    if (!block) return false;
    ::OSL::ShadingSystem& ss = *map.Group().shadingSystem;
    const int mode = ForeignShaderMode();

    // First pass: the layers of everything feeding a map input.
    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (def.type != TYPE_TEXMAP) continue;
        Texmap* sub = block->GetTexmap(def.ID, 0);
        if (!sub) continue;
        const OslSource resolved = ResolveOslSource(sub);
        const ReferenceTarget* tableKey = resolved.osl ? static_cast<ReferenceTarget*>(resolved.osl)
                                                       : static_cast<ReferenceTarget*>(sub);
        // The table is keyed by the resolved Tessel Map, so a map reached through several inputs
        // or selectors gets a single layer. The entry is made before the recursion, which also
        // stops a map that feeds itself from recursing again.
        if (table.count(tableKey)) continue;
        // n is the table size before insertion, so the second sub-map named gets "SH2-<key>";
        // foreign maps use key 0.
        const std::string name = "SH" + std::to_string(table.size()) + "-" +
                                 std::to_string(resolved.osl ? resolved.osl->Key() : 0);
        table[tableKey] = ustring(name);
        if (resolved.osl) {
            // Sub-map layers are declared before this map's layer, because OSL needs the source
            // layer of a connection to exist before its destination layer.
            InstantiateLayers(*resolved.osl, t, validity, table);
            continue;
        }
        // Mode 0 builds no getter and reports an error; mode 1 builds one and warns; mode 2 builds
        // one silently.
        if (mode != 0) InstantiateForeignLayer(ss, *sub, name);
        if (mode == 0 || mode == 1) ReportForeignMap(map, *sub, def.int_name, mode);
    }

    // Second pass: the values of the map's own inputs.
    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (BaseType(def.type) == TYPE_TEXMAP) continue;
        const size_t id = size_t(def.ID);
        // def.ID indexes the compiled names and types; parameters missing from the description are
        // skipped.
        if (id >= names.size() || id >= info->types.size()) continue;
        SetParameterValue(map, ss, *block, def, ToUTF8(names[id]), info->types[id], t, validity);
    }

    // The parameter values set above bind to this layer. A failed layer is reported, but the
    // connections are still attempted and true is returned.
    if (!ss.Shader("surface", shaderName, layerName))
        Report(OIIO::ErrorHandler::EH_ERROR,
               "Problem instantiating (" + shaderName + " = " + info->shaderName + ")\n");

    // Third pass: connections from the layers of the first pass.
    int slot = -1;
    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (def.type != TYPE_TEXMAP) continue;
        // slot numbers the map parameters in order, including those with no sub-map, and is passed
        // to WiredOutputIndex.
        ++slot;
        Texmap* sub = block->GetTexmap(def.ID, 0);
        if (!sub || size_t(def.ID) >= names.size()) continue;
        std::string input = ToUTF8(names[size_t(def.ID)]);
        // For example, "Color_map" becomes "Color"; a name shorter than four characters becomes
        // empty.
        input.resize(input.size() >= 4 ? input.size() - 4 : 0); // drop "_map"
        const OslSource resolved = ResolveOslSource(sub, true, map.WiredOutputIndex(slot));
        const ReferenceTarget* tableKey = resolved.osl ? static_cast<ReferenceTarget*>(resolved.osl)
                                                       : static_cast<ReferenceTarget*>(sub);
        const std::string sourceLayer = table[tableKey].string();
        std::string sourceOutput;
        if (resolved.osl) {
            sourceOutput = resolved.outputName;
        } else {
            // For a foreign map, the type of the input picks the getter output. An input the
            // description lacks, or one of an unsupported type, stays unconnected.
            const auto at = std::find(names.begin(), names.end(), FromUTF8(input));
            const size_t inputIndex = size_t(at - names.begin());
            if (inputIndex >= info->types.size()) continue;
            const char* output = ForeignOutputFor(info->types[inputIndex]);
            if (!output) continue;
            sourceOutput = output;
        }
        if (!ss.ConnectShaders(sourceLayer, sourceOutput, layerName, input))
            Report(OIIO::ErrorHandler::EH_ERROR,
                   "Connection failed for input '" + input + "' on shader '" + MapName(map) + "'");
    }
    return true;
}

void UpdateMapGroup(OSLTex& map, TimeValue t, Interval& valid) {
    IParamBlock2* block = map.ShaderBlock();
    if (!block) return;
    for (int i = 0; i < block->NumParams(); ++i)
        if (block->GetDesc()->GetParamDefByIndex(i).int_name.empty()) {
            valid.SetEmpty();
            return;
        }
    // A map without outputs returns here with no group built and valid untouched.
    if (map.OutputNames().empty()) return;
    // The C locale holds for the rest of the build, the locale that LayerDescription's file-name
    // handling expects.
    LocaleGuard cLocale("C");

    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (def.type != TYPE_TEXMAP) continue;
        // Sub-maps update first, so valid covers them even when this map's group is reused.
        if (Texmap* sub = block->GetTexmap(def.ID, t)) sub->Update(t, valid);
    }

    MapGroupState& state = map.Group();
    Interval& validity = map.GroupValidity();
    // A group still valid at t is reused; only the caller's interval is narrowed.
    if (validity.InInterval(t)) {
        valid &= validity;
        return;
    }

    validity = FOREVER;
    state.shadingSystem = GetShadingSystem(CompiledShaderRegistry::Instance());
    ::OSL::ShadingSystem& ss = *state.shadingSystem;
    ::OSL::ShaderGroupRef group = ss.ShaderGroupBegin("");

    LayerNameTable table;
    // The root is entered before InstantiateLayers, which reads its name and numbers the sub-maps
    // after it.
    table[&map] = ustring(RootLayerName(map));
    const bool ok = InstantiateLayers(map, t, validity, table);

    const size_t outputs = map.OutputNames().size();
    state.connectedOutputs = map.ConnectedOutputs();
    state.intOutputs.assign(outputs, false);

    const std::string rootLayer = table[&map].string();
    const std::shared_ptr<const OSOInfo>& info = map.CurrentDescription();
    for (size_t k = 0; k < outputs; ++k) {
        const std::string layer = OutputLayerName(int(k));
        // One output layer per output, declared after the map's layers and whether connected or
        // not, so layer k is always named for output k.
        if (!ss.Shader("surface", kTrelmRootName, layer)) continue;
        if (!state.connectedOutputs[k] || !info) continue;
        const std::string output = ToUTF8(map.OutputNames()[k]);
        const auto at = std::find(info->names.begin(), info->names.end(), map.OutputNames()[k]);
        const size_t index = size_t(at - info->names.begin());
        if (index >= info->types.size()) continue;
        const TypeDesc type = info->types[index];
        // Int outputs are recorded but not connected; only float scalars and float triples feed
        // the "Input" of the output layer.
        state.intOutputs[k] = type == ::OSL::TypeInt;
        const bool connectable =
            type.basetype == TypeDesc::FLOAT && type.arraylen == 0 &&
            (type.aggregate == TypeDesc::SCALAR || type.aggregate == TypeDesc::VEC3);
        if (connectable) ss.ConnectShaders(rootLayer, output, layer, "Input");
    }
    ss.ShaderGroupEnd();
    // 0 means no cache key; it stays 0 when the build failed or the optimisation cache is off.
    state.groupKey = 0;

    if (ok) {
        std::vector<ustring> rendererOutputs = {ustring("EvalColor"), ustring("NormalPerturb")};
        for (const MSTR& output : map.OutputNames())
            rendererOutputs.emplace_back(rootLayer + "." + ToUTF8(output));
        TypeDesc type = ::OSL::TypeString;
        type.arraylen = int(rendererOutputs.size());
        ss.attribute(group.get(), "renderer_outputs", type, rendererOutputs.data());
        // This attribute is set on the whole shading system, not only on this group.
        ss.attribute("error_repeats", 0);
        state.colorSlots.Reset(int(outputs));
        state.perturbSlots.Reset(int(outputs));
        ConfigSection osl = GetConfigManager().Section("OSL");
        // The key is written with 1 when it is absent; an unreadable value counts as 1.
        if (!osl.HasKey("OptimizationCache")) osl.SetInt("OptimizationCache", 1);
        if (osl.GetInt("OptimizationCache").value_or(1) != 0) {
            ustring pickle;
            // The key is derived from the group's serialised form, so an identical rebuild gets
            // the same key and AnalyseGroup can reuse its results.
            if (ss.getattribute(group.get(), "pickle", ::OSL::TypeString, &pickle))
                state.groupKey = CompiledShaderRegistry::SourceKeyOf(pickle.string());
        }
    } else {
        state.colorSlots.Reset(0);
        state.perturbSlots.Reset(0);
    }
    state.group = group;
    // Cleared so that a new group can report each missing symbol again.
    state.missingSymbolReported.clear();
    valid &= validity;
    // Dependents are told about the rebuild only after all state has been updated.
    map.NotifyDependents(FOREVER, PART_TEXMAP, kMsgShaderGroupRebuilt, NOTIFY_ALL, true);
}

void AnalyseGroup(OSLTex& map) {
    MapGroupState& state = map.Group();
    if (state.analysed) return;
    // A nonzero key equal to the one last analysed keeps the earlier results; a key of 0 is always
    // analysed again.
    if (state.analysedGroupKey != 0 && state.analysedGroupKey == state.groupKey) {
        state.analysed = true;
        return;
    }
    state.neededChannels.reset();
    LocaleGuard cLocale("C");
    ::OSL::ShadingSystem* ss = state.shadingSystem;
    ::OSL::ShaderGroup* group = state.group.get();
    if (ss && group) {
        int layers = 0;
        ss->getattribute(group, "num_layers", ::OSL::TypeInt, &layers);
        state.layerCount = layers;

        auto names = [&](const char* countName, const char* listName) {
            int n = 0;
            ss->getattribute(group, countName, ::OSL::TypeInt, &n);
            // A zero or negative count gives an empty list, and the list query is skipped.
            std::vector<ustring> list(size_t(std::max(n, 0)));
            if (n > 0) {
                TypeDesc type = ::OSL::TypeString;
                type.arraylen = n;
                ss->getattribute(group, listName, type, list.data());
            }
            return list;
        };
        for (ustring global : names("num_globals_needed", "globals_needed"))
            if (global == "u" || global == "v") state.neededChannels.set(1);
        const std::vector<ustring> attributes = names("num_attributes_needed", "attributes_needed");
        std::vector<ustring> scopes(attributes.size());
        if (!attributes.empty()) {
            TypeDesc type = ::OSL::TypeString;
            type.arraylen = int(attributes.size());
            // The scopes come back in the same order as the attribute names.
            ss->getattribute(group, "attribute_scopes", type, scopes.data());
        }
        for (size_t i = 0; i < attributes.size(); ++i) {
            // Only unscoped attributes can name a mapping channel; channels outside 0 to
            // kMappingChannelCount - 1 are ignored.
            if (!scopes[i].empty()) continue;
            const long channel = MappingChannelOf(attributes[i].string());
            if (channel >= 0 && channel < kMappingChannelCount)
                state.neededChannels.set(size_t(channel));
        }
    }
    // The key is recorded even without a group, so a later call with the same nonzero key returns
    // early.
    state.analysedGroupKey = state.groupKey;
    state.analysed = true;
}
