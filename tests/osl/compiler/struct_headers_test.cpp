// The shipped struct headers (color2.h, color4.h, vector2.h, vector4.h, matrix33.h): their
// operator overloads and math functions compile into calls of the right overloads, and misuse
// is reported.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Prepends an #include of the header and wraps the body in a shader named t whose one parameter is
// the output float f, so every body can write f; the whole text is compiled as t.osl with an empty
// second argument.
std::unique_ptr<compiler_test::Compiled> compile(const std::string& header,
                                                 const std::string& body) {
    return compiler_test::compile("#include \"" + header + "\"\nshader t (output float f = 0) {\n" +
                                      body + "\n}\n",
                                  {}, "t.osl");
}

// Counts occurrences framed by a tab on both sides, so a longer name that starts with op is not
// counted, and neither is a name in quotes.
int countOps(const std::string& oso, const std::string& op) {
    int n = 0;
    for (size_t at = oso.find("\t" + op + "\t"); at != std::string::npos;
         at = oso.find("\t" + op + "\t", at + 1))
        ++n;
    return n;
}

// True when the quoted name appears anywhere in the OSO and at least one functioncall appears
// anywhere; the two searches are independent of each other.
bool calls(const std::string& oso, const std::string& fn) {
    return oso.find("\"" + fn + "\"") != std::string::npos &&
           oso.find("\tfunctioncall\t") != std::string::npos;
}

TEST(StructHeaders, ArithmeticOnEveryType) {
    struct Case {
        const char* header;
        const char* decl;
    };
    // Each entry pairs a header with a declaration of two values, a and b, of the type that header
    // provides.
    for (const Case& k : std::vector<Case>{
             {"color2.h", "color2 a = color2(0.5, 1), b = color2(2, 0.25);"},
             {"color4.h", "color4 a = color4(color(0.5), 1), b = color4(color(1, 2, 3), 0.25);"},
             {"vector2.h", "vector2 a = vector2(0.5, 1), b = vector2(2, 0.25);"},
             {"vector4.h", "vector4 a = vector4(0.5, 1, 2, 3), b = vector4(2, 0.25, 1, 1);"},
         }) {
        // Ten operations: four between two structs, one negation, and five mixing a struct with a
        // scalar on either side; the count below expects exactly one functioncall for each.
        std::string body = std::string(k.decl) +
                           " a = a + b; a = a - b; a = a * b; a = a / b; a = -a;"
                           " a = a * 2; a = 2.0 * a; a = a / 4; a = 1 - a; a = a + 0.5;";
        auto c = compile(k.header, body);
        ASSERT_TRUE(c->ok) << k.header << ": " << c->firstError();
        for (const char* op : {"__operator__add__", "__operator__sub__", "__operator__mul__",
                               "__operator__div__", "__operator__neg__"})
            EXPECT_TRUE(calls(c->oso, op)) << k.header << " " << op;
        EXPECT_EQ(countOps(c->oso, "functioncall"), 10) << k.header;
    }
}

TEST(StructHeaders, ComparisonGivesAnInt) {
    for (const char* header : {"color2.h", "color4.h", "vector2.h", "vector4.h", "matrix33.h"}) {
        // Drops the two-character ".h", so "matrix33.h" gives the type name "matrix33".
        std::string type = std::string(header).substr(0, std::string(header).size() - 2);
        auto c = compile(header, type + " a, b; int same = a == b; int differ = a != b;"
                                        " if (a == b) f = 1;");
        ASSERT_TRUE(c->ok) << header << ": " << c->firstError();
        EXPECT_TRUE(calls(c->oso, "__operator__eq__")) << header;
        EXPECT_TRUE(calls(c->oso, "__operator__ne__")) << header;
        // a == b is written twice in the body, once in an assignment and once in the if, so at
        // least two eq instructions are required.
        EXPECT_GE(countOps(c->oso, "eq"), 2) << header;
    }
}

TEST(StructHeaders, MathFunctionsApplyPerComponent) {
    auto c =
        compile("color2.h", "color2 a = color2(-0.5, 2);"
                            " a = abs(a); a = floor(a); a = pow(a, 2.0); a = pow(a, a);"
                            " a = clamp(a, 0.0, 1.0); a = clamp(a, a, a); a = mix(a, a, 0.5);"
                            " a = smoothstep(0.0, 1.0, a); a = min(a, a); a = sqrt(a); f = a.r;");
    ASSERT_TRUE(c->ok) << c->firstError();
    // A color2 has two components, so one abs call gives two abs instructions; the two pow calls
    // likewise give four.
    EXPECT_EQ(countOps(c->oso, "abs"), 2);
    EXPECT_EQ(countOps(c->oso, "floor"), 2);
    EXPECT_EQ(countOps(c->oso, "pow"), 4);
    EXPECT_EQ(countOps(c->oso, "mix"), 2);
    EXPECT_EQ(countOps(c->oso, "smoothstep"), 2);
    EXPECT_EQ(countOps(c->oso, "sqrt"), 2);
    // the two clamps and the min: min and max per component through the library's clamp
    EXPECT_EQ(countOps(c->oso, "min"), 6);
    // Only the two clamps use max: 2 calls times 2 components gives 4; min gets those four plus
    // two from min(a, a).
    EXPECT_EQ(countOps(c->oso, "max"), 4);
}

TEST(StructHeaders, Color4MixesItsColourPart) {
    auto c = compile("color4.h", "color4 a = color4(color(0.5), 1), b;"
                                 " b = mix(a, color4(color(1), 0), 0.25); f = b.a + b.rgb[1];");
    ASSERT_TRUE(c->ok) << c->firstError();
    EXPECT_EQ(countOps(c->oso, "mix"), 2) << "one on the colour, one on alpha";
}

TEST(StructHeaders, VectorsHaveGeometry) {
    for (const char* header : {"vector2.h", "vector4.h"}) {
        std::string type = std::string(header).substr(0, std::string(header).size() - 2);
        auto c = compile(header, type + " a, b; f = dot(a, b) + length(a) + distance(a, b);"
                                        " a = normalize(b);");
        ASSERT_TRUE(c->ok) << header << ": " << c->firstError();
        EXPECT_TRUE(calls(c->oso, "normalize")) << header;
        // At least three sqrt instructions are required across the dot, length, distance and
        // normalize calls in the body.
        EXPECT_GE(countOps(c->oso, "sqrt"), 3) << header;
    }
}

TEST(StructHeaders, Matrix33KeepsItsBorder) {
    // The body goes from a built-in matrix to matrix33 and back, through *, +, scalar *, /,
    // transpose, determinant and transform; each counted instruction must appear exactly once
    // except mxcompref.
    auto c = compile("matrix33.h",
                     "matrix33 a = matrix44To33(matrix(2)), b = a * a;"
                     " b = b + a; b = b * 0.5; b = transpose(b); f = determinant(b);"
                     " vector w = transform(b, vector(1, 0, 0)); f += w[0] + isValidAs33(b.m);"
                     " matrix m = matrix33To44(b / a);");
    ASSERT_TRUE(c->ok) << c->firstError();
    EXPECT_EQ(countOps(c->oso, "determinant"), 1);
    EXPECT_EQ(countOps(c->oso, "transpose"), 1);
    EXPECT_EQ(countOps(c->oso, "transformv"), 1);
    EXPECT_GE(countOps(c->oso, "mxcompref"), 9) << "the 3x3 block is copied out";
}

TEST(StructHeaders, MisuseIsReported) {
    // vector2 is not declared in this source, so both the declaration and the mixed addition are
    // expected to be rejected.
    auto mixed = compile("color2.h", "color2 a; vector2 b; a = a + b;");
    EXPECT_FALSE(mixed->ok) << "vector2.h was not included";
    // Must fail: no assignment from a vector2 to a color is accepted.
    auto c = compile("vector2.h", "vector2 a; color c = a;");
    EXPECT_FALSE(c->ok);
    auto s = compile("color4.h", "color4 a; string s = \"x\"; a = a + s;");
    EXPECT_FALSE(s->ok);
}

TEST(StructHeaders, HeadersCombine) {
    // color2.h is included a second time at the end, so repeating an include must still compile.
    auto all = compiler_test::compile(
        "#include \"color2.h\"\n#include \"color4.h\"\n#include \"vector2.h\"\n"
        "#include \"vector4.h\"\n#include \"matrix33.h\"\n#include \"color2.h\"\n"
        "shader t (output float f = 0) {\n"
        "  color2 a = color2(1, 2); color4 b = color4(color(1), 2); vector2 c = vector2(1, 2);\n"
        "  vector4 d = vector4(1, 2, 3, 4);\n"
        "  f = abs(a).r + abs(b).a + abs(c).x + abs(d).w + dot(c, c) + dot(d, d);\n"
        "}\n");
    ASSERT_TRUE(all->ok) << all->firstError();
    // Per abs call: color2 gives 2, color4 gives 2 (one on its colour, one on alpha), vector2
    // gives 2 and vector4 gives 4.
    EXPECT_EQ(countOps(all->oso, "abs"), 2 + 2 + 2 + 4);
}

} // namespace
