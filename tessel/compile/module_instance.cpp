// The module's handle with the host and its resource strings.
#include "compile/module_instance.h"

#include <atomic>

namespace {
std::atomic<HINSTANCE> gInstance{nullptr};
} // namespace

HINSTANCE TesselModuleInstance() {
    // The acquire load pairs with the release stores here, so a handle the load hook stored
    // through SetTesselModuleInstance is seen. Only when none was stored is a handle registered
    // under "tessel" and remembered for later calls.
    HINSTANCE instance = gInstance.load(std::memory_order_acquire);
    if (!instance) {
        instance = TrelmSDK::RegisterModuleInstance(L"tessel");
        gInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

HINSTANCE KnownModuleInstance() {
    return gInstance.load(std::memory_order_acquire);
}

void SetTesselModuleInstance(HINSTANCE instance) {
    gInstance.store(instance, std::memory_order_release);
}

MSTR ModuleString(int id, const MSTR& fallback) {
    // A null text means the module's table has no entry for id, so the caller's fallback is
    // returned.
    const MCHAR* text = GetResourceString(TesselModuleInstance(), id);
    return text ? MSTR(text) : fallback;
}
