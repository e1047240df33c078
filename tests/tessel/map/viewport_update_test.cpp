// A map's viewport: configuration keys, UDIM limits and node names, colour management on and off,
// the parameter translator, and the registered node rendered by the host with the map's values,
// precompute results and UDIM textures.
#include "map_test_host.h"

#include "../viewport/hlsl_evaluate.h"
#include "map/viewport_update.h"
#include "viewport/color_management.h"
#include "viewport/hlsl_generator.h"
#include "viewport/hlsl_names.h"

#include <trelm/config/config_manager.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/scene.h>
#include <trelm/viewport/hlsl_compiler.h>
#include <trelm/viewport/shader_generator.h>
#include <trelm/viewport/viewport_scene.h>
#include <trelm/viewport/viewport_source.h>
#include <trelm/viewport/vulkan_compute.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using TrelmSDK::GetConfigManager;
using TrelmSDK::Graphics::ShaderInputValue;

// tex defaults to the pattern t<UDIM>.exr. Sampling at u * 2 spreads uv 0–1 over two tiles across:
// u below 0.5 reads 1001, above reads 1002. The sRGB colourspace gives the viewport a conversion
// to apply when colour management is on.
const std::string kUDIMShader =
    "shader udim(string tex = \"t<UDIM>.exr\" [[ string widget = \"filename\" ]],\n"
    "            float gain = 1, output color Cout = 0)\n"
    "{\n    Cout = gain * (color)texture(tex, u * 2, v, \"colorspace\", \"sRGB\");\n}\n";

// Writes a 4 x 4 float RGB image of one colour. As a gtest ASSERT in a void helper, a write
// failure returns from this helper only and is reported, while the calling test continues.
void WriteTile(const std::filesystem::path& path, float r, float g, float b) {
    OIIO::ImageBuf image(OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::FLOAT));
    const float colour[3] = {r, g, b};
    OIIO::ImageBufAlgo::fill(image, colour);
    ASSERT_TRUE(image.write(path.string())) << image.geterror();
}

float DecodeSRGB(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Points the map's file parameter at dir/t<UDIM>.exr.
void PointAtTiles(OSLTex& map, const std::filesystem::path& dir) {
    SetInput(map, L"tex", TrelmSDK::FromUTF8((dir / "t<UDIM>.exr").string()));
}

// Sets the two OSL keys to 1 and 64 before and after each test, and marks the colour-management
// signature stale. A test that changes them then leaves no setting behind for the next.
class ViewportUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestRoot();
        Defaults();
    }
    void TearDown() override { Defaults(); }
    static void Defaults() {
        GetConfigManager().SetInt("OSL", "ViewportColorManagement", 1);
        GetConfigManager().SetInt("OSL", "ViewportUDIMMaxCount", 64);
        oslo::MarkColorManagementSignatureStale();
    }
    // Finds the node class registered under the map's current viewport node name, then the
    // generator's library function with that class's uuid. It returns null when no class is
    // registered.
    static const TrelmSDK::Graphics::ksg::LibraryFunction* FunctionOf(const OSLTex& map) {
        const auto* node =
            TrelmSDK::Graphics::KsgTranslatorFacet::FindNodeClass(map.ViewportNode());
        return node ? TrelmSDK::Graphics::ksg::theShaderGenerator()->FindLibraryFunction(node->uuid)
                    : nullptr;
    }
};

TEST_F(ViewportUpdateTest, MissingKeysAreWrittenBackWithTheirDefaults) {
    // Removes both keys. The reads below must still return the defaults.
    ASSERT_TRUE(GetConfigManager().RemoveKey("OSL", "ViewportColorManagement"));
    ASSERT_TRUE(GetConfigManager().RemoveKey("OSL", "ViewportUDIMMaxCount"));
    EXPECT_TRUE(oslo::ViewportColorManagementEnabled());
    EXPECT_EQ(oslo::ReadViewportUDIMMaxCount(), 64);
    // These show that the reads above also wrote the defaults back into the configuration.
    EXPECT_EQ(GetConfigManager().GetInt("OSL", "ViewportColorManagement"), 1);
    EXPECT_EQ(GetConfigManager().GetInt("OSL", "ViewportUDIMMaxCount"), 64);
}

TEST_F(ViewportUpdateTest, UDIMTilesAreCappedAndEnterTheNodeName) {
    const std::filesystem::path dir = MapTestRoot() / "viewport_three_tiles";
    std::filesystem::create_directories(dir);
    // Three tiles exist, so the cap of 64 keeps them all.
    for (const char* tile : {"t1001.exr", "t1002.exr", "t1003.exr"})
        WriteTile(dir / tile, 0.5f, 0.5f, 0.5f);
    MapHolder map;
    map.SetCode(kUDIMShader);
    // The default pattern t<UDIM>.exr already produces a node before any file is set.
    ASSERT_FALSE(map->ViewportNode().empty());
    const std::string before = map->ViewportNode();
    // Changing the file name updates the node: the tiles enter its name.
    PointAtTiles(*map, dir);
    EXPECT_NE(map->ViewportNode(), before);
    std::map<std::string, std::vector<std::string>> tiles;
    std::map<std::string, int> messages;
    // Recomputes the name. It fills tiles per file parameter and counts messages by their text,
    // and the name it returns equals the stored one.
    const std::string all = ViewportNodeName(*map, tiles, messages);
    EXPECT_EQ(tiles["tex"], (std::vector<std::string>{"1001", "1002", "1003"}));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(all, map->ViewportNode());
    // rfind at position 0 tests that the name starts with this prefix.
    EXPECT_EQ(all.rfind("OSL14v", 0), 0u);

    // A cap of 2 keeps the first two tiles in order and adds one message. The name changes, since
    // tiles are part of it.
    GetConfigManager().SetInt("OSL", "ViewportUDIMMaxCount", 2);
    const std::string two = ViewportNodeName(*map, tiles, messages);
    EXPECT_EQ(tiles["tex"], (std::vector<std::string>{"1001", "1002"}));
    EXPECT_EQ(messages.count("Too many UDIMs to be supported in viewport for parameter 'tex'. "
                             "Current maximum (from trelm.ini) is 2."),
              1u);
    EXPECT_NE(two, all);

    // The same tiles map is passed again, and afterwards it has no entry at all. This shows that a
    // cap of 0 leaves no tiles and that the function resets the map.
    GetConfigManager().SetInt("OSL", "ViewportUDIMMaxCount", 0);
    messages.clear();
    ViewportNodeName(*map, tiles, messages);
    EXPECT_TRUE(tiles.empty());
    // Without tiles only the base sampler is declared.
    ASSERT_TRUE(UpdateViewportShader(*map));
    const auto* function = FunctionOf(*map);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->declaration.find("___UDIM"), std::string::npos) << function->declaration;
}

TEST_F(ViewportUpdateTest, ColorManagementOffLeavesLookupsUnconvertedAndTheSignatureZero) {
    MapHolder map;
    map.SetCode(kUDIMShader);
    const std::string on = map->ViewportNode();
    const auto* function = FunctionOf(*map);
    ASSERT_NE(function, nullptr);
    // With colour management on, the generated body calls the conversion and the signature is
    // non-zero.
    EXPECT_NE(function->body.find("apply_color_management("), std::string::npos);
    EXPECT_NE(oslo::ColorManagementSignature(), 0u);

    // With the key turned off, the first notification leaves the signature not current, and the
    // second makes it current again, with the value zero.
    GetConfigManager().SetInt("OSL", "ViewportColorManagement", 0);
    NotifyInfo stale{271, nullptr};
    ViewportNotification(*map, &stale);
    EXPECT_FALSE(oslo::ColorManagementSignatureCurrent());
    NotifyInfo refresh{273, nullptr};
    ViewportNotification(*map, &refresh);
    EXPECT_TRUE(oslo::ColorManagementSignatureCurrent());
    EXPECT_EQ(oslo::ColorManagementSignature(), 0u);
    // 273 does not update the map while colour management is off; the update itself does.
    EXPECT_EQ(map->ViewportNode(), on);
    // An explicit update regenerates the node, giving a new name and a body without the
    // conversion.
    ASSERT_TRUE(UpdateViewportShader(*map));
    EXPECT_NE(map->ViewportNode(), on);
    function = FunctionOf(*map);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->body.find("apply_color_management"), std::string::npos);
}

TEST_F(ViewportUpdateTest, TheParameterTranslatorAnswersDefaultsStringsAndComponents) {
    MapHolder map;
    // k's default is an expression, so the translator reports the map's own value for it through
    // UseDefault_k. That value is 1 while no map feeds k and 0 once one does.
    map.SetCode("shader s(float k = u, string name = \"a<UDIM>.png\" [[ string widget = "
                "\"filename\" ]], color c = color(1, 2, 3), output color Cout = 0)\n"
                "{ Cout = c * k; }\n");
    OSLTexParameterTranslator translator(*map);
    ShaderInputValue value;
    ASSERT_TRUE(
        translator.GetShaderInputValue("UseDefault_k", 0, ShaderInputValue::Type::Int, value));
    EXPECT_EQ(value.intValue, 1);
    MapHolder upstream;
    SetInput(*map, L"k_map", upstream.get());
    ASSERT_TRUE(
        translator.GetShaderInputValue("UseDefault_k", 0, ShaderInputValue::Type::Int, value));
    EXPECT_EQ(value.intValue, 0);
    // Strings go to the viewport as an int hash of the value, with <UDIM> replaced by the first
    // tile: "a<UDIM>.png" hashes as "a1001.png".
    ASSERT_TRUE(translator.GetShaderInputValue("name", 0, ShaderInputValue::Type::Int, value));
    EXPECT_EQ(value.intValue, oslo::StringHash("a1001.png"));
    // A component suffix selects one channel; ".y" of color(1, 2, 3) is 2.
    ASSERT_TRUE(translator.GetShaderInputValue("c.y", 0, ShaderInputValue::Type::Float, value));
    EXPECT_EQ(value.numbers[0], 2.0f);
    ASSERT_TRUE(translator.GetShaderInputValue("c", 0, ShaderInputValue::Type::Float3, value));
    EXPECT_EQ(value.type, ShaderInputValue::Type::Float3);
    EXPECT_EQ(value.numbers[2], 3.0f);
    // This name is answered with success but carries no value, only the type None.
    ASSERT_TRUE(translator.GetShaderInputValue("osl_tex_coord_remap", 0,
                                               ShaderInputValue::Type::None, value));
    EXPECT_EQ(value.type, ShaderInputValue::Type::None);
    EXPECT_FALSE(translator.GetShaderInputValue("nosuch", 0, ShaderInputValue::Type::Float, value));
}

TEST_F(ViewportUpdateTest, TexturesAreReadOnceUntilTheirFileChanges) {
    const std::filesystem::path dir = MapTestRoot() / "viewport_texture_cache";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "c.exr";
    WriteTile(file, 0.25f, 0.5f, 0.75f);
    std::vector<std::string> problems;
    // pixels[5][1] is the green of the sixth pixel, 0.5. The second call returns the same object,
    // so the file is read only once.
    const auto first = ViewportTexture(file.string(), problems);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pixels[5][1], 0.5f);
    EXPECT_EQ(ViewportTexture(file.string(), problems), first);

    // Rewritten (a later time stamp, whatever the clock's resolution): read again.
    const auto written = std::filesystem::last_write_time(file);
    WriteTile(file, 1.0f, 0.0f, 0.0f);
    // The time stamp is moved 2 seconds on, so the change is seen even where the file system
    // stores coarse times. The next call then reads the red image.
    std::filesystem::last_write_time(file, written + std::chrono::seconds(2));
    const auto second = ViewportTexture(file.string(), problems);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pixels[5][0], 1.0f);

    std::filesystem::remove(file);
    // A deleted file yields null and appends exactly one problem. The earlier successful reads
    // added none.
    EXPECT_EQ(ViewportTexture(file.string(), problems), nullptr);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot read texture"), std::string::npos) << problems[0];
}

TEST_F(ViewportUpdateTest, TheNodeRendersTheMapsUDIMTexturesWithAndWithoutColorManagement) {
    std::string missing;
    VIEWPORT_REQUIRE_EVALUATION();
    const std::filesystem::path dir = MapTestRoot() / "viewport_tiles";
    std::filesystem::create_directories(dir);
    WriteTile(dir / "t1001.exr", 0.5f, 0.25f, 1.0f);
    WriteTile(dir / "t1002.exr", 0.2f, 0.8f, 0.0f);
    MapHolder map;
    map.SetCode(kUDIMShader);
    PointAtTiles(*map, dir);
    SetInput(*map, L"gain", 2.0f);

    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed ? "colour management on" : "colour management off");
        // Each pass sets the key and marks the signature stale before the update, so the node is
        // regenerated with or without the conversion.
        GetConfigManager().SetInt("OSL", "ViewportColorManagement", managed ? 1 : 0);
        oslo::MarkColorManagementSignatureStale();
        ASSERT_TRUE(UpdateViewportShader(*map));
        std::vector<std::string> problems;
        // The values for time 0 that the host binds to the node's inputs, including gain and the
        // UDIM textures.
        const auto inputs = ViewportInputValues(*map, 0, problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        TrelmSDK::Graphics::ksg::ViewportImage image;
        std::string error;
        // Renders the map's node alone. The result is read row by row with 8 pixels per row.
        ASSERT_TRUE(TrelmSDK::Graphics::ksg::RenderNode(map->ViewportNode(), inputs, {}, 8, 3, "",
                                                        image, error))
            << error;
        // gain is 2, so with colour management the stored value is decoded first. For example,
        // left red 0.5 gives 2 × 0.214 ≈ 0.428 when managed and 1.0 when not.
        const auto expect = [&](float value) {
            return 2.0f * (managed ? DecodeSRGB(value) : value);
        };
        // u * 2 < 1 on the left half reads tile 1001, the right half tile 1002 (rows with v < 1:
        // at v = 1 the tile would be 1011).
        const float left[3] = {0.5f, 0.25f, 1.0f}, right[3] = {0.2f, 0.8f, 0.0f};
        for (int y = 0; y < 2; ++y)
            for (int k = 0; k < 3; ++k) {
                // Columns 1 and 6 lie in the left and right halves of each row.
                EXPECT_NEAR(image.pixels[size_t(y * 8 + 1)][k], expect(left[k]), 1e-5);
                EXPECT_NEAR(image.pixels[size_t(y * 8 + 6)][k], expect(right[k]), 1e-5);
            }
    }
}

TEST_F(ViewportUpdateTest, TheHostsSceneViewportDrawsTheMapsNodeWithItsCurrentValues) {
    VIEWPORT_REQUIRE_EVALUATION();
    using namespace TrelmSDK::Graphics;
    MapHolder map;
    map.SetCode("shader uvk(float k = 0.5, output color Cout = 0)\n"
                "{\n    Cout = color(u, v * v, k);\n}\n");
    // The map hands the host its viewport shader through this interface. The node's name must
    // match the map's node, and its function and class share one uuid.
    auto* source = dynamic_cast<IViewportShaderSource*>(
        map->GetInterface(VIEWPORT_SHADER_SOURCE_INTERFACE_ID));
    ASSERT_NE(source, nullptr);
    ViewportShaderNode node;
    std::string problem;
    ASSERT_TRUE(source->GetViewportShader(0, node, problem)) << problem;
    EXPECT_EQ(node.name, map->ViewportNode());
    EXPECT_EQ(node.function.uuid, node.nodeClass.uuid);

    // A 2 x 2 plane that fills an orthographic view 2 units wide: pixel (x, y) of 32 x 32 sees
    // u = (x + 0.5) / 32 and v = 1 - (y + 0.5) / 32.
    TrelmSDK::Scene scene;
    scene.camera.perspective = false;
    scene.camera.orthoWidth = 2.0f;
    scene.camera.LookAt(TrelmSDK::Point3(0, 0, 5), TrelmSDK::Point3(0, 0, 0),
                        TrelmSDK::Point3(0, 1, 0));
    TrelmSDK::Material* material = scene.CreateMaterial("tessel");
    material->SetSubTexmap(TrelmSDK::Material::DIFFUSE_SLOT, map.get());
    TrelmSDK::INode* plane = scene.CreateNode(L"plane");
    plane->SetObjectRef(std::make_shared<TrelmSDK::PlaneObject>(2.0f, 2.0f));
    plane->SetMtl(material);
    SceneViewportOptions options;
    options.width = options.height = 32;
    options.headlight = false;
    // Draws the scene and checks red u, green v * v and blue as given at a few pixels.
    const auto draw = [&](const std::function<float(float, float)>& blue,
                          size_t expectedProblems) -> std::vector<std::string> {
        SceneViewportResult result;
        std::string error;
        EXPECT_TRUE(RenderSceneViewport(scene, options, result, error)) << error;
        if (result.image.pixels.size() != 32 * 32) return result.problems;
        EXPECT_EQ(result.problems.size(), expectedProblems)
            << (result.problems.empty() ? std::string() : result.problems.front());
        // Corner and middle pixels. For example, (16, 16) gives u = 16.5 / 32 = 0.515625 and v =
        // 0.484375, so green is about 0.2346.
        for (const auto& [x, y] : {std::pair{0, 0}, {7, 25}, {16, 16}, {31, 2}, {28, 30}}) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            const float u = (float(x) + 0.5f) / 32.0f, v = 1.0f - (float(y) + 0.5f) / 32.0f;
            const auto& pixel = result.image.pixels[size_t(y * 32 + x)];
            EXPECT_NEAR(pixel[0], u, 1e-4);
            EXPECT_NEAR(pixel[1], v * v, 1e-4);
            EXPECT_NEAR(pixel[2], blue(u, v), 1e-4);
        }
        return result.problems;
    };
    // Drawing again after k changes shows that the viewport uses the map's current value, not the
    // value captured the first time.
    for (const float k : {0.5f, 0.125f}) {
        SCOPED_TRACE(k);
        SetInput(*map, L"k", k);
        draw([k](float, float) { return k; }, 0);
    }

    // Maps feeding maps: each feeding node is called first and its first output replaces the
    // input; blue is then the composition of the maps at the pixel's u and v.
    const std::string ramp = "shader ramp(float s = 1, output float F = 0) { F = s * u * u; }\n";
    MapHolder outer, inner;
    outer.SetCode(ramp);
    inner.SetCode(ramp);
    SetInput(*outer, L"s", 0.5f);
    SetInput(*inner, L"s", 2.0f);
    // outer has s 0.5 and feeds k, so blue is 0.5 u².
    SetInput(*map, L"k_map", outer.get());
    {
        SCOPED_TRACE("a float output into a float input");
        draw([](float u, float) { return 0.5f * u * u; }, 0);
    }
    {
        // Two maps of one shader: their functions and inputs must not mix.
        SCOPED_TRACE("three levels");
        // inner (s 2) now feeds outer's s, so outer is 2u² · u² = 2u⁴. Both maps use one shader,
        // yet their s values stay separate.
        SetInput(*outer, L"s_map", inner.get());
        draw([](float u, float) { return 2.0f * u * u * u * u; }, 0);
    }
    MapHolder rgb, weigh;
    rgb.SetCode("shader rgb(output color C = 0) { C = color(u, v, 1 - u); }\n");
    weigh.SetCode("shader weigh(color c = 0, output float F = 0)\n"
                  "{ F = 0.5 * c[0] + 0.25 * c[1] + 0.125 * c[2]; }\n");
    {
        SCOPED_TRACE("a colour output into a float input is the mean of its channels");
        // C is (u, v, 1 − u); its mean (u + v + 1 − u) / 3 is (v + 1) / 3.
        SetInput(*map, L"k_map", rgb.get());
        draw([](float, float v) { return (v + 1.0f) / 3.0f; }, 0);
    }
    {
        SCOPED_TRACE("a float output into a colour input is grey");
        // outer is still fed by inner and gives 2u⁴. As grey in all three channels, weigh's sum is
        // (0.5 + 0.25 + 0.125) × 2u⁴ = 0.875 × 2u⁴.
        SetInput(*map, L"k_map", weigh.get());
        SetInput(*weigh, L"c_map", outer.get());
        draw([](float u, float) { return 0.875f * 2.0f * u * u * u * u; }, 0);
    }

    MapHolder red, green;
    {
        // Two shaders that both read a colour-managed texture: each node binds its own texture,
        // and the colour conversions they both carry are defined once.
        SCOPED_TRACE("textures in two nodes");
        const std::filesystem::path dir = MapTestRoot() / "viewport_feed";
        std::filesystem::create_directories(dir);
        WriteTile(dir / "a.exr", 0.5f, 0.25f, 1.0f);
        WriteTile(dir / "b.exr", 0.2f, 0.8f, 0.0f);
        // Builds a shader named tex plus the channel digit, which outputs that channel of the file
        // times s, and points it at the file in dir.
        const auto texture = [&](MapHolder& holder, const char* channel, const char* file) {
            holder.SetCode(std::string("shader tex") + channel +
                           "(string tex = \"\" [[ string widget = \"filename\" ]],\n"
                           "    float s = 1, output float F = 0)\n{ F = s * "
                           "((color)texture(tex, u, v, \"colorspace\", \"sRGB\"))[" +
                           channel + "]; }\n");
            SetInput(*holder, L"tex", TrelmSDK::FromUTF8((dir / file).string()));
        };
        texture(red, "0", "a.exr");
        texture(green, "1", "b.exr");
        SetInput(*map, L"k_map", red.get());
        SetInput(*red, L"s_map", green.get());
        // red reads 0.5 from a.exr, and its s is green's 0.8 from b.exr; green's own s stays at 1.
        // Both are decoded, since colour management is on by the fixture's default.
        draw([](float, float) { return DecodeSRGB(0.5f) * DecodeSRGB(0.8f); }, 0);
    }

    // Deeper than eight maps the chain is cut: the last map followed shows its own s (1).
    std::vector<std::unique_ptr<MapHolder>> chain;
    // Ten ramp maps named R1 to R10. Each one after the first feeds the s of the map before it,
    // and R1 feeds k.
    for (int i = 0; i < 10; ++i) {
        chain.push_back(std::make_unique<MapHolder>());
        chain.back()->SetCode(ramp);
        (*chain.back())->SetName(L"R" + std::to_wstring(i + 1));
        if (i == 0)
            SetInput(*map, L"k_map", chain.back()->get());
        else
            SetInput(**chain[size_t(i - 1)], L"s_map", chain.back()->get());
    }
    {
        SCOPED_TRACE("a chain cut after eight maps");
        // R1 to R8 are followed. R8 ignores R9 and uses its own s of 1, giving u², and each of the
        // eight levels adds a factor of u², so the result is u^16. One problem names R9.
        const auto problems = draw([](float u, float) { return std::pow(u, 16.0f); }, 1);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("input s is fed by map R9, more than 8 maps down"),
                  std::string::npos)
            << problems[0];
    }

    // A map without a viewport shader (closures do not translate): the input keeps its own value
    // and the panel says so.
    MapHolder untranslated;
    // The closure output keeps this map from translating to the viewport, while the shader still
    // compiles.
    untranslated.SetCode("shader glow(output float F = 0, output closure color C = 0)\n"
                         "{ F = u; C = emission(); }\n");
    ASSERT_FALSE(untranslated->GetOSO().empty()) << "the feeder must compile, yet not translate";
    untranslated->SetName(L"Feeder");
    SetInput(*map, L"k_map", untranslated.get());
    // k is set so that the untranslated feeder's fallback is visible as blue 0.25, along with one
    // problem naming Feeder.
    SetInput(*map, L"k", 0.25f);
    {
        SCOPED_TRACE("a feeder without a viewport shader");
        const auto problems = draw([](float, float) { return 0.25f; }, 1);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("input k is fed by map Feeder, which the viewport does not "
                                   "draw: it shows the input's own value"),
                  std::string::npos)
            << problems[0];
    }
}

} // namespace
