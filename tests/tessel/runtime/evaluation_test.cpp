// Evaluation: globals from the context, output reading by type, closures, the per-sample cache
// and string outputs.
#include "render_test_support.h"

#include "runtime/dummy_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Every test here begins with MapTestRoot, called from SetUp, before it makes any map.
class EvaluationTest : public ::testing::Test {
protected:
    void SetUp() override { MapTestRoot(); }
};

TEST_F(EvaluationTest, MapsSwitchedOffOrNoGroupGiveZeros) {
    MapHolder map;
    map.SetCode("shader s(output color Out = 0) { Out = 1; }");
    TestContext sc;
    EXPECT_EQ(Colour(*map, sc), AColor(0, 0, 0, 0)) << "no group before the first update";
    BuildGroup(*map);
    sc.doMaps = false;
    EXPECT_EQ(map->EvalColor(sc), AColor(0, 0, 0, 0));
    sc.doMaps = true;
    // Without clearing, this evaluation on the same context could be answered from what the
    // context cached during the switched-off call, so the cache is emptied before checking that a
    // switched-on map yields Out = 1 in every channel.
    sc.ClearCache();
    EXPECT_EQ(map->EvalColor(sc), AColor(1, 1, 1, 1));
}

TEST_F(EvaluationTest, OutputsAreReadByType) {
    struct Case {
        const char* code;
        AColor expected;
    };
    // A float or int output fills r, g and b alike and a vector fills them in order; alpha is 1
    // throughout, and the int 3 arrives as 3 rather than being clamped to 1.
    const Case cases[] = {
        {"shader s(output float Out = 0) { Out = 0.25; }", AColor(0.25f, 0.25f, 0.25f, 1)},
        {"shader s(output int Out = 0) { Out = 3; }", AColor(3, 3, 3, 1)},
        {"shader s(output vector Out = 0) { Out = vector(1, -2, 3); }", AColor(1, -2, 3, 1)},
        // A string output cannot feed the output layer, which keeps its default 0.5.
        {"shader s(output string Out = \"\") { Out = \"x\"; }", AColor(0.5f, 0.5f, 0.5f, 1)},
    };
    for (const Case& c : cases) {
        MapHolder map;
        map.SetCode(c.code);
        BuildGroup(*map);
        TestContext sc;
        EXPECT_EQ(Colour(*map, sc), c.expected) << c.code;
    }
}

TEST_F(EvaluationTest, OutputIndexOutOfRangeReadsTheFirstOutput) {
    MapHolder map;
    map.SetCode("shader s(output color A = 0, output color B = 0) { A = 0.25; B = 0.75; }");
    BuildGroup(*map);
    TestContext sc;
    // Index 7 and index -1 both fall outside the two outputs, so each reads A, whose 0.25 shows in
    // red; B's 0.75 is never seen.
    EXPECT_EQ(Colour(*map, sc, 7), Colour(*map, sc, 0));
    EXPECT_EQ(Colour(*map, sc, -1).r, 0.25f);
}

TEST_F(EvaluationTest, ClosureWeightIsTheColour) {
    MapHolder map;
    map.SetCode("shader s(output color Out = 0) { Out = 0.9;"
                " Ci = color(0.2, 0.3, 0.4) * emission() + color(0.1, 0, 0) * diffuse(N); }");
    BuildGroup(*map);
    TestContext sc;
    // The expected colour is the sum of the closure weights, (0.2 + 0.1, 0.3 + 0, 0.4 + 0) = (0.3,
    // 0.3, 0.4); the 0.9 written to Out does not appear.
    const AColor c = Colour(*map, sc);
    EXPECT_NEAR(c.r, 0.3f, 1e-6f);
    EXPECT_NEAR(c.g, 0.3f, 1e-6f);
    EXPECT_NEAR(c.b, 0.4f, 1e-6f);
    EXPECT_EQ(c.a, 1.0f);
}

TEST_F(EvaluationTest, GlobalsFollowTheContext) {
    MapHolder map;
    map.SetCode("shader s(output vector Out = 0) { Out = N + vector(10 * u, 100 * v, 0); }");
    BuildGroup(*map);
    TestContext sc;
    sc.uvw = Point3(0.5f, 0.25f, 0);
    sc.view = Point3(0, 0, -1); // looking at the front
    AColor c = Colour(*map, sc);
    // 5 is 10 × u = 10 × 0.5, 25 is 100 × v = 100 × 0.25, and the blue 1 is the z of the unflipped
    // normal (0, 0, 1).
    EXPECT_EQ(c, AColor(5, 25, 1, 1));
    sc.backFace = true;
    sc.view = Point3(0, 0, 1);
    c = Colour(*map, sc);
    EXPECT_EQ(c.b, -1.0f) << "a back-facing sample flips N";

    OSL::ShaderGlobals sg{};
    // The part of (0, 0.5, 0.5) along the normal is its z, so dropping it leaves (0, 0.5, 0)
    // before the sign change; sc is still the back-facing sample set above.
    sc.dpdy = Point3(0, 0.5f, 0.5f);
    FillShaderGlobals(sc, sg, 1);
    EXPECT_EQ(sg.dPdy, OSL::Vec3(0, -0.5f, 0)) << "projected on the surface, then negated";
    EXPECT_EQ(sg.Ng, OSL::Vec3(0, 0, -1));
    EXPECT_EQ(sg.raytype, 1);
    // Raising the ray level from 0 to 1 turns raytype from 1 to 0 for the same third argument.
    sc.rayLevel = 1;
    FillShaderGlobals(sc, sg, 1);
    EXPECT_EQ(sg.raytype, 0);
    EXPECT_EQ(sg.flipHandedness, 1);
}

TEST_F(EvaluationTest, OneSampleEvaluatesOncePerMode) {
    MapHolder map;
    map.SetCode("shader s(color c = 0, output color Out = 0) { Out = c; }");
    auto* constant = new ConstantTex(AColor(0.3f, 0.6f, 0.9f, 1));
    map->SetSubTexmap(0, constant);
    BuildGroup(*map);
    TestContext sc;
    EXPECT_NEAR(map->EvalMono(sc), 0.6f, 1e-6f);
    // The count is taken after the mono call, so the checks below measure only colour evaluations:
    // the first EvalColor runs the constant once more, and later calls in either mode add nothing.
    const int afterMono = constant->evaluations.load();
    const AColor first = map->EvalColor(sc);
    EXPECT_EQ(constant->evaluations.load(), afterMono + 1) << "colour is its own cache entry";
    EXPECT_EQ(map->EvalColor(sc), first);
    EXPECT_NEAR(map->EvalMono(sc), 0.6f, 1e-6f);
    EXPECT_EQ(constant->evaluations.load(), afterMono + 1) << "repeats come from the cache";
}

TEST_F(EvaluationTest, NormalPerturbationFollowsTheHeight) {
    MapHolder flat, up, down;
    flat.SetCode("shader s(output float Out = 0) { Out = 0.5; }");
    up.SetCode("shader s(output float Out = 0) { Out = 4 * P[0]; }");
    down.SetCode("shader s(output float Out = 0) { Out = -4 * P[0]; }");
    TestContext sc;
    sc.p = Point3(0.5f, 0.5f, 0);
    auto perturb = [&](OSLTex& m) {
        BuildGroup(m);
        // The one context serves three maps in turn, so its cache is cleared each time so that
        // nothing cached from an earlier map's evaluation on this context can be returned for this
        // one.
        sc.ClearCache();
        return m.EvalNormalPerturb(sc);
    };
    EXPECT_NEAR(perturb(*flat).length(), 0.0f, 1e-6f) << "a constant height bends nothing";
    // The height 4·x of up and −4·x of down have opposite slopes of 4 along x and none along y, so
    // a tilts only in x and b by the same amount the other way.
    const Point3 a = perturb(*up), b = perturb(*down);
    EXPECT_GT(std::fabs(a.x), 0.1f) << "a height changing along x tilts the normal along x";
    EXPECT_NEAR(a.y, 0.0f, 1e-6f);
    EXPECT_NEAR(a.x, -b.x, 1e-5f) << "the opposite slope tilts it the other way";
}

TEST_F(EvaluationTest, StringOutputOutsideRendering) {
    MapHolder map;
    map.SetCode("shader s(string name = \"abc\", output color Out = 0, output string Label = \"\")"
                " { Out = 1; Label = concat(name, \"-\", format(\"%d\", 7)); }");
    BuildGroup(*map);
    // name keeps its default "abc" and format("%d", 7) yields "7", so concat joins them into
    // "abc-7"; index 1 is Label, the second output.
    EXPECT_EQ(EvaluateStringOutput(*map, 1), "abc-7");
    EXPECT_EQ(EvaluateStringOutput(*map, 0), "") << "not a string";
    EXPECT_EQ(EvaluateStringOutput(*map, 2), "") << "no such output";
}

TEST_F(EvaluationTest, DummyContextDescribesNoSample) {
    DummyContext dc;
    OSL::ShaderGlobals sg{};
    FillShaderGlobals(dc, sg, 1);
    EXPECT_EQ(sg.P, OSL::Vec3(0, 0, 0));
    EXPECT_EQ(sg.N, OSL::Vec3(0, 0, 1));
    EXPECT_EQ(sg.backfacing, 1) << "the view vector points along the normal";
    AColor c;
    // A put followed by a get on the same key still misses, so a dummy context keeps no per-sample
    // cache.
    dc.PutCache(nullptr, AColor(1, 1, 1, 1));
    EXPECT_FALSE(dc.GetCache(nullptr, c));
}

} // namespace
