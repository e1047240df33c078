// The "OSL" script functions and the host's trelm module, driven by Python as a user's script
// would: a scene with a Tessel Map built from a script, the map's texts, Reset keeping
// connections, the argument-count errors, and a render.
#include "../map/map_test_host.h"
#include "runtime/foreign_map_registry.h"
#include "script/script_functions.h"

#include <trelm/script/script_runtime.h>

namespace {

// Suite fixture: the Tessel Map class and the OSL script functions are registered once for all
// tests in this file and the functions are removed when the suite ends.
class ScriptFunctionsTest : public ::testing::Test {
protected:
    // Calls MapTestRoot before anything else, then registers the map class before the OSL
    // functions, so scripts can create "TesselMap" maps and pass them to trelm.OSL.
    static void SetUpTestSuite() {
        MapTestRoot();
        RegisterOSLTexClass();
        RegisterOSLScriptFunctions();
    }
    static void TearDownTestSuite() { RemoveOSLScriptFunctions(); }

    // Runs the script; a failed Python assert fails the test with its traceback.
    static void Run(const std::string& script) {
        // Whatever a failing script reports, including a Python assert's message, is streamed into
        // the failure, so the test names the failed check.
        std::string error;
        EXPECT_TRUE(TrelmSDK::RunScriptText(script, error)) << error;
    }
};

// The script's last line renders the scene into image, appended in C++ so the path comes from
// MapTestRoot; the raw Python string r'...' keeps any backslashes in the path literal.
TEST_F(ScriptFunctionsTest, AScriptBuildsASceneWithATesselMapAndReadsItsTexts) {
    const std::filesystem::path image = MapTestRoot() / "script_render.png";
    Run(R"(
import trelm
scene = trelm.new_scene()
m = scene.create_map("TesselMap", "Stripes")
code = "shader stripes(float Freq = 4, color Tint = 1, output color Out = 0) { Out = Tint * step(0.5, mod(u * Freq, 1)); }"
m["OSLCode"] = code
assert m.get("Freq") == 4.0
m["Freq"] = 8
m["Tint"] = (1, 0.5, 0.25)
assert m["Freq"] == 8.0
assert trelm.OSL.GetOSL(m) == code
assert trelm.OSL.GetOSO(m).startswith("OpenShadingLanguage")
assert "Freq_" in trelm.OSL.GetHLSL(m), "the viewport function takes the inputs"
assert "Freq" in m.params()
scene.set_diffuse_map(scene.nodes()[0], m)
checker = [x for x in scene.maps() if x.name != "Stripes"][0]
assert trelm.OSL.GetOSL(checker) is None, "a host map is no Tessel Map"
assert trelm.OSL.GetOSL(None) is None
)" + std::string("trelm.render(r'") +
        image.string() + "', 32, 24)\n");
    // The render is checked only through the file it writes.
    EXPECT_TRUE(std::filesystem::exists(image));
}

// Reset brings Gain back from 2 to its declared 0.5, while In_map still points to the map named
// Sub.
TEST_F(ScriptFunctionsTest, ResetRestoresDefaultsAndKeepsConnections) {
    Run(R"(
import trelm
scene = trelm.new_scene()
m = scene.create_map("TesselMap", "Top")
m["OSLCode"] = "shader top(float Gain = 0.5, color In = 0, output color Out = 0) { Out = In * Gain; }"
sub = scene.create_map("TesselMap", "Sub")
m["Gain"] = 2
m["In_map"] = sub
trelm.OSL.Reset(m)
assert m["Gain"] == 0.5
assert m["In_map"] is not None and m["In_map"].name == "Sub", "connections stay"
)");
}

// The indices -1 and 2 lie just outside the two output channels 0 and 1; each must raise
// RuntimeError with that exact message.
TEST_F(ScriptFunctionsTest, OutputChannelsAreCheckedByIndex) {
    Run(R"(
import trelm
scene = trelm.new_scene()
m = scene.create_map("TesselMap", "Two")
m["OSLCode"] = "shader two(output color Col = 1, output float Mask = 0.5) { }"
assert m.output_channels() == 2
assert m.output_channel_name(1) == "Mask"
assert m.output_channel_value(0) is not None
for bad in (-1, 2):
    try:
        m.output_channel_name(bad)
        assert False, "no error for channel %d" % bad
    except RuntimeError as e:
        assert str(e) == "Invalid IMultiOutput channel index", str(e)
)");
}

// Each trelm.OSL function gets too many or too few arguments; the error text starts with the
// function's registered name, which for Reset is OSLReset. A valid call with one argument then
// sets mode 3.
TEST_F(ScriptFunctionsTest, AWrongArgumentCountRaisesTheErrorNamingTheFunction) {
    // The mode is process-wide and the script changes it, so the old value is kept here and put
    // back at the end for later tests.
    const int mode = ForeignShaderMode();
    Run(R"(
import trelm
for call, name in ((lambda: trelm.OSL.ForeignShaderMode(1, 2), "ForeignShaderMode"),
                   (lambda: trelm.OSL.GetOSL(), "GetOSL"),
                   (lambda: trelm.OSL.GetHLSL(1, 2), "GetHLSL"),
                   (lambda: trelm.OSL.Reset(1, 2, 3), "OSLReset")):
    try:
        call()
        assert False, "no error for " + name
    except trelm.ArgCountError as e:
        assert str(e).startswith(name + ":"), str(e)
assert trelm.OSL.ForeignShaderMode(3) is True
)");
    // The script's ForeignShaderMode(3) took effect on the C++ side.
    EXPECT_EQ(ForeignShaderMode(), 3);
    SetForeignShaderMode(mode);
}

} // namespace
