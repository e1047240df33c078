// The generator core: declarations, sections, control flow, function calls, failures and the
// accuracy measure; every successful translation here must also compile.
#include "hlsl_compile_check.h"
#include "translate_support.h"

#include <gtest/gtest.h>

namespace {

using viewport_test::Contains;
using viewport_test::ExpectCompiles;
using viewport_test::OSO;
using viewport_test::Translate;

// Branch values are checked on the device (generated_code_evaluation_test); here the
// instruction count of both forms.
TEST(GenerateHLSL, BranchesWithAndWithoutElse) {
    // The if operands give where the else part starts and where the branch ends: in "if c 2 2"
    // both are 2, so instruction 1 alone is the then part and there is no else; in "if c 4 5"
    // instruction 3 is the then part and instruction 4 the else part.
    const auto t = Translate(OSO("param\tint\tc\t0\noparam\tfloat\tr\t0\n"
                                 "const\tfloat\t$const1\t1\nconst\tfloat\t$const2\t2\n",
                                 "code ___main___\n"
                                 "\tif\tc 2 2\n"
                                 "\tassign\tr $const1\n"
                                 "\tif\tc 4 5\n"
                                 "\tassign\tr $const1\n"
                                 "\tassign\tr $const2\n"
                                 "\tend\n"));
    ASSERT_TRUE(t.ok);
    // The first branch is written without an else block; the second gets one because its else
    // range (4 up to 5) is not empty.
    EXPECT_TRUE(Contains(t.text, "\tif(c_) {\n\t\tr_ = 1.00000;\n\t}\n\tif(c_) {\n"
                                 "\t\tr_ = 1.00000;\n\t} else {\n\t\tr_ = 2.00000;\n\t}\n"))
        << t.text;
    // All six instructions count, including both ifs and the end: if, assign, if, assign, assign,
    // end.
    EXPECT_EQ(t.info.opCount, 6);
    // With nothing unsupported, the accuracy is 100.
    EXPECT_EQ(t.info.accuracy, 100);
    ExpectCompiles(t.text);
}

// For loops with continue and returns from loops of inlined functions are checked by their values
// on the device (generated_code_evaluation_test); a do-while's first pass is not seen there.
TEST(GenerateHLSL, DoWhileSkipsItsTestOnTheFirstPass) {
    // The operands 1 2 3 3 put the lt at instruction 1 as the condition and the add at instruction
    // 2 as the body, and leave an empty step range from 3 to 3.
    const auto t = Translate(OSO("oparam\tint\tr\t0\ntemp\tint\t$tmp1\nconst\tint\t$const1\t4\n"
                                 "const\tint\t$const2\t1\n",
                                 "code ___main___\n"
                                 "\tdowhile\t$tmp1 1 2 3 3\n"
                                 "\tlt\t$tmp1 r $const1\n"
                                 "\tadd\tr r $const2\n"
                                 "\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    // The condition is still computed on every pass, but the __first flag keeps its break from
    // firing on the first pass. So the body runs once even when r starts at 4 or above.
    EXPECT_TRUE(Contains(t.text, "\t{\n"
                                 "\t\tbool __first = true;\n"
                                 "\t\t[fastopt] for(;;) {\n"
                                 "\t\t\t_tmp1_ = (r_ < 4) ? 1 : 0;\n"
                                 "\t\t\tif(!__first && 0 == _tmp1_) break;\n"
                                 "\t\t\t__first = false;\n"
                                 "\t\t\tr_ = r_ + 1;\n"
                                 "\t\t}\n"
                                 "\t}\n"
                                 "\n"))
        << t.text;
    ExpectCompiles(t.text);
}

TEST(GenerateHLSL, FunctionWithoutReturnIsOnlyAComment) {
    // The jump operand 2 makes instruction 1, the assign, the called function's body.
    const auto t = Translate(OSO("oparam\tfloat\tr\t0\nconst\tstring\t$const1\t\"helper\"\n"
                                 "const\tfloat\t$const2\t1\n",
                                 "code ___main___\n"
                                 "\tfunctioncall\t$const1 2\n"
                                 "\tassign\tr $const2\n"
                                 "\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    // The call leaves only a comment with the hash of the name and its text in a block comment.
    // The body follows inline.
    EXPECT_TRUE(
        Contains(t.text, "\t//" + oslo::HashText("helper") + "/*helper*/\n\tr_ = 1.00000;"));
    // Without a return in the body, no do block wraps it.
    EXPECT_FALSE(Contains(t.text, "do {"));
    // The count covers functioncall, assign and end.
    EXPECT_EQ(t.info.opCount, 3);
    // An inlined call is not counted as unsupported.
    EXPECT_EQ(t.info.unsupportedCount, 0);
}

TEST(GenerateHLSL, ParameterSectionsRunUnderTheirUseDefaultFlag) {
    // Section "Scale" holds global index 0 and "Tint" index 1, so ___main___ starts at 2 and
    // its "if" ends at global index 4.
    const auto t = Translate(OSO("param\tfloat\tScale\t1\nparam\tcolor\tTint\t1 1 1\n"
                                 "oparam\tcolor\tOut\t0 0 0\nglobal\tfloat\tu\nglobal\tfloat\tv\n",
                                 "code Tint\n\tcolor\tTint u v u\n"
                                 "code Scale\n\tassign\tScale u\n"
                                 "code ___main___\n"
                                 "\tif\tScale 4 4\n"
                                 "\tmul\tOut Tint Scale\n"
                                 "\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    // Each section is guarded by its UseDefault_ flag, and Scale's section comes before Tint's
    // even though Tint's code is listed first. The global u is read as state.tex_coord[0].x.
    EXPECT_TRUE(Contains(t.text, "\tif(UseDefault_Scale_)\n\t{\n\t\tScale_ = "
                                 "state.tex_coord[0].x;\n\t}\n\n"
                                 "\tif(UseDefault_Tint_)\n\t{\n"));
    // The main if has an empty else range (4 to 4), so it is closed without an else.
    EXPECT_TRUE(Contains(t.text, "\tif(Scale_) {\n\t\tOut_ = Tint_ * Scale_;\n\t}\n\t\n"))
        << t.text;
    ExpectCompiles(t.text);
}

TEST(GenerateHLSL, BranchThatEndsWithAParameterSectionIsClosed) {
    // The if in section Scale ends at instruction 2, which is where ___main___ begins. Its brace
    // must be closed before the section ends, or the shader would not compile, which is all this
    // test checks.
    const auto t = Translate(OSO("param\tfloat\tScale\t1\nglobal\tfloat\tu\n"
                                 "oparam\tfloat\tr\t0\n",
                                 "code Scale\n\tif\tu 2 2\n\tassign\tScale u\n"
                                 "code ___main___\n\tassign\tr Scale\n\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    ExpectCompiles(t.text);
}

TEST(GenerateHLSL, ArrayConstantsAreInitialisedArrays) {
    std::string matrices;
    // Only the diagonal entries 0, 5, 10 and 15 satisfy i % 5 == 0. So the first matrix is the
    // identity and the second is twice the identity.
    for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 16; ++i) matrices += std::to_string(i % 5 == 0 ? m + 1 : 0) + " ";
    const auto t = Translate(OSO("oparam\tfloat\tr\t0\noparam\tint\tk\t0\n"
                                 "oparam\tmatrix\tm\t1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"
                                 "const\tfloat[2]\t$const1\t1 2.5\n"
                                 "const\tint[3]\t$const2\t4 5 6\n"
                                 "const\tcolor[2]\t$const3\t1 0 0 0 1 0\n"
                                 "const\tint\t$const4\t1\n"
                                 "const\tstring[2]\t$const5\t\"a\" \"b\"\n"
                                 "const\tmatrix[2]\t$const6\t" +
                                     matrices + "\n",
                                 "code ___main___\n\taref\tr $const1 $const4\n"
                                 "\taref\tk $const5 $const4\n\taref\tm $const6 $const4\n\tend\n"));
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_TRUE(Contains(t.text, "\tfloat _const1_[2] = {1,2.5};\n"));
    EXPECT_TRUE(Contains(t.text, "\tint _const2_[3] = {4,5,6};\n"));
    // Color elements become float3 constructors, each followed by a space.
    EXPECT_TRUE(Contains(t.text, "\tfloat3 _const3_[2] = {float3(1,0,0) ,float3(0,1,0) };\n"));
    EXPECT_TRUE(Contains(t.text, "\tr_ = _const1_[1];\n"));
    // Strings hold the hash of each element.
    EXPECT_TRUE(Contains(t.text, "\tint _const5_[2] = {" + oslo::HashText("a") + "," +
                                     oslo::HashText("b") + "};\n"));
    // Indexing the string array yields an int hash, which fits the int output k.
    EXPECT_TRUE(Contains(t.text, "\tk_ = _const5_[1];\n"));
    EXPECT_TRUE(Contains(t.text,
                         "\tfloat4x4 _const6_[2] = {float4x4(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1) "
                         ",float4x4(2,0,0,0,0,2,0,0,0,0,2,0,0,0,0,2) };\n"))
        << t.text;
    // Every array type here is supported, so no message about array constants is recorded.
    EXPECT_EQ(t.info.messages.count("Unsupported array constant"), 0u);
    ExpectCompiles(t.text);
}

TEST(GenerateHLSL, AccuracyCountsUnsupportedInstructions) {
    std::string code = "code ___main___\n";
    // Eight assigns, one trace and the end make the 10 instructions counted below.
    for (int i = 0; i < 8; ++i) code += "\tassign\tr $const1\n";
    code += "\ttrace\thit P I\n\tend\n";
    const std::string declarations = "oparam\tfloat\tr\t0\nlocal\tint\thit\nglobal\tpoint\tP\n"
                                     "global\tvector\tI\nconst\tfloat\t$const1\t1\n";
    const auto t = Translate(OSO(declarations, code));
    ASSERT_TRUE(t.ok) << t.text;
    EXPECT_EQ(t.info.opCount, 10);
    EXPECT_EQ(t.info.unsupportedCount, 1);
    // One unsupported instruction out of 10 gives 90.
    EXPECT_EQ(t.info.accuracy, 90);
    // The ignored trace still writes its result, setting hit to 0.
    EXPECT_TRUE(Contains(t.text, "\thit_ = 0;\n"));
    EXPECT_EQ(t.info.messages.at("'trace' function not supported - ignored."), 1);

    const auto withString = Translate(OSO(declarations + "oparam\tstring\tname\t\"\"\n", code));
    ASSERT_TRUE(withString.ok);
    // A string output counts as one more unsupported item. Here it lowers the accuracy from 90 to
    // 45, not to the 80 that 8 of 10 would give.
    EXPECT_EQ(withString.info.unsupportedCount, 2);
    EXPECT_EQ(withString.info.accuracy, 45);
    EXPECT_EQ(withString.info.messages.count("Dynamic string outputs (per object) not supported"),
              1u);
    ExpectCompiles(withString.text);
}

TEST(GenerateHLSL, UnknownOpFailsTheTranslation) {
    oslo::_hlsl_info earlier;
    earlier.messages["kept from before"] = 2;
    // The info passed in already holds a message, to show that a failure adds to the messages
    // instead of replacing them.
    const auto t = Translate(
        OSO("oparam\tfloat\tr\t0\nglobal\tpoint\tP\n", "code ___main___\n\twobble\tr P P\n\tend\n"),
        earlier);
    EXPECT_FALSE(t.ok);
    // On failure the output text is left as it was before the call.
    EXPECT_EQ(t.text, "untouched");
    EXPECT_EQ(t.info.messages.at("Unknown OPcode 'wobble' - conversion failed."), 1);
    EXPECT_EQ(t.info.messages.at("kept from before"), 2);
    EXPECT_EQ(t.info.unsupportedCount, 1);
    EXPECT_EQ(t.info.accuracy, 0);
}

TEST(GenerateHLSL, UntranslatableShadersFailWithTheirMessage) {
    // A null message means only the failure itself is checked, since those inputs yield no single
    // known message.
    const std::pair<std::string, const char*> cases[] = {
        {OSO("param\tfloat\tScale\t1\nglobal\tfloat\tu\n",
             "code Scale\n\tassign\tScale u\n\tend\n"),
         nullptr}, // no ___main___
        {"not an OSO text", nullptr},
        {OSO("oparam\tclosure color\tCi\nconst\tstring\t$const1\t\"emission\"\n",
             "code ___main___\n\tclosure\tCi $const1\n\tend\n"),
         "Unknown OPcode 'closure' - conversion failed."},
        {OSO("local\tclosure color\tcc\n", "code ___main___\n\tend\n"), "'closure' not supported"},
        {OSO("param\tfloat[]\ta\t1 2\noparam\tfloat\tr\t0\nconst\tint\t$const1\t0\n",
             "code ___main___\n\taref\tr a $const1\n\tend\n"),
         "Unsupported type"},
    };
    for (const auto& [oso, message] : cases) {
        const auto t = Translate(oso);
        EXPECT_FALSE(t.ok) << oso;
        EXPECT_EQ(t.text, "untouched");
        if (message) {
            EXPECT_EQ(t.info.messages.count(message), 1u) << oso;
        }
    }
    // A failed registration leaves no accuracy from before.
    oslo::_hlsl_info info;
    info.accuracy = 55;
    // A call with text that does not parse must still reset accuracy, so a value left from an
    // earlier run is not reported.
    EXPECT_FALSE(oslo::GenerateHLSL("F_unparsable", "not a compiled shader", info, nullptr));
    EXPECT_EQ(info.accuracy, 0);
}

} // namespace
