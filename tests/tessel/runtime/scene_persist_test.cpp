// Tessel Maps in binary scene files: a saved scene loads to the same renders and animated values,
// a clone renders like its original, and damaged files are refused with a message (or load to a
// scene that renders), never a crash.
#include "render_test_support.h"

#include "map/scene_map_class.h"

#include <trelm/core/remap_dir.h>
#include <trelm/params/expression_control.h>
#include <trelm/params/keyframe_control.h>
#include <trelm/render/renderer.h>
#include <trelm/scene/scene_file.h>

#include <gtest/gtest.h>

#include <random>

namespace {

namespace fs = std::filesystem;
using namespace TrelmSDK;

// Top mixes a (wired to the Tessel Map Base) and b (wired to the host Checker map) by mixer, then
// scales the result by 0.75 + 0.25 · sin(t), which lies between 0.5 and 1; t is marked as a
// timeValue input.
const char* kSceneText = R"({
  "format": "trelm-scene", "version": 1,
  "render": { "width": 24, "height": 16 },
  "camera": { "position": [0, -6, 4], "target": [0, 0, 0] },
  "lights": [ { "type": "directional", "direction": [0.3, 0.5, -1] } ],
  "maps": [
    { "name": "Base", "class": "Tessel Map", "params": { "OSLCode":
      "shader base(float freq = 3, color tint = color(0.2, 0.5, 0.8), output color Out = 0, output float Mono = 0)\n{\n    float s = sin(u * freq * 6.28) * 0.5 + 0.5;\n    Out = tint * s;\n    Mono = s;\n}\n" } },
    { "name": "Checks", "class": "Checker", "params": { "tiling": [4, 4] } },
    { "name": "Top", "class": "Tessel Map", "params": { "OSLCode":
      "shader top(color a = 0.1, color b = 0.9, float mixer = 0.5, float t = 0 [[ int timeValue = 1 ]], output color Out = 0)\n{\n    Out = mix(a, b, mixer) * (0.75 + 0.25 * sin(t));\n}\n" },
      "slots": { "a": "Base", "b": "Checks" } }
  ],
  "materials": [ { "name": "M", "diffuse_map": "Top" } ],
  "nodes": [ { "name": "Ground", "geometry": { "type": "plane", "width": 8, "length": 8 }, "material": "M" } ]
})";

// Returns null when the name is missing or names a map of another class; the callers below
// dereference the result directly.
OSLTex* TesselMap(Scene& scene, const char* name) {
    return dynamic_cast<OSLTex*>(scene.FindMap(name));
}

// Looks the input name up in the shader block's descriptor and turns the index it gives into the
// parameter ID that the block's getters and setters take.
ParamID InputID(OSLTex& map, const char* name) {
    return map.ShaderBlock()->IndextoID(map.ShaderBlock()->GetDesc()->NameToIndex(FromUTF8(name)));
}

class ScenePersistTest : public ::testing::Test {
protected:
    // Registration comes before any load because every scene here declares maps of class "Tessel
    // Map".
    void SetUp() override {
        MapTestRoot();
        RegisterTesselMapSceneClass();
    }
    // Clears theHold's stacks so that nothing one test recorded there is left for the next.
    void TearDown() override { theHold.ClearStacks(); }

    // The example above with a keyframed frequency and an expression on the mix.
    static std::unique_ptr<Scene> AnimatedScene() {
        std::string error;
        auto scene = LoadSceneText(kSceneText, {}, error);
        EXPECT_TRUE(scene) << error;
        // On a failed load the error is reported and null returned, which callers catch with
        // ASSERT_TRUE.
        if (!scene) return nullptr;
        OSLTex& base = *TesselMap(*scene, "Base");
        auto* keys = new LinearFloatControl();
        keys->SetKey(0, 2.0f);
        // Keys of 2 at time 0 and 9 at time 4800 make freq differ between the times sampled below.
        keys->SetKey(4800, 9.0f);
        EXPECT_TRUE(base.ShaderBlock()->SetController(InputID(base, "freq"), 0, keys));
        OSLTex& top = *TesselMap(*scene, "Top");
        auto* expr = new ExprFloatControl();
        // The expression depends on F, so mixer also changes over time; after loading it is
        // compared as text.
        EXPECT_TRUE(expr->SetExpression(L"F / 40 + 0.1"));
        EXPECT_TRUE(top.ShaderBlock()->SetController(InputID(top, "mixer"), 0, expr));
        return scene;
    }

    // Each call renders with a new renderer at time t; on failure it reports the error and returns
    // whatever pixels the image holds, which callers check are not empty.
    static std::vector<float> Render(Scene& scene, TimeValue t) {
        scene.settings.time = t;
        Renderer renderer(1);
        RenderImage image;
        std::string error;
        EXPECT_TRUE(renderer.Render(scene, image, {}, error)) << error;
        return image.pixels;
    }

    // Release 0 saves in the current form, while 22000 takes the previous-release path;
    // "memory.trelm" is the name load errors start with.
    static std::unique_ptr<Scene> RoundTrip(const Scene& scene, int release = 0) {
        std::string error;
        const std::string bytes = SaveSceneBytes(scene, error, release);
        EXPECT_FALSE(bytes.empty()) << error;
        auto loaded = LoadSceneBytes(bytes, "memory.trelm", error);
        EXPECT_TRUE(loaded) << error;
        return loaded;
    }
};

TEST_F(ScenePersistTest, SavedSceneLoadsToTheSameRendersAndValuesOverTime) {
    auto scene = AnimatedScene();
    ASSERT_TRUE(scene);
    auto loaded = RoundTrip(*scene);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->Maps().size(), 3u);
    OSLTex& base = *TesselMap(*loaded, "Base");
    OSLTex& top = *TesselMap(*loaded, "Top");
    // 20200 is the saved format and 27000 the host version, the same number renderer:version
    // answers in the render-services tests.
    EXPECT_EQ(base.SavedFormat(), 20200);
    EXPECT_EQ(base.SavedHostVersion(), 27000);
    EXPECT_FALSE(base.IsLoading());
    // Slot 0 is a and slot 1 is b, in the order the shader declares them, and each points at the
    // loaded scene's own maps.
    ASSERT_TRUE(top.GetSubTexmap(0));
    EXPECT_EQ(top.GetSubTexmap(0), loaded->FindMap("Base"));
    EXPECT_EQ(top.GetSubTexmap(1), loaded->FindMap("Checks"));

    auto* expr =
        dynamic_cast<ExprFloatControl*>(top.ShaderBlock()->GetController(InputID(top, "mixer")));
    ASSERT_TRUE(expr);
    EXPECT_EQ(expr->GetExpression(), L"F / 40 + 0.1");
    // The timeValue input keeps its expression controller, made again by the rebuild.
    EXPECT_TRUE(top.ShaderBlock()->GetController(InputID(top, "t")));
    // Values are compared at each key time, between them and at 9600, past the last key, for a
    // keyframed input, an expression input and a timeValue input.
    for (TimeValue t : {0, 1000, 2400, 4800, 9600}) {
        for (auto [name, input] : {std::pair{"Base", "freq"}, {"Top", "mixer"}, {"Top", "t"}}) {
            OSLTex& a = *TesselMap(*scene, name);
            OSLTex& b = *TesselMap(*loaded, name);
            EXPECT_EQ(a.ShaderBlock()->GetFloat(InputID(a, input), t),
                      b.ShaderBlock()->GetFloat(InputID(b, input), t))
                << name << "." << input << " at " << t;
        }
        // The loaded map's ID for b is used on both sides, which relies on the two blocks laying
        // out their inputs alike.
        EXPECT_EQ(top.ShaderBlock()->GetAColor(InputID(top, "b"), t),
                  TesselMap(*scene, "Top")->ShaderBlock()->GetAColor(InputID(top, "b"), t));
    }
    // Renders must match exactly, not within a tolerance.
    for (TimeValue t : {0, 4800}) {
        const std::vector<float> before = Render(*scene, t), after = Render(*loaded, t);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before, after) << "render at " << t;
    }
    // The animation shows: the two times differ.
    EXPECT_NE(Render(*loaded, 0), Render(*loaded, 4800));

    // Saving the loaded scene again loads to the same render once more.
    auto again = RoundTrip(*loaded);
    ASSERT_TRUE(again);
    // A second save of the loaded scene must still render like the original at 2400.
    EXPECT_EQ(Render(*again, 2400), Render(*scene, 2400));
}

TEST_F(ScenePersistTest, CloneRendersLikeItsOriginal) {
    auto scene = AnimatedScene();
    ASSERT_TRUE(scene);
    const std::vector<float> original = Render(*scene, 2400);
    OSLTex* top = TesselMap(*scene, "Top");
    // CloneRefHierarchy copies top together with what it references; the dynamic_cast confirms the
    // copy is still a Tessel Map.
    auto* copy = dynamic_cast<OSLTex*>(CloneRefHierarchy(top));
    ASSERT_TRUE(copy);
    // The copy is released through DeleteMe, and AddMap hands the scene a share of it so that it
    // lives as long as the scene.
    std::shared_ptr<Texmap> kept(copy, [](Texmap* m) { m->DeleteMe(); });
    scene->AddMap(kept);
    EXPECT_NE(copy->ShaderBlock(), top->ShaderBlock());
    EXPECT_NE(copy->FixedBlock(), top->FixedBlock());
    EXPECT_EQ(copy->ShaderBlock()->GetOwner(), copy);
    // The connected Tessel Map was cloned too; the controllers were copied, not shared.
    EXPECT_NE(copy->GetSubTexmap(0), top->GetSubTexmap(0));
    EXPECT_NE(copy->ShaderBlock()->GetController(InputID(*copy, "mixer")),
              top->ShaderBlock()->GetController(InputID(*top, "mixer")));
    // Pointing the material at the copy makes the render below use the copy's whole tree, which
    // must reproduce the original pixels at 2400.
    scene->FindMaterial("M")->SetSubTexmap(Material::DIFFUSE_SLOT, copy);
    EXPECT_EQ(Render(*scene, 2400), original);
}

TEST_F(ScenePersistTest, SavingForThePreviousReleaseRewritesConnectableAndWarns) {
    std::string error;
    auto scene = LoadSceneText(kSceneText, {}, error);
    ASSERT_TRUE(scene) << error;
    OSLTex& base = *TesselMap(*scene, "Base");
    const std::string code =
        "shader base(float freq = 3 [[ int connectable = 0, string label = \"Freq\" ]],\n"
        "            output color Out = 0)\n{\n    Out = freq;\n}\n";
    // The input freq is marked connectable = 0, which the previous-release save is expected to
    // rewrite.
    base.FixedBlock()->SetValue(kOSLCode, 0, FromUTF8(code));
    // Auto update is switched on so that the test can see the previous-release save turn it off in
    // the written file.
    base.FixedBlock()->SetValue(kOSLAutoUpdate, 0, 1);
    base.ShaderBlock()->SetValue(InputID(base, "freq"), 0, 7.5f);

    MessageProbe probe;
    auto previous = RoundTrip(*scene, 22000);
    ASSERT_TRUE(previous);
    // The warning names the map, Base, in quotes.
    EXPECT_TRUE(probe.Saw("Tessel Map: Shader 'Base' modified for Save-to-Previous!"));
    OSLTex& written = *TesselMap(*previous, "Base");
    const std::string text = ToUTF8(written.GetOSL());
    // The replacement keeps the space the match ended with, then writes " 1".
    EXPECT_NE(text.find("// Metadata changed by Save to Previous\n\t\t[[ int connectable =  1,"),
              std::string::npos)
        << text;
    // No trace of the old connectable = 0 may remain in the written code.
    EXPECT_EQ(text.find("connectable = 0"), std::string::npos);
    EXPECT_EQ(written.FixedBlock()->GetInt(kOSLAutoUpdate), 0);
    EXPECT_EQ(written.SavedHostVersion(), 22000);
    // The input's value of 7.5 survives the rewrite of its metadata.
    EXPECT_FLOAT_EQ(written.ShaderBlock()->GetFloat(InputID(written, "freq")), 7.5f);
    // The map in memory keeps its own code and settings.
    EXPECT_EQ(ToUTF8(base.GetOSL()), code);
    EXPECT_EQ(base.FixedBlock()->GetInt(kOSLAutoUpdate), 1);

    // Any other release writes the map's own references.
    MessageProbe quiet;
    // A fresh probe is used so that the warning logged by the earlier save cannot count here.
    auto current = RoundTrip(*scene, 0);
    ASSERT_TRUE(current);
    EXPECT_EQ(ToUTF8(TesselMap(*current, "Base")->GetOSL()), code);
    EXPECT_FALSE(quiet.Saw("modified for Save-to-Previous"));
}

TEST_F(ScenePersistTest, SaveIsAtomicAndLoadNamesTheFile) {
    auto scene = AnimatedScene();
    ASSERT_TRUE(scene);
    const fs::path dir = MapTestRoot() / "persist";
    fs::create_directories(dir);
    const fs::path file = dir / "scene.trelm";
    std::string error;
    ASSERT_TRUE(SaveScene(*scene, file, error)) << error;
    // The file written is checked to be in the binary scene format before it is read back.
    ASSERT_TRUE(IsBinarySceneFile(file));
    auto loaded = LoadSceneFile(file, error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(Render(*loaded, 0), Render(*scene, 0));
    // A save that cannot write leaves the old file, and no temporary beside it.
    const auto size = fs::file_size(file);
    // The directory "missing" does not exist, so this save must fail and name it in the error.
    EXPECT_FALSE(SaveScene(*scene, dir / "missing" / "x.trelm", error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(fs::file_size(file), size);
    // Every entry left in dir must carry the .trelm extension, so a leftover temporary file with
    // any other extension would fail here.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().extension(), ".trelm") << entry.path();
}

// One output of a multi-output map feeds another map's input ("Map.Output" in slots) or a
// material (through its channel object); either survives a save and load.
TEST_F(ScenePersistTest, MultiOutputWiringRendersTheChosenOutputBeforeAndAfterLoading) {
    auto sceneWith = [](const std::string& slot, const std::string& diffuse) {
        // The slot value fills C's input a and the diffuse value the material's map; either may
        // name a map alone or a map and one of its outputs.
        const std::string text = R"({
  "format": "trelm-scene", "version": 1,
  "render": { "width": 8, "height": 8 },
  "camera": { "position": [0, -6, 4], "target": [0, 0, 0] },
  "lights": [ { "type": "directional", "direction": [0.3, 0.5, -1] } ],
  "maps": [
    { "name": "P", "class": "Tessel Map", "params": { "OSLCode":
      "shader p(output color Out = 0, output color Mix = 0)\n{\n    Out = color(1, 0, 0);\n    Mix = color(0, 0, 1);\n}\n" } },
    { "name": "C", "class": "Tessel Map", "params": { "OSLCode":
      "shader c(color a = 0.5, output color Out = 0)\n{\n    Out = a;\n}\n" },
      "slots": { "a": ")" + slot +
                                 R"(" } }
  ],
  "materials": [ { "name": "M", "diffuse_map": ")" +
                                 diffuse + R"(" } ],
  "nodes": [ { "name": "G", "geometry": { "type": "plane", "width": 20, "length": 20 }, "material": "M" } ]
})";
        std::string error;
        auto scene = LoadSceneText(text, {}, error);
        EXPECT_TRUE(scene) << error;
        return scene;
    };
    // Sums red and blue over RGBA pixels, four floats each; a positive result means the image is
    // bluer than it is red, as when P's Mix (blue) rather than Out (red) reaches the material.
    auto blueness = [](const std::vector<float>& pixels) {
        float r = 0, b = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) r += pixels[i], b += pixels[i + 2];
        return b - r;
    };
    std::string error;
    std::string wrong = kSceneText;
    // The search text is 11 characters, "a": "Base" with its quotes, so the slot now asks Base for
    // an output it lacks.
    wrong.replace(wrong.find("\"a\": \"Base\""), 11, "\"a\": \"Base.Nope\"");
    EXPECT_FALSE(LoadSceneText(wrong, {}, error));
    EXPECT_NE(error.find("map 'Base' has no output 'Nope' (its outputs: Out, Mono)"),
              std::string::npos)
        << error;

    // Mix is blue and Out red: wiring Mix into C, or using Mix directly as the material's map,
    // gives a blue image, and the third pair gives red.
    for (auto [slot, diffuse] : {std::pair{"P.Mix", "C"}, {"P.Out", "P.Mix"}, {"P.Out", "C"}}) {
        auto scene = sceneWith(slot, diffuse);
        ASSERT_TRUE(scene);
        const std::vector<float> before = Render(*scene, 0);
        const bool blue = std::string(slot) == "P.Mix" || std::string(diffuse) == "P.Mix";
        EXPECT_EQ(blueness(before) > 0, blue) << slot << " / " << diffuse;
        auto loaded = RoundTrip(*scene);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(Render(*loaded, 0), before) << slot << " / " << diffuse;
        OSLTex& c = *TesselMap(*loaded, "C");
        // WiredOutputIndex for slot 0 is 1 when C's input takes Mix, P's second output, and 0 for
        // Out.
        EXPECT_EQ(c.WiredOutputIndex(0), std::string(slot) == "P.Mix" ? 1 : 0);
    }
}

// Every truncation point of a sample of them, and seeded corruptions: a load either refuses with
// a message naming the file and the place, or gives a scene that updates and renders.
TEST_F(ScenePersistTest, DamagedFilesAreRefusedOrLoadToAValidScene) {
    auto scene = AnimatedScene();
    ASSERT_TRUE(scene);
    std::string error;
    const std::string bytes = SaveSceneBytes(*scene, error);
    ASSERT_FALSE(bytes.empty()) << error;

    // Cut points are spaced bytes.size() / 150 apart, at least 1, starting at length 0 and
    // stopping short of the full length.
    const size_t step = std::max<size_t>(1, bytes.size() / 150);
    for (size_t n = 0; n < bytes.size(); n += step) {
        auto cut = LoadSceneBytes(bytes.substr(0, n), "cut.trelm", error);
        EXPECT_FALSE(cut) << "truncated to " << n << " bytes";
        // rfind at position 0 succeeds only for a prefix, so the message must begin with the file
        // name.
        EXPECT_EQ(error.rfind("cut.trelm: ", 0), 0u) << error;
        // Only cuts of 16 bytes or more are required to say where the read stopped.
        if (n >= 16) {
            EXPECT_NE(error.find("at byte"), std::string::npos) << error;
        }
    }

    // A fixed seed makes the corruptions the same on every run.
    std::mt19937 rng(20200);
    int refused = 0, loaded = 0;
    for (int i = 0; i < 120; ++i) {
        std::string damaged = bytes;
        const int flips = 1 + int(rng() % 4);
        // Positions and values are random, so a flip may hit a byte twice or write the value it
        // already held, leaving a file that still loads.
        for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = char(rng());
        auto result = LoadSceneBytes(damaged, "bad.trelm", error);
        if (!result) {
            ++refused;
            EXPECT_EQ(error.rfind("bad.trelm: ", 0), 0u) << error;
            continue;
        }
        ++loaded;
        // A 4 × 4 image with one sample per axis keeps the renders short; their result is not
        // checked, only that update and render return.
        result->settings.width = 4, result->settings.height = 4,
        result->settings.samplesPerAxis = 1;
        result->Update(0);
        Renderer renderer(1);
        RenderImage image;
        renderer.Render(*result, image, {}, error);
    }
    // At least one corruption must be refused, so a loader that accepts everything fails.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(refused + loaded, 120);
}

} // namespace
