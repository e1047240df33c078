// The shader parameter panel as a user drives it: metadata-chosen controls, grouping keys,
// action buttons, the accuracy label, edits that reach the block (and the render) as one undo
// step each, and the panel following the map to a new shader block.
#include "../runtime/render_test_support.h"
#include "param_panel_fixture.h"
#include "ui/osl_auto_ui.h"
#include "ui/udim_pattern_dialog.h"

#include <trelm/core/action_manager.h>
#include <trelm/ui/qtrelm_widgets.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

// One input of every kind the panel offers.
const char* const kEveryKind = R"osl(
shader every_kind(
    float Scale = 1 [[ float min = 0, float max = 10, string help = "Size of the pattern" ]],
    int Mode = 0 [[ string widget = "mapper", string options = "Low:0|High:10" ]],
    color Tint = color(1, 0, 0),
    float Hidden = 0 [[ string widget = "null" ]],
    string Filename = "" [[ string widget = "filename" ]],
    string Tiles = "" [[ string widget = "trelm:actionButton", string actionID = "loadUDIM('Filename')" ]],
    string Inert = "" [[ string widget = "trelm:actionButton", string actionID = "loadUDIM" ]],
    string Choice = "b" [[ string widget = "popup", string options = "a|b|c" ]],
    string Space = "auto" [[ string colorSpace = "1" ]],
    int Flag = 0 [[ string widget = "checkBox" ]],
    vector Dir = vector(0, 0, 1),
    output color Out = 0)
{
    Out = Tint * Scale * 0.1 + color(Flag);
}
)osl";

class OSLParamUITest : public ParamPanelTest {
protected:
    // The base TearDown drops the panel first; the UDIM opener is cleared afterwards so the lambda
    // installed in the action-button test, which captures that test's locals, is not left in place
    // for later tests.
    void TearDown() override {
        ParamPanelTest::TearDown();
        SetUdimDialogOpener(nullptr);
    }
    // Looks up a child by object name and type, so a null result means the panel built no control
    // of that kind under that name, which several tests check on purpose.
    template <class W>
    W* Control(const char* name) const {
        return panel_->findChild<W*>(name);
    }
};

TEST_F(OSLParamUITest, PackNamesAndTooltipsFollowTheShaderLists) {
    // N = 3 (A, B, Out): block parameter 4 is the map of input 1 and sorts after it.
    Open("shader three(float A = 1 [[ string help = \"first one\" ]],"
         " float B = 2 [[ string packName = \"Pair\" ]], output color Out = 0) { Out = A + B; }");
    // Pack names are grouping keys of the form group, a bar, then a number: A gives "A|0", while B
    // and its map both get the group "Pair" (numbers 2 and 3), which is what puts them on one row
    // below.
    OSLAutoUI& ui = panel_->autoUI();
    const ParamBlockDesc2* desc = map_->ShaderBlock()->GetDesc();
    ASSERT_NE(desc->GetParamDef(4), nullptr);
    EXPECT_EQ(desc->GetParamDef(4)->int_name, L"B_map");
    EXPECT_EQ(ui.paramPackName(*desc->GetParamDef(4)), "Pair|3");
    EXPECT_EQ(ui.paramPackName(*desc->GetParamDef(1)), "Pair|2");
    EXPECT_EQ(ui.paramPackName(*desc->GetParamDef(0)), "A|0");
    EXPECT_EQ(ui.paramToolTip(*desc->GetParamDef(0)), "<b>A</b>: first one");
    EXPECT_EQ(ui.paramToolTip(*desc->GetParamDef(4)), "B") << "the map shares its input's help";
    EXPECT_EQ(ui.displayName(*desc->GetParamDef(4)), "B Map");
    // Same key, one row: the map button sits on its input's row, to its right.
    auto* b = Control<QWidget>("B");
    auto* bMap = Control<QWidget>("B_map");
    ASSERT_TRUE(b && bMap);
    // Both positions are the widgets' top-left corners mapped into panel coordinates, so equal y
    // means one row and smaller x means further left.
    EXPECT_EQ(b->mapTo(panel_.get(), QPoint()).y(), bMap->mapTo(panel_.get(), QPoint()).y());
    EXPECT_LT(b->mapTo(panel_.get(), QPoint()).x(), bMap->mapTo(panel_.get(), QPoint()).x());

    // Without a shader key the host's defaults apply.
    ui.setShaderKey(0);
    // With key 0 the map has no grouping key at all, and the tooltip falls back to the bare name
    // without the bold help form.
    EXPECT_EQ(ui.paramPackName(*desc->GetParamDef(4)), "");
    EXPECT_EQ(ui.paramToolTip(*desc->GetParamDef(0)), "A");
}

TEST_F(OSLParamUITest, MetadataChoosesEachControl) {
    Open(kEveryKind);
    EXPECT_EQ(Control<QWidget>("Hidden"), nullptr) << "\"null\" hides the input";

    auto* mode = Control<QComboBox>("Mode");
    ASSERT_NE(mode, nullptr);
    // "Low:0|High:10" splits on the bar into two items; the text before each colon is the label
    // and the integer after it becomes the item data.
    ASSERT_EQ(mode->count(), 2);
    EXPECT_FALSE(mode->isEditable());
    EXPECT_EQ(mode->itemText(0), "Low");
    EXPECT_EQ(mode->itemData(0).toInt(), 0);
    EXPECT_EQ(mode->itemData(1).toInt(), 10);
    // Down moves from "Low" to "High"; the block receives the item data 10, not the index 1.
    QTest::keyClick(mode, Qt::Key_Down);
    EXPECT_EQ(map_->ShaderBlock()->GetInt(Id(L"Mode")), 10) << "the item's data is stored";

    auto* choice = Control<QComboBox>("Choice");
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 3);
    // The default "b" is preselected among the three options from "a|b|c".
    EXPECT_EQ(choice->currentText(), "b");
    EXPECT_FALSE(choice->isEditable());

    auto* space = Control<QComboBox>("Space");
    ASSERT_NE(space, nullptr);
    // The colour-space list starts with "auto" and "Raw", and the pipeline's spaces follow from
    // index 2 on, which is why ACEScg is looked for at index 2 or later.
    ASSERT_GE(space->count(), 3);
    EXPECT_EQ(space->itemText(0), "auto");
    EXPECT_EQ(space->itemText(1), "Raw");
    EXPECT_EQ(space->itemData(1).toString(), "");
    int raws = 0;
    // Counting case-insensitively catches a "raw" entry that the pipeline lists under a different
    // spelling.
    for (int i = 0; i < space->count(); ++i)
        raws += space->itemText(i).compare("raw", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(raws, 1) << "the pipeline's own raw space is not listed twice";
    EXPECT_GE(space->findText("ACEScg"), 2);
    space->setFocus();
    // Down from "auto" selects "Raw" at index 1, and the string stored is that item's empty data
    // rather than its text.
    QTest::keyClick(space, Qt::Key_Down);
    EXPECT_EQ(map_->ShaderBlock()->GetStr(Id(L"Space")), L"") << "\"Raw\" stores its data";

    EXPECT_NE(Control<TrelmSDK::UI::QtrelmColorSwatch>("Tint"), nullptr);
    auto* dir = Control<TrelmSDK::QtrelmMultiSpinner>("Dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->visibleDigits(), 3);
    EXPECT_NE(Control<TrelmSDK::UI::QtrelmFilePicker>("Filename"), nullptr);
    // The tooltip bolds the input's name and appends its help text.
    EXPECT_EQ(Control<QWidget>("Scale")->toolTip(), "<b>Scale</b>: Size of the pattern");
}

TEST_F(OSLParamUITest, ActionButtonsOpenTheUdimDialogForTheNamedInput) {
    Open(kEveryKind);
    QStringList opened;
    // The dialog itself is replaced: the hook records which input each click names and checks that
    // it is handed the shader block.
    SetUdimDialogOpener([&](QWidget*, IParamBlock2& block, const QString& param) {
        EXPECT_EQ(&block, map_->ShaderBlock());
        opened << param;
    });
    auto* tiles = Control<QPushButton>("Tiles");
    auto* inert = Control<QPushButton>("Inert");
    ASSERT_TRUE(tiles && inert);
    // Tiles names 'Filename' and opens the dialog for it; Inert's bare "loadUDIM" names no input,
    // so exactly one entry is recorded.
    QTest::mouseClick(tiles, Qt::LeftButton);
    QTest::mouseClick(inert, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"Filename"});

    // What the dialog does with the files chosen: the part where they differ becomes the token.
    const QStringList filters = UdimImageFilters();
    ASSERT_GT(filters.size(), 2);
    EXPECT_TRUE(filters.front().contains("*.exr"));
    EXPECT_TRUE(filters.filter("*.png").size() >= 2) << "its own filter and the combined one";
    const int steps = theHold.NumUndoSteps();
    // The two names differ only in "1001" versus "1002", so that span becomes "<UDIM>" and the
    // write is one undo step.
    EXPECT_TRUE(ApplyChosenUdimFiles(*map_->ShaderBlock(), "Filename",
                                     {"/maps/rock_1001.exr", "/maps/rock_1002.exr"}));
    EXPECT_EQ(map_->ShaderBlock()->GetStr(Id(L"Filename")), L"/maps/rock_<UDIM>.exr");
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    // These two paths differ in folder, name and extension, so no single tile token can be found
    // and nothing is written.
    EXPECT_FALSE(ApplyChosenUdimFiles(*map_->ShaderBlock(), "Filename", {"/maps/a.exr", "/b.png"}));

    // One quoted argument makes a UDIM action; two arguments fit neither form and give None; any
    // other call is a script, with its single quotes turned into double quotes.
    EXPECT_EQ(ParseActionScript("loadUDIM('Filename')").kind, ActionScript::Udim);
    EXPECT_EQ(ParseActionScript("loadUDIM('a', 'b')").kind, ActionScript::None);
    const ActionScript script = ParseActionScript("bake('Out')");
    EXPECT_EQ(script.kind, ActionScript::Script);
    EXPECT_EQ(script.text, "bake(\"Out\")");
}

TEST_F(OSLParamUITest, ActionScriptsRunLaterAsOneUndoStep) {
    Open("shader s(string Bake = \"\" [[ string widget = \"trelm:actionButton\","
         " string actionID = \"bake('Out', 2)\" ]], float K = 1, output color Out = 0)"
         " { Out = K; }");
    std::vector<std::string> ran;
    // The stub interpreter records each command and then edits K, so the test can see whether a
    // change made by the script lands inside the action's undo step.
    TrelmSDK::SetScriptInterpreter([&](const std::string& command, std::string&) {
        ran.push_back(command);
        // The helper changes an input, as a baking helper would.
        map_->ShaderBlock()->SetValue(Id(L"K"), 0, 4.f);
        return true;
    });
    auto* bake = Control<QPushButton>("Bake");
    ASSERT_NE(bake, nullptr);
    const int steps = theHold.NumUndoSteps();
    QTest::mouseClick(bake, Qt::LeftButton);
    // The click only queues the script; Pump runs the main-thread queue, and only then does the
    // interpreter see the command.
    EXPECT_TRUE(ran.empty()) << "the script waits for the main-thread queue";
    TrelmSDK::MainThreadTaskManager::Instance().Pump();
    // The interpreter is removed straight after the pump so that nothing later calls a lambda
    // holding this test's locals.
    TrelmSDK::SetScriptInterpreter(nullptr);
    // The command gains the "OSLHelpers." prefix, and the single quotes from the metadata become
    // double quotes.
    EXPECT_EQ(ran, std::vector<std::string>{"OSLHelpers.bake(\"Out\", 2)"});
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), L"OSL Action");
    // Undoing the one "OSL Action" step also reverts the K change made inside the script, back to
    // its default 1.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(map_->ShaderBlock()->GetFloat(Id(L"K")), 1.f);
}

TEST_F(OSLParamUITest, OptionPairsRejectValuesThatAreNotIntegers) {
    // " Low: -3" keeps the label's leading space and gives "-3"; "High:+10x" comes out as "10".
    const auto pairs = ParseOptionPairs(" Low: -3|High:+10x", true);
    ASSERT_TRUE(pairs);
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ((*pairs)[0], std::make_pair(QString(" Low"), QString("-3")));
    EXPECT_EQ((*pairs)[1].second, "10");
    // A single value that is not a number fails the whole list, not just its own pair.
    EXPECT_FALSE(ParseOptionPairs("A:x|B:1", true));
    // A value beyond the 32-bit range fails the list in the same way.
    EXPECT_FALSE(ParseOptionPairs("A:4294967296", true));
    // Text without any colon is not a failure but an empty list, and such a list leaves the host's
    // own control in place, as the shader below checks.
    EXPECT_TRUE(ParseOptionPairs("no pair here", true)->empty());
    // Integer choices without any pair keep the host's control.
    Open("shader s(int M = 0 [[ string widget = \"mapper\", string options = \"none\" ]],"
         " output color Out = 0) { Out = M; }");
    EXPECT_EQ(Control<QComboBox>("M"), nullptr);
    EXPECT_NE(Control<QWidget>("M"), nullptr);
}

TEST_F(OSLParamUITest, AccuracyLabelColoursAndTexts) {
    Open(kEveryKind);
    QLabel* label = panel_->accuracyLabel();
    ASSERT_NE(label, nullptr);
    // A named node at 100% gives the dark grey label; an empty node at 0 gives the red one.
    map_->SetViewportNode("node", 100);
    // The label is read again on UpdateUI, so each change of viewport node is followed by a
    // refresh before it is checked.
    panel_->UpdateUI(0);
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(50, 50, 50));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(240, 240, 240));
    EXPECT_TRUE(label->autoFillBackground());
    EXPECT_EQ(label->text(), "Viewport Accuracy (in Realistic Mode): 100%");
    map_->SetViewportNode("", 0);
    panel_->UpdateUI(0);
    EXPECT_EQ(label->palette().color(QPalette::Window), QColor(150, 50, 50));
    EXPECT_EQ(label->text(), "Viewport: No conversion possible; Baked texture used");
    EXPECT_NE(panel_->logoLabel(), nullptr);
    EXPECT_FALSE(panel_->logoLabel()->pixmap().isNull()) << "the built-in logo is a resource";
}

TEST_F(OSLParamUITest, DraggingASliderChangesTheRenderInOneUndoStep) {
    Open(kEveryKind);
    TestContext sc;
    BuildGroup(*map_);
    const AColor before = Colour(*map_, sc);
    auto* scale = Control<TrelmSDK::UI::QtrelmSliderSpinner>("Scale");
    ASSERT_NE(scale, nullptr);
    QSlider* slider = scale->slider();
    // The handle rectangle comes from the style, so the press lands on the handle whatever style
    // and size the slider has.
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = opt.sliderValue = slider->value();
    const QRect handle =
        slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider);
    const int steps = theHold.NumUndoSteps();
    // The press is on the handle, the moves go right in 10-pixel steps, and the release is on the
    // last pixel; with a 0 to 10 range this ends well above 5.
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    for (int x = handle.center().x(); x < slider->width(); x += 10)
        QTest::mouseMove(slider, QPoint(x, handle.center().y()));
    QTest::mouseRelease(slider, Qt::LeftButton, {},
                        QPoint(slider->width() - 1, handle.center().y()));
    const float dragged = map_->ShaderBlock()->GetFloat(Id(L"Scale"));
    EXPECT_GT(dragged, 5.f);
    // Many move events still make only one undo step.
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1) << "a drag is one step";
    EXPECT_DOUBLE_EQ(scale->spinner()->value(), dragged);
    // The group is rebuilt and the cache cleared so the second render reads the new Scale instead
    // of a cached colour.
    BuildGroup(*map_);
    sc.ClearCache();
    EXPECT_NE(Colour(*map_, sc), before);

    // The docking host hears of every change before it is made (it stops its render first).
    int heardBefore = 0, heardAfter = 0;
    // Flag is still 0 inside the hook, which proves that it runs before the value is written.
    panel_->beforeEdit = [&] {
        EXPECT_EQ(map_->ShaderBlock()->GetInt(Id(L"Flag")), 0);
        ++heardBefore;
    };
    panel_->afterEdit = [&] { ++heardAfter; };
    auto* flag = Control<QCheckBox>("Flag");
    ASSERT_NE(flag, nullptr);
    // Clicking at x = 8, halfway down, hits the check indicator rather than empty space to its
    // right.
    QTest::mouseClick(flag, Qt::LeftButton, {}, QPoint(8, flag->height() / 2));
    EXPECT_EQ(map_->ShaderBlock()->GetInt(Id(L"Flag")), 1);
    EXPECT_EQ(heardBefore, 1);
    EXPECT_EQ(heardAfter, 1);
    // Both hooks are cleared before the undos, so nothing later calls lambdas holding this test's
    // counters.
    panel_->beforeEdit = panel_->afterEdit = nullptr;
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(map_->ShaderBlock()->GetInt(Id(L"Flag")), 0);
    // The short wait lets the panel pick up the undone value and update the checkbox.
    QTest::qWait(10);
    EXPECT_FALSE(flag->isChecked()) << "the panel shows values changed elsewhere";
    // The second undo reverts the slider drag, bringing Scale back to its default 1.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_FLOAT_EQ(map_->ShaderBlock()->GetFloat(Id(L"Scale")), 1.f);
}

TEST_F(OSLParamUITest, PanelFollowsTheMapToANewShaderBlock) {
    Open(kEveryKind);
    IParamBlock2* old = panel_->shownBlock();
    // Setting new code on the holder gives the map a new shader block; the panel has to notice
    // this by itself.
    map_.SetCode("shader other(float Gain = 0.5 [[ float min = 0, float max = 1 ]],"
                 " output color Out = 0) { Out = Gain; }");
    ASSERT_NE(map_->ShaderBlock(), old);
    QTest::qWait(10);
    EXPECT_EQ(panel_->shownBlock(), map_->ShaderBlock());
    EXPECT_EQ(Control<QWidget>("Scale"), nullptr) << "controls of the old shader are gone";
    auto* gain = Control<TrelmSDK::UI::QtrelmSliderSpinner>("Gain");
    ASSERT_NE(gain, nullptr);
    gain->spinner()->setFocus();
    gain->spinner()->selectAll();
    QTest::keyClicks(gain->spinner(), "0.25");
    // Return commits the typed text, so the value is written to the block as one edit.
    QTest::keyClick(gain->spinner(), Qt::Key_Return);
    EXPECT_FLOAT_EQ(map_->ShaderBlock()->GetFloat(Id(L"Gain")), 0.25f);
    // Undoing the code change brings the old block back, and the panel with it.
    ASSERT_TRUE(theHold.Undo());
    ASSERT_TRUE(theHold.Undo());
    QTest::qWait(10);
    EXPECT_EQ(panel_->shownBlock(), map_->ShaderBlock());
    EXPECT_NE(Control<QWidget>("Scale"), nullptr);
}

TEST_F(OSLParamUITest, MapClassDocksTheParameterPanelForTheShaderBlock) {
    map_.SetCode(kEveryKind);
    // Registering installs the shader panel factory; it is cleared at the end so later tests do
    // not get this panel.
    RegisterShaderParamPanel();
    MSTR title;
    std::unique_ptr<QWidget> panel(
        GetOSLTexDesc()->CreateQtWidget(*map_, *map_->ShaderBlock(), title));
    ASSERT_NE(dynamic_cast<OSLShaderParamRollup*>(panel.get()), nullptr);
    EXPECT_EQ(title, L"Tessel Map Parameters");
    // The fixed block has the main rollup (when the map panels are installed), never this panel.
    std::unique_ptr<QWidget> fixed(
        GetOSLTexDesc()->CreateQtWidget(*map_, *map_->FixedBlock(), title));
    EXPECT_EQ(dynamic_cast<OSLShaderParamRollup*>(fixed.get()), nullptr);
    SetShaderPanelFactory(nullptr);
}

} // namespace

namespace {

// The logo metadata names an image that is looked for next to the shader file.
const char* const kCustomShader = R"osl(
shader custom [[ string logo = "custom_logo.png" ]] (
    float Scale = 3 [[ float min = 0, float max = 10, string help = "Size" ]],
    int Mode = 0 [[ string widget = "mapper", string options = "Low:0|High:10" ]],
    color Tint = color(1, 0, 0),
    output color Out = 0)
{
    Out = Tint * Scale * Mode;
}
)osl";

// The Designer form names only Scale and Mode; every other input has to be generated outside it.
const char* const kCustomForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Form</class>
 <widget class="QWidget" name="Form">
  <layout class="QVBoxLayout" name="column">
   <item><widget class="QLabel" name="heading"><property name="text"><string>Custom</string></property></widget></item>
   <item><widget class="QDoubleSpinBox" name="Scale"><property name="maximum"><double>10</double></property></widget></item>
   <item><widget class="QLineEdit" name="Mode"/></item>
  </layout>
 </widget>
</ui>
)";

TEST_F(OSLParamUITest, DesignerFileNextToTheShaderLaysOutTheControlsItNames) {
    // The shader, the form and the logo share one folder, and the form and shader share the base
    // name "custom".
    const std::filesystem::path dir = MapTestRoot() / "custom_ui";
    std::filesystem::create_directories(dir);
    WriteTextFile(dir / "custom.osl", kCustomShader);
    WriteTextFile(dir / "custom.ui", kCustomForm);
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(QColor(0, 200, 0));
    ASSERT_TRUE(logo.save(QString::fromStdString((dir / "custom_logo.png").string())));
    // Setting the path inside a hold loads the shader from that file, so the panel is shown with
    // ShowPanel rather than Open.
    theHold.Begin();
    map_->FixedBlock()->SetValue(kOSLPath, 0, TrelmSDK::FromUTF8((dir / "custom.osl").string()));
    theHold.Accept(L"Path");
    ASSERT_EQ(map_->ShaderBlock()->GetDesc()->NameToIndex(L"Scale"), 0);
    ShowPanel();

    QWidget* form = Control<QWidget>("Form");
    ASSERT_NE(form, nullptr);
    // Exactly one widget is named Scale, so the form's spin box is used and no second control is
    // generated.
    ASSERT_EQ(panel_->findChildren<QWidget*>("Scale").size(), 1) << "the form's control is used";
    auto* scale = form->findChild<QDoubleSpinBox*>("Scale");
    ASSERT_NE(scale, nullptr);
    // The form's control shows the shader's default 3, not its own initial value.
    EXPECT_DOUBLE_EQ(scale->value(), 3.0);
    EXPECT_EQ(scale->toolTip(), "<b>Scale</b>: Size");
    scale->setFocus();
    scale->selectAll();
    QTest::keyClicks(scale, "7");
    QTest::keyClick(scale, Qt::Key_Return);
    EXPECT_FLOAT_EQ(map_->ShaderBlock()->GetFloat(Id(L"Scale")), 7.f);
    // The form's line edit cannot show choices: a combo box takes its place in the form.
    auto* mode = form->findChild<QComboBox*>("Mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->count(), 2);
    // Only one widget named Mode remains, which means the combo box replaced the line edit rather
    // than being added next to it.
    EXPECT_EQ(panel_->findChildren<QWidget*>("Mode").size(), 1);
    // Inputs the form does not name are generated below it.
    auto* tint = Control<QWidget>("Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_FALSE(form->isAncestorOf(tint));
    EXPECT_GT(tint->mapTo(panel_.get(), QPoint()).y(), form->mapTo(panel_.get(), QPoint()).y());
    // The shader's own logo replaces the built-in one.
    const QImage shown = panel_->logoLabel()->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    // The centre pixel is the saved logo's green, so the shader's own image is the one on show.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(0, 200, 0));
}

} // namespace
