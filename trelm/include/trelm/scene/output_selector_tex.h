// The output selector: a map that passes on one output of a multi-output map (its source), so
// that a single-input slot can use any output of such a map.
#pragma once

#include <trelm/core/multi_output.h>
#include <trelm/core/texmap.h>

namespace TrelmSDK {

class OutputSelectorTex : public Texmap, public IMultiOutputSelector {
public:
    Class_ID ClassID() const override { return MULTIOUTPUT_SELECTOR_CLASS_ID; }
    void GetClassName(MSTR& s, bool localized = true) const override {
        (void)localized;
        s = L"Output Selector";
    }
    BaseInterface* GetInterface(Interface_ID id) override;

    // The source is held by reference (slot 0) and is the map's one sub-map slot, "Source".
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? source_ : nullptr; }
    int NumSubTexmaps() override { return 1; }
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
    MSTR GetSubTexmapSlotName(int i, bool localized = true) override {
        (void)localized;
        return i == 0 ? L"Source" : L"";
    }

    // Which output of the source to pass on (0 is its first); a change is one change message.
    int GetOutputIndex() const { return outputIndex_; }
    void SetOutputIndex(int index);
    bool GetSelectedOutput(ReferenceTarget*& source, int& outputIndex) override;

    // The source's channel object for the chosen output when the source has channels (the
    // source itself when it has none; none without a source).
    Texmap* SelectedMap(TimeValue t = 0);

    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;
    void Update(TimeValue t, Interval& valid) override;
    Interval Validity(TimeValue t) override;

    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
    ReferenceTarget* Clone(RemapDir& remap) override;

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    ReferenceTarget* source_ = nullptr;
    int outputIndex_ = 0;
    // The channel object evaluated on render threads: set by Update on the main thread.
    Texmap* selected_ = nullptr;
};

} // namespace TrelmSDK
