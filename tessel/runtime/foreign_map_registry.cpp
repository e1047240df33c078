// The foreign-map registry and the foreign shader mode.
#include "runtime/foreign_map_registry.h"

#include <trelm/core/notifications.h>

#include <atomic>
#include <string>

namespace {
// Relaxed order is enough because the mode is a lone value with no other data published alongside
// it.
std::atomic<int> gForeignShaderMode{1};
}

int ForeignShaderMode() {
    return gForeignShaderMode.load(std::memory_order_relaxed);
}

void SetForeignShaderMode(int mode) {
    gForeignShaderMode.store(mode, std::memory_order_relaxed);
}

ForeignMapRegistry& ForeignMapRegistry::Instance() {
    static ForeignMapRegistry registry;
    return registry;
}

// Linear search by pointer; a new name comes from the size before insertion, so the first map is
// SH0 and the second SH1.
OSL::ustring ForeignMapRegistry::NameFor(Texmap* map) {
    for (const auto& r : records_)
        if (r->map.Get() == map) return r->name;
    auto record = std::make_shared<TexToInstanceMap>();
    record->name = OSL::ustring("SH" + std::to_string(records_.size()));
    record->map = TrelmSDK::WeakRef<Texmap>(map);
    records_.push_back(record);
    // Registers for the reset notification only once, however many maps are added.
    if (!listening_)
        listening_ = RegisterNotification(&OnNotification, this, kNotifyForeignMapsReset);
    return record->name;
}

const TexToInstanceMap* ForeignMapRegistry::Find(OSL::ustring name) const {
    for (const auto& r : records_)
        if (r->name == name) return r.get();
    return nullptr;
}

// Emptying the records restarts naming at SH0.
void ForeignMapRegistry::Clear() {
    records_.clear();
    if (listening_) UnRegisterNotification(&OnNotification, this, kNotifyForeignMapsReset);
    listening_ = false;
}

// param is the registry passed as this when NameFor registered.
void ForeignMapRegistry::OnNotification(void* param, NotifyInfo*) {
    static_cast<ForeignMapRegistry*>(param)->Clear();
}
