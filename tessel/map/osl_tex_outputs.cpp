// OSLTex as a map of several outputs: its channels, its inputs as consumers of one output of a
// multi-output map, the undo record of that choice, and wiring that follows names on rebuild.
#include "map/channel_holder.h"
#include "map/osl_output.h"
#include "map/osl_tex.h"

#include <trelm/core/hold.h>

#include <algorithm>

using namespace TrelmSDK;

// Undo of choosing which output of a map feeds an input.
class RestoreObjWiredChannelIndexSet : public RestoreObj {
public:
    RestoreObjWiredChannelIndexSet(OSLTex* map, int input, int newIndex, int oldIndex)
        : map_(map), input_(input), newIndex_(newIndex), oldIndex_(oldIndex) {}
    void Restore(bool) override { Apply(oldIndex_); }
    void Redo() override { Apply(newIndex_); }
    MSTR Description() const override { return L"WiredChannelIndexSet"; }
    bool RefersTo(const void* object) const override { return object == map_; }

private:
    void Apply(int index) {
        ReferenceTarget* source = nullptr;
        int current = 0;
        if (map_->GetOutputFromInput(input_, source, current))
            map_->SetOutputToInput(input_, source, index);
    }
    OSLTex* map_;
    int input_, newIndex_, oldIndex_;
};

MSTR OSLTex::GetOutputChannelName(int index) {
    return index >= 0 && size_t(index) < outputNames_.size() ? outputNames_[size_t(index)] : MSTR();
}

MSTR OSLTex::GetOutputChannelLocalizedName(int index) {
    const OSOInfo* info = currentInfo_.get();
    if (!info || index < 0 || size_t(index) >= info->outputIndices.size())
        return L"NO VALID OUTPUT";
    const int param = info->outputIndices[size_t(index)];
    if (param < 0 || size_t(param) >= info->labels.size()) return L"NO VALID OUTPUT";
    return info->labels[size_t(param)];
}

ReferenceTarget* OSLTex::GetOutputChannel(int index) {
    return ChannelObject(index);
}

int OSLTex::GetOutputChannelType(int) {
    return TYPE_TEXMAP;
}

ReferenceTarget* OSLTex::GetOutputChannelValue(int index, TimeValue) {
    return ChannelObject(index);
}

OSLOutput* OSLTex::ChannelObject(int k) {
    if (k < 0 || k >= kMaxChannelIndex) return nullptr;
    while (channelObjects_.size() < size_t(k) + 1) channelObjects_.push_back(nullptr);
    std::unique_ptr<ChannelHolder>& holder = channelObjects_[size_t(k)];
    if (holder && holder->Get()) return holder->Get();
    auto* output = new OSLOutput(this, k, GetOutputChannelName(k));
    if (!holder) holder = std::make_unique<ChannelHolder>();
    theHold.Suspend(); // made on request, not a change the user undoes
    holder->ReplaceReference(0, output);
    theHold.Resume();
    return output;
}

void OSLTex::AdoptChannelObject(OSLOutput* output) {
    const int k = output->OutputIndex();
    if (k < 0 || k >= kMaxChannelIndex) return;
    while (channelObjects_.size() < size_t(k) + 1) channelObjects_.push_back(nullptr);
    std::unique_ptr<ChannelHolder>& holder = channelObjects_[size_t(k)];
    if (holder && holder->Get()) return;
    if (!holder) holder = std::make_unique<ChannelHolder>();
    holder->ReplaceReference(0, output);
}

std::vector<bool> OSLTex::ConnectedOutputs() {
    // A channel object is made when a map or a material asks for the output; materials hold
    // their maps without references, so the object's existence is what tells.
    std::vector<bool> connected(outputNames_.size(), false);
    if (!connected.empty()) connected[0] = true;
    for (size_t k = 0; k < channelObjects_.size() && k < connected.size(); ++k)
        if (channelObjects_[k] && channelObjects_[k]->Get()) connected[k] = true;
    return connected;
}

MSTR OSLTex::GetInputName(int inputIndex) {
    return GetSubTexmapSlotName(inputIndex, false);
}

MSTR OSLTex::GetInputLocalizedName(int inputIndex) {
    return GetSubTexmapSlotName(inputIndex, true);
}

bool OSLTex::CanAssignOutputToInput(int inputIndex) {
    return inputIndex >= 0 && inputIndex < GetNumInputs() &&
           size_t(inputIndex) < wiredInputs_.size();
}

bool OSLTex::GetOutputFromInput(int inputIndex, ReferenceTarget*& source, int& outputIndex) {
    if (!CanAssignOutputToInput(inputIndex)) return false;
    source = GetSubTexmap(inputIndex);
    outputIndex = wiredInputs_[size_t(inputIndex)].outputIndex;
    return true;
}

bool OSLTex::SetOutputToInput(int inputIndex, ReferenceTarget* source, int outputIndex) {
    if (!CanAssignOutputToInput(inputIndex)) return false;
    WiredInput& record = wiredInputs_[size_t(inputIndex)];
    record.slot = inputIndex;
    if (theHold.Holding())
        theHold.Put(
            new RestoreObjWiredChannelIndexSet(this, inputIndex, outputIndex, record.outputIndex));
    const int old = record.outputIndex;
    record.outputIndex = outputIndex;
    Texmap* before = GetSubTexmap(inputIndex);
    Texmap* map = dynamic_cast<Texmap*>(source);
    SetSubTexmap(inputIndex, map);
    InvalidateGroup();
    if (before == map && old != outputIndex)
        NotifyDependents(FOREVER, 0x800037FF, REFMSG_CHANGE, NOTIFY_ALL, true);
    return true;
}

int OSLTex::WiredOutputIndex(int slot) const {
    return slot >= 0 && size_t(slot) < wiredInputs_.size() ? wiredInputs_[size_t(slot)].outputIndex
                                                           : 0;
}

OSLTex::WiringSnapshot OSLTex::CaptureWiring() {
    WiringSnapshot s;
    for (int i = 0; i < NumSubTexmaps(); ++i)
        s.inputNames.push_back(GetSubTexmapSlotName(i, false));
    s.outputNames = outputNames_;
    return s;
}

namespace {

// Where an output goes when the outputs change: the output of the same name, or, when its name
// is gone, the same place (a renamed output), if there still is one.
int FollowOutput(const MSTR& name, int oldIndex, const std::vector<MSTR>& now) {
    const auto at = std::find(now.begin(), now.end(), name);
    if (at != now.end()) return int(at - now.begin());
    return oldIndex >= 0 && size_t(oldIndex) < now.size() ? oldIndex : -1;
}

} // namespace

void OSLTex::RemapWiring(const WiringSnapshot& before, bool loading) {
    // This map's inputs keep their records by input name.
    const int inputs = NumSubTexmaps();
    std::vector<WiredInput> fresh(size_t(std::max(inputs, 0)));
    for (int i = 0; i < inputs; ++i) fresh[size_t(i)] = {i, 0};
    for (const WiredInput& w : wiredInputs_) {
        if (w.slot < 0 || size_t(w.slot) >= before.inputNames.size()) continue;
        for (int i = 0; i < inputs; ++i)
            if (GetSubTexmapSlotName(i, false) == before.inputNames[size_t(w.slot)])
                fresh[size_t(i)] = {i, w.outputIndex};
    }
    wiredInputs_ = std::move(fresh);

    // Channel objects follow their output.
    std::vector<std::unique_ptr<ChannelHolder>> holders(outputNames_.size());
    for (auto& holder : channelObjects_) {
        OSLOutput* output = holder ? holder->Get() : nullptr;
        if (!output) continue;
        const int k = FollowOutput(output->Name(), output->OutputIndex(), outputNames_);
        if (k < 0 || holders[size_t(k)]) continue; // its output is gone: the holder lets it go
        output->SetOutputIndex(k);
        holders[size_t(k)] = std::move(holder);
    }
    channelObjects_ = std::move(holders);

    // Maps taking an output of this one through an input follow that output too; a loaded or
    // cloned map's records were saved with the outputs they name.
    if (!loading && before.outputNames != outputNames_) {
        for (ReferenceMaker* dependent : GetDependents()) {
            auto* block = dynamic_cast<IParamBlock2*>(dependent);
            auto* consumer = block ? dynamic_cast<OSLTex*>(block->GetOwner()) : nullptr;
            if (!consumer || consumer == this || consumer->ShaderBlock() != block) continue;
            for (WiredInput& w : consumer->wiredInputs_) {
                if (consumer->GetSubTexmap(w.slot) != this || w.outputIndex < 0 ||
                    size_t(w.outputIndex) >= before.outputNames.size())
                    continue;
                const int k = FollowOutput(before.outputNames[size_t(w.outputIndex)], w.outputIndex,
                                           outputNames_);
                w.outputIndex = std::max(k, 0);
                consumer->InvalidateGroup();
            }
        }
    }
    NotifyDependents(FOREVER, PART_ALL, REFMSG_OUTPUT_CHANNELS_CHANGED, NOTIFY_ALL, true);
}
