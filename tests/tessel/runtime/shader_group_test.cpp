// Shader group construction: layers, renderer outputs, parameter values by host type,
// connections from Tessel Maps and foreign maps, the foreign shader mode, channel analysis and
// the rebuild rules.
#include "render_test_support.h"

#include "compile/compiled_shader_registry.h"
#include "runtime/foreign_map_registry.h"

#include <trelm/core/hold.h>

#include <gtest/gtest.h>

namespace {

// Each test starts and ends with the foreign shader mode at 1, the mode in which foreign maps are
// connected with a warning. TearDown puts it back, so a test that switches to mode 0 leaves no
// trace in the tests after it.
class ShaderGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestRoot();
        SetForeignShaderMode(1);
    }
    void TearDown() override { SetForeignShaderMode(1); }

    // A map's slot for an input is the input's name with "_map" appended, so input "f" is fed
    // through "f_map". The UTF-8 name is widened before the suffix is added.
    static void Connect(OSLTex& map, const char* input, ReferenceTarget* source) {
        SetInput(map, (TrelmSDK::FromUTF8(input) + L"_map").c_str(), source);
    }
};

// Five renderer outputs are expected: EvalColor and NormalPerturb first, then each of the shader's
// three outputs as "<root layer>.<output>". The root layer is named "SH0-" followed by the map's
// key.
TEST_F(ShaderGroupTest, OutputsMakeRendererOutputsAndOutputLayers) {
    MapHolder map;
    map.SetCode("shader two(output color Out = 0, output float Mix = 0, output string Name = \"\")"
                " { Out = color(0.5); Mix = 0.25; Name = \"n\"; }");
    BuildGroup(*map);
    const std::string root = "SH0-" + std::to_string(map->Key());
    OSL::ustring outputs[5];
    OSL::TypeDesc type = OSL::TypeString;
    type.arraylen = 5;
    ASSERT_TRUE(map->Group().shadingSystem->getattribute(map->Group().group.get(),
                                                         "renderer_outputs", type, outputs));
    EXPECT_EQ(outputs[0], "EvalColor");
    EXPECT_EQ(outputs[1], "NormalPerturb");
    EXPECT_EQ(outputs[2].string(), root + ".Out");
    EXPECT_EQ(outputs[3].string(), root + ".Mix");
    EXPECT_EQ(outputs[4].string(), root + ".Name");
    EXPECT_EQ(LayerNames(*map), (std::vector<std::string>{root, "bump0", "bump1", "bump2"}));
    EXPECT_EQ(map->Group().colorSlots.Size(), 3);
    // Of the three colour slots, only the first entry is marked connected.
    EXPECT_EQ(map->Group().connectedOutputs, (std::vector<bool>{true, false, false}));
    EXPECT_NE(map->Group().groupKey, 0u);
}

TEST_F(ShaderGroupTest, ForeignMapFeedsEachInputTypeFromOneGetter) {
    MapHolder map;
    map.SetCode(
        "shader s(float f = 0, int i = 0, color c = 0, string s = \"\", float arr[2] = {0, 0},"
        " output color Out = 0) { Out = color(f, i, c[2]); }");
    auto* constant = new ConstantTex(AColor(0.2f, 0.4f, 3.2f, 1));
    Connect(*map, "f", constant);
    Connect(*map, "i", constant);
    Connect(*map, "c", constant);
    Connect(*map, "s", constant);
    Connect(*map, "arr", constant);
    MessageProbe probe;
    BuildGroup(*map);
    // One getter layer for the map, whatever number of inputs it feeds.
    const std::vector<std::string> layers = LayerNames(*map);
    ASSERT_EQ(layers.size(), 3u);
    EXPECT_EQ(layers[0], "SH1-0");
    EXPECT_TRUE(probe.Saw("is not a Tessel Map")) << "mode 1 warns about foreign maps";

    TestContext sc;
    const AColor c = Colour(*map, sc);
    // Worked: 0.2126*0.2 + 0.7152*0.4 + 0.0722*3.2 = 0.04252 + 0.28608 + 0.23104 = 0.55964, the
    // Flt value that reaches f. Int is its truncation, 0, and c[2] reads the blue channel of Col,
    // 3.2.
    const float luminance = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 3.2f;
    EXPECT_NEAR(c.r, luminance, 1e-3f);    // "Flt"
    EXPECT_EQ(c.g, float(int(luminance))); // "Int"
    EXPECT_NEAR(c.b, 3.2f, 1e-6f);         // "Col"
    // The counter rising shows the ConstantTex itself was evaluated during shading.
    EXPECT_GT(constant->evaluations.load(), 0);
}

TEST_F(ShaderGroupTest, ForeignMapNamesLastUntilTheRegistryIsEmptied) {
    ForeignMapRegistry& registry = ForeignMapRegistry::Instance();
    // Clearing first makes naming start from an empty registry, so the names below are SH0 and SH1
    // whatever earlier tests registered.
    registry.Clear();
    MapHolder map;
    map.SetCode("shader s(color a = 0, color b = 0, output color Out = 0) { Out = a + b; }");
    auto* a = new ConstantTex(AColor(0.25f, 0, 0, 1));
    auto* b = new ConstantTex(AColor(0, 0.5f, 0, 1));
    Connect(*map, "a", a);
    Connect(*map, "b", b);
    BuildGroup(*map);
    EXPECT_EQ(registry.NameFor(a), "SH0");
    EXPECT_EQ(registry.NameFor(b), "SH1");
    SetInput(*map, L"a_map", static_cast<ReferenceTarget*>(b)); // a rebuild asks again: same names
    BuildGroup(*map);
    // After the rebuild a is no longer connected but is still counted: names are kept until the
    // registry is emptied.
    EXPECT_EQ(registry.Size(), 2u);
    TestContext sc;
    // Out = b + b = 2 * (0, 0.5, 0), so green is 1.
    EXPECT_FLOAT_EQ(Colour(*map, sc).g, 1.0f) << "b feeds both inputs";

    BroadcastNotification(kNotifyForeignMapsReset);
    EXPECT_EQ(registry.Size(), 0u);
    EXPECT_EQ(registry.Find(OSL::ustring("SH0")), nullptr);
    // NameFor hands out a name when the map has none, so b, asked first after the reset, gets SH0.
    EXPECT_EQ(registry.NameFor(b), "SH0") << "names start again from an empty registry";
}

// The upstream map's layer is "SH1-" plus its key and appears once, though it feeds both a and b.
// Its Out is tint * 0.5 = (0.1, 0.2, 0.3), and a + b doubles that back to (0.2, 0.4, 0.6).
TEST_F(ShaderGroupTest, TesselMapFeedsAnInputAndIsInstantiatedOnce) {
    MapHolder upstream, map;
    upstream.SetCode("shader up(color tint = 1, output color Out = 0) { Out = tint * 0.5; }");
    SetInput(*upstream, L"tint", AColor(0.2f, 0.4f, 0.6f, 1));
    map.SetCode("shader down(color a = 0, color b = 0, output color Out = 0) { Out = a + b; }");
    Connect(*map, "a", upstream.get());
    Connect(*map, "b", upstream.get());
    BuildGroup(*map);
    const std::string upLayer = "SH1-" + std::to_string(upstream->Key());
    EXPECT_EQ(LayerNames(*map)[0], upLayer);
    EXPECT_EQ(LayerNames(*map).size(), 3u);
    TestContext sc;
    const AColor c = Colour(*map, sc);
    EXPECT_NEAR(c.r, 0.2f, 1e-6f);
    EXPECT_NEAR(c.g, 0.4f, 1e-6f);
    EXPECT_NEAR(c.b, 0.6f, 1e-6f);
}

TEST_F(ShaderGroupTest, ModeZeroLeavesForeignMapsOutWithAnError) {
    MapHolder map;
    map.SetCode("shader s(float f = 0.75, output color Out = 0) { Out = f; }");
    Connect(*map, "f", new ConstantTex(AColor(0.1f, 0.1f, 0.1f, 1)));
    // The mode is set after Connect but before BuildGroup, and the connection still fails, so the
    // mode is read when the group is built.
    SetForeignShaderMode(0);
    MessageProbe probe;
    BuildGroup(*map);
    EXPECT_TRUE(probe.Saw("Connection failed for input 'f'"));
    EXPECT_TRUE(probe.Saw("is not a Tessel Map"));
    EXPECT_EQ(LayerNames(*map).size(), 2u);
    TestContext sc;
    EXPECT_FLOAT_EQ(Colour(*map, sc).r, 0.75f) << "the unconnected input keeps its default";
}

TEST_F(ShaderGroupTest, StructInputsReceiveTheirFields) {
    MapHolder map;
    map.SetCode("#include \"color4.h\"\n#include \"color2.h\"\n#include \"vector2.h\"\n"
                "shader s(color4 tint = {color(0), 0}, color2 c2 = {0, 0}, vector2 v2 = {0, 0},"
                " output color Out = 0)"
                " { Out = color(tint.rgb[1] * tint.a, c2.r * 10 + c2.a, v2.x * 10 + v2.y); }");
    // The three includes must resolve and the code must compile for a parameter block to exist;
    // the test stops here otherwise.
    ASSERT_NE(map->ShaderBlock(), nullptr);
    SetInput(*map, L"tint", AColor(0.2f, 0.4f, 0.6f, 0.5f)); // tint.rgb and tint.a
    SetInput(*map, L"c2", Point2(0.3f, 0.7f));               // c2.r and c2.a
    SetInput(*map, L"v2", Point2(0.25f, 0.5f));              // v2.x and v2.y
    BuildGroup(*map);
    TestContext sc;
    const AColor out = Colour(*map, sc);
    // Worked: r = tint.rgb[1] * tint.a = 0.4 * 0.5 = 0.2; g = 0.3 * 10 + 0.7 = 3.7; b = 0.25 * 10
    // + 0.5 = 3.0. Each struct field got its own component.
    EXPECT_NEAR(out.r, 0.2f, 1e-6f);
    EXPECT_NEAR(out.g, 3.7f, 1e-5f);
    EXPECT_NEAR(out.b, 3.0f, 1e-5f);
}

// Using u asks for channel 1 and getattribute("UV3") for channel 3, while "UVx", with no number,
// asks for none. Code that reads only P needs no channel but is still marked analysed.
TEST_F(ShaderGroupTest, ChannelAnalysisFindsUVAttributesAndUV) {
    MapHolder uvMap, attrMap, plain;
    uvMap.SetCode("shader s(output color Out = 0) { Out = u; }");
    attrMap.SetCode("shader s(output color Out = 0) { color c = 0; getattribute(\"UV3\", c);"
                    " getattribute(\"UVx\", c); Out = c; }");
    plain.SetCode("shader s(output color Out = 0) { Out = P; }");
    auto channels = [](OSLTex& m) {
        BuildGroup(m);
        MappingChannels mapreq, bumpreq;
        m.LocalMappingsRequired(0, mapreq, bumpreq);
        EXPECT_EQ(mapreq, bumpreq);
        return mapreq;
    };
    MappingChannels expected;
    expected.set(1);
    EXPECT_EQ(channels(*uvMap), expected);
    expected.reset().set(3);
    EXPECT_EQ(channels(*attrMap), expected);
    EXPECT_TRUE(channels(*plain).none());
    EXPECT_TRUE(plain->Group().analysed);
}

// BuildGroup on an unchanged map returns the same group. Changing f makes a new group, and
// analysed is cleared because that group has not been analysed yet.
TEST_F(ShaderGroupTest, RebuildsOnlyAfterAChange) {
    MapHolder map;
    map.SetCode("shader s(float f = 0.5, output color Out = 0) { Out = f; }");
    const OSL::ShaderGroup* first = BuildGroup(*map).get();
    EXPECT_EQ(BuildGroup(*map).get(), first) << "a second update at the same time rebuilds nothing";
    SetInput(*map, L"f", 0.25f);
    const OSL::ShaderGroup* second = BuildGroup(*map).get();
    EXPECT_NE(second, first);
    TestContext sc;
    EXPECT_FLOAT_EQ(Colour(*map, sc).r, 0.25f);
    EXPECT_FALSE(map->Group().analysed);
}

// When new code fails to compile, the map still takes the new text and its key, but shading keeps
// using the last built group with f = 0.75.
TEST_F(ShaderGroupTest, CodeThatDoesNotCompileKeepsTheLastShaderRendering) {
    MapHolder map;
    map.SetCode("shader s(float f = 0.5, output color Out = 0) { Out = color(f, 0, 0); }");
    SetInput(*map, L"f", 0.75f);
    BuildGroup(*map);
    TestContext sc;
    ASSERT_FLOAT_EQ(Colour(*map, sc).r, 0.75f);

    const std::string broken = "shader s(output color Out = 0) { Out = ; }";
    MessageProbe probe;
    map.SetCode(broken);
    BuildGroup(*map);
    EXPECT_EQ(map->Key(), CompiledShaderRegistry::SourceKeyOf(broken)) << "the code is kept";
    EXPECT_EQ(map->GetOSL(), TrelmSDK::FromUTF8(broken));
    EXPECT_FLOAT_EQ(Colour(*map, sc).r, 0.75f) << "the previous shader and its values render";
    EXPECT_TRUE(probe.Saw("does not compile"));
}

} // namespace
