// Op kernels: each OSO op maps, once per group, to a function chosen for its operand types.
#pragma once

#include "program.h"

#include <string>

namespace OSL {

// Chooses the kernel (and flow kind) of an instruction from its op name and operands. Returns
// false with a message when the op or this combination of operand types is not supported.
bool selectKernel(ShadingSystemImpl& sys, Program& prog, Instr& in, ustring opname,
                  std::string& error);

// Whether `op` reads the derivatives of its argument `arg` whatever its result needs, beyond
// what %argderivs hints say.
bool opTakesDerivs(const ShaderMaster& m, const MasterOp& op, int arg);

} // namespace OSL

namespace OSL {

// Kernels whose arithmetic the machine-code back end writes out in place of a call. Each entry
// names one kernel function exactly (its operation and whether it carries derivatives); the
// back end emits the same operations in the same order, so results keep their bits.
enum class InlineOp : uint8_t {
    None,
    Nop,
    Add,
    Sub,
    Mul,
    Div,
    Neg,
    AddInt,
    SubInt,
    MulInt,
    NegInt,
    Lt,
    Gt,
    Le,
    Ge,
    Eq,
    Neq,
    And,
    Or,
    Not,
    Copy,
    Convert,
    Compref,
    Compassign
};

struct InlineKernel {
    InlineOp op = InlineOp::None;
    bool derivs = false; // the float forms: the kernel that writes derivatives
};

// What kernel `fn` is, when it is one the back end may write out.
InlineKernel inlineKernel(Kernel fn);
InlineKernel dataInlineKernel(Kernel fn);
InlineKernel shadingInlineKernel(Kernel fn);

} // namespace OSL
