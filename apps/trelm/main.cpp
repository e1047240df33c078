// trelm: the desktop host. Loads the plug-in modules of its plug-in folder, then opens the main
// window, or runs one of its automation modes (class listing, render, window screenshot).
#include "host_modes.h"

#include <trelm/core/language_pack.h>
#include <trelm/plugin/plugin_manager.h>

#include <CLI/CLI.hpp>

#include <iostream>

// Options are parsed with CLI11. Parse errors and --help go through app.exit, which prints the
// message and returns its exit code.
int main(int argc, char** argv) {
    CLI::App app{"trelm: the Trelm desktop host"};
    HostOptions opt;
    app.add_option("scene", opt.scene, "Scene file (JSON) to open");
    app.add_flag("--list-classes", opt.listClasses,
                 "List every class of the class directory with its plug-in, then exit");
    app.add_option("--render", opt.render, "Render the scene to this image without a window");
    app.add_option("--script", opt.script,
                   "Run this Python script without a window (the scene, when given, is open)");
    app.add_option("--screenshot", opt.screenshot,
                   "Open the scene, wait for its render, write a PNG of the window and exit");
    app.add_option(
        "--panel", opt.panel,
        "With --screenshot: show this panel (Scene, Map Editor, Messages, or a map), the "
        "first Tessel Map's main rollup (rollup) or its code editor (editor)");
    app.add_option("--size", opt.size, "Render size (width height) for --render")->expected(2);
    app.add_option("--preview-size", opt.previewSize,
                   "Largest side of the render view's image in pixels (0: the scene's size)");
    app.add_option("--plugins", opt.pluginFolder, "Plug-in folder")
        ->default_str(TrelmSDK::PluginManager::DefaultFolder().string());
    app.add_option("--language", opt.language, "Language pack locale, such as de-DE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    // The locale is set before any plug-in loads or any window opens.
    if (!opt.language.empty()) TrelmSDK::SetLanguagePackLocale(opt.language);
    // An empty folder, whether omitted or given empty, falls back to the default folder.
    if (opt.pluginFolder.empty())
        opt.pluginFolder = TrelmSDK::PluginManager::DefaultFolder().string();
    // Usage errors exit with 2, the same code the batch and window modes use for bad options.
    if ((!opt.render.empty() || !opt.screenshot.empty()) && opt.scene.empty()) {
        std::cerr << "trelm: --render and --screenshot need a scene file\n";
        return 2;
    }

    TrelmSDK::PluginManager plugins;
    // The lambda captures by reference, so it must run while plugins and opt live. Plug-ins that
    // fail to load are reported, and the program still continues.
    auto loadPlugins = [&] {
        plugins.LoadFolder(opt.pluginFolder);
        for (const auto& f : plugins.Failures())
            std::cerr << "trelm: plug-in " << f.fileName << " not loaded: " << f.reason << "\n";
    };
    // The window loads them itself, once it can ask the user questions.
    if (!opt.listClasses && opt.render.empty() && opt.script.empty())
        return RunWindow(argc, argv, opt, loadPlugins, plugins);

    loadPlugins();
    // Only the first applicable mode runs, in the order --list-classes, then --render, then
    // --script. RunScript is reached only with a non-empty script path.
    if (opt.listClasses) return ListClasses(plugins);
    if (!opt.render.empty()) return RenderScene(opt);
    return RunScript(opt);
}
