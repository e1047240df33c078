// What a map keeps of its shader group between rebuilds: the group, the renderer outputs it
// reads, the lazily found output symbols and the mapping-channel analysis.
#pragma once

#include "compile/source_key.h"

#include <OSL/oslexec.h>

#include <atomic>
#include <bitset>
#include <memory>
#include <vector>

// Mapping channels a map can ask the host for (0 to 99).
inline constexpr int kMappingChannelCount = 100;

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
    std::bitset<kMappingChannelCount> neededChannels;
    int layerCount = 0;
    std::atomic_flag missingSymbolReported; // cleared at each rebuild
};
