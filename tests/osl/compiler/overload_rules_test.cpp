// Which overload a call reaches: the conversions each argument needs are ranked (exact, int to
// float, between spatial triples, triple to triple, widening), the return type the context wants
// breaks ties, and what is left is reported as ambiguous.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>

using compiler_test::CollectingHandler;
using compiler_test::compileOrFail;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How a printed word appears among the OSO constants.
std::string quoted(const std::string& word) {
    std::string q = "\"";
    q += word;
    q += "\\n\"";
    return q;
}

// Two overloads that print which one ran; `call` picks one.
std::string pickShader(const std::string& first, const std::string& second,
                       const std::string& call) {
    return "void pick (" + first + ") { printf (\"first\\n\"); }\n" + "void pick (" + second +
           ") { printf (\"second\\n\"); }\n" + "shader t () { " + call + "; }\n";
}

TEST(OverloadRules, ConversionsAreRankedPerArgument) {
    struct Case {
        const char* first;
        const char* second;
        const char* call;
        const char* winner;
    } cases[] = {
        // An int promoted to float costs less than a point turned into a colour.
        {"float a, point b", "int a, color b", "pick (1, P)", "first"},
        // A point is closer to a vector than to a colour.
        {"color c", "vector v", "pick (P)", "second"},
        // Converting between triples costs less than widening a float to a triple.
        {"color a, float b", "normal a, color b", "pick (N, 0.5)", "first"},
        // An exact match beats every conversion, whatever the declaration order.
        {"float x", "int x", "pick (3)", "second"},
        // A float is widened to a triple when nothing closer exists.
        {"string s", "normal n", "pick (0.5)", "second"},
    };
    for (const Case& c : cases) {
        CollectingHandler eh;
        std::string oso = compileOrFail(pickShader(c.first, c.second, c.call), eh);
        ASSERT_FALSE(oso.empty()) << c.call << ": " << eh.firstError();
        const std::string winner = c.winner;
        const std::string loser = winner == "first" ? "second" : "first";
        EXPECT_TRUE(has(oso, quoted(winner))) << c.call;
        EXPECT_FALSE(has(oso, quoted(loser))) << c.call;
        EXPECT_TRUE(eh.warnings.empty()) << c.call << ": " << eh.warnings.front();
    }
}

TEST(OverloadRules, NoConversionNarrowsAFloat) {
    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail(pickShader("int a", "int a, int b", "pick (1.5)"), eh).empty());
    ASSERT_FALSE(eh.errors.empty());
    EXPECT_TRUE(has(eh.errors.front(), "No matching function call to 'pick (float)'"))
        << eh.errors.front();
}

TEST(OverloadRules, WantedReturnTypeBreaksTiesElseTheRankDecidesWithAWarning) {
    const std::string src = "float r () { return 1; }\n"
                            "color r () { return 2; }\n"
                            "shader t (output color c = 0, output float f = 0) {\n"
                            "    c = r ();\n"
                            "    f = r ();\n"
                            "    r ();\n"
                            "}\n";
    CollectingHandler eh;
    ASSERT_FALSE(compileOrFail(src, eh).empty()) << eh.firstError();
    ASSERT_EQ(eh.warnings.size(), 1u) << "only the bare call is ambiguous";
    EXPECT_TRUE(has(eh.warnings[0], "test.osl:6: warning: Ambiguous call to 'r ()'\n"
                                    "  Chosen function is:\n"
                                    "    test.osl:1\tfloat r ()\n"
                                    "  Other candidates are:\n"
                                    "    test.osl:2\tcolor r ()"))
        << eh.warnings[0];
}

// A function named like a built-in replaces only the built-in with its exact signature: its
// own body still reaches the others.
TEST(OverloadRules, UserFunctionNamedLikeABuiltInStillCallsTheOtherOverloads) {
    const std::string src = "color noise (point p) {\n"
                            "    float n = noise (p);\n"
                            "    return color (n, 0.5 * n, 0);\n"
                            "}\n"
                            "shader t (output color c = 0) { c = noise (P); }\n";
    CollectingHandler eh;
    std::string oso = compileOrFail(src, eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_TRUE(has(oso, "\tfunctioncall\t")) << "the shader calls the user's colour noise";
    EXPECT_TRUE(has(oso, "\tnoise\t")) << "which calls the built-in float noise";
    // Replacing the built-in of the same signature is worth a warning; it has no source line.
    ASSERT_EQ(eh.warnings.size(), 1u);
    EXPECT_EQ(eh.warnings[0], "test.osl:1: warning: Function 'color noise (point)' redefined in "
                              "the same scope\n  Previous definitions:\n    built-in");
}

TEST(OverloadRules, AFunctionInsideAnotherIsSeenOnlyThere) {
    const std::string src = "float outer (float x) {\n"
                            "    float twice (float v) { return 2 * v; }\n"
                            "    return twice (x);\n"
                            "}\n"
                            "shader t () { float r = outer (1); twice (2); }\n";
    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail(src, eh).empty());
    ASSERT_EQ(eh.errors.size(), 2u) << eh.firstError();
    EXPECT_EQ(eh.errors[0], "test.osl:5: error: function 'twice' was not declared in this scope");
    EXPECT_EQ(eh.errors[1], "test.osl:5: error: No matching function call to 'twice (int)'");
}

// The standard header keeps its helpers to itself: a shader may define its own `sqr` and
// `rampup` while using the library functions built on theirs.
TEST(OverloadRules, LibraryHelpersTakeNoNamesFromShaders) {
    const std::string src =
        "float sqr (float a) { return a * a * 10; }\n"
        "float rampup (float a, float b) { return a + b; }\n"
        "shader t (output float r = 0, output float kr = 0, output float s = 0) {\n"
        "    float kt;\n"
        "    fresnel (I, N, 1.5, kr, kt);\n"
        "    s = smooth_linearstep (0, 1, u, 0.1);\n"
        "    r = sqr (2) + rampup (1, 2);\n"
        "}\n";
    CollectingHandler eh;
    std::string oso = compileOrFail(src, eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_TRUE(eh.warnings.empty()) << eh.warnings.front();
    // The shader's own sqr multiplies by 10; fresnel's does not.
    EXPECT_TRUE(has(oso, "\t10\t"));
}

TEST(OverloadRules, IntegerLiteralsMustFitAnInt) {
    CollectingHandler ok;
    EXPECT_FALSE(compileOrFail("shader t (output int a = 0) {\n"
                               "    a = -2147483648 + 2147483647 + 0xffffffff;\n"
                               "}\n",
                               ok)
                     .empty())
        << ok.firstError();
    // Leading zeros do not make an octal literal.
    CollectingHandler dec;
    std::string oso = compileOrFail("shader t (output int a = 010) { }\n", dec);
    EXPECT_NE(oso.find("oparam\tint\ta\t10\t"), std::string::npos) << oso;
    for (const char* literal :
         {"2147483649", "4000000000", "0x100000001", "99999999999999999999"}) {
        CollectingHandler eh;
        EXPECT_TRUE(compileOrFail(std::string("shader t (output int a = 0) {\n    a = ") + literal +
                                      ";\n}\n",
                                  eh)
                        .empty())
            << literal;
        ASSERT_EQ(eh.errors.size(), 1u) << literal;
        EXPECT_EQ(eh.errors[0], "test.osl:2: error: integer overflow, value must be between "
                                "-2147483648 and 2147483647.")
            << literal;
    }
}

TEST(OverloadRules, ListArgumentsMustBuildTheWholeParameter) {
    const std::string decl = "void mix2 (color a, color b) { printf (\"%g %g\\n\", a, b); }\n";
    CollectingHandler good;
    EXPECT_FALSE(
        compileOrFail(decl + "shader t () { mix2 ({0, 1, 2}, {3, 4, 5}); }\n", good).empty())
        << good.firstError();

    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail(decl + "shader t () { mix2 ({0, 1}, {2, 3}); }\n", eh).empty());
    ASSERT_EQ(eh.errors.size(), 1u) << eh.firstError();
    EXPECT_EQ(eh.errors[0], "test.osl:2: error: No matching function call to 'mix2 "
                            "(initializer-list, initializer-list)'\n"
                            "  Candidates are:\n"
                            "    test.osl:1\tvoid mix2 (color, color)");
}

TEST(OverloadRules, ABadListReturnedIsReportedThenTheReturnToo) {
    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail("color f () { return {1, 2}; }\n"
                              "shader t (output color c = 0) { c = f (); }\n",
                              eh)
                    .empty());
    ASSERT_EQ(eh.errors.size(), 2u) << eh.firstError();
    EXPECT_EQ(eh.errors[0], "test.osl:1: error: Cannot construct color (int, int)");
    EXPECT_EQ(eh.errors[1], "test.osl:1: error: Cannot return a 'unknown' from 'color f()'");

    CollectingHandler none;
    EXPECT_TRUE(compileOrFail("float f () { return; }\n"
                              "void g () { return 1; }\n"
                              "shader t (output float x = 0) { x = f (); g (); }\n",
                              none)
                    .empty());
    ASSERT_EQ(none.errors.size(), 2u) << none.firstError();
    EXPECT_EQ(none.errors[0], "test.osl:1: error: You must return a 'float' from function 'f'");
    EXPECT_EQ(none.errors[1], "test.osl:2: error: Cannot return a 'int' from 'void g()'");
}

// An unknown function is reported, then the call matching nothing, then what its missing value
// was meant for.
TEST(OverloadRules, AnUndeclaredFunctionLeavesAValueOfNoType) {
    CollectingHandler eh;
    EXPECT_TRUE(compileOrFail("shader t () {\n    float f = nothing (1);\n}\n", eh).empty());
    ASSERT_EQ(eh.errors.size(), 3u) << eh.firstError();
    EXPECT_EQ(eh.errors[0], "test.osl:2: error: function 'nothing' was not declared in this scope");
    EXPECT_EQ(eh.errors[1], "test.osl:2: error: No matching function call to 'nothing (int)'");
    EXPECT_EQ(eh.errors[2], "test.osl:2: error: Cannot assign float f = unknown");
}

// Ambiguity among a user function and the built-ins it sits beside: the built-ins oslc keeps in
// its own table are listed without a place (and noise has no point-returning form there).
TEST(OverloadRules, BuiltInsInAnAmbiguityHaveNoPlace) {
    CollectingHandler eh;
    ASSERT_FALSE(compileOrFail("float noise (point p, float s) { return s; }\n"
                               "shader t () {\n"
                               "    noise (P, 1.0);\n"
                               "}\n",
                               eh)
                     .empty())
        << eh.firstError();
    ASSERT_EQ(eh.warnings.size(), 2u);
    EXPECT_EQ(eh.warnings[1], "test.osl:3: warning: Ambiguous call to 'noise (point, float)'\n"
                              "  Chosen function is:\n"
                              "    test.osl:1\tfloat noise (point, float)\n"
                              "  Other candidates are:\n"
                              "    color noise (point, float)\n"
                              "    vector noise (point, float)");
}

} // namespace
