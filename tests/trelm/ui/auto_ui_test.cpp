// The host's automatic parameter UI on its own: default controls by type, rows shared by pack
// name, controls of a custom layout bound by name, and each edit one undo step.
#include <trelm/core/hold.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/ui/auto_ui.h>
#include <trelm/ui/qtrelm_widgets.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include <gtest/gtest.h>

using namespace TrelmSDK;

namespace {

// Owns one parameter block as reference 0. The constructor creates the block and hands it to
// ReplaceReference, which stores it through SetReference. Block() returns null if that reference
// is not an IParamBlock2.
class BlockHolder : public ReferenceTarget {
public:
    explicit BlockHolder(ParamBlockDesc2* desc) {
        ReplaceReference(0, CreateParameterBlock2(desc, this));
    }
    // Drops the block reference before the holder goes away.
    ~BlockHolder() override { DeleteAllRefsFromMe(); }
    Class_ID ClassID() const override { return Class_ID(0x5A11E702, 1); }
    SClass_ID SuperClassID() const override { return REF_TARGET_CLASS_ID; }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int) override { return block_; }
    IParamBlock2* Block() const { return dynamic_cast<IParamBlock2*>(block_); }

protected:
    void SetReference(int, RefTargetHandle t) override { block_ = t; }

private:
    RefTargetHandle block_ = nullptr;
};

// Width and Height share the row "Size", Height first.
class SizeRowUI : public UI::AutoUI {
public:
    // The text before the bar names the row two parameters share; the number after it orders them
    // in that row. Height (1) is therefore placed left of Width (2). Every other parameter keeps
    // the default pack.
    QString paramPackName(const ParamDef& def) override {
        if (def.int_name == L"Width") return "Size|2";
        if (def.int_name == L"Height") return "Size|1";
        return AutoUI::paramPackName(def);
    }
};

TEST(AutoUI, BuildsBindsAndGroupsControls) {
    // Static, because QApplication needs argc and argv to stay valid for its whole life. It is
    // made only when no application exists yet.
    static int argc = 1;
    static char name[] = "auto_ui_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);

    ParamBlockDesc2 desc(0, L"block", 0, nullptr, 0, //
                         0, L"Amount", TYPE_FLOAT, 0, 0, p_default, 0.5f, p_range, 0.f, 1.f, p_end,
                         1, L"On", TYPE_BOOL, 0, 0, p_end,                  //
                         2, L"Label", TYPE_STRING, 0, 0, p_end,             //
                         3, L"Width", TYPE_INT, 0, 0, p_default, 4, p_end,  //
                         4, L"Height", TYPE_INT, 0, 0, p_default, 3, p_end, //
                         5, L"Secret", TYPE_FLOAT, P_INVISIBLE, 0, p_end,   //
                         6, L"Offset", TYPE_POINT3, 0, 0, p_end, p_end);
    // Made with new and released with DeleteMe at the end, not with delete.
    auto* holder = new BlockHolder(&desc);
    IParamBlock2& block = *holder->Block();
    ASSERT_EQ(block.NumParams(), 7);
    {
        // The inner scope destroys the widgets before the undo stacks are cleared and the holder
        // is deleted.
        QWidget root;
        // A control the layout already has, named after its parameter, is used as it is.
        auto* own = new QLineEdit(&root);
        // The object name matches the parameter name, which is how the binding root finds this
        // control.
        own->setObjectName("Label");
        QWidget panel(&root);
        struct LabelFirst : SizeRowUI {
            QWidget* createParamUI(const ParamDef& def, int flavour, QWidget* parent) override {
                // Returning null makes AutoUI bind the control it finds by name under the binding
                // root, instead of making a new one.
                if (def.int_name == L"Label") return nullptr; // the layout's own control
                return SizeRowUI::createParamUI(def, flavour, parent);
            }
        } labelUI;
        // The binding root is set before setupWidget so the lookup by name can see `own`.
        labelUI.setBindingRoot(&root);
        labelUI.setupWidget(&panel, block);
        root.show();

        EXPECT_NE(panel.findChild<UI::QtrelmSliderSpinner*>("Amount"), nullptr);
        EXPECT_EQ(panel.findChild<QWidget*>("Secret"), nullptr);
        auto* width = panel.findChild<QSpinBox*>("Width");
        auto* height = panel.findChild<QSpinBox*>("Height");
        ASSERT_TRUE(width && height);
        EXPECT_EQ(width->value(), 4);
        EXPECT_EQ(width->y(), height->y()) << "one row";
        EXPECT_LT(height->x(), width->x()) << "ordered by the number after the bar";
        EXPECT_EQ(panel.findChild<QDoubleSpinBox*>("component1")->decimals(), 3);

        // Every edit is one undo step; undo shows in the controls once asked to update.
        const int steps = theHold.NumUndoSteps();
        auto* on = panel.findChild<QCheckBox*>("On");
        ASSERT_NE(on, nullptr);
        // Clicking 6 pixels from the left edge lands on the check box's indicator.
        QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(6, on->height() / 2));
        EXPECT_EQ(block.GetInt(1), 1);
        own->setFocus();
        QTest::keyClicks(own, "hello");
        // Return commits the typed text, so all five keystrokes count as one undo step; with the
        // click that makes steps + 2.
        QTest::keyClick(own, Qt::Key_Return);
        EXPECT_EQ(block.GetStr(2), L"hello");
        EXPECT_EQ(theHold.NumUndoSteps(), steps + 2);
        ASSERT_TRUE(theHold.Undo());
        // Two undos revert the text edit and then the check box.
        ASSERT_TRUE(theHold.Undo());
        EXPECT_EQ(block.GetInt(1), 0);
        // Controls do not follow an undo by themselves; updateWidgets re-reads the block into
        // them.
        labelUI.updateWidgets();
        EXPECT_FALSE(on->isChecked());
        EXPECT_EQ(own->text(), "");
    }
    // Empties the undo stacks so later tests start with none of this test's steps.
    theHold.ClearStacks();
    holder->DeleteMe();
}

} // namespace
