// The window: the main window on a scene, or a screenshot of it once its render finished.
#include "host_modes.h"

#include <trelm/core/main_thread.h>
#include <trelm/script/script_runtime.h>
#include <trelm/ui/host_message_box.h>
#include <trelm/ui/main_window.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <iostream>

int RunWindow(int argc, char** argv, const HostOptions& opt,
              const std::function<void()>& loadPlugins, const TrelmSDK::PluginManager& plugins) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Trelm");
    // Work handed to the main thread (by modules' background threads) runs in the event loop.
    auto& tasks = TrelmSDK::MainThreadTaskManager::Instance();
    tasks.BindToCurrentThread();
    tasks.SetWakeHandler([] {
        QMetaObject::invokeMethod(
            qApp, [] { TrelmSDK::MainThreadTaskManager::Instance().Pump(); }, Qt::QueuedConnection);
    });
    // Tasks posted after the event loop is gone wait for a pump that never comes.
    struct WakeReset {
        ~WakeReset() { TrelmSDK::MainThreadTaskManager::Instance().SetWakeHandler(nullptr); }
    } wakeReset;
    // Modules ask at start-up (a shader that crashed the last run), before the window exists.
    TrelmSDK::UI::QtHostMessageBox messageBox;
    loadPlugins();

    int status = 0;
    {
        TrelmSDK::UI::MainWindow window(&plugins);
        window.SetScriptRunner(&TrelmSDK::RunConsoleInput);
        window.Render()->SetMaxSize(opt.previewSize);
        if (!opt.scene.empty()) {
            QString error;
            if (!window.OpenScene(QString::fromStdString(opt.scene), &error)) {
                std::cerr << "trelm: " << error.toStdString() << "\n";
                if (!opt.screenshot.empty()) return 1;
            }
        }
        // The screenshot takes the whole window, or just the panel that "parameters" shows.
        QWidget* shotOf = &window;
        std::string why;
        if (opt.panel == "parameters") {
            shotOf = ShowParametersPanel(window);
            if (!shotOf) {
                std::cerr << "trelm: no map in the scene has a parameter panel\n";
                return 2;
            }
        } else if (IsMapPanelMode(opt.panel)) {
            if (!ShowMapPanel(window, opt.panel, why)) {
                std::cerr << "trelm: --panel " << opt.panel << ": " << why << "\n";
                return 2;
            }
        } else if (!opt.panel.empty() && !window.ShowPanel(QString::fromStdString(opt.panel))) {
            std::cerr << "trelm: no panel or map called '" << opt.panel << "'\n";
            return 2;
        }
        window.show();

        if (!opt.screenshot.empty()) {
            auto shoot = [&] {
                // Let the last pass be painted before the window is grabbed.
                QTimer::singleShot(100, &window, [&] {
                    window.Messages()->Poll();
                    const QImage shot = shotOf->grab().toImage();
                    if (!shot.save(QString::fromStdString(opt.screenshot), "PNG")) {
                        std::cerr << "trelm: cannot write " << opt.screenshot << "\n";
                        status = 1;
                    } else {
                        std::cout << "Screenshot " << shot.width() << " x " << shot.height() << ": "
                                  << opt.screenshot << "\n";
                    }
                    QApplication::quit();
                });
            };
            QObject::connect(window.Render(), &TrelmSDK::UI::RenderController::finished, &window,
                             shoot);
            QObject::connect(window.Render(), &TrelmSDK::UI::RenderController::failed, &window,
                             [&](const QString& e) {
                                 std::cerr << "trelm: render failed: " << e.toStdString() << "\n";
                                 status = 1;
                                 QApplication::quit();
                             });
            if (window.Render()->Finished()) shoot();
        }
        const int loop = QApplication::exec();
        if (status == 0) status = loop;
    }
    // A scene the console made holds maps of modules that unload after this.
    TrelmSDK::ReleaseScriptScene();
    return status;
}
