// The output selector: evaluation through the chosen channel of its source, its scene-file data
// and clones.
#include <trelm/core/remap_dir.h>
#include <trelm/core/save_load.h>
#include <trelm/scene/output_selector_tex.h>

namespace TrelmSDK {

namespace {
constexpr uint16_t kSelectorBaseChunk = 0x0100;
constexpr uint16_t kSelectorOutputChunk = 0x0130;
// Output indices read from a file are capped like channel indices elsewhere.
constexpr int kMaxOutputIndex = 65536;
} // namespace

BaseInterface* OutputSelectorTex::GetInterface(Interface_ID id) {
    // The selector answers for IMultiOutputSelector itself; every other ID goes to Texmap.
    if (id == IMULTIOUTPUTSELECTOR_INTERFACE_ID) return static_cast<IMultiOutputSelector*>(this);
    return Texmap::GetInterface(id);
}

Texmap* OutputSelectorTex::GetSubTexmap(int i) {
    // Slot 0 is the source; it reads as null when the source is not a Texmap.
    return i == 0 ? dynamic_cast<Texmap*>(source_) : nullptr;
}

void OutputSelectorTex::SetSubTexmap(int i, Texmap* m) {
    if (i == 0) ReplaceReference(0, m);
}

void OutputSelectorTex::SetReference(int i, RefTargetHandle target) {
    if (i != 0) return;
    source_ = target;
    // Clearing selected_ stops evaluation from using the old channel until the next Update picks
    // one.
    selected_ = nullptr;
}

void OutputSelectorTex::SetOutputIndex(int index) {
    // Negative indices are ignored, and setting the current index sends no notification.
    if (index < 0 || index == outputIndex_) return;
    outputIndex_ = index;
    selected_ = nullptr;
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

bool OutputSelectorTex::GetSelectedOutput(ReferenceTarget*& source, int& outputIndex) {
    if (!source_) return false;
    source = source_;
    outputIndex = outputIndex_;
    return true;
}

Texmap* OutputSelectorTex::SelectedMap(TimeValue t) {
    if (!source_) return nullptr;
    auto* channels = dynamic_cast<IMultipleOutputChannelsWithChannelValues*>(
        source_->GetInterface(IMULTIPLEOUTPUTCHANNELSWITHVALUES_INTERFACE_ID));
    // A source without multiple output channels is used directly whatever the index. An index past
    // its channel count gives null, which evaluates as black.
    if (!channels) return dynamic_cast<Texmap*>(source_);
    if (outputIndex_ >= channels->GetNumOutputChannels()) return nullptr;
    return dynamic_cast<Texmap*>(channels->GetOutputChannelValue(outputIndex_, t));
}

void OutputSelectorTex::Update(TimeValue t, Interval& valid) {
    // The source is updated before its channel is chosen; when the chosen map is the source
    // itself, it is not updated twice.
    if (auto* source = dynamic_cast<Texmap*>(source_)) source->Update(t, valid);
    selected_ = SelectedMap(t);
    if (selected_ && selected_ != source_) selected_->Update(t, valid);
}

Interval OutputSelectorTex::Validity(TimeValue t) {
    auto* source = dynamic_cast<Texmap*>(source_);
    // Validity comes from the source alone; with no Texmap source it is FOREVER.
    return source ? source->Validity(t) : FOREVER;
}

AColor OutputSelectorTex::EvalColor(ShadeContext& sc) {
    // Before Update or after a change to the source or index, there is no selection and the result
    // is zero.
    return selected_ ? selected_->EvalColor(sc) : AColor(0, 0, 0, 0);
}

float OutputSelectorTex::EvalMono(ShadeContext& sc) {
    return selected_ ? selected_->EvalMono(sc) : 0.0f;
}

Point3 OutputSelectorTex::EvalNormalPerturb(ShadeContext& sc) {
    return selected_ ? selected_->EvalNormalPerturb(sc) : Point3(0, 0, 0);
}

// Base material data and the output index go in separate chunks, so Load can take them in any
// order.
IOResult OutputSelectorTex::Save(ISave* isave) {
    isave->BeginChunk(kSelectorBaseChunk);
    MtlBase::Save(isave);
    isave->EndChunk();
    isave->BeginChunk(kSelectorOutputChunk);
    isave->WriteI32(outputIndex_);
    isave->EndChunk();
    return IO_OK;
}

IOResult OutputSelectorTex::Load(ILoad* iload) {
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kSelectorBaseChunk) {
            if (MtlBase::Load(iload) != IO_OK) return IO_ERROR;
        } else if (iload->CurChunkID() == kSelectorOutputChunk) {
            int32_t index = 0;
            if (iload->ReadI32(index) != IO_OK) return IO_ERROR;
            // Indices outside 0 to kMaxOutputIndex fail the load. Unknown chunks are skipped by
            // CloseChunk.
            if (index < 0 || index > kMaxOutputIndex)
                return iload->Fail("output index " + std::to_string(index) + " is out of range");
            // Assigned directly, so loading sends no change notification.
            outputIndex_ = index;
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    return res == IO_END ? IO_OK : IO_ERROR;
}

ReferenceTarget* OutputSelectorTex::Clone(RemapDir& remap) {
    auto* c = new OutputSelectorTex();
    c->CopyMtlBase(*this);
    c->outputIndex_ = outputIndex_;
    // The source is cloned through remap, so a source shared with other cloned objects maps to the
    // same copy.
    if (source_) c->ReplaceReference(0, remap.CloneRef(source_));
    BaseClone(this, c, remap);
    return c;
}

} // namespace TrelmSDK
