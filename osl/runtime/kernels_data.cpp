// Data movement: assignment with conversions, components, array elements, matrix entries,
// type constructors, coordinate-system transforms and derivative queries.
#include "debug_checks.h"
#include "kernels_registry.h"
#include "transforms.h"

#include <OSL/dual.h>

#include <cmath>

namespace OSL {

namespace {

using D2 = Dual2<float>;

// ---- assignment -------------------------------------------------------------------------------

void kCopy(ExecState& st, const Instr& in) {
    // Each operand's derivatives sit right after its value as two blocks of `size` bytes, d/dx
    // then d/dy, which is why the derivative copy starts at `offset + size` and spans twice the
    // copied length.
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    std::memcpy(st.p(R), st.p(A), std::min(R.size, A.size));
    // A result that carries derivatives from a source that has none gets zeros, so no earlier
    // derivatives of the result are left in place.
    if (R.derivs) {
        if (A.derivs)
            std::memcpy(st.heap + R.offset + R.size, st.heap + A.offset + A.size,
                        2 * std::min(R.size, A.size));
        else
            st.zeroDerivs(R);
    }
}

// Numeric assignment with conversion: int <-> float, scalar -> triple or matrix.
void kConvert(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    // A non-array counts as one element. `ae` clamps to the source's last element, so a non-array
    // source is written into every element of an array result.
    const int elems = std::max<int>(1, R.arraylen);
    const int aElems = std::max<int>(1, A.arraylen);
    for (int e = 0; e < elems; ++e) {
        const int ae = std::min(e, aElems - 1);
        for (int c = 0; c < R.ncomp; ++c) {
            // A one-component source fills every component, e.g. assigning the float 2 to a colour
            // gives (2, 2, 2).
            const int ac = A.ncomp == 1 ? 0 : c;
            float v[3];
            // d = 0 is the value, 1 is d/dx and 2 is d/dy. The loop stops after the value when the
            // result keeps no derivatives. An int source has none, so its d/dx and d/dy read as 0.
            for (int d = 0; d < 3; ++d) {
                if (d && (!R.derivs)) break;
                if (A.isInt)
                    v[d] = d ? 0.0f : float(st.i(A)[ae]);
                else if (d && !A.derivs)
                    v[d] = 0.0f;
                else
                    v[d] = st.f(A)[ae * A.ncomp + ac + d * (A.size / 4)];
            }
            // A scalar assigned to a 4x4 matrix lands only on the diagonal: c % 5 == 0 holds for c
            // = 0, 5, 10, 15, so the float 3 gives diag(3, 3, 3, 3).
            if (R.isMatrix && A.ncomp == 1) v[0] = (c % 5 == 0) ? v[0] : 0.0f;
            const int rc = e * R.ncomp + c;
            // An int result takes the value by C++ truncation toward zero (2.7 gives 2, -2.7 gives
            // -2) and drops any derivatives.
            if (R.isInt) {
                st.i(R)[rc] = int(v[0]);
            } else {
                st.f(R)[rc] = v[0];
                if (R.derivs)
                    st.f(R)[rc + R.size / 4] = v[1], st.f(R)[rc + 2 * (R.size / 4)] = v[2];
            }
        }
    }
}

// ---- components, elements, matrix entries -------------------------------------------------------

// The reference names the variable the shader indexed, as written in its source, even where
// this program reads a folded constant or an alias in its place.
// Without range checking (the system's "range_checking" off, or a shader's own
// [[ int range_checking = 0 ]]) nothing is reported; the index is still kept in bounds.
int checkedIndex(ExecState& st, const Instr& in, int index, int length, int arg) {
    // Returns an in-range index unchanged. Any other index is clamped, whether or not an error is
    // reported.
    if (index >= 0 && index < length) return index;
    // A negative index becomes 0 and one past the end becomes the last slot, e.g. index 5 with
    // length 3 gives 2.
    const int clamped = index < 0 ? 0 : length - 1;
    const ShaderGroup& g = *st.prog->group;
    const ShaderInstance& layer = g.layers[size_t(in.layer)];
    const ShaderMaster& master = *layer.master;
    if (!st.ctx->system->rangeChecking) return clamped;
    for (const ShaderMetadata& md : master.metadata)
        if (md.name == "range_checking" && md.value == "0") return clamped;
    // `arg` is the indexed operand's position in the op, so the message names the symbol from the
    // master's own argument list.
    const MasterOp& mop = master.ops[size_t(in.masterOp)];
    const int sym = master.args[size_t(mop.firstArg + arg)];
    const std::string groupName = g.name.empty() ? "<unnamed group>" : g.name.string();
    const std::string layerName =
        layer.layername.empty() ? "<unnamed layer>" : layer.layername.string();
    shaderError(st, in,
                "Index [" + std::to_string(index) + "] out of range " +
                    unmangled(master.symbols[size_t(sym)].name) + "[0.." +
                    std::to_string(length - 1) + "]: " + mop.sourcefile.string() + ":" +
                    std::to_string(mop.line) + " (group " + groupName + ", layer " +
                    std::to_string(in.layer) + " " + layerName + ", shader " +
                    master.name.string() + ")");
    return clamped;
}

// Component c of the triple, with its derivatives, goes into the scalar result. The index is
// checked against 3.
void kCompref(ExecState& st, const Instr& in) {
    const Operand& A = in.args[1];
    const int c = checkedIndex(st, in, st.integer(in.args[2]), 3, 1);
    st.store(in.args[0], 0, st.dual(A, c));
}
// Here the indexed variable is the result (argument position 0). Only component c is written, and
// the other two keep their values.
void kCompassign(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const int c = checkedIndex(st, in, st.integer(in.args[1]), 3, 0);
    st.store(R, c, st.dual(in.args[2], 0));
}
// Matrices are 16 floats, row by row, so entry (r, c) sits at r * 4 + c. Both indices are checked
// against 4. The result gets only the value, since D2 built from one float has zero derivatives.
void kMxcompref(ExecState& st, const Instr& in) {
    const Operand& M = in.args[1];
    const int r = checkedIndex(st, in, st.integer(in.args[2]), 4, 1);
    const int c = checkedIndex(st, in, st.integer(in.args[3]), 4, 1);
    st.store(in.args[0], 0, D2(st.f(M)[r * 4 + c]));
}
// Writes only the value of argument 3 into the entry. A matrix result has no derivatives written
// here.
void kMxcompassign(ExecState& st, const Instr& in) {
    const Operand& M = in.args[0];
    const int r = checkedIndex(st, in, st.integer(in.args[1]), 4, 0);
    const int c = checkedIndex(st, in, st.integer(in.args[2]), 4, 0);
    st.f(M)[r * 4 + c] = st.scalar(in.args[3]);
}

// Element e of array A into the non-array R (value and derivatives, converting numbers).
void kAref(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    const int e = checkedIndex(st, in, st.integer(in.args[2]), std::max<int>(1, A.arraylen), 1);
    const uint32_t elemSize = A.size / std::max<int>(1, A.arraylen);
    if (R.isFloat && A.isFloat) {
        for (int c = 0; c < R.ncomp; ++c) {
            const int ac = e * A.ncomp + (A.ncomp == 1 ? 0 : c);
            const float* a = st.f(A);
            D2 v(a[ac]);
            if (A.derivs) v = D2(a[ac], a[ac + A.size / 4], a[ac + 2 * (A.size / 4)]);
            st.store(R, c, v);
        }
        return;
    }
    // An int element becomes a float with zero derivatives.
    if (R.isFloat && A.isInt) {
        st.store(R, 0, D2(float(st.i(A)[e])));
        return;
    }
    // A float element becomes an int from its first component, truncated toward zero.
    if (R.isInt && A.isFloat) {
        *st.i(R) = int(st.f(A)[e * A.ncomp]);
        return;
    }
    // Remaining type pairs (e.g. strings, closures, int to int) copy the element's raw bytes,
    // `R.size` of them.
    std::memcpy(st.p(R), st.heap + A.offset + e * elemSize, R.size);
}
void kAassign(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& V = in.args[2];
    const int e = checkedIndex(st, in, st.integer(in.args[1]), std::max<int>(1, R.arraylen), 0);
    const uint32_t elemSize = R.size / std::max<int>(1, R.arraylen);
    // Each component of V goes into element e, and its derivatives are written too when the array
    // keeps them.
    if (R.isFloat) {
        for (int c = 0; c < R.ncomp; ++c) {
            const int rc = e * R.ncomp + c;
            float* r = st.f(R);
            r[rc] = st.comp(V, c);
            if (R.derivs)
                r[rc + R.size / 4] = st.comp(V, c, 1), r[rc + 2 * (R.size / 4)] = st.comp(V, c, 2);
        }
        return;
    }
    if (R.isInt) {
        st.i(R)[e] = st.integer(V);
        return;
    }
    // Non-numeric elements are stored by raw bytes, one element's size.
    std::memcpy(st.heap + R.offset + e * elemSize, st.p(V), elemSize);
}
// A non-array counts as length 1, matching the clamping in checkedIndex.
void kArraylength(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = std::max<int>(1, in.args[1].arraylen);
}

// ---- constructors -----------------------------------------------------------------------------

void kTriple3(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    // Each of the three arguments, value and derivatives, becomes one component.
    for (int c = 0; c < 3; ++c) st.store(R, c, st.dual(in.args[1 + c], 0));
}
void kTriple1(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    // Component c of the one argument goes into component c of the result.
    for (int c = 0; c < 3; ++c) st.store(R, c, st.dual(in.args[1], c));
}
// A space neither the system nor the renderer knows is reported, unless the system's
// "unknown_coordsys_error" is off.
void unknownSpace(ExecState& st, const Instr& in, ustring space) {
    // The message is only reported; callers go on with whatever matrix the lookup left.
    if (st.ctx->system->unknownCoordsysError)
        shaderError(st, in, "Unknown transformation \"" + space.string() + "\"");
}

// A point, vector or normal given in a named space goes from that space to common (colours in a
// named space are the colour family's).
template <int Kind>
void kTripleSpace(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    Dual2<Vec3> v;
    // d selects the value, d/dx or d/dy, so all three of the result's parts are built from the
    // three coordinate arguments before one transform.
    for (int d = 0; d < 3; ++d)
        v.elem(d) =
            Vec3(st.comp(in.args[2], 0, d), st.comp(in.args[3], 0, d), st.comp(in.args[4], 0, d));
    const ustring space = *st.s(in.args[1]);
    Matrix44 m;
    // On an unknown space the coordinates are stored untransformed.
    if (!getSpaceMatrix(st, space, m, true)) {
        unknownSpace(st, in, space);
        st.storeVec(R, v);
        return;
    }
    st.storeVec(R, transformDual(m, v, Kind));
}
void kMatrixCtor(ExecState& st, const Instr& in) {
    Matrix44& r = *reinterpret_cast<Matrix44*>(st.f(in.args[0]));
    const int n = in.nargs - 1;
    const Operand* a = in.args + 1;
    int first = 0;
    Matrix44 space;
    bool fromSpace = false;
    // A leading string is either matrix(from, to) or a space whose matrix is combined with the
    // values that follow it.
    if (a[0].isString) {
        const ustring from = *st.s(a[0]);
        if (n >= 2 && a[1].isString) {
            // matrix(from, to): transforms from one space to another.
            Matrix44 mf, mt;
            const ustring to = *st.s(a[1]);
            const bool ok1 = getSpaceMatrix(st, from, mf, true);
            const bool ok2 = getSpaceMatrix(st, to, mt, false);
            if (!ok1) unknownSpace(st, in, from);
            if (!ok2) unknownSpace(st, in, to);
            // The product is formed even when a lookup failed, so the result is written in every
            // case.
            r = mf * mt;
            return;
        }
        if (!getSpaceMatrix(st, from, space, true)) unknownSpace(st, in, from);
        fromSpace = true;
        first = 1;
    }
    Matrix44 m;
    // Sixteen values fill the matrix row by row, e.g. k = 5 sets m[1][1].
    if (n - first == 16) {
        for (int k = 0; k < 16; ++k) m[k / 4][k % 4] = st.scalar(a[first + k]);
    } else if (n - first == 1) {
        // One value s gives s on the whole diagonal, w included.
        const float s = st.scalar(a[first]);
        m = Matrix44(s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, s);
    } else {
        m = Matrix44();
    }
    // Values given with a space are multiplied as m * space, so the given matrix comes first in
    // the product.
    r = fromSpace ? m * space : m;
}

// ---- transforms ---------------------------------------------------------------------------------

template <int Kind>
void kTransform(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& P = in.args[in.nargs - 1];
    Matrix44 m;
    // transform(M, P) with three arguments uses the matrix operand as is. Otherwise a missing
    // source space defaults to "common".
    if (in.nargs == 3 && in.args[1].isMatrix) {
        m = *reinterpret_cast<const Matrix44*>(st.f(in.args[1]));
    } else {
        const ustring from = in.nargs == 4 ? *st.s(in.args[1]) : ustring("common");
        const ustring to = *st.s(in.args[in.nargs - 2]);
        Matrix44 mf, mt;
        bool ok = true;
        if (!getSpaceMatrix(st, from, mf, true)) {
            unknownSpace(st, in, from);
            ok = false;
        }
        if (!getSpaceMatrix(st, to, mt, false)) {
            unknownSpace(st, in, to);
            ok = false;
        }
        // If either space is unknown, the whole transform falls back to the default matrix
        // (identity in Imath), not to a half-known product.
        m = ok ? mf * mt : Matrix44();
    }
    st.storeVec(R, transformDual(m, st.dvec(P), Kind));
}

void kDeterminant(ExecState& st, const Instr& in) {
    // Only the value of the determinant is stored, with zero derivatives.
    const Matrix44& m = *reinterpret_cast<const Matrix44*>(st.f(in.args[1]));
    st.store(in.args[0], 0, D2(m.determinant()));
}
void kTranspose(ExecState& st, const Instr& in) {
    *reinterpret_cast<Matrix44*>(st.f(in.args[0])) =
        reinterpret_cast<const Matrix44*>(st.f(in.args[1]))->transposed();
}
void kGetmatrix(ExecState& st, const Instr& in) {
    const ustring from = *st.s(in.args[1]);
    const ustring to = *st.s(in.args[2]);
    // As the matrix(from, to) constructor: an unknown space is reported and counts as identity.
    Matrix44 mf, mt;
    // Both lookups run so that each unknown space is reported. The int result is 1 only when both
    // spaces are known, and the matrix is written either way.
    const bool okFrom = getSpaceMatrix(st, from, mf, true);
    if (!okFrom) unknownSpace(st, in, from);
    const bool okTo = getSpaceMatrix(st, to, mt, false);
    if (!okTo) unknownSpace(st, in, to);
    *reinterpret_cast<Matrix44*>(st.f(in.args[3])) = mf * mt;
    *st.i(in.args[0]) = okFrom && okTo;
}

// ---- derivatives
// ---------------------------------------------------------------------------------

template <int Which>
void kDeriv(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    // Which = 1 reads d/dx and 2 reads d/dy. Dz (Which = 3) is always 0, since only two
    // derivatives are stored. The result's own derivatives are zero.
    for (int c = 0; c < R.ncomp; ++c) st.store(R, c, D2(Which == 3 ? 0.0f : st.comp(A, c, Which)));
}
void kFilterwidth(ExecState& st, const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    for (int c = 0; c < R.ncomp; ++c) {
        // The length of the per-component footprint, e.g. dx = 3 and dy = 4 give 5.
        const float dx = st.comp(A, c, 1), dy = st.comp(A, c, 2);
        st.store(R, c, D2(std::sqrt(dx * dx + dy * dy)));
    }
}
void kArea(ExecState& st, const Instr& in) {
    const Operand& P = in.args[1];
    const Vec3 dx(st.comp(P, 0, 1), st.comp(P, 1, 1), st.comp(P, 2, 1));
    const Vec3 dy(st.comp(P, 0, 2), st.comp(P, 1, 2), st.comp(P, 2, 2));
    // The area of the parallelogram spanned by dP/dx and dP/dy.
    st.store(in.args[0], 0, D2(dx.cross(dy).length()));
}
void kCalculatenormal(ExecState& st, const Instr& in) {
    const Operand& P = in.args[1];
    const Vec3 dx(st.comp(P, 0, 1), st.comp(P, 1, 1), st.comp(P, 2, 1));
    const Vec3 dy(st.comp(P, 0, 2), st.comp(P, 1, 2), st.comp(P, 2, 2));
    // Swapping the cross-product order negates the normal for flipped handedness.
    st.storeVec(in.args[0], st.sg->flipHandedness ? dy.cross(dx) : dx.cross(dy));
}

// Matching base type, component count and array length means a byte copy moves the value
// correctly.
bool sameStorage(const Operand& a, const Operand& b) {
    return a.type.basetype == b.type.basetype && a.ncomp == b.ncomp && a.arraylen == b.arraylen;
}

} // namespace

// Returns 1 with `k.in.fn` set, -1 after k.fail for a rejected operand type, or 0 when the op or
// argument count is not one of these.
int selectDataKernel(KernelChoice& k) {
    const std::string_view op = k.op.string();
    const int n = k.nargs();
    if (op == "assign" && n == 2) {
        const Operand& R = k.arg(0);
        const Operand& A = k.arg(1);
        // Strings and closures always copy bytes. Mixed int and float storage goes through
        // conversion.
        if (sameStorage(R, A) || R.isString || R.isClosure) {
            k.in.fn = kCopy;
        } else if ((R.isFloat || R.isInt) && (A.isFloat || A.isInt)) {
            k.in.fn = kConvert;
        } else {
            return k.fail("cannot assign these types"), -1;
        }
        return 1;
    }
    if (op == "arraycopy" && n == 2) return k.in.fn = kCopy, 1;
    if (op == "compref" && n == 3) return k.in.fn = kCompref, 1;
    if (op == "compassign" && n == 3) return k.in.fn = kCompassign, 1;
    if (op == "mxcompref" && n == 4) return k.in.fn = kMxcompref, 1;
    if (op == "mxcompassign" && n == 4) return k.in.fn = kMxcompassign, 1;
    if (op == "aref" && n == 3) return k.in.fn = kAref, 1;
    if (op == "aassign" && n == 3) return k.in.fn = kAassign, 1;
    if (op == "arraylength" && n == 2) return k.in.fn = kArraylength, 1;
    if (op == "color" || op == "point" || op == "vector" || op == "normal") {
        if (n == 4) return k.in.fn = kTriple3, 1;
        if (n == 2) return k.in.fn = kTriple1, 1;
        // color(space, a, b, c) returns 0 here and is left to selectColorKernel, which handles
        // that form.
        if (n == 5 && op != "color") {
            k.in.fn = op == "point"    ? kTripleSpace<0>
                      : op == "vector" ? kTripleSpace<1>
                                       : kTripleSpace<2>;
            return 1;
        }
        return 0;
    }
    if (op == "matrix") {
        // The kernel writes a whole matrix into the result and reads at least one argument.
        if (n < 2) return k.fail("matrix: needs at least one argument"), -1;
        if (!k.arg(0).isMatrix || k.arg(0).arraylen)
            return k.fail("matrix: an argument has the wrong type"), -1;
        return k.in.fn = kMatrixCtor, 1;
    }
    // Checked before the general transform forms, so two fixed arguments naming the same space
    // take the identity kernel.
    if ((op == "transform" || op == "transformv" || op == "transformn") && n == 4 &&
        sameFixedSpace(k.prog, k.arg(1), k.arg(2)))
        return k.in.fn = kTransformIdentity, 1;
    if (op == "transform" && (n == 3 || n == 4)) return k.in.fn = kTransform<0>, 1;
    if (op == "transformv" && (n == 3 || n == 4)) return k.in.fn = kTransform<1>, 1;
    if (op == "transformn" && (n == 3 || n == 4)) return k.in.fn = kTransform<2>, 1;
    if (op == "determinant" && n == 2) return k.in.fn = kDeterminant, 1;
    if (op == "transpose" && n == 2) return k.in.fn = kTranspose, 1;
    if (op == "getmatrix" && n == 4) return k.in.fn = kGetmatrix, 1;
    if (op == "Dx" && n == 2) return k.in.fn = kDeriv<1>, 1;
    if (op == "Dy" && n == 2) return k.in.fn = kDeriv<2>, 1;
    if (op == "Dz" && n == 2) return k.in.fn = kDeriv<3>, 1;
    if (op == "filterwidth" && n == 2) return k.in.fn = kFilterwidth, 1;
    if (op == "area" && n == 2) return k.in.fn = kArea, 1;
    if (op == "calculatenormal" && n == 2) return k.in.fn = kCalculatenormal, 1;
    return 0;
}

namespace {

// Yields null for a position outside the op's arguments or an argument with no symbol (negative
// index).
const MasterSymbol* opArgSymbol(const ShaderMaster& m, const MasterOp& op, int arg) {
    if (arg < 0 || arg >= op.nargs) return nullptr;
    const int s = m.args[size_t(op.firstArg + arg)];
    return s >= 0 ? &m.symbols[size_t(s)] : nullptr;
}

bool isScalarArg(const MasterSymbol* s) {
    return s && (s->type.is_float() || s->type.is_int());
}

// Gabor noise filters over the footprint of its position, so a noise op named "gabor", or by a
// string known only while shading, reads the derivatives of its position even when its result
// has none: the point (the time of the 4-D form is not used), or the one or two floats. Periods
// and options never need them; unnamed noise and the other kinds differentiate their result
// only, which the derivative analysis already traces back to the coordinates.
bool noisePositionTakesDerivs(const ShaderMaster& m, const MasterOp& op, int arg) {
    const std::string_view name = op.opname.string();
    if (name != "noise" && name != "pnoise" && name != "snoise" && name != "psnoise") return false;
    if (arg != 2 && arg != 3) return false;
    const MasterSymbol* kind = opArgSymbol(m, op, 1);
    if (!kind || !kind->type.is_string()) return false;
    // A constant kind other than "gabor" needs no derivatives. A non-constant string may name
    // gabor while shading, so it falls through.
    if (kind->symtype == SymTypeConst && (kind->sdefaults.empty() || kind->sdefaults[0] != "gabor"))
        return false;
    const MasterSymbol* first = opArgSymbol(m, op, 2);
    // With a point position only the point (argument 2) needs derivatives.
    if (first && first->type.is_triple()) return arg == 2;
    if (!isScalarArg(first)) return false;
    if (arg == 2) return true;
    // A float after the first is its second coordinate, unless it is the period of the 1-D
    // periodic form (x, px), which is followed by nothing or by options.
    if (name[0] == 'p')
        return isScalarArg(opArgSymbol(m, op, 3)) && isScalarArg(opArgSymbol(m, op, 4)) &&
               isScalarArg(opArgSymbol(m, op, 5));
    return isScalarArg(opArgSymbol(m, op, 3));
}

} // namespace

bool opTakesDerivs(const ShaderMaster& m, const MasterOp& op, int arg) {
    const std::string_view name = op.opname.string();
    if (arg == 1 && (name == "Dx" || name == "Dy" || name == "Dz" || name == "filterwidth" ||
                     name == "area" || name == "calculatenormal"))
        return true;
    // Texture filtering reads the footprint of its coordinates, unless the call gives that
    // footprint itself (explicit derivatives follow the coordinates, before any options).
    const auto footprintFromCoords = [&](int nextArg) {
        const MasterSymbol* next = opArgSymbol(m, op, nextArg);
        return !next || next->type.is_string();
    };
    // texture(name, s, t, ...): explicit derivatives would start at argument 4. If it is absent or
    // a string option name, s and t need their derivatives.
    if (name == "texture" && (arg == 2 || arg == 3)) return footprintFromCoords(4);
    // The position is argument 2, and explicit derivatives would follow at argument 3.
    if ((name == "texture3d" || name == "environment") && arg == 2) return footprintFromCoords(3);
    return noisePositionTakesDerivs(m, op, arg);
}

InlineKernel dataInlineKernel(Kernel fn) {
    if (fn == kCopy) return {InlineOp::Copy};
    if (fn == kConvert) return {InlineOp::Convert};
    if (fn == kCompref) return {InlineOp::Compref};
    if (fn == kCompassign) return {InlineOp::Compassign};
    // Any other kernel is not written out by the back end (InlineOp::None).
    return {};
}

} // namespace OSL
