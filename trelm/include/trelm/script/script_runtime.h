// The host's scripting: an embedded Python interpreter with the `trelm` module (the active
// scene, its nodes and maps, parameters by name, rendering) and the structures plug-ins add
// functions to (`trelm.<structure>.<function>`). Scripts run on the main thread.
#pragma once

#include <trelm/core/reference_target.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#define TRELM_SCRIPT_API __attribute__((visibility("default")))

namespace TrelmSDK {

// A value passed to or returned from a plug-in's script function.
struct ScriptValue {
    enum class Kind { Undefined, Ok, Bool, Int, Float, String, Object };
    Kind kind = Kind::Undefined;
    bool b = false;
    long long i = 0;
    double f = 0.0;
    std::string s;                     // UTF-8
    ReferenceTarget* object = nullptr; // a scene object (a map)

    static ScriptValue Undefined() { return {}; }
    static ScriptValue Ok() {
        ScriptValue v;
        v.kind = Kind::Ok;
        return v;
    }
    static ScriptValue Text(std::string text) {
        ScriptValue v;
        v.kind = Kind::String;
        v.s = std::move(text);
        return v;
    }
};

// The scripting runtime's argument-count error: raised in the script as trelm.ArgCountError,
// naming the function.
struct ArgCountError {
    std::string function;
    int expected = 0;
    int given = 0;
};

struct ScriptResult {
    ScriptValue value;
    std::optional<ArgCountError> argCountError;
};

using ScriptFunction = std::function<ScriptResult(const std::vector<ScriptValue>& args)>;

// Adds (or replaces) trelm.<structure>.<name>; callable before or after the interpreter starts.
TRELM_SCRIPT_API void RegisterScriptFunction(const std::string& structure, const std::string& name,
                                             ScriptFunction function);
// Removes a structure and its functions (when the plug-in that added them unloads).
TRELM_SCRIPT_API void UnregisterScriptStructure(const std::string& structure);

// Runs a script file with `args` as sys.argv[1:]; false, with the traceback in `error`, when it
// raised. Starts the interpreter on first use (and installs it as the host's script interpreter).
TRELM_SCRIPT_API bool RunScriptFile(const std::filesystem::path& file,
                                    const std::vector<std::string>& args, std::string& error);
// Deletes the scene a script made with trelm.new_scene() (before the modules whose maps it holds
// are unloaded); the active scene is then none if it was that one.
TRELM_SCRIPT_API void ReleaseScriptScene();

// Runs Python text in the interpreter's main module.
TRELM_SCRIPT_API bool RunScriptText(const std::string& code, std::string& error);
// Runs one console input (a statement, an expression whose value is echoed, or a block) in the
// main module; `output` gets what it printed, with the traceback when it raised (false then).
TRELM_SCRIPT_API bool RunConsoleInput(const std::string& code, std::string& output,
                                      std::string& error);

} // namespace TrelmSDK
