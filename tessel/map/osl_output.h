// OSLOutput: one output of a Tessel Map as a texture map of its own, the channel object other
// maps and material graphs take when they use that output.
#pragma once

#include <trelm/core/multi_output.h>
#include <trelm/core/save_load.h>
#include <trelm/core/texmap.h>
#include <trelm/core/weak_reference.h>
#include <trelm/params/class_desc2.h>

class OSLTex;

inline constexpr Class_ID kOSLOutputClassID(0x7F9A7B9E, 0x6FCDF00D);
// Channel objects are kept in a list indexed by output; no shader has this many outputs, and a
// request beyond it (a script's, a damaged file's) must not grow the list without bound.
inline constexpr int kMaxChannelIndex = 65536;

// Threads: made and changed on the main thread; render threads evaluate it while the owner's
// group is built.
class OSLOutput : public Texmap, public TrelmSDK::IOutputSubObject {
public:
    OSLOutput() = default;
    OSLOutput(OSLTex* owner, int outputIndex, MSTR name);

    Class_ID ClassID() const override { return kOSLOutputClassID; }
    void GetClassName(MSTR& s, bool localized = true) const override;

    OSLTex* Owner() const { return owner_.Get(); }
    BaseInterface* GetInterface(Interface_ID id) override;
    // The owning map and this object's output index there.
    bool GetProvider(int output, ReferenceTarget*& provider, int& providerOutput) override;
    int OutputIndex() const { return outputIndex_; }
    void SetOutputIndex(int k) { outputIndex_ = k; }
    const MSTR& Name() const { return name_; }

    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;
    void Update(TimeValue t, Interval& valid) override;
    Interval Validity(TimeValue t) override;
    void LocalMappingsRequired(int subMtlNum, MappingChannels& mapreq,
                               MappingChannels& bumpreq) override;
    // The owner, as the one map this one is made from (so that containment checks see it).
    int NumSubTexmaps() override { return 1; }
    Texmap* GetSubTexmap(int i) override;

    // A new or dropped user of the output changes which outputs the owner's group must offer.
    void RefAdded(ReferenceMaker* rm) override;
    void RefDeleted(ReferenceMaker* rm) override;

    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;

private:
    void OwnerChanged();

    TrelmSDK::WeakRef<OSLTex> owner_;
    int outputIndex_ = 0;
    MSTR name_;
};

// The class loading makes channel objects through (not listed in the browsers).
class OSLOutputClassDesc : public ClassDesc2 {
public:
    bool IsPublic() override { return false; }
    Animatable* Create(bool loading = false) override;
    const MCHAR* ClassName() override { return L"Tessel Map Output"; }
    SClass_ID SuperClassID() override { return TrelmSDK::TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return kOSLOutputClassID; }
    const MCHAR* Category() override { return L""; }
    // The module's handle: the host takes the class away when it unloads the module.
    HINSTANCE HInstance() override;
};

// Lists the channel class in the host's class directory (once). Main thread.
bool RegisterOSLOutputClass();
