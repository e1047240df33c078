// Compiler messages for the editor's list.
#include "ui/osl_widget_error_handler.h"

#include "compile/oslc_error_handler.h"

#include <QListWidget>

#include <cstdio>
#include <mutex>

namespace {

// Messages of several compilations never interleave in one list.
std::mutex gMessageMutex;

constexpr std::string_view kBufferMarker = "<buffer>:";

} // namespace

OSLWidgetErrorHandler::Parsed OSLWidgetErrorHandler::Parse(const std::string& msg) {
    Parsed p{msg, 0};
    const size_t marker = msg.find(kBufferMarker);
    if (marker == std::string::npos) return p;
    const size_t after = marker + kBufferMarker.size();
    if (std::sscanf(msg.c_str() + after, "%d", &p.line) != 1) return p;
    if (marker != 0) p.line -= 1;
    // The text from the ": " that follows the line number on.
    const size_t colon = msg.size() >= 2 ? msg.find(": ", after) : std::string::npos;
    if (colon != std::string::npos && colon + 2 <= msg.size() && colon >= 10)
        p.text = "Line " + std::to_string(p.line) + msg.substr(colon);
    return p;
}

void OSLWidgetErrorHandler::operator()(int errcode, const std::string& msg) {
    std::lock_guard lock(gMessageMutex);
    const Parsed p = Parse(msg);
    if (p.line != 0 && firstErrorLine_ == 0) firstErrorLine_ = p.line;
    if (list_)
        list_->addItem(QString::fromStdString(p.text));
    else
        SharedOSLCErrorHandler()(errcode, msg);
}
