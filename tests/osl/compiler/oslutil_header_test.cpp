// The utility header that ships beside stdosl.h: shaders that include it compile, and its text
// drawing lights the pixels of the reference font.
#include "../runtime/runtime_test_support.h"
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <string>

using compiler_test::CollectingHandler;
using compiler_test::compileOrFail;

namespace {

const char* kGlyphsSrc =
    "#include \"oslutil.h\"\n"
    "shader glyphs (int wrap = 0, output float lit = 0, output float w = 0) {\n"
    "    lit = draw_string (\"A\", u, v, wrap, wrap, 0);\n"
    "    w = wireframe (\"triangles\", 2.0);\n"
    "}\n";

// Compiled once for all the tests.
const std::string& glyphsOso() {
    static const std::string oso = [] {
        CollectingHandler eh;
        std::string out = compileOrFail(kGlyphsSrc, eh);
        EXPECT_FALSE(out.empty()) << eh.firstError();
        return out;
    }();
    return oso;
}

class OslutilHeader : public runtime_test::ShadingFixture {
protected:
    OslutilHeader() : ShadingFixture({{"glyphs", glyphsOso().c_str()}}) {}
};

// 'A' in its 8x14 cell (column 0 is the gap before the next character).
const char* const kGlyphA[14] = {
    "........", "........", "...####.", "..#....#", "..#....#", "..#....#", "..######",
    "..#....#", "..#....#", "..#....#", "..#....#", "........", "........", "........",
};

TEST_F(OslutilHeader, DrawStringLightsTheGlyphPixels) {
    OSL::ShaderGroupRef g = single("glyphs");
    std::string drawn, expected;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 8; ++x)
            drawn += run<float>(*g, "lit", x + 0.5f, y + 0.5f) > 0.5f ? '#' : '.';
        drawn += '\n';
        expected += std::string(kGlyphA[y]) + "\n";
    }
    EXPECT_EQ(drawn, expected);
    // Past the end of the text nothing is drawn.
    EXPECT_EQ(run<float>(*g, "lit", 8 + 3.5f, 6.5f), 0.0f);
    EXPECT_EQ(run<float>(*g, "lit", -5.5f, 6.5f), 0.0f);
}

TEST_F(OslutilHeader, WrappedTextRepeatsWithAGapOfACellHeight) {
    const int wrap = 1;
    OSL::ShaderGroupRef g = single("glyphs", {{"wrap", OSL::TypeDesc::INT, &wrap}});
    // One 8-pixel character plus 14 pixels of gap along s; twice the height along t.
    EXPECT_EQ(run<float>(*g, "lit", 22 + 3.5f, 28 + 6.5f), 1.0f);
    EXPECT_EQ(run<float>(*g, "lit", -22 + 2.5f, 3.5f), 1.0f);
    EXPECT_EQ(run<float>(*g, "lit", 12.5f, 6.5f), 0.0f);
}

TEST_F(OslutilHeader, WireframeIsZeroWithoutFaceVertices) {
    OSL::ShaderGroupRef g = single("glyphs");
    EXPECT_EQ(run<float>(*g, "w"), 0.0f);
}

} // namespace
