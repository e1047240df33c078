// Routing of OSL and module messages to the host's message window and system log.
#include "compile/oslc_error_handler.h"

#include <trelm/core/core_interface.h>
#include <trelm/core/mstr.h>
#include <trelm/log/render_message_manager.h>
#include <trelm/log/system_log.h>

#include <atomic>

OSLMessageRoute OSLC_ErrorHandler::RouteFor(int errcode) {
    // Only the high 16 bits pick the severity. For example, errcode 0x20001 masks to 0x20000 and
    // routes as a warning. Any code outside the four cases, including one whose high bits are
    // 0x50000, routes as debug. Info and debug write no system-log entry (logEntryType 0).
    switch (static_cast<std::uint32_t>(errcode) & 0xFFFF0000u) {
    case 0x10000:
        return {TrelmSDK::kType_Info, TrelmSDK::SYSLOG_INFO, 0};
    case 0x20000:
        return {TrelmSDK::kType_Warning, TrelmSDK::SYSLOG_WARN, TrelmSDK::SYSLOG_WARN};
    case 0x30000:
        return {TrelmSDK::kType_Error, TrelmSDK::SYSLOG_ERROR, TrelmSDK::SYSLOG_ERROR};
    case 0x40000:
        return {TrelmSDK::kType_Fatal, TrelmSDK::SYSLOG_ERROR, TrelmSDK::SYSLOG_ERROR};
    default:
        return {TrelmSDK::kType_Debug, TrelmSDK::SYSLOG_DEBUG, 0};
    }
}

void OSLC_ErrorHandler::operator()(int errcode, const std::string& msg) {
    // Conversion and routing happen before the lock is taken, so only the calls into the host are
    // serialised.
    const MSTR text = TrelmSDK::FromUTF8(msg);
    const OSLMessageRoute route = RouteFor(errcode);
    std::lock_guard<std::mutex> lock(mutex_);
    // The manager published as a core interface is preferred. The SDK's own manager is used when
    // no such interface is registered.
    auto* manager = static_cast<IRenderMessageManager*>(
        GetCOREInterface(TrelmSDK::IRENDERMESSAGEMANAGER_INTERFACE_ID));
    if (!manager) manager = &TrelmSDK::GetRenderMessageManager();
    manager->LogMessage(kOSLMessageSource, route.renderMessageType, route.systemLogType,
                        std::wstring_view(text));
    // Only warnings, errors and fatal messages also get a system-log entry, titled "OSLTex" and
    // shown without a dialog.
    if (route.logEntryType != 0)
        TrelmSDK::GetSystemLog().LogEntry(route.logEntryType, TrelmSDK::NO_DIALOG,
                                          std::wstring_view(L"OSLTex"), std::wstring_view(text));
}

namespace {
// Kept until the module is unloaded: render threads and static destructors may still report
// until then.
std::atomic<OSLC_ErrorHandler*> gHandler{nullptr};
} // namespace

OSLC_ErrorHandler& SharedOSLCErrorHandler() {
    // The handler is created lazily. When two threads race, compare_exchange_strong keeps
    // whichever handler was stored first: on failure it writes the winner into handler, and the
    // losing thread deletes its own object. Every caller therefore gets the same instance.
    OSLC_ErrorHandler* handler = gHandler.load(std::memory_order_acquire);
    if (!handler) {
        auto* made = new OSLC_ErrorHandler;
        if (gHandler.compare_exchange_strong(handler, made, std::memory_order_acq_rel))
            handler = made;
        else
            delete made;
    }
    return *handler;
}

void ReleaseSharedOSLCErrorHandler() {
    // The pointer is cleared before the delete, so a later SharedOSLCErrorHandler call builds a
    // new handler instead of returning the deleted one.
    delete gHandler.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {
// Constructed at module load, as the host expects of the shared handler.
[[maybe_unused]] const OSLC_ErrorHandler& gLoadTimeHandler = SharedOSLCErrorHandler();
} // namespace
