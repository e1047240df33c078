// Arithmetic, comparison, logic and the float math library, component by component with
// derivatives when the result carries them.
#include "kernels_registry.h"

#include <OSL/dual.h>

#include <OpenImageIO/fmath.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace OSL {

namespace {

using D2 = Dual2<float>;

inline D2 mk(const D2& a, float f, float df) {
    return dualfunc(a, f, df);
}

// ---- binary operators ------------------------------------------------------------------------

struct Add {
    // Each operator struct gives v for plain floats, d for values that carry derivatives and,
    // where integers apply, i. The kernel templates below pick one of these at compile time, so
    // the choice costs nothing per component.
    static float v(float a, float b) { return a + b; }
    static D2 d(const D2& a, const D2& b) { return a + b; }
    static int i(int a, int b) { return a + b; }
};
struct Sub {
    static float v(float a, float b) { return a - b; }
    static D2 d(const D2& a, const D2& b) { return a - b; }
    static int i(int a, int b) { return a - b; }
};
struct Mul {
    static float v(float a, float b) { return a * b; }
    static D2 d(const D2& a, const D2& b) { return a * b; }
    static int i(int a, int b) { return a * b; }
};
// A quotient that is not a finite number (a zero divisor, or one so tiny that the quotient
// overflows) is zero; tiny divisors with a representable quotient divide normally.
struct Div {
    // Only the quotient is tested, not the divisor. 1/0 gives infinity and 0/0 gives NaN, and both
    // come out as 0; 1/1e-30 is finite and is returned as it is.
    static float v(float a, float b) {
        const float q = a / b;
        return std::isfinite(q) ? q : 0.0f;
    }
    // The test uses the plain value quotient. When it passes, the dual division supplies the
    // derivatives. When it fails, the result is a constant 0 with zero derivatives.
    static D2 d(const D2& a, const D2& b) {
        return std::isfinite(a.val() / b.val()) ? a / b : D2(0.0f);
    }
    // The minimum integer divided by -1 overflows, and the processor traps on it.
    static int i(int a, int b) { return b == 0 || (a == INT_MIN && b == -1) ? 0 : a / b; }
};
struct Mod {
    // std::fmod keeps the sign of the dividend, so fmod(-7, 3) is -1 and fmod(7, -3) is 1. A zero
    // divisor gives 0 instead of NaN.
    static float v(float a, float b) { return b == 0.0f ? 0.0f : std::fmod(a, b); }
    // The result starts as a copy of a, so a's derivatives pass through unchanged. Only the value
    // is replaced, and b's derivatives never contribute.
    static D2 d(const D2& a, const D2& b) {
        D2 r = a;
        r.val() = v(a.val(), b.val());
        return r;
    }
    // C++ % truncates toward zero, so -7 % 3 is -1. This matches the sign rule of the float form.
    static int i(int a, int b) { return b == 0 || (a == INT_MIN && b == -1) ? 0 : a % b; }
};
struct Pow {
    static float v(float x, float y) { return OIIO::fast_safe_pow(x, y); }
    // The two partial derivatives are b·a^(b-1) for the base and a^b·ln(a) for the exponent. The
    // exponent term is used only for a positive base, since ln is undefined otherwise. For a=2,
    // b=3: r=8, da=3·4=12, db=8·ln2≈5.545. The derivatives then combine as da·a.dx + db·b.dx. A
    // zero base forces the value to 0.
    static D2 d(const D2& a, const D2& b) {
        const float r = a.val() == 0.0f ? 0.0f : v(a.val(), b.val());
        const float da = b.val() * v(a.val(), b.val() - 1.0f);
        const float db = a.val() > 0.0f ? r * OIIO::fast_log(a.val()) : 0.0f;
        D2 out;
        out.val() = r;
        out.dx() = da * a.dx() + db * b.dx();
        out.dy() = da * a.dy() + db * b.dy();
        return out;
    }
};
struct Atan2 {
    static float v(float y, float x) { return OIIO::fast_atan2(y, x); }
    // The derivative terms are combined as the reference combines them (its sign included),
    // so that shaders see the same values.
    static D2 d(const D2& y, const D2& x) {
        // When x and y are both zero the derivative terms are skipped, which avoids 0/0.
        const float denom = x.val() * x.val() + y.val() * y.val();
        D2 r;
        r.val() = v(y.val(), x.val());
        if (denom != 0.0f) {
            r.dx() = (y.val() * x.dx() - x.val() * y.dx()) / denom;
            r.dy() = (y.val() * x.dy() - x.val() * y.dy()) / denom;
        }
        return r;
    }
};
struct Min {
    static float v(float a, float b) { return a < b ? a : b; }
    // On a tie the value path v returns b but d returns a. The values are equal, so only the
    // derivatives that are kept differ.
    static D2 d(const D2& a, const D2& b) { return a.val() > b.val() ? b : a; }
    static int i(int a, int b) { return a < b ? a : b; }
};
struct Max {
    static float v(float a, float b) { return a > b ? a : b; }
    // On a tie d returns b with its derivatives.
    static D2 d(const D2& a, const D2& b) { return a.val() > b.val() ? a : b; }
    static int i(int a, int b) { return a > b ? a : b; }
};
struct Step {
    // x equal to the edge gives 1. The dual form returns a constant, so step never carries
    // derivatives.
    static float v(float e, float x) { return x < e ? 0.0f : 1.0f; }
    static D2 d(const D2& e, const D2& x) { return D2(v(e.val(), x.val())); }
};

template <class F, bool D>
void kBin(ExecState& st, const Instr& in) {
    // Operand 0 is the result and operands 1 and 2 are the inputs. The component count comes from
    // the result, and each input is read per component through the state's accessors. The
    // derivative form computes duals and hands them to store. The plain form writes floats
    // straight into the result's storage.
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    const Operand& B = in.args[2];
    const int n = R.ncomp;
    if constexpr (D) {
        for (int c = 0; c < n; ++c) st.store(R, c, F::d(st.dual(A, c), st.dual(B, c)));
    } else {
        float* r = st.f(R);
        for (int c = 0; c < n; ++c) r[c] = F::v(st.comp(A, c), st.comp(B, c));
    }
}

// Integer operators work on one value only, read through integer() and written through the
// result's int storage.
template <class F>
void kBinInt(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = F::i(st.integer(in.args[1]), st.integer(in.args[2]));
}

// ---- matrices --------------------------------------------------------------------------------

Matrix44 loadMatrix(const ExecState& st, const Operand& o) {
    // A matrix operand's storage is read directly as 16 floats.
    if (o.isMatrix) return *reinterpret_cast<const Matrix44*>(st.f(o));
    const float s = st.scalar(o);
    // A non-matrix operand becomes a scaled identity, so the scalar 2 gives a matrix with 2 on the
    // diagonal and 0 elsewhere. Every matrix kernel below uses this to mix scalars with matrices.
    return Matrix44(s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, s);
}

Matrix44 safeInverse(const Matrix44& m) {
    // gjInverse is called with false, so a singular matrix is not reported as an exception.
    Matrix44 r = m.gjInverse(false);
    return r;
}

void kMatMul(ExecState& st, const Instr& in) {
    const Operand& A = in.args[1];
    const Operand& B = in.args[2];
    Matrix44& r = *reinterpret_cast<Matrix44*>(st.f(in.args[0]));
    // Two matrices give a true matrix product. Otherwise the scalar side scales every element of
    // the matrix side, whichever order the operands come in.
    if (A.isMatrix && B.isMatrix)
        r = loadMatrix(st, A) * loadMatrix(st, B);
    else {
        const Matrix44 m = A.isMatrix ? loadMatrix(st, A) : loadMatrix(st, B);
        const float s = A.isMatrix ? st.scalar(B) : st.scalar(A);
        r = m * s;
    }
}
void kMatDiv(ExecState& st, const Instr& in) {
    const Operand& A = in.args[1];
    const Operand& B = in.args[2];
    Matrix44& r = *reinterpret_cast<Matrix44*>(st.f(in.args[0]));
    // A divisor matrix is inverted and multiplied on the right. A scalar dividend first becomes a
    // scaled identity through loadMatrix, so 2 / M gives 2·inverse(M).
    if (B.isMatrix)
        r = loadMatrix(st, A) * safeInverse(loadMatrix(st, B));
    else {
        const float s = st.scalar(B);
        // A zero scalar divisor gives the all-zero matrix. Any other divisor s multiplies the
        // matrix by 1/s.
        r = s == 0.0f ? Matrix44(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                      : loadMatrix(st, A) * (1.0f / s);
    }
}
template <bool Sub>
void kMatAddSub(ExecState& st, const Instr& in) {
    // Scalars are promoted through loadMatrix, so M + 1 adds 1 only on the diagonal and leaves the
    // other twelve elements unchanged.
    const Matrix44 a = loadMatrix(st, in.args[1]);
    const Matrix44 b = loadMatrix(st, in.args[2]);
    *reinterpret_cast<Matrix44*>(st.f(in.args[0])) = Sub ? a - b : a + b;
}
void kMatNeg(ExecState& st, const Instr& in) {
    *reinterpret_cast<Matrix44*>(st.f(in.args[0])) = -loadMatrix(st, in.args[1]);
}

// ---- unary functions ---------------------------------------------------------------------------

#define UNARY_FN(NAME, VALUE, DERIV)                                                               \
    struct NAME {                                                                                  \
        static float v(float x) { return VALUE; }                                                  \
        static D2 d(const D2& a) {                                                                 \
            const float x = a.val();                                                               \
            return mk(a, VALUE, DERIV);                                                            \
        }                                                                                          \
    };

// Keeps asin and acos inside their domain, so 1.5 is read as 1 and -3 as -1.
inline float clampUnit(float x) {
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// Each line below builds a struct whose v computes the value. Its d evaluates the same value
// expression at the input's value x, along with the derivative expression df/dx at x. mk then
// scales the input's derivatives by that factor (chain rule). For Sin at x, the output dx is
// cos(x)·(input dx). Rounding functions, sign and logb have a zero factor. Asin and acos use 0 at
// and beyond ±1, where the true slope is infinite. The log family uses 0 below FLT_MIN. Sqrt and
// inversesqrt give value and factor 0 for non-positive input.
UNARY_FN(Sin, OIIO::fast_sin(x), OIIO::fast_cos(x))
UNARY_FN(Cos, OIIO::fast_cos(x), -OIIO::fast_sin(x))
UNARY_FN(Tan, OIIO::fast_tan(x), 1.0f / (OIIO::fast_cos(x) * OIIO::fast_cos(x)))
UNARY_FN(Asin, OIIO::fast_asin(clampUnit(x)),
         (x > -1.0f && x < 1.0f) ? 1.0f / std::sqrt(1 - x * x) : 0.0f)
UNARY_FN(Acos, OIIO::fast_acos(clampUnit(x)),
         (x > -1.0f && x < 1.0f) ? -1.0f / std::sqrt(1 - x * x) : 0.0f)
UNARY_FN(Atan, OIIO::fast_atan(x), 1.0f / (1.0f + x * x))
UNARY_FN(Sinh, OIIO::fast_sinh(x), OIIO::fast_cosh(x))
UNARY_FN(Cosh, OIIO::fast_cosh(x), OIIO::fast_sinh(x))
UNARY_FN(Tanh, OIIO::fast_tanh(x), 1.0f / (OIIO::fast_cosh(x) * OIIO::fast_cosh(x)))
UNARY_FN(Exp, OIIO::fast_exp(x), OIIO::fast_exp(x))
UNARY_FN(Exp2, OIIO::fast_exp2(x), OIIO::fast_exp2(x) * float(M_LN2))
UNARY_FN(Expm1, OIIO::fast_expm1(x), OIIO::fast_exp(x))
UNARY_FN(Log, OIIO::fast_log(x), x < FLT_MIN ? 0.0f : 1.0f / x)
UNARY_FN(Log2, OIIO::fast_log2(x), x < FLT_MIN ? 0.0f : 1.0f / (x * float(M_LN2)))
UNARY_FN(Log10, OIIO::fast_log10(x), x < FLT_MIN ? 0.0f : 1.0f / (x * float(M_LN10)))
UNARY_FN(Logb, OIIO::fast_logb(x), 0.0f)
UNARY_FN(Sqrt, x <= 0.0f ? 0.0f : std::sqrt(x), x <= 0.0f ? 0.0f : 0.5f / std::sqrt(x))
UNARY_FN(InvSqrt, x <= 0.0f ? 0.0f : 1.0f / std::sqrt(x),
         x <= 0.0f ? 0.0f : -0.5f / (x * std::sqrt(x)))
UNARY_FN(Cbrt, OIIO::fast_cbrt(x),
         x == 0.0f ? 0.0f : 1.0f / (3.0f * OIIO::fast_cbrt(x) * OIIO::fast_cbrt(x)))
UNARY_FN(Abs, std::fabs(x), x >= 0.0f ? 1.0f : -1.0f)
UNARY_FN(Floor, std::floor(x), 0.0f)
UNARY_FN(Ceil, std::ceil(x), 0.0f)
UNARY_FN(Round, std::round(x), 0.0f)
UNARY_FN(Trunc, std::trunc(x), 0.0f)
UNARY_FN(Sign, x < 0.0f ? -1.0f : (x > 0.0f ? 1.0f : 0.0f), 0.0f)
UNARY_FN(Erf, OIIO::fast_erf(x), 2.0f / std::sqrt(float(M_PI)) * std::exp(-x * x))
UNARY_FN(Erfc, OIIO::fast_erfc(x), -2.0f / std::sqrt(float(M_PI)) * std::exp(-x * x))
UNARY_FN(Neg, -x, -1.0f)
UNARY_FN(Radians, x* float(M_PI / 180.0), float(M_PI / 180.0))
UNARY_FN(Degrees, x* float(180.0 / M_PI), float(180.0 / M_PI))

template <class F, bool D>
void kUn(ExecState& st, const Instr& in) {
    // This has the same shape as kBin, with one input in operand 1 and the component count taken
    // from the result.
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    const int n = R.ncomp;
    if constexpr (D) {
        for (int c = 0; c < n; ++c) st.store(R, c, F::d(st.dual(A, c)));
    } else {
        float* r = st.f(R);
        for (int c = 0; c < n; ++c) r[c] = F::v(st.comp(A, c));
    }
}

void kNegInt(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = -*st.i(in.args[1]);
}
void kAbsInt(ExecState& st, const Instr& in) {
    const int a = *st.i(in.args[1]);
    *st.i(in.args[0]) = a < 0 ? -a : a;
}
void kSignInt(ExecState& st, const Instr& in) {
    const int a = *st.i(in.args[1]);
    *st.i(in.args[0]) = a < 0 ? -1 : (a > 0 ? 1 : 0);
}

// Operand 0 is the angle and operands 1 and 2 receive sine and cosine. Both come from the same
// dual x, so each output carries the derivatives of its own function. The count comes from the
// sine output.
void kSincos(ExecState& st, const Instr& in) {
    const Operand& X = in.args[0];
    const Operand& S = in.args[1];
    const Operand& C = in.args[2];
    for (int c = 0; c < S.ncomp; ++c) {
        const D2 x = st.dual(X, c);
        st.store(S, c, Sin::d(x));
        st.store(C, c, Cos::d(x));
    }
}

// ---- ternary ---------------------------------------------------------------------------------

struct Mix {
    // The weight is applied linearly and is not clamped. For a=2, b=6, x=0.25 the result is 2·0.75
    // + 6·0.25 = 3, while x=1.5 extrapolates to 8.
    static D2 d(const D2& a, const D2& b, const D2& x) { return a * (D2(1.0f) - x) + b * x; }
    static float v(float a, float b, float x) { return a * (1.0f - x) + b * x; }
};
struct Clamp {
    // The lower bound is tested first, and the chosen operand is returned whole, derivatives
    // included. If lo exceeds hi, an x below lo returns lo.
    static D2 d(const D2& x, const D2& lo, const D2& hi) {
        return x.val() < lo.val() ? lo : (x.val() > hi.val() ? hi : x);
    }
    static float v(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
};
struct Smoothstep {
    // Outside the edges the result is a constant 0 or 1 with no derivatives. Inside, t maps x onto
    // 0..1 and the result is 3t²−2t³. For e0=0, e1=2, x=1: t=0.5 and (3−1)·0.25 = 0.5. With equal
    // edges, every x lands in one of the two early returns, so the division is never reached.
    static D2 d(const D2& e0, const D2& e1, const D2& x) {
        if (x.val() < e0.val()) return D2(0.0f);
        if (x.val() >= e1.val()) return D2(1.0f);
        const D2 t = (x - e0) / (e1 - e0);
        return (D2(3.0f) - D2(2.0f) * t) * t * t;
    }
    // The value form wraps each argument in a dual with zero derivatives and keeps only the value.
    static float v(float e0, float e1, float x) { return d(D2(e0), D2(e1), D2(x)).val(); }
};
struct Linearstep {
    static D2 d(const D2& e0, const D2& e1, const D2& x) {
        if (x.val() < e0.val()) return D2(0.0f);
        if (x.val() >= e1.val()) return D2(1.0f);
        // Here t itself is returned, so inside the edges the slope is 1/(e1−e0). The early returns
        // also cover equal edges.
        return (x - e0) / (e1 - e0);
    }
    static float v(float e0, float e1, float x) { return d(D2(e0), D2(e1), D2(x)).val(); }
};
// linearstep with its corners rounded over a width of eps on each side of both edges.
struct SmoothLinearstep {
    // Equal edges act as a step at e0. Otherwise x and eps are rescaled so that the edges sit at 0
    // and 1. Then each corner is replaced by a parabola that spans 2·eps. For e0=0, e1=1, eps=0.1:
    // x≤−0.1 gives 0, x in 0.1..0.9 gives x itself, and x≥1.1 gives 1. Near 0 the result is
    // 2.5·(x+0.1)², which gives 0.025 at x=0 and 0.1 at x=0.1, so it joins the line. The upper
    // corner mirrors this as 1 − 2.5·(1.1−x)².
    static D2 d(const D2& e0, const D2& e1, const D2& x_, const D2& eps_) {
        if (e0.val() == e1.val()) return D2(x_.val() < e0.val() ? 0.0f : 1.0f);
        const D2 widthInv = D2(1.0f) / (e1 - e0);
        const D2 eps = eps_ * widthInv;
        const D2 x = (x_ - e0) * widthInv;
        auto rampup = [](const D2& t, const D2& r) { return D2(0.5f) / r * t * t; };
        if (x.val() <= -eps.val()) return D2(0.0f);
        if (x.val() >= eps.val() && x.val() <= 1.0f - eps.val()) return x;
        if (x.val() >= 1.0f + eps.val()) return D2(1.0f);
        if (x.val() < eps.val()) return rampup(x + eps, D2(2.0f) * eps);
        return D2(1.0f) - rampup(D2(1.0f) + eps - x, D2(2.0f) * eps);
    }
    static float v(float e0, float e1, float x, float eps) {
        return d(D2(e0), D2(e1), D2(x), D2(eps)).val();
    }
};
struct Select {
    // Any nonzero condition picks b, and a zero condition picks a. The derivatives of the chosen
    // operand go with it.
    static D2 d(const D2& a, const D2& b, const D2& c) { return c.val() != 0.0f ? b : a; }
    static float v(float a, float b, float c) { return c != 0.0f ? b : a; }
};

template <class F, bool D>
void kTer(ExecState& st, const Instr& in) {
    // Operands 1 to 3 are passed in order, one component at a time, with the component count taken
    // from the result.
    const Operand& R = in.args[0];
    const int n = R.ncomp;
    if constexpr (D) {
        for (int c = 0; c < n; ++c)
            st.store(R, c,
                     F::d(st.dual(in.args[1], c), st.dual(in.args[2], c), st.dual(in.args[3], c)));
    } else {
        float* r = st.f(R);
        for (int c = 0; c < n; ++c)
            r[c] = F::v(st.comp(in.args[1], c), st.comp(in.args[2], c), st.comp(in.args[3], c));
    }
}
template <class F, bool D>
void kQuad(ExecState& st, const Instr& in) {
    // This is the four-input form, used only by smooth_linearstep.
    const Operand& R = in.args[0];
    const int n = R.ncomp;
    if constexpr (D) {
        for (int c = 0; c < n; ++c)
            st.store(R, c,
                     F::d(st.dual(in.args[1], c), st.dual(in.args[2], c), st.dual(in.args[3], c),
                          st.dual(in.args[4], c)));
    } else {
        float* r = st.f(R);
        for (int c = 0; c < n; ++c)
            r[c] = F::v(st.comp(in.args[1], c), st.comp(in.args[2], c), st.comp(in.args[3], c),
                        st.comp(in.args[4], c));
    }
}

struct Hypot {
    // The result is the square root of the sum of squares, without rescaling, so 3 and 4 give 5.
    // The dual form takes its derivatives from the dual sqrt.
    static D2 d(const D2& a, const D2& b) { return OSL::sqrt(a * a + b * b); }
    static float v(float a, float b) { return std::sqrt(a * a + b * b); }
};
struct Hypot3 {
    static D2 d(const D2& a, const D2& b, const D2& c) { return OSL::sqrt(a * a + b * b + c * c); }
    static float v(float a, float b, float c) { return std::sqrt(a * a + b * b + c * c); }
};

// log(x, base): the natural logarithms' quotient, 0 where the base's logarithm is 0.
struct LogBase {
    // Both logarithms use the Log function above, so their guards apply. For log(8, 2): ln8/ln2 =
    // 3. A base of 1 has ln 0, and the result is then 0 instead of a division by zero.
    static D2 d(const D2& x, const D2& b) {
        const D2 lb = Log::d(b);
        if (lb.val() == 0.0f) return D2(0.0f);
        return Log::d(x) / lb;
    }
    static float v(float x, float b) {
        const float lb = Log::v(b);
        return lb == 0.0f ? 0.0f : Log::v(x) / lb;
    }
};

void kClampInt(ExecState& st, const Instr& in) {
    // Lower bound first, as in the float Clamp.
    const int x = st.integer(in.args[1]), lo = st.integer(in.args[2]), hi = st.integer(in.args[3]);
    *st.i(in.args[0]) = x < lo ? lo : (x > hi ? hi : x);
}
// Operand 3 is the condition. A nonzero condition picks operand 2, and a zero condition picks
// operand 1.
void kSelectInt(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = st.integer(in.args[3]) ? st.integer(in.args[2]) : st.integer(in.args[1]);
}

// ---- comparisons and logic -------------------------------------------------------------------

bool equalValues(const ExecState& st, const Operand& a, const Operand& b) {
    // The order of the tests decides which representation is compared. Strings and closures come
    // first when either side has that kind. Then come two ints, then any matrix. Everything else
    // is compared as floats, component by component.
    if (a.isString || b.isString) return *st.s(a) == *st.s(b);
    if (a.isClosure || b.isClosure) return *st.c(a) == *st.c(b);
    if (a.isInt && b.isInt) return *st.i(a) == *st.i(b);
    // A scalar compared with a matrix is promoted to a scaled identity, so 1 equals the identity
    // matrix.
    if (a.isMatrix || b.isMatrix) return loadMatrix(st, a) == loadMatrix(st, b);
    // Components are read up to the larger count. An int compared with a float reaches this path
    // and is compared through the float accessor.
    const int n = std::max(a.ncomp, b.ncomp);
    for (int c = 0; c < n; ++c)
        if (st.comp(a, c) != st.comp(b, c)) return false;
    return true;
}

void kEq(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = equalValues(st, in.args[1], in.args[2]);
}
void kNeq(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = !equalValues(st, in.args[1], in.args[2]);
}
template <int Kind>
void kCompare(ExecState& st, const Instr& in) {
    // Kind 0 to 3 selects lt, gt, le or ge. Two ints compare as integers. Otherwise every
    // component must satisfy the relation, and the loop stops at the first one that fails. So
    // (1,2,3) < (2,3,3) is false, because 3 < 3 fails.
    const Operand& A = in.args[1];
    const Operand& B = in.args[2];
    bool r;
    if (A.isInt && B.isInt) {
        const int a = *st.i(A), b = *st.i(B);
        r = Kind == 0 ? a < b : Kind == 1 ? a > b : Kind == 2 ? a <= b : a >= b;
    } else {
        const int n = std::max(A.ncomp, B.ncomp);
        r = true;
        for (int c = 0; c < n && r; ++c) {
            const float a = st.comp(A, c), b = st.comp(B, c);
            r = Kind == 0 ? a < b : Kind == 1 ? a > b : Kind == 2 ? a <= b : a >= b;
        }
    }
    *st.i(in.args[0]) = r;
}

bool truth(const ExecState& st, const Operand& o) {
    // Ints and floats are true when nonzero and strings when non-empty. Any other operand falls
    // through to the closure test. Only the first float of a float operand is tested.
    if (o.isInt) return *st.i(o) != 0;
    if (o.isFloat) return *st.f(o) != 0.0f;
    if (o.isString) return !st.s(o)->empty();
    return *st.c(o) != nullptr;
}
void kAnd(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = truth(st, in.args[1]) && truth(st, in.args[2]);
}
void kOr(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = truth(st, in.args[1]) || truth(st, in.args[2]);
}
void kNot(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = !truth(st, in.args[1]);
}

template <int Kind>
void kBits(ExecState& st, const Instr& in) {
    // Kind 0 to 4 selects and, or, xor, shl or shr. Both shift counts are masked to 0..31, so a
    // count of 33 shifts by 1 and never reaches the undefined range. The left shift is done on the
    // unsigned value, so shifting a negative int is well defined. The right shift works on the
    // signed int.
    const int a = *st.i(in.args[1]), b = *st.i(in.args[2]);
    *st.i(in.args[0]) = Kind == 0   ? (a & b)
                        : Kind == 1 ? (a | b)
                        : Kind == 2 ? (a ^ b)
                        : Kind == 3 ? int(unsigned(a) << (b & 31))
                                    : (a >> (b & 31));
}
void kCompl(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = ~*st.i(in.args[1]);
}

template <int Kind>
void kFloatClass(ExecState& st, const Instr& in) {
    // Kind 0 to 2 selects isnan, isinf or isfinite. Only the operand's scalar value is tested.
    const float x = st.scalar(in.args[1]);
    *st.i(in.args[0]) = Kind == 0 ? std::isnan(x) : Kind == 1 ? std::isinf(x) : std::isfinite(x);
}

// ---- geometry --------------------------------------------------------------------------------

D2 dotD(const ExecState& st, const Operand& a, const Operand& b) {
    // Always sums exactly three components, with derivatives carried through every product.
    D2 r(0.0f);
    for (int c = 0; c < 3; ++c) r = r + st.dual(a, c) * st.dual(b, c);
    return r;
}
void kDot(ExecState& st, const Instr& in) {
    st.store(in.args[0], 0, dotD(st, in.args[1], in.args[2]));
}
void kCross(ExecState& st, const Instr& in) {
    const Operand& A = in.args[1];
    const Operand& B = in.args[2];
    // Both operands are read in full before any component is stored. This keeps the later
    // components correct when the result shares storage with an input.
    D2 a[3], b[3];
    for (int c = 0; c < 3; ++c) a[c] = st.dual(A, c), b[c] = st.dual(B, c);
    st.store(in.args[0], 0, a[1] * b[2] - a[2] * b[1]);
    st.store(in.args[0], 1, a[2] * b[0] - a[0] * b[2]);
    st.store(in.args[0], 2, a[0] * b[1] - a[1] * b[0]);
}
D2 lengthOf(const D2 v[3]) {
    // The dual sqrt of the squared sum supplies both the length and its derivatives.
    D2 s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    return OSL::sqrt(s);
}
void kLength(ExecState& st, const Instr& in) {
    D2 v[3];
    for (int c = 0; c < 3; ++c) v[c] = st.dual(in.args[1], c);
    st.store(in.args[0], 0, lengthOf(v));
}
void kDistance(ExecState& st, const Instr& in) {
    D2 v[3];
    // With three inputs this measures the distance from point q to the segment a–b. Otherwise it
    // measures the distance between two points.
    if (in.nargs == 4) {
        // Distance from point q to the segment a-b.
        D2 a[3], b[3], q[3];
        for (int c = 0; c < 3; ++c)
            a[c] = st.dual(in.args[1], c), b[c] = st.dual(in.args[2], c),
            q[c] = st.dual(in.args[3], c);
        D2 ab[3], aq[3];
        for (int c = 0; c < 3; ++c) ab[c] = b[c] - a[c], aq[c] = q[c] - a[c];
        const D2 len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        // t is the position of q's projection along a–b, in units of the segment's length. A
        // segment of zero length uses t=0, which measures from a.
        D2 t =
            len2.val() > 0.0f ? (aq[0] * ab[0] + aq[1] * ab[1] + aq[2] * ab[2]) / len2 : D2(0.0f);
        // The clamped t becomes a constant, so at the ends the derivatives come from a or b alone.
        // For a=(0,0,0), b=(2,0,0), q=(3,1,0): t=6/4=1.5 is clamped to 1, v=(1,1,0), and the
        // distance is √2.
        if (t.val() < 0.0f) t = D2(0.0f);
        if (t.val() > 1.0f) t = D2(1.0f);
        for (int c = 0; c < 3; ++c) v[c] = q[c] - (a[c] + ab[c] * t);
    } else {
        for (int c = 0; c < 3; ++c) v[c] = st.dual(in.args[1], c) - st.dual(in.args[2], c);
    }
    st.store(in.args[0], 0, lengthOf(v));
}
void kNormalize(ExecState& st, const Instr& in) {
    D2 v[3];
    for (int c = 0; c < 3; ++c) v[c] = st.dual(in.args[1], c);
    // An exactly zero vector gives a zero result with zero derivatives, with no division by zero.
    if (v[0].val() == 0.0f && v[1].val() == 0.0f && v[2].val() == 0.0f) {
        for (int c = 0; c < 3; ++c) st.store(in.args[0], c, D2(0.0f));
        return;
    }
    const D2 len = lengthOf(v);
    // With derivatives the components are scaled by the length's reciprocal, as the reference
    // does; its derivative rounding differs from a division's.
    if (in.args[0].derivs) {
        const D2 inv = D2(1.0f) / len;
        for (int c = 0; c < 3; ++c) st.store(in.args[0], c, v[c] * inv);
    } else {
        // A nonzero vector can still have a zero length when its squares underflow, for example
        // components of 1e-30. This guard catches that case.
        for (int c = 0; c < 3; ++c)
            st.store(in.args[0], c, len.val() == 0.0f ? D2(0.0f) : v[c] / len);
    }
}
// ---- selection ------------------------------------------------------------------------------

template <class F>
bool pickBinary(KernelChoice& k, bool intForm) {
    // An int result selects the integer kernel. Any other result selects the float kernel, with or
    // without derivatives according to the result operand. A refused integer form is reported
    // through k.fail.
    const Operand& R = k.arg(0);
    if (R.isInt) {
        if (!intForm) return k.fail("integer form not supported");
        k.in.fn = kBinInt<F>;
    } else {
        k.in.fn = R.derivs ? kBin<F, true> : kBin<F, false>;
    }
    return true;
}
template <class F>
void pickBinaryFloat(KernelChoice& k) {
    // The float-only forms always take the float kernel, whatever the result type.
    k.in.fn = k.arg(0).derivs ? kBin<F, true> : kBin<F, false>;
}
template <class F>
void pickUnary(KernelChoice& k) {
    k.in.fn = k.arg(0).derivs ? kUn<F, true> : kUn<F, false>;
}
template <class F>
void pickTernary(KernelChoice& k) {
    k.in.fn = k.arg(0).derivs ? kTer<F, true> : kTer<F, false>;
}

} // namespace

int selectMathKernel(KernelChoice& k) {
    // Returns 1 when a kernel has been stored in k.in.fn, 0 when this selector does not handle the
    // operator, and -1 when it handles the operator but rejects the operands. The lambdas scan
    // every operand, result included.
    const std::string_view op = k.op.string();
    const int n = k.nargs();
    auto anyMatrix = [&]() {
        for (int a = 0; a < n; ++a)
            if (k.arg(a).isMatrix) return true;
        return false;
    };
    auto anyClosure = [&]() {
        for (int a = 0; a < n; ++a)
            if (k.arg(a).isClosure) return true;
        return false;
    };
    if (n == 3 && (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "mod")) {
        // Arithmetic on closures is left unhandled here and returns 0.
        if (anyClosure()) return 0;
        // A matrix in any operand position, result included, selects a matrix kernel. Matrix mod
        // is rejected.
        if (anyMatrix()) {
            if (op == "mul")
                k.in.fn = kMatMul;
            else if (op == "div")
                k.in.fn = kMatDiv;
            else if (op == "add")
                k.in.fn = kMatAddSub<false>;
            else if (op == "sub")
                k.in.fn = kMatAddSub<true>;
            else
                return k.fail("mod of matrices"), -1;
            return 1;
        }
        // mod with a float result reuses the Mod struct, so it gets the same kernel instantiation
        // as fmod.
        bool ok = op == "add"   ? pickBinary<Add>(k, true)
                  : op == "sub" ? pickBinary<Sub>(k, true)
                  : op == "mul" ? pickBinary<Mul>(k, true)
                  : op == "div" ? pickBinary<Div>(k, true)
                                : pickBinary<Mod>(k, true);
        return ok ? 1 : -1;
    }
    // These take the first matching test. Each one checks the operand count as well as the name,
    // so log with three operands is not caught by the one-argument table.
    if (op == "fmod" && n == 3) return pickBinaryFloat<Mod>(k), 1;
    if (op == "pow" && n == 3) return pickBinaryFloat<Pow>(k), 1;
    if (op == "atan2" && n == 3) return pickBinaryFloat<Atan2>(k), 1;
    if (op == "step" && n == 3) return pickBinaryFloat<Step>(k), 1;
    if ((op == "min" || op == "max") && n == 3) {
        bool ok = op == "min" ? pickBinary<Min>(k, true) : pickBinary<Max>(k, true);
        return ok ? 1 : -1;
    }
    // neg, abs and sign are tested before the table because they also have integer and, for neg,
    // matrix forms. The table is consulted only when the result is a float.
    if (op == "neg" && n == 2) {
        if (k.arg(0).isMatrix)
            k.in.fn = kMatNeg;
        else if (k.arg(0).isInt)
            k.in.fn = kNegInt;
        else
            pickUnary<Neg>(k);
        return 1;
    }
    if ((op == "abs" || op == "fabs") && n == 2) {
        if (k.arg(0).isInt)
            k.in.fn = kAbsInt;
        else
            pickUnary<Abs>(k);
        return 1;
    }
    if (op == "sign" && n == 2) {
        if (k.arg(0).isInt)
            k.in.fn = kSignInt;
        else
            pickUnary<Sign>(k);
        return 1;
    }
    // The table is searched linearly, and the first entry whose name equals op stores its kernel.
    if (n == 2 && k.arg(0).isFloat) {
        static const std::pair<const char*, void (*)(KernelChoice&)> unary[] = {
            {"sin", pickUnary<Sin>},        {"cos", pickUnary<Cos>},
            {"tan", pickUnary<Tan>},        {"asin", pickUnary<Asin>},
            {"acos", pickUnary<Acos>},      {"atan", pickUnary<Atan>},
            {"sinh", pickUnary<Sinh>},      {"cosh", pickUnary<Cosh>},
            {"tanh", pickUnary<Tanh>},      {"exp", pickUnary<Exp>},
            {"exp2", pickUnary<Exp2>},      {"expm1", pickUnary<Expm1>},
            {"log", pickUnary<Log>},        {"log2", pickUnary<Log2>},
            {"log10", pickUnary<Log10>},    {"logb", pickUnary<Logb>},
            {"sqrt", pickUnary<Sqrt>},      {"inversesqrt", pickUnary<InvSqrt>},
            {"cbrt", pickUnary<Cbrt>},      {"floor", pickUnary<Floor>},
            {"ceil", pickUnary<Ceil>},      {"round", pickUnary<Round>},
            {"trunc", pickUnary<Trunc>},    {"erf", pickUnary<Erf>},
            {"erfc", pickUnary<Erfc>},      {"radians", pickUnary<Radians>},
            {"degrees", pickUnary<Degrees>}};
        for (const auto& e : unary)
            if (op == e.first) return e.second(k), 1;
    }
    // Two-operand log means a logarithm with an explicit base.
    if (op == "log" && n == 3) return pickBinaryFloat<LogBase>(k), 1;
    if (op == "hypot" && n == 3) return pickBinaryFloat<Hypot>(k), 1;
    if (op == "hypot" && n == 4) return pickTernary<Hypot3>(k), 1;
    // This is the only four-input float function, so it sets the kQuad instantiation directly
    // instead of using a pick helper.
    if (op == "smooth_linearstep" && n == 5)
        return k.in.fn =
                   k.arg(0).derivs ? kQuad<SmoothLinearstep, true> : kQuad<SmoothLinearstep, false>,
               1;
    // sincos writes two outputs, so it uses its own kernel, which reads operand 0 as input.
    if (op == "sincos" && n == 3) return k.in.fn = kSincos, 1;
    if (op == "mix" && n == 4) return pickTernary<Mix>(k), 1;
    if (op == "clamp" && n == 4) {
        if (k.arg(0).isInt)
            k.in.fn = kClampInt;
        else
            pickTernary<Clamp>(k);
        return 1;
    }
    if (op == "smoothstep" && n == 4) return pickTernary<Smoothstep>(k), 1;
    if (op == "linearstep" && n == 4) return pickTernary<Linearstep>(k), 1;
    if (op == "select" && n == 4) {
        if (k.arg(0).isInt)
            k.in.fn = kSelectInt;
        else
            pickTernary<Select>(k);
        return 1;
    }
    // The comparison and logic kernels always write an int result. Their operand types are
    // examined at run time in the kernel, not here.
    if (op == "eq" && n == 3) return k.in.fn = kEq, 1;
    if (op == "neq" && n == 3) return k.in.fn = kNeq, 1;
    if (op == "lt" && n == 3) return k.in.fn = kCompare<0>, 1;
    if (op == "gt" && n == 3) return k.in.fn = kCompare<1>, 1;
    if (op == "le" && n == 3) return k.in.fn = kCompare<2>, 1;
    if (op == "ge" && n == 3) return k.in.fn = kCompare<3>, 1;
    if (op == "and" && n == 3) return k.in.fn = kAnd, 1;
    if (op == "or" && n == 3) return k.in.fn = kOr, 1;
    if (op == "not" && n == 2) return k.in.fn = kNot, 1;
    // The bit operations read both operands as int storage.
    if (op == "bitand" && n == 3) return k.in.fn = kBits<0>, 1;
    if (op == "bitor" && n == 3) return k.in.fn = kBits<1>, 1;
    if (op == "xor" && n == 3) return k.in.fn = kBits<2>, 1;
    if (op == "shl" && n == 3) return k.in.fn = kBits<3>, 1;
    if (op == "shr" && n == 3) return k.in.fn = kBits<4>, 1;
    if (op == "compl" && n == 2) return k.in.fn = kCompl, 1;
    if (op == "isnan" && n == 2) return k.in.fn = kFloatClass<0>, 1;
    if (op == "isinf" && n == 2) return k.in.fn = kFloatClass<1>, 1;
    if (op == "isfinite" && n == 2) return k.in.fn = kFloatClass<2>, 1;
    if (op == "dot" && n == 3) return k.in.fn = kDot, 1;
    if (op == "cross" && n == 3) return k.in.fn = kCross, 1;
    if (op == "length" && n == 2) return k.in.fn = kLength, 1;
    if (op == "distance" && (n == 3 || n == 4)) return k.in.fn = kDistance, 1;
    if (op == "normalize" && n == 2) return k.in.fn = kNormalize, 1;
    // An unknown operator or operand count falls through to 0.
    return 0;
}

namespace {

// Per-component entry points of the float functions, for machine code.
template <class F>
float callUn(float a) {
    // Plain scalar entry point, with no derivatives.
    return F::v(a);
}
template <class F>
void callUnD(const float* a, float* r) {
    // Both pointers address three floats in the order value, dx, dy, and the result is written
    // back in the same layout.
    const D2 d = F::d(D2(a[0], a[1], a[2]));
    r[0] = d.val(), r[1] = d.dx(), r[2] = d.dy();
}
template <class F>
float callBin(float a, float b) {
    return F::v(a, b);
}
template <class F>
void callBinD(const float* a, const float* b, float* r) {
    const D2 d = F::d(D2(a[0], a[1], a[2]), D2(b[0], b[1], b[2]));
    r[0] = d.val(), r[1] = d.dx(), r[2] = d.dy();
}
template <class F>
float callTer(float a, float b, float c) {
    return F::v(a, b, c);
}
template <class F>
void callTerD(const float* a, const float* b, const float* c, float* r) {
    const D2 d = F::d(D2(a[0], a[1], a[2]), D2(b[0], b[1], b[2]), D2(c[0], c[1], c[2]));
    r[0] = d.val(), r[1] = d.dx(), r[2] = d.dy();
}

struct FloatFunction {
    // Each entry pairs the interpreter kernels (value and dual) with the symbol names and the
    // per-component entry points that stand in for them. arity counts the inputs.
    Kernel value, dual;
    int arity;
    const char* valueName;
    const char* dualName;
    void* valueFn;
    void* dualFn;
};

// String-literal concatenation builds both symbol names, so TESSEL_UN(Sin, "sin") gives
// "tessel_k_sin" and "tessel_k_sin_d".
#define TESSEL_UN(F, NAME)                                                                         \
    FloatFunction {                                                                                \
        kUn<F, false>, kUn<F, true>, 1, "tessel_k_" NAME, "tessel_k_" NAME "_d",                   \
            reinterpret_cast<void*>(&callUn<F>), reinterpret_cast<void*>(&callUnD<F>)              \
    }
#define TESSEL_BIN(F, NAME)                                                                        \
    FloatFunction {                                                                                \
        kBin<F, false>, kBin<F, true>, 2, "tessel_k_" NAME, "tessel_k_" NAME "_d",                 \
            reinterpret_cast<void*>(&callBin<F>), reinterpret_cast<void*>(&callBinD<F>)            \
    }
#define TESSEL_TER(F, NAME)                                                                        \
    FloatFunction {                                                                                \
        kTer<F, false>, kTer<F, true>, 3, "tessel_k_" NAME, "tessel_k_" NAME "_d",                 \
            reinterpret_cast<void*>(&callTer<F>), reinterpret_cast<void*>(&callTerD<F>)            \
    }

// Never destroyed: machine code may be compiled on a background thread while the process exits.
const std::vector<FloatFunction>& floatFunctions() {
    // The table is built once on first use. The kernel pointers in it are the same instantiations
    // that selectMathKernel stores, which lets inlineKernel find them by address. Three-input
    // hypot and smooth_linearstep have no entry.
    static const auto* table = new std::vector<FloatFunction>{TESSEL_UN(Sin, "sin"),
                                                              TESSEL_UN(Cos, "cos"),
                                                              TESSEL_UN(Tan, "tan"),
                                                              TESSEL_UN(Asin, "asin"),
                                                              TESSEL_UN(Acos, "acos"),
                                                              TESSEL_UN(Atan, "atan"),
                                                              TESSEL_UN(Sinh, "sinh"),
                                                              TESSEL_UN(Cosh, "cosh"),
                                                              TESSEL_UN(Tanh, "tanh"),
                                                              TESSEL_UN(Exp, "exp"),
                                                              TESSEL_UN(Exp2, "exp2"),
                                                              TESSEL_UN(Expm1, "expm1"),
                                                              TESSEL_UN(Log, "log"),
                                                              TESSEL_UN(Log2, "log2"),
                                                              TESSEL_UN(Log10, "log10"),
                                                              TESSEL_UN(Logb, "logb"),
                                                              TESSEL_UN(Sqrt, "sqrt"),
                                                              TESSEL_UN(InvSqrt, "inversesqrt"),
                                                              TESSEL_UN(Cbrt, "cbrt"),
                                                              TESSEL_UN(Abs, "abs"),
                                                              TESSEL_UN(Floor, "floor"),
                                                              TESSEL_UN(Ceil, "ceil"),
                                                              TESSEL_UN(Round, "round"),
                                                              TESSEL_UN(Trunc, "trunc"),
                                                              TESSEL_UN(Sign, "sign"),
                                                              TESSEL_UN(Erf, "erf"),
                                                              TESSEL_UN(Erfc, "erfc"),
                                                              TESSEL_UN(Radians, "radians"),
                                                              TESSEL_UN(Degrees, "degrees"),
                                                              TESSEL_BIN(Mod, "fmod"),
                                                              TESSEL_BIN(Pow, "pow"),
                                                              TESSEL_BIN(Atan2, "atan2"),
                                                              TESSEL_BIN(Step, "step"),
                                                              TESSEL_BIN(Min, "min"),
                                                              TESSEL_BIN(Max, "max"),
                                                              TESSEL_BIN(LogBase, "logbase"),
                                                              TESSEL_BIN(Hypot, "hypot"),
                                                              TESSEL_TER(Mix, "mix"),
                                                              TESSEL_TER(Clamp, "clamp"),
                                                              TESSEL_TER(Smoothstep, "smoothstep"),
                                                              TESSEL_TER(Linearstep, "linearstep"),
                                                              TESSEL_TER(Select, "select")};
    return *table;
}

#undef TESSEL_UN
#undef TESSEL_BIN
#undef TESSEL_TER

} // namespace

const std::vector<FloatFunctionSymbol>& floatFunctionSymbols() {
    // Each table entry yields two symbols, value first and then dual, so the list holds twice as
    // many entries as the table. Like the table, it is built once and never destroyed.
    static const auto* symbols = [] {
        auto* v = new std::vector<FloatFunctionSymbol>;
        for (const FloatFunction& f : floatFunctions()) {
            v->push_back({f.valueName, f.valueFn});
            v->push_back({f.dualName, f.dualFn});
        }
        return v;
    }();
    return *symbols;
}

InlineKernel inlineKernel(Kernel fn) {
    using K = InlineKernel;
    // Kernels are matched by function-pointer identity, so an entry must name the exact
    // instantiation chosen at selection time. This table is searched before the float functions,
    // so add, sub, mul, div and neg map to dedicated operations instead of calls.
    static const std::pair<Kernel, K> table[] = {{kBin<Add, false>, {InlineOp::Add, false}},
                                                 {kBin<Add, true>, {InlineOp::Add, true}},
                                                 {kBin<Sub, false>, {InlineOp::Sub, false}},
                                                 {kBin<Sub, true>, {InlineOp::Sub, true}},
                                                 {kBin<Mul, false>, {InlineOp::Mul, false}},
                                                 {kBin<Mul, true>, {InlineOp::Mul, true}},
                                                 {kBin<Div, false>, {InlineOp::Div, false}},
                                                 {kBin<Div, true>, {InlineOp::Div, true}},
                                                 {kUn<Neg, false>, {InlineOp::Neg, false}},
                                                 {kUn<Neg, true>, {InlineOp::Neg, true}},
                                                 {kBinInt<Add>, {InlineOp::AddInt}},
                                                 {kBinInt<Sub>, {InlineOp::SubInt}},
                                                 {kBinInt<Mul>, {InlineOp::MulInt}},
                                                 {kNegInt, {InlineOp::NegInt}},
                                                 {kCompare<0>, {InlineOp::Lt}},
                                                 {kCompare<1>, {InlineOp::Gt}},
                                                 {kCompare<2>, {InlineOp::Le}},
                                                 {kCompare<3>, {InlineOp::Ge}},
                                                 {kEq, {InlineOp::Eq}},
                                                 {kNeq, {InlineOp::Neq}},
                                                 {kAnd, {InlineOp::And}},
                                                 {kOr, {InlineOp::Or}},
                                                 {kNot, {InlineOp::Not}}};
    for (const auto& [kernel, kind] : table)
        if (kernel == fn) return kind;
    // The dual flag is true only when fn is the derivative kernel, and the matching symbol name
    // goes with it. Because mod with a float result uses kBin<Mod>, it maps to the fmod call.
    for (const FloatFunction& f : floatFunctions())
        if (f.value == fn || f.dual == fn)
            return {InlineOp::CallFloat, f.dual == fn, f.arity,
                    f.dual == fn ? f.dualName : f.valueName};
    // Kernels that neither table knows are offered to the data selector first, then to the shading
    // selector. The first answer whose op is not None is returned.
    const InlineKernel data = dataInlineKernel(fn);
    return data.op != InlineOp::None ? data : shadingInlineKernel(fn);
}

} // namespace OSL
