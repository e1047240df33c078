// The host's modes: class listing, render without a window, and the window itself.
#pragma once

#include <trelm/plugin/plugin_manager.h>

#include <functional>
#include <string>
#include <vector>

struct HostOptions {
    std::string scene;
    bool listClasses = false;
    std::string render;
    std::string script;
    std::string screenshot;
    std::string panel;
    std::vector<int> size;
    int previewSize = 0;
    std::string pluginFolder;
    std::string language;
};

int ListClasses(const TrelmSDK::PluginManager& plugins);
int RenderScene(const HostOptions& opt);
int RunScript(const HostOptions& opt);
namespace TrelmSDK::UI {
class MainWindow;
}
// "rollup" and "editor" name the first Tessel Map's main rollup and its code editor.
bool IsMapPanelMode(const std::string& panel);
bool ShowMapPanel(TrelmSDK::UI::MainWindow& window, const std::string& panel, std::string& error);

// Starts the application, then loads the plug-ins (their start-up may ask the user through the
// host's message box), then runs the window.
int RunWindow(int argc, char** argv, const HostOptions& opt,
              const std::function<void()>& loadPlugins, const TrelmSDK::PluginManager& plugins);

namespace TrelmSDK::UI {
class MainWindow;
}
class QWidget;
// Shows the map editor on the scene's first map with a class-made parameter panel; returns the
// editor's dock (what a screenshot takes), or none when no map has such a panel.
QWidget* ShowParametersPanel(TrelmSDK::UI::MainWindow& window);
