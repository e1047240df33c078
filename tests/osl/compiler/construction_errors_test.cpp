// What oslc reports when a value cannot be built: constructors given arguments no form of
// theirs takes, types that have no constructor, and declarations naming a type that does not
// exist.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using compiler_test::CollectingHandler;
using compiler_test::compileOrFail;

namespace {

// The errors of compiling `body` inside a shader (its one line is line 2).
std::vector<std::string> errorsOf(const std::string& body) {
    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail("shader t () {\n" + body + "\n}\n", eh).empty()) << body;
    return eh.errors;
}

TEST(ConstructionErrors, ConstructorsTakeOnlyTheirOwnArgumentLists) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"color c = color (1, 2);", "Cannot construct color (int, int)"},
        {"float f = float (\"a\");", "Cannot construct float (string)"},
        {"point p = point (\"world\", 1, 2);", "Cannot construct point (string, int, int)"},
        {"matrix m = matrix (1, 2, 3);", "Cannot construct matrix (int, int, int)"},
        {"string s = string (\"a\");", "Cannot construct type 'string'"},
        {"closure color c = closure color (1);", "Cannot construct type 'closure color'"},
    };
    for (const auto& [body, message] : cases) {
        auto errors = errorsOf(body);
        ASSERT_EQ(errors.size(), 1u) << body << (errors.empty() ? "" : "\n" + errors.back());
        EXPECT_EQ(errors[0], "test.osl:2: error: " + message) << body;
    }
    CollectingHandler ok;
    EXPECT_FALSE(compileOrFail("shader t (output color c = 0) {\n"
                               "    matrix m = matrix (\"shader\", 1);\n"
                               "    c = color (\"hsv\", 0.5, 1, 1) + color (int (2.5));\n"
                               "    string s = (string) \"a\";\n"
                               "}\n",
                               ok)
                     .empty())
        << ok.firstError();
}

// A declaration whose type names nothing is still a declaration: the name is reported once,
// and what follows is checked as usual.
TEST(ConstructionErrors, AnUnknownTypeNameIsReportedAsAStructName) {
    auto errors = errorsOf("color2 c = color2 (1, 2);");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "test.osl:2: error: Unknown struct name: color2");
    EXPECT_EQ(errors[1], "test.osl:2: error: function 'color2' was not declared in this scope");
    EXPECT_EQ(errors[2], "test.osl:2: error: No matching function call to 'color2 (int, int)'");
    // With its header the same line compiles.
    CollectingHandler eh;
    EXPECT_FALSE(compileOrFail("#include \"color2.h\"\n"
                               "shader t () { color2 c = color2 (1, 2); }\n",
                               eh)
                     .empty())
        << eh.firstError();
}

} // namespace
