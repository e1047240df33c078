// Ops and argument forms beyond the basic table: periodic noise, lookups with explicit
// derivatives, per-tile texture queries and format without arguments; each output compiles.
// The values of select and periodic noise are checked on the device (hlsl_evaluation_test).
#include "hlsl_compile_check.h"
#include "translate_support.h"

#include <gtest/gtest.h>

namespace {

using viewport_test::Contains;
using viewport_test::ExpectCompiles;
using viewport_test::OSO;
using viewport_test::Translate;
using viewport_test::Translation;

// These declarations are shared by every case: float, int, colour, point and string inputs, the
// string defaulting to "cell", float and colour outputs, and the globals P, u and v.
const std::string kInputs = "param\tfloat\ta\t1\nparam\tfloat\tb\t2\nparam\tint\ti\t1\n"
                            "param\tcolor\tc1\t1 1 1\nparam\tpoint\tp1\t4 4 4\n"
                            "param\tstring\tname\t\"cell\"\n"
                            "oparam\tfloat\tr\t0\noparam\tcolor\tc\t0 0 0\n"
                            "global\tpoint\tP\nglobal\tfloat\tu\nglobal\tfloat\tv\n";

// Wraps the given ops in the main code block, after the shared declarations plus any extra ones.
Translation Main(const std::string& code, const std::string& declarations = {}) {
    return Translate(OSO(kInputs + declarations, "code ___main___\n" + code + "\tend\n"));
}

// The values of each named type are checked on the device (corpus_agreement_test).
TEST(OpTableForms, NamedPeriodicNoiseHasNoSimplexAndApproximatesGabor) {
    // The noise name is a parameter, so the output chooses among the noise types at run time;
    // names matching no branch fall to an else that sets r_ to 0.
    const auto t = Main("\tpnoise\tr name P p1\n");
    ASSERT_TRUE(t.ok) << t.text;
    // Simplex noise has no periodic form.
    EXPECT_FALSE(Contains(t.text, "simplex"));
    EXPECT_TRUE(Contains(t.text, "\telse {r_ = 0;}"));
    ExpectCompiles(t.text);

    // A constant "gabor" name adds the approximation message and counts one unsupported op, yet
    // the translation still succeeds.
    const auto gabor = Main("\tpnoise\tr $const1 P p1\n", "const\tstring\t$const1\t\"gabor\"\n");
    ASSERT_TRUE(gabor.ok) << gabor.text;
    EXPECT_EQ(gabor.info.messages.at("Gabor noise not supported - will be approximated."), 1);
    EXPECT_EQ(gabor.info.unsupportedCount, 1);
}

TEST(OpTableForms, EveryPeriodicNoiseFunctionCompiles) {
    // One and four dimensions (position with time), float and colour results, each type.
    const auto t = Main("\tpnoise\tr name u a\n\tpnoise\tc name u v a b\n"
                        "\tpnoise\tr name P u p1 a\n\tpnoise\tc name P u p1 a\n"
                        "\tpnoise\tc name P p1\n\tpnoise\tr name u v a b\n"
                        "\tpsnoise\tr u a\n\tpsnoise\tc P u p1 a\n");
    ASSERT_TRUE(t.ok) << t.text;
    // The output includes the noise library as soon as any periodic noise is used.
    EXPECT_TRUE(Contains(t.text, "include:ksg_noise.h\n"));
    // The 4-D form packs P with u (state.position and tex_coord[0].x) into one float4, and the
    // periods p1 and a into another.
    EXPECT_TRUE(Contains(t.text, "phashnoise_3_4(float4(state.position, state.tex_coord[0].x), "
                                 "float4(p1_, a_))"));
    ExpectCompiles(t.text);
}

TEST(OpTableForms, PeriodicNoiseWithoutAPeriodAndSelectWithoutAConditionAreRejected) {
    // A periodic noise without a period matches no form and is reported as an unknown opcode.
    const auto t = Main("\tpnoise\tr P\n");
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.info.messages.count("Unknown OPcode 'pnoise' - conversion failed."), 1u);
    // An argument list that fits no periodic form is rejected, as is select with only two
    // operands.
    EXPECT_FALSE(Main("\tpsnoise\tr P p1 a\n").ok);
    EXPECT_FALSE(Main("\tselect\tr a b\n").ok);
}

// A UDIM texture name, two derivative parameters, a zero constant and the "alpha" option name,
// used by the texture tests below.
const std::string kTexture = "param\tstring\tTex\t\"a.<UDIM>.png\"\noparam\tcolor\tCout\t0 0 0\n"
                             "oparam\tfloat\tA\t1\nglobal\tfloat\tu\nglobal\tfloat\tv\n"
                             "param\tfloat\tdsdx\t0.01\nparam\tfloat\tdtdy\t0.01\n"
                             "const\tfloat\t$const0\t0\n"
                             "const\tstring\t$const1\t\"alpha\"\n";

TEST(OpTableForms, ExplicitDerivativesSampleWithGradients) {
    // With four derivative arguments the lookup becomes SampleGrad, pairing (dsdx, 0) and (0,
    // dtdy) as the two gradients; the zero constant is printed as 0.00000.
    const auto t = Translate(
        OSO(kTexture, "code ___main___\n\ttexture\tCout Tex u v dsdx $const0 $const0 dtdy "
                      "$const1 A\n\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "texture_Tex_fetch = texture_Tex.tex.SampleGrad(texture_Tex.smp, "
                                 "float2(state.tex_coord[0].x, state.tex_coord[0].y), "
                                 "float2(dsdx_, 0.00000), float2(0.00000, dtdy_)); \n"))
        << t.text;
    // The options after the derivatives still count.
    EXPECT_TRUE(Contains(t.text, "\t\tA_ = texture_Tex_fetch.a; \n"));
    ExpectCompiles(t.text);
    // Derivatives come in fours.
    EXPECT_FALSE(Translate(OSO(kTexture, "code ___main___\n\ttexture\tCout Tex u v dsdx "
                                         "$const0\n\tend\n"))
                     .ok);
}

TEST(OpTableForms, TextureInfoAtAPositionAsksTheTileThere) {
    // udimTiles tells the translation which tiles exist. Tile 1002 covers u in [1,2) and v in
    // [0,1), which gives the branch on floor(u) == 1 and floor(v) == 0; other positions keep the
    // base info.
    oslo::_hlsl_info inputs;
    inputs.udimTiles["Tex"] = {"1001", "1002"};
    const auto t = Translate(OSO(kTexture + "oparam\tint\tok\t0\nlocal\tint[2]\tres\n"
                                            "const\tstring\t$const2\t\"resolution\"\n",
                                 "code ___main___\n\tgettextureinfo\tok Tex u v $const2 res\n"
                                 "\tgettextureinfo\tok Tex u v $const2 res\n\tend\n"),
                             inputs);
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\t{ float4 texture_Tex_tile_info = texture_Tex_info; if "
                                 "(floor(state.tex_coord[0].x) == 1 && floor(state.tex_coord[0].y) "
                                 "== 0) texture_Tex_tile_info = texture_Tex___UDIM1002_info;\n"))
        << t.text;
    // A resolution query copies the tile's width and height into res and sets ok to 1.
    EXPECT_TRUE(Contains(t.text, "{ res_[0] = texture_Tex_tile_info.x; res_[1] = "
                                 "texture_Tex_tile_info.y; ok_ = 1; }"));
    // Each extra tile gets its own sampler declaration.
    EXPECT_TRUE(Contains(t.text, "ksg_sampler2D texture_Tex___UDIM1002"));
    // Two queries in one block each keep their tile size to themselves.
    ExpectCompiles(t.text);
}

TEST(OpTableForms, FormatWithOnlyItsFormatString) {
    const auto t = Translate(OSO("oparam\tstring\ts\t\"\"\nconst\tstring\t$const1\t\"plain\"\n",
                                 "code ___main___\n\tformat\ts $const1\n\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    // A format with no arguments is assigned straight from format_0.
    EXPECT_TRUE(Contains(t.text, "\ts_ = format_0;\n"));
    ExpectCompiles(t.text);
}

} // namespace
