// What a map keeps of its shader group between rebuilds: the group, the renderer outputs it
// reads, the lazily found output symbols and the mapping-channel analysis.
#pragma once

#include "compile/source_key.h"

#include <OSL/oslexec.h>
#include <trelm/core/texmap.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

// Mapping channels a map can ask the host for (0 to 99).
inline constexpr int kMappingChannelCount = int(MappingChannels().size());

// The channel an attribute name "UV" + decimal digits names (beyond the channels for very long
// numbers), or -1 for any other name.
inline long MappingChannelOf(std::string_view name) {
    if (name.size() < 3 || name.substr(0, 2) != "UV") return -1;
    long channel = 0;
    for (char c : name.substr(2)) {
        if (c < '0' || c > '9') return -1;
        if (channel < 1000000) channel = channel * 10 + (c - '0');
    }
    return channel;
}

// Slots for the output symbols of one evaluation mode, one per output. Render threads fill them
// lazily and concurrently: each slot is an atomic pointer, so two threads that look the same
// symbol up store the same answer without a data race.
class OutputSymbolSlots {
public:
    // Main thread, outside rendering: n empty slots.
    void Reset(int n) {
        slots_.reset(n > 0 ? new std::atomic<const OSL::ShaderSymbol*>[size_t(n)] : nullptr);
        for (int i = 0; i < n; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
        size_ = n;
    }
    int Size() const { return size_; }
    const OSL::ShaderSymbol* Get(int k) const { return slots_[k].load(std::memory_order_acquire); }
    void Set(int k, const OSL::ShaderSymbol* s) const {
        slots_[k].store(s, std::memory_order_release);
    }

private:
    std::unique_ptr<std::atomic<const OSL::ShaderSymbol*>[]> slots_;
    int size_ = 0;
};

// Threads: written only by the map's Update on the main thread, which never runs while a render
// evaluates the map; render threads read the group, the outputs and the connected bits, and fill
// the symbol slots (atomics, above).
struct MapGroupState {
    OSL::ShadingSystem* shadingSystem = nullptr;
    OSL::ShaderGroupRef group;
    std::vector<bool> connectedOutputs;
    std::vector<bool> intOutputs;   // integer outputs, read from the map's own layer
    OutputSymbolSlots colorSlots;   // "EvalColor" of layer "bump" + k
    OutputSymbolSlots perturbSlots; // "NormalPerturb" of layer "bump" + k
    SourceKey groupKey = 0;         // SourceKeyOf the group's "pickle" text, 0 when not made
    SourceKey analysedGroupKey = 0; // the groupKey the channel analysis belongs to
    bool analysed = false;
    MappingChannels neededChannels;
    int layerCount = 0;
    std::atomic_flag missingSymbolReported; // cleared at each rebuild
};
