// Compiles small shaders through OSLCompiler::compile_buffer and checks the OSO it writes and
// the diagnostics it reports.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using compiler_test::compile;

bool hasLine(const std::string& oso, const std::string& line) {
    return oso.find(line) != std::string::npos;
}

// The header, parameters (a struct expanded into its fields, metadata with escaped quotes),
// constants and code sections, each as oslc writes them.
TEST(Compiler, ShaderIsWrittenAsOslcWritesIt) {
    auto r =
        compile("struct pair { float a; color b; };\n"
                "shader test (float Kd = 0.5 [[ string help = \"a \\\"b\\\"\", float min = 0 ]],\n"
                "             pair p = {1, color(2)}, output color Cout = 0)\n"
                "{ Cout = Kd * color(1, 2, 3) + p.a + p.b[1]; }\n");
    ASSERT_TRUE(r->ok) << r->firstError();
    EXPECT_TRUE(hasLine(r->oso, "OpenShadingLanguage 1.00\n"));
    EXPECT_TRUE(hasLine(r->oso, "\nshader test\n"));
    EXPECT_TRUE(hasLine(r->oso, "param\tfloat\tKd\t0.5\t\t%meta{string,help,\"a \\\"b\\\"\"} "
                                "%meta{float,min,0}"))
        << r->oso;
    EXPECT_TRUE(hasLine(r->oso, "param\tstruct pair\tp\t"));
    EXPECT_TRUE(hasLine(r->oso, "param\tfloat\tp.a\t1\t\t"));
    EXPECT_TRUE(hasLine(r->oso, "%mystruct{p} %mystructfield{1}"));
    EXPECT_TRUE(hasLine(r->oso, "oparam\tcolor\tCout\t0 0 0\t\t"));
    EXPECT_TRUE(hasLine(r->oso, "code ___main___\n"));
    // A constructor of constants is itself a constant, as oslc makes it.
    EXPECT_TRUE(hasLine(r->oso, "\t1 2 3\t\t%read{0,0}")) << r->oso;
    EXPECT_FALSE(hasLine(r->oso, "\tcolor\t\t"));
    EXPECT_TRUE(hasLine(r->oso, "\tmul\t\t"));
    EXPECT_TRUE(hasLine(r->oso, "\tend\n"));
}

// Errors name the buffer (or the file given) and the line: a semantic error on its own line, a
// missing semicolon on the line where the parser notices it.
TEST(Compiler, ErrorsNameTheSourceAndLine) {
    const struct {
        const char* src;
        const char* file;
        const char* prefix;
    } cases[] = {
        {"shader test ()\n{\n    float x = undefined_thing;\n}\n", "", "<buffer>:3: error: "},
        {"shader test ()\n{\n    int i = \"s\";\n}\n", "mine.osl", "mine.osl:3: error: "},
        {"shader test ()\n{\n    float x = 1\n    x = 2;\n}\n", "", "<buffer>:4: error: "},
    };
    for (const auto& c : cases) {
        auto r = compile(c.src, {}, c.file);
        EXPECT_FALSE(r->ok) << c.src;
        ASSERT_FALSE(r->eh.errors.empty()) << c.src;
        EXPECT_EQ(r->eh.errors[0].rfind(c.prefix, 0), 0u) << r->eh.errors[0];
    }
}

TEST(Compiler, NoShaderIsAnError) {
    auto r = compile("float f (float x) { return x; }\n");
    EXPECT_FALSE(r->ok);
    EXPECT_FALSE(r->eh.errors.empty());
    // A shader needs a body: declared like a built-in function it is a syntax error, not a
    // shader whose missing code is read later.
    r = compile("shader test (point p = point(1, 2, 3));\n");
    EXPECT_FALSE(r->ok);
    ASSERT_FALSE(r->eh.errors.empty());
    EXPECT_NE(r->eh.errors[0].find("syntax error"), std::string::npos) << r->eh.errors[0];
}

} // namespace

// A declaration's initialiser still sees the outer variable it is about to hide, as oslc has it.
TEST(CompilerScopes, InitialiserReadsTheOuterVariableOfTheSameName) {
    auto r = compile("shader t (string filename = \"a.tif\") {\n"
                     "    if (u > 0) {\n"
                     "        string filename = (u > 0.5) ? \"b\" : filename;\n"
                     "        printf(\"%s\", filename);\n"
                     "    }\n"
                     "}\n");
    ASSERT_TRUE(r->ok) << r->firstError();
    const size_t inner = r->oso.find("local\tstring\t");
    ASSERT_NE(inner, std::string::npos) << r->oso;
    const size_t start = inner + 13;
    const std::string innerName = r->oso.substr(start, r->oso.find('\t', start) - start);
    // The inner variable is assigned from the parameter, never from itself.
    EXPECT_TRUE(hasLine(r->oso, "\tassign\t\t" + innerName + " filename ")) << r->oso;
    EXPECT_FALSE(hasLine(r->oso, " " + innerName + " " + innerName)) << r->oso;
}
