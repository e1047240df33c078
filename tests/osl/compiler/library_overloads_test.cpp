// Standard-library calls whose overloads reach beyond plain values: messages and queries of
// closure arrays, which the reference compiler accepts.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>

using compiler_test::CollectingHandler;
using compiler_test::compileOrFail;

namespace {

// Closure arrays are passed whole to messages and have a length.
TEST(LibraryOverloads, ClosureArraysTravelThroughMessages) {
    CollectingHandler eh;
    std::string oso = compileOrFail("shader t (output float n = 0) {\n"
                                    "    closure color C[2] = { diffuse(N), emission() };\n"
                                    "    n = arraylength (C);\n"
                                    "    setmessage (\"C\", C);\n"
                                    "    closure color got[2];\n"
                                    "    int ok = getmessage (\"C\", got);\n"
                                    "    ok += getmessage (\"trace\", \"C\", got);\n"
                                    "    Ci = got[0] + got[1] * ok;\n"
                                    "}\n",
                                    eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_NE(oso.find("\tsetmessage\t$const"), std::string::npos);
    EXPECT_NE(oso.find("\tgetmessage\t$tmp"), std::string::npos);
    EXPECT_NE(oso.find("%argrw{\"wrw\"}"), std::string::npos) << "the message lands in `got`";
    EXPECT_NE(oso.find("\tarraylength\t"), std::string::npos);
}

TEST(LibraryOverloads, MessagesStillRefuseWrongArguments) {
    for (const char* src : {"shader t () { closure color C[2]; setmessage (1, C); }\n",
                            "shader t () { closure color C[2]; int x = getmessage (C); }\n"}) {
        CollectingHandler eh;
        EXPECT_TRUE(compileOrFail(src, eh).empty()) << src;
        EXPECT_FALSE(eh.errors.empty()) << src;
    }
}

// How many colour temporaries the OSO declares.
size_t colorTemps(const std::string& oso) {
    size_t n = 0;
    for (size_t at = oso.find("temp\tcolor\t"); at != std::string::npos;
         at = oso.find("temp\tcolor\t", at + 1))
        ++n;
    return n;
}

// The type an assignment wants reaches the operands of arithmetic: `Cout = x * noise(P)` scales
// the colour noise, while a comparison's operands choose on their own.
TEST(LibraryOverloads, ArithmeticPassesTheWantedTypeToItsOperands) {
    CollectingHandler eh;
    std::string oso = compileOrFail("shader t (float x = 1, output color Cout = 0) {\n"
                                    "    Cout = x * noise (P);\n"
                                    "    float f = 2 * noise (P) + 1;\n"
                                    "    int big = noise (P) > 0.5;\n"
                                    "    Cout += f * big;\n"
                                    "}\n",
                                    eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_NE(oso.find("temp\tcolor\t$tmp1\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\tnoise\t\t$tmp1 P"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\tmul\t\tCout x $tmp1"), std::string::npos) << oso;
    EXPECT_EQ(colorTemps(oso), 1u) << "the other two calls stay float noise\n" << oso;
}

// A call's arguments are wanted with the type the call is wanted as: it settles overloads that
// fit an argument equally well.
TEST(LibraryOverloads, ArgumentsAreWantedAsTheCallIs) {
    CollectingHandler eh;
    std::string oso = compileOrFail("shader t (color a = 0, color b = 1, output color c = 0,\n"
                                    "          output float f = 0) {\n"
                                    "    c = mix (a, b, noise (P));\n"
                                    "    f = clamp (noise (P), 0, 1);\n"
                                    "}\n",
                                    eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_NE(oso.find("temp\tcolor\t$tmp1\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\tmix\t\tc a b $tmp1 "), std::string::npos) << oso;
    EXPECT_EQ(colorTemps(oso), 1u) << "the clamped noise stays float\n" << oso;
}

// `a op= b` is `a = a op b`: the right side is wanted with the variable's type.
TEST(LibraryOverloads, CompoundAssignmentPassesTheVariablesType) {
    CollectingHandler eh;
    std::string oso = compileOrFail("shader t (output color Cout = 1, output float s = 0) {\n"
                                    "    Cout *= texture (\"x.tx\", u, v);\n"
                                    "    s += 0.5 * snoise (P);\n"
                                    "}\n",
                                    eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_NE(oso.find("temp\tcolor\t$tmp1\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\ttexture\t\t$tmp1 "), std::string::npos) << oso;
    EXPECT_NE(oso.find("temp\tfloat\t$tmp2\t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\tsnoise\t\t$tmp2 P"), std::string::npos) << oso;
}

// A built-in writes straight into what it is given, a parameter of the calling function too
// (it stands for the caller's variable); a user function's output parameter is checked instead
// (the conformance case oslc-err-write-nonoutput has that message).
TEST(LibraryOverloads, BuiltInOutputsMayBeFunctionParameters) {
    const std::string funcs =
        "int find (string s, int found[]) { return regex_search (s, found, \"(b)\"); }\n"
        "float chans (string f, float n) { gettextureinfo (f, \"channels\", n); return n; }\n";
    CollectingHandler eh;
    std::string oso =
        compileOrFail(funcs + "shader t (output int r = 0) {\n"
                              "    int m[4];\n"
                              "    float c = 0;\n"
                              "    r = find (\"ab\", m) + (int) chans (\"x.tx\", c);\n"
                              "}\n",
                      eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_TRUE(eh.warnings.empty()) << eh.warnings.front();
    EXPECT_NE(oso.find(" m $const1 \t%line{1} %argrw{\"wrwr\"}"), std::string::npos) << oso;
    EXPECT_NE(oso.find(" c \t%line{2} %argrw{\"wrrw\"}"), std::string::npos) << oso;
}

// isconnected and isconstant take a whole struct: its own symbol is the argument.
TEST(LibraryOverloads, StructParametersCanBeQueried) {
    CollectingHandler eh;
    std::string oso =
        compileOrFail("struct S { float a; color b; };\n"
                      "shader t (S s = {1, color(2)}, output int r = 0) {\n"
                      "    r = isconnected (s) + isconstant (s) + isconnected (s.b);\n"
                      "}\n",
                      eh);
    ASSERT_FALSE(oso.empty()) << eh.firstError();
    EXPECT_NE(oso.find("\tisconnected\t$tmp1 s \t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\tisconstant\t$tmp2 s \t"), std::string::npos) << oso;
    EXPECT_NE(oso.find("\tisconnected\t$tmp4 s.b \t"), std::string::npos) << oso;
    CollectingHandler arr;
    EXPECT_TRUE(compileOrFail("struct S { float a; };\n"
                              "shader t (output int r = 0) { S s[2]; r = isconnected (s); }\n",
                              arr)
                    .empty())
        << "an array of structs is still refused";
}

} // namespace
