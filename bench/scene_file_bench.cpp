// Binary scene files: save and load time of a scene with 1,000 Tessel Maps (each with its two
// parameter blocks; every tenth keyframed, every other one fed by its predecessor).
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "map/scene_map_class.h"

#include <trelm/config/config_manager.h>
#include <trelm/config/path_config.h>
#include <trelm/core/main_thread.h>
#include <trelm/params/keyframe_control.h>
#include <trelm/scene/scene_file.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace TrelmSDK;

// Number of maps in the benchmark scene. With the loop in ThousandMapScene, 100 maps get keyframes
// (i = 0, 10, …, 990) and 500 odd-numbered maps are linked to their predecessor.
constexpr int kMaps = 1000;

// Every benchmark calls this, but the static lambda initialiser makes the host setup run only once
// per process, on the first call. It runs before any scene is built: it points the path
// configuration root and the ini file into a fresh temporary folder, binds main-thread tasks to
// the calling thread and registers the map scene class.
void SetUpHost() {
    static const bool done = [] {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's mutable
        // buffer. On success `pattern` holds the created folder; on failure the temporary
        // directory itself is used.
        std::string pattern = (fs::temp_directory_path() / "tessel-bench-XXXXXX").string();
        const fs::path root =
            mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
        IPathConfigMgr::GetPathConfigMgr()->SetRoot(root / "root");
        GetConfigManager().SetFilePath(root / "trelm.ini");
        MainThreadTaskManager::Instance().BindToCurrentThread();
        RegisterTesselMapSceneClass();
        return true;
    }();
    (void)done;
}

// The same OSL source is given to every map. The later SetValue and SetController calls address
// the shader block's parameters by index (1 and 2).
const char* kCode = "shader layer(color base = 0.5, float gain = 1, float mixer = 0.5,\n"
                    "             output color Out = 0, output color Mix = 0)\n{\n"
                    "    Out = base * gain;\n    Mix = mix(base, color(1), mixer);\n}\n";

std::unique_ptr<Scene> ThousandMapScene() {
    auto scene = std::make_unique<Scene>();
    OSLTex* previous = nullptr;
    for (int i = 0; i < kMaps; ++i) {
        // The created object is cast to OSLTex. Ownership goes to the scene through a shared_ptr
        // whose deleter calls DeleteMe instead of delete.
        auto* map = static_cast<OSLTex*>(GetOSLTexDesc()->Create(false));
        scene->AddMap(std::shared_ptr<Texmap>(map, [](Texmap* m) { m->DeleteMe(); }));
        map->SetName(L"Map" + std::to_wstring(i));
        map->FixedBlock()->SetValue(kOSLCode, 0, FromUTF8(kCode));
        IParamBlock2* block = map->ShaderBlock();
        // Each map gets a distinct value here: map 0 gets 0.5 and map 999 gets 0.5 + 0.999 =
        // 1.499.
        block->SetValue(1, 0, 0.5f + 0.001f * float(i));
        // This gives 100 linear controllers in all, each keyed from 0 at time 0 to 1 at time 4800.
        if (i % 10 == 0) {
            auto* keys = new LinearFloatControl();
            keys->SetKey(0, 0.0f);
            keys->SetKey(4800, 1.0f);
            block->SetController(2, 0, keys);
        }
        // The `previous` test only fails at i = 0, which is even anyway, so all 500 odd maps are
        // linked to the even map just before them.
        if (previous && i % 2 == 1) map->SetOutputToInput(0, previous, 1);
        previous = map;
    }
    return scene;
}

// Measures serialisation to an in-memory string only. The error text is not checked, and
// `file_bytes` reports the size of the last save.
void BM_SaveThousandMaps(benchmark::State& state) {
    SetUpHost();
    auto scene = ThousandMapScene();
    std::string error;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string data = SaveSceneBytes(*scene, error);
        bytes = data.size();
        // Keeps the saved bytes observable so that the save is not optimised away.
        benchmark::DoNotOptimize(data.data());
    }
    state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(BM_SaveThousandMaps)->Unit(benchmark::kMillisecond);

// The scene is saved once outside the timed loop, so each iteration only parses the same bytes. A
// failed load marks the benchmark as skipped with the loader's message.
void BM_LoadThousandMaps(benchmark::State& state) {
    SetUpHost();
    auto scene = ThousandMapScene();
    std::string error;
    const std::string data = SaveSceneBytes(*scene, error);
    for (auto _ : state) {
        auto loaded = LoadSceneBytes(data, "bench.trelm", error);
        if (!loaded) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(loaded.get());
    }
}
BENCHMARK(BM_LoadThousandMaps)->Unit(benchmark::kMillisecond);

// Through the file system, with the atomic rename.
void BM_SaveAndLoadThousandMapsFile(benchmark::State& state) {
    SetUpHost();
    auto scene = ThousandMapScene();
    // Uses a fixed name in the temporary directory, overwritten on every iteration. It is removed
    // after the loop through an error_code overload, so a missing file does not throw.
    const fs::path file = fs::temp_directory_path() / "tessel-bench-scene.trelm";
    std::string error;
    for (auto _ : state) {
        // SkipWithError does not leave the iteration, so the load below still runs this time
        // round.
        if (!SaveScene(*scene, file, error)) state.SkipWithError(error.c_str());
        auto loaded = LoadSceneFile(file, error);
        if (!loaded) state.SkipWithError(error.c_str());
    }
    std::error_code ec;
    fs::remove(file, ec);
}
BENCHMARK(BM_SaveAndLoadThousandMapsFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
