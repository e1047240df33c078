// `tessel save`: reads a scene (JSON description or binary scene file) and writes it as a binary
// scene file, optionally for the previous host release.
#include "command_registry.h"

#include "map/scene_map_class.h"

#include <trelm/log/log_output.h>
#include <trelm/scene/scene_file.h>

#include <iostream>
#include <memory>
#include <string>

namespace {

// These hold the parsed save options. A release of 0 is passed on to SaveScene as is.
struct SaveOptions {
    std::string scene;
    std::string output;
    int release = 0;
};

// This loads the scene and writes it with SaveScene. Either failure prints the library's error
// text and returns 1. Warnings from the module are echoed, and the map class is registered before
// loading, as in RunRender.
int RunSave(const SaveOptions& opt) {
    TrelmSDK::LogOutput::Instance().SetEcho(true, TrelmSDK::MessageSeverity::Warning);
    RegisterTesselMapSceneClass();
    std::string error;
    std::unique_ptr<TrelmSDK::Scene> scene = TrelmSDK::LoadSceneFile(opt.scene, error);
    if (!scene) {
        std::cerr << "tessel save: " << error << "\n";
        return 1;
    }
    if (!TrelmSDK::SaveScene(*scene, opt.output, error, opt.release)) {
        std::cerr << "tessel save: " << error << "\n";
        return 1;
    }
    std::cout << "Saved " << opt.output << "\n";
    return 0;
}

const tessel_cli::CommandRegistrar registrar{
    "save", "Write a scene (JSON description or binary scene) as a binary scene file",
    [](CLI::App& sub) -> std::function<int()> {
        auto opt = std::make_shared<SaveOptions>();
        // Both the scene and the output are required, so CLI11 rejects a missing one before
        // RunSave is called.
        sub.add_option("scene", opt->scene, "Scene file to read")->required();
        sub.add_option("-o,--output", opt->output, "Binary scene file to write")->required();
        sub.add_option("--release", opt->release,
                       "Host release to write for (22000: the previous release; 0: this one)")
            ->capture_default_str();
        return [opt] { return RunSave(*opt); };
    }};

} // namespace
