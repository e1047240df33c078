// The main rollup driven with real clicks and keys: the file-name states, the link toggle
// against a file edited meanwhile, loading, presets from the file beside the shader, the help
// box, and the code editor it opens (an edit recompiles the map and changes what it renders).
#include "../runtime/render_test_support.h"
#include "ui/map_panels.h"
#include "ui/osl_main_rollup.h"
#include "ui/osl_popup_editor.h"
#include "ui/osl_presets.h"
#include "ui/osl_text_edit.h"
#include "ui/shader_file_dialogs.h"
#include "ui_test_app.h"

#include <trelm/core/notifications.h>
#include <trelm/ui/host_ui.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace fs = std::filesystem;

namespace {

// A shader with help, label, version and URL metadata and one input of each kind the presets test
// sets: float, two ints, a colour, a point and a string; its escaped newline in the help text
// becomes a line break in the help box.
const std::string kWood =
    "shader Wood [[ string help = \"Rings of wood.\\\\nSecond line\", string label = \"Fine "
    "Wood\", string version = \"1.2\", string URL = \"https://example.com/wood\" ]] (\n"
    "    float scale = 1, int rings = 3, int knots = 5, color tint = color(0.5, 0.5, 0.5),\n"
    "    point offset = point(7, 8, 9), string mode = \"oak\", float grain = 0.25,\n"
    "    output color Out = 0)\n"
    "{ Out = tint * scale; }\n";

// Photographs of the panels land in the build folder.
void Screenshot(QWidget& w, const QString& name) {
    // TESSEL_BINARY_DIR comes from the build; the folder is made on demand, and a failed save only
    // fails this expectation.
    const QString dir = QString(TESSEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

// Fixture with a map, a rollup for it, a fresh folder per test and fake prompts that record
// questions and return set answers.
class OSLMainRollupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MapTestRoot();
        EnsureTestApplication();
        InstallMapPanels();
    }
    void SetUp() override {
        dir_ = MapTestRoot() / ("rollup_" + std::to_string(counter_++));
        fs::create_directories(dir_);
        // All prompts are saved and replaced: warn records each question and answers with answer_,
        // and chooseFile returns chosen_ whatever mode, title or filter it gets.
        saved_ = Prompts();
        Prompts().warn = [this](const QString&, const QString& text, QMessageBox::StandardButtons,
                                QMessageBox::StandardButton) {
            questions_ << text;
            return answer_;
        };
        Prompts().chooseFile = [this](bool, const QString&, const QString&, const QString&) {
            return chosen_;
        };
    }
    void TearDown() override {
        // An editor left open is closed while the map still exists, then the rollup goes, the
        // prompts come back and the test's folder is deleted.
        if (map_.get()) CloseEditor(*map_);
        rollup_.reset();
        Prompts() = saved_;
        fs::remove_all(dir_);
    }

    // Links the map to a shader file of that text, as loading it does, and opens the rollup.
    QString LinkTo(const std::string& file, const std::string& text) {
        // The path and the auto-update flag are set together in one held undo step named Link, the
        // way loading a file does; the rollup is opened afterwards so it shows the linked state.
        const fs::path path = dir_ / file;
        WriteTextFile(path, text);
        theHold.Begin();
        map_->FixedBlock()->SetValue(kOSLPath, 0, MSTR(path.wstring()));
        map_->FixedBlock()->SetValue(kOSLAutoUpdate, 0, 1);
        theHold.Accept(L"Link");
        OpenRollup();
        return QString::fromStdString(path.string());
    }
    void OpenRollup() {
        // The rollup is built on the map and its fixed block and shown so clicks reach it.
        rollup_ = std::make_unique<OSLMainRollup>(*map_, *map_->FixedBlock());
        rollup_->show();
    }
    template <class W>
    W* Child(const char* name) const {
        W* w = rollup_->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* Path() const { return Child<QPushButton>("pathdisplay"); }
    MSTR Code() const { return map_->FixedBlock()->GetStr(kOSLCode, 0); }
    // The map counts as linked when its auto-update flag is nonzero.
    bool Linked() const { return map_->FixedBlock()->GetInt(kOSLAutoUpdate, 0) != 0; }

    static inline int counter_ = 0;
    fs::path dir_;
    MapHolder map_;
    std::unique_ptr<OSLMainRollup> rollup_;
    UserPrompts saved_;
    QStringList questions_;
    QMessageBox::StandardButton answer_ = QMessageBox::Cancel;
    QString chosen_;
};

TEST_F(OSLMainRollupTest, TheFileNameShowsWhereTheCodeLives) {
    OpenRollup();
    // Without a path the button shows dots in regular type, and the link button is off because
    // there is no file.
    EXPECT_EQ(Path()->text(), ". . . . .");
    EXPECT_FALSE(Path()->font().bold());
    EXPECT_FALSE(Child<QToolButton>("linkbutton")->isEnabled()) << "nothing to link to";
    EXPECT_TRUE(Child<QToolButton>("editbutton")->isEnabled());

    // Linked, the file present and identical: bold name without a suffix.
    const QString path = LinkTo("Wood.osl", kWood);
    EXPECT_EQ(Path()->text(), "Wood.osl");
    EXPECT_TRUE(Path()->font().bold());
    EXPECT_FALSE(Path()->font().italic());
    EXPECT_TRUE(Child<QToolButton>("linkbutton")->isChecked());
    EXPECT_TRUE(Path()->toolTip().startsWith("Linked to file " + path + "\n"));

    // The file goes away: the cached code keeps rendering, shown in italics.
    fs::remove(dir_ / "Wood.osl");
    rollup_->Update();
    EXPECT_EQ(Path()->text(), "Wood.osl (missing - cached in scene)");
    EXPECT_TRUE(Path()->font().italic());
    EXPECT_FALSE(Path()->font().bold());
    EXPECT_TRUE(Path()->toolTip().startsWith("Full path: " + path + ".\n\nThis path is"));

    // Compiled bytecode cannot be edited as source.
    map_.SetCode(TrelmSDK::ToUTF8(map_->GetOSO()));
    rollup_->Update();
    EXPECT_TRUE(QString::fromStdWString(Code()).startsWith("OpenShadingLanguage 1.00"));
    EXPECT_FALSE(Child<QToolButton>("editbutton")->isEnabled());
}

TEST_F(OSLMainRollupTest, RelinkingToAnEditedFileAsksAndUndoBringsTheEditsBack) {
    LinkTo("Wood.osl", kWood);
    // Unlinking asks nothing and keeps the code.
    QTest::mouseClick(Child<QToolButton>("linkbutton"), Qt::LeftButton);
    EXPECT_FALSE(Linked());
    EXPECT_EQ(Code(), TrelmSDK::FromUTF8(kWood)) << "unlinking keeps the code";
    EXPECT_EQ(Path()->text(), "Wood.osl (unlinked - stored in scene)");
    EXPECT_FALSE(Path()->font().bold());
    EXPECT_TRUE(questions_.isEmpty());

    // Local edits, and the file changes on disk too.
    const std::string edited = "shader Wood(output color Out = 0) { Out = color(1, 0, 0); }";
    // The local code and the file on disk now both differ from what was linked; after one turn of
    // the event loop the name says modified.
    map_.SetCode(edited);
    const std::string onDisk = "shader Wood(output color Out = 0) { Out = color(0, 0, 1); }";
    WriteTextFile(dir_ / "Wood.osl", onDisk);
    QTest::qWait(0);
    EXPECT_EQ(Path()->text(), "Wood.osl (modified - stored in scene)");

    // Cancelling the question leaves the map unlinked and the button unchecked again.
    answer_ = QMessageBox::Cancel;
    QTest::mouseClick(Child<QToolButton>("linkbutton"), Qt::LeftButton);
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(
        questions_[0].startsWith("You are attempting to re-link this Tessel Map to the file '"));
    EXPECT_FALSE(Linked());
    EXPECT_FALSE(Child<QToolButton>("linkbutton")->isChecked());

    // Yes relinks and replaces the local edits with the file's code in one undo step named Toggle
    // OSL File Link; undoing it brings back the unlinked state and the edits.
    answer_ = QMessageBox::Yes;
    const int steps = theHold.NumUndoSteps();
    QTest::mouseClick(Child<QToolButton>("linkbutton"), Qt::LeftButton);
    EXPECT_TRUE(Linked());
    EXPECT_EQ(Code(), TrelmSDK::FromUTF8(onDisk)) << "the file's code replaces the edits";
    EXPECT_EQ(Path()->text(), "Wood.osl");
    EXPECT_TRUE(Path()->font().bold());
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), L"Toggle OSL File Link");

    ASSERT_TRUE(theHold.Undo());
    EXPECT_FALSE(Linked());
    EXPECT_EQ(Code(), TrelmSDK::FromUTF8(edited));
}

TEST_F(OSLMainRollupTest, LoadingOverLocalEditsAsksFirst) {
    OpenRollup();
    map_.SetCode("shader mine(output color Out = 0) { Out = 0.5; }");
    const fs::path other = dir_ / "Other.osl";
    WriteTextFile(other, "shader Other(output color Out = 0) { Out = 0.25; }");
    chosen_ = QString::fromStdString(other.string());

    answer_ = QMessageBox::Cancel;
    // Clicking the path button loads chosen_; because the code was set by hand, the load asks
    // first.
    QTest::mouseClick(Path(), Qt::LeftButton);
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_TRUE(questions_[0].startsWith("You are loading an OSL file, but it seems"));
    // Cancel keeps the shader named mine.
    EXPECT_EQ(map_->GetShaderName(), L"mine");

    answer_ = QMessageBox::Yes;
    QTest::mouseClick(Path(), Qt::LeftButton);
    EXPECT_EQ(map_->GetShaderName(), L"Other");
    // Loading does not link: the map was unlinked before and stays so.
    EXPECT_FALSE(Linked()) << "loading keeps the link state";
    EXPECT_EQ(Path()->text(), "Other.osl (unlinked - stored in scene)");
}

TEST_F(OSLMainRollupTest, SavingWritesTheCodeAndLinksTheFileButAsksBeforeTheInstalledFolder) {
    map_.SetCode("shader saved(output color Out = 0) { Out = 0.5; }");
    OpenRollup();
    // Into the folder of the shaders installed with the host: a warning, cancelled.
    const fs::path installed =
        TrelmSDK::IPathConfigMgr::GetPathConfigMgr()->GetDir(TrelmSDK::APP_SYSTEM_ROOT_DIR) /
        "OSL" / "saved.osl";
    chosen_ = QString::fromStdString(installed.string());
    answer_ = QMessageBox::Cancel;
    EXPECT_FALSE(SaveShaderFileDialog(*map_));
    EXPECT_EQ(questions_.size(), 1);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_TRUE(map_->FixedBlock()->GetStr(kOSLPath, 0).empty());

    // Elsewhere, from the editor's save button: the file holds the editor's text and becomes
    // the map's path in one undo step; the map stays embedded.
    const fs::path file = dir_ / "saved.osl";
    chosen_ = QString::fromStdString(file.string());
    // The edit button opens the editor, and text typed at its end is part of what gets saved.
    QTest::mouseClick(Child<QToolButton>("editbutton"), Qt::LeftButton);
    OSLPopupEditor* editor = EditorOf(*map_);
    ASSERT_NE(editor, nullptr);
    editor->Text()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->Text(), " // kept");
    const int steps = theHold.NumUndoSteps();
    // The save button writes the editor's text, stores the path and reads the written code back
    // into the map, all in one undo step and without linking.
    QTest::mouseClick(editor->findChild<QToolButton*>("savebutton"), Qt::LeftButton);
    std::ifstream in(file);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "shader saved(output color Out = 0) { Out = 0.5; } // kept");
    EXPECT_EQ(map_->FixedBlock()->GetStr(kOSLPath, 0), file.wstring());
    EXPECT_EQ(TrelmSDK::ToUTF8(Code()), written) << "the map reads back what was written";
    EXPECT_FALSE(Linked());
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    // One turn of the event loop refreshes the path display.
    QTest::qWait(0);
    EXPECT_EQ(Path()->text(), "saved.osl (unlinked - stored in scene)");
    // Undoing the save clears the stored path again.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_TRUE(map_->FixedBlock()->GetStr(kOSLPath, 0).empty());
}

TEST_F(OSLMainRollupTest, PresetsFromTheFileBesideTheShaderAreAppliedAsOneUndoStep) {
    // "mode" twice: the later column wins; "grain" has no column; "knots" an empty cell;
    // "offset" only two numbers; "unknown" names no input.
    WriteTextFile(dir_ / "Wood.csv", "scale,name,rings,knots,tint,offset,mode,unknown,mode\r\n"
                                     "2.5,Oak,Yes,,0.1 0.2 0.3,1 2,first,x,oak-dark\r\n"
                                     "4,Pine,no,7,1 1 1 1,3 4 5,a,b,pine\n");
    LinkTo("Wood.osl", kWood);
    // The CSV beside Wood.osl fills the combo from its name column; nothing is selected at first,
    // so the placeholder shows.
    auto* group = Child<QGroupBox>("preset_group");
    auto* combo = Child<QComboBox>("preset");
    EXPECT_FALSE(group->isHidden());
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Oak");
    EXPECT_EQ(combo->itemText(1), "Pine");
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->placeholderText(), "<pick preset>");

    IParamBlock2* block = map_->ShaderBlock();
    // IDOf gives a negative id for a name that is no input, which fails the expectation.
    auto id = [&](const wchar_t* name) {
        const ParamID found = IDOf(block, name);
        EXPECT_GE(found, 0) << "no input";
        return found;
    };
    const int steps = theHold.NumUndoSteps();
    // MessageProbe collects the host messages sent while the preset is applied.
    MessageProbe probe;
    combo->setFocus();
    // One key press selects the first preset and applies it at once.
    QTest::keyClick(combo, Qt::Key_Down); // the first preset
    ASSERT_EQ(combo->currentIndex(), 0);
    EXPECT_FLOAT_EQ(block->GetFloat(id(L"scale")), 2.5f);
    EXPECT_EQ(block->GetInt(id(L"rings")), 1) << "Yes counts as 1";
    EXPECT_EQ(block->GetInt(id(L"knots")), 5) << "an empty cell changes nothing";
    const AColor tint = block->GetAColor(id(L"tint"));
    EXPECT_FLOAT_EQ(tint.r, 0.1f);
    EXPECT_FLOAT_EQ(tint.b, 0.3f);
    // offset keeps its default 7 8 9.
    EXPECT_EQ(block->GetPoint3(id(L"offset")), Point3(7, 8, 9)) << "two numbers are too few";
    EXPECT_EQ(block->GetStr(id(L"mode")), L"oak-dark");
    EXPECT_FLOAT_EQ(block->GetFloat(id(L"grain")), 0.25f);
    // An info message names each input that has no column or an empty cell; scale, which has a
    // value, gets none, and the tint_map connection input is never looked up.
    EXPECT_TRUE(probe.Saw("INFO: Parameter 'grain' does not exist in preset file."));
    EXPECT_TRUE(probe.Saw("INFO: Parameter 'knots' does not exist in preset file."));
    EXPECT_FALSE(probe.Saw("'scale' does not exist"));
    EXPECT_FALSE(probe.Saw("tint_map")) << "map inputs are not looked up";
    // The applied preset's name is stored on the map and names the single undo step.
    EXPECT_EQ(map_->FixedBlock()->GetStr(kOSLPresetName, 0), L"Oak");
    EXPECT_EQ(theHold.NumUndoSteps(), steps + 1);
    EXPECT_EQ(theHold.UndoName(), L"Oak");

    // A second key press applies Pine.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(block->GetInt(id(L"rings")), 0) << "no counts as 0";
    EXPECT_EQ(block->GetInt(id(L"knots")), 7);
    EXPECT_EQ(block->GetPoint3(id(L"offset")), Point3(3, 4, 5));

    // A refresh selects the applied preset by name; undo goes back one preset.
    QTest::qWait(0);
    // After one event turn the refresh selects Pine by the stored preset name.
    EXPECT_EQ(combo->currentIndex(), 1);
    rollup_->resize(360, 190);
    Screenshot(*rollup_, "osl_main_rollup");
    // Undo brings back Oak's values and Oak as the stored name.
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(block->GetInt(id(L"knots")), 5);
    EXPECT_EQ(map_->FixedBlock()->GetStr(kOSLPresetName, 0), L"Oak");

    // Without a preset file the group hides.
    fs::remove(dir_ / "Wood.csv");
    // Without a CSV beside the shader the update hides the preset group.
    rollup_->Update();
    EXPECT_TRUE(group->isHidden());
}

// The header has no name column, so the first column, title, names the presets; "\tscale" loses
// its tab, and the row Large has no scale cell.
TEST(OSLPresets, TheFirstColumnNamesPresetsWithoutANameColumnAndShortRowsReadEmpty) {
    const fs::path file = fs::temp_directory_path() / "tessel_presets_test.csv";
    WriteTextFile(file, "title,\tscale\nSmall,1\nLarge\n");
    PresetTable table;
    ASSERT_TRUE(ReadPresetFile(QString::fromStdString(file.string()), table));
    // Two data rows after the header.
    ASSERT_EQ(table.rows.size(), 2);
    EXPECT_EQ(table.DisplayName(0), "Small");
    EXPECT_EQ(table.DisplayName(1), "Large");
    EXPECT_EQ(table.Cell(0, "scale"), "1") << "tabs are removed from names";
    EXPECT_EQ(table.Cell(1, "scale"), "");
    EXPECT_EQ(table.Cell(0, "missing"), "");
    fs::remove(file);
    // Reading a file that is gone fails.
    EXPECT_FALSE(ReadPresetFile(QString::fromStdString(file.string()), table));
    // Only the last extension is replaced: Wood.v2.osl becomes Wood.v2.csv.
    EXPECT_EQ(PresetFilePath("/a/b/Wood.v2.osl"), "/a/b/Wood.v2.csv");
}

TEST_F(OSLMainRollupTest, TheHelpBoxShowsTheShadersHelpWithItsLink) {
    LinkTo("Wood.osl", kWood);
    auto* help = Child<QLabel>("helpbox");
    // The escaped newline becomes <br/>, the URL a (more...) link, and the tooltip joins the label
    // and the version.
    EXPECT_EQ(help->text(), "Rings of wood.<br/>Second line <a href=\"https://example.com/wood\">"
                            "(more...)</a>");
    EXPECT_EQ(help->toolTip(), "Fine Wood v1.2");
    map_.SetCode("shader plain(output color Out = 0) { Out = 1; }");
    rollup_->Update();
    // Without metadata the help is empty and the tooltip falls back to the shader's name.
    EXPECT_EQ(help->text(), "");
    EXPECT_EQ(help->toolTip(), "plain") << "the shader's name stands in for its label";
}

TEST_F(OSLMainRollupTest, TheEditorItOpensRecompilesTheMapAndKeepsTheLastGoodShaderOnErrors) {
    map_.SetCode("shader s(output color Out = 0) { Out = color(0.2, 0.4, 0.6); }");
    OpenRollup();
    QTest::mouseClick(Child<QToolButton>("editbutton"), Qt::LeftButton);
    OSLPopupEditor* editor = EditorOf(*map_);
    ASSERT_NE(editor, nullptr);
    TestContext sc;
    BuildGroup(*map_);
    // Green is 0.4 before the edit.
    EXPECT_NEAR(Colour(*map_, sc).g, 0.4f, 1e-6f);

    // Edit a number with the keyboard and compile.
    OSLTextEdit* text = editor->Text();
    text->setFocus();
    // find selects 0.4, so the typed text replaces it.
    ASSERT_TRUE(text->find("0.4"));
    QTest::keyClicks(text, "0.9");
    auto* compile = editor->findChild<QToolButton*>("compilebutton");
    // Compiling stores the editor's text as the map's code.
    QTest::mouseClick(compile, Qt::LeftButton);
    EXPECT_EQ(Code(), L"shader s(output color Out = 0) { Out = color(0.2, 0.9, 0.6); }");
    BuildGroup(*map_);
    // The cache is cleared so the next Colour shades again instead of reusing the earlier sample.
    sc.ClearCache();
    EXPECT_NEAR(Colour(*map_, sc).g, 0.9f, 1e-6f);

    // An error on line 2: shown with its line, the map keeps the last good shader.
    text->selectAll();
    // Code with an unknown name on its second line, typed over the whole text.
    QTest::keyClicks(text, "shader s(output color Out = 0)");
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "{ Out = nothing_here; }");
    QTest::mouseClick(compile, Qt::LeftButton);
    QStringList messages;
    for (int i = 0; i < editor->Messages()->count(); ++i)
        messages << editor->Messages()->item(i)->text();
    EXPECT_TRUE(messages.join("\n").contains("Line 2: ")) << messages.join("\n").toStdString();
    EXPECT_EQ(text->textCursor().blockNumber(), 1);
    // The stored code and the rendered green stay those of the last compile that succeeded.
    EXPECT_EQ(Code(), L"shader s(output color Out = 0) { Out = color(0.2, 0.9, 0.6); }");
    BuildGroup(*map_);
    sc.ClearCache();
    EXPECT_NEAR(Colour(*map_, sc).g, 0.9f, 1e-6f);
    editor->resize(560, 300);
    Screenshot(*editor, "osl_editor_error");

    // The same button closes it again.
    QTest::mouseClick(Child<QToolButton>("editbutton"), Qt::LeftButton);
    // After a second click on the edit button the map has no editor.
    EXPECT_EQ(EditorOf(*map_), nullptr);
}

TEST_F(OSLMainRollupTest, TheDockedEditorFollowsCodeChangesRenamingAndReopening) {
    QMainWindow window;
    // With a main window set, the editor docks in it as OSLPopoutEditor, titled with the shader
    // name and the map name.
    TrelmSDK::SetQMainWindow(&window);
    window.show();
    map_.SetCode("shader first(output color Out = 0) { Out = 1; }");
    map_->SetName(L"Walnut");
    OpenRollup();
    QTest::mouseClick(Child<QToolButton>("editbutton"), Qt::LeftButton);
    OSLPopupEditor* editor = EditorOf(*map_);
    ASSERT_NE(editor, nullptr);
    auto* dock = qobject_cast<QDockWidget*>(editor->parentWidget());
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->parentWidget(), &window);
    EXPECT_EQ(dock->objectName(), "OSLPopoutEditor");
    EXPECT_EQ(dock->windowTitle(), "osl: first (Walnut )");

    // A change of the map's code from elsewhere refreshes the editor (and its title).
    map_.SetCode("shader second(output color Out = 0) { Out = 1; }");
    // Setting the code from elsewhere retitles the dock with the new shader's name.
    EXPECT_EQ(dock->windowTitle(), "osl: second (Walnut)");

    TrelmSDK::BroadcastNotification(30);
    // After notification 30 is broadcast, the title is just the map's name.
    EXPECT_EQ(dock->windowTitle(), "Walnut");

    TrelmSDK::BroadcastNotification(85);
    // After notification 85 the map has a new editor; after one event turn only one dock is left,
    // and its text matches the code.
    OSLPopupEditor* fresh = EditorOf(*map_);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, editor);
    QTest::qWait(0);
    EXPECT_EQ(window.findChildren<QDockWidget*>("OSLPopoutEditor").size(), 1);
    EXPECT_EQ(fresh->Text()->toPlainText().toStdWString(), Code());

    // Closing the editor removes its dock after one event turn; the main window is unset before
    // the local window goes out of scope.
    CloseEditor(*map_);
    QTest::qWait(0);
    EXPECT_TRUE(window.findChildren<QDockWidget*>("OSLPopoutEditor").isEmpty());
    TrelmSDK::SetQMainWindow(nullptr);
}

} // namespace
