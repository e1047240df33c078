// Damage check of binary scene files: saves a scene, then loads every truncation of the file and
// a number of seeded corruptions (1 to 4 random bytes replaced, or a run of bytes zeroed), and
// counts how many loads were refused with a message and how many gave a scene (which is then
// updated and rendered small). A crash or a hang ends the run; run it under `timeout`.
//
//   scene_damage_check [SCENE] [--corruptions N] [--seed S] [--truncate-step K]
#include "map/osl_tex.h"
#include "map/scene_map_class.h"

#include <trelm/config/config_manager.h>
#include <trelm/config/path_config.h>
#include <trelm/core/main_thread.h>
#include <trelm/log/log_output.h>
#include <trelm/params/expression_control.h>
#include <trelm/params/keyframe_control.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/scene_file.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace TrelmSDK;

// Called once from main. It creates a temporary root and configuration file, binds the main thread
// and registers the map scene class before any scene is loaded.
void SetUpHost() {
    std::string pattern = (fs::temp_directory_path() / "tessel-damage-XXXXXX").string();
    const fs::path root = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
    IPathConfigMgr::GetPathConfigMgr()->SetRoot(root / "root");
    GetConfigManager().SetFilePath(root / "trelm.ini");
    MainThreadTaskManager::Instance().BindToCurrentThread();
    RegisterTesselMapSceneClass();
}

// The example scene with animation added: a keyframed input and an expression.
void Animate(Scene& scene) {
    // For each OSL map with a shader block, this gives a controller to the first animatable float
    // input that has none, then stops because of the break. An even index gets keys from 0.5 at
    // time 0 to 2.0 at time 4800, and an odd index gets an expression. The saved bytes therefore
    // contain controller data for the damage to hit.
    for (const auto& m : scene.Maps()) {
        auto* map = dynamic_cast<OSLTex*>(m.get());
        IParamBlock2* block = map ? map->ShaderBlock() : nullptr;
        if (!block) continue;
        for (int i = 0; i < block->NumParams(); ++i) {
            const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
            if (def.type != TYPE_FLOAT || !def.IsAnimatable() || block->GetController(def.ID))
                continue;
            if (i % 2 == 0) {
                auto* keys = new LinearFloatControl();
                keys->SetKey(0, 0.5f);
                keys->SetKey(4800, 2.0f);
                block->SetController(def.ID, 0, keys);
            } else {
                auto* expr = new ExprFloatControl();
                expr->SetExpression(L"1 + sin(S)");
                block->SetController(def.ID, 0, expr);
            }
            break;
        }
    }
}

// The unnamed count is a subset of refused: refusals whose message lacks the file-name prefix.
struct Counts {
    long refused = 0, loaded = 0, unnamed = 0;
};

// A refusal must have a message starting with "damaged.trelm: "; rfind at position 0 only tests
// that prefix. A loaded scene is shrunk to 4x4 pixels with one sample per axis, so rendering is
// cheap. The render's result is ignored, because only a crash or a hang counts as failure.
void Try(const std::string& bytes, Counts& counts) {
    std::string error;
    auto scene = LoadSceneBytes(bytes, "damaged.trelm", error);
    if (!scene) {
        ++counts.refused;
        if (error.rfind("damaged.trelm: ", 0) != 0) {
            ++counts.unnamed;
            std::cerr << "message without the file name: " << error << "\n";
        }
        return;
    }
    ++counts.loaded;
    scene->settings.width = 4, scene->settings.height = 4, scene->settings.samplesPerAxis = 1;
    Renderer renderer(1);
    RenderImage image;
    renderer.Render(*scene, image, {}, error);
}

} // namespace

int main(int argc, char** argv) {
    std::string scenePath = std::string(TESSEL_SOURCE_DIR) + "/examples/scenes/tessel_maps.json";
    long corruptions = 10000, step = 1;
    unsigned seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--corruptions" && i + 1 < argc)
            corruptions = std::atol(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = unsigned(std::atol(argv[++i]));
        else if (arg == "--truncate-step" && i + 1 < argc)
            step = std::max(1L, std::atol(argv[++i]));
        else
            scenePath = arg;
    }
    SetUpHost();
    LogOutput::Instance().SetEcho(false, MessageSeverity::Error);
    std::string error;
    auto scene = LoadSceneFile(scenePath, error);
    if (!scene) {
        std::cerr << error << "\n";
        return 1;
    }
    Animate(*scene);
    // Saving after Animate puts the added controllers into the bytes that get damaged.
    const std::string bytes = SaveSceneBytes(*scene, error);
    if (bytes.empty()) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "scene " << scenePath << ": " << bytes.size() << " bytes saved\n";

    const auto start = std::chrono::steady_clock::now();
    Counts cut;
    // Tries prefixes of length 0, step, 2*step and so on, up to but not including the full size.
    // With 1000 bytes and step 3 that is lengths 0, 3, ..., 999, which is 334 loads.
    for (size_t n = 0; n < bytes.size(); n += size_t(step)) Try(bytes.substr(0, n), cut);
    std::cout << "truncations: " << (cut.refused + cut.loaded) << " tried, " << cut.refused
              << " refused with a message, " << cut.loaded << " loaded, " << cut.unnamed
              << " messages without the file name\n";

    // Seeding mt19937 with the given seed makes the same seed reproduce the same sequence of
    // damage.
    std::mt19937 rng(seed);
    Counts bad;
    for (long i = 0; i < corruptions; ++i) {
        std::string damaged = bytes;
        // One draw in eight zeroes a run of 1 to 16 bytes, clipped at the end of the file: with at
        // = size - 3 and a drawn length of 16, only 3 bytes are zeroed. Otherwise 1 to 4 random
        // positions get random byte values, and the same position may be hit more than once.
        if (rng() % 8 == 0) {
            const size_t at = rng() % damaged.size();
            const size_t len = std::min<size_t>(1 + rng() % 16, damaged.size() - at);
            std::memset(damaged.data() + at, 0, len);
        } else {
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = char(rng());
        }
        Try(damaged, bad);
    }
    // The elapsed time covers both the truncation and the corruption phases.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "corruptions (seed " << seed << "): " << (bad.refused + bad.loaded) << " tried, "
              << bad.refused << " refused with a message, " << bad.loaded
              << " loaded and rendered, " << bad.unnamed << " messages without the file name\n";
    std::cout << "no crash and no hang; " << seconds << " s\n";
    // The run succeeds only if no truncated file loaded and every refusal in both phases named the
    // file; corrupted files are allowed to load.
    return cut.loaded == 0 && cut.unnamed == 0 && bad.unnamed == 0 ? 0 : 1;
}
