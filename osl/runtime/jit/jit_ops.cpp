// Kernels written out inline. Each form does what its kernel (kernels_math.cpp,
// kernels_data.cpp) does, operation for operation, reading and writing the heap in the same
// order, so that aliasing operands and every rounding behave alike. Forms whose operand types
// the kernel handles in a way not written here (arrays, matrices, strings, float-to-int) call the
// kernel instead.
#include "jit_codegen.h"

#include <llvm/IR/Intrinsics.h>

namespace OSL::jit {

using namespace llvm;

namespace {

// A non-array int, or a non-array, non-matrix float of at most three components. Any other operand
// sends the op to its kernel.
bool numericScalarOrTriple(const Operand& o) {
    return o.arraylen == 0 && (o.isInt || (o.isFloat && !o.isMatrix && o.ncomp <= 3));
}

// The same test but float only: the shapes an inline form may write its result into.
bool floatScalarOrTriple(const Operand& o) {
    return o.arraylen == 0 && o.isFloat && !o.isMatrix && o.ncomp <= 3;
}

} // namespace

// Byte address of a heap offset, formed as an i8 GEP from m_heap, so offsets count bytes, not
// elements.
Value* RangeEmitter::heapPtr(uint32_t byteOffset) {
    return m_b.CreateConstGEP1_64(m_b.getInt8Ty(), m_heap, byteOffset);
}
Value* RangeEmitter::loadF(uint32_t byteOffset) {
    return m_b.CreateAlignedLoad(m_b.getFloatTy(), heapPtr(byteOffset), Align(4));
}
Value* RangeEmitter::loadI(uint32_t byteOffset) {
    return m_b.CreateAlignedLoad(m_b.getInt32Ty(), heapPtr(byteOffset), Align(4));
}
void RangeEmitter::storeF(uint32_t byteOffset, Value* v) {
    m_b.CreateAlignedStore(v, heapPtr(byteOffset), Align(4));
}
void RangeEmitter::storeI(uint32_t byteOffset, Value* v) {
    m_b.CreateAlignedStore(v, heapPtr(byteOffset), Align(4));
}

// ExecState::comp: component c (broadcast from a single value) of value (d 0) or a derivative.
Value* RangeEmitter::comp(const Operand& o, int c, int d) {
    Constant* zero = ConstantFP::get(m_b.getFloatTy(), 0.0);
    if (o.isInt) return d ? zero : m_b.CreateSIToFP(loadI(o.offset), m_b.getFloatTy());
    if (d && !o.derivs) return zero;
    const uint32_t idx = o.ncomp == 1 ? 0 : uint32_t(c);
    return loadF(o.offset + idx * 4 + uint32_t(d) * o.size);
}

// ExecState::store: the value, and the derivatives when the operand carries them.
void RangeEmitter::storeComp(const Operand& r, int c, Value* const v[3]) {
    storeF(r.offset + uint32_t(c) * 4, v[0]);
    if (r.derivs) {
        storeF(r.offset + uint32_t(c) * 4 + r.size, v[1]);
        storeF(r.offset + uint32_t(c) * 4 + 2 * r.size, v[2]);
    }
}

// The i1 truth of an operand's first component: a nonzero int, or a float that is
// unordered-not-equal to zero (so NaN counts as true), or a non-null closure pointer. Any other
// type returns null, and the caller then falls back to the kernel.
Value* RangeEmitter::truth(const Operand& o) {
    if (o.isInt) return m_b.CreateICmpNE(loadI(o.offset), m_b.getInt32(0));
    if (o.isFloat) return m_b.CreateFCmpUNE(loadF(o.offset), ConstantFP::get(m_b.getFloatTy(), 0));
    if (o.isClosure)
        return m_b.CreateIsNotNull(
            m_b.CreateAlignedLoad(m_b.getPtrTy(), heapPtr(o.offset), Align(8)));
    return nullptr;
}

// Neg takes one argument and reuses it as B, so the loops need no special case. In the derivative
// form, a component's value and derivatives are all loaded before any is stored. A result that
// aliases an operand therefore still sees that component's old values.
bool RangeEmitter::emitBinary(InlineOp op, bool derivs, const Instr& in) {
    const bool unary = op == InlineOp::Neg;
    if (in.nargs != (unary ? 2 : 3)) return false;
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    const Operand& B = in.args[unary ? 1 : 2];
    if (!floatScalarOrTriple(R) || !numericScalarOrTriple(A) || !numericScalarOrTriple(B))
        return false;
    Type* f32 = m_b.getFloatTy();
    Constant* zero = ConstantFP::get(f32, 0.0);
    // Whether a quotient is finite: OSL's division gives zero where it is not.
    auto finite = [&](Value* q) {
        return m_b.CreateFCmpONE(m_b.CreateUnaryIntrinsic(Intrinsic::fabs, q),
                                 ConstantFP::getInfinity(f32));
    };
    // R's component count drives the loop. comp broadcasts a scalar A or B, so float plus triple
    // writes three components.
    for (int c = 0; c < R.ncomp; ++c) {
        if (!derivs) {
            Value* a = comp(A, c, 0);
            Value* r = nullptr;
            switch (op) {
            case InlineOp::Add:
                r = m_b.CreateFAdd(a, comp(B, c, 0));
                break;
            case InlineOp::Sub:
                r = m_b.CreateFSub(a, comp(B, c, 0));
                break;
            case InlineOp::Mul:
                r = m_b.CreateFMul(a, comp(B, c, 0));
                break;
            case InlineOp::Neg:
                r = m_b.CreateFNeg(a);
                break;
            case InlineOp::Div: {
                // A quotient that is not finite is zero.
                Value* q = m_b.CreateFDiv(a, comp(B, c, 0));
                r = m_b.CreateSelect(finite(q), q, zero);
                break;
            }
            default:
                return false;
            }
            storeF(R.offset + uint32_t(c) * 4, r);
            continue;
        }
        Value* a[3] = {comp(A, c, 0), comp(A, c, 1), comp(A, c, 2)};
        Value* b[3] = {comp(B, c, 0), comp(B, c, 1), comp(B, c, 2)};
        Value* r[3];
        switch (op) {
        case InlineOp::Add:
            for (int k = 0; k < 3; ++k) r[k] = m_b.CreateFAdd(a[k], b[k]);
            break;
        case InlineOp::Sub:
            for (int k = 0; k < 3; ++k) r[k] = m_b.CreateFSub(a[k], b[k]);
            break;
        case InlineOp::Mul:
            // Product rule: (ab)' = a b' + a' b, for both d/dx and d/dy.
            r[0] = m_b.CreateFMul(a[0], b[0]);
            for (int k = 1; k < 3; ++k)
                r[k] = m_b.CreateFAdd(m_b.CreateFMul(a[0], b[k]), m_b.CreateFMul(a[k], b[0]));
            break;
        case InlineOp::Neg: {
            // The chain rule's factor -1 times each derivative, the value negated.
            Constant* minusOne = ConstantFP::get(f32, -1.0);
            r[0] = m_b.CreateFNeg(a[0]);
            for (int k = 1; k < 3; ++k) r[k] = m_b.CreateFMul(minusOne, a[k]);
            break;
        }
        case InlineOp::Div: {
            // Zero when the quotient of the values is not finite, else the quotient rule.
            Value* q = m_b.CreateFDiv(a[0], b[0]);
            Value* isFinite = finite(q);
            Value* inv = m_b.CreateFDiv(ConstantFP::get(f32, 1.0), b[0]);
            r[0] = m_b.CreateSelect(isFinite, q, zero);
            for (int k = 1; k < 3; ++k) {
                Value* d = m_b.CreateFMul(m_b.CreateFSub(a[k], m_b.CreateFMul(q, b[k])), inv);
                r[k] = m_b.CreateSelect(isFinite, d, zero);
            }
            break;
        }
        default:
            return false;
        }
        storeComp(R, c, r);
    }
    return true;
}

// Writes 0 or 1 into an int. And, Or and Not test truth, and int pairs compare signed. Any other
// numeric mix compares as floats, component by component, and holds only if every component holds.
bool RangeEmitter::emitCompare(InlineOp op, const Instr& in) {
    const bool unary = op == InlineOp::Not;
    if (in.nargs != (unary ? 2 : 3) || !in.args[0].isInt || in.args[0].arraylen) return false;
    const Operand& A = in.args[1];
    const Operand& B = in.args[unary ? 1 : 2];
    Value* r = nullptr;
    if (op == InlineOp::And || op == InlineOp::Or || op == InlineOp::Not) {
        if (A.arraylen || B.arraylen) return false;
        Value* a = truth(A);
        Value* b = truth(B);
        if (!a || !b) return false;
        // Both operands are evaluated, with no short circuit. For Not, B is A again and is
        // ignored.
        r = op == InlineOp::And  ? m_b.CreateAnd(a, b)
            : op == InlineOp::Or ? m_b.CreateOr(a, b)
                                 : m_b.CreateNot(a);
    } else if (A.isInt && B.isInt && !A.arraylen && !B.arraylen) {
        Value* a = loadI(A.offset);
        Value* b = loadI(B.offset);
        switch (op) {
        case InlineOp::Lt:
            r = m_b.CreateICmpSLT(a, b);
            break;
        case InlineOp::Gt:
            r = m_b.CreateICmpSGT(a, b);
            break;
        case InlineOp::Le:
            r = m_b.CreateICmpSLE(a, b);
            break;
        case InlineOp::Ge:
            r = m_b.CreateICmpSGE(a, b);
            break;
        case InlineOp::Eq:
            r = m_b.CreateICmpEQ(a, b);
            break;
        case InlineOp::Neq:
            r = m_b.CreateICmpNE(a, b);
            break;
        default:
            return false;
        }
    } else {
        if (!numericScalarOrTriple(A) || !numericScalarOrTriple(B)) return false;
        // The wider operand sets the count, so a float compared with a triple is tested against
        // each of its three components.
        const int n = std::max(A.ncomp, B.ncomp);
        for (int c = 0; c < n; ++c) {
            Value* a = comp(A, c, 0);
            Value* b = comp(B, c, 0);
            Value* one = nullptr;
            switch (op) {
            case InlineOp::Lt:
                one = m_b.CreateFCmpOLT(a, b);
                break;
            case InlineOp::Gt:
                one = m_b.CreateFCmpOGT(a, b);
                break;
            case InlineOp::Le:
                one = m_b.CreateFCmpOLE(a, b);
                break;
            case InlineOp::Ge:
                one = m_b.CreateFCmpOGE(a, b);
                break;
            case InlineOp::Eq:
            case InlineOp::Neq:
                // Neq is Eq negated after the loop, so two triples differ when any component
                // differs: (1,2,3) against (1,2,4) gives Eq 0 and Neq 1. Ordered compares are
                // false on NaN, so a NaN gives Eq 0 and Neq 1.
                one = m_b.CreateFCmpOEQ(a, b);
                break;
            default:
                return false;
            }
            r = r ? m_b.CreateAnd(r, one) : one;
        }
        if (op == InlineOp::Neq) r = m_b.CreateNot(r);
    }
    storeI(in.args[0].offset, m_b.CreateZExt(r, m_b.getInt32Ty()));
    return true;
}

// kConvert for one value (no arrays) into a float or triple.
bool RangeEmitter::emitConvert(const Instr& in) {
    const Operand& R = in.args[0];
    const Operand& A = in.args[1];
    if (!floatScalarOrTriple(R) || !numericScalarOrTriple(A)) return false;
    Constant* zero = ConstantFP::get(m_b.getFloatTy(), 0.0);
    for (int c = 0; c < R.ncomp; ++c) {
        // A one-component source is spread over every component of R.
        const uint32_t ac = A.ncomp == 1 ? 0 : uint32_t(c);
        Value* v[3];
        for (int d = 0; d < 3; ++d) {
            if (d && !R.derivs) break;
            if (A.isInt)
                v[d] = d ? zero : m_b.CreateSIToFP(loadI(A.offset), m_b.getFloatTy());
            else if (d && !A.derivs)
                v[d] = zero;
            else
                v[d] = loadF(A.offset + ac * 4 + uint32_t(d) * A.size);
        }
        storeComp(R, c, v);
    }
    return true;
}

// kCompref and kCompassign with an int index: in range, the component is read or written here;
// out of range, the kernel reports and clamps it.
bool RangeEmitter::emitComponent(InlineOp op, int ip) {
    const Instr& in = m_prog.instrs[size_t(ip)];
    if (in.nargs != 3) return false;
    const bool ref = op == InlineOp::Compref;
    const Operand& R = in.args[0];
    const Operand& I = in.args[ref ? 2 : 1];
    const Operand& V = in.args[ref ? 1 : 2];
    if (!I.isInt || I.arraylen) return false;
    if (ref ? !(floatScalarOrTriple(R) && R.ncomp == 1 && numericScalarOrTriple(V))
            : !(floatScalarOrTriple(R) && R.ncomp == 3 && numericScalarOrTriple(V)))
        return false;
    Value* index = loadI(I.offset);
    BasicBlock* fast = block("component");
    BasicBlock* slow = block("component_checked");
    BasicBlock* merge = block("component_done");
    m_b.CreateCondBr(m_b.CreateICmpULT(index, m_b.getInt32(3)), fast, slow);

    m_b.SetInsertPoint(fast);
    Type* f32 = m_b.getFloatTy();
    Constant* zero = ConstantFP::get(f32, 0.0);
    // Component index to byte offset: index 2 gives 8, added to a base offset through an i8 GEP.
    Value* byteIndex = m_b.CreateMul(m_b.CreateZExt(index, m_b.getInt64Ty()), m_b.getInt64(4));
    auto at = [&](uint32_t offset) {
        return m_b.CreateGEP(m_b.getInt8Ty(), heapPtr(offset), byteIndex);
    };
    if (ref) {
        // dual(V, index) into component 0 of R.
        Value* v[3];
        if (V.isInt) {
            v[0] = m_b.CreateSIToFP(loadI(V.offset), f32), v[1] = zero, v[2] = zero;
        } else if (V.ncomp == 1) {
            for (int d = 0; d < 3; ++d) v[d] = comp(V, 0, d);
        } else {
            // A triple V is read at the runtime index, and its derivatives at the same index in
            // the following blocks of V.size bytes.
            for (int d = 0; d < 3; ++d)
                v[d] =
                    d && !V.derivs
                        ? static_cast<Value*>(zero)
                        : m_b.CreateAlignedLoad(f32, at(V.offset + uint32_t(d) * V.size), Align(4));
        }
        storeComp(R, 0, v);
    } else {
        // dual(V, 0) into component `index` of R.
        Value* v[3] = {comp(V, 0, 0), comp(V, 0, 1), comp(V, 0, 2)};
        m_b.CreateAlignedStore(v[0], at(R.offset), Align(4));
        if (R.derivs) {
            m_b.CreateAlignedStore(v[1], at(R.offset + R.size), Align(4));
            m_b.CreateAlignedStore(v[2], at(R.offset + 2 * R.size), Align(4));
        }
    }
    m_b.CreateBr(merge);

    m_b.SetInsertPoint(slow);
    // The checked path runs the whole instruction through its kernel.
    callKernel(ip);
    --m_counts->calledOps; // counted as inlined by the caller
    m_b.CreateBr(merge);
    m_b.SetInsertPoint(merge);
    return true;
}

// The arrays are placed at the start of the entry block, once per function. A call inside a loop
// then reuses the same stack space instead of growing the stack each iteration. Slots 0 to 2 take
// arguments, and slot 3 takes the result.
Value* RangeEmitter::slot(int k) {
    if (!m_slots[k]) {
        IRBuilder<> entry(m_entry, m_entry->begin());
        m_slots[k] = entry.CreateAlloca(ArrayType::get(m_b.getFloatTy(), 3));
    }
    return m_slots[k];
}

// kUn, kBin, kTer: per component, the function of the components (with their derivatives in
// the derivative form, which writes the result's derivatives too).
bool RangeEmitter::emitCallFloat(const InlineKernel& k, const Instr& in) {
    if (in.nargs != k.arity + 1 || !floatScalarOrTriple(in.args[0])) return false;
    for (int a = 1; a <= k.arity; ++a)
        if (!numericScalarOrTriple(in.args[a])) return false;
    const Operand& R = in.args[0];
    Type* f32 = m_b.getFloatTy();
    Type* ptr = m_b.getPtrTy();
    if (!k.derivs) {
        FunctionCallee fn = m_module.getOrInsertFunction(
            k.symbol, FunctionType::get(f32, std::vector<Type*>(size_t(k.arity), f32), false));
        for (int c = 0; c < R.ncomp; ++c) {
            std::vector<Value*> args;
            for (int a = 1; a <= k.arity; ++a) args.push_back(comp(in.args[a], c, 0));
            storeF(R.offset + uint32_t(c) * 4, m_b.CreateCall(fn, args));
        }
        return true;
    }
    FunctionCallee fn = m_module.getOrInsertFunction(
        k.symbol,
        FunctionType::get(m_b.getVoidTy(), std::vector<Type*>(size_t(k.arity) + 1, ptr), false));
    Type* triple = ArrayType::get(f32, 3);
    for (int c = 0; c < R.ncomp; ++c) {
        std::vector<Value*> args;
        for (int a = 1; a <= k.arity; ++a) {
            // Argument a uses slot a-1, and the slots are refilled for each component.
            Value* s = slot(a - 1);
            for (int d = 0; d < 3; ++d)
                m_b.CreateAlignedStore(comp(in.args[a], c, d),
                                       m_b.CreateConstGEP2_32(triple, s, 0, d), Align(4));
            args.push_back(s);
        }
        Value* out = slot(3);
        args.push_back(out);
        m_b.CreateCall(fn, args);
        Value* r[3];
        for (int d = 0; d < 3; ++d)
            r[d] = m_b.CreateAlignedLoad(f32, m_b.CreateConstGEP2_32(triple, out, 0, d), Align(4));
        storeComp(R, c, r);
    }
    return true;
}

// A false return means nothing was emitted for the instruction, and the caller calls its kernel. A
// true return means it is handled; Nop emits no code at all.
bool RangeEmitter::emitInline(int ip) {
    const Instr& in = m_prog.instrs[size_t(ip)];
    const InlineKernel k = inlineKernel(in.fn);
    switch (k.op) {
    case InlineOp::None:
        return false;
    case InlineOp::Nop:
        return true;
    case InlineOp::Add:
    case InlineOp::Sub:
    case InlineOp::Mul:
    case InlineOp::Div:
    case InlineOp::Neg:
        return emitBinary(k.op, k.derivs, in);
    case InlineOp::AddInt:
    case InlineOp::SubInt:
    case InlineOp::MulInt: {
        if (in.nargs != 3) return false;
        const Operand &R = in.args[0], &A = in.args[1], &B = in.args[2];
        if (!R.isInt || !A.isInt || !B.isInt || R.arraylen || A.arraylen || B.arraylen)
            return false;
        Value* a = loadI(A.offset);
        Value* b = loadI(B.offset);
        // i32 add, sub and mul without overflow flags wrap in two's complement.
        Value* r = k.op == InlineOp::AddInt   ? m_b.CreateAdd(a, b)
                   : k.op == InlineOp::SubInt ? m_b.CreateSub(a, b)
                                              : m_b.CreateMul(a, b);
        storeI(R.offset, r);
        return true;
    }
    case InlineOp::NegInt: {
        if (in.nargs != 2 || !in.args[1].isInt || !in.args[0].isInt) return false;
        // Computed as 0 - a, so negating INT_MIN wraps back to INT_MIN.
        storeI(in.args[0].offset, m_b.CreateSub(m_b.getInt32(0), loadI(in.args[1].offset)));
        return true;
    }
    case InlineOp::Lt:
    case InlineOp::Gt:
    case InlineOp::Le:
    case InlineOp::Ge:
    case InlineOp::Eq:
    case InlineOp::Neq:
    case InlineOp::And:
    case InlineOp::Or:
    case InlineOp::Not:
        return emitCompare(k.op, in);
    case InlineOp::Copy: {
        if (in.nargs != 2) return false;
        const Operand &R = in.args[0], &A = in.args[1];
        // memmove, because result and source may be the same or overlapping heap bytes. Only the
        // smaller size is copied, so a larger R keeps its remaining bytes.
        const uint32_t n = std::min(R.size, A.size);
        m_b.CreateMemMove(heapPtr(R.offset), Align(1), heapPtr(A.offset), Align(1), n);
        if (R.derivs) {
            if (A.derivs)
                m_b.CreateMemMove(heapPtr(R.offset + R.size), Align(1), heapPtr(A.offset + A.size),
                                  Align(1), 2 * n);
            else
                m_b.CreateMemSet(heapPtr(R.offset + R.size), m_b.getInt8(0), 2 * R.size, Align(1));
        }
        return true;
    }
    case InlineOp::Convert:
        // Only a conversion with exactly one argument is written inline.
        return in.nargs == 2 && emitConvert(in);
    case InlineOp::Compref:
    case InlineOp::Compassign:
        return emitComponent(k.op, ip);
    case InlineOp::CallFloat:
        return emitCallFloat(k, in);
    }
    return false;
}

} // namespace OSL::jit
