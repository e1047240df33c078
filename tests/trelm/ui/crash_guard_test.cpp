// Start-up of the desktop host after a run that crashed while compiling a shader file: the
// module asks through the host's message box while loading, before any window exists.
#include <trelm/config/path_config.h>
#include <trelm/core/class_directory.h>
#include <trelm/core/main_thread.h>
#include <trelm/plugin/plugin_manager.h>
#include <trelm/ui/host_message_box.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace TrelmSDK;
namespace fs = std::filesystem;

namespace {

// Records what the box showed: every button's text and role, plus the margins of the last button
// read (-1 if the box had none).
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::pair<QString, QMessageBox::ButtonRole>> buttons;
    int leftMargin = -1, rightMargin = -1;
};

// Waits for the modal message box, notes what it shows and clicks the button called `choose`
// (none: closes it with Escape).
void AnswerNextBox(SeenBox& seen, const QString& choose) {
    // Ask blocks in a modal loop, so the answer has to come from a timer firing inside that loop;
    // it polls every 10 ms until a modal QMessageBox appears.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &seen, choose] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Stops at the first box found, so each call answers exactly one box, and frees itself
        // later.
        poll->stop();
        poll->deleteLater();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons.emplace_back(b->text(), box->buttonRole(b));
            seen.leftMargin = b->contentsMargins().left();
            seen.rightMargin = b->contentsMargins().right();
            // Buttons are matched by their shown text. An empty `choose` matches none, so the box
            // is closed with Escape.
            if (b->text() == choose) target = b;
        }
        if (target)
            QTest::mouseClick(target, Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    poll->start(10);
}

TEST(HostMessageBox, AnswersTheChosenButtonAndRejectWhenClosed) {
    UI::QtHostMessageBox host;
    // Constructing the Qt box installs it as the process's host message box.
    ASSERT_EQ(GetHostMessageBox(), &host);
    using Role = IHostMessageBox::Role;
    const std::vector<IHostMessageBox::Button> buttons = {
        {L"Go", Role::Accept}, {L"Wipe", Role::Destructive}, {L"Stop", Role::Reject}};
    SeenBox seen;
    AnswerNextBox(seen, "Wipe");
    // "Wipe" is button 1 in the list, and Ask returns the index of the clicked button. The final 5
    // is the button margin that leftMargin then reports.
    EXPECT_EQ(host.Ask(IHostMessageBox::Icon::Warning, L"T", L"Sure?", buttons, 5), 1);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.leftMargin, 5);
    SeenBox closed;
    AnswerNextBox(closed, {});
    // Escape answers 2, the index of the Reject button "Stop".
    EXPECT_EQ(host.Ask(IHostMessageBox::Icon::Question, L"T", L"Sure?", buttons), 2);
}

TEST(CrashGuard, TheHostAsksAtStartUpAndStartingWithoutOSLMakesNoShaderFileClasses) {
    // A fresh host folder holding a guard file left by a "crashed" run, and a shader folder whose
    // shader would otherwise become a class.
    const fs::path root =
        fs::temp_directory_path() / ("trelm_crash_guard_" + std::to_string(::getpid()));
    // The process id in the folder name keeps parallel runs apart; remove_all clears anything left
    // by an earlier run.
    fs::remove_all(root);
    auto* paths = IPathConfigMgr::GetPathConfigMgr();
    // The root is set before GetDir, so the guard file is written inside this fresh folder.
    paths->SetRoot(root);
    paths->SetAdditionalFolders({fs::path(TESSEL_SOURCE_DIR) / "tests/trelm/script/shader_folder"});
    const fs::path guard = paths->GetDir(APP_PLUGIN_DATA_DIR) / "OSL-crash.txt";
    fs::create_directories(guard.parent_path());
    // The guard holds the shader path, which the message quotes on its own line.
    std::ofstream(guard) << "/shaders/OSL/Bad Shader.osl";

    UI::QtHostMessageBox host;
    SeenBox seen;
    // Armed before Load, because the module asks while it is loading.
    AnswerNextBox(seen, "Start without OSL");
    {
        PluginManager plugins;
        ASSERT_TRUE(plugins.Load(fs::path(TESSEL_BINARY_DIR) / "plugins" / "TesselMap.tlp"));
        // Waits for the module's background work, then runs the main-thread tasks it queued, so
        // any shader class would be registered by now.
        MainThreadTaskManager::Instance().PumpUntilBackgroundWorkDone(std::chrono::seconds(60));
        MainThreadTaskManager::Instance().Pump();
        EXPECT_NE(GetClassDirectory().FindClassByInternalName(L"TesselMap"), nullptr);
        // Choosing "Start without OSL" leaves the folder's shader without a class, while the
        // module's own class still loads.
        EXPECT_EQ(GetClassDirectory().FindClassByInternalName(L"osl_bands"), nullptr);
    }
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.text,
              "Last time Trelm was launched it seemed to crash trying to load the OSL shader:\n"
              "/shaders/OSL/Bad Shader.osl\n\nIf the shader was recently added, consider "
              "removing it. Otherwise, choose an option below:\n");
    const std::vector<std::pair<QString, QMessageBox::ButtonRole>> expected = {
        {"Continue Anyway", QMessageBox::AcceptRole},
        {"Clear this Shader from Cache", QMessageBox::DestructiveRole},
        {"Clear ENTIRE Shader Cache", QMessageBox::DestructiveRole},
        {"Start without OSL", QMessageBox::RejectRole}};
    // Buttons are compared sorted, because their order on screen depends on the platform.
    auto sorted = [](auto v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(seen.buttons), sorted(expected)); // the platform orders them by role
    EXPECT_EQ(seen.leftMargin, 16);
    EXPECT_EQ(seen.rightMargin, 16);
    fs::remove_all(root);
}

} // namespace

int main(int argc, char** argv) {
    // With no display and no platform chosen, Qt uses the offscreen platform so the tests run
    // headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application exists before any test makes widgets or message boxes.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
