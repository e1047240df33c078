// The noise family: values against the reference images of the conformance corpus, derivatives
// against finite differences, and the noise ops as shaders see them (names, errors, derivs).
#include "../../../osl/runtime/noise_cell_hash.h"
#include "../../../osl/runtime/noise_perlin.h"
#include "../../../osl/runtime/noise_simplex.h"
#include "runtime_test_support.h"

#include <OSL/oslexec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace OSL;
using namespace runtime_test;

namespace {

using D2 = Dual2<float>;

// The shading language's mod: the result takes the sign of the divisor.
float oslMod(float a, float b) {
    // For example, oslMod(-0.1, 0.25) = -0.1 - 0.25 * floor(-0.4) = 0.15, where C's fmod would
    // give -0.1.
    return a - b * std::floor(a / b);
}

// Coordinates the corpus' noise shaders derive from (u, v) of one pixel.
struct ShaderCoords {
    // Pixel position (u, v), rotated and scaled noise inputs (ru, rv), a third input rz mixed from
    // both, and a fourth input ttime.
    float u, v, ru, rv, rz, ttime;
};

// u and v run from 0 to 1 over the image; s tiles u with period 0.25 and t tiles v with period
// 0.5, both centred on zero, before the rotation and the scaling. With angle 0 and inscale 40, u =
// 0.3 gives s = 0.05 - 0.125 = -0.075 and ru = -3.0.
ShaderCoords coordsAt(int px, int py, int res, float angleDeg, float inscale, bool timeFromS) {
    ShaderCoords c;
    // The shading grid puts u = 0 and u = 1 on the first and last pixels.
    c.u = float(px) / float(res - 1);
    c.v = float(py) / float(res - 1);
    const float theta = angleDeg * float(M_PI / 180.0);
    const float s = oslMod(c.u, 0.25f) - 0.125f;
    const float t = oslMod(c.v, 0.5f) - 0.25f;
    c.ru = std::cos(theta) * s + std::sin(theta) * t;
    c.rv = std::sin(theta) * s - std::cos(theta) * t;
    c.ru *= inscale;
    c.rv *= inscale;
    c.rz = (inscale * (s + t)) / float(M_SQRT2);
    c.ttime = timeFromS ? s * inscale : c.u * inscale;
    return c;
}

// Samples a grid of pixels; `eval` writes the noise (nchan values) for given coords and dims
// and returns false to skip a pixel. Counts pixels whose 8-bit value differs by more than
// `tolerance` of the full range.
template <class Eval>
int countMismatches(const CorpusImage& ref, float angle, float inscale, bool timeFromS,
                    float tolerance, int& checked, Eval eval) {
    // Samples pixels from (5, 3) in steps of 11 across and 13 down, and uses the width as the
    // resolution for both axes.
    int bad = 0;
    checked = 0;
    for (int py = 3; py < ref.height; py += 13)
        for (int px = 5; px < ref.width; px += 11) {
            const ShaderCoords c = coordsAt(px, py, ref.width, angle, inscale, timeFromS);
            // The corpus helpers pick the noise dimension from u and the channel count from v; a
            // zero for either marks a pixel without noise, and that pixel is skipped.
            const int dims = corpusNoiseDims(c.u), nchan = corpusNoiseChannels(c.v);
            if (!dims || !nchan) continue;
            // The shaders pass (ru, rv) to 1D and 2D noise, (ru, rv, rz, ttime) to 3D and 4D.
            const float x[4] = {c.ru, c.rv, c.rz, c.ttime};
            float r[3];
            if (!eval(r, nchan, x, dims)) continue;
            ++checked;
            for (int ch = 0; ch < 3; ++ch) {
                const float expected = ref.at(px, py, ch);
                // The result is clamped to [0, 1] as an 8-bit image would store it; a one-channel
                // noise is compared against all three image channels.
                const float got = std::min(1.0f, std::max(0.0f, r[nchan == 3 ? ch : 0]));
                if (std::fabs(got - expected) > tolerance) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << px << "," << py << " dims " << dims << " ch " << ch
                                  << ": " << got << " vs reference " << expected;
                    // Stops at the first bad channel, so each pixel counts at most once.
                    break;
                }
            }
        }
    return bad;
}

// One step of an 8-bit channel.
constexpr float kQuantum = 1.0f / 255.0f;

// Each corpus case shades its noise with its own rotation, scale and time; cell noise is
// checked to half a quantum, skipping points within rounding of a cell boundary.
TEST(NoiseReference, PerlinCellAndSimplexMatchCorpusImages) {
    using Eval = bool (*)(float* r, int nchan, const float* x, int dims);
    struct Case {
        const char* image;
        float angle, inscale;
        bool timeFromS;
        float tolerance;
        Eval eval;
    };
    // pnoise uses period 3 on every axis and maps the signed result from [-1, 1] to [0, 1].
    const Case cases[] = {{"pnoise/ref/out.tif", 0.0f, 40.0f, false, kQuantum + 1e-4f,
                           [](float* r, int nchan, const float* x, int dims) {
                               const float period[4] = {3, 3, 3, 3};
                               noise::perlin(r, nchan, x, dims, period);
                               for (int c = 0; c < nchan; ++c) r[c] = 0.5f * (r[c] + 1.0f);
                               return true;
                           }},
                          {"noise-cell/ref/out.tif", 10.0f, 20.0f, true, 0.5f * kQuantum + 1e-4f,
                           [](float* r, int nchan, const float* x, int dims) {
                               // Points within 1e-3 of an integer are skipped, because a rounding
                               // difference there can put a point in the neighbouring cell and
                               // change its whole value.
                               for (int d = 0; d < dims; ++d)
                                   if (std::fabs(x[d] - std::round(x[d])) < 1e-3f) return false;
                               noise::cellNoise(r, nchan, x, dims);
                               return true;
                           }},
                          {"noise-simplex/ref/out.tif", 10.0f, 20.0f, true, kQuantum + 1e-4f,
                           [](float* r, int nchan, const float* x, int dims) {
                               // The channel index is passed as simplex's third argument, and the
                               // result is mapped from [-1, 1] to [0, 1].
                               for (int c = 0; c < nchan; ++c)
                                   r[c] = 0.5f + 0.5f * noise::simplex(x, dims, c, nullptr);
                               return true;
                           }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const CorpusImage ref(c.image);
        ASSERT_TRUE(ref.ok());
        int checked = 0;
        EXPECT_EQ(
            countMismatches(ref, c.angle, c.inscale, c.timeFromS, c.tolerance, checked, c.eval), 0);
        // Requiring more than 1000 checked pixels keeps skipped pixels from hollowing out the
        // comparison.
        EXPECT_GT(checked, 1000);
    }
}

// ---- derivatives -------------------------------------------------------------------------------

// Seeds x with d/dx along axis `ax` and d/dy along axis `ay`.
void seed(D2* xd, const float* x, int dims, int ax, int ay) {
    for (int d = 0; d < dims; ++d) xd[d] = D2(x[d], d == ax ? 1.0f : 0.0f, d == ay ? 1.0f : 0.0f);
}

// Symmetric difference with step 1e-3 along one axis, using the value-only perlin, so it checks
// the dual path against a path that does not compute derivatives.
float centralDifference(const float* x, int dims, int axis, int nchan, int ch,
                        const float* period) {
    const float h = 1e-3f;
    float a[4], b[4], ra[3], rb[3];
    for (int d = 0; d < dims; ++d) a[d] = b[d] = x[d];
    a[axis] -= h, b[axis] += h;
    noise::perlin(ra, nchan, a, dims, period);
    noise::perlin(rb, nchan, b, dims, period);
    return (rb[ch] - ra[ch]) / (2 * h);
}

TEST(NoiseDerivatives, PerlinDualsFollowFiniteDifferences) {
    const float points[][4] = {
        {0.3f, 1.7f, -2.45f, 0.61f}, {-5.2f, 3.33f, 7.9f, -1.15f}, {12.71f, -0.42f, 0.18f, 4.4f}};
    const float period[4] = {4, 5, 3, 7};
    // Covers 3 points, dims 1 to 4, one and three channels, and both the plain and the periodic
    // form.
    for (const float* p : points)
        for (int dims = 1; dims <= 4; ++dims)
            for (int nchan : {1, 3})
                for (const float* per : {static_cast<const float*>(nullptr), period})
                    for (int ax = 0; ax < dims; ++ax) {
                        // With dims 1, ay wraps back to ax, so the dy check below is skipped.
                        const int ay = (ax + 1) % dims;
                        D2 xd[4], rd[3];
                        seed(xd, p, dims, ax, ay);
                        noise::perlin(rd, nchan, xd, dims, per);
                        for (int ch = 0; ch < nchan; ++ch) {
                            const float fdx = centralDifference(p, dims, ax, nchan, ch, per);
                            const float fdy = centralDifference(p, dims, ay, nchan, ch, per);
                            // The tolerance is 0.02 absolute plus 2% of the finite difference,
                            // which allows for the difference's own error.
                            EXPECT_NEAR(rd[ch].dx(), fdx, 2e-2f + 2e-2f * std::fabs(fdx))
                                << "dims " << dims << " axis " << ax;
                            if (ay != ax) {
                                EXPECT_NEAR(rd[ch].dy(), fdy, 2e-2f + 2e-2f * std::fabs(fdy))
                                    << "dims " << dims << " axis " << ay;
                            }
                        }
                    }
}

TEST(NoiseDerivatives, DualValuesEqualPlainValuesBelowFourDimensions) {
    // The value-only 3D walk runs four corners per register; the derivative walk is scalar.
    // Their values must agree bit for bit (signed zeros included) over many cells, lattice
    // points and negative coordinates, for one and three channels.
    uint32_t state = 12345u;
    // A linear congruential step; state >> 8 is below 2^24, so % 4000 gives 0 to 3999, and the
    // result falls between -27 and about 27.8.
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state >> 8) % 4000) * 0.0137f - 27.0f;
    };
    for (int trial = 0; trial < 3000; ++trial) {
        float p[4];
        // Every seventh trial floors the point onto lattice coordinates.
        for (float& c : p) c = trial % 7 == 0 ? std::floor(next()) : next();
        for (int dims = 1; dims <= 4; ++dims)
            for (int nchan : {1, 3}) {
                float r[3];
                D2 xd[4], rd[3];
                seed(xd, p, dims, 0, 0);
                noise::perlin(r, nchan, p, dims, nullptr);
                noise::perlin(rd, nchan, xd, dims, nullptr);
                for (int ch = 0; ch < nchan; ++ch) {
                    const float dual = rd[ch].val();
                    // 4D blends its corners in another order with derivatives, as the
                    // reference does.
                    if (dims < 4)
                        ASSERT_EQ(std::memcmp(&dual, &r[ch], sizeof dual), 0)
                            << "dims " << dims << " at " << p[0] << " " << p[1] << " " << p[2]
                            << ": " << dual << " vs " << r[ch];
                    else
                        ASSERT_NEAR(dual, r[ch], 1e-5f);
                }
            }
    }
}

TEST(NoiseDerivatives, SimplexGradientFollowsFiniteDifferences) {
    const float points[][4] = {{0.3f, 1.7f, -2.45f, 0.61f}, {-5.2f, 3.33f, 7.9f, -1.15f}};
    const float h = 1e-3f;
    for (const float* p : points)
        for (int dims = 1; dims <= 4; ++dims)
            for (int seedValue = 0; seedValue < 3; ++seedValue) {
                float g[4];
                const float v = noise::simplex(p, dims, seedValue, g);
                EXPECT_EQ(v, noise::simplex(p, dims, seedValue, nullptr));
                for (int a = 0; a < dims; ++a) {
                    float lo[4], hi[4];
                    for (int d = 0; d < dims; ++d) lo[d] = hi[d] = p[d];
                    lo[a] -= h, hi[a] += h;
                    const float fd = (noise::simplex(hi, dims, seedValue, nullptr) -
                                      noise::simplex(lo, dims, seedValue, nullptr)) /
                                     (2 * h);
                    EXPECT_NEAR(g[a], fd, 2e-2f + 2e-2f * std::fabs(fd))
                        << "dims " << dims << " axis " << a;
                }
            }
}

// ---- lattice noises -----------------------------------------------------------------------------

TEST(NoiseLattice, CellNoiseIsConstantWithinACellAndWrapsWithItsPeriod) {
    float a[3], b[3], c[3];
    // x0 and x1 floor to the same cell (2, -4, 5), and moved shifts only the first axis into cell
    // 3.
    const float x0[3] = {2.1f, -3.9f, 5.5f}, x1[3] = {2.9f, -3.05f, 5.01f};
    noise::cellNoise(a, 3, x0, 3);
    noise::cellNoise(b, 3, x1, 3);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(a[ch], b[ch]);
    EXPECT_NE(a[0], a[1]);
    const float moved[3] = {3.1f, -3.9f, 5.5f};
    noise::cellNoise(c, 3, moved, 3);
    EXPECT_NE(a[0], c[0]);

    const float period[3] = {4.7f, 2.0f, 0.3f}; // floored: 4, 2, and at least 1
    // The shifts are whole periods: 8 = 2 × 4, -2 = -1 × 2, and 1 = 1 × 1 for the period floored
    // to 1.
    const float shifted[3] = {x0[0] + 8.0f, x0[1] - 2.0f, x0[2] + 1.0f};
    noise::periodicCellNoise(a, 1, x0, period, 3);
    noise::periodicCellNoise(b, 1, shifted, period, 3);
    EXPECT_EQ(a[0], b[0]);
}

TEST(NoiseLattice, HashNoiseSeparatesNeighbouringFloats) {
    const float x = 0.25f;
    // nextafter gives the next representable float above x, so even a one-ulp change must change
    // the hash.
    const float next = std::nextafter(x, 1.0f);
    float a, b, c[3];
    noise::hashNoise(&a, 1, &x, 1);
    noise::hashNoise(&b, 1, &next, 1);
    EXPECT_NE(a, b);
    noise::hashNoise(c, 3, &x, 1);
    EXPECT_NE(c[0], c[1]);
    EXPECT_NE(c[1], c[2]);
    for (float v : {a, b, c[0], c[1], c[2]}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // 0.25 and 3.25 are one period of 3 apart, so they must hash alike.
    const float p = 3.0f, wrapped = x + 3.0f;
    noise::periodicHashNoise(&a, 1, &x, &p, 1);
    noise::periodicHashNoise(&b, 1, &wrapped, &p, 1);
    EXPECT_EQ(a, b);
}

TEST(NoisePerlin, PeriodicNoiseRepeatsAndStaysInRange) {
    const float period[4] = {3, 5, 2, 4};
    const float p[4] = {0.37f, 1.91f, -0.6f, 2.2f};
    for (int dims = 1; dims <= 4; ++dims) {
        float q[4], a[3], b[3];
        // Odd axes shift by -2 periods and even axes by +1; for dims 2, q = (3.37, 1.91 - 10 =
        // -8.09).
        for (int d = 0; d < dims; ++d) q[d] = p[d] + period[d] * (d % 2 ? -2.0f : 1.0f);
        noise::perlin(a, 3, p, dims, period);
        noise::perlin(b, 3, q, dims, period);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(a[ch], b[ch], 1e-5f) << "dims " << dims;
            // The 1.05 bound leaves room for slight overshoot beyond [-1, 1].
            EXPECT_LE(std::fabs(a[ch]), 1.05f);
        }
    }
    // At lattice points gradient noise vanishes.
    const float lattice[4] = {2, -7, 3, 11};
    for (int dims = 1; dims <= 4; ++dims) {
        float r[3];
        noise::perlin(r, 3, lattice, dims, nullptr);
        for (float v : r) EXPECT_EQ(v, 0.0f);
    }
}

// ---- through the shading system ----------------------------------------------------------------

// byname = noise(kind, P); direct = snoise(P); cell = cellnoise(P); per = pnoise(P, point(2));
// opt = noise("perlin", P, "bandwidth", 2). Derivatives through every noise form are checked in
// noise_derivatives_test.
const char* kNoiseOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader noisy
param	string	kind	"perlin"		%read{0,0} %write{2147483647,-1}
oparam	float	byname	0		%read{2147483647,-1} %write{0,0}
oparam	float	direct	0		%read{2147483647,-1} %write{1,1}
oparam	color	cell	0 0 0		%read{2147483647,-1} %write{2,2}
oparam	float	per	0		%read{2147483647,-1} %write{3,3}
oparam	float	opt	0		%read{2147483647,-1} %write{4,4}
global	point	P	%read{0,4} %write{2147483647,-1}
const	point	$const2	2 2 2		%read{3,3} %write{2147483647,-1}
const	string	$const3	"perlin"		%read{4,4} %write{2147483647,-1}
const	string	$const4	"bandwidth"		%read{4,4} %write{2147483647,-1}
const	float	$const5	2		%read{4,4} %write{2147483647,-1}
code ___main___
	noise		byname kind P 	%argrw{"wrr"}
	snoise		direct P 	%argrw{"wr"}
	cellnoise	cell P 	%argrw{"wr"}
	pnoise		per P $const2 	%argrw{"wrr"}
	noise		opt $const3 P $const4 $const5 	%argrw{"wrrrr"}
	end
)";

// Names an unknown noise with a constant string, so the name is known before shading.
const char* kBadNameOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader badname
oparam	float	out	0		%read{2147483647,-1} %write{0,0}
global	point	P	%read{0,0} %write{2147483647,-1}
const	string	$const1	"bogus"		%read{0,0} %write{2147483647,-1}
code ___main___
	noise		out $const1 P 	%argrw{"wrr"}
	end
)";

// Fixture with both noise shaders registered.
class NoiseShadingTest : public ShadingFixture {
protected:
    NoiseShadingTest() : ShadingFixture({{"noisy", kNoiseOso}, {"badname", kBadNameOso}}) {}

    // A group of `shader`, with the noise named `kind` when one is given.
    ShaderGroupRef group(const char* shader, const char* kind = nullptr) {
        // k lives only for this call and is passed by address to single; without a kind, the
        // shader's default "perlin" stays in place.
        const ustring k(kind ? kind : "");
        return single(shader, kind ? std::vector<Param>{{"kind", TypeDesc::STRING, &k}}
                                   : std::vector<Param>{});
    }
};

TEST_F(NoiseShadingTest, OpsAgreeWithTheNoiseFunctions) {
    ShaderGroupRef g = group("noisy");
    const float u = 0.37f, v = 0.81f;
    // The expected values below are computed at (u, v, 1), the point this test takes P to be.
    ASSERT_TRUE(execute(*g, u, v));
    const float p[3] = {u, v, 1.0f};
    float signedPerlin, cell[3], periodic;
    noise::perlin(&signedPerlin, 1, p, 3, nullptr);
    noise::cellNoise(cell, 3, p, 3);
    const float period[3] = {2, 2, 2};
    noise::perlin(&periodic, 1, p, 3, period);
    EXPECT_EQ(*value<float>(*g, "byname"), signedPerlin);
    EXPECT_EQ(*value<float>(*g, "direct"), signedPerlin);
    EXPECT_EQ(*value<float>(*g, "opt"), signedPerlin);
    // pnoise here matches the periodic perlin mapped to [0, 1], while snoise and noise("perlin")
    // match the signed value.
    EXPECT_EQ(*value<float>(*g, "per"), 0.5f * (periodic + 1.0f));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(value<float>(*g, "cell")[c], cell[c]);
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
}

TEST_F(NoiseShadingTest, NameChosenWhileShadingSelectsEachType) {
    const float u = 0.61f, v = 0.23f;
    const float p[3] = {u, v, 1.0f};
    float perlin, cell, hash, simplex;
    noise::perlin(&perlin, 1, p, 3, nullptr);
    noise::cellNoise(&cell, 1, p, 3);
    noise::hashNoise(&hash, 1, p, 3);
    simplex = noise::simplex(p, 3, 0, nullptr);
    // The u-prefixed names are the signed values mapped to [0, 1]; simplex uses seed 0.
    const std::pair<const char*, float> cases[] = {
        {"snoise", perlin},   {"uperlin", 0.5f * (perlin + 1.0f)},  {"cell", cell}, {"hash", hash},
        {"simplex", simplex}, {"usimplex", 0.5f * (simplex + 1.0f)}};
    for (const auto& [kind, expected] : cases) {
        ShaderGroupRef g = group("noisy", kind);
        ASSERT_TRUE(execute(*g, u, v));
        EXPECT_EQ(*value<float>(*g, "byname"), expected) << kind;
    }
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
}

TEST_F(NoiseShadingTest, UnknownNameWhileShadingIsReportedAndGivesZero) {
    ShaderGroupRef g = group("noisy", "wobbly");
    // The result of execute is not checked; the test needs only the reported error and the zero
    // output.
    execute(*g, 0.5f, 0.5f);
    EXPECT_NE(handler.errors.find("Unknown noise type \"wobbly\""), std::string::npos)
        << handler.errors;
    EXPECT_EQ(*value<float>(*g, "byname"), 0.0f);
}

TEST_F(NoiseShadingTest, UnknownConstantNameFailsTheGroup) {
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    // The return values are ignored, so the unknown name may be reported while building or while
    // executing; either way, execute must fail.
    ss.Shader(*g, "surface", "badname", "layer");
    ss.ShaderGroupEnd(*g);
    EXPECT_FALSE(execute(*g, 0.5f, 0.5f));
    EXPECT_NE(handler.errors.find("noise type \"bogus\" is unknown"), std::string::npos)
        << handler.errors;
}

} // namespace
