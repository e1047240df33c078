// The host's action manager and its script entry point. Actions are the host's user commands
// (menu items, keyboard shortcuts), registered by the part of the host that owns them under a
// table id and an action id; plug-ins run them by name through a script command.
#pragma once

#include <trelm/core/mstr.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace TrelmSDK {

// The host's "refresh the interactive render" action.
inline constexpr int ACTION_TABLE_RENDER = 695602995;
inline constexpr const char* ACTION_RENDER_REFRESH = "2";

// Thread-safe registry; actions run on the calling thread (the main thread, as scripts do).
class ActionManager {
public:
    using Action = std::function<void()>;

    static ActionManager& Instance();

    // Registers (or replaces) the action.
    void RegisterAction(int table, const std::string& action, Action run);
    void UnregisterAction(int table, const std::string& action);
    // Runs the action; false when none is registered under these ids.
    bool ExecuteAction(int table, const std::string& action);

private:
    std::mutex mutex_; // guards actions_; actions run outside it
    std::map<std::pair<int, std::string>, Action> actions_;
};

// Runs one command of the host's script language. The host understands
// `actionMan.executeAction <table> "<action>"` itself; any other command goes to the script
// interpreter installed with SetScriptInterpreter. A command that fails is written to the system
// log; `quietErrors` keeps it from asking for a dialog. Returns whether the command ran.
bool ExecuteTRELMScriptScript(const MSTR& command, bool quietErrors = false);

// The host's interpreter for everything but actions: returns false, with `error` set, when the
// command failed. An empty function removes it.
using ScriptInterpreter = std::function<bool(const std::string& command, std::string& error)>;
void SetScriptInterpreter(ScriptInterpreter interpreter);

} // namespace TrelmSDK
