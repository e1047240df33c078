/*
 * Exercises the reference system through the shared Node, PickyNode and ErrorCapture helpers. It
 * covers strong slots that link owner and target both ways and delete a target once its last
 * strong dependent lets go, and refused slot writes and loops. It also covers change messages
 * walking up dependent chains, weak holders that never keep a target alive, and cloning through a
 * RemapDir. Live counts come from the int each Node updates in its constructor and destructor, so
 * each expected count is the number of nodes not yet destroyed.
 */
#include "ref_test_objects.h"

#include <gtest/gtest.h>

using namespace trelm_test;

TEST(References, ReplaceReferenceLinksBothWays) {
    int live = 0;
    auto* owner = new Node(2, &live);
    auto* a = new Node(0, &live);
    // ReplaceReference both fills the slot and registers the owner as the target's dependent;
    // FindRef maps the target back to slot 0.
    ASSERT_EQ(owner->ReplaceReference(0, a), REF_SUCCEED);
    EXPECT_EQ(owner->GetReference(0), a);
    ASSERT_EQ(a->GetDependents().size(), 1u);
    EXPECT_EQ(a->GetDependents()[0], owner);
    EXPECT_EQ(owner->FindRef(a), 0);
    // The same target in a second slot counts twice; dropping one keeps it alive.
    owner->ReplaceReference(1, a);
    EXPECT_EQ(a->NumStrongDependents(), 2);
    // a still sits in slot 1, so live stays at 2: owner and a.
    owner->DeleteReference(0);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(a->NumStrongDependents(), 1);
    // live rises to 3 here; replacing a in slot 1 removes a's last strong dependent and deletes
    // it, bringing live back to 2 (owner and b).
    auto* b = new Node(0, &live);
    owner->ReplaceReference(1, b);
    EXPECT_EQ(live, 2) << "replaced in its last slot, a lost its only dependent";
    owner->DeleteMe();
    EXPECT_EQ(live, 0) << "deleting the owner releases its last reference to b";
}

TEST(References, BadSlotsAndLoopsAreRefused) {
    ErrorCapture capture;
    auto* a = new Node(1);
    auto* b = new Node(1);
    // Node(1) has only slot 0, so indices 5 and -1 are out of range; these two refusals and the
    // two below each add one error report, four in all.
    EXPECT_EQ(a->ReplaceReference(5, b), REF_FAIL);
    EXPECT_EQ(a->ReplaceReference(-1, b), REF_FAIL);
    ASSERT_EQ(a->ReplaceReference(0, b), REF_SUCCEED);
    EXPECT_EQ(b->ReplaceReference(0, a), REF_FAIL) << "b -> a -> b would be a loop";
    EXPECT_EQ(b->GetReference(0), nullptr);
    // A node may not reference itself either.
    EXPECT_EQ(a->ReplaceReference(0, a), REF_FAIL);
    EXPECT_EQ(a->GetReference(0), b) << "a refused change leaves the slot as it was";
    EXPECT_EQ(capture.errors.size(), 4u);

    // A target the owner refuses to store is neither linked nor deleted.
    int live = 0;
    auto* picky = new PickyNode();
    auto* t = new Node(0, &live);
    // PickyNode keeps the default two slots but drops writes to slot 1, and ReplaceReference then
    // reports REF_FAIL.
    EXPECT_EQ(picky->ReplaceReference(1, t), REF_FAIL);
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(t->GetDependents().empty());
    // With no owner, t has to be deleted by hand.
    t->DeleteMe();
    picky->DeleteMe();
    a->DeleteMe();
}

TEST(References, ChangeMessagesPropagateWithPartsAndCodes) {
    auto* leaf = new Node(0);
    auto* mid = new Node(1);
    auto* top = new Node(1);
    mid->ReplaceReference(0, leaf);
    top->ReplaceReference(0, mid);
    // leaf has no slots and starts the message; the part mask and message code reach mid
    // unchanged.
    leaf->NotifyDependents(FOREVER, PART_TEXMAP, 629);
    ASSERT_EQ(mid->heard.size(), 1u);
    EXPECT_EQ(mid->heard[0].target, leaf);
    EXPECT_EQ(mid->heard[0].part, PART_TEXMAP);
    EXPECT_EQ(mid->heard[0].message, 629u);
    ASSERT_EQ(top->heard.size(), 1u);
    EXPECT_EQ(top->heard[0].target, mid) << "each level hears from its own target";

    // A dependent may narrow the parts for the next level, or stop the message.
    mid->narrowTo = PART_GEOM;
    // mid ANDs the mask with narrowTo, so PART_GEOM | PART_TEXMAP reaches top as PART_GEOM only.
    leaf->NotifyDependents(FOREVER, PART_GEOM | PART_TEXMAP, REFMSG_CHANGE);
    EXPECT_EQ(top->heard.back().part, PART_GEOM);
    mid->answer = REF_STOP;
    // REF_STOP from mid ends propagation: mid hears its third message, top stays at two.
    leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(top->heard.size(), 2u);
    EXPECT_EQ(mid->heard.size(), 3u);

    // Without propagation only direct dependents hear.
    mid->answer = REF_SUCCEED;
    // The final false turns propagation off.
    leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, NOTIFY_ALL, false);
    EXPECT_EQ(mid->heard.size(), 4u);
    EXPECT_EQ(top->heard.size(), 2u);

    // A super class filter skips dependents of other families.
    leaf->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE, TEXMAP_CLASS_ID);
    EXPECT_EQ(mid->heard.size(), 4u);
    // Deleting top releases mid and, through it, leaf, since each is held only by the node above.
    top->DeleteMe();
}

TEST(References, DependentDroppingItsReferenceDuringANotification) {
    struct Dropper : Node {
        RefResult NotifyRefChanged(const Interval& i, RefTargetHandle h, PartID& p, RefMessage m,
                                   bool pr) override {
            Node::NotifyRefChanged(i, h, p, m, pr);
            DeleteReference(0);
            return REF_SUCCEED;
        }
    };
    // keeper links first and keeps target alive after dropper lets go.
    auto* target = new Node(0);
    auto* keeper = new Node(1);
    auto* dropper = new Dropper();
    keeper->ReplaceReference(0, target);
    dropper->ReplaceReference(0, target);
    // Dropper removes itself from target's dependents while target is still walking them; keeper
    // must still hear exactly once.
    target->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(dropper->GetReference(0), nullptr);
    EXPECT_EQ(keeper->heard.size(), 1u);
    target->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    EXPECT_EQ(dropper->heard.size(), 1u) << "a dropped dependent hears nothing more";
    dropper->DeleteMe();
    keeper->DeleteMe();
}

TEST(WeakReferences, DoNotKeepAliveAndClearOnDelete) {
    int live = 0;
    auto* owner = new Node(1, &live);
    auto* map = new Node(0, &live);
    owner->ReplaceReference(0, map);
    // WeakRef registers as a dependent without counting as a strong one, hence two dependents but
    // one strong.
    WeakRef<Node> weak(map);
    EXPECT_EQ(weak.Get(), map);
    EXPECT_EQ(map->NumStrongDependents(), 1);
    EXPECT_EQ(map->GetDependents().size(), 2u);

    struct Watcher : SingleWeakRefMaker {
        int deletedMessages = 0;
        RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage m,
                                   bool) override {
            if (m == REFMSG_TARGET_DELETED) ++deletedMessages;
            return REF_SUCCEED;
        }
    } watcher;
    // watcher is a second weak holder, so it too is told when map goes.
    watcher.SetRef(map);

    owner->DeleteReference(0); // the weak references do not keep map alive
    EXPECT_EQ(live, 1);
    EXPECT_EQ(weak.Get(), nullptr);
    EXPECT_FALSE(weak);
    EXPECT_EQ(watcher.GetRef(), nullptr);
    EXPECT_EQ(watcher.deletedMessages, 1);
    owner->DeleteMe();
    EXPECT_EQ(live, 0);
}

TEST(WeakReferences, ExplicitDeleteClearsStrongAndWeakHolders) {
    int live = 0;
    auto* owner = new Node(1, &live);
    auto* map = new Node(0, &live);
    owner->ReplaceReference(0, map);
    SingleWeakRefMaker weak(map);
    // The copy is its own weak registration on map and must be cleared as well.
    SingleWeakRefMaker copy = weak;
    // DeleteMe destroys map although owner still holds it; owner's slot is cleared and owner hears
    // REFMSG_TARGET_DELETED.
    map->DeleteMe();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(owner->GetReference(0), nullptr);
    EXPECT_EQ(weak.GetRef(), nullptr);
    EXPECT_EQ(copy.GetRef(), nullptr);
    ASSERT_FALSE(owner->heard.empty());
    EXPECT_EQ(owner->heard.back().message, REFMSG_TARGET_DELETED);
    owner->DeleteMe();
}

TEST(WeakReferences, HolderGoingAwayFirstUnregisters) {
    auto* map = new Node(0);
    {
        WeakRef<Node> weak(map);
        EXPECT_EQ(map->GetDependents().size(), 1u);
    }
    // Leaving the scope destroyed the WeakRef, which unregistered itself.
    EXPECT_TRUE(map->GetDependents().empty());
    map->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE); // must not touch the gone holder
    map->DeleteMe();
}

TEST(Clone, SharedTargetsStaySharedAndPostPatchRuns) {
    int live = 0;
    auto* root = new Node(2, &live);
    auto* shared = new Node(0, &live);
    shared->tag = 7;
    root->ReplaceReference(0, shared);
    root->ReplaceReference(1, shared);

    RemapDir remap;
    int patched = 0;
    // Post-patch procedures run only in Backpatch, by which time shared already has a mapping.
    remap.AddPostPatchProc([&](RemapDir& r) {
        EXPECT_NE(r.FindMapping(shared), nullptr);
        ++patched;
    });
    // Node::Clone asks the RemapDir for each slot's clone; the second request for shared finds the
    // mapping made by the first, so one copy fills both slots, and live becomes 4: root, shared
    // and their two copies.
    auto* copy = static_cast<Node*>(remap.CloneRef(root));
    remap.Backpatch();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(patched, 1);
    EXPECT_EQ(live, 4);
    auto* copiedShared = static_cast<Node*>(copy->GetReference(0));
    EXPECT_NE(copiedShared, shared);
    EXPECT_EQ(copiedShared, copy->GetReference(1)) << "cloned once through the remap directory";
    EXPECT_EQ(copiedShared->tag, 7);
    EXPECT_EQ(remap.Remap(shared), copiedShared);
    EXPECT_EQ(remap.CloneRef(root), copy) << "asking again gives the same clone";

    root->DeleteMe();
    EXPECT_EQ(live, 2) << "the copy is independent of the original";
    copy->DeleteMe();
    EXPECT_EQ(live, 0);
}

TEST(Clone, ClassesThatCannotCloneReport) {
    ErrorCapture capture;
    // Plain overrides nothing, so CloneRefHierarchy returns nullptr and reports one error.
    struct Plain : ReferenceTarget {};
    auto* p = new Plain();
    EXPECT_EQ(CloneRefHierarchy(p), nullptr);
    EXPECT_EQ(capture.errors.size(), 1u);
    p->DeleteMe();
}
