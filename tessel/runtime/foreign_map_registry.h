// The foreign-map registry: host maps that are not Tessel Maps enter a shader group as attribute
// getter layers, which ask the renderer services for the map's colour under an "SH" name.
#pragma once

#include <OSL/oslconfig.h>
#include <trelm/core/notifications.h>
#include <trelm/core/texmap.h>
#include <trelm/core/weak_reference.h>

#include <memory>

// One registered host map: its attribute name and a weak reference to it.
struct TexToInstanceMap {
    OSL::ustring name;
    TrelmSDK::WeakRef<Texmap> map;
};

// Host notification that empties the registry (the scene the maps belong to is going away).
inline constexpr int kNotifyForeignMapsReset = 73;

// Threads: names are made on the main thread while groups are built; render threads look names
// up while no group is being built. Host notification 73 empties it on the main thread.
class ForeignMapRegistry {
public:
    static ForeignMapRegistry& Instance();

    // The name of map: the one it already has, or "SH" + the registry's size, made now.
    OSL::ustring NameFor(Texmap* map);
    // The record registered under name, or none.
    const TexToInstanceMap* Find(OSL::ustring name) const;
    size_t Size() const { return records_.size(); }
    // Empties the registry and stops listening for notification 73.
    void Clear();

private:
    ForeignMapRegistry() = default;
    static void OnNotification(void* param, NotifyInfo* info);

    // In insertion order; names are unique, made from the size at insertion.
    std::vector<std::shared_ptr<TexToInstanceMap>> records_;
    bool listening_ = false;
};

// How maps that are not Tessel Maps enter a group (0: not at all, with an error; 1: as attribute
// getters, with a warning; 2: as attribute getters, silently; 3: Tessel Maps reached through an
// input as well). Set from scripts on the main thread, read while groups are built.
int ForeignShaderMode();
void SetForeignShaderMode(int mode);
