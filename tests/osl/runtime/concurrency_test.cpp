// Many threads executing one group give exactly the results of one thread: contexts are
// per thread and the group's program is shared read-only, also while its machine code is
// compiled in the background and swapped in between executions.
#include "runtime_test_support.h"

#include <OSL/oslexec.h>

#include <OpenImageIO/imagebuf.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace OSL;
using namespace runtime_test;

namespace {

constexpr int kSamples = 1 << 20;
constexpr int kThreads = 16;

struct Sample {
    float result, deriv;
};

// Shades samples [begin, end) of the grid on its own context.
void shadeRange(ShadingSystem& ss, ShaderGroup& g, int begin, int end, std::vector<Sample>& out) {
    PerThreadInfo* ti = ss.create_thread_info();
    ShadingContext* ctx = ss.get_context(ti);
    const ShaderSymbol* result = ss.find_symbol(g, ustring("down.result"));
    const ShaderSymbol* deriv = ss.find_symbol(g, ustring("d.d"));
    for (int i = begin; i < end; ++i) {
        ShaderGlobals sg = globalsAt(float(i % 1024) / 1024.0f, float(i / 1024) / 1024.0f);
        ss.execute(*ctx, g, 0, sg);
        out[size_t(i)] = {*static_cast<const float*>(ss.symbol_address(*ctx, result)),
                          *static_cast<const float*>(ss.symbol_address(*ctx, deriv))};
    }
    ss.release_context(ctx);
    ss.destroy_thread_info(ti);
}

// Two layers: Dx(u * u) feeding the mixer's x.
ShaderGroupRef derivsIntoMixer(ShadingSystem& ss, const char* jitMode) {
    ss.attribute("jit", string_view(jitMode));
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    const bool built = ss.LoadMemoryCompiledShader("derivs", kDerivsOso) &&
                       ss.LoadMemoryCompiledShader("mixer", kMixerOso) &&
                       ss.Shader(*g, "surface", "derivs", "d") &&
                       ss.Shader(*g, "surface", "mixer", "down") &&
                       ss.ConnectShaders(*g, "d", "d", "down", "x") && ss.ShaderGroupEnd(*g);
    ustring outputs[] = {ustring("d.d"), ustring("result")};
    if (!built ||
        !ss.attribute(g.get(), "renderer_outputs", TypeDesc(TypeDesc::STRING, 2), outputs))
        return nullptr;
    return g;
}

// The group is built with `jitMode`; the serial reference always runs interpreted.
void sixteenThreadsMatchOneThread(const char* jitMode) {
    CollectingHandler handler;
    ShadingSystem ss(nullptr, nullptr, &handler);
    ShaderGroupRef g = derivsIntoMixer(ss, jitMode);
    ASSERT_TRUE(g) << handler.errors;

    std::vector<Sample> serial(kSamples), parallel(kSamples);
    {
        ShadingSystem plain(nullptr, nullptr, &handler);
        ShaderGroupRef p = derivsIntoMixer(plain, "off");
        ASSERT_TRUE(p) << handler.errors;
        shadeRange(plain, *p, 0, kSamples, serial);
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back(shadeRange, std::ref(ss), std::ref(*g), kSamples * t / kThreads,
                          kSamples * (t + 1) / kThreads, std::ref(parallel));
    for (std::thread& th : pool) th.join();

    int mismatches = 0;
    for (int i = 0; i < kSamples; ++i)
        if (std::memcmp(&serial[size_t(i)], &parallel[size_t(i)], sizeof(Sample)) != 0)
            ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // Spot checks that the values are the shader's, not zeros.
    const float x = 2.0f * 0.5f * 0.1f; // d = Dx(u * u) at u = 0.5
    EXPECT_FLOAT_EQ(serial[512].result, x * x + std::sin(x));
    EXPECT_NEAR(serial[512].deriv, 2.0f * 0.5f * 0.1f, 1e-6f);
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
    EXPECT_TRUE(handler.messages.empty()) << handler.messages;
    EXPECT_TRUE(handler.warnings.empty()) << handler.warnings;
    if (std::string(jitMode) != "off") {
        int compiled = 0;
        ss.getattribute("jit_wait", TypeInt, &compiled);
        ss.getattribute(g.get(), "jit_compiled", TypeInt, &compiled);
        EXPECT_EQ(compiled, 1);
    }
}

TEST(ShadingConcurrency, SixteenThreadsMatchOneThread) {
    sixteenThreadsMatchOneThread("off");
}

// The group starts interpreted; its machine code arrives while sixteen threads shade it.
TEST(ShadingConcurrency, SixteenThreadsMatchOneThreadWhileMachineCodeIsSwappedIn) {
    sixteenThreadsMatchOneThread("auto");
}

// Each context keeps the texture system's data for the thread shading with it: sixteen threads
// looking up one file (each on its own context, half of them handing their texture data to
// get_context) give one thread's results.
TEST(ShadingConcurrency, SixteenThreadsLookUpTexturesLikeOneThread) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tessel-concurrency-" + std::to_string(::getpid()) + ".exr");
    OIIO::ImageBuf image(OIIO::ImageSpec(64, 64, 3, OIIO::TypeDesc::FLOAT));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float px[3] = {x / 64.0f, y / 64.0f, float((x ^ y) & 7) / 8.0f};
            image.setpixel(x, y, px);
        }
    ASSERT_TRUE(image.write(file.string()));

    CollectingHandler handler;
    ShadingSystem ss(nullptr, nullptr, &handler);
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("plain", kTextureOso)) << handler.errors;
    const ustring name(file.string());
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ss.Parameter(*g, "filename", TypeString, &name);
    ASSERT_TRUE(ss.Shader(*g, "surface", "plain", "layer") && ss.ShaderGroupEnd(*g));
    const ShaderSymbol* C = ss.find_symbol(*g, ustring("C"));
    ASSERT_TRUE(C);

    constexpr int kRes = 256;
    const auto shade = [&](int begin, int end, bool ownTextureData, std::vector<Color3>& out) {
        PerThreadInfo* ti = ss.create_thread_info();
        TextureSystem* ts = ss.renderer()->texturesys();
        ShadingContext* ctx =
            ss.get_context(ti, ownTextureData && ts ? ts->get_perthread_info() : nullptr);
        for (int i = begin; i < end; ++i) {
            ShaderGlobals sg = globalsAt((i % kRes + 0.5f) / kRes, (i / kRes + 0.5f) / kRes);
            sg.dudx = sg.dvdy = 1.0f / kRes;
            ss.execute(*ctx, *g, 0, sg);
            out[size_t(i)] = *static_cast<const Color3*>(ss.symbol_address(*ctx, C));
        }
        ss.release_context(ctx);
        ss.destroy_thread_info(ti);
    };
    std::vector<Color3> serial(kRes * kRes), parallel(kRes * kRes);
    shade(0, kRes * kRes, false, serial);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back(shade, kRes * kRes * t / kThreads, kRes * kRes * (t + 1) / kThreads,
                          t % 2 == 1, std::ref(parallel));
    for (std::thread& th : pool) th.join();
    std::filesystem::remove(file);

    int mismatches = 0;
    for (size_t i = 0; i < serial.size(); ++i)
        if (std::memcmp(&serial[i], &parallel[i], sizeof(Color3)) != 0) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    EXPECT_NEAR(serial[kRes * 100 + 30].x, 30.5f / kRes, 0.02f); // the ramp, not zeros
    EXPECT_NEAR(serial[kRes * 100 + 30].y, 100.5f / kRes, 0.02f);
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
}

} // namespace
