// Formats compiler messages the way oslc does and hands them to the ErrorHandler.
#include "diagnostics.h"

#include <iostream>

namespace OSL::pvt {

// Prefixes each message with "FILE:LINE: " (or "<buffer>" when the file name is empty), counts
// reports and errors, and passes the text with its severity code to the ErrorHandler, or to
// standard error when there is none. A warning is dropped at a nowarn location, becomes an error
// under warningsAreErrors, or is dropped when suppressed; quiet silences info.
static std::string location(const std::string& file, int line) {
    return (file.empty() ? std::string("<buffer>") : file) + ":" + std::to_string(line) + ": ";
}

void Diagnostics::emit(int code, const std::string& msg) {
    if (m_handler)
        (*m_handler)(code, msg);
    else
        std::cerr << msg << "\n";
}

void Diagnostics::error(const std::string& file, int line, const std::string& text) {
    ++m_reports;
    ++m_errors;
    emit(ErrorHandler::EH_ERROR, location(file, line) + "error: " + text);
}

void Diagnostics::warning(const std::string& file, int line, const std::string& text) {
    ++m_reports;
    // The report is counted before this check, so silenced warnings still raise reportCount, and a
    // nowarn location also stops the -Werror upgrade below.
    if (m_nowarn.count({file, line})) return;
    if (warningsAreErrors) {
        error(file, line, text);
        return;
    }
    if (suppressWarnings) {
        return;
    }
    emit(ErrorHandler::EH_WARNING, location(file, line) + "warning: " + text);
}

void Diagnostics::info(const std::string& text) {
    if (!quiet) emit(ErrorHandler::EH_INFO, text);
}

} // namespace OSL::pvt
