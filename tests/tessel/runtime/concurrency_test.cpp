// Many threads evaluating one map at once. Sanitizer builds also build this file on its own,
// so that the ThreadSanitizer step checks the render path without the whole suite.
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Many threads evaluate one map (with a foreign map inside, so that evaluations nest) at once;
// each sees what one thread alone sees.
TEST(MapConcurrency, ThreadsEvaluateOneMapConcurrently) {
    MapTestRoot();
    MapHolder upstream, map;
    upstream.SetCode("shader up(color c = 0, output color Out = 0) { Out = c * noise(P * 3); }");
    upstream->SetSubTexmap(0, new ConstantTex(AColor(0.5f, 0.25f, 1, 1)));
    map.SetCode("shader s(color a = 0, output color Out = 0) { Out = a + color(u, v, 0); }");
    map->SetSubTexmap(0, upstream.get());
    BuildGroup(*map);

    constexpr int kThreads = 16, kSamples = 200;
    auto sampleAt = [](int i) {
        TestContext sc;
        sc.p = Point3(0.01f * float(i), 0.02f * float(i), 0);
        sc.uvw = Point3(float(i % 7) / 7, float(i % 11) / 11, 0);
        return sc;
    };
    std::vector<AColor> expected;
    for (int i = 0; i < kSamples; ++i) {
        TestContext sc = sampleAt(i);
        expected.push_back(map->EvalColor(sc));
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSamples; ++i) {
                TestContext sc = sampleAt((i + t * 13) % kSamples);
                if (map->EvalColor(sc) != expected[size_t((i + t * 13) % kSamples)])
                    ++mismatches[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

} // namespace
