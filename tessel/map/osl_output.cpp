// OSLOutput: evaluation of one output of the owning map, and the channel object's persistence.
#include "map/osl_output.h"

#include "compile/module_instance.h"
#include "map/osl_tex.h"
#include "runtime/evaluation.h"
#include "runtime/shader_group.h"

#include <trelm/core/class_directory.h>
#include <trelm/core/save_load.h>

using namespace TrelmSDK;

namespace {
constexpr uint16_t kOutputChunk = 0x0001;
} // namespace

// Owner, index and name come from the map that makes the channel object; the default constructor
// is the one loading uses, and Load fills these fields in.
OSLOutput::OSLOutput(OSLTex* owner, int outputIndex, MSTR name)
    : owner_(owner), outputIndex_(outputIndex), name_(std::move(name)) {}

BaseInterface* OSLOutput::GetInterface(Interface_ID id) {
    if (id == TrelmSDK::IOUTPUTSUBOBJECT_INTERFACE_ID)
        return static_cast<TrelmSDK::IOutputSubObject*>(this);
    return Texmap::GetInterface(id);
}

// The output argument is ignored: this object always stands for one output. It returns false once
// the owner is gone, since owner_ is only a weak reference.
bool OSLOutput::GetProvider(int, ReferenceTarget*& provider, int& providerOutput) {
    OSLTex* owner = Owner();
    if (!owner) return false;
    provider = owner;
    providerOutput = outputIndex_;
    return true;
}

void OSLOutput::GetClassName(MSTR& s, bool) const {
    s = L"Tessel Map Output: " + name_;
}

// With no owner each Eval call gives a neutral value (opaque black, 0, no perturbation) instead of
// failing.
AColor OSLOutput::EvalColor(ShadeContext& sc) {
    OSLTex* owner = Owner();
    return owner ? EvalMapColor(*owner, sc, outputIndex_, this) : AColor(0, 0, 0, 1);
}

float OSLOutput::EvalMono(ShadeContext& sc) {
    OSLTex* owner = Owner();
    return owner ? EvalMapMono(*owner, sc, outputIndex_, this) : 0.0f;
}

Point3 OSLOutput::EvalNormalPerturb(ShadeContext& sc) {
    OSLTex* owner = Owner();
    return owner ? EvalMapNormalPerturb(*owner, sc, outputIndex_, this) : Point3(0, 0, 0);
}

void OSLOutput::Update(TimeValue t, Interval& valid) {
    if (OSLTex* owner = Owner()) owner->Update(t, valid);
}

Interval OSLOutput::Validity(TimeValue t) {
    OSLTex* owner = Owner();
    return owner ? owner->Validity(t) : FOREVER;
}

void OSLOutput::LocalMappingsRequired(int subMtlNum, MappingChannels& mapreq,
                                      MappingChannels& bumpreq) {
    if (OSLTex* owner = Owner()) owner->LocalMappingsRequired(subMtlNum, mapreq, bumpreq);
}

Texmap* OSLOutput::GetSubTexmap(int i) {
    return i == 0 ? Owner() : nullptr;
}

// Invalidating the group makes the owner's next Update rebuild it, so the set of outputs it must
// offer matches the current users.
void OSLOutput::OwnerChanged() {
    if (OSLTex* owner = Owner()) owner->InvalidateGroup();
}

void OSLOutput::RefAdded(ReferenceMaker*) {
    OwnerChanged();
}

void OSLOutput::RefDeleted(ReferenceMaker*) {
    OwnerChanged();
}

// Load reads these fields back in this order: index, name, then the owner's reference id.
IOResult OSLOutput::Save(ISave* isave) {
    isave->BeginChunk(kOutputChunk);
    isave->WriteI32(outputIndex_);
    isave->WriteWString(name_);
    isave->WriteI32(isave->GetRefID(Owner()));
    isave->EndChunk();
    return IO_OK;
}

IOResult OSLOutput::Load(ILoad* iload) {
    IOResult res;
    // Chunks with other IDs are skipped by CloseChunk. The loop stops at the first OpenChunk
    // result that is not IO_OK, and only IO_END counts as a normal end.
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kOutputChunk) {
            int32_t index = 0, owner = -1;
            // A nonzero result from any of the three reads ends the load with IO_ERROR, leaving
            // outputIndex_ unchanged.
            if (iload->ReadI32(index) || iload->ReadWString(name_) || iload->ReadI32(owner))
                return IO_ERROR;
            if (index < 0 || index >= kMaxChannelIndex)
                return iload->Fail("output channel index " + std::to_string(index) +
                                   " out of range");
            outputIndex_ = index;
            // The owner may not be loaded yet, so it is bound in a back-patch once every object
            // exists. A negative id means no owner was saved.
            if (owner >= 0)
                iload->RecordBackpatch(owner, [this](ReferenceTarget* t) {
                    // Anything other than a Tessel Map in that slot leaves the object without an
                    // owner.
                    auto* map = dynamic_cast<OSLTex*>(t);
                    if (!map) return;
                    owner_.SetRef(map);
                    map->AdoptChannelObject(this);
                });
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    return res == IO_END ? IO_OK : IO_ERROR;
}

Animatable* OSLOutputClassDesc::Create(bool) {
    return new OSLOutput();
}

HINSTANCE OSLOutputClassDesc::HInstance() {
    return TesselModuleInstance();
}

bool RegisterOSLOutputClass() {
    static OSLOutputClassDesc desc;
    ClassDirectory& dir = GetClassDirectory();
    // A second call finds this same descriptor already listed and returns true without adding it
    // again.
    if (dir.FindClass(desc.SuperClassID(), desc.ClassID()) == &desc) return true;
    return dir.AddClass(&desc);
}
