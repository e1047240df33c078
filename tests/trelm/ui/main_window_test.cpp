// The desktop host's window driven as a user drives it (mouse and keyboard through QTest), with
// the Tessel module loaded from the build's plug-in folder.
#include <trelm/config/path_config.h>
#include <trelm/core/action_manager.h>
#include <trelm/core/class_directory.h>
#include <trelm/core/hold.h>
#include <trelm/core/main_thread.h>
#include <trelm/plugin/plugin_manager.h>
#include <trelm/script/script_runtime.h>
#include <trelm/ui/main_window.h>
#include <trelm/ui/map_browser.h>
#include <trelm/ui/render_view.h>
#include <trelm/ui/script_console.h>
#include <trelm/ui/viewport_panel.h>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>

using namespace TrelmSDK;
using namespace TrelmSDK::UI;
namespace fs = std::filesystem;

namespace {

// The entry field of a number input: the spinner itself, or the one inside its slider control.
QDoubleSpinBox* NumberBox(QWidget* panel, const char* name) {
    QWidget* control = panel->findChild<QWidget*>(name);
    if (auto* box = qobject_cast<QDoubleSpinBox*>(control)) return box;
    return control ? control->findChild<QDoubleSpinBox*>() : nullptr;
}

const QString kScene = QString(TESSEL_SOURCE_DIR) + "/examples/scenes/tessel_maps.json";
const QString kRedFloor =
    "shader floor_mix(color a = 0.2, color b = color(0.75, 0.72, 0.66), float amount = 0.5, "
    "output color Out = 0) { Out = color(1, 0, 0); }";

// Screenshots of the window land in the build folder.
void Screenshot(QWidget& w, const QString& name) {
    const QString dir = QString(TESSEL_BINARY_DIR) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(w.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

// Waits (the event loop running) until the render of the latest change has finished.
bool WaitForRender(MainWindow& w) {
    QTest::qWait(0); // a restart may still be queued
    return QTest::qWaitFor([&] { return w.Render()->Finished(); }, 60000);
}

// Clicks the tree item called name.
void ClickTreeItem(QTreeWidget* tree, const QString& name) {
    const auto items = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    for (QTreeWidgetItem* item : items)
        if (item->parent() && item->parent()->text(0) == "Maps") {
            tree->scrollToItem(item);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(item).center());
            return;
        }
    ADD_FAILURE() << "no map " << name.toStdString() << " in the tree";
}

// Opens the code editor of the map shown in the map editor from its main rollup; the editor
// docks in the main window.
QDockWidget* OpenCodeEditor(MainWindow& w) {
    auto* edit = w.Panel()->findChild<QToolButton*>("editbutton");
    if (!edit) return nullptr;
    QTest::mouseClick(edit, Qt::LeftButton);
    return w.findChild<QDockWidget*>("OSLPopoutEditor");
}

// Replaces the text of the docked editor by typing and compiles it.
void TypeAndCompile(QDockWidget* editor, const QString& code) {
    auto* text = editor->findChild<QPlainTextEdit*>("oslcode");
    ASSERT_NE(text, nullptr);
    QTest::mouseClick(text->viewport(), Qt::LeftButton);
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(text, code);
    QTest::mouseClick(editor->findChild<QToolButton*>("compilebutton"), Qt::LeftButton);
}

// The mean colour of the lower middle of the image (the floor in the example scene).
QColor FloorColour(const QImage& image) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = image.height() * 3 / 4; y < image.height() * 9 / 10; ++y)
        for (int x = image.width() / 3; x < image.width() * 2 / 3; ++x, ++n) {
            const QColor c = image.pixelColor(x, y);
            r += c.redF(), g += c.greenF(), b += c.blueF();
        }
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

int DifferingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            n += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) +
                             std::abs(p.blue() - q.blue()) >
                         6
                     ? 1
                     : 0;
        }
    return n;
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The scripting tests' shader folder: its Bands shader becomes a class of its own.
        auto* paths = IPathConfigMgr::GetPathConfigMgr();
        auto folders = paths->GetAdditionalFolders();
        folders.push_back(fs::path(TESSEL_SOURCE_DIR) / "tests/trelm/script/shader_folder");
        paths->SetAdditionalFolders(folders);
        plugins_ = new PluginManager;
        plugins_->Load(fs::path(TESSEL_BINARY_DIR) / "plugins" / "TesselMap.tlp");
    }
    static void TearDownTestSuite() {
        delete plugins_;
        plugins_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(plugins_->Plugins().size(), 1u) << "the Tessel module did not load";
        window_ = std::make_unique<MainWindow>(plugins_);
        window_->Render()->SetMaxSize(120);
        window_->resize(1000, 640);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override { window_.reset(); }

    static PluginManager* plugins_;
    std::unique_ptr<MainWindow> window_;
};

PluginManager* MainWindowTest::plugins_ = nullptr;

} // namespace

TEST_F(MainWindowTest, EditTheCodeOfAMapUndoItSaveAndReopen) {
    MainWindow& w = *window_;
    ASSERT_TRUE(w.OpenScene(kScene));
    ASSERT_TRUE(WaitForRender(w));
    const QImage original = w.Render()->Image();
    ASSERT_EQ(original.size(), QSize(120, 75));
    Screenshot(w, "main_window_opened");

    // Select the floor's map and type new code into the code editor its rollup opens.
    ClickTreeItem(w.SceneTree(), "Floor");
    auto* path = w.Panel()->findChild<QPushButton*>("pathdisplay");
    ASSERT_NE(path, nullptr) << "the map's main rollup is its first panel";
    EXPECT_EQ(path->text(), ". . . . .");
    QDockWidget* editor = OpenCodeEditor(w);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->parentWidget(), &w);
    auto* code = editor->findChild<QPlainTextEdit*>("oslcode");
    ASSERT_NE(code, nullptr);
    const QString originalCode = code->toPlainText();
    ASSERT_TRUE(originalCode.contains("mix(a, b, amount)"));
    TypeAndCompile(editor, kRedFloor);
    ASSERT_TRUE(WaitForRender(w));
    const QColor red = FloorColour(w.Render()->Image());
    EXPECT_GT(red.redF(), red.greenF() + 0.3) << red.name().toStdString();
    EXPECT_GT(DifferingPixels(original, w.Render()->Image()), 120 * 75 / 4);
    Screenshot(w, "main_window_edited");
    OpenCodeEditor(w); // the edit button closes the editor again
    QTest::qWait(0);
    EXPECT_EQ(w.findChild<QDockWidget*>("OSLPopoutEditor"), nullptr);

    // Undo from the keyboard brings the old code, its inputs and connections, and the image back.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(theHold.NumRedoSteps(), 1);
    ASSERT_TRUE(WaitForRender(w));
    EXPECT_EQ(DifferingPixels(original, w.Render()->Image()), 0);
    QTest::qWait(0); // the panel is rebuilt from the restored block
    editor = OpenCodeEditor(w);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QPlainTextEdit*>("oslcode")->toPlainText(), originalCode);
    auto* aMap = w.Panel()->findChild<QPushButton*>("a_map"); // the map's button in its panel
    ASSERT_NE(aMap, nullptr);
    EXPECT_EQ(aMap->text(), "Marble");

    // Change an input of another map by typing, then save and reopen.
    ClickTreeItem(w.SceneTree(), "Rings");
    auto* frequency = NumberBox(w.Panel(), "frequency");
    ASSERT_NE(frequency, nullptr);
    EXPECT_DOUBLE_EQ(frequency->value(), 4.0);
    frequency->setFocus();
    frequency->selectAll();
    QTest::keyClicks(frequency, "9.5");
    QTest::keyClick(frequency, Qt::Key_Return);
    ASSERT_TRUE(WaitForRender(w));
    EXPECT_EQ(theHold.NumUndoSteps(), 1);
    const QImage changed = w.Render()->Image();
    EXPECT_GT(DifferingPixels(original, changed), 0);

    // Saved and reopened as a JSON and as a binary scene file: the same image and input, and the
    // editor of a map that is gone closes with it.
    const QString folder = QDir::temp().filePath("trelm_main_window_test");
    QDir().mkpath(folder);
    for (const char* name : {"saved.json", "saved.trelm"}) {
        SCOPED_TRACE(name);
        const QString saved = folder + "/" + name;
        QString error;
        ASSERT_TRUE(w.SaveSceneAs(saved, &error)) << error.toStdString();
        ASSERT_TRUE(w.OpenScene(saved, &error)) << error.toStdString();
        ASSERT_TRUE(WaitForRender(w));
        EXPECT_EQ(DifferingPixels(changed, w.Render()->Image()), 0);
        ClickTreeItem(w.SceneTree(), "Rings");
        frequency = NumberBox(w.Panel(), "frequency");
        ASSERT_NE(frequency, nullptr);
        EXPECT_DOUBLE_EQ(frequency->value(), 9.5);
        QTest::qWait(0);
        EXPECT_EQ(w.findChild<QDockWidget*>("OSLPopoutEditor"), nullptr);
        ClickTreeItem(w.SceneTree(), "Floor");
        editor = OpenCodeEditor(w);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->findChild<QPlainTextEdit*>("oslcode")->toPlainText(), originalCode);
    }
    OpenCodeEditor(w); // closes it again
    ClickTreeItem(w.SceneTree(), "Rings");
    w.ShowPanel("Map Editor");
    Screenshot(w, "main_window_reopened");
    QDir(folder).removeRecursively();
}

TEST_F(MainWindowTest, TheViewportDrawsTheMapsShadersAndFollowsACodeChangeAndAResize) {
    MainWindow& w = *window_;
    ASSERT_TRUE(w.OpenScene(kScene));
    ViewportPanel* viewport = w.Viewport();
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->Redraws(), 0) << "a hidden viewport draws nothing";
    ASSERT_TRUE(w.ShowPanel("Viewport"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->Redraws() > 0; }, 60000));
    if (viewport->Image().isNull()) {
        // A machine without a Vulkan device or glslangValidator: the panel says why.
        EXPECT_TRUE(viewport->Message().contains("cannot draw"))
            << viewport->Message().toStdString();
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << viewport->Message().toStdString();
        GTEST_SKIP() << viewport->Message().toStdString();
    }
    EXPECT_EQ(viewport->Image().size(), viewport->size());
    const QImage before = viewport->Image();
    const QColor floorBefore = FloorColour(before);
    EXPECT_LT(floorBefore.redF(), floorBefore.greenF() + 0.2) << floorBefore.name().toStdString();

    // New code for the floor's map: the viewport redraws with the new shader.
    ClickTreeItem(w.SceneTree(), "Floor");
    QDockWidget* editor = OpenCodeEditor(w);
    ASSERT_NE(editor, nullptr);
    const int redraws = viewport->Redraws();
    TypeAndCompile(editor, kRedFloor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->Redraws() > redraws; }, 60000));
    QTest::qWait(50); // any further coalesced request
    const QColor floorAfter = FloorColour(viewport->Image());
    EXPECT_GT(floorAfter.redF(), floorAfter.greenF() + 0.3) << floorAfter.name().toStdString();
    EXPECT_GT(DifferingPixels(before, viewport->Image()), before.width() * before.height() / 10);
    OpenCodeEditor(w); // closes the editor again
    Screenshot(w, "main_window_viewport");

    // A larger panel gets an image of its new size.
    const QSize oldSize = viewport->size();
    w.resize(1200, 800);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return viewport->Image().size() == viewport->size(); }, 60000));
    EXPECT_NE(viewport->size(), oldSize);
}

TEST_F(MainWindowTest, CodeThatDoesNotCompileIsReportedAndTheLastShaderKeepsRendering) {
    MainWindow& w = *window_;
    ASSERT_TRUE(w.OpenScene(kScene));
    ASSERT_TRUE(WaitForRender(w));
    const QImage original = w.Render()->Image();
    ClickTreeItem(w.SceneTree(), "Floor");
    QDockWidget* editor = OpenCodeEditor(w);
    ASSERT_NE(editor, nullptr);
    TypeAndCompile(editor, "shader floor_mix(output color Out = 0) { Out = undefined_name; }");
    auto* list = editor->findChild<QListWidget*>("errormessages");
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count(), 0);
    EXPECT_TRUE(list->item(0)->text().startsWith("Line 1: "))
        << list->item(0)->text().toStdString();
    EXPECT_TRUE(list->item(0)->text().contains("undefined_name"));
    QTest::qWait(0);
    ASSERT_TRUE(WaitForRender(w));
    EXPECT_EQ(DifferingPixels(original, w.Render()->Image()), 0)
        << "the map keeps rendering its last good shader";

    // Good code with a new input: the map editor shows the input of the new shader block.
    EXPECT_EQ(w.Panel()->findChild<QWidget*>("tint"), nullptr);
    TypeAndCompile(editor,
                   "shader floor_mix(color tint = 0.5, output color Out = 0) { Out = tint; }");
    ASSERT_TRUE(WaitForRender(w));
    EXPECT_NE(w.Panel()->findChild<QWidget*>("tint"), nullptr);
    EXPECT_NE(w.Panel()->findChild<QPushButton*>("pathdisplay"), nullptr);
    w.ShowPanel("Messages");
    Screenshot(w, "main_window_compile_error");
}

TEST_F(MainWindowTest, ARestartCancelsTheRenderInFlight) {
    MainWindow& w = *window_;
    ASSERT_TRUE(w.OpenScene(kScene));
    ASSERT_TRUE(WaitForRender(w));
    QSignalSpy finished(w.Render(), &RenderController::finished);
    QSignalSpy first(w.Render(), &RenderController::firstPixels);
    for (int i = 0; i < 5; ++i) w.Render()->Restart();
    EXPECT_TRUE(w.Render()->Rendering());
    ASSERT_TRUE(WaitForRender(w));
    QTest::qWait(50); // results of cancelled passes would arrive now
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(first.count(), 1);
    EXPECT_FALSE(w.Render()->Rendering());
}

// What a texture file change asks the host for, run as the module runs it: a script command.
TEST_F(MainWindowTest, TheRefreshActionRendersAgain) {
    MainWindow& w = *window_;
    ASSERT_TRUE(w.OpenScene(kScene));
    ASSERT_TRUE(WaitForRender(w));
    const int restarts = w.Render()->Restarts();
    ASSERT_TRUE(ExecuteTRELMScriptScript(L"actionMan.executeAction 695602995 \"2\"", true));
    ASSERT_TRUE(WaitForRender(w));
    EXPECT_EQ(w.Render()->Restarts(), restarts + 1);
}

TEST_F(MainWindowTest, AMissingSceneIsReportedAndTheWindowStaysUsable) {
    MainWindow& w = *window_;
    QString error;
    EXPECT_FALSE(w.OpenScene("/nonexistent/scene.json", &error));
    EXPECT_TRUE(error.contains("/nonexistent/scene.json")) << error.toStdString();
    EXPECT_EQ(w.Document(), nullptr);
    ASSERT_TRUE(w.OpenScene(kScene));
    EXPECT_TRUE(WaitForRender(w));
    EXPECT_FALSE(w.SelectMap("No Such Map"));
    EXPECT_TRUE(w.ShowPanel("Messages"));
    EXPECT_FALSE(w.ShowPanel("No Such Panel"));
}

// The class entry called name in the map browser, or none.
QTreeWidgetItem* BrowserEntry(MapBrowser* browser, const QString& name) {
    for (QTreeWidgetItemIterator it(browser->ClassTree()); *it; ++it)
        if ((*it)->text(0) == name && (*it)->childCount() == 0) return *it;
    return nullptr;
}

TEST_F(MainWindowTest, TheMapBrowserListsEveryMapClassByCategoryAndCreatesTheChosenOne) {
    MainWindow& w = *window_;
    // Without a scene there is nowhere to put a map.
    QString error;
    ClassDesc* tesselMap = GetClassDirectory().FindClassByInternalName(L"TesselMap");
    ASSERT_NE(tesselMap, nullptr);
    EXPECT_EQ(w.CreateMap(tesselMap, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(w.OpenScene(kScene));
    ASSERT_TRUE(WaitForRender(w));
    // The shader-file classes join the directory once the module's background compile is done.
    auto& tasks = MainThreadTaskManager::Instance();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            tasks.Pump();
            return GetClassDirectory().FindClassByInternalName(L"osl_bands") != nullptr;
        },
        60000));
    ASSERT_TRUE(w.ShowPanel("Map Browser"));
    MapBrowser* browser = w.Browser();
    QTest::qWait(600); // the list notices the new classes by itself
    QTreeWidgetItem* bands = BrowserEntry(browser, "Bands");
    QTreeWidgetItem* tessel = BrowserEntry(browser, "Tessel Map");
    ASSERT_NE(bands, nullptr);
    ASSERT_NE(tessel, nullptr);
    // Grouped under the folder's category, below the module's own branch.
    ASSERT_NE(bands->parent(), nullptr);
    EXPECT_EQ(bands->parent()->text(0), "Patterns");
    ASSERT_NE(bands->parent()->parent(), nullptr);
    EXPECT_EQ(MapBrowser::CategoryOf(GetClassDirectory().FindClassByInternalName(L"osl_bands")),
              bands->parent()->parent()->text(0) + "\\Patterns");
    // Every public map class of the directory is listed once.
    int listed = 0, publicMaps = 0;
    for (QTreeWidgetItemIterator it(browser->ClassTree()); *it; ++it)
        listed += (*it)->childCount() == 0 && (*it)->parent() ? 1 : 0;
    for (ClassDesc* cd : GetClassDirectory().ClassesOfSuperClass(TEXMAP_CLASS_ID))
        publicMaps += cd->IsPublic() ? 1 : 0;
    EXPECT_EQ(listed, publicMaps);

    // Searching hides what does not match, by name or category.
    QTest::keyClicks(browser->SearchField(), "BAND");
    EXPECT_FALSE(bands->isHidden());
    EXPECT_TRUE(tessel->isHidden());
    EXPECT_TRUE(tessel->parent()->isHidden()) << "a branch with nothing to show hides";
    browser->SearchField()->clear();
    QTest::keyClicks(browser->SearchField(), "pattern");
    EXPECT_FALSE(bands->isHidden());
    browser->SearchField()->clear();
    EXPECT_FALSE(tessel->isHidden());

    // A double click creates the map, selects it and shows it in the map editor.
    const size_t maps = w.Document()->GetScene().Maps().size();
    browser->ClassTree()->scrollToItem(bands);
    const QPoint at = browser->ClassTree()->visualItemRect(bands).center();
    QTest::mouseClick(browser->ClassTree()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(browser->ClassTree()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(w.Document()->GetScene().Maps().size(), maps + 1);
    Texmap* made = w.Document()->GetScene().Maps().back().get();
    EXPECT_EQ(made->GetName(), L"Bands");
    MSTR cls;
    made->GetClassName(cls);
    EXPECT_NE(cls.find(L"Bands"), MSTR::npos) << ToUTF8(cls);
    ASSERT_NE(w.SceneTree()->currentItem(), nullptr);
    EXPECT_EQ(w.SceneTree()->currentItem()->text(0), "Bands");
    EXPECT_NE(w.Panel()->findChild<QWidget*>("Count"), nullptr) << "its inputs are in the editor";
    ASSERT_TRUE(WaitForRender(w));

    // Enter in the search field creates the first match; the name stays unique.
    QTest::keyClicks(browser->SearchField(), "bands");
    QTest::keyClick(browser->SearchField(), Qt::Key_Return);
    ASSERT_EQ(w.Document()->GetScene().Maps().size(), maps + 2);
    EXPECT_EQ(w.Document()->GetScene().Maps().back()->GetName(), L"Bands 2");
    EXPECT_EQ(w.SceneTree()->currentItem()->text(0), "Bands 2");
    ASSERT_TRUE(WaitForRender(w));
    Screenshot(w, "main_window_map_browser");
}

TEST_F(MainWindowTest, TheScriptConsoleRunsPythonOnTheOpenSceneAndTheWindowFollows) {
    MainWindow& w = *window_;
    ASSERT_TRUE(w.OpenScene(kScene));
    ASSERT_TRUE(WaitForRender(w));
    ScriptConsole* console = w.Console();
    ASSERT_TRUE(w.ShowPanel("Script Console"));
    QLineEdit* input = console->Input();
    QSignalSpy ran(console, &ScriptConsole::ran);
    auto enter = [&](const QString& text) {
        QTest::mouseClick(input, Qt::LeftButton);
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
    };
    auto shown = [&] { return console->Output()->toPlainText(); };

    enter("1 + 2");
    EXPECT_TRUE(shown().contains("No script runtime")) << "nothing to run with yet";
    w.SetScriptRunner(&RunConsoleInput);
    console->Output()->clear();
    enter("import trelm");
    enter("40 + 2"); // an expression echoes its value
    enter("print('a'); print(len(trelm.scene().maps()))");
    const QString out = shown();
    EXPECT_TRUE(out.contains(">>> 40 + 2\n42\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("a\n" + QString::number(w.Document()->GetScene().Maps().size())))
        << out.toStdString();
    EXPECT_TRUE(input->text().isEmpty());

    // A map the script makes appears in the tree; its edits reach the render.
    const int restarts = w.Render()->Restarts();
    enter("m = trelm.scene().create_map('TesselMap', 'From Console')");
    ASSERT_NE(w.Document()->GetScene().FindMap("From Console"), nullptr);
    EXPECT_FALSE(
        w.SceneTree()->findItems("From Console", Qt::MatchExactly | Qt::MatchRecursive).isEmpty());
    ASSERT_TRUE(WaitForRender(w));
    EXPECT_GT(w.Render()->Restarts(), restarts);

    // Errors show the traceback and the console goes on.
    ran.clear();
    enter("raise ValueError('no good')");
    ASSERT_EQ(ran.size(), 1);
    EXPECT_FALSE(ran.front().front().toBool());
    EXPECT_TRUE(shown().contains("ValueError: no good")) << shown().toStdString();
    enter("print('still here')");
    EXPECT_TRUE(ran.back().front().toBool());
    EXPECT_TRUE(shown().endsWith("still here")) << shown().toStdString();

    // Up brings back earlier inputs, newest first.
    QTest::keyClick(input, Qt::Key_Up);
    EXPECT_EQ(input->text(), "print('still here')");
    QTest::keyClick(input, Qt::Key_Up);
    EXPECT_EQ(input->text(), "raise ValueError('no good')");
    QTest::keyClick(input, Qt::Key_Down);
    QTest::keyClick(input, Qt::Key_Down);
    EXPECT_TRUE(input->text().isEmpty());
    w.SetScriptRunner(nullptr);
}

int main(int argc, char** argv) {
    // Test discovery runs without the test environment: no display means the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
