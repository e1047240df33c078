// Noise: noise, snoise, pnoise, psnoise, cellnoise, hashnoise and the generic noise("type", ...)
// forms.
#include "kernels_registry.h"

#include "gabor_noise.h"
#include "noise_cell_hash.h"
#include "noise_perlin.h"
#include "noise_perlin_detail.h"
#include "noise_simplex.h"

#include <string>

namespace OSL {

namespace {

using D2 = Dual2<float>;

// Kinds are packed into four bits by NoiseShape::pack, so all eleven enumerators, ByName included
// at value 10, must stay below 16.
enum class NoiseKind : uint8_t {
    Perlin,
    UPerlin,
    Simplex,
    USimplex,
    Cell,
    Hash,
    Null,
    UNull,
    Gabor,
    Unknown,
    ByName // the name is a string only known while shading
};

// The generic type names and the op-style aliases map to the same kinds: "snoise" selects signed
// Perlin and "noise" selects unsigned Perlin. Any other string gives Unknown, which both callers
// report as an error.
NoiseKind kindFromName(std::string_view name) {
    if (name == "perlin" || name == "snoise") return NoiseKind::Perlin;
    if (name == "uperlin" || name == "noise") return NoiseKind::UPerlin;
    if (name == "simplex" || name == "simplexnoise") return NoiseKind::Simplex;
    if (name == "usimplex" || name == "usimplexnoise") return NoiseKind::USimplex;
    if (name == "cell" || name == "cellnoise") return NoiseKind::Cell;
    if (name == "hash" || name == "hashnoise") return NoiseKind::Hash;
    if (name == "null") return NoiseKind::Null;
    if (name == "unull") return NoiseKind::UNull;
    if (name == "gabor") return NoiseKind::Gabor;
    return NoiseKind::Unknown;
}

// Simplex, USimplex, Null and UNull have no periodic form. This is checked at selection when the
// name is a constant, and per call in kNoise when the name is only known while shading.
bool periodicSupported(NoiseKind kind) {
    return kind == NoiseKind::Perlin || kind == NoiseKind::UPerlin || kind == NoiseKind::Cell ||
           kind == NoiseKind::Hash || kind == NoiseKind::Gabor;
}

// How an instruction was resolved, packed into Instr::iaux.
struct NoiseShape {
    NoiseKind kind = NoiseKind::UPerlin;
    int dims = 1;
    bool periodic = false;
    bool named = false; // arg 1 is the noise name
    bool dual = false;  // evaluate on Dual2 (the value arithmetic differs in places)

    // The layout is bits 0–3 kind, 4–6 dims (1 to 4 fits in three bits), 7 periodic, 8 named and 9
    // dual. For example, periodic UPerlin over a point packs as 1 | (3 << 4) | (1 << 7) = 177.
    int pack() const {
        return int(kind) | (dims << 4) | (int(periodic) << 7) | (int(named) << 8) |
               (int(dual) << 9);
    }
    // This inverts pack and relies on kind staying below 16 and dims below 8.
    static NoiseShape unpack(int v) {
        NoiseShape s;
        s.kind = NoiseKind(v & 15);
        s.dims = (v >> 4) & 7;
        s.periodic = (v >> 7) & 1;
        s.named = (v >> 8) & 1;
        s.dual = (v >> 9) & 1;
        return s;
    }
};

// The operands of one call, gathered from the heap.
struct NoiseInputs {
    // There are up to four coordinates. Slots 0..sdims-1 come from the first coordinate operand,
    // and the optional second float lands right after them at index sdims.
    D2 x[4];
    // Periods default to 1 and are only overwritten for the periodic forms.
    float period[4] = {1, 1, 1, 1};
    int dims = 1;
    // A triple result asks the noise for three channels; anything else gets one.
    int nchan = 1;

    // Only the values are copied, so every derivative is dropped for the float-only noise paths.
    void values(float* v) const {
        for (int d = 0; d < dims; ++d) v[d] = x[d].val();
    }
};

// Arguments are consumed in order: result, optional name, coordinate S, optional float T, then a
// period for S and one for T. dims encodes the layout: 1 float, 2 float+float, 3 point, 4
// point+float. For periodic dims 4, x[0..2] come from S, x[3] from T, period[0..2] from the third
// operand after S and period[3] from the fourth.
NoiseInputs gather(const ExecState& st, const Instr& in, const NoiseShape& sh) {
    NoiseInputs ni;
    ni.dims = sh.dims;
    ni.nchan = in.args[0].ncomp == 3 ? 3 : 1;
    int a = sh.named ? 2 : 1;
    const Operand& S = in.args[a++];
    const int sdims = sh.dims >= 3 ? 3 : 1;
    for (int c = 0; c < sdims; ++c) ni.x[c] = st.dual(S, c);
    // Only the two- and four-dimensional forms carry the extra float coordinate.
    const bool hasT = sh.dims == 2 || sh.dims == 4;
    if (hasT) ni.x[sdims] = st.dual(in.args[a++], 0);
    if (sh.periodic) {
        const Operand& SP = in.args[a++];
        for (int c = 0; c < sdims; ++c) ni.period[c] = st.comp(SP, c);
        if (hasT) ni.period[sdims] = st.comp(in.args[a++], 0);
    }
    return ni;
}

// Results computed without Dual2 carry no derivatives, so R's derivative slots are zeroed before
// only the value slots are written.
void storeValues(ExecState& st, const Operand& R, const float* v, int nchan) {
    st.zeroDerivs(R);
    float* r = st.f(R);
    for (int c = 0; c < nchan; ++c) r[c] = v[c];
}

// Each channel is stored with its value and both derivatives.
void storeDuals(ExecState& st, const Operand& R, const D2* v, int nchan) {
    for (int c = 0; c < nchan; ++c) st.store(R, c, v[c]);
}

// A null period pointer selects the non-periodic walk. Unsigned Perlin maps [-1,1] to [0,1] as
// 0.5*(r+1), so -0.2 becomes 0.4; in the Dual2 branch the same scaling also halves the
// derivatives.
void evalPerlin(ExecState& st, const Operand& R, const NoiseInputs& ni, bool unsign, bool periodic,
                bool dual) {
    const float* period = periodic ? ni.period : nullptr;
    if (dual) {
        D2 r[3];
        noise::perlin(r, ni.nchan, ni.x, ni.dims, period);
        if (unsign)
            for (int c = 0; c < ni.nchan; ++c) r[c] = 0.5f * (r[c] + D2(1.0f));
        storeDuals(st, R, r, ni.nchan);
    } else {
        float x[4], r[3];
        ni.values(x);
        noise::perlin(r, ni.nchan, x, ni.dims, period);
        if (unsign)
            for (int c = 0; c < ni.nchan; ++c) r[c] = 0.5f * (r[c] + 1.0f);
        storeValues(st, R, r, ni.nchan);
    }
}

// simplex returns one channel per call and fills g with the gradient only when g is non-null. The
// dual branch builds derivatives by the chain rule, dx = sum of g[d]*x[d].dx(). The unsigned form
// halves the gradient along with the value.
void evalSimplex(ExecState& st, const Operand& R, const NoiseInputs& ni, bool unsign, bool dual) {
    float x[4];
    ni.values(x);
    if (!dual) {
        float r[3];
        for (int c = 0; c < ni.nchan; ++c) {
            r[c] = noise::simplex(x, ni.dims, c, nullptr);
            if (unsign) r[c] = 0.5f * (r[c] + 1.0f);
        }
        storeValues(st, R, r, ni.nchan);
        return;
    }
    D2 r[3];
    for (int c = 0; c < ni.nchan; ++c) {
        float g[4];
        float v = noise::simplex(x, ni.dims, c, g);
        if (unsign) {
            v = 0.5f * (v + 1.0f);
            for (int d = 0; d < ni.dims; ++d) g[d] *= 0.5f;
        }
        float dx = g[0] * ni.x[0].dx(), dy = g[0] * ni.x[0].dy();
        for (int d = 1; d < ni.dims; ++d) {
            dx = dx + g[d] * ni.x[d].dx();
            dy = dy + g[d] * ni.x[d].dy();
        }
        r[c] = D2(v, dx, dy);
    }
    storeDuals(st, R, r, ni.nchan);
}

// Cell and hash noise are evaluated on values only, so the result always has zero derivatives. The
// periodic variants additionally take the period array.
void evalLattice(ExecState& st, const Operand& R, const NoiseInputs& ni, bool cell, bool periodic) {
    float x[4], r[3];
    ni.values(x);
    if (periodic)
        (cell ? noise::periodicCellNoise : noise::periodicHashNoise)(r, ni.nchan, x, ni.period,
                                                                     ni.dims);
    else
        (cell ? noise::cellNoise : noise::hashNoise)(r, ni.nchan, x, ni.dims);
    storeValues(st, R, r, ni.nchan);
}

// This serves Null (0), UNull (0.5) and the zero written before an unknown-name error.
void evalConstant(ExecState& st, const Operand& R, float v, int nchan) {
    const float r[3] = {v, v, v};
    storeValues(st, R, r, nchan);
}

// Gabor noise named by a constant gets the gabor family's own kernel; named by a string known
// only while shading, it is handed over here.
void evalGabor(ExecState& st, const Instr& in) {
    // The whole instruction is passed on, so the gabor kernel reads its own operands, including
    // any trailing "name", value pairs.
    execGaborNoise(st, in);
}

// This is the general kernel, used whenever selectNoiseKernel found no plain fast path. Operands
// are gathered before the name is resolved, because gather only depends on the packed shape.
void kNoise(ExecState& st, const Instr& in) {
    const NoiseShape sh = NoiseShape::unpack(in.iaux);
    const NoiseInputs ni = gather(st, in, sh);
    const Operand& R = in.args[0];
    NoiseKind kind = sh.kind;
    // A name known only while shading is resolved on every call. An unknown or non-periodic kind
    // still leaves a defined zero result before the error is reported.
    if (kind == NoiseKind::ByName) {
        const ustring name = *st.s(in.args[1]);
        kind = kindFromName(name.string());
        if (kind == NoiseKind::Unknown || (sh.periodic && !periodicSupported(kind))) {
            evalConstant(st, R, 0.0f, ni.nchan);
            shaderError(st, in, "Unknown noise type \"" + name.string() + "\"");
            return;
        }
    }
    switch (kind) {
    case NoiseKind::Perlin:
    case NoiseKind::UPerlin:
        evalPerlin(st, R, ni, kind == NoiseKind::UPerlin, sh.periodic, sh.dual);
        break;
    case NoiseKind::Simplex:
    case NoiseKind::USimplex:
        evalSimplex(st, R, ni, kind == NoiseKind::USimplex, sh.dual);
        break;
    case NoiseKind::Cell:
    case NoiseKind::Hash:
        evalLattice(st, R, ni, kind == NoiseKind::Cell, sh.periodic);
        break;
    case NoiseKind::Null:
        evalConstant(st, R, 0.0f, ni.nchan);
        break;
    case NoiseKind::UNull:
        evalConstant(st, R, 0.5f, ni.nchan);
        break;
    case NoiseKind::Gabor:
        evalGabor(st, in);
        break;
    // Any other kind yields zero.
    default:
        evalConstant(st, R, 0.0f, ni.nchan);
        break;
    }
}

// The common case without derivatives, period or a name known only while shading: the float
// coordinates are read straight from the heap and the noise's own walk runs with its dimension
// count fixed, skipping the general kernel's gathering into dual numbers.
template <int dims>
void plainCoordinates(const ExecState& st, const Instr& in, float* x) {
    // The coordinate follows the result, or the name when one is present.
    const int a = (NoiseShape::unpack(in.iaux).named ? 2 : 1);
    constexpr int sdims = dims >= 3 ? 3 : 1;
    const float* s = st.f(in.args[a]);
    for (int c = 0; c < sdims; ++c) x[c] = s[c];
    // The extra float follows the coordinate directly, since periodic forms never reach this path.
    if constexpr (dims == 2 || dims == 4) x[sdims] = *st.f(in.args[a + 1]);
}

template <int dims, bool unsign>
void kPerlinPlain(ExecState& st, const Instr& in) {
    float x[4], r[3];
    const Operand& R = in.args[0];
    const int nchan = R.ncomp == 3 ? 3 : 1;
    // The static is initialised once per template instantiation, so the lane probe runs at most
    // once. Only the three-dimensional form can take this path, and it reads the point's three
    // floats directly.
    static const bool lanes = dims == 3 && noise::detail::perlin3LanesSupported();
    if (lanes) {
        const float* s = st.f(in.args[NoiseShape::unpack(in.iaux).named ? 2 : 1]);
        noise::detail::perlin3Lanes(r, nchan, s[0], s[1], s[2]);
    } else {
        plainCoordinates<dims>(st, in, x);
        noise::perlin(r, nchan, x, dims, nullptr);
    }
    // This is the same [-1,1] to [0,1] remap as the general kernel, decided at compile time.
    if constexpr (unsign)
        for (int c = 0; c < nchan; ++c) r[c] = 0.5f * (r[c] + 1.0f);
    storeValues(st, R, r, nchan);
}

// This is the float-only cell noise path, with the dimension count fixed.
template <int dims>
void kCellPlain(ExecState& st, const Instr& in) {
    float x[4], r[3];
    plainCoordinates<dims>(st, in, x);
    const Operand& R = in.args[0];
    const int nchan = R.ncomp == 3 ? 3 : 1;
    noise::cellNoise(r, nchan, x, dims);
    storeValues(st, R, r, nchan);
}

// Only Perlin, UPerlin and Cell have plain kernels. A null return tells the caller to fall back to
// kNoise, which is what ByName, Hash and Simplex always get.
template <int dims>
Kernel plainKernel(NoiseKind kind) {
    switch (kind) {
    case NoiseKind::Perlin:
        return kPerlinPlain<dims, false>;
    case NoiseKind::UPerlin:
        return kPerlinPlain<dims, true>;
    case NoiseKind::Cell:
        return kCellPlain<dims>;
    default:
        return nullptr;
    }
}

// Dual or periodic shapes always use the general kernel. The default case covers dims 4, the only
// other value selectNoiseKernel produces.
Kernel plainKernel(const NoiseShape& sh) {
    if (sh.dual || sh.periodic) return nullptr;
    switch (sh.dims) {
    case 1:
        return plainKernel<1>(sh.kind);
    case 2:
        return plainKernel<2>(sh.kind);
    case 3:
        return plainKernel<3>(sh.kind);
    default:
        return plainKernel<4>(sh.kind);
    }
}

// A coordinate or period must be a single float or int, or a triple of them; matrices and arrays
// are rejected.
bool numeric(const Operand& o) {
    return (o.isFloat || o.isInt) && !o.isMatrix && o.arraylen == 0 &&
           (o.ncomp == 1 || o.ncomp == 3);
}

// A name the reference compiler would have folded to a constant: a literal, or a parameter
// (its instance value is fixed for the whole group).
bool nameFixedPerGroup(const KernelChoice& k, const Operand& o) {
    // A constant name qualifies immediately. Otherwise the operand's symbol must map to a master
    // symbol declared as a parameter, and a missing group, symbol or master mapping gives false.
    if (o.isConst) return true;
    if (o.symbol < 0 || !k.prog.group) return false;
    const ShaderSymbol& sym = k.prog.symbols[size_t(o.symbol)];
    if (sym.layer < 0 || sym.masterSymbol < 0) return false;
    const ShaderMaster& m = *k.prog.group->layers[size_t(sym.layer)].master;
    return m.symbols[size_t(sym.masterSymbol)].symtype == SymTypeParam;
}

} // namespace

// Returns 0 when the op is not a noise op, so later families may claim it, and -1 after k.fail on
// malformed arguments. It returns 1 once iaux holds the packed shape and fn holds the chosen
// kernel. A constant "gabor" name also returns 0, leaving the instruction to another family.
int selectNoiseKernel(KernelChoice& k) {
    const std::string_view op = k.op.string();
    NoiseShape sh;
    if (op == "noise" || op == "pnoise")
        sh.kind = NoiseKind::UPerlin;
    else if (op == "snoise" || op == "psnoise")
        sh.kind = NoiseKind::Perlin;
    else if (op == "cellnoise" || op == "pcellnoise")
        sh.kind = NoiseKind::Cell;
    else if (op == "hashnoise" || op == "phashnoise")
        sh.kind = NoiseKind::Hash;
    else
        return 0;
    // Every periodic op name here starts with 'p', and none of the others do.
    sh.periodic = op[0] == 'p';
    const std::string opname(op);
    const int n = k.nargs();
    if (n < 2) return k.fail(opname + " needs a result and coordinates"), -1;
    const Operand& R = k.arg(0);
    if (!R.isFloat || R.isMatrix || R.arraylen || (R.ncomp != 1 && R.ncomp != 3))
        return k.fail(opname + " must return a float or a triple"), -1;

    int a = 1;
    bool fixedName = true;
    // Only the Perlin-family ops accept a noise name in argument 1.
    if (k.arg(1).isString) {
        if (sh.kind == NoiseKind::Cell || sh.kind == NoiseKind::Hash)
            return k.fail(opname + " takes no noise name"), -1;
        sh.named = true;
        a = 2;
        const Operand& nameOp = k.arg(1);
        // A constant name is read from the program's initial heap image at the operand's offset
        // and resolved once here.
        if (nameOp.isConst) {
            const ustring name =
                *reinterpret_cast<const ustring*>(k.prog.initImage.data() + nameOp.offset);
            sh.kind = kindFromName(name.string());
            if (sh.kind == NoiseKind::Gabor) return 0;
            if (sh.kind == NoiseKind::Unknown || (sh.periodic && !periodicSupported(sh.kind)))
                return k.fail(std::string(sh.periodic ? "periodic " : "") + "noise type \"" +
                              name.string() + "\" is unknown"),
                       -1;
        } else {
            // A non-constant name is resolved in kNoise on every call.
            sh.kind = NoiseKind::ByName;
            fixedName = nameFixedPerGroup(k, nameOp);
        }
    }
    if (a >= n || !numeric(k.arg(a)))
        return k.fail(opname + " needs float or point coordinates"), -1;
    const Operand& S = k.arg(a);
    const bool sTriple = S.ncomp == 3;
    const Operand* T = nullptr;
    // A second coordinate is a float following the first; in periodic form it is told apart
    // from the period by what follows it.
    const int tIndex = a + 1;
    // In periodic form, a float after S is only a second coordinate if another numeric follows it
    // to serve as its period. For pnoise(R, x, y, px, py), n=5 and tIndex=2, and arg 3 is numeric,
    // so y is T. For pnoise(R, x, px), n=3 fails n > 3, so px stays a period.
    if (sh.periodic ? (n > tIndex + 1 && numeric(k.arg(tIndex + 1)))
                    : (n > tIndex && numeric(k.arg(tIndex)))) {
        T = &k.arg(tIndex);
        if (T->ncomp != 1) return k.fail(opname + ": the second coordinate must be a float"), -1;
    }
    // A float S with T gives 2, and a point S with T gives 4.
    sh.dims = (sTriple ? 3 : 1) + (T ? 1 : 0);
    int next = a + 1 + (T ? 1 : 0);
    if (sh.periodic) {
        const int nper = T ? 2 : 1;
        if (next + nper > n) return k.fail(opname + " needs a period for each coordinate"), -1;
        // The first period must have as many components as S, and T's period must be a single
        // number.
        if (!numeric(k.arg(next)) || k.arg(next).ncomp != S.ncomp ||
            (T && (!numeric(k.arg(next + 1)) || k.arg(next + 1).ncomp != 1)))
            return k.fail(opname + ": periods must match the coordinates"), -1;
        next += nper;
    }
    // Optional "name", value pairs tune gabor noise; other noises ignore them.
    if (next < n && !k.arg(next).isString)
        return k.fail(opname + ": unexpected argument " + std::to_string(next)), -1;

    // Derivatives are only worth computing when the result stores them and some coordinate carries
    // them.
    const bool wantDerivs = R.derivs && (S.derivs || (T && T->derivs));
    switch (sh.kind) {
    case NoiseKind::Cell:
    case NoiseKind::Hash:
    case NoiseKind::Null:
    case NoiseKind::UNull:
        sh.dual = false;
        break;
    case NoiseKind::ByName:
        // When the name may change within the group, the Dual2 arithmetic is forced whatever kind
        // the name resolves to. A name fixed per group follows the same rule as a constant one.
        sh.dual = fixedName ? wantDerivs : true;
        break;
    default:
        sh.dual = wantDerivs;
        break;
    }
    k.in.iaux = sh.pack();
    // The plain kernels read coordinates through st.f, so int coordinates always go to kNoise.
    const Kernel plain = S.isFloat && (!T || T->isFloat) ? plainKernel(sh) : nullptr;
    k.in.fn = plain ? plain : kNoise;
    return 1;
}

} // namespace OSL
