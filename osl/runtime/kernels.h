// Op kernels: each OSO op maps, once per group, to a function chosen for its operand types.
#pragma once

#include "program.h"

#include <string>
#include <vector>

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
    Compassign,
    // A float function of 1 to 3 arguments applied per component (kUn, kBin, kTer): called
    // directly with the components, by the symbol below.
    CallFloat
};

struct InlineKernel {
    InlineOp op = InlineOp::None;
    bool derivs = false;          // the float forms: the kernel that writes derivatives
    int arity = 0;                // CallFloat: arguments
    const char* symbol = nullptr; // CallFloat: the function (see floatFunctionSymbols)
};

// The per-component float functions CallFloat names, with their addresses. Value forms take
// and return floats; derivative forms take pointers to (value, d/dx, d/dy) of each argument
// and write the result's three to the last pointer.
struct FloatFunctionSymbol {
    const char* name;
    void* address;
};
const std::vector<FloatFunctionSymbol>& floatFunctionSymbols();

// What kernel `fn` is, when it is one the back end may write out.
InlineKernel inlineKernel(Kernel fn);
InlineKernel dataInlineKernel(Kernel fn);
InlineKernel shadingInlineKernel(Kernel fn);

} // namespace OSL
