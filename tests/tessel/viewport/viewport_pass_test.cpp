// The host's viewport pass as a drawn fragment shader: derivatives taken between neighbouring
// pixels (at the image's edges too), oriented as the CPU shading grid's.
#include "cpu_reference.h"
#include "hlsl_evaluate.h"

#include <viewport/hlsl_generator.h>

#include <trelm/viewport/viewport_renderer.h>

#include <gtest/gtest.h>

namespace {

using namespace TrelmSDK::Graphics::ksg;

// Compiles an OSL shader and registers its viewport node under `node`.
void Register(const std::string& node, const std::string& source) {
    viewport_test::MessageLog log;
    OSL::OSLCompiler compiler(&log);
    std::string oso;
    ASSERT_TRUE(compiler.compile_buffer(source, oso, {}, "", node + ".osl")) << log.text;
    oslo::_hlsl_info info;
    ASSERT_TRUE(oslo::GenerateHLSL(node, oso, info, nullptr));
    ASSERT_EQ(info.accuracy, 100);
}

TEST(ViewportPass, DerivativesAreNeighbourDifferencesOrientedAsOnTheCpuGrid) {
    VIEWPORT_REQUIRE_EVALUATION();
    // Scale is an input, so the pixels outside the image that a derivative at its edge reads
    // must see the bound inputs too.
    Register("pass_derivatives",
             "shader derivs(float Scale = 3, output color Out = 0, output normal Nc = 0,\n"
             "              output color Width = 0) {\n"
             "    Out = color(Dx(u * Scale), Dy(v), Dx(v) + Dy(u));\n"
             "    Nc = calculatenormal(P);\n"
             "    Width = color(filterwidth(u), filterwidth(v * v), area(P));\n}\n");
    // Odd sizes: the last column and row pair with pixels outside the image.
    const int width = 7, height = 5;
    const float du = 1.0f / (width - 1), dv = 1.0f / (height - 1);
    std::map<std::string, InputValue> inputs{{"UseDefault_Scale", {{}, 0, nullptr}},
                                             {"Scale", {{2.0f}, 0, nullptr}}};
    ViewportImage out, normal, filter;
    std::string error;
    ASSERT_TRUE(
        RenderNode("pass_derivatives", inputs, ViewportView{}, width, height, "Out", out, error))
        << error;
    ASSERT_TRUE(
        RenderNode("pass_derivatives", inputs, ViewportView{}, width, height, "Nc", normal, error))
        << error;
    ASSERT_TRUE(RenderNode("pass_derivatives", inputs, ViewportView{}, width, height, "Width",
                           filter, error))
        << error;
    ASSERT_EQ(out.pixels.size(), size_t(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y * width + x);
            const float v = y * dv;
            EXPECT_NEAR(out.pixels[i][0], 2.0f * du, 1e-6) << x << "," << y;
            EXPECT_NEAR(out.pixels[i][1], dv, 1e-6) << x << "," << y;
            EXPECT_NEAR(out.pixels[i][2], 0.0f, 1e-6) << x << "," << y;
            // dPdx x dPdy faces +z, as the grid's (u, v) frame does.
            EXPECT_NEAR(normal.pixels[i][0], 0.0f, 1e-6) << x << "," << y;
            EXPECT_NEAR(normal.pixels[i][1], 0.0f, 1e-6) << x << "," << y;
            EXPECT_NEAR(normal.pixels[i][2], du * dv, 1e-6) << x << "," << y;
            EXPECT_NEAR(filter.pixels[i][0], du, 1e-6) << x << "," << y;
            EXPECT_NEAR(filter.pixels[i][2], du * dv, 1e-6) << x << "," << y;
            // v*v is not linear: the device differences a pair of rows, so the width lies
            // between the slopes at the pair's ends (2v dv rounded to one row either way).
            EXPECT_GE(filter.pixels[i][1], std::max(0.0f, 2 * (v - dv)) * dv - 1e-6f);
            EXPECT_LE(filter.pixels[i][1], 2 * (v + dv) * dv + 1e-6f);
        }
}

} // namespace
