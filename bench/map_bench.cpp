// The map's render path: samples per second through OSLTex::EvalColor against the bare shading
// system running the same shader over the same grid (as `tessel shade` does), the cost of a
// texture lookup and of a trace per sample, and the Tessel Map example scene rendered on one
// thread and on all of them.
#include "bench_grid.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "map/scene_map_class.h"
#include "runtime/dummy_context.h"

#include <OSL/oslexec.h>
#include <trelm/config/config_manager.h>
#include <trelm/config/path_config.h>
#include <trelm/core/main_thread.h>
#include <trelm/render/hit_shade_context.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/scene_file.h>
#include <trelm/scene/shade_context.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int kGrid = 256;

const std::string kExamples = std::string(TESSEL_SOURCE_DIR) + "/examples";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch host: directories, configuration and the main thread, as the application has them.
void SetUpHost() {
    static const bool done = [] {
        std::string pattern = (fs::temp_directory_path() / "tessel-bench-XXXXXX").string();
        const fs::path root =
            mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
        IPathConfigMgr::GetPathConfigMgr()->SetRoot(root / "root");
        TrelmSDK::GetConfigManager().SetFilePath(root / "trelm.ini");
        TrelmSDK::MainThreadTaskManager::Instance().BindToCurrentThread();
        RegisterOSLTexClass();
        RegisterTesselMapSceneClass();
        return true;
    }();
    (void)done;
}

// One grid sample in world space on the z = 0 plane, with UV equal to the position; the rest
// of the context is the neutral one (which also keeps no per-sample cache).
class GridContext : public DummyContext {
public:
    Point3 p{0, 0, 0};
    Point3 P() override { return p; }
    Point3 DPdx() override { return Point3(1.0f / kGrid, 0, 0); }
    Point3 DPdy() override { return Point3(0, 1.0f / kGrid, 0); }
    Point3 V() override { return Point3(0, 0, -1); }
    Point3 UVW(int) override { return p; }
    Point3 DUVW(int) override { return Point3(2.0f / kGrid, 2.0f / kGrid, 0); }
    void DPdUVW(Point3 dP[3], int) override {
        dP[0] = Point3(1, 0, 0), dP[1] = Point3(0, 1, 0), dP[2] = Point3(0, 0, 1);
    }
};

void MapEvalColor(benchmark::State& state) {
    SetUpHost();
    auto* map = static_cast<OSLTex*>(GetOSLTexDesc()->Create(false));
    map->FixedBlock()->SetValue(kOSLCode, 0,
                                TrelmSDK::FromUTF8(ReadFile(kExamples + "/shaders/marble.osl")));
    Interval valid = FOREVER;
    map->Update(0, valid);
    GridContext sc;
    for (auto _ : state)
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                sc.p = Point3((x + 0.5f) / kGrid, (y + 0.5f) / kGrid, 0);
                benchmark::DoNotOptimize(map->EvalColor(sc));
            }
    state.counters["samples/s"] = benchmark::Counter(
        double(kGrid) * kGrid * double(state.iterations()), benchmark::Counter::kIsRate);
    map->DeleteMe();
}

// The same shader, compiled by the map above, in a one-layer group of a shading system of its
// own: what `tessel shade -g 256 256` executes per sample.
void BareShadingSystem(benchmark::State& state) {
    SetUpHost();
    auto* map = static_cast<OSLTex*>(GetOSLTexDesc()->Create(false));
    map->FixedBlock()->SetValue(kOSLCode, 0,
                                TrelmSDK::FromUTF8(ReadFile(kExamples + "/shaders/marble.osl")));
    const std::string oso = TrelmSDK::ToUTF8(map->GetOSO());
    map->DeleteMe();
    OSL::ShadingSystem ss;
    ss.LoadMemoryCompiledShader("marble", oso);
    OSL::ShaderGroupRef group = ss.ShaderGroupBegin("");
    ss.Shader(*group, "surface", "marble", "layer");
    ss.ShaderGroupEnd(*group);
    OSL::PerThreadInfo* info = ss.create_thread_info();
    OSL::ShadingContext* ctx = ss.get_context(info);
    for (auto _ : state)
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                OSL::ShaderGlobals sg = bench::pixelGlobals(x, y, kGrid, 0.0f);
                ss.execute(*ctx, *group, 0, sg);
                benchmark::DoNotOptimize(sg.Ci);
            }
    state.counters["samples/s"] = benchmark::Counter(
        double(kGrid) * kGrid * double(state.iterations()), benchmark::Counter::kIsRate);
    ss.release_context(ctx);
    ss.destroy_thread_info(info);
}

void RenderTesselScene(benchmark::State& state) {
    SetUpHost();
    std::string error;
    auto scene = TrelmSDK::LoadSceneFile(kExamples + "/scenes/tessel_maps.json", error);
    if (!scene) {
        state.SkipWithError(error.c_str());
        return;
    }
    TrelmSDK::Renderer renderer(int(state.range(0)));
    TrelmSDK::RenderImage image;
    for (auto _ : state)
        if (!renderer.Render(*scene, image, nullptr, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    state.counters["threads"] = renderer.Threads();
}

// Per-sample cost of the renderer services through a map on real hits of the services scene:
// a map reading only its globals, one that looks a texture up, one that traces a ray. The
// differences to the first are the cost of a lookup and of a trace.
void MapServicesPerSample(benchmark::State& state) {
    SetUpHost();
    const char* bodies[] = {
        "Out = color(u, v, 0);",
        "Out = texture(\"TILES\", u, v);",
        "Out = trace(P, N, \"mindist\", 0.001, \"maxdist\", 1.5);",
    };
    std::string body = bodies[state.range(0)];
    if (auto at = body.find("TILES"); at != std::string::npos)
        body.replace(at, 5, kExamples + "/textures/tiles.png");
    std::string error;
    auto scene = TrelmSDK::LoadSceneFile(kExamples + "/scenes/tessel_services.json", error);
    TrelmSDK::Renderer renderer(1);
    if (!scene || !renderer.Prepare(*scene, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto* map = static_cast<OSLTex*>(GetOSLTexDesc()->Create(false));
    map->FixedBlock()->SetValue(
        kOSLCode, 0, TrelmSDK::FromUTF8("shader probe(output color Out = 0) { " + body + " }"));
    Interval valid = FOREVER;
    map->Update(0, valid);
    TrelmSDK::HitShadeContext sc;
    const int w = scene->settings.width, h = scene->settings.height;
    int64_t samples = 0;
    for (auto _ : state)
        for (int y = h / 2; y < h; y += 4)
            for (int x = 0; x < w; x += 4) {
                if (!renderer.HitContext(renderer.MakeCameraRay(float(x), float(y)), sc)) continue;
                benchmark::DoNotOptimize(map->EvalColor(sc));
                ++samples;
            }
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["ns/sample"] = benchmark::Counter(
        double(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    map->DeleteMe();
}

} // namespace

BENCHMARK(MapServicesPerSample)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BareShadingSystem)->Unit(benchmark::kMillisecond);
BENCHMARK(MapEvalColor)->Unit(benchmark::kMillisecond);
// 1 thread, then all hardware threads (0).
BENCHMARK(RenderTesselScene)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
