// Pictures of the shader parameter panel (every control kind) and of a colour ramp, written to
// the build folder's screenshots/ for the documentation; the ramp's picture is checked for the
// knot colours at their places.
#include "../map/map_test_host.h"
#include "ui/osl_shader_param_rollup.h"
#include "ui/ramp_widget.h"
#include "ui_test_app.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

namespace {

// The three hidden arrays hold the ramp's knot positions, colours and interpolation modes, and the
// Ramp input names them through its metadata.
const char* const kShowcase = R"osl(
shader showcase(
    float Scale = 2.5 [[ float min = 0, float max = 10, string help = "Pattern size" ]],
    float Jitter = 0.25 [[ string help = "A spinner without bounds" ]],
    int Mode = 10 [[ string widget = "mapper", string options = "Low:0|High:10" ]],
    int Flip = 1 [[ string widget = "checkBox" ]],
    color Tint = color(0.9, 0.45, 0.1),
    vector Offset = vector(0.5, 0.25, 0),
    string Filename = "tiles/rock_<UDIM>.exr" [[ string widget = "filename" ]],
    string Tiles = "" [[ string widget = "trelm:actionButton", string actionID = "loadUDIM('Filename')" ]],
    string Space = "auto" [[ string colorSpace = "1" ]],
    string Blend = "over" [[ string widget = "popup", string options = "over|add|multiply" ]],
    float Hidden = 0 [[ string widget = "null" ]],
    float Pos[3] = {0, 0.5, 1} [[ string widget = "null" ]],
    color Vals[3] = {color(1, 0, 0), color(0, 1, 0), color(0, 0, 1)} [[ string widget = "null" ]],
    int Interp[3] = {0, 0, 0} [[ string widget = "null" ]],
    int Ramp = 0 [[ string widget = "trelm:ramp0", string position = "Pos",
                    string values = "Vals", string interpolation = "Interp" ]],
    output color Out = 0)
{
    Out = Tint * Scale + Vals[0] * Pos[0] * Interp[0];
}
)osl";

class ParamPanelScreenshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MapTestRoot();
        EnsureTestApplication();
    }
};

TEST_F(ParamPanelScreenshot, WritesThePanelAndTheRamp) {
    MapHolder map;
    map.SetCode(kShowcase);
    // A viewport node is set so the accuracy label appears in the picture.
    map->SetViewportNode("showcase", 92);
    OSLShaderParamRollup panel;
    panel.SetParamBlock(map.get(), map->ShaderBlock());
    // The height comes from the size hint so the whole panel fits in the grab.
    panel.resize(420, panel.sizeHint().height());
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* ramp = panel.findChild<RampWidget*>("Ramp");
    ASSERT_TRUE(ramp && ramp->editor());

    const QString dir = QString(TESSEL_BINARY_DIR) + "/screenshots";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage whole = panel.grab().toImage();
    ASSERT_TRUE(whole.save(dir + "/param_rollup.png"));
    // The strip gets a fixed size so the ramp picture is the same width on every run.
    ramp->editor()->resize(400, 48);
    const QImage strip = ramp->editor()->grab().toImage();
    ASSERT_TRUE(strip.save(dir + "/ramp.png"));

    // Both read back; the ramp shows red, green and blue at its three knots.
    EXPECT_EQ(QImage(dir + "/param_rollup.png").size(), whole.size());
    const QImage back(dir + "/ramp.png");
    ASSERT_EQ(back.size(), strip.size());
    // Grabbed images are in device pixels while xOf gives logical pixels, so sample positions are
    // multiplied by the ratio.
    const qreal dpr = strip.devicePixelRatio();
    // End samples move one logical pixel inward (right at 0, left at 1, none at 0.5) so they fall
    // inside the strip; all samples are taken on row 10.
    auto at = [&](float position) {
        return back.pixelColor(int((ramp->editor()->xOf(position) + (position < 0.5f   ? 1
                                                                     : position > 0.5f ? -1
                                                                                       : 0)) *
                                   dpr),
                               int(10 * dpr));
    };
    EXPECT_GT(at(0.f).red(), 200);
    EXPECT_GT(at(0.5f).green(), 200);
    EXPECT_GT(at(1.f).blue(), 200);
    // Blue alone at the last knot, with red below 50, shows that red from the first knot does not
    // reach that end.
    EXPECT_LT(at(1.f).red(), 50);
}

} // namespace
