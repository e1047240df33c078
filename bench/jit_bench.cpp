// Machine code against the interpreter: samples per second per thread for noise, texture,
// colour and math shaders and a 6-octave fBm (one thread, 256x256 grid per iteration), the time
// from a code change to the first shaded sample in a running process (compile, group, first
// sample) with tiering, with machine code made first, and interpreted, and the time to machine
// code. Peak memory is reported as a counter (the process's maximum resident set).
#include "bench_grid.h"

#include <OSL/oslcomp.h>
#include <OSL/oslexec.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace OSL;

const std::string kTexture = std::string(TESSEL_SOURCE_DIR) +
                             "/../shared/osl-conformance/testsuite/common/textures/mandrill.tif";

// The benchmark shaders: each sets Cout.
const std::map<std::string, std::string>& shaders() {
    static const std::map<std::string, std::string> s = {
        {"noise", "shader bench(output color Cout = 0) {\n"
                  "    Cout = color(noise(P * 8), snoise(P * 4 + 1), cellnoise(P * 16));\n"
                  "}\n"},
        {"texture", "shader bench(string file = \"" + kTexture +
                        "\", output color Cout = 0) {\n"
                        "    Cout = 0.5 * (color)texture(file, u, v) +\n"
                        "           0.5 * (color)texture(file, v, u, \"blur\", 0.01);\n"
                        "}\n"},
        {"colour", "shader bench(output color Cout = 0) {\n"
                   "    color c = transformc(\"hsv\", \"rgb\", color(u, v, 0.8));\n"
                   "    color d = transformc(\"rgb\", \"hsl\", c);\n"
                   "    Cout = mix(c, d, luminance(c)) * blackbody(1000 + 9000 * u) /\n"
                   "           max(1e-3, luminance(blackbody(1000 + 9000 * u)));\n"
                   "}\n"},
        {"math", "shader bench(output color Cout = 0) {\n"
                 "    float x = u, y = v, acc = 0;\n"
                 "    for (int i = 0; i < 24; i++) {\n"
                 "        acc += abs(sin(x * i) * cos(y + i)) + pow(abs(x - y) + 0.1, 1.5) +\n"
                 "               sqrt(x * y + i);\n"
                 "        x = x * 0.97 + 0.01;\n"
                 "        y = y * 1.01 - 0.005;\n"
                 "    }\n"
                 "    Cout = color(acc / 24, x, y);\n"
                 "}\n"},
        {"fbm", "shader bench(output color Cout = 0) {\n"
                "    point p = P * 8;\n"
                "    float sum = 0, amp = 1;\n"
                "    for (int i = 0; i < 6; i++) {\n"
                "        sum += amp * snoise(p);\n"
                "        p *= 2;\n"
                "        amp *= 0.5;\n"
                "    }\n"
                "    Cout = color(sum * 0.5 + 0.5) + 0.2 * cellnoise(P * 4);\n"
                "}\n"}};
    return s;
}

std::string compile(const std::string& source) {
    OSLCompiler compiler;
    std::string oso;
    if (!compiler.compile_buffer(source, oso, {}, {}, "bench.osl")) return {};
    return oso;
}

void peakMemory(benchmark::State& state) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_MB"] = double(ru.ru_maxrss) / 1024.0;
}

// Samples per second on one thread: mode "off" interprets, "on" runs machine code throughout.
void BM_Shade(benchmark::State& state, const std::string& name, const char* mode) {
    const std::string oso = compile(shaders().at(name));
    ShadingSystem ss;
    ss.attribute("jit", string_view(mode));
    if (oso.empty() || !ss.LoadMemoryCompiledShader("bench", oso)) {
        state.SkipWithError("the shader does not compile");
        return;
    }
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ss.Shader(*g, "surface", "bench", "layer");
    ss.ShaderGroupEnd(*g);
    PerThreadInfo* ti = ss.create_thread_info();
    ShadingContext* ctx = ss.get_context(ti);
    constexpr int kRes = 256;
    for (auto _ : state)
        for (int y = 0; y < kRes; ++y)
            for (int x = 0; x < kRes; ++x) {
                ShaderGlobals sg = bench::pixelGlobals(x, y, kRes);
                ss.execute(*ctx, *g, 0, sg);
            }
    state.SetItemsProcessed(state.iterations() * kRes * kRes);
    float seconds = 0;
    ss.getattribute("stat:jit_compile_time", TypeFloat, &seconds);
    state.counters["compile_ms"] = double(seconds) * 1e3;
    peakMemory(state);
    ss.release_context(ctx);
    ss.destroy_thread_info(ti);
}

// A code change to the first shaded sample in a running process: the source compiled, loaded,
// the group built and one sample shaded. Each iteration changes a constant, so nothing is reused.
void BM_ChangeToFirstSample(benchmark::State& state, const std::string& name, const char* mode) {
    ShadingSystem ss;
    ss.attribute("jit", string_view(mode));
    const std::string base = shaders().at(name);
    int change = 0;
    for (auto _ : state) {
        std::string source = base;
        const size_t end = source.rfind('}');
        source.insert(end, "    Cout *= 1 + " + std::to_string(++change) + " * 1e-9;\n");
        const std::string oso = compile(source);
        const std::string layer = "bench" + std::to_string(change);
        if (oso.empty() || !ss.LoadMemoryCompiledShader(layer, oso)) {
            state.SkipWithError("the shader does not compile");
            return;
        }
        ShaderGroupRef g = ss.ShaderGroupBegin("");
        ss.Shader(*g, "surface", layer, "layer");
        ss.ShaderGroupEnd(*g);
        PerThreadInfo* ti = ss.create_thread_info();
        ShadingContext* ctx = ss.get_context(ti);
        ShaderGlobals sg = bench::pixelGlobals(0, 0, 256);
        ss.execute(*ctx, *g, 0, sg);
        ss.release_context(ctx);
        ss.destroy_thread_info(ti);
    }
    int compiled = 0;
    ss.getattribute("jit_wait", TypeInt, &compiled);
    float seconds = 0;
    ss.getattribute("stat:jit_compile_time", TypeFloat, &seconds);
    // The time from a change to machine code (generating, optimising, linking), per group.
    state.counters["to_machine_code_ms"] = compiled ? double(seconds) * 1e3 / compiled : 0.0;
    peakMemory(state);
}

void registerAll() {
    for (const auto& [name, source] : shaders()) {
        for (const char* mode : {"off", "on"})
            benchmark::RegisterBenchmark(("BM_Shade/" + name + "/" + mode).c_str(), BM_Shade, name,
                                         mode)
                ->Unit(benchmark::kMillisecond);
    }
    for (const char* name : {"fbm", "math"})
        for (const char* mode : {"auto", "on", "off"})
            benchmark::RegisterBenchmark(
                (std::string("BM_ChangeToFirstSample/") + name + "/" + mode).c_str(),
                BM_ChangeToFirstSample, std::string(name), mode)
                ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
