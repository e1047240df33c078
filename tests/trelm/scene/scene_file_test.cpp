/*
 * Loads JSON scenes through LoadSceneText and LoadSceneFile and checks two things: what a good
 * scene yields (settings, nodes, maps, materials, mapping channels), and that bad input is refused
 * with a message saying where and what. SceneWith and ErrorOf let each bad case give only a
 * fragment and the substring expected in the error. One test checks that the colour pipeline's
 * rendering space changes only when a load succeeds. That pipeline and the map registry are
 * process-wide, so the colour test sets the space back to "linear" when it ends.
 */
#include <trelm/scene/bitmap_tex.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/object.h>
#include <trelm/scene/particle_system.h>
#include <trelm/scene/scene_file.h>
#include <trelm/scene/texmap_registry.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

using namespace TrelmSDK;

namespace {

const std::filesystem::path kScenes = std::filesystem::path(TESSEL_SOURCE_DIR) / "examples/scenes";

// A minimal valid scene with one extra top-level JSON fragment spliced in.
std::string SceneWith(const std::string& extra) {
    // SceneWith("") gives {"format": "trelm-scene", "version": 1}, and SceneWith(R"("nodes": [])")
    // gives {"format": "trelm-scene", "version": 1, "nodes": []}; the comma is added only for a
    // non-empty fragment, so the base text stays valid JSON.
    return R"({"format": "trelm-scene", "version": 1)" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Loads text and returns the error (empty when it loaded).
std::string ErrorOf(const std::string& text) {
    std::string error;
    auto scene = LoadSceneText(text, kScenes, error);
    // Every caller also checks the loader's contract: a null scene comes with a non-empty error,
    // and a returned scene comes with an empty one.
    EXPECT_EQ(scene == nullptr, !error.empty()) << error;
    return error;
}

} // namespace

TEST(SceneFile, ShowcaseLoadsEveryKindOfEntry) {
    std::string error;
    auto scene = LoadSceneFile(kScenes / "showcase.json", error);
    ASSERT_TRUE(scene) << error;
    EXPECT_EQ(scene->settings.width, 640);
    EXPECT_EQ(scene->settings.samplesPerAxis, 2);
    // The expected value is 36 frames times the ticks per frame, so settings.time holds ticks, not
    // frames.
    EXPECT_EQ(scene->settings.time, 36 * GetTicksPerFrame());
    EXPECT_EQ(scene->Nodes().size(), 5u);
    EXPECT_EQ(scene->lights.size(), 2u);
    INode* ball = scene->FindNode(L"Ball");
    ASSERT_TRUE(ball);
    EXPECT_EQ(ball->GetGBufID(), 3);
    EXPECT_EQ(ball->GetWireColor(), 0x000000FFu); // "#FF0000": red in the low byte
    MSTR tint;
    EXPECT_TRUE(ball->GetUserPropString(L"tint", tint));
    EXPECT_EQ(tint, L"[1, 0.5, 0]");
    EXPECT_EQ(ball->GetObjectTM().GetTrans(), Point3(0, 0, 1));
    ASSERT_TRUE(ball->GetMtl());
    // dynamic_cast gives null when the diffuse map is not a BitmapTex, so the assert below checks
    // both that there is a map and that it has this class.
    auto* tiles = dynamic_cast<BitmapTex*>(ball->GetMtl()->GetSubTexmap(Material::DIFFUSE_SLOT));
    ASSERT_TRUE(tiles);
    EXPECT_TRUE(std::filesystem::exists(tiles->GetFileName()));
    EXPECT_EQ(tiles->uvGen.uTiling, 2);
    Texmap* boxes = scene->FindMap("Boxes");
    ASSERT_TRUE(boxes);
    // Pointer equality shows that a slot naming another map holds that same map object, not a
    // copy.
    EXPECT_EQ(boxes->GetSubTexmap(0), scene->FindMap("Warm"));
    INode* fountain = scene->FindNode(L"Fountain");
    ASSERT_TRUE(fountain && fountain->GetObjectRef()->GetParticleInterface());
    // IsLoaded is checked only after Update at the render time; LastError gives the reason if the
    // bitmap was not read.
    const Interval valid = scene->Update(scene->settings.time);
    EXPECT_TRUE(valid.InInterval(scene->settings.time));
    EXPECT_TRUE(tiles->IsLoaded()) << tiles->LastError();
}

TEST(SceneFile, MappingChannelsAreReadPerNode) {
    std::string error;
    auto scene = LoadSceneText(SceneWith(R"("nodes": [{"name": "P", "geometry": {"type": "plane"},
        "channels": {"2": {"scale": [2, 3, 1], "offset": [0.5, 0, 0]}}}])"),
                               kScenes, error);
    ASSERT_TRUE(scene) << error;
    const Object* obj = scene->FindNode(L"P")->GetObjectRef();
    // Only channel 2 is listed in the JSON. Channel 1 still exists on the plane, and channel 3 is
    // not created.
    ASSERT_TRUE(obj->HasChannel(2));
    EXPECT_EQ(obj->Channel(2)->scale, Point3(2, 3, 1));
    EXPECT_TRUE(obj->HasChannel(1));
    EXPECT_FALSE(obj->HasChannel(3));
}

// Each bad scene (a whole text, or a fragment after the format and version) and the part of the
// message that says where and what.
TEST(SceneFile, BadInputIsReportedWithWhereAndWhat) {
    // whole marks text that is the entire document; otherwise text is a fragment passed through
    // SceneWith.
    struct Case {
        bool whole;
        const char* text;
        const char* message;
    };
    // Messages are matched as substrings, so a short one like "render" pins only the section,
    // while longer ones pin the path and the wording. Map slots can be named by label ("Color 1")
    // or by index ("0").
    const Case cases[] = {
        {true, "{ not json", "not valid JSON"},
        // A number too large for a double is the JSON library's range error, not a parse error.
        {false, R"("render": {"width": 1e999})", "not valid JSON"},
        {true, "[1, 2]", "JSON object"},
        {true, R"({"format": "other"})", "scene.format"},
        {true, R"({"format": "trelm-scene", "version": 9})", "version 9"},
        {false, R"("colours": {})", "unknown entry 'colours'"},
        {false, R"("render": {"width": "wide"})", "render.width"},
        {false, R"("render": {"width": 0})", "render"},
        {false, R"("render": {"region": [0.5, 0, 0.2, 1]})", "render.region"},
        {false, R"("camera": {"fov": 200})", "camera.fov"},
        {false, R"("camera": {"position": [0, 0, 1], "target": [0, 0, 1]})", "must differ"},
        {false, R"("colour": {"rendering_space": "P3"})", "P3"},
        {false, R"("lights": [{"type": "spot"}])", "lights[0].type"},
        {false, R"("maps": [{"name": "m", "class": "Marble"}])", "unknown map class 'Marble'"},
        {false, R"("maps": [{"name": "m", "class": "Checker", "params": {"colour1": [1, 0, 0]}}])",
         "maps[0].params: unknown parameter 'colour1'"},
        {false, R"("maps": [{"name": "m", "class": "Bitmap", "params": {}}])",
         "maps[0].params.file"},
        {false, R"("maps": [{"name": "m", "class": "Checker", "params": {"color1": [1, 0]}}])",
         "params.color1"},
        {false, R"("maps": [{"name": "m", "class": "Checker"}, {"name": "m", "class": "Checker"}])",
         "maps[1].name"},
        {false, R"("maps": [{"name": "a", "class": "Checker", "slots": {"Color 1": "b"}},
                            {"name": "b", "class": "Checker", "slots": {"0": "a"}}])",
         "would contain itself"},
        {false, R"("maps": [{"name": "a", "class": "Checker", "slots": {"Color 9": "a"}}])",
         "no such slot"},
        {false, R"("materials": [{"name": "m", "diffuse_map": "nothing"}])",
         "materials[0].diffuse_map: no map named 'nothing'"},
        {false, R"("nodes": [{"name": "n"}])", "needs a geometry"},
        {false, R"("nodes": [{"name": "n", "geometry": {"type": "cone"}}])",
         "nodes[0].geometry.type: unknown geometry 'cone'"},
        {false, R"("nodes": [{"name": "n", "geometry": {"type": "sphere", "radius": -1}}])",
         "radius"},
        {false, R"("nodes": [{"name": "n", "geometry": {"type": "mesh", "file": "missing.obj"}}])",
         "cannot open mesh file"},
        {false, R"("nodes": [{"name": "n", "geometry": {"type": "plane"}, "material": "x"}])",
         "no material named 'x'"},
        {false, R"("nodes": [{"name": "n", "geometry": {"type": "plane"}, "wire_color": "red"}])",
         "wire_color"},
        {false, R"("nodes": [{"name": "n", "geometry": {"type": "plane"}, "channels": {"x": {}}}])",
         "channels.x"},
    };
    for (const Case& c : cases) {
        // A fragment case starts from a scene that already passes the format and version checks,
        // so it can fail only on its fragment. On failure the case text and the actual error are
        // printed.
        const std::string error = ErrorOf(c.whole ? c.text : SceneWith(c.text));
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n -> " << error;
    }
    std::string error;
    EXPECT_FALSE(LoadSceneFile("/nonexistent/scene.json", error));
    // A file that cannot be opened fails before any parsing, and its message starts with the path
    // as given.
    EXPECT_NE(error.find("/nonexistent/scene.json: cannot open"), std::string::npos);
}

TEST(SceneFile, AFailedLoadLeavesTheColourPipelineAlone) {
    ColorPipelineManager& cm = GetColorPipelineMgr();
    // Starts from a known space so the checks below can tell whether the load changed it.
    cm.SetRenderingSpace("linear");
    // The ACEScg setting is valid, but the node has no geometry, so the load fails. The space
    // staying "linear" shows the colour setting is not applied while the load is still failing.
    EXPECT_FALSE(
        ErrorOf(SceneWith(R"("colour": {"rendering_space": "ACEScg"}, "nodes": [{"name": "n"}])"))
            .empty());
    EXPECT_EQ(cm.RenderingSpace(), "linear");
    // With the bad node removed, the same colour setting loads and takes effect.
    EXPECT_TRUE(ErrorOf(SceneWith(R"("colour": {"rendering_space": "ACEScg"})")).empty());
    EXPECT_EQ(cm.RenderingSpace(), "ACEScg");
    // Resets the process-wide space so later tests do not see ACEScg.
    cm.SetRenderingSpace("linear");
}

TEST(TexmapRegistry, PlugInClassesCanBeAddedOnce) {
    auto& reg = TexmapRegistry::Instance();
    EXPECT_TRUE(reg.Find("Bitmap"));
    // Register returns false for "Checker" when given no factory.
    EXPECT_FALSE(reg.Register("Checker", nullptr));
    // The factory fails every time with an error beginning "params:"; the loader puts "maps[0]."
    // in front of it, so a plug-in's error is placed at its entry.
    const bool added = reg.Register("TestMap",
                                    [](const nlohmann::json&, const MapLoadContext&,
                                       std::string& error) -> std::shared_ptr<Texmap> {
                                        error = "params: test maps cannot be made";
                                        return nullptr;
                                    });
    EXPECT_TRUE(added);
    EXPECT_NE(ErrorOf(SceneWith(R"("maps": [{"name": "m", "class": "TestMap"}])"))
                  .find("maps[0].params: test maps cannot be made"),
              std::string::npos);
}
