// Pieces shared by the scalar lattice walk and the four-lane 3D walk of Perlin noise; both must
// perform the same operations in the same order so that their results agree to the bit.
#pragma once

#include <OSL/dual.h>

namespace OSL::noise::detail {

using D2 = Dual2<float>;

inline float valueOf(float x) {
    return x;
}
inline float valueOf(const D2& x) {
    return x.val();
}

// Fractional part with the lattice cell; the slope of x passes through unchanged.
inline float fracOf(float x, int cell) {
    return x - float(cell);
}
inline D2 fracOf(const D2& x, int cell) {
    return D2(x.val() - float(cell), x.dx(), x.dy());
}

template <class T>
inline T fade(const T& t) {
    return t * t * t * (t * (t * T(6.0f) - T(15.0f)) + T(10.0f));
}

template <class T>
inline T blend(const T& a, const T& b, const T& t) {
    return a * (T(1.0f) - t) + b * t;
}

template <class T>
inline T flipIf(const T& v, bool flip) {
    return flip ? -v : v;
}

// Output scale per dimension count (the gradients are unnormalised).
constexpr float kScale[4] = {0.2500f, 0.6616f, 0.9820f, 0.8344f};

// The value-only, aperiodic 3D walk four corners at a time (SSE4.1 on x86-64): bit-identical to
// the scalar walk. Only call it where perlin3LanesSupported() says the processor can run it. The
// coordinates come by value: callers read them from memory one float at a time, as they were
// stored (a wider read of floats just stored singly stalls the processor).
bool perlin3LanesSupported();
void perlin3Lanes(float* out, int nchan, float x0, float x1, float x2);

} // namespace OSL::noise::detail
