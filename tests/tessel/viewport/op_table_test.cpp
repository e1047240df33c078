// The op conversion table: the text each op writes, its include bits and messages, and that the
// text compiles against the host's viewport library.
#include "hlsl_compile_check.h"
#include "translate_support.h"

#include <gtest/gtest.h>

namespace {

using viewport_test::Contains;
using viewport_test::ExpectCompiles;
using viewport_test::OSO;
using viewport_test::Translate;
using viewport_test::Translation;

const std::string kScalars = "param\tfloat\ta\t1\nparam\tfloat\tb\t2\nparam\tint\ti\t1\n"
                             "param\tint\tj\t2\noparam\tfloat\tr\t0\noparam\tint\tk\t0\n"
                             "oparam\tcolor\tc\t0 0 0\noparam\tvector\tw\t0 0 0\n"
                             "param\tcolor\tc1\t1 1 1\nparam\tpoint\tp1\t0 0 0\n"
                             "global\tpoint\tP\nglobal\tfloat\tu\nglobal\tfloat\tv\n"
                             "global\tvector\tI\nglobal\tnormal\tN\n";

// Puts the test's own declarations after kScalars and wraps the op lines in a ___main___ section
// closed by an end op. Each op line is a tab, the op name, a tab and its operands separated by
// spaces, so tests can list several ops in one string.
Translation Main(const std::string& code, const std::string& declarations = {}) {
    return Translate(OSO(kScalars + declarations, "code ___main___\n" + code + "\tend\n"));
}

// Only the mapped form of each op is checked here, not its value: logb becomes floor(log2()),
// inversesqrt becomes rsqrt, fabs becomes abs, and compl on ints becomes a bitwise ~.
TEST(OpTable, UnaryFunctions) {
    const auto t = Main("\ttanh\tr a\n\tlogb\tr a\n\tinversesqrt\tr a\n\tfabs\tr a\n"
                        "\tDy\tr a\n\tDz\tr a\n\tneg\tr a\n\tcompl\tk i\n\terfc\tr a\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tr_ = tanh(a_);\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = floor(log2(a_));\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = rsqrt(a_);\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = abs(a_);\n"));
    // Dy and Dz both produce this line, and Contains needs only one occurrence, so this check does
    // not tell the two ops apart.
    EXPECT_TRUE(Contains(t.text, "\tr_ = 0.0;\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = -(a_);\n"));
    // The space before the semicolon belongs to the expected text; the match is exact, so it
    // cannot be tidied away.
    EXPECT_TRUE(Contains(t.text, "\tk_ = ~i_ ;\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = 1.0 - fast_erf(a_);\n"));
    // Headers the output needs appear as separate lines of the form include:<name>, mixed in with
    // the code.
    EXPECT_TRUE(Contains(t.text, "include:ksg_util.h\n"));
    ExpectCompiles(t.text);
}

// Integer division and modulo, guarded against zero and overflow, are checked by their values
// on the device (generated_code_evaluation_test); a float modulo is OSL's floored form.
TEST(OpTable, ModuloOfAFloatIsTheFlooredForm) {
    // A float dividend with an int divisor. With a = -1 and i = 3 the expected form gives -1 - 3 *
    // floor(-0.333) = -1 - 3 * (-1) = 2, the floored result, where C's truncating remainder would
    // give -1.
    const auto t = Main("\tmod\tr a i\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tr_ = a_ - i_ * floor(a_ / i_);\n"));
    ExpectCompiles(t.text);
}

// Ops whose values the device tests check (add, comparisons, component access, constructors)
// are only compiled here.
TEST(OpTable, BinaryAndFixedForms) {
    // The second argument adds a local matrix m for the matrix ops. Both assign m a and assign m i
    // are translated, but only the float form's diagonal matrix is checked below.
    const auto t =
        Main("\tadd\tr a b\n\tbitand\tk i j\n\tshl\tk i j\n\tlt\tk a b\n\txor\tk i j\n"
             "\tmin\tr a b\n\tatan2\tr a b\n\tdot\tr c1 p1\n\tcross\tw p1 I\n\tstep\tr a b\n"
             "\tpow\tr a b\n\tcompref\tr c1 i\n\tcompassign\tc i a\n\tmix\tc c1 c a\n"
             "\tsmoothstep\tr a b u\n\tsincos\ta r u\n\tpoint\tw a b u\n\tluminance\tr c1\n"
             "\tcalculatenormal\tw P\n\tarea\tr P\n\tfilterwidth\tr u\n\tbackfacing\tk\n"
             "\tsurfacearea\tr\n\tlength\tr I\n\tdistance\tr P p1\n\tmxcompref\tr m i j\n"
             "\tmxcompassign\tm i j a\n\tassign\tm a\n\tassign\tm i\n\tdeterminant\tr m\n"
             "\ttranspose\tm m\n\tDx\tw P\n\terf\tr u\n\texpm1\tr u\n\twavelength_color\tc u\n"
             "\tblackbody\tc u\n\tsign\tr u\n",
             "local\tmatrix\tm\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tk_ = i_ & j_;\n"));
    EXPECT_TRUE(Contains(t.text, "\tk_ = i_ << j_;\n"));
    // xor is turned into a truth value: with i = 1 and j = 2 the result is 1, not the bitwise 3.
    EXPECT_TRUE(Contains(t.text, "\tk_ = (i_ ^ j_) ? 1 : 0;\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = min(a_, b_);\n"));
    // step writes 0 when the value is below the edge and 1 otherwise; with the defaults a = 1 and
    // b = 2 it gives 1.
    EXPECT_TRUE(Contains(t.text, "\tr_ = (b_ < a_?0.0f:1.0f);\n"));
    // The result of safe_pow is then scaled by isfinite(a_), which is 0 or 1, and both parts sit
    // on one line.
    EXPECT_TRUE(Contains(t.text, "\tr_ = safe_pow(a_, b_);r_ *= isfinite(a_);\n"));
    EXPECT_TRUE(Contains(t.text, "\tc_[i_] = a_;\n"));
    EXPECT_TRUE(Contains(t.text, "\tc_ = lerp(c1_, c_, a_);\n"));
    // The upper edge is max(a_, b_), so the upper edge can never fall below the lower one.
    EXPECT_TRUE(Contains(t.text, "\tr_ = smoothstep(a_, max(a_, b_), state.tex_coord[0].x);\n"));
    // sincos keeps its operands in order and becomes a statement with no assignment, since it
    // writes through its own arguments.
    EXPECT_TRUE(Contains(t.text, "\tsincos(a_, r_, state.tex_coord[0].x);\n"));
    EXPECT_TRUE(Contains(t.text, "\tm_[i_][j_] = a_;\n"));
    // A scalar assigned to a matrix fills the diagonal with it and every other entry with 0.0.
    EXPECT_TRUE(Contains(t.text, "\tm_ = float4x4(a_, 0.0, 0.0, 0.0,  0.0, a_, 0.0, 0.0,  0.0, "
                                 "0.0, a_, 0.0,  0.0, 0.0, 0.0, a_);\n"));
    // backfacing has no operands; it compares the state's normal with its direction.
    EXPECT_TRUE(Contains(t.text, "\tk_ = (dot(state.normal, state.direction) > 0);\n"));
    EXPECT_TRUE(Contains(t.text, "\tc_ = blackbody_rgb(state.tex_coord[0].x);\n"));
    ExpectCompiles(t.text);
}

// Each noise function name ends in two widths, the result's and then the domain's. snoise is
// written as perlin, and an extra float operand is appended to the point, widening the domain from
// 3 to 4.
TEST(OpTable, NoiseNamesCarryResultAndDomainWidths) {
    const auto t = Main("\tsnoise\tr P\n\tcellnoise\tc u v\n\thashnoise\tr P u\n"
                        "\tcellnoise\tk u\n\tsnoise\tw P u\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tr_ = perlin_1_3(float3(state.position));\n"));
    // A u and v domain is built as a float2 from the first texture coordinate's x and y.
    EXPECT_TRUE(Contains(t.text, "\tc_ = cellnoise_3_2(float2(state.tex_coord[0].x, "
                                 "state.tex_coord[0].y));\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = hashnoise_1_4(float4(state.position, "
                                 "state.tex_coord[0].x));\n"));
    // An int result is treated as width 1, the same as a float.
    EXPECT_TRUE(Contains(t.text, "\tk_ = cellnoise_1_1(float1(state.tex_coord[0].x));\n"));
    EXPECT_TRUE(Contains(t.text, "\tw_ = perlin_3_4(float4(state.position, "
                                 "state.tex_coord[0].x));\n"));
    EXPECT_TRUE(Contains(t.text, "include:ksg_noise.h\n"));
    ExpectCompiles(t.text);
}

// The noise type is a constant string, so its hash is known, but the output still holds a chain of
// hash comparisons with one branch per known name.
TEST(OpTable, GaborNoiseIsApproximatedInTheFullChain) {
    const auto t = Main("\tnoise\tr $const1 P\n", "const\tstring\t$const1\t\"gabor\"\n");
    ASSERT_TRUE(t.ok) << t.text;
    // messages maps each message text to its count, so this message is expected exactly once and
    // unsupportedCount rises by one.
    EXPECT_EQ(t.info.messages.at("Gabor noise not supported - will be approximated."), 1);
    EXPECT_EQ(t.info.unsupportedCount, 1);
    // The other noise types of the chain are checked by their values on the device
    // (corpus_agreement_test); Gabor noise takes the Perlin branch, and unknown names give 0.
    const std::string type = oslo::HashText("gabor") + "/*gabor*/";
    // The leading " || " shows that the Gabor test is joined onto another name's test, so both
    // share the Perlin body.
    EXPECT_TRUE(Contains(t.text, " || " + oslo::HashText("gabor") + " == " + type +
                                     ") {r_ = perlin_1_3(float3(state.position));}\n"))
        << t.text;
    EXPECT_TRUE(Contains(t.text, "\telse {r_ = 0;}\n"));
    ExpectCompiles(t.text);
}

// With the type in a string parameter, the chain decides at run time, and no op is counted as
// unsupported.
TEST(OpTable, NoiseWithAVariableTypeOrWithoutTypeIsSupported) {
    const auto t = Main("\tnoise\tc name P u\n\tnoise\tr P\n", "param\tstring\tname\t\"perlin\"\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_EQ(t.info.unsupportedCount, 0);
    // A color result over P and u picks the 3-wide result over a 4-wide domain inside one branch
    // of the chain.
    EXPECT_TRUE(Contains(t.text, "{c_ = cellnoise_3_4(float4(state.position, "
                                 "state.tex_coord[0].x));}"));
    // A branch that ends by adding 0.5 of the color's width, the same offset the untyped form
    // below uses.
    EXPECT_TRUE(Contains(t.text, "(float3)0.5;}"));
    // Untyped noise rescales Perlin: a value p becomes 0.5p + 0.5, so -1 gives 0 and 1 gives 1.
    EXPECT_TRUE(
        Contains(t.text, "\tr_ = 0.5 * perlin_1_3(float3(state.position)) + (float1)0.5;\n"));
    ExpectCompiles(t.text);
}

// Both names fail the whole translation and give two messages each: one naming the attribute and
// the generic unknown-opcode one.
TEST(OpTable, GetAttributeOfUnsupportedNamesFails) {
    for (const char* name : {"paLife", "mtlID"}) {
        const auto t = Main("\tgetattribute\tk $const1 r\n",
                            std::string("const\tstring\t$const1\t\"") + name + "\"\n");
        EXPECT_FALSE(t.ok) << name;
        EXPECT_EQ(t.info.messages.count(std::string("Unsupported attribute '") + name +
                                        "' - conversion failed."),
                  1u);
        EXPECT_EQ(t.info.messages.count("Unknown OPcode 'getattribute' - conversion failed."), 1u);
    }
    // A matrix destination also fails, even with an ordinary name; its messages are not checked.
    const auto matrix =
        Main("\tgetattribute\tk $const1 m\n", "const\tstring\t$const1\t\"x\"\nlocal\tmatrix\tm\n");
    EXPECT_FALSE(matrix.ok);
}

// Each destination type gets its own chain of known names, and each branch ends with a fallback
// that looks the name up in per-object tables.
TEST(OpTable, GetAttributeChainsByDestinationType) {
    const auto t =
        Main("\tgetattribute\tk $const1 c\n\tgetattribute\tk $const2 k\n"
             "\tgetattribute\tk $const3 s\n\tgetattribute\tk $const4 r\n"
             "\tgetattribute\tk $const5 w\n",
             "const\tstring\t$const1\t\"wireColor\"\nconst\tstring\t$const2\t\"gBufID\"\n"
             "const\tstring\t$const3\t\"renderer:name\"\nconst\tstring\t$const4\t\"f\"\n"
             "const\tstring\t$const5\t\"UV2\"\nlocal\tstring\ts\n");
    ASSERT_TRUE(t.ok) << t.text;
    // A known name appears as its bare hash on the left of each comparison, while the requested
    // constant appears as its hash followed by the name in a comment.
    const auto h = [](const char* s) { return oslo::HashText(s); };
    const std::string n1 = h("wireColor") + "/*wireColor*/";
    // For a color, wireColor is read from objectColor. Any other name builds an int4 mask from
    // objectColorNames and selects a row of objectColors with mul, setting the found flag k_ to 0
    // when no entry matches.
    EXPECT_TRUE(Contains(t.text, "\tif(" + h("wireColor") + " == " + n1 +
                                     ") { c_ = objectColor.rgb; k_ = 1; }\n"
                                     "\telse { int4 nameMask = ((int4)objectColorNames == (int4)" +
                                     n1 +
                                     "); if (any(nameMask)) {c_ = mul(nameMask, objectColors).rgb; "
                                     "k_ = 1;} else {k_ = 0;} }\n"));
    // Here k is both the destination and the found flag, so each int branch writes k_ twice and
    // the flag value of 1 is what remains.
    const std::string n2 = h("gBufID") + "/*gBufID*/";
    EXPECT_TRUE(Contains(t.text, "\telse if(" + h("osl:version") + " == " + n2 +
                                     ") { k_ = 11213; k_ = 1; }\n\telse if(" +
                                     h("renderer:version") + " == " + n2 +
                                     ") { k_ = 27000; k_ = 1; }\n"
                                     "\telse { int4 nameMask = ((int4)objectIntNames == (int4)" +
                                     n2 +
                                     "); if (any(nameMask)) {k_ = dot((int4)objectInts, "
                                     "nameMask); k_ = 1;} else {k_ = 0;} }\n"));
    // A string destination receives a hash constant for each known name.
    EXPECT_TRUE(Contains(t.text, ") { s_ = " + h("trelm:hlsl") + "; k_ = 1; }"));
    EXPECT_TRUE(Contains(t.text, ") { s_ = " + h("TRELM_RELEASE") + "; k_ = 1; }"));
    // A float uses the same mask over objectColorNames but takes the dot product with
    // objectColors[0] only.
    EXPECT_TRUE(Contains(t.text, "{ int4 nameMask = ((int4)objectColorNames == (int4)" + h("f") +
                                     "/*f*/); if (any(nameMask)) {r_ = "
                                     "dot(objectColors[0], nameMask); k_ = 1;} else "
                                     "{k_ = 0;} }"));
    // UV2 reads a texture coordinate whose index comes from osl_tex_coord_remap, which is why that
    // parameter appears in the signature checked next.
    EXPECT_TRUE(Contains(t.text, "\telse if(" + h("UV2") + " == " + h("UV2") +
                                     "/*UV2*/) { w_ = state.tex_coord[osl_tex_coord_remap[1]]; "
                                     "k_ = 1; }\n"));
    EXPECT_TRUE(Contains(t.text, ", float4 osl_tex_coord_remap, "));
    // Besides code, the output carries marker lines: nonconsolidatable, and predefine: lines that
    // declare objectColor and objectIds with their semantics.
    for (const char* entry : {"nonconsolidatable\n", "predefine:float4 objectColor : WIRECOLOR;\n",
                              "predefine:int objectIds[3] : ITEM_IDS;\n"})
        EXPECT_TRUE(Contains(t.text, entry)) << entry;
    ExpectCompiles(t.text);
}

// Constant space names are still written as hash comparison chains. Only object space is fully
// handled for matrix and getmatrix, so each gets one message and the unsupported count is 2.
TEST(OpTable, SpaceOpsCompareWithSpaceHashes) {
    const auto t = Main("\tmatrix\tm $const1 $const2\n\tgetmatrix\tk $const1 $const3 m\n"
                        "\ttransform\tw $const1 $const2 P\n\ttransform\tw m P\n"
                        "\ttransformv\tw $const1 $const3 I\n\ttransformn\tw m N\n"
                        "\traytype\tk $const4\n\tmatrix\tm a a a a a a a a a a a a a a a a\n",
                        "local\tmatrix\tm\nconst\tstring\t$const1\t\"common\"\n"
                        "const\tstring\t$const2\t\"object\"\nconst\tstring\t$const3\t\"camera\"\n"
                        "const\tstring\t$const4\t\"camera\"\n");
    ASSERT_TRUE(t.ok) << t.text;
    const auto h = [](const char* s) { return oslo::HashText(s); };
    const std::string object = h("object") + "/*object*/";
    // The requested name is object, so at run time the first branch is taken and m_ becomes
    // ksg_matWorldInverse. The camera branch yields ksg_matView.
    EXPECT_TRUE(Contains(t.text, "\tif(" + h("object") + " == " + object +
                                     ") {m_ = ksg_matWorldInverse;}\n\telse if(" + h("camera") +
                                     " == " + object + ") {m_ = ksg_matView;}\n"));
    EXPECT_EQ(t.info.messages.at("'matrix(string, string)' only implemented for object space."), 1);
    EXPECT_EQ(t.info.messages.at(
                  "'getmatrix(string, string, matrix)' only implemented for object space."),
              1);
    EXPECT_EQ(t.info.unsupportedCount, 2);
    // Divides xyz by w, then maps x from -1..1 to 0..1 and flips y, then scales by the image
    // resolution. For example, x/w = 0 lands at half the x resolution.
    EXPECT_TRUE(Contains(t.text, "(screenpos_xyzw_tmp.xyz / screenpos_xyzw_tmp.w) * "
                                 "float3(0.5f,-0.5f,1.f) + float3(0.5f,0.5f,0.f)) * "
                                 "float3(__image_x_resolution, __image_y_resolution, 1.f); }"));
    // raytype treats the ray as a reflection when row 3 of ksg_matViewInverse is zero and as
    // camera otherwise, then compares that hash with the requested name.
    EXPECT_TRUE(Contains(t.text, "\tk_ = ((ksg_matViewInverse[3].xyz == 0.0?" + h("reflection") +
                                     ":" + h("camera") + ") == " + h("camera") +
                                     "/*camera*/) ? 1 : 0;\n\n"));
    // Object space appears in these ops, and the text is marked nonconsolidatable; the next test
    // shows a camera-only transform is not marked.
    EXPECT_TRUE(Contains(t.text, "nonconsolidatable"));
    ExpectCompiles(t.text);
}

TEST(OpTable, CameraSpaceDoesNotDependOnTheObject) {
    const auto t = Main("\ttransformv\tw $const1 $const2 I\n",
                        "const\tstring\t$const1\t\"common\"\nconst\tstring\t$const2\t\"camera\"\n");
    ASSERT_TRUE(t.ok);
    EXPECT_FALSE(Contains(t.text, "nonconsolidatable"));
}

// hsv converts through hsv_to_rgb, while lab is not handled and falls back to rgb with a message.
TEST(OpTable, ColorSpacesPickConversionFunctions) {
    const auto t = Main("\tcolor\tc $const1 a b u\n\tcolor\tc $const2 a b u\n\tcolor\tc a b u\n"
                        "\ttransformc\tc $const1 $const3 c1\n",
                        "const\tstring\t$const1\t\"hsv\"\nconst\tstring\t$const2\t\"lab\"\n"
                        "const\tstring\t$const3\t\"XYZ\"\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tc_ = hsv_to_rgb(float3 (a_, b_, state.tex_coord[0].x));\n"));
    // The lab fallback and the spaceless color op both produce this line, so Contains cannot tell
    // which one matched.
    EXPECT_TRUE(Contains(t.text, "\tc_ = (float3 (a_, b_, state.tex_coord[0].x));\n"));
    EXPECT_EQ(t.info.messages.at("Unsupported color space 'lab', using 'rgb'"), 1);
    // transformc from hsv to XYZ goes through rgb by nesting the two conversions.
    EXPECT_TRUE(Contains(t.text, "\tc_ = rgb_to_XYZ(hsv_to_rgb(c1_));\n"));
    EXPECT_EQ(t.info.unsupportedCount, 1);
    ExpectCompiles(t.text);
}

// All four ops count as unsupported. Ops with a result write 0 to it: trace writes k and clamp
// writes r.
TEST(OpTable, UnsupportedOpsWriteZeroAndCount) {
    const auto t = Main("\ttrace\tk P I\n\tsetmessage\t$const1 a\n\tnop\n\tclamp\tr a a b\n",
                        "const\tstring\t$const1\t\"name\"\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tk_ = 0;\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = 0;\n"));
    // setmessage's first operand is a constant string; it must not be treated as a destination and
    // assigned 0.
    EXPECT_FALSE(Contains(t.text, "/*name*/ = 0"));
    EXPECT_EQ(t.info.unsupportedCount, 4);
    EXPECT_EQ(t.info.messages.at("'nop' function not supported - ignored."), 1);
    ExpectCompiles(t.text);
}

// An array's length is a constant taken from its declared size, and hashing a constant string
// gives its hash as a literal.
TEST(OpTable, ArrayLengthAndHash) {
    const auto t = Main("\tarraylength\tk arr\n\thash\tk $const1\n",
                        "local\tfloat[3]\tarr\nconst\tstring\t$const1\t\"x\"\n");
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tk_ = 3;\n"));
    EXPECT_TRUE(Contains(t.text, "\tk_ = " + oslo::HashText("x") + "/*x*/;\n"));
    // A scalar operand fails the translation with the run-time arraylength message, and hashing a
    // float fails too. Only the first translation is compiled.
    const auto runtime = Main("\tarraylength\tk a\n");
    EXPECT_FALSE(runtime.ok);
    EXPECT_EQ(runtime.info.messages.count("HLSL does not support run-time arraylength()"), 1u);
    EXPECT_FALSE(Main("\thash\tk a\n").ok);
    ExpectCompiles(t.text);
}

// Shared texture declarations: a string parameter whose default holds a <UDIM> pattern, color and
// float outputs, u and v, and constant strings used as option names and values.
const std::string kTexture = "param\tstring\tTex\t\"a.<UDIM>.png\"\noparam\tcolor\tCout\t0 0 0\n"
                             "oparam\tfloat\tA\t1\nglobal\tfloat\tu\nglobal\tfloat\tv\n"
                             "const\tstring\t$const1\t\"alpha\"\n"
                             "const\tstring\t$const2\t\"colorspace\"\n"
                             "const\tstring\t$const3\t\"sRGB\"\n";

// A tile number t maps to u index (t - 1001) % 10 and v index (t - 1001) / 10. So 1002 is tested
// as floor(u) == 1, floor(v) == 0, and 1011 as floor(u) == 0, floor(v) == 1. The first listed tile
// is the final else and samples the base sampler.
TEST(OpTable, TextureTestsEveryUDIMTileButTheFirst) {
    oslo::_hlsl_info info;
    info.udimTiles["Tex"] = {"1001", "1002", "1011"};
    const auto t = Translate(
        OSO(kTexture, "code ___main___\n\ttexture\tCout Tex u v $const1 A\n\tend\n"), info);
    ASSERT_TRUE(t.ok) << t.text;
    const std::string s = "state.tex_coord[0].x", tt = "state.tex_coord[0].y";
    EXPECT_TRUE(Contains(
        t.text,
        "\t{ float4 texture_Tex_fetch;\n"
        "\t\tif (floor(" +
            s + ") == 1 && floor(" + tt +
            ") == 0)\n"
            "\t\t\ttexture_Tex_fetch = texture_Tex___UDIM1002.tex.SampleLevel("
            "texture_Tex___UDIM1002.smp, float2(" +
            s + ", " + tt +
            "), 0); \n"
            "\t\telse\n"
            "\t\tif (floor(" +
            s + ") == 0 && floor(" + tt +
            ") == 1)\n"
            "\t\t\ttexture_Tex_fetch = texture_Tex___UDIM1011.tex.SampleLevel("
            "texture_Tex___UDIM1011.smp, float2(" +
            s + ", " + tt +
            "), 0); \n"
            "\t\telse\n"
            "\t\ttexture_Tex_fetch = texture_Tex.tex.SampleLevel(texture_Tex.smp, float2(" +
            s + ", " + tt +
            "), 0); \n"
            "\t\tCout_ = texture_Tex_fetch.rgb * (texture_Tex_alphaMult ? texture_Tex_fetch.a : "
            "1.0);\n"
            "\t\tA_ = texture_Tex_fetch.a; \n"
            "\t}\n"))
        << t.text;
    // Each extra tile adds its own sampler parameter, named with the tile number after the
    // texture's sampler.
    EXPECT_TRUE(Contains(t.text, "void F(int Tex_, ksg_sampler2D texture_Tex, ksg_sampler2D "
                                 "texture_Tex___UDIM1002, ksg_sampler2D texture_Tex___UDIM1011, "
                                 "int texture_Tex_alphaMult, out float3 Cout_, out float A_)"));
    ExpectCompiles(t.text);
}

// The same text is translated twice: with default info, and with color management turned on and an
// HLSL conversion function supplied.
TEST(OpTable, TextureColorSpaceOnlyWithColorManagement) {
    const std::string oso =
        OSO(kTexture, "code ___main___\n\ttexture\tCout Tex u v $const2 $const3\n\tend\n");
    const auto off = Translate(oso);
    ASSERT_TRUE(off.ok);
    EXPECT_FALSE(Contains(off.text, "apply_color_management"));
    ExpectCompiles(off.text);

    oslo::_hlsl_info info;
    info.colorManagement = true;
    // The supplied function returns its input unchanged and only has to compile.
    info.colorManagementHLSL = {"float4 apply_color_management(float4 inColor, int colorspace)\n"
                                "{\n    return inColor;\n}\n"};
    const auto on = Translate(oso, info);
    ASSERT_TRUE(on.ok);
    // The colorspace option's value is passed as the hash of its constant name.
    EXPECT_TRUE(
        Contains(on.text, "\t\ttexture_Tex_fetch = apply_color_management(texture_Tex_fetch, " +
                              oslo::HashText("sRGB") + "/*sRGB*/);\n"));
    // The supplied function is written into the output as a predefine: line.
    EXPECT_TRUE(Contains(on.text, "predefine:float4 apply_color_management("));
    ExpectCompiles(on.text);
}

TEST(OpTable, TextureNeedsItsSamplerAndConstantOptionNames) {
    // The precompute pass only looks at the main code, so a lookup in a parameter's default code
    // has no sampler.
    const std::string inDefault = OSO(kTexture + "param\tcolor\tDef\t0 0 0\n",
                                      "code Def\n\ttexture\tDef Tex u v\ncode ___main___\n\tend\n");
    const auto noSampler = Translate(inDefault);
    EXPECT_FALSE(noSampler.ok);
    EXPECT_EQ(noSampler.info.messages.count("Unknown OPcode 'texture' - conversion failed."), 1u);
    // The option name comes from a variable instead of a constant string, and translation fails.
    const std::string variableOption =
        OSO(kTexture, "code ___main___\n\ttexture\tCout Tex u v Tex A\n\tend\n");
    EXPECT_FALSE(Translate(variableOption).ok);
}

// Each query appears only for a destination that can hold its answer: the int[2] gets the
// resolution chain, and the plain int gets the channels chain.
TEST(OpTable, TextureInfoAnswersQueriesThatFitTheDestination) {
    const auto t = Translate(OSO(kTexture + "local\tint[2]\tres\nlocal\tint\tch\nlocal\tint\tok\n"
                                            "const\tstring\t$const4\t\"resolution\"\n",
                                 "code ___main___\n\tgettextureinfo\tok Tex $const4 res\n"
                                 "\tgettextureinfo\tok Tex $const4 ch\n\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    const std::string n = oslo::HashText("resolution") + "/*resolution*/";
    EXPECT_TRUE(Contains(t.text, "\tif(" + oslo::HashText("resolution") + " == " + n +
                                     ") { res_[0] = texture_Tex_info.x; res_[1] = "
                                     "texture_Tex_info.y; ok_ = 1; }\n\telse { ok_ = 0; }\n"));
    // The int destination's chain knows only channels. The requested name is resolution, so at run
    // time the hashes differ and the else branch sets ok_ to 0.
    EXPECT_TRUE(Contains(t.text, "\tif(" + oslo::HashText("channels") + " == " + n +
                                     ") { ch_ = 4; ok_ = 1; }\n\telse { ok_ = 0; }\n"));
    ExpectCompiles(t.text);
}

// The precomputed string inputs themselves are checked by precompute_function_test.
TEST(OpTable, StringOpsInParameterDefaultCodeFail) {
    // strlen sits only in the default code of parameter m, not in ___main___, and that fails the
    // translation.
    const auto inDefault = Translate(OSO("oparam\tint\tn\t0\nparam\tstring\ts\t\"abc\"\n"
                                         "param\tint\tm\t0\n",
                                         "code m\n\tstrlen\tm s\ncode ___main___\n\tend\n"));
    EXPECT_FALSE(inDefault.ok);
    EXPECT_EQ(inDefault.info.messages.count("Unknown OPcode 'strlen' - conversion failed."), 1u);
}

} // namespace
