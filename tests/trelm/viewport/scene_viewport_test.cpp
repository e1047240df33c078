// The scene viewport: depth between objects of different materials, the background, the
// fallback to a material's colour (with the reason) for maps without a working viewport shader,
// and a map's node called with the interpolated uv, position and real screen derivatives.
#include <trelm/core/mstr.h>
#include <trelm/scene/checker_tex.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/scene.h>
#include <trelm/viewport/hlsl_compiler.h>
#include <trelm/viewport/viewport_scene.h>
#include <trelm/viewport/viewport_source.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace TrelmSDK;
using namespace TrelmSDK::Graphics;

// A host map that answers the viewport with a hand-written node.
class NodeMap : public CheckerTex {
public:
    NodeMap(std::string name, std::string body, float gain) : source_(name, body, gain) {}
    BaseInterface* GetInterface(Interface_ID id) override {
        return id == VIEWPORT_SHADER_SOURCE_INTERFACE_ID ? &source_ : CheckerTex::GetInterface(id);
    }

private:
    class Source : public IViewportShaderSource {
    public:
        Source(std::string name, std::string body, float gain)
            : name_(std::move(name)), body_(std::move(body)), gain_(gain) {}
        bool GetViewportShader(TimeValue, ViewportShaderNode& node, std::string&) override {
            node.name = name_;
            node.nodeClass.name = name_;
            node.nodeClass.uuid = name_ + "-uuid";
            node.nodeClass.inputs = {{"gain", "float"}};
            node.nodeClass.outputs = {{"colour", "float3"}};
            node.function.uuid = node.nodeClass.uuid;
            node.function.declaration = "void " + name_ + "(float g, out float3 c)";
            node.function.body = body_;
            node.inputs["gain"].numbers = {gain_};
            return true;
        }

    private:
        std::string name_, body_;
        float gain_;
    };
    Source source_;
};

bool ViewportMissing() {
    if (ksg::HLSLCompilerAvailable() && ksg::VulkanCompute::Instance().Available() &&
        ksg::VulkanCompute::Instance().CanDraw())
        return false;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << "no HLSL compiler or drawing Vulkan device, which CI=true requires";
    return true;
}

INode* AddPlane(Scene& scene, const wchar_t* name, float size, const Point3& at,
                Material* material) {
    INode* node = scene.CreateNode(name);
    node->SetObjectRef(std::make_shared<PlaneObject>(size, size));
    node->SetObjectTM(TransMatrix(at));
    node->SetMtl(material);
    return node;
}

// An orthographic camera at +Z looking down -Z, `width` world units across.
void LookDown(Scene& scene, float width) {
    scene.camera.perspective = false;
    scene.camera.orthoWidth = width;
    scene.camera.LookAt(Point3(0, 0, 5), Point3(0, 0, 0), Point3(0, 1, 0));
}

const ksg::Float4& Pixel(const SceneViewportResult& r, int x, int y) {
    return r.image.pixels[size_t(y * r.image.width + x)];
}

void ExpectColour(const ksg::Float4& p, float r, float g, float b, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_NEAR(p[0], r, 1e-4);
    EXPECT_NEAR(p[1], g, 1e-4);
    EXPECT_NEAR(p[2], b, 1e-4);
}

TEST(SceneViewportTest, NearerObjectsCoverFartherOnesAndMapsWithoutShadersShowTheirColour) {
    if (ViewportMissing()) GTEST_SKIP() << "no HLSL compiler or Vulkan device on this machine";
    Scene scene;
    LookDown(scene, 4.0f);
    Material* red = scene.CreateMaterial("red");
    red->diffuse = Color(1, 0, 0);
    red->SetSubTexmap(Material::DIFFUSE_SLOT, scene.AddMap(std::make_shared<CheckerTex>()));
    scene.Maps().back()->SetName(L"plain");
    Material* green = scene.CreateMaterial("green");
    green->diffuse = Color(0, 1, 0);
    green->SetSubTexmap(Material::DIFFUSE_SLOT,
                        scene.AddMap(std::make_shared<NodeMap>("broken_node", "c = nonsense;", 1)));
    scene.Maps().back()->SetName(L"broken");
    // The nearer plane is drawn first, so only the depth test keeps the farther one behind it.
    AddPlane(scene, L"near", 1.0f, Point3(0.5f, 0, 1), green);
    AddPlane(scene, L"far", 1.0f, Point3(0, 0, 0), red);

    SceneViewportOptions options;
    options.width = options.height = 64; // 16 pixels a world unit
    options.background = {0.1f, 0.2f, 0.3f, 1.0f};
    SceneViewportResult result;
    std::string error;
    ASSERT_TRUE(RenderSceneViewport(scene, options, result, error)) << error;
    EXPECT_EQ(result.drawCount, 2);
    // Far plane: x in [-0.5, 0.5] (pixels 24 to 40); near one x in [0, 1] (32 to 48); both
    // y in [-0.5, 0.5] (rows 24 to 40). Planes facing the camera get the headlight's full light.
    ExpectColour(Pixel(result, 28, 32), 1, 0, 0, "far plane alone");
    ExpectColour(Pixel(result, 36, 30), 0, 1, 0, "overlap");
    ExpectColour(Pixel(result, 45, 35), 0, 1, 0, "near plane alone");
    ExpectColour(Pixel(result, 4, 4), 0.1f, 0.2f, 0.3f, "corner");
    ExpectColour(Pixel(result, 36, 20), 0.1f, 0.2f, 0.3f, "above the planes");
    ExpectColour(Pixel(result, 52, 32), 0.1f, 0.2f, 0.3f, "right of the planes");

    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_NE(result.problems[0].find("material green: map broken"), std::string::npos);
    EXPECT_NE(result.problems[0].find("does not compile"), std::string::npos);
    EXPECT_EQ(result.problems[1],
              "material red: map plain has no viewport shader (uses its colour)");

    options.width = 0;
    EXPECT_FALSE(RenderSceneViewport(scene, options, result, error));
}

TEST(SceneViewportTest, AMapsNodeSeesTheSurfacesUVPositionAndScreenDerivatives) {
    if (ViewportMissing()) GTEST_SKIP() << "no HLSL compiler or Vulkan device on this machine";
    Scene scene;
    LookDown(scene, 2.0f);
    Material* material = scene.CreateMaterial("uv");
    material->diffuse = Color(1, 1, 1);
    // u, v, and the change of u over one pixel times the image width (1 across a plane that
    // fills the view) scaled by the gain, plus the height of the surface.
    material->SetSubTexmap(
        Material::DIFFUSE_SLOT,
        scene.AddMap(std::make_shared<NodeMap>(
            "uv_node",
            "c = float3(state.tex_coord[0].x, state.tex_coord[0].y,"
            " g * ddx(state.tex_coord[0].x) * __image_x_resolution + state.position.z);",
            0.5f)));
    AddPlane(scene, L"plane", 2.0f, Point3(0, 0, 0.25f), material);

    SceneViewportOptions options;
    options.headlight = false;
    SceneViewportResult result;
    std::string error;
    // Orthographic 2 units across, then (the compiled pipeline reused) a 90 degree perspective
    // view 1 unit from the plane into an image half as high: both see x in [-1, 1] across the
    // width, and y in [-h / w, h / w] up the height.
    for (const bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "perspective" : "orthographic");
        options.width = 32;
        options.height = perspective ? 16 : 32;
        if (perspective) {
            scene.camera.perspective = true;
            scene.camera.fov = 0.5f * 3.14159265f;
            scene.camera.LookAt(Point3(0, 0, 1.25f), Point3(0, 0, 0), Point3(0, 1, 0));
        }
        ASSERT_TRUE(RenderSceneViewport(scene, options, result, error)) << error;
        EXPECT_TRUE(result.problems.empty()) << result.problems.front();
        const float halfHeight = float(options.height) / float(options.width);
        for (const auto& [x, y] : {std::pair{0, 0}, {5, 13}, {16, 8}, {31, 3}, {31, 15}}) {
            const float u = (float(x) + 0.5f) / 32.0f;
            const float worldY =
                halfHeight * (1.0f - 2.0f * (float(y) + 0.5f) / float(options.height));
            ExpectColour(Pixel(result, x, y), u, 0.5f + 0.5f * worldY, 0.75f, "pixel");
        }
    }
}

} // namespace
