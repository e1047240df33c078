// The checks oslc makes beyond plain typing: printf-like format strings, names declared twice or
// clashing with functions and shader globals, functions defined twice. Each message, its line,
// its kind (error or warning), -Werror, `#pragma osl nowarn`, and shaders that must stay quiet.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compiler_test::compile;

// A shader whose body is `body`, starting on line 3.
std::string shader(const std::string& body) {
    return "shader test (string name = \"x\", output float out = 0)\n{\n" + body + "}\n";
}

std::string all(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& m : v) s += m + "\n";
    return s;
}

// Shaders that must compile without an error or a warning: every conversion that fits its
// argument, adjacent literals forming one format, a user function that happens to be named
// printf, names reused in inner blocks and functions, overloads and prototypes.
TEST(Diagnostics, CorrectShadersAreQuiet) {
    const std::string sources[] = {
        shader("    printf(\"%d %i %o %x %X\\n\", 1, 2, 3, 4, 5);\n"
               "    printf(\"%f %g %e %5.2f %-8g\\n\", 1.0, 2.0, 3.0, 4.0, 5.0);\n"
               "    printf(\"%s %s %s\\n\", \"a\", name, Ci);\n"
               "    printf(\"%g %g %g\\n\", P, color(1), matrix(1));\n"
               "    printf(\"100%% done %d\\n\", 3);\n"
               "    int a[3] = {1, 2, 3};\n"
               "    printf(\"%d\\n\", a);\n"
               "    fprintf(\"out.txt\", \"%s=%g\\n\", name, u);\n"
               "    string s = format(\"%d-%s\", 1, name);\n"
               "    warning(\"%g\", v);\n"
               "    error(\"no values\");\n"
               "    printf(\"a %d \" \"b %g\\n\", 1, 2.0);\n"),
        "void printf(int a, float b) { }\nshader test ()\n{\n    printf(1, 2.0);\n}\n",
        "float helper(float mix) { float noise = mix; return noise; }\n"
        "shader test (output float out = 0)\n{\n    float x = 1;\n"
        "    {\n        float x = 2;\n        float mix = x;\n        out = mix;\n"
        "    }\n    out += helper(x);\n}\n",
        "float f(float a);\nfloat f(float a) { return a; }\nfloat f(int a) { return a; }\n"
        "color f(color a) { return a; }\n"
        "shader test (output float out = 0)\n{\n    out = f(1.0) + f(2);\n}\n",
    };
    for (const std::string& src : sources) {
        auto r = compile(src);
        EXPECT_TRUE(r->ok) << src << all(r->eh.errors);
        EXPECT_TRUE(r->eh.warnings.empty()) << src << all(r->eh.warnings);
    }
}

// ---------------------------------------------------------------- format strings

// Each mismatch is one error on the call's line, naming the first argument that does not fit
// (oslc's list of integer conversions leaves out %u; fprintf counts from its third argument),
// however many more follow, and `#pragma osl nowarn` leaves errors alone.
TEST(FormatCheck, EachMismatchIsOneErrorNamingWhatTheArgumentNeeds) {
    const std::string mismatched = " has mismatched format string and arguments ";
    const struct {
        std::string body, error;
    } cases[] = {
        {"    float f = 1;\n    printf(\"%g %g\\n\", f);\n",
         "4: error: printf" + mismatched + "(not enough args)"},
        {"    printf(\"hello\\n\", 3);\n", "3: error: printf" + mismatched + "(too many args)"},
        {"\n    printf(\"%g\\n\", 1);\n",
         "4: error: printf" + mismatched + "(arg 2 needs %d, %i, %o, %x, or %X)"},
        {"    printf(\"%u\\n\", 1);\n",
         "3: error: printf" + mismatched + "(arg 2 needs %d, %i, %o, %x, or %X)"},
        {"    printf(\"%d\\n\", 1.5);\n",
         "3: error: printf" + mismatched + "(arg 2 needs %f, %g, or %e)"},
        {"    printf(\"%d %s\\n\", 1, P);\n",
         "3: error: printf" + mismatched + "(arg 3 needs %f, %g, or %e)"},
        {"    printf(\"%d\\n\", name);\n", "3: error: printf" + mismatched + "(arg 2 needs %s)"},
        {"    printf(\"%g\\n\", Ci);\n", "3: error: printf" + mismatched + "(arg 2 needs %s)"},
        {"    fprintf(\"f.txt\", \"%g %d\\n\", 1.0, 2.0);\n",
         "3: error: fprintf" + mismatched + "(arg 4 needs %f, %g, or %e)"},
        {"    string s = format(\"%d\", \"a\");\n",
         "3: error: format" + mismatched + "(arg 2 needs %s)"},
        {"    error(\"%d\", \"a\");\n", "3: error: error" + mismatched + "(arg 2 needs %s)"},
        {"    warning(\"%d\", \"a\");\n", "3: error: warning" + mismatched + "(arg 2 needs %s)"},
        {"    printf(\"%d %d %d\\n\", 1.0, \"a\");\n",
         "3: error: printf" + mismatched + "(arg 2 needs %f, %g, or %e)"},
        {"#pragma osl nowarn\n    printf(\"%d\", 1.0);\n",
         "4: error: printf" + mismatched + "(arg 2 needs %f, %g, or %e)"},
    };
    for (const auto& c : cases) {
        auto r = compile(shader(c.body));
        EXPECT_FALSE(r->ok) << c.body;
        ASSERT_EQ(r->eh.errors.size(), 1u) << c.body << all(r->eh.errors);
        EXPECT_EQ(r->eh.errors[0], "test.osl:" + c.error);
    }
}

// ---------------------------------------------------------------- messages

// What one compile must report: every error and warning, in order, each without its
// "test.osl:" prefix; one ending in "..." gives only the message's beginning (where it names a
// line of the standard header).
struct Expected {
    std::string what, src;
    std::vector<std::string> errors, warnings;
    std::vector<std::string> options = {};
};

void expectMessages(const std::vector<std::string>& got, const std::vector<std::string>& want,
                    const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what << "\n" << all(got);
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string full = "test.osl:" + want[i];
        if (full.size() > 3 && full.compare(full.size() - 3, 3, "...") == 0)
            EXPECT_EQ(got[i].rfind(full.substr(0, full.size() - 3), 0), 0u) << what << "\n"
                                                                            << got[i];
        else
            EXPECT_EQ(got[i], full) << what;
    }
}

// Format strings, names declared twice (clashing with functions, the library and the shader
// globals, which share the shader's scope: a parameter or top-level local may not take one of
// their names, but a function's locals and inner blocks may), functions defined twice, -Werror,
// `#pragma osl nowarn` (the next line only), and the wording of other errors, as oslc has them.
TEST(Diagnostics, MessagesMatchOslc) {
    const std::string prev = " already declared in this scope";
    const std::string mismatch = "printf has mismatched format string and arguments ";
    const std::string notConst = " uses a format string that is not a constant.";
    const Expected cases[] = {
        {"a struct is not a format argument",
         "struct S { float a; };\nshader test ()\n{\n    S s;\n    printf(\"%g\\n\", s);\n"
         "    printf(\"\", s);\n}\n",
         {"5: error: struct 'S' is not a valid argument",
          "6: error: " + mismatch + "(too many args)"},
         {}},
        {"a format that is not a constant",
         shader("    printf(name);\n    string s = format(name, 1);\n"),
         {},
         {"3: warning: printf()" + notConst, "4: warning: format()" + notConst}},
        {"-Werror",
         shader("    printf(name);\n"),
         {"3: error: printf()" + notConst},
         {},
         {"-Werror"}},
        {"a mismatch in a function called twice is reported once",
         "void show(float x)\n{\n    printf(\"%d\\n\", x);\n}\n"
         "shader test ()\n{\n    show(1);\n    show(2);\n}\n",
         {"3: error: " + mismatch + "(arg 2 needs %f, %g, or %e)"},
         {}},
        {"nowarn silences the next line only",
         shader("#pragma osl nowarn\n    printf(name);\n    printf(name);\n"
                "#pragma osl something_else\n#pragma nowarn\n    printf(name);\n"),
         {},
         {"5: warning: printf()" + notConst, "8: warning: printf()" + notConst}},
        {"same scope",
         shader("    float x = 1;\n\n    float x = 2;\n    out = x;\n"),
         {"5: error: \"x\"" + prev + "\n\t\tprevious declaration was at test.osl:3"},
         {}},
        {"a parameter named like a function",
         "float helper(float a) { return a; }\n"
         "shader test (float helper = 2, output float out = 0)\n{\n    out = helper;\n}\n",
         {},
         {"2: warning: \"helper\"" + prev + "\n\t\tprevious declaration was at test.osl:1"}},
        {"the same under -Werror",
         "float helper(float a) { return a; }\nshader test (float helper = 2)\n{\n}\n",
         {"2: error: \"helper\"" + prev + "\n\t\tprevious declaration was at test.osl:1"},
         {},
         {"-Werror"}},
        {"a parameter named like a library function",
         "shader test (float noise = 1)\n{\n}\n",
         {},
         {"1: warning: \"noise\"" + prev + "\n\t\tprevious declaration was at stdosl.h:..."}},
        {"a top-level local named like a library function",
         shader("    float mix = 1;\n    float P2 = 2;\n"),
         {"3: error: \"mix\"" + prev + "\n\t\tprevious declaration was at stdosl.h:..."},
         {}},
        {"a parameter named like a global",
         "shader test (float v = 1, output float out = 0)\n{\n    out = v;\n}\n",
         {"1: error: \"v\"" + prev},
         {}},
        {"a local named like a global",
         shader("    point P = 0;\n    out = P[0];\n"),
         {"3: error: \"P\"" + prev},
         {}},
        {"globals' names in a function and an inner block",
         "float f(float u) { float N = u; return N; }\n"
         "shader test (output float out = 0)\n{\n    { float v = 2; out = f(v); }\n}\n",
         {},
         {}},
        {"a function named like a global",
         "float P(float x) { return x; }\nshader test ()\n{\n}\n",
         {"1: error: \"P\"" + prev + " as a point"},
         {}},
        {"a library function redefined",
         "float mix(float a, float b, float t) { return a; }\n"
         "shader test (output float out = 0)\n{\n    out = mix(1.0, 2.0, 0.5);\n}\n",
         {},
         {"1: warning: Function 'float mix (float, float, float)' redefined in the same scope\n"
          "  Previous definitions:\n    stdosl.h:..."}},
        {"a function redefined under -Werror",
         "float f(float a) { return a; }\nfloat f(float a) { return a; }\nshader test ()\n{\n}\n",
         {"2: error: Function 'float f (float)' redefined in the same scope\n"
          "  Previous definitions:\n    test.osl:1"},
         {},
         {"-Werror"}},
        {"return from a shader",
         shader("    return 1;\n"),
         {"3: error: Cannot return a value from a shader body"},
         {}},
        {"a struct declared twice",
         "struct A { float x; };\nstruct A { float y; };\nshader test ()\n{\n}\n",
         {"2: error: \"A\"" + prev},
         {}},
        {"a struct named like a function",
         "struct noise { float x; };\nshader test ()\n{\n}\n",
         {"1: error: \"noise\"" + prev},
         {}},
        {"operators",
         shader("    float x = name * 2;\n    x += name;\n"),
         {"3: error: Not allowed: 'string * int'", "4: error: Not allowed: 'float + string'"},
         {}},
        {"indices",
         shader("    float a[2];\n    float x = a[1.5];\n    x = P[0.5];\n"),
         {"4: error: array index must be an integer, not a float",
          "5: error: component index must be an integer, not a float"},
         {}},
        {"a parameter without a default",
         "shader test (float a, float b = 1)\n{\n}\n",
         {"1: error: shader parameter 'a' requires a default initializer"},
         {}},
        {"a function parameter with a default",
         "float f(float a = 1) { return a; }\nshader test ()\n{\n}\n",
         {"1: error: function parameter 'a' may not have a default initializer."},
         {}},
        {"three underscores",
         "float ___f(float a) { return a; }\nshader test ()\n{\n    float ___x = 1;\n}\n",
         {"1: error: \"___f\" : sorry, can't start with three underscores",
          "4: error: \"___x\" : sorry, can't start with three underscores"},
         {}},
        {"two underscores", shader("    float __x = 1;\n    out = __x;\n"), {}, {}},
        // A closure may be tested by `if` (is it empty?), but not by a loop or `?:`.
        {"conditions",
         "struct S { float a; };\n"
         "shader test (output float out = 0)\n{\n    S s;\n    float arr[2];\n"
         "    closure color cc = 0;\n"
         "    if (s) out = 1;\n    if (arr) out = 1;\n    if (cc) out = 1;\n"
         "    while (arr) out = 2;\n    for (; s; ) out = 2;\n"
         "    do { out = 1; } while (cc);\n    out = cc ? 1 : 2;\n}\n",
         {"7: error: Cannot use a struct as an 'if' condition",
          "8: error: Cannot use an array as an 'if' condition",
          "10: error: Cannot use an array as an 'while' condition",
          "11: error: Cannot use a struct as an 'for' condition",
          "12: error: Cannot use a closure as an 'dowhile' condition",
          "13: error: Cannot use a closure as a condition"},
         {}},
        {"casts",
         shader("    color c = (color) name;\n    float f = (float) P;\n"
                "    int i = (int) 1.5;\n    vector d = (vector) P;\n"),
         {"3: error: Cannot cast 'string' to 'color'", "4: error: Cannot cast 'point' to 'float'"},
         {}},
        {"an assignment to no lvalue",
         shader("    (out + 1) = 2;\n"),
         {"3: error: Can't assign via = to something that isn't an lvalue"},
         {}},
        {"an array of structs as a parameter",
         "struct R { string f; };\n"
         "shader test (R files[2] = { {\"a\"}, {\"b\"} }, output float out = 0)\n{\n}\n",
         {"2: error: array of struct are not allowed as parameters"},
         {}},
    };
    for (const Expected& c : cases) {
        auto r = compile(c.src, c.options);
        EXPECT_EQ(r->ok, c.errors.empty()) << c.what;
        expectMessages(r->eh.errors, c.errors, c.what + " (errors)");
        expectMessages(r->eh.warnings, c.warnings, c.what + " (warnings)");
    }
    // Negating a string is reported first, whatever follows from it.
    auto neg = compile(shader("    string s = -name;\n"));
    ASSERT_FALSE(neg->eh.errors.empty());
    EXPECT_EQ(neg->eh.errors[0], "test.osl:3: error: Can't do '-' to a string.");
}

// ---------------------------------------------------------------- functions defined twice

TEST(Redefinition, SameSignatureTwiceWarnsWithEarlierPlaces) {
    auto r = compile("float f(float a) { return a; }\n"
                     "float f(float a) { return a * 2; }\n"
                     "\n"
                     "float f(float a) { return a * 3; }\n"
                     "shader test (output float out = 0)\n{\n    out = f(1);\n}\n");
    EXPECT_TRUE(r->ok) << all(r->eh.errors);
    ASSERT_EQ(r->eh.warnings.size(), 2u) << all(r->eh.warnings);
    EXPECT_EQ(r->eh.warnings[0], "test.osl:2: warning: Function 'float f (float)' redefined in "
                                 "the same scope\n  Previous definitions:\n    test.osl:1");
    EXPECT_EQ(r->eh.warnings[1], "test.osl:4: warning: Function 'float f (float)' redefined in "
                                 "the same scope\n  Previous definitions:\n    test.osl:2\n"
                                 "    test.osl:1");
    // The last definition is the one called: its constant 3 is there, the earlier 2 is not.
    EXPECT_NE(r->oso.find("\t3\t\t%read"), std::string::npos) << r->oso;
    EXPECT_EQ(r->oso.find("\t2\t\t%read"), std::string::npos) << r->oso;
    EXPECT_NE(r->oso.find("\tmul\t"), std::string::npos) << r->oso;
}

// ---------------------------------------------------------------- #pragma osl nowarn

// A float stored into an int warns, so -Werror fails it; the pragma silences it all the same.
TEST(NoWarnPragma, AlsoSilencesWarningsThatWerrorWouldTurnIntoErrors) {
    EXPECT_FALSE(compile(shader("    int i;\n    i = 1.5;\n"), {"-Werror"})->ok);
    auto r = compile(shader("    int i;\n#pragma osl nowarn\n    i = 1.5;\n"), {"-Werror"});
    EXPECT_TRUE(r->ok) << all(r->eh.errors);
    EXPECT_TRUE(r->eh.errors.empty()) << all(r->eh.errors);
}

} // namespace
