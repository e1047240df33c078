// The renderer services answered through a real scene and the renderer's own shading contexts:
// attributes, user properties, transforms into the camera spaces, trace and its messages, and
// texture lookups with and without colour management.
#include "render_test_support.h"

#include "map/scene_map_class.h"
#include "runtime/dummy_context.h"
#include "runtime/node_property_manager.h"
#include "runtime/trelm_render_services.h"

#include <trelm/render/hit_shade_context.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/active_scene.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/scene_file.h>

#include <gtest/gtest.h>

namespace {

// A plane facing a camera straight above it (one pixel covers less than a texel of the test
// texture), a box standing on the plane beside the image centre, and a scene-file map "Probe"
// whose code each test sets.
const char* kScene = R"({
  "format": "trelm-scene", "version": 1,
  "render": { "width": 400, "height": 400 },
  "camera": { "projection": "perspective", "fov": 40, "near": 0.5, "far": 200,
              "position": [0, 0, 10], "target": [0, 0, 0], "up": [0, 1, 0] },
  "maps": [
    { "name": "Probe", "class": "Tessel Map",
      "params": { "OSLCode": "shader probe(output color Out = 0) { Out = 0; }" } },
    { "name": "Bitmap", "class": "Bitmap", "params": { "file": "TILES" } }
  ],
  "materials": [ { "name": "M", "diffuse_map": "Probe" } ],
  "nodes": [
    { "name": "Floor", "geometry": { "type": "plane", "width": 8, "length": 8 }, "material": "M",
      "user_properties": "gain = 0.5\ncount = 12\ntint = [1, 0.5, 0]\nlabel = abc",
      "wire_color": "#0000FF", "gbuffer_id": 7 },
    { "name": "Block", "geometry": { "type": "box", "size": [1, 1, 2] }, "position": [2, 0, 1] }
  ]
})";

// Each test sees a freshly loaded scene, so changes one test makes to the probe's code or to the
// scene's nodes do not reach the next.
class RenderServicesTest : public ::testing::Test {
protected:
    // The scene class is registered before loading because the scene text declares maps of class
    // "Tessel Map".
    void SetUp() override {
        MapTestRoot();
        RegisterTesselMapSceneClass();
        LoadScene();
    }
    // Loads the scene (again: host bitmaps take the colour management of their loading time).
    void LoadScene() {
        std::string text = kScene;
        const std::string tiles = std::string(TESSEL_SOURCE_DIR) + "/examples/textures/tiles.png";
        // "TILES" is five characters and occurs once in kScene, as the Bitmap map's file, so this
        // swaps it for the absolute path of the example texture.
        text.replace(text.find("TILES"), 5, tiles);
        std::string error;
        scene_ = TrelmSDK::LoadSceneText(text, MapTestRoot(), error);
        ASSERT_TRUE(scene_) << error;
        // Probe is declared with class "Tessel Map", which is what the cast to OSLTex relies on.
        probe_ = static_cast<OSLTex*>(scene_->FindMap("Probe"));
        ASSERT_TRUE(renderer_.Prepare(*scene_, error)) << error;
    }
    // Colour management is switched back on because the texture test turns it off for part of its
    // loop, and later tests expect it on.
    void TearDown() override { TrelmSDK::GetColorPipelineMgr().SetColorManagementActive(true); }

    // The colour of the probe map with code at the surface seen through pixel (x, y).
    // An empty code keeps the map's current one.
    AColor ProbeAt(const std::string& code, float x = 200, float y = 200) {
        if (!code.empty()) probe_->FixedBlock()->SetValue(kOSLCode, 0, TrelmSDK::FromUTF8(code));
        Interval valid = FOREVER;
        // Updating at time 0 rebuilds the group from the code just set, before the sample is
        // shaded.
        probe_->Update(0, valid);
        // The hit fills context_ for the ray through pixel (x, y); a miss is reported, but the map
        // is still evaluated on whatever the context then holds.
        EXPECT_TRUE(renderer_.HitContext(renderer_.MakeCameraRay(x, y), context_));
        return Colour(*probe_, context_);
    }
    static std::string Shader(const std::string& body) {
        return "shader probe(output color Out = 0) { " + body + " }";
    }

    std::unique_ptr<TrelmSDK::Scene> scene_;
    OSLTex* probe_ = nullptr;
    TrelmSDK::Renderer renderer_{1};
    // One context is reused by every ProbeAt call and by the host bitmap lookups in the texture
    // test.
    TrelmSDK::HitShadeContext context_;
};

TEST_F(RenderServicesTest, AttributesAnswerOnlyTheirOwnType) {
    struct Case {
        const char* body;
        AColor expected;
    };
    // Each case pairs a request with one of a wrong type: renderer:version reaches an int as 27000
    // but fails into a float, leaving f at -1; camera:clip gives near 0.5 and far 200, shown as
    // 200 / 100 = 2; the resolution is 400 × 400; the user properties give 0.5 + 12 = 12.5 and 0.5
    // + 1 = 1.5, while count read into a float fails; an unknown name returns 0 and leaves c at
    // 0.5.
    const Case cases[] = {
        {"int version = 0; float f = -1; int okf = getattribute(\"renderer:version\", f);"
         " getattribute(\"renderer:version\", version); Out = color(version == 27000, okf, f);",
         AColor(1, 0, -1, 1)},
        {"point p = 0; float f = -1; int ok = getattribute(\"UV150\", p);"
         " Out = color(ok, p[0], getattribute(\"UV2\", f));",
         AColor(1, 0, 0, 1)},
        {"float c[2]; getattribute(\"camera:clip\", c); Out = color(c[0], c[1] / 100, 0);",
         AColor(0.5f, 2, 0, 1)},
        {"int r[2]; getattribute(\"camera:resolution\", r); string p = \"\";"
         " getattribute(\"camera:projection\", p); Out = color(r[0], r[1], p == \"perspective\");",
         AColor(400, 400, 1, 1)},
        {"float g = 0; int n = 0; color t = 0; string l = \"\"; float bad = -1;"
         " getattribute(\"usr_gain\", g); getattribute(\"usr_count\", n);"
         " getattribute(\"usr_tint\", t); getattribute(\"usr_label\", l);"
         " int okBad = getattribute(\"usr_count\", bad);"
         " Out = color(g + n, t[1] + (l == \"abc\"), okBad);",
         AColor(12.5f, 1.5f, 0, 1)},
        {"color w = 0; int id = 0; string name = \"\"; getattribute(\"wireColor\", w);"
         " getattribute(\"gBufID\", id); int other = getattribute(\"Floor\", \"nodeName\", name);"
         " Out = w + color(0, id, other);",
         AColor(0, 7, 1, 1)}, // "#0000FF" is blue: 0xFF0000 with red in the low byte
        {"color c = 0.5; int ok = getattribute(\"SHnothere\", c); Out = color(ok, c[0], 0);",
         AColor(0, 0.5f, 0, 1)},
    };
    for (const Case& c : cases) {
        const AColor got = ProbeAt(Shader(c.body));
        // Alpha is compared as well, and every case expects 1.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-5f) << c.body;
    }
}

TEST_F(RenderServicesTest, UserPropertiesFollowTheNodeAfterItChanges) {
    const std::string code = Shader("float g = 0; getattribute(\"usr_gain\", g); Out = g;");
    EXPECT_FLOAT_EQ(ProbeAt(code).r, 0.5f);
    scene_->FindNode(L"Floor")->SetUserPropBuffer(L"gain = 0.25");
    EXPECT_FLOAT_EQ(ProbeAt(code).r, 0.5f) << "the cached set stands until the host says";
    scene_->FlushNodeChanges(); // notification 132 for the node
    EXPECT_FLOAT_EQ(ProbeAt(code).r, 0.25f);

    // Without the cache a property is read as the type asked: an integer text as a float too.
    auto* global = dynamic_cast<OSLGlobalInterface*>(
        TrelmSDK::GetCOREInterface(NODE_PROPERTY_MANAGER_INTERFACE_ID));
    ASSERT_NE(global, nullptr);
    NodePropertyManager& manager = *global->GetNodePropertyManager();
    scene_->FindNode(L"Floor")->SetUserPropBuffer(L"count = 12");
    const std::string asFloat =
        Shader("float c = -1; int ok = getattribute(\"usr_count\", c); Out = color(ok, c, 0);");
    // With the cache in use this float request fails and c keeps its -1, as usr_count did in the
    // attribute cases above.
    EXPECT_EQ(ProbeAt(asFloat), AColor(0, -1, 0, 1));
    TrelmSDK::GetConfigManager().SetInt("OSL", "use_property_cache", 0);
    // Refresh is called after the config change, and UseCache then reports the cache off; the same
    // float request now succeeds with 12.
    manager.Refresh();
    EXPECT_FALSE(manager.UseCache());
    EXPECT_EQ(ProbeAt(asFloat), AColor(1, 12, 0, 1));
    // The setting is restored and refreshed so that later tests read properties through the cache
    // again.
    TrelmSDK::GetConfigManager().SetInt("OSL", "use_property_cache", 1);
    manager.Refresh();
}

TEST_F(RenderServicesTest, CameraSpacesFollowTheScenesCamera) {
    // The floor's centre lies straight ahead: 10 units in front of the camera.
    AColor c = ProbeAt(Shader("Out = transform(\"camera\", P);"));
    EXPECT_NEAR(c.r, 0.0f, 1e-3f);
    EXPECT_NEAR(c.b, -10.0f, 1e-3f) << "the camera looks down its -z axis";
    c = ProbeAt(Shader("Out = transform(\"camera\", \"world\", point(0, 0, -10));"));
    EXPECT_NEAR(c.b, 0.0f, 1e-3f) << "out of camera space is the inverse";
    // The image centre is the middle of NDC and raster space.
    c = ProbeAt(Shader("Out = transform(\"raster\", P);"));
    // The camera looks at the floor's centre, so that point projects to the middle of the 400 ×
    // 400 image, pixel 200, within a little over half a pixel.
    EXPECT_NEAR(c.r, 200.0f, 0.6f);
    EXPECT_NEAR(c.g, 200.0f, 0.6f);
    c = ProbeAt(Shader("point a = transform(\"screen\", \"NDC\", point(-1, 1, 0.5));"
                       " point b = transform(\"screen\", \"NDC\", point(1, -1, 0.5));"
                       " Out = color(a[0] + a[1], b[0], b[1]);"));
    // Screen corner (-1, 1) maps to NDC (0, 0) and (1, -1) to (1, 1), so NDC starts at the top
    // left with y growing downward.
    EXPECT_NEAR(c.r, 0.0f, 1e-5f);
    EXPECT_NEAR(c.g, 1.0f, 1e-5f);
    EXPECT_NEAR(c.b, 1.0f, 1e-5f);

    // The code is set and the map updated by hand because ProbeAt always shades the renderer's hit
    // context; with the dummy context object space is the world, so (1, 2, 3) comes through
    // unchanged.
    DummyContext dummy;
    probe_->FixedBlock()->SetValue(
        kOSLCode, 0,
        TrelmSDK::FromUTF8(Shader("Out = transform(\"object\", \"world\", "
                                  "point(1, 2, 3));")));
    Interval valid = FOREVER;
    probe_->Update(0, valid);
    EXPECT_EQ(Colour(*probe_, dummy), AColor(1, 2, 3, 1));
}

TEST_F(RenderServicesTest, TraceFindsTheSceneAndReportsThroughMessages) {
    // getmessage from "other" is expected to find nothing, so the blue channel stays 0 in both
    // traces.
    const char* body = "int h = -1; float d = -1; int other = getmessage(\"other\", \"hit\", h);"
                       " trace(P, DIR); getmessage(\"trace\", \"hit\", h);"
                       " getmessage(\"trace\", \"hitdist\", d); Out = color(h, d, other);";
    auto traced = [&](const char* dir) {
        std::string b = body;
        // "DIR" is three characters, replaced by the direction expression of each trace.
        b.replace(b.find("DIR"), 3, dir);
        return ProbeAt(Shader(b));
    };
    // Upward from the floor's centre the ray misses, and the expected black means h and d are both
    // read back as 0.
    const AColor up = traced("vector(0, 0, 1)");
    EXPECT_EQ(up, AColor(0, 0, 0, 1)) << "nothing above the floor's centre";
    // The block is 1 wide and centred at x = 2, so its near face lies at x = 2 − 0.5 = 1.5,
    // straight along +x from the floor's centre at the origin.
    const AColor towardsBlock = traced("vector(1, 0, 0)");
    EXPECT_EQ(towardsBlock.r, 1.0f);
    EXPECT_NEAR(towardsBlock.g, 1.5f, 1e-3f) << "the block's near face is 1.5 units away";
    // With maxdist 1 the block at 1.5 is out of reach, so trace returns 0.
    const AColor limited = ProbeAt(Shader("Out = trace(P, vector(1, 0, 0), \"maxdist\", 1.0);"));
    EXPECT_EQ(limited.r, 0.0f) << "a hit beyond the maximum distance is none";
}

TEST_F(RenderServicesTest, TexturesAgreeWithTheHostBitmapWithAndWithoutColourManagement) {
    const std::string file = std::string(TESSEL_SOURCE_DIR) + "/examples/textures/tiles.png";
    const std::string code =
        "shader probe(string f = \"\" [[ string widget = \"filename\" ]], output color Out = 0)"
        " { Out = texture(f, u, 1 - v, \"interp\", \"smartcubic\"); }";
    // Each pass sets colour management before reloading the scene, since the host bitmap takes the
    // setting in force when it loads.
    for (bool managed : {true, false}) {
        TrelmSDK::GetColorPipelineMgr().SetColorManagementActive(managed);
        LoadScene();
        Texmap* bitmap = scene_->FindMap("Bitmap");
        // This first call installs the code and rebuilds the map so that its shader block has the
        // input f; the colour it returns is not used.
        ProbeAt(code);
        IParamBlock2* block = probe_->ShaderBlock();
        // Index 0 is f, the shader's first parameter, which receives the absolute path of the same
        // texture the Bitmap map loads.
        block->SetValue(block->IndextoID(0), 0, TrelmSDK::FromUTF8(file));
        for (float x : {140.0f, 210.0f, 270.0f}) {
            // An empty code keeps the current shader, so only the new file name is picked up by
            // the update inside ProbeAt.
            const AColor osl = ProbeAt("", x, x);
            // The same pixel is hit again so that the host bitmap is evaluated on a context
            // describing exactly that sample.
            renderer_.HitContext(renderer_.MakeCameraRay(x, x), context_);
            const AColor host = bitmap->EvalColor(context_);
            // Only r, g and b are compared, within 2e-3, at three pixels along the image diagonal.
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(osl[i], host[i], 2e-3f) << "managed " << managed << " at " << x;
        }
    }
}

} // namespace
