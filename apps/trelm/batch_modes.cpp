// The modes without a window: the class listing and rendering a scene to an image.
#include "host_modes.h"

#include <trelm/core/class_directory.h>
#include <trelm/core/hold.h>
#include <trelm/core/main_thread.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/active_scene.h>
#include <trelm/scene/scene_file.h>
#include <trelm/script/script_runtime.h>

#include <cstdio>
#include <iostream>

// Writes one tab-separated line per class of the directory: the non-localized name, the internal
// name or "-" when it is null, the IDs, the category, and the plug-in's file name or "(host)" when
// the plug-in manager names no plug-in for the class. It always returns 0.
int ListClasses(const TrelmSDK::PluginManager& plugins) {
    TrelmSDK::ClassDirectory& dir = TrelmSDK::GetClassDirectory();
    for (int i = 0; i < dir.Count(); ++i) {
        TrelmSDK::ClassDesc* cd = dir.GetClassAt(i);
        const TrelmSDK::LoadedPlugin* p = plugins.PluginOf(cd);
        const MCHAR* internal = cd->InternalName();
        const Class_ID id = cd->ClassID();
        char ids[64];
        // The superclass ID comes first, then both parts of the class ID, as hex padded to at
        // least 4 and 8 digits. For example, 0xC10 with parts 1 and 2 gives "0x0C10 (0x00000001,
        // 0x00000002)".
        std::snprintf(ids, sizeof ids, "0x%04X (0x%08X, 0x%08X)", cd->SuperClassID(), id.PartA(),
                      id.PartB());
        std::cout << TrelmSDK::ToUTF8(cd->NonLocalizedClassName()) << "\t"
                  << (internal ? TrelmSDK::ToUTF8(internal) : std::string("-")) << "\t" << ids
                  << "\t" << TrelmSDK::ToUTF8(cd->Category()) << "\t"
                  << (p ? p->fileName : std::string("(host)")) << "\n";
    }
    return 0;
}

int RenderScene(const HostOptions& opt) {
    std::string error;
    int status = 0;
    {
        auto scene = TrelmSDK::LoadSceneFile(opt.scene, error);
        if (!scene) {
            std::cerr << "trelm: " << error << "\n";
            return 1;
        }
        // The scene's own size is replaced only when --size gave exactly two values. A side of 0
        // or 16385 is rejected with status 2 before anything is rendered.
        if (opt.size.size() == 2) {
            if (opt.size[0] < 1 || opt.size[1] < 1 || opt.size[0] > 16384 || opt.size[1] > 16384) {
                std::cerr << "trelm: --size needs a width and a height from 1 to 16384\n";
                return 2;
            }
            scene->settings.width = opt.size[0];
            scene->settings.height = opt.size[1];
        }
        TrelmSDK::Renderer renderer;
        TrelmSDK::RenderImage image;
        // The progress callback ignores its two arguments and returns true every time. Write runs
        // only after a successful Render. Either failure prints the shared error text and gives
        // status 1.
        if (!renderer.Render(
                *scene, image, [](int, int) { return true; }, error) ||
            !image.Write(opt.render, error)) {
            std::cerr << "trelm: " << error << "\n";
            status = 1;
        } else {
            std::cout << "Rendered " << image.width << " x " << image.height << ": " << opt.render
                      << "\n";
        }
    }
    // Undo records may refer to the scene's maps; none may outlive the modules.
    TrelmSDK::theHold.ClearStacks();
    return status;
}

// Runs one script, optionally with a loaded scene made active. The start-up wait is capped at two
// minutes; on timeout the script still runs and only a warning is printed.
int RunScript(const HostOptions& opt) {
    std::string error;
    int status = 0;
    // The classes the modules make at start-up (from the shader folders) are there for the script.
    auto& tasks = TrelmSDK::MainThreadTaskManager::Instance();
    tasks.BindToCurrentThread();
    if (!tasks.PumpUntilBackgroundWorkDone(std::chrono::minutes(2)))
        std::cerr << "trelm: start-up work did not finish; the script runs without it\n";
    {
        std::unique_ptr<TrelmSDK::Scene> scene;
        if (!opt.scene.empty()) {
            scene = TrelmSDK::LoadSceneFile(opt.scene, error);
            if (!scene) {
                std::cerr << "trelm: " << error << "\n";
                return 1;
            }
            TrelmSDK::SetActiveScene(scene.get());
        }
        if (!TrelmSDK::RunScriptFile(opt.script, {}, error)) {
            std::cerr << "trelm: " << opt.script << ": " << error << "\n";
            status = 1;
        }
        std::cout.flush();
        // Resets the active scene only if it is still the one loaded here, since the unique_ptr
        // frees that scene when the block ends. With no scene given, scene.get() is null.
        if (TrelmSDK::GetActiveScene() == scene.get()) TrelmSDK::SetActiveScene(nullptr);
        TrelmSDK::ReleaseScriptScene();
        TrelmSDK::theHold.ClearStacks();
    }
    return status;
}
