// Tessel Maps in rendered scenes: the example scene renders the same on one thread and on many,
// and a scene with bad map inputs still renders, with messages that name the map and the input.
#include "render_test_support.h"

#include "map/scene_map_class.h"

#include <trelm/render/hit_shade_context.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/scene_file.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class SceneRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestRoot();
        RegisterTesselMapSceneClass();
    }
    static TrelmSDK::RenderImage Render(TrelmSDK::Scene& scene, int threads) {
        TrelmSDK::Renderer renderer(threads);
        TrelmSDK::RenderImage image;
        std::string error;
        EXPECT_TRUE(renderer.Render(scene, image, {}, error)) << error;
        return image;
    }
};

TEST_F(SceneRenderTest, ExampleSceneIsTheSameOnOneThreadAndOnMany) {
    std::string error;
    auto scene = TrelmSDK::LoadSceneFile(
        fs::path(TESSEL_SOURCE_DIR) / "examples/scenes/tessel_maps.json", error);
    ASSERT_TRUE(scene) << error;
    scene->settings.width = 96;
    scene->settings.height = 60;
    const TrelmSDK::RenderImage one = Render(*scene, 1);
    const TrelmSDK::RenderImage many = Render(*scene, 4);
    ASSERT_EQ(one.pixels.size(), size_t(96 * 60 * 4));
    EXPECT_EQ(one.pixels, many.pixels);

    // The maps show: the image is not the black a map without a shader group gives.
    float ballRed = 0;
    for (int y = 20; y < 40; ++y)
        for (int x = 40; x < 56; ++x) ballRed += one.At(x, y).r;
    EXPECT_GT(ballRed / (20 * 16), 0.05f);
}

// The services example: occlusion from trace, colours from user properties, a host bitmap
// feeding a Tessel Map, a bump through the output layer.
TEST_F(SceneRenderTest, ServicesSceneShowsWhatTheServicesAnswer) {
    std::string error;
    auto scene = TrelmSDK::LoadSceneFile(
        fs::path(TESSEL_SOURCE_DIR) / "examples/scenes/tessel_services.json", error);
    ASSERT_TRUE(scene) << error;
    TrelmSDK::Renderer renderer(1);
    ASSERT_TRUE(renderer.Prepare(*scene, error)) << error;
    TrelmSDK::HitShadeContext sc;
    auto mapAt = [&](const char* map, float x, float y) {
        EXPECT_TRUE(renderer.HitContext(renderer.MakeCameraRay(x, y), sc));
        return scene->FindMap(map)->EvalColor(sc);
    };
    const AColor red = mapAt("ByProperty", 115, 125), blue = mapAt("ByProperty", 265, 110);
    EXPECT_NEAR(red.r, 0.9f, 1e-5f);
    EXPECT_NEAR(blue.b, 0.81f, 1e-5f) << "tint times gain";
    const float nearSphere = mapAt("Occlusion", 115, 192).r;
    const float open = mapAt("Occlusion", 240, 290).r;
    EXPECT_NEAR(open, 0.8f, 0.05f) << "open ground sees the sky";
    EXPECT_LT(nearSphere, open - 0.15f) << "ground beside a sphere is occluded";
    int bent = 0; // cells are flat inside and between them, and slope at their rims
    for (float x = 360; x < 440; x += 4) {
        ASSERT_TRUE(renderer.HitContext(renderer.MakeCameraRay(x, 130), sc));
        bent += scene->FindMap("Cells")->EvalNormalPerturb(sc).length() > 1e-3f;
    }
    EXPECT_GT(bent, 2) << "the crate's cells bend its normal";

    scene->settings.width = 96;
    scene->settings.height = 60;
    EXPECT_EQ(Render(*scene, 1).pixels, Render(*scene, 3).pixels);
}

TEST_F(SceneRenderTest, BadMapInputsAreReportedAndTheRenderGoesOn) {
    const std::string text = R"({
      "format": "trelm-scene", "version": 1,
      "render": { "width": 8, "height": 8 },
      "maps": [
        { "name": "Host", "class": "Checker" },
        { "name": "Good", "class": "Tessel Map",
          "params": { "OSLCode": "shader g(float f = 1, output color Out = 0) { Out = f; }",
                      "f": "high", "nosuch": 1 },
          "slots": { "f": "Host" } },
        { "name": "Broken", "class": "Tessel Map",
          "params": { "OSLCode": "shader b(output color Out = 0) { Out = ; }" } }
      ],
      "materials": [ { "name": "M", "diffuse_map": "Good" } ],
      "nodes": [ { "name": "Plane", "geometry": { "type": "plane" }, "material": "M" } ]
    })";
    MessageProbe probe;
    std::string error;
    auto scene = TrelmSDK::LoadSceneText(text, MapTestRoot(), error);
    ASSERT_TRUE(scene) << error;
    EXPECT_TRUE(probe.Saw("Tessel Map 'Good': the input 'f' expects a number"));
    EXPECT_TRUE(probe.Saw("Tessel Map 'Good': the shader has no input 'nosuch'"));
    EXPECT_TRUE(probe.Saw("Tessel Map 'Broken': its shader code does not compile"));
    const TrelmSDK::RenderImage image = Render(*scene, 2);
    EXPECT_EQ(image.width, 8);

    // Scene errors that are not about one input still stop the load, naming the map (each load
    // reports its own error, whatever the string held before).
    const std::string both = R"({ "format": "trelm-scene", "version": 1, "maps": [
        { "name": "X", "class": "Tessel Map", "params": { "OSLCode": "", "OSLPath": "a.osl" } } ] })";
    EXPECT_FALSE(TrelmSDK::LoadSceneText(both, MapTestRoot(), error));
    EXPECT_NE(error.find("maps[0].params: give the shader as OSLCode or as OSLPath"),
              std::string::npos)
        << error;
    const std::string missing = R"({ "format": "trelm-scene", "version": 1, "maps": [
        { "name": "X", "class": "Tessel Map", "params": { "OSLPath": "no/such.osl" } } ] })";
    EXPECT_FALSE(TrelmSDK::LoadSceneText(missing, MapTestRoot(), error));
    EXPECT_NE(error.find("cannot read the shader file"), std::string::npos) << error;
}

} // namespace
