// The viewport's edit-to-viewport latency (an edited shader compiled to OSO, translated and
// registered, its pass compiled to SPIR-V and run once) and the pixels per second of a registered
// node's pass, on whatever Vulkan device the machine has (lavapipe on a machine without a GPU).
#include <viewport/hlsl_generator.h>

#include <trelm/viewport/viewport_renderer.h>
#include <trelm/viewport/vulkan_compute.h>

#include <OSL/oslcomp.h>

#include <OpenImageIO/filesystem.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

namespace ksg = TrelmSDK::Graphics::ksg;
using Clock = std::chrono::steady_clock;

class QuietHandler final : public OIIO::ErrorHandler {
public:
    void operator()(int, const std::string&) override {}
};

std::string ExampleShader() {
    std::string source;
    OIIO::Filesystem::read_text_file(
        std::string(TESSEL_SOURCE_DIR) + "/examples/shaders/marble.osl", source);
    return source;
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Each iteration edits the shader (a new constant, so no cache helps) and brings the edit to the
// viewport: OSL to OSO, OSO to HLSL with registration, HLSL to SPIR-V, the first 256 x 256 run.
void EditToViewportLatency(benchmark::State& state) {
    if (!ksg::VulkanCompute::Instance().Available()) {
        state.SkipWithError(ksg::VulkanCompute::Instance().Problem().c_str());
        return;
    }
    const std::string base = ExampleShader();
    if (base.empty()) {
        state.SkipWithError("examples/shaders/marble.osl not found");
        return;
    }
    QuietHandler handler;
    double compileOSL = 0, translate = 0, compileHLSL = 0, run = 0;
    int edit = 0;
    for (auto _ : state) {
        const std::string source = base + "\n// edit " + std::to_string(edit) +
                                   "\nfloat bench_edit_" + std::to_string(edit) + "() { return " +
                                   std::to_string(edit) + "; }\n";
        auto start = Clock::now();
        OSL::OSLCompiler compiler(&handler);
        std::string oso;
        if (!compiler.compile_buffer(source, oso, {}, {}, "marble.osl")) {
            state.SkipWithError("the example does not compile");
            return;
        }
        compileOSL += Seconds(start);
        start = Clock::now();
        oslo::_hlsl_info info;
        const std::string node = "bench_node_" + std::to_string(edit++);
        if (!oslo::GenerateHLSL(node, oso, info, nullptr)) {
            state.SkipWithError("the example does not translate");
            return;
        }
        translate += Seconds(start);
        ksg::ViewportImage image;
        ksg::RenderStats stats;
        std::string error;
        if (!ksg::RenderNode(node, {}, {}, 256, 256, "", image, error, &stats)) {
            state.SkipWithError(error.c_str());
            return;
        }
        compileHLSL += stats.compileSeconds;
        run += stats.runSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["oslc_ms"] = 1e3 * compileOSL / n;
    state.counters["translate_ms"] = 1e3 * translate / n;
    state.counters["hlsl_to_spirv_ms"] = 1e3 * compileHLSL / n;
    state.counters["first_run_ms"] = 1e3 * run / n;
    state.SetLabel(ksg::VulkanCompute::Instance().DeviceName());
}
BENCHMARK(EditToViewportLatency)->Unit(benchmark::kMillisecond)->Iterations(5);

// A registered node's pass over a square image of the given side; the compiled pass is reused,
// each run creates its pipeline (the device compiles the SPIR-V then) and runs it once.
void ViewportPixelsPerSecond(benchmark::State& state) {
    if (!ksg::VulkanCompute::Instance().Available()) {
        state.SkipWithError(ksg::VulkanCompute::Instance().Problem().c_str());
        return;
    }
    QuietHandler handler;
    OSL::OSLCompiler compiler(&handler);
    std::string oso;
    oslo::_hlsl_info info;
    if (!compiler.compile_buffer(ExampleShader(), oso, {}, {}, "marble.osl") ||
        !oslo::GenerateHLSL("bench_pixels", oso, info, nullptr)) {
        state.SkipWithError("the example does not translate");
        return;
    }
    const int side = static_cast<int>(state.range(0));
    ksg::ViewportImage image;
    std::string error;
    ksg::RenderStats stats;
    ksg::RenderNode("bench_pixels", {}, {}, side, side, "", image, error, &stats);
    double run = 0;
    for (auto _ : state) {
        if (!ksg::RenderNode("bench_pixels", {}, {}, side, side, "", image, error, &stats)) {
            state.SkipWithError(error.c_str());
            return;
        }
        run += stats.runSeconds;
    }
    const double pixels =
        static_cast<double>(side) * side * static_cast<double>(state.iterations());
    state.counters["pixels_per_second"] = pixels / run;
    state.SetItemsProcessed(static_cast<int64_t>(pixels));
    state.SetLabel(ksg::VulkanCompute::Instance().DeviceName());
}
BENCHMARK(ViewportPixelsPerSecond)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
