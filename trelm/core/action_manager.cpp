// The action registry and the script entry point that runs actions by name.
#include <trelm/core/action_manager.h>
#include <trelm/log/system_log.h>

#include <regex>

namespace TrelmSDK {

namespace {

std::mutex gInterpreterMutex; // guards gInterpreter
ScriptInterpreter gInterpreter;

// Quiet mode still writes the log entry; it only swaps DISPLAY_DIALOG for NO_DIALOG.
void LogFailure(const std::string& command, const std::string& why, bool quiet) {
    GetSystemLog().LogEntry(SYSLOG_ERROR, quiet ? NO_DIALOG : DISPLAY_DIALOG, "Script",
                            "Script command failed: " + command + "\n" + why);
}

} // namespace

ActionManager& ActionManager::Instance() {
    static ActionManager manager;
    return manager;
}

void ActionManager::RegisterAction(int table, const std::string& action, Action run) {
    std::lock_guard lock(mutex_);
    // Keyed by the (table, name) pair, so registering the same pair again replaces the earlier
    // action.
    actions_[{table, action}] = std::move(run);
}

void ActionManager::UnregisterAction(int table, const std::string& action) {
    std::lock_guard lock(mutex_);
    actions_.erase({table, action});
}

// The action is copied out under the lock and run after the lock is released. Because mutex_ is
// not held while it runs, an action may itself call RegisterAction or UnregisterAction, including
// on its own entry.
bool ActionManager::ExecuteAction(int table, const std::string& action) {
    Action run;
    {
        std::lock_guard lock(mutex_);
        auto it = actions_.find({table, action});
        if (it == actions_.end()) return false;
        run = it->second;
    }
    run();
    return true;
}

void SetScriptInterpreter(ScriptInterpreter interpreter) {
    std::lock_guard lock(gInterpreterMutex);
    gInterpreter = std::move(interpreter);
}

bool ExecuteTRELMScriptScript(const MSTR& command, bool quietErrors) {
    const std::string text = ToUTF8(command);
    // Fast path for one exact form only. For example, actionMan.executeAction 7 "Save" gives table
    // "7" and action "Save". Extra arguments or a quote inside the name fail the match and go to
    // the installed interpreter instead.
    static const std::regex kExecuteAction(
        R"re(^\s*actionMan\.executeAction\s+(-?\d+)\s+"([^"]*)"\s*$)re");
    std::smatch m;
    if (std::regex_match(text, m, kExecuteAction)) {
        int table = 0;
        try {
            // The regex already guarantees digits, so the only failure left is out_of_range. For
            // example, "99999999999" throws here and becomes a logged failure.
            table = std::stoi(m[1].str());
        } catch (const std::exception&) {
            LogFailure(text, "The action table id is out of range.", quietErrors);
            return false;
        }
        // An unknown action is logged here and is not passed on to the interpreter.
        if (ActionManager::Instance().ExecuteAction(table, m[2].str())) return true;
        LogFailure(text, "No such action.", quietErrors);
        return false;
    }
    ScriptInterpreter interpreter;
    {
        std::lock_guard lock(gInterpreterMutex);
        interpreter = gInterpreter;
    }
    // Preset so the log still gives a reason when no interpreter is installed. An installed
    // interpreter may overwrite it with its own message.
    std::string error = "No script interpreter is installed.";
    if (interpreter && interpreter(text, error)) return true;
    LogFailure(text, error, quietErrors);
    return false;
}

} // namespace TrelmSDK
