/*
 * Tests for theHold, the shared undo recorder: changes made through SetUndoable or reference
 * replacement between Begin and Accept become one named step that Undo and Redo replay. Steps
 * nest, Cancel rolls back only the innermost level, Suspend keeps changes out of the record, new
 * steps empty the redo stack, and SetMaxSteps bounds the undo stack. The fixture clears both
 * stacks before and after each test and checks that no level is left open or suspended, because
 * theHold is shared by every test.
 */
#include "ref_test_objects.h"

#include <gtest/gtest.h>

using namespace trelm_test;

namespace {
// Every test starts and ends with empty stacks and no open step.
class HoldTest : public ::testing::Test {
protected:
    void SetUp() override { theHold.ClearStacks(); }
    void TearDown() override {
        EXPECT_EQ(theHold.Level(), 0);
        EXPECT_FALSE(theHold.IsSuspended());
        theHold.ClearStacks();
    }
};
} // namespace

TEST_F(HoldTest, AcceptMakesANamedStepThatUndoesAndRedoes) {
    int x = 0;
    EXPECT_FALSE(theHold.Holding());
    theHold.Begin();
    EXPECT_TRUE(theHold.Holding());
    // Two records in one step; Undo must take back both.
    SetUndoable(x, 1);
    SetUndoable(x, 2);
    theHold.Accept(L"Set x");
    EXPECT_FALSE(theHold.Holding());
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), L"Set x");

    EXPECT_TRUE(theHold.Undo());
    EXPECT_EQ(x, 0) << "both records taken back, newest first";
    EXPECT_EQ(theHold.RedoName(), L"Set x");
    EXPECT_TRUE(theHold.Redo());
    EXPECT_EQ(x, 2);
    EXPECT_FALSE(theHold.Redo());
}

TEST_F(HoldTest, ChangesOutsideAStepAreNotRecordedAndUndoWaitsForTheOpenStep) {
    int x = 0;
    // Made before any Begin, so nothing is recorded; x stays 5.
    SetUndoable(x, 5);
    theHold.Begin();
    theHold.Accept(L"nothing");
    EXPECT_EQ(theHold.NumUndoSteps(), 0) << "an empty step is not pushed";
    EXPECT_FALSE(theHold.Undo());
    EXPECT_EQ(x, 5);

    // Undo is refused while a step is open.
    theHold.Begin();
    SetUndoable(x, 1);
    theHold.Accept(L"one");
    theHold.Begin();
    EXPECT_FALSE(theHold.Undo());
    theHold.Accept(L"empty");
    // The empty step was not pushed, so this Undo reaches step one and puts x back to 5, the value
    // it held when that step recorded it.
    EXPECT_TRUE(theHold.Undo());
    EXPECT_EQ(x, 5);
}

TEST_F(HoldTest, CancelRestoresAndDrops) {
    int x = 1;
    theHold.Begin();
    SetUndoable(x, 2);
    SetUndoable(x, 3);
    theHold.Cancel();
    EXPECT_EQ(x, 1);
    EXPECT_EQ(theHold.NumUndoSteps(), 0);
}

TEST_F(HoldTest, NestedLevelsMergeOrCancelAlone) {
    int x = 0, y = 0;
    theHold.Begin();
    SetUndoable(x, 1);
    theHold.Begin();
    SetUndoable(y, 1);
    theHold.Cancel(); // only the inner change goes
    EXPECT_EQ(y, 0);
    theHold.Begin();
    SetUndoable(y, 2);
    theHold.Accept(L"inner");
    EXPECT_EQ(theHold.NumUndoSteps(), 0) << "an inner accept hands its records outward";
    // The outer step holds x's record and the inner accepted y record; the cancelled y change is
    // gone, and one Undo resets both to 0.
    theHold.Accept(L"outer");
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    EXPECT_EQ(theHold.UndoName(), L"outer");
    theHold.Undo();
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(HoldTest, SuspendNestsAndKeepsChangesOut) {
    int x = 0;
    theHold.Begin();
    theHold.Suspend();
    // Suspend counts levels, so two Resumes are needed before Holding is true again.
    theHold.Suspend();
    EXPECT_TRUE(theHold.IsSuspended());
    SetUndoable(x, 1);
    theHold.Resume();
    EXPECT_FALSE(theHold.Holding()) << "still suspended once";
    // Still suspended once, so setting 2 is not recorded; the later Undo stops at 2.
    SetUndoable(x, 2);
    theHold.Resume();
    EXPECT_TRUE(theHold.Holding());
    SetUndoable(x, 3);
    theHold.Accept(L"step");
    theHold.Undo();
    EXPECT_EQ(x, 2) << "only the change made while not suspended is undone";
}

TEST_F(HoldTest, RestoringFlagsAreVisibleToRecords) {
    // Records what theHold reports while its own Restore and Redo run.
    struct Probe : RestoreObj {
        bool sawRestoring = false, sawRedoing = false, holdingDuring = true;
        void Restore(bool) override {
            sawRestoring = theHold.Restoring() && theHold.RestoreOrRedoing();
            holdingDuring = theHold.Holding();
        }
        void Redo() override { sawRedoing = theHold.Redoing() && theHold.RestoreOrRedoing(); }
    };
    // Passed to theHold by Put; it is read after Undo and Redo while its step still sits on a
    // stack.
    auto* probe = new Probe;
    theHold.Begin();
    theHold.Put(probe);
    theHold.Accept(L"probe");
    EXPECT_FALSE(theHold.RestoreOrRedoing());
    theHold.Undo();
    EXPECT_TRUE(probe->sawRestoring);
    EXPECT_FALSE(probe->holdingDuring) << "nothing is recorded while undoing";
    theHold.Redo();
    EXPECT_TRUE(probe->sawRedoing);
    EXPECT_FALSE(theHold.RestoreOrRedoing());
}

TEST_F(HoldTest, NewStepEmptiesRedoAndStackIsBounded) {
    int x = 0;
    // Trace: five steps with a limit of three keep steps 3, 4 and 5. Undo of 5 gives x 4 and one
    // redo step; the new step empties redo. Undoing all then goes 9 to 4, 4 to 3, 3 to 2.
    theHold.SetMaxSteps(3);
    for (int i = 1; i <= 5; ++i) {
        theHold.Begin();
        SetUndoable(x, i);
        theHold.Accept(L"step " + std::to_wstring(i));
    }
    EXPECT_EQ(theHold.NumUndoSteps(), 3);
    theHold.Undo();
    EXPECT_EQ(theHold.NumRedoSteps(), 1);
    theHold.Begin();
    SetUndoable(x, 9);
    theHold.Accept(L"new");
    EXPECT_EQ(theHold.NumRedoSteps(), 0);
    while (theHold.Undo()) {
    }
    EXPECT_EQ(x, 2) << "steps 1 and 2 fell off the bottom";
    // Puts a larger limit back, since the fixture does not reset it and later tests would be
    // bounded to three.
    theHold.SetMaxSteps(100);
}

TEST_F(HoldTest, ReferenceReplacementUndoesAndRedoes) {
    int live = 0;
    // Each Node given &live is counted there while it exists, as the checks of 3, 2 and 0 below
    // show.
    auto* owner = new Node(1, &live);
    auto* a = new Node(0, &live);
    auto* b = new Node(0, &live);
    owner->ReplaceReference(0, a);
    theHold.Begin();
    owner->ReplaceReference(0, b);
    theHold.Accept(L"swap");
    EXPECT_EQ(live, 3) << "a is released but the undo record keeps it";
    EXPECT_TRUE(a->GetDependents().empty());

    theHold.Undo();
    EXPECT_EQ(owner->GetReference(0), a);
    EXPECT_EQ(a->GetDependents().size(), 1u);
    EXPECT_TRUE(b->GetDependents().empty());
    theHold.Redo();
    EXPECT_EQ(owner->GetReference(0), b);

    // Clearing drops the last record holding a; owner and b remain.
    theHold.ClearStacks();
    EXPECT_EQ(live, 2) << "once no record can bring a back, it goes";
    // Deleting owner also takes b, its only referent, so no counted Node is left.
    owner->DeleteMe();
    EXPECT_EQ(live, 0);
}

TEST_F(HoldTest, DeletingAnObjectDropsItsRecords) {
    auto* owner = new Node(1);
    auto* a = new Node(0);
    theHold.Begin();
    owner->ReplaceReference(0, a);
    theHold.Accept(L"link");
    ASSERT_EQ(theHold.NumUndoSteps(), 1);
    owner->DeleteMe();
    EXPECT_EQ(theHold.NumUndoSteps(), 0) << "no step may restore into a deleted object";
}
