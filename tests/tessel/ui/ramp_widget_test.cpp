// The ramp editor against its three tables: sorting, adding, moving and deleting knots with the
// mouse and keyboard, one undo step per drag, undo restoring every knot, and ramps it refuses.
#include "param_panel_fixture.h"
#include "ui/ramp_widget.h"

namespace {

// The knot positions are given out of order (1, 0, 0.5), each paired with a colour and an
// interpolation mode. The Ramp parameter's metadata names the three tables, and each table is
// marked with the null widget.
const char* const kColourRamp = R"osl(
shader ramp(
    float Pos[3] = {1, 0, 0.5} [[ string widget = "null" ]],
    color Vals[3] = {color(1, 0, 0), color(0, 1, 0), color(0, 0, 1)} [[ string widget = "null" ]],
    int Interp[3] = {1, 0, 2} [[ string widget = "null" ]],
    int Ramp = 0 [[ string widget = "trelm:ramp0", string position = "Pos",
                    string values = "Vals", string interpolation = "Interp" ]],
    output color Out = 0)
{
    Out = Vals[0] * Pos[0] * Interp[0];
}
)osl";

// A snapshot of the three tables as read from the shader block. The defaulted equality lets one
// check compare positions, values and interpolations together.
struct Tables {
    std::vector<float> pos;
    std::vector<AColor> vals;
    std::vector<int> interp;
    bool operator==(const Tables&) const = default;
};

class RampWidgetTest : public ParamPanelTest {
protected:
    // Opens the panel at 400 by 300 and finds the ramp widget by its parameter name. The assertion
    // only returns from this helper, so later tests check ramp_ again before using it.
    void Open(const std::string& code) {
        ParamPanelTest::Open(code, 400, 300);
        ramp_ = panel_ ? panel_->findChild<RampWidget*>("Ramp") : nullptr;
        ASSERT_NE(ramp_, nullptr);
    }
    // Reads each table up to its own count at time 0. Tables of unequal length therefore come back
    // as vectors of different sizes rather than being cut to one length.
    Tables Read() const {
        IParamBlock2* b = map_->ShaderBlock();
        Tables t;
        for (int i = 0; i < b->Count(Id(L"Pos")); ++i)
            t.pos.push_back(b->GetFloat(Id(L"Pos"), 0, i));
        for (int i = 0; i < b->Count(Id(L"Vals")); ++i)
            t.vals.push_back(b->GetAColor(Id(L"Vals"), 0, i));
        for (int i = 0; i < b->Count(Id(L"Interp")); ++i)
            t.interp.push_back(b->GetInt(Id(L"Interp"), 0, i));
        return t;
    }
    // Where knot i is drawn (below the bar).
    QPoint KnotPoint(float position) const {
        auto* e = ramp_->editor();
        // A knot is pressed six pixels above the editor's bottom edge, at the x the editor maps
        // its position to. Clicks at y = 10 land on the bar instead.
        return QPoint(e->xOf(position), e->height() - 6);
    }

    RampWidget* ramp_ = nullptr;
};

// Sorted by position, the knots at 0, 0.5 and 1 carry the entries that were at indices 1, 2 and 0:
// green with mode 0, blue with mode 2, and red with mode 1.
TEST_F(RampWidgetTest, KnotsGivenOutOfOrderAreStoredSorted) {
    Open(kColourRamp);
    ASSERT_NE(ramp_->editor(), nullptr);
    EXPECT_TRUE(ramp_->isColor());
    EXPECT_NE(dynamic_cast<TrelmSDK::UI::QtrelmColorGradient*>(ramp_->editor()), nullptr);
    EXPECT_EQ(ramp_->editor()->dataPoints().size(), 3);
    const Tables t = Read();
    EXPECT_EQ(t.pos, (std::vector<float>{0, 0.5f, 1}));
    EXPECT_EQ(t.vals[0], AColor(0, 1, 0, 1)) << "each value travels with its position";
    EXPECT_EQ(t.vals[1], AColor(0, 0, 1, 1));
    EXPECT_EQ(t.vals[2], AColor(1, 0, 0, 1));
    EXPECT_EQ(t.interp, (std::vector<int>{0, 2, 1}));
    for (const char* hidden : {"Pos", "Vals", "Interp"})
        EXPECT_EQ(panel_->findChild<QWidget*>(hidden), nullptr) << hidden;
}

TEST_F(RampWidgetTest, MouseAndKeyboardEditTheTablesAndUndoRestoresEveryKnot) {
    Open(kColourRamp);
    auto* editor = ramp_->editor();
    ASSERT_NE(editor, nullptr);
    const Tables original = Read();

    // A click on the bar away from every knot adds one there, with the ramp's colour.
    int steps = theHold.NumUndoSteps();
    // The position 0.25 lies between the knots at 0 (green) and 0.5 (blue). The new knot therefore
    // sorts to index 1, and its colour has positive green and blue.
    QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(editor->xOf(0.25f), 10));
    Tables t = Read();
    ASSERT_EQ(t.pos.size(), 4u);
    ASSERT_EQ(t.vals.size(), 4u);
    ASSERT_EQ(t.interp.size(), 4u);
    EXPECT_NEAR(t.pos[1], 0.25f, 0.01f);
    EXPECT_GT(t.vals[1].g, 0.f);
    EXPECT_GT(t.vals[1].b, 0.f);
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);

    // Delete removes the selected (new) knot from all three tables.
    QTest::keyClick(editor, Qt::Key_Delete);
    // Deleting straight after the add brings the tables back to the original. The add and the
    // delete must each be a separate undo step for the undos at the end to pass.
    EXPECT_EQ(Read(), original);

    // A drag is one step however many moves it makes.
    steps = theHold.NumUndoSteps();
    const Tables beforeDrag = Read();
    QTest::mousePress(editor, Qt::LeftButton, {}, KnotPoint(0.5f));
    // Six moves take the knot from 0.55 to 0.8 in steps of 0.05 before the release, and the hold
    // must still gain only one step.
    for (int step = 1; step <= 6; ++step) QTest::mouseMove(editor, KnotPoint(0.5f + 0.05f * step));
    QTest::mouseRelease(editor, Qt::LeftButton, {}, KnotPoint(0.8f));
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    t = Read();
    // At 0.8 the knot is still below the one at 1, so it stays at index 1 and keeps its blue
    // value.
    EXPECT_NEAR(t.pos[1], 0.8f, 0.02f);
    EXPECT_EQ(t.vals[1], beforeDrag.vals[1]);

    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Read(), beforeDrag);
    // qWait processes pending events for 10 ms before the editor's knots are compared with the
    // restored tables.
    QTest::qWait(10);
    ASSERT_EQ(editor->dataPoints().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(editor->dataPoints()[i].position, beforeDrag.pos[size_t(i)]);

    // Undoing the delete and the add gives back the four knots, then the original three.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Read().pos.size(), 4u);
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(Read(), original);
}

TEST_F(RampWidgetTest, InterpolationAndFloatRamps) {
    Open(R"osl(
shader framp(float Knots[2] = {0, 1} [[ string widget = "null" ]],
             float Levels[2] = {0.25, 0.75} [[ string widget = "null" ]],
             int Modes[2] = {0, 0} [[ string widget = "null" ]],
             int Ramp = 0 [[ string widget = "trelm:ramp0", string position = "Knots",
                             string values = "Levels", string interpolation = "Modes" ]],
             output float Out = 0) { Out = Knots[0] + Levels[0] + Modes[0]; }
)osl");
    ASSERT_NE(ramp_, nullptr);
    auto* editor = ramp_->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(ramp_->isColor());
    EXPECT_NE(dynamic_cast<TrelmSDK::UI::QtrelmFloatGradient*>(editor), nullptr);
    // Setting knot 1 to Step shows up as 1 in Modes at index 1, read straight from the shader
    // block.
    editor->setInterpolation(1, TrelmSDK::UI::QtrelmGradient::Step);
    EXPECT_EQ(map_->ShaderBlock()->GetInt(Id(L"Modes"), 0, 1), 1);
    editor->setPointValue(0, 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(map_->ShaderBlock()->GetFloat(Id(L"Levels"), 0, 0), 0.5f);
}

// One ramp has an int value table and the other names an interpolation table that does not exist.
// Each still gets a RampWidget, but with no editor. Reopening replaces ramp_ with the new panel's
// widget.
TEST_F(RampWidgetTest, RampsWithMissingOrWrongTablesAreEmpty) {
    Open(R"osl(
shader bad(float Knots[2] = {0, 1}, int Levels[2] = {1, 2}, int Modes[2] = {0, 0},
           int Ramp = 0 [[ string widget = "trelm:ramp0", string position = "Knots",
                           string values = "Levels", string interpolation = "Modes" ]],
           output float Out = 0) { Out = Knots[0] + Levels[0] + Modes[0]; }
)osl");
    ASSERT_NE(ramp_, nullptr);
    EXPECT_EQ(ramp_->editor(), nullptr) << "integer values";
    Open(R"osl(
shader missing(float Knots[2] = {0, 1}, float Levels[2] = {1, 2},
               int Ramp = 0 [[ string widget = "trelm:ramp0", string position = "Knots",
                               string values = "Levels", string interpolation = "Nope" ]],
               output float Out = 0) { Out = Knots[0] + Levels[0]; }
)osl");
    ASSERT_NE(ramp_, nullptr);
    EXPECT_EQ(ramp_->editor(), nullptr) << "a table that does not exist";
}

} // namespace
