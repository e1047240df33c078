// The "OSL" script functions: each finds the Tessel Map its argument is or leads to and forwards
// to the map; anything that is no Tessel Map answers undefined.
#include "script/script_functions.h"

#include "map/map_interfaces.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "runtime/foreign_map_registry.h"
#include "runtime/node_property_manager.h"

#include <trelm/core/hold.h>
#include <trelm/script/script_runtime.h>

namespace {

using TrelmSDK::ArgCountError;
using TrelmSDK::ScriptResult;
using TrelmSDK::ScriptValue;

// The structure name under which every function is registered; RemoveOSLScriptFunctions takes all
// of them away at once by this name.
constexpr const char* kStructure = "OSL";

ScriptResult Answer(ScriptValue value) {
    ScriptResult r;
    r.value = std::move(value);
    return r;
}

// The Tessel Map behind a script argument, or none.
OSLTex* MapOf(const ScriptValue& v) {
    // Only a non-null object can lead to a map; the dynamic_cast turns down whatever FindTesselMap
    // returns that is not an OSLTex.
    if (v.kind != ScriptValue::Kind::Object || !v.object) return nullptr;
    OSLGlobalInterface* global = GetOSLGlobalInterface();
    if (!global) return nullptr;
    return dynamic_cast<OSLTex*>(global->FindTesselMap(v.object));
}

ScriptResult WrongCount(const char* name, const std::vector<ScriptValue>& args) {
    // Every function here takes exactly one argument, so 1 is the expected count reported beside
    // the actual one.
    return {ScriptValue::Undefined(), ArgCountError{name, 1, int(args.size())}};
}

// A function of one map argument answering a text of the map.
TrelmSDK::ScriptFunction TextOf(const char* name, MSTR (*text)(OSLTex&)) {
    // The lambda keeps the name for its count error and the text function, which here is a
    // captureless lambda converted to a plain function pointer.
    return [name, text](const std::vector<ScriptValue>& args) -> ScriptResult {
        if (args.size() != 1) return WrongCount(name, args);
        OSLTex* map = MapOf(args[0]);
        if (!map) return {};
        return Answer(ScriptValue::Text(TrelmSDK::ToUTF8(text(*map))));
    };
}

ScriptResult Reset(const std::vector<ScriptValue>& args) {
    if (args.size() != 1) return WrongCount("OSLReset", args);
    OSLTex* map = MapOf(args[0]);
    IParamBlock2* block = map ? map->ShaderBlock() : nullptr;
    if (!block) return {};
    // The hold wraps every parameter reset, so that a single undo step restores all of them.
    theHold.Begin();
    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (TrelmSDK::BaseType(def.type) == TrelmSDK::TYPE_TEXMAP) continue; // connections stay
        // Only parameters that are not texture maps reach here, so connected maps keep their
        // links.
        block->Reset(def.ID, -1);
    }
    theHold.Accept(MapString(kResUndoResetParams));
    // The group's validity is emptied first so that Update at time 0 rebuilds the map, and only
    // then are dependents told it changed.
    map->GroupValidity().SetEmpty();
    Interval valid = FOREVER;
    map->Update(0, valid);
    map->NotifyDependents(FOREVER, TrelmSDK::PART_ALL, TrelmSDK::REFMSG_CHANGE);
    return {};
}

ScriptResult ForeignMode(const std::vector<ScriptValue>& args) {
    if (args.size() != 1) return WrongCount("ForeignShaderMode", args);
    const ScriptValue& v = args[0];
    // A float is truncated toward zero, so 1.9 gives mode 1; any other kind returns at the next
    // check before -1 is used.
    const long long mode = v.kind == ScriptValue::Kind::Int     ? v.i
                           : v.kind == ScriptValue::Kind::Float ? (long long)v.f
                                                                : -1;
    if (v.kind != ScriptValue::Kind::Int && v.kind != ScriptValue::Kind::Float) return {};
    SetForeignShaderMode(int(mode));
    return Answer(ScriptValue::Ok());
}

} // namespace

void RegisterOSLScriptFunctions() {
    TrelmSDK::RegisterScriptFunction(kStructure, "GetOSL",
                                     TextOf("GetOSL", [](OSLTex& m) { return m.GetOSL(); }));
    TrelmSDK::RegisterScriptFunction(kStructure, "GetOSO",
                                     TextOf("GetOSO", [](OSLTex& m) { return m.GetOSO(); }));
    TrelmSDK::RegisterScriptFunction(kStructure, "GetHLSL",
                                     TextOf("GetHLSL", [](OSLTex& m) { return m.GetHLSL(); }));
    TrelmSDK::RegisterScriptFunction(kStructure, "Reset", &Reset);
    TrelmSDK::RegisterScriptFunction(kStructure, "ForeignShaderMode", &ForeignMode);
}

void RemoveOSLScriptFunctions() {
    TrelmSDK::UnregisterScriptStructure(kStructure);
}
