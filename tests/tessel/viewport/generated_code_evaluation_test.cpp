// Generated viewport code run on the device and compared with the CPU shading system: loops with
// continue, returns from loops of inlined functions, integer and matrix division, the constructors
// of points, vectors and normals, cube roots and string constants that hold comment marks.
#include "cpu_reference.h"
#include "hlsl_evaluate.h"
#include "translate_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using viewport_test::Float4;

// The translated shader, wrapped so that sample i is read from and written back to
// ksg_test_result[i]; `prologue` runs before each call (to set matrices, for one).
std::string SampleShader(const std::string& oso, const std::string& prologue, size_t count,
                         std::string& error) {
    const auto t = viewport_test::Translate(oso);
    if (!t.ok) {
        error = "translation failed:\n" + t.text;
        return {};
    }
    viewport_test::GeneratedFunction function;
    if (!viewport_test::ParseGenerated(t.text, function)) {
        error = "unreadable translation:\n" + t.text;
        return {};
    }
    std::ostringstream main;
    main << prologue << "    for (int i = 0; i < " << count << "; ++i) {\n"
         << "        float4 q = ksg_test_result[i];\n        float3 r;\n"
         << "        " << function.name << "(q.x, q.y, q.z, q.w, 1.0, 1.0, 1.0, 1.0, r);\n"
         << "        ksg_test_result[i] = float4(r, 0.0);\n    }\n";
    return viewport_test::EvaluationShader(function.includes, function.text, main.str(), error);
}

// The OSL statements (the CpuReference shader), translated and run on the device for every
// sample after `prologue`; empty (with a failure) when that fails.
std::vector<Float4> DeviceValues(const std::string& statements, const std::vector<Float4>& samples,
                                 const std::string& functions = "",
                                 const std::string& prologue = "") {
    viewport_test::MessageLog log;
    OSL::OSLCompiler compiler(&log);
    std::string oso, error;
    EXPECT_TRUE(compiler.compile_buffer(viewport_test::CpuReference::Source(statements, functions),
                                        oso, {}, "", "agree.osl"))
        << log.text;
    const std::string shader = SampleShader(oso, prologue, samples.size(), error);
    EXPECT_FALSE(shader.empty()) << error;
    if (shader.empty()) return {};
    const auto gpu = viewport_test::EvaluateHLSL(shader, samples.size(), samples);
    EXPECT_TRUE(gpu.ok) << gpu.error;
    return gpu.ok ? gpu.values : std::vector<Float4>{};
}

// Runs the statements on the CPU and on the device for every sample; each component must agree
// within `tolerance`.
void ExpectAgreement(const std::string& statements, const std::vector<Float4>& samples,
                     float tolerance = 0.0f, const std::string& functions = "") {
    viewport_test::CpuReference cpu(statements, functions);
    ASSERT_TRUE(cpu.Error().empty()) << cpu.Error();
    const auto gpu = DeviceValues(statements, samples, functions);
    ASSERT_EQ(gpu.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        std::array<float, 3> expected{};
        ASSERT_TRUE(cpu.Run(samples[i], {1, 1, 1, 1}, expected)) << cpu.Error();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(gpu[i][c], expected[c], tolerance)
                << "sample " << i << " component " << c << " of\n"
                << statements;
    }
}

const std::vector<Float4> kSamples{
    {0.0f, 0.0f, 0.0f, 0.0f},   {0.25f, 0.5f, 0.75f, 1.0f}, {0.9f, 0.1f, 0.4f, 0.6f},
    {-0.7f, 2.5f, 1.5f, -3.0f}, {3.3f, -1.2f, 0.05f, 7.0f},
};

TEST(GeneratedCodeEvaluation, ContinueRunsTheStepOfForLoopsAndLeavesOtherLoopsAlone) {
    VIEWPORT_REQUIRE_EVALUATION();
    // Without the step on continue the first loop never ends on the device.
    ExpectAgreement("float a = 0;\n"
                    "for (int i = 0; i < 9; i += 1) { if (i % 3 == 1) continue; a += i * x; }\n"
                    "float b = 0; int j = 0;\n"
                    "while (j < 7) { j += 1; if (j == 2 || j == 5) continue; b += j * y; }\n"
                    "float c = 0; int k = 0;\n"
                    "do { k += 2; if (k == 4) continue; c += k * z; } while (k < 10);\n"
                    // Nested: the inner continue steps the inner loop only.
                    "for (int m = 0; m < 3; m += 1)\n"
                    "    for (int n = 0; n < 4; n += 1) { if (n == m) continue; c += w; }\n"
                    "r = color(a, b, c);",
                    kSamples, 1e-5f);
}

TEST(GeneratedCodeEvaluation, ReturnInsideALoopLeavesTheWholeInlinedFunction) {
    VIEWPORT_REQUIRE_EVALUATION();
    const std::string functions = "float first_above(float limit, float step) {\n"
                                  "    for (int i = 0; i < 10; i += 1) {\n"
                                  "        float v = i * step;\n"
                                  "        if (v > limit) return v;\n"
                                  "    }\n"
                                  "    return -1;\n"
                                  "}\n"
                                  "float grid_hit(float limit) {\n"
                                  "    for (int i = 0; i < 4; i += 1)\n"
                                  "        for (int j = 0; j < 4; j += 1)\n"
                                  "            if (i * 4 + j > limit) return i * 10 + j;\n"
                                  "    return -5;\n"
                                  "}\n";
    ExpectAgreement("r = color(first_above(x, 0.3), grid_hit(y * 4), first_above(z, 0.1) + "
                    "grid_hit(w));",
                    kSamples, 1e-6f, functions);
}

TEST(GeneratedCodeEvaluation, IntegerDivisionByZeroAndTheOverflowingQuotientAreZero) {
    VIEWPORT_REQUIRE_EVALUATION();
    // y picks the divisor: 0 at y = 0.5 (sample 1), -1 at y = 0.1 (sample 2) against the
    // minimum integer, 2 at y = 2.5 (sample 3).
    ExpectAgreement("int b = int(floor(y * 10 + 0.5)) - 5;\n"
                    "int a = int(floor(x * 10 + 0.5)) + 7;\n"
                    // The minimum integer, made of constants a float holds exactly (integer
                    // constants travel as floats in compiled shaders).
                    "int m = b == -4 ? -1073741824 * 2 : a;\n"
                    "r = color(a / b, a % b, float(m / (b == -4 ? -1 : b)) + float(m % (b == -4 ? "
                    "-1 : b)));",
                    kSamples, 0.0f);
}

TEST(GeneratedCodeEvaluation, FloatDivisionByZeroIsZeroPerComponent) {
    VIEWPORT_REQUIRE_EVALUATION();
    // x / 0 and 0 / 0 on the device are infinite and NaN; OSL's quotient is 0 for both.
    ExpectAgreement("float q = x * y / y;\n"
                    "color c = color(x, 0, w) / color(y - 0.5, z, 0);\n"
                    "r = color(q + c[0], c[1], c[2]);",
                    kSamples, 1e-5f);
}

TEST(GeneratedCodeEvaluation, MatrixProductsAndQuotientsAreMatrixAlgebra) {
    VIEWPORT_REQUIRE_EVALUATION();
    // Entries vary with the sample, so the first pivot moves between rows. s is singular (its
    // second row is twice the first): dividing by it divides by the identity. A zero scalar
    // divisor gives the zero matrix.
    ExpectAgreement("matrix a = matrix(x, 1, 2, 0,  0, y, 1, 3,  1, 0, z + 2, 1,  0, 2, 1, 1);\n"
                    "matrix b = matrix(x - 0.5, 0, 1, y,  1, 3, 0, 0,  0, 1, 2, 0,  z, 0, w, 1);\n"
                    "matrix s = matrix(1, 2, 3, 4,  2, 4, 6, 8,  0, 0, 1, 0,  0, 0, 0, 1);\n"
                    "matrix ab = a * b;\n"
                    "matrix q = a / b;\n"
                    "matrix k = (x + 1) / b;\n"
                    "matrix d = a / (y - y);\n"
                    "matrix e = a / s;\n"
                    "matrix g = a / 4;\n"
                    "matrix i = q * b;\n"
                    "r = color(ab[1][2] + 3 * ab[3][0] + 7 * ab[0][3],\n"
                    "          q[0][1] + 2 * q[2][3] + 5 * k[1][1] + 11 * k[3][0] + i[2][1],\n"
                    "          d[2][2] + e[0][3] + 2 * e[2][2] + g[1][3] + 3 * i[3][3]);",
                    kSamples, 2e-4f);
}

TEST(GeneratedCodeEvaluation, RootsLogarithmsAndInverseTrigStayInTheirDomains) {
    VIEWPORT_REQUIRE_EVALUATION();
    // Arguments below 0, at 0 and beyond 1, and a zero vector normalized: OSL's answers, where
    // the device's would be NaN.
    ExpectAgreement("vector zero = normalize(vector(0, y - y, 0));\n"
                    "r = color(sqrt(x - 0.5) + acos(y * 2), log(x - 0.25) + asin(w),\n"
                    "          log2(z - 0.5) + log10(x) + zero[1]);",
                    kSamples, 2e-4f);
}

TEST(GeneratedCodeEvaluation, PointVectorAndNormalConstructorsAndCubeRoots) {
    VIEWPORT_REQUIRE_EVALUATION();
    ExpectAgreement("normal n = normal(x, y, z);\n"
                    "vector d = vector(\"world\", y, z, w);\n"
                    "point q = point(\"common\", w, x, y);\n"
                    "r = color(n[0] + n[1] * 2 + n[2] * 4, d[1] - q[2], cbrt(x) + cbrt(-w));",
                    kSamples, 1e-5f);
}

// Object space is scaled by 2 in x and moved by (1, 2, 3): points move and scale, vectors only
// scale, normals scale by the inverse transpose (1/2 in x). World and shader space are the common
// space (the host gives maps no shader transformation).
const char* kScaledObjectSpace =
    "    ksg_matWorld = float4x4(2, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  1, 2, 3, 1);\n"
    "    ksg_matWorldInverse = float4x4(0.5, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  -0.5, -2, "
    "-3, 1);\n";

const std::vector<Float4> kSpaceSamples{{1.0f, 1.0f, 1.0f, 0.0f}, {0.5f, -2.0f, 4.0f, 0.0f}};

TEST(GeneratedCodeEvaluation, ConstructorsAndTransformsGoFromTheirSpaceIntoCommonSpace) {
    VIEWPORT_REQUIRE_EVALUATION();
    // The space-qualified constructors, and transforms from object space into world and back
    // (the round trip returns the input): each gives the same three values.
    const char* const forms[] = {
        "point a = point(\"object\", x, y, z);\n"
        "vector b = vector(\"object\", x, y, z);\n"
        "normal c = normal(\"object\", x, y, z);\n"
        "point d = point(\"world\", x, y, z);\n"
        "point e = point(\"shader\", x, y, z);\n"
        "r = color(a[0] + a[1] * 100, b[0] + b[2] * 100,\n"
        "          c[0] + (d[1] - y) * 1000 + (e[0] - x) * 10000);",
        "point a = transform(\"object\", \"world\", point(x, y, z));\n"
        "vector b = transform(\"object\", \"common\", vector(x, y, z));\n"
        "normal c = transform(\"object\", \"world\", normal(x, y, z));\n"
        "normal back = transform(\"world\", \"object\", c);\n"
        "r = color(a[0] + a[1] * 100, b[0] + b[2] * 100, c[0] + (back[0] - x) * 1000);"};
    for (const char* statements : forms) {
        SCOPED_TRACE(statements);
        const auto values = DeviceValues(statements, kSpaceSamples, "", kScaledObjectSpace);
        ASSERT_EQ(values.size(), kSpaceSamples.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const float x = kSpaceSamples[i][0], y = kSpaceSamples[i][1], z = kSpaceSamples[i][2];
            EXPECT_FLOAT_EQ(values[i][0], (2 * x + 1) + (y + 2) * 100) << i;
            EXPECT_FLOAT_EQ(values[i][1], 2 * x + z * 100) << i;
            EXPECT_NEAR(values[i][2], 0.5f * x, 1e-5) << i;
        }
    }
}

TEST(GeneratedCodeEvaluation, MatricesTurnNormalsByTheInverseTransposeAndProjectPoints) {
    VIEWPORT_REQUIRE_EVALUATION();
    // By a matrix that scales unevenly and shears, normals as the CPU turns them; through a
    // projective one (w = x), points divided by w, and the origin where w is 0 (sample 0).
    ExpectAgreement("matrix M = matrix(2, 0, 0, 0,  0.5, 1, 0, 0,  0, 0, 3, 0,  1, 2, 3, 1);\n"
                    "matrix W = matrix(1, 0, 0, 1,  0, 1, 0, 0,  0, 0, 1, 0,  0, 0, 0, 0);\n"
                    "normal n = transform(M, normal(x, y, z));\n"
                    "vector d = transform(M, vector(x, y, z));\n"
                    "point q = transform(W, point(x, y + 1, z + 2));\n"
                    "r = color(n[0] + d[0] * 10 + q[0], n[1] + d[1] * 10 + q[1],\n"
                    "          n[2] + d[2] * 10 + q[2]);",
                    kSamples, 1e-4f);
}

TEST(GeneratedCodeEvaluation, ColourSpacesChosenAtRunTimeConvertLikeConstantOnes) {
    VIEWPORT_REQUIRE_EVALUATION();
    // Each sample picks its space by w; values stay in [0, 1] where the conversions are defined.
    ExpectAgreement("string spaces[6] = {\"hsv\", \"hsl\", \"YIQ\", \"XYZ\", \"rgb\", \"RGB\"};\n"
                    "string space = spaces[int(w * 5)];\n"
                    "color c = color(x, y, z);\n"
                    "r = transformc(space, \"rgb\", c) + transformc(\"rgb\", space, c) * 10\n"
                    "    + color(space, y, z, x) * 100;",
                    {{0.1f, 0.5f, 0.9f, 0.0f},
                     {0.7f, 0.2f, 0.4f, 0.2f},
                     {0.3f, 0.8f, 0.6f, 0.4f},
                     {0.9f, 0.4f, 0.1f, 0.6f},
                     {0.5f, 0.5f, 0.2f, 0.8f},
                     {0.2f, 0.6f, 0.3f, 1.0f}},
                    1e-4f);
}

TEST(GeneratedCodeEvaluation, StringConstantsWithCommentMarksKeepTheShaderWhole) {
    VIEWPORT_REQUIRE_EVALUATION();
    ExpectAgreement("string s = x > 0.5 ? \"*/ end\" : \"/* start\";\n"
                    "string e = y > 0.3 ? \"a*/b/*c\" : \"*/\";\n"
                    "r = color(s == \"*/ end\", e == \"*/\", s == \"/* start\");",
                    kSamples, 0.0f);
}

} // namespace
