// Shader parameters as the OSO declares them: unsized arrays keep their `T[]` type and take
// their length from the default.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>

using compiler_test::CollectingHandler;
using compiler_test::compileOrFail;

namespace {

// A sized array is padded to its length; a computed default is a code section of its own,
// marked as such.
TEST(ShaderParams, ArraysAreWrittenWithTheirDefaults) {
    CollectingHandler eh;
    std::string oso = compileOrFail(
        "shader t (float fu[] = {1, 2, 3}, color ca[] = { color(1), color(0, 1, 0) },\n"
        "          string su[] = {\"x\"}, float f[4] = {1, 2}, float cu[] = { u, v },\n"
        "          output float o = 0) {\n"
        "    o = fu[2] + ca[1][1] + arraylength (fu) + f[3] + cu[1];\n"
        "}\n",
        eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_NE(oso.find("param\tfloat[]\tfu\t1 2 3\t\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("param\tcolor[]\tca\t1 1 1 0 1 0\t\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("param\tstring[]\tsu\t\"x\"\t\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("param\tfloat[4]\tf\t1 2 0 0\t\t"), std::string::npos) << oso;
    const size_t cu = oso.find("param\tfloat[]\tcu\t");
    ASSERT_NE(cu, std::string::npos) << oso;
    EXPECT_NE(oso.substr(cu, oso.find('\n', cu) - cu).find("%initexpr"), std::string::npos);
    EXPECT_NE(oso.find("code cu\n"), std::string::npos) << oso;
    EXPECT_EQ(oso.find("code fu\n"), std::string::npos) << oso;
}

} // namespace

// An output's length cannot come from its default (what is connected downstream must know it).
TEST(ShaderParams, OutputsMustHaveASize) {
    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail("shader t (float in[] = {1}, output float a[] = {1, 2}) {\n"
                              "    a[0] = in[0];\n"
                              "}\n",
                              eh)
                    .empty());
    ASSERT_EQ(eh.errors.size(), 1u) << eh.firstError();
    EXPECT_EQ(eh.errors[0],
              "test.osl:1: error: shader output parameter 'a' can't be unsized array");
}
