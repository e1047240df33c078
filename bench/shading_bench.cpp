// Shading throughput of the interpreter: one reference-compiled shader executed over a grid, on
// one thread and on all of them, as `testshade -g 512 512` would run it.
#include "bench_grid.h"

#include <OSL/oslexec.h>

#include <OpenImageIO/filesystem.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OSL;

// A shader of the conformance suite with arithmetic, trigonometry, branches and derivatives.
const char* kShader = "andor-reg/oso-ref/a_float_u_b_float_u.oso";

// Loads one compiled conformance shader from the source tree and wraps it in a one-layer surface
// group called "layer". `ok` becomes true only when ShaderGroupEnd succeeds; a missing file or a
// failed load returns early, leaving `ok` false and `group` empty.
struct Fixture {
    ShadingSystem ss;
    ShaderGroupRef group;
    bool ok = false;

    Fixture() {
        std::string oso;
        const std::string path =
            std::string(TESSEL_SOURCE_DIR) + "/../shared/osl-conformance/testsuite/" + kShader;
        if (!OIIO::Filesystem::read_text_file(path, oso)) return;
        if (!ss.LoadMemoryCompiledShader("bench", oso)) return;
        group = ss.ShaderGroupBegin("");
        ss.Shader(*group, "surface", "bench", "layer");
        ok = ss.ShaderGroupEnd(*group);
    }
};

// A function-local static, so the shader is loaded on the first benchmark call and shared by both
// benchmarks.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Shades the rows [y0, y1) of a res × res grid. Each call makes its own thread info and context,
// so concurrent calls share only the shading system and the group. step = 1/(res − 1) makes the
// coordinates span 0 to 1 inclusive: for res 512 the step is 1/511, and x = 511 gives exactly 1.
// res must be at least 2.
void shadeRows(Fixture& f, int res, int y0, int y1) {
    PerThreadInfo* ti = f.ss.create_thread_info();
    ShadingContext* ctx = f.ss.get_context(ti);
    const float step = 1.0f / float(res - 1);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < res; ++x) {
            ShaderGlobals sg = bench::gridGlobals(float(x) * step, float(y) * step, step);
            f.ss.execute(*ctx, *f.group, 0, sg);
        }
    f.ss.release_context(ctx);
    f.ss.destroy_thread_info(ti);
}

void BM_Grid512OneThread(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("benchmark shader not found");
        return;
    }
    for (auto _ : state) shadeRows(f, 512, 0, 512);
    // Counts one item per shaded point, 512 × 512 per iteration.
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}
BENCHMARK(BM_Grid512OneThread)->Unit(benchmark::kMillisecond);

void BM_Grid512AllThreads(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("benchmark shader not found");
        return;
    }
    // hardware_concurrency may report 0 when it cannot tell, so at least one thread is used.
    const int n = int(std::max(1u, std::thread::hardware_concurrency()));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < n; ++t)
            pool.emplace_back(shadeRows, std::ref(f), 512, 512 * t / n, 512 * (t + 1) / n);
        for (std::thread& th : pool) th.join();
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}
// Uses wall time because the shading happens on worker threads; the main thread's CPU time would
// cover little more than the joins.
BENCHMARK(BM_Grid512AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
