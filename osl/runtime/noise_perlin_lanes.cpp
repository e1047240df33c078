// Perlin noise in 3D, value only and without a period (the fBm workhorse), four lanes at a time:
// the eight corners' hashes, gradient dot products and the first blend (along z) run with corners
// 0-3 (z = 0) in one register and 4-7 (z = 1) in the other. Every lane performs the scalar walk's
// operations on the same operands in the same order, so the result is bit-identical. Built with
// SSE4.1 on x86-64 (selects and rounding in one instruction); callers check the processor first.
#include "noise_perlin_detail.h"

#include <OpenImageIO/fmath.h>
#include <OpenImageIO/simd.h>

#include <cstdint>

namespace OSL::noise::detail {

namespace {

using OIIO::simd::vbool4;
using OIIO::simd::vfloat4;
using OIIO::simd::vint4;

inline void finalMix(vint4& a, vint4& b, vint4& c) {
    using OIIO::simd::rotl;
    c ^= b, c -= rotl(b, 14);
    a ^= c, a -= rotl(c, 11);
    b ^= a, b -= rotl(a, 25);
    c ^= b, c -= rotl(b, 16);
    a ^= c, a -= rotl(c, 4);
    b ^= a, b -= rotl(a, 14);
    c ^= b, c -= rotl(b, 24);
}

// Negation as a sign-bit flip, as the scalar walk's unary minus does (zeros keep their sign).
inline vfloat4 flipWhere(const vfloat4& v, const vbool4& flip) {
    using OIIO::simd::bitcast_to_float;
    using OIIO::simd::bitcast_to_int;
    return bitcast_to_float(bitcast_to_int(v) ^ (bitcast_to_int(flip) & vint4(int(0x80000000u))));
}

// gradDot for dims == 3, per lane.
inline vfloat4 gradDot3(const vint4& hash, const vfloat4& fx, const vfloat4& fy,
                        const vfloat4& fz) {
    using OIIO::simd::select;
    const vint4 h = hash & vint4(15);
    const vfloat4 u = select(h < vint4(8), fx, fy);
    const vfloat4 v = select(h < vint4(4), fy, select((h == vint4(12)) | (h == vint4(14)), fx, fz));
    return flipWhere(u, (h & vint4(1)) != vint4(0)) + flipWhere(v, (h & vint4(2)) != vint4(0));
}

} // namespace

void perlin3Lanes(float* out, int nchan, float x0, float x1, float x2) {
    const float x[3] = {x0, x1, x2};
    int cell[3];
    float frac[3], weight[3];
    for (int d = 0; d < 3; ++d) {
        cell[d] = OIIO::ifloor(x[d]);
        frac[d] = fracOf(x[d], cell[d]);
        weight[d] = fade(frac[d]);
    }
    // Lane k of a half is corner k (+4 for the upper half): bit 0 steps x, bit 1 steps y.
    const vint4 stepX(0, 1, 0, 1), stepY(0, 0, 1, 1);
    const vint4 seed(int(0xdeadbeefu + (3u << 2) + 13u));
    vint4 hash[2];
    for (int half = 0; half < 2; ++half) {
        vint4 a = seed + (vint4(cell[0]) + stepX);
        vint4 b = seed + (vint4(cell[1]) + stepY);
        vint4 c = seed + vint4(cell[2] + half);
        finalMix(a, b, c);
        hash[half] = c;
    }
    const vbool4 upperX = stepX != vint4(0), upperY = stepY != vint4(0);
    const vfloat4 fx = OIIO::simd::select(upperX, vfloat4(frac[0] - 1.0f), vfloat4(frac[0]));
    const vfloat4 fy = OIIO::simd::select(upperY, vfloat4(frac[1] - 1.0f), vfloat4(frac[1]));
    const vfloat4 fz[2] = {vfloat4(frac[2]), vfloat4(frac[2] - 1.0f)};
    for (int ch = 0; ch < nchan; ++ch) {
        vfloat4 v[2];
        for (int half = 0; half < 2; ++half) {
            const vint4 h = nchan == 1 ? hash[half] : OIIO::simd::srl(hash[half], 8 * ch);
            v[half] = gradDot3(h, fx, fy, fz[half]);
        }
        const vfloat4 z = v[0] * vfloat4(1.0f - weight[2]) + v[1] * vfloat4(weight[2]);
        const float y0 = blend(z[0], z[1], weight[0]);
        const float y1 = blend(z[2], z[3], weight[0]);
        out[ch] = kScale[2] * blend(y0, y1, weight[1]);
    }
}

bool perlin3LanesSupported() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("sse4.1");
#else
    return true;
#endif
}

} // namespace OSL::noise::detail
