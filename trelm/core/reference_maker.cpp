// Reference slots and their undo records: the maker's side of the reference system.
#include <trelm/core/asset_enum.h>
#include <trelm/core/hold.h>
#include <trelm/core/reference_target.h>
#include <trelm/core/sdk_errors.h>

#include <algorithm>
#include <string>

namespace TrelmSDK {

// Undo record of one slot change. It keeps both targets (and the maker, when it is a target)
// alive so that either state can be put back.
class RefRestore : public RestoreObj {
public:
    // Null before or after pointers, from an empty slot or a cleared slot, are skipped. Unlocking
    // in the destructor runs in the reverse order of locking.
    RefRestore(ReferenceMaker* maker, int which, ReferenceTarget* before, ReferenceTarget* after)
        : maker_(maker), which_(which), before_(before), after_(after),
          makerTarget_(dynamic_cast<ReferenceTarget*>(maker)) {
        for (auto* t : {makerTarget_, before_, after_})
            if (t) t->HoldLock();
    }
    ~RefRestore() override {
        for (auto* t : {after_, before_, makerTarget_})
            if (t) t->HoldUnlock();
    }
    // Both directions go through SetSlotUnrecorded, so putting a slot back does not record a new
    // undo record.
    void Restore(bool) override { maker_->SetSlotUnrecorded(which_, before_); }
    void Redo() override { maker_->SetSlotUnrecorded(which_, after_); }
    MSTR Description() const override { return L"Reference change"; }
    bool RefersTo(const void* object) const override {
        return object == maker_ || object == before_ || object == after_;
    }

private:
    ReferenceMaker* maker_;
    int which_;
    ReferenceTarget* before_;
    ReferenceTarget* after_;
    ReferenceTarget* makerTarget_;
};

// The hold is purged first, so no undo record still names this maker. targets_ is emptied before
// the loop, so if RemoveDependent leads back into UnlinkTarget, it finds nothing to erase.
ReferenceMaker::~ReferenceMaker() {
    theHold.Purge(this);
    auto targets = std::move(targets_);
    targets_.clear();
    for (auto* t : targets) t->RemoveDependent(this, true);
}

// Adds this maker as a dependent, records the target, then calls RefAdded. A target used by
// several slots appears once per slot, and each UnlinkTarget removes one entry.
void ReferenceMaker::LinkTarget(RefTargetHandle target) {
    target->AddDependent(this);
    targets_.push_back(target);
    target->RefAdded(this);
}

void ReferenceMaker::UnlinkTarget(RefTargetHandle target) {
    auto it = std::find(targets_.begin(), targets_.end(), target);
    if (it == targets_.end()) return;
    targets_.erase(it);
    target->RemoveDependent(this, true);
}

// Steps run in order: check the range, reject loops, link the new target, set the slot, verify it,
// record the undo, and unlink the old target last. Unlinking last means the old target is already
// held by the undo record when it loses this link.
RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle target) {
    const int n = NumRefs();
    if (which < 0 || which >= n) {
        ReportSDKError(L"ReplaceReference: slot " + std::to_wstring(which) + L" is out of range (" +
                       std::to_wstring(n) + L" slots)");
        return REF_FAIL;
    }
    RefTargetHandle old = GetReference(which);
    // Setting the same target is a success with no undo record.
    if (old == target) return REF_SUCCEED;
    // Makers holding weak references skip the loop check and never record undo.
    if (target && !HoldsWeakReferences() &&
        (static_cast<ReferenceMaker*>(target) == this || target->DependsOn(this))) {
        ReportSDKError(L"ReplaceReference: the target already depends on this object (a "
                       L"reference loop)");
        return REF_FAIL;
    }
    if (target) LinkTarget(target);
    SetReference(which, target);
    // SetReference may ignore the target, so acceptance is checked by reading the slot back.
    if (GetReference(which) != target) {
        // The maker refused the target: undo the link without letting the target delete itself.
        if (target) {
            targets_.erase(std::find(targets_.begin(), targets_.end(), target));
            target->RemoveDependent(this, false);
        }
        ReportSDKError(L"ReplaceReference: slot " + std::to_wstring(which) +
                       L" does not accept this target");
        return REF_FAIL;
    }
    // An undo record is put only while the hold is recording.
    if (!HoldsWeakReferences() && theHold.Holding())
        theHold.Put(new RefRestore(this, which, old, target));
    if (old) UnlinkTarget(old);
    return REF_SUCCEED;
}

// Clearing is a replace with null, so it has the same checks and undo record.
RefResult ReferenceMaker::DeleteReference(int which) {
    return ReplaceReference(which, nullptr);
}

void ReferenceMaker::EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) {
    // With FILE_ENUM_CHECK_AWORK1, a maker already flagged returns at once, and the base call
    // flags it. A shared subgraph or a cycle is therefore enumerated once until
    // ClearAFlagInHierarchy resets the flag.
    if ((flags & FILE_ENUM_CHECK_AWORK1) && TestAFlag(A_WORK1)) return;
    Animatable::EnumAuxFiles(callback, flags);
    for (int i = 0; i < NumRefs(); ++i)
        if (RefTargetHandle target = GetReference(i)) target->EnumAuxFiles(callback, flags);
}

// Empty slots are skipped. A failed slot does not stop the loop; REF_FAIL reports that at least
// one slot failed.
RefResult ReferenceMaker::DeleteAllRefsFromMe() {
    RefResult result = REF_SUCCEED;
    for (int i = 0; i < NumRefs(); ++i)
        if (GetReference(i) && ReplaceReference(i, nullptr) != REF_SUCCEED) result = REF_FAIL;
    return result;
}

// Returns the first matching slot, or -1. A null target finds the first empty slot.
int ReferenceMaker::FindRef(RefTargetHandle target) {
    for (int i = 0; i < NumRefs(); ++i)
        if (GetReference(i) == target) return i;
    return -1;
}

// Same link, set and unlink order as ReplaceReference, but without the loop check and with no undo
// record. An out-of-range slot is ignored silently.
void ReferenceMaker::SetSlotUnrecorded(int which, RefTargetHandle target) {
    if (which < 0 || which >= NumRefs()) return;
    RefTargetHandle old = GetReference(which);
    if (old == target) return;
    if (target) LinkTarget(target);
    SetReference(which, target);
    if (old) UnlinkTarget(old);
    // Whoever depends on this object sees the restored slot as a change of it.
    if (auto* self = dynamic_cast<ReferenceTarget*>(this); self && !self->IsDeleted())
        self->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

} // namespace TrelmSDK
