// The map editor's panel: the class's own Qt panel for a block when its descriptor makes one,
// the host's editors otherwise; host edits are undo steps.
#include <trelm/core/class_directory.h>
#include <trelm/core/hold.h>
#include <trelm/params/class_desc2.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/ui/param_block_panel.h>

#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

using namespace TrelmSDK;

namespace {

// The two IDs differ only in their second part, so both classes can be registered in the directory
// at the same time and each object's ClassID names its own descriptor.
constexpr Class_ID kWithPanel(0x5A11E701, 1), kWithoutPanel(0x5A11E701, 2);

// An object with one block of one float, "V".
class PanelObject : public ReferenceTarget {
public:
    // CreateParameterBlock2 builds the block from the descriptor, and ReplaceReference stores it
    // as reference 0 through SetReference, which is the only place block_ is set.
    PanelObject(Class_ID cid, ParamBlockDesc2* desc) : cid_(cid) {
        ReplaceReference(0, CreateParameterBlock2(desc, this));
    }
    // Releasing the references first means the block is no longer referenced by this object once
    // it is destroyed.
    ~PanelObject() override { DeleteAllRefsFromMe(); }
    Class_ID ClassID() const override { return cid_; }
    SClass_ID SuperClassID() const override { return REF_TARGET_CLASS_ID; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return block_; }
    int NumParamBlocks() override { return 1; }
    // The dynamic_cast gives null if reference 0 holds something other than an IParamBlock2.
    IParamBlock2* GetParamBlock(int) override { return dynamic_cast<IParamBlock2*>(block_); }

protected:
    void SetReference(int, RefTargetHandle t) override { block_ = t; }

private:
    Class_ID cid_;
    RefTargetHandle block_ = nullptr;
};

class PanelClass : public ClassDesc2 {
public:
    PanelClass(Class_ID cid, bool ownPanel) : cid_(cid), ownPanel_(ownPanel) {}
    bool IsPublic() override { return false; }
    Animatable* Create(bool) override { return nullptr; }
    const MCHAR* ClassName() override { return L"Panel Test"; }
    SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
    Class_ID ClassID() override { return cid_; }
    const MCHAR* Category() override { return L""; }
    // Returning null is the case the test expects to fall back to the host's editors; otherwise
    // the label shows parameter 0, whose default of 2.5 reads "2.5", under an object name the test
    // can find.
    QWidget* CreateQtWidget(ReferenceMaker&, IParamBlock2& block, MSTR& title) override {
        if (!ownPanel_) return nullptr;
        title = L"Own Panel";
        auto* label = new QLabel(QString::number(block.GetFloat(0)));
        label->setObjectName("ownPanel");
        return label;
    }

private:
    Class_ID cid_;
    bool ownPanel_;
};

} // namespace

TEST(ParamBlockPanel, DocksTheClassPanelOrShowsTheHostEditors) {
    // Both descriptors live on the stack, so they are registered here and removed at the end,
    // after every object that uses them is gone.
    PanelClass with(kWithPanel, true), without(kWithoutPanel, false);
    ASSERT_TRUE(GetClassDirectory().AddClass(&with));
    ASSERT_TRUE(GetClassDirectory().AddClass(&without));
    // Each block has one float parameter named "V" with a default of 2.5, owned by its class.
    ParamBlockDesc2 withDesc(0, L"block", 0, &with, 0, 0, L"V", TYPE_FLOAT, 0, 0, p_default, 2.5f,
                             p_end, p_end);
    ParamBlockDesc2 withoutDesc(0, L"block", 0, &without, 0, 0, L"V", TYPE_FLOAT, 0, 0, p_default,
                                2.5f, p_end, p_end);
    {
        auto* a = new PanelObject(kWithPanel, &withDesc);
        auto* b = new PanelObject(kWithoutPanel, &withoutDesc);
        UI::ParamBlockPanel panel;
        // An object whose class makes a panel must get that panel and no host spin box for "V".
        panel.SetObject(a);
        auto* own = panel.findChild<QLabel*>("ownPanel");
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->text(), "2.5");
        EXPECT_EQ(panel.findChild<QDoubleSpinBox*>("V"), nullptr);

        // Switching to the class without a panel must replace the own panel with the host's editor
        // for "V".
        panel.SetObject(b);
        EXPECT_EQ(panel.findChild<QLabel*>("ownPanel"), nullptr);
        auto* v = panel.findChild<QDoubleSpinBox*>("V");
        ASSERT_NE(v, nullptr);
        int before = 0, after = 0;
        panel.beforeEdit = [&] { ++before; };
        panel.afterEdit = [&] { ++after; };
        // The undo step count is taken before the edit, so the single step it adds can be counted.
        const int steps = theHold.NumUndoSteps();
        // One spin box change must write 7 into the block, call each hook once and push exactly
        // one undo step named after the parameter.
        v->setValue(7.0);
        EXPECT_FLOAT_EQ(b->GetParamBlock(0)->GetFloat(0), 7.0f);
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
        EXPECT_EQ(theHold.UndoName(), L"Change V");
        // Undoing that step must bring the block back to its default of 2.5.
        ASSERT_TRUE(theHold.Undo());
        EXPECT_FLOAT_EQ(b->GetParamBlock(0)->GetFloat(0), 2.5f);
        // The panel is detached before the undo stacks are cleared and the objects deleted, so it
        // is not left showing deleted objects.
        panel.SetObject(nullptr);
        theHold.ClearStacks();
        a->DeleteMe();
        b->DeleteMe();
    }
    // The inner scope has already destroyed the panel and both objects, so the classes are removed
    // last.
    GetClassDirectory().RemoveClass(&with);
    GetClassDirectory().RemoveClass(&without);
}
