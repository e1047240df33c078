// `tessel render`: renders a scene file, or the Tessel Map example scene, to an image with a
// progress bar; `tessel default` (the README's main job) renders the example scene.
#include "command_registry.h"
#include "render_job.h"

#include "map/scene_map_class.h"

#include <trelm/log/log_output.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/scene_file.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// The path is joined at compile time by string-literal concatenation, so TESSEL_EXAMPLES_DIR has
// to expand to a string literal.
std::string DefaultScenePath() {
    return TESSEL_EXAMPLES_DIR "/scenes/tessel_maps.json";
}

namespace {

void DrawProgress(int done, int total) {
    constexpr int width = 40;
    // The bar is 40 characters wide and scales with done/total: 5 of 20 gives 10 '#' and 30 '-',
    // shown as 25%. A total of 0 draws a full bar at 100% and avoids dividing by zero.
    const int filled = total > 0 ? done * width / total : width;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(width - filled), '-');
    // The leading "\r" returns to the start of the line, so each call overwrites the previous bar.
    // The flush makes the line appear even though no newline ends it.
    std::fprintf(stderr, "\rRendering [%s] %3d%%", bar.c_str(),
                 total > 0 ? done * 100 / total : 100);
    std::fflush(stderr);
}

} // namespace

int RunRender(const RenderOptions& opt) {
    // Messages of the module (compiler errors, bad inputs) show on the terminal.
    TrelmSDK::LogOutput::Instance().SetEcho(true, TrelmSDK::MessageSeverity::Warning);
    // The Tessel map scene class is registered before the scene file is loaded, the same order
    // RunSave uses.
    RegisterTesselMapSceneClass();
    // An empty positional scene argument selects the example scene.
    const std::string scenePath = opt.scene.empty() ? DefaultScenePath() : opt.scene;
    std::string error;
    std::unique_ptr<TrelmSDK::Scene> scene = TrelmSDK::LoadSceneFile(scenePath, error);
    if (!scene) {
        std::cerr << "tessel render: " << error << "\n";
        return 1;
    }
    // When --size is given, it replaces the scene's own resolution. It needs exactly two values,
    // each from 1 to 16384. For example, "--size 800 600" renders 800 x 600, while "--size 0 600"
    // or "--size 20000 10" is rejected before anything renders.
    if (!opt.size.empty()) {
        if (opt.size.size() != 2 || opt.size[0] < 1 || opt.size[1] < 1 || opt.size[0] > 16384 ||
            opt.size[1] > 16384) {
            std::cerr << "tessel render: --size needs a width and a height from 1 to 16384\n";
            return 1;
        }
        scene->settings.width = opt.size[0];
        scene->settings.height = opt.size[1];
    }

    TrelmSDK::Renderer renderer(opt.threads);
    TrelmSDK::RenderImage image;
    const auto start = std::chrono::steady_clock::now();
    // lastDrawn starts at -1 so the first report always draws. After that, the bar is redrawn only
    // when the count of finished work changes.
    int lastDrawn = -1;
    const bool ok = renderer.Render(
        *scene, image,
        [&](int done, int total) {
            if (done != lastDrawn) DrawProgress(done, total);
            lastDrawn = done;
            return true;
        },
        error);
    // This ends the progress line, on failure as well as success, so later messages start on a
    // fresh line.
    std::fprintf(stderr, "\n");
    if (!ok) {
        std::cerr << "tessel render: " << error << "\n";
        return 1;
    }
    // The time is taken before the image is written, so the reported seconds cover loading the
    // renderer and rendering but not file output.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!image.Write(opt.output, error)) {
        std::cerr << "tessel render: " << error << "\n";
        return 1;
    }
    // renderer.Threads() is reported rather than opt.threads, because the option may be 0.
    std::cout << "Rendered " << image.width << " x " << image.height << " on " << renderer.Threads()
              << " threads in " << seconds << " s: " << opt.output << "\n";
    return 0;
}

namespace {

// The command is added when this static object is constructed. CLI11 binds the options to fields
// of a heap RenderOptions, and the returned closure holds the shared_ptr, so those fields outlive
// parsing and are read when the command runs.
const tessel_cli::CommandRegistrar registrar{
    "render", "Render a scene file (or the built-in scene) to an image",
    [](CLI::App& sub) -> std::function<int()> {
        auto opt = std::make_shared<RenderOptions>();
        sub.add_option("scene", opt->scene,
                       "Scene file (JSON description or binary scene); the Tessel Map example "
                       "scene without one");
        sub.add_option("-o,--output", opt->output, "Image to write")->capture_default_str();
        sub.add_option("--threads", opt->threads, "Render threads (0: all cores)")
            ->capture_default_str();
        sub.add_option("--size", opt->size, "Output width and height in pixels")
            ->expected(2)
            ->type_name("W H");
        return [opt] { return RunRender(*opt); };
    }};

} // namespace

namespace {

const tessel_cli::CommandRegistrar defaultJob{
    "default", "Render the Tessel Map example scene on all cores and say where the image is",
    [](CLI::App& sub) -> std::function<int()> {
        auto outDir = std::make_shared<std::string>("out");
        sub.add_option("--output-dir", *outDir, "Folder for the image")->capture_default_str();
        return [outDir] {
            std::error_code ec;
            // A failure to create the folder is not reported here; it would surface when the image
            // write fails.
            std::filesystem::create_directories(*outDir, ec);
            RenderOptions opt;
            // The path is made absolute so the final message names the full location of
            // tessel_maps.png. Every other option keeps its RenderOptions default, including an
            // empty scene, which selects the example scene.
            opt.output = (std::filesystem::absolute(*outDir) / "tessel_maps.png").string();
            return RunRender(opt);
        };
    }};

} // namespace
