// Tessel Maps in rendered scenes: the example scene renders the same on one thread and on many,
// and a scene with bad map inputs still renders, with messages that name the map and the input.
#include "render_test_support.h"

#include "map/scene_map_class.h"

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
