// LLVM IR for a program: control flow of the instruction ranges (jit_codegen.cpp) and the
// kernels written out inline (jit_ops.cpp).
#pragma once

#include "../kernels.h"
#include "../program.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <memory>
#include <string>
#include <vector>

namespace OSL::jit {

// Functions of the runtime that the generated code calls, by these names (bound to their
// addresses when the code is linked).
inline constexpr const char* kHelperResolve = "tessel_jit_resolve_uses";
inline constexpr const char* kHelperRunaway = "tessel_jit_runaway_loops";
inline constexpr const char* kHelperCondition = "tessel_jit_condition";
inline constexpr const char* kHelperInterpret = "tessel_jit_interpret";
inline constexpr const char* kHelperCheckReads = "tessel_jit_check_reads";
inline constexpr const char* kHelperCheckWrites = "tessel_jit_check_writes";

// Ranges deeper than this are left to the interpreter (which stops runaway nesting itself).
inline constexpr int kMaxCompiledDepth = 200;

struct GeneratedModule {
    std::unique_ptr<llvm::Module> module;
    // Function names: per layer the main range, and per layer its init ranges.
    std::vector<std::string> main;
    std::vector<std::vector<std::string>> init;
    int inlinedOps = 0, calledOps = 0;
};

// Null module with the reason in `error` when the program cannot be compiled.
GeneratedModule generateModule(const Program& prog, llvm::LLVMContext& ctx, std::string& error);

// Writes one range's function body; shared state of the emission of one function.
class RangeEmitter {
public:
    RangeEmitter(const Program& prog, llvm::Module& module, llvm::Function* fn, int begin, int end);
    // False when the range nests too deep to compile.
    bool emit(GeneratedModule& counts);

private:
    struct Targets {
        llvm::BasicBlock* brk = nullptr;  // where `break` goes (null: the range's end)
        llvm::BasicBlock* cont = nullptr; // where `continue` goes
        llvm::BasicBlock* ret = nullptr;  // where `return` goes
    };

    // jit_codegen.cpp
    bool emitRange(int begin, int end, int depth, const Targets& t);
    void emitResolve(int ip, int depth);
    llvm::Value* condition(int ip);
    void loopTick();
    llvm::Value* instrPtr(int ip);
    void callKernel(int ip);
    llvm::BasicBlock* block(const char* name);

    // jit_ops.cpp: true when the op was written out inline.
    bool emitInline(int ip);
    llvm::Value* heapPtr(uint32_t byteOffset);
    llvm::Value* loadF(uint32_t byteOffset);
    llvm::Value* loadI(uint32_t byteOffset);
    void storeF(uint32_t byteOffset, llvm::Value* v);
    void storeI(uint32_t byteOffset, llvm::Value* v);
    llvm::Value* comp(const Operand& o, int c, int d);
    void storeComp(const Operand& r, int c, llvm::Value* const v[3]);
    llvm::Value* truth(const Operand& o);
    bool emitBinary(InlineOp op, bool derivs, const Instr& in);
    bool emitCompare(InlineOp op, const Instr& in);
    bool emitConvert(const Instr& in);
    bool emitComponent(InlineOp op, int ip);
    bool emitCallFloat(const InlineKernel& k, const Instr& in);
    llvm::Value* slot(int k); // a (value, d/dx, d/dy) scratch array in the entry block

    const Program& m_prog;
    llvm::Module& m_module;
    llvm::LLVMContext& m_ctx;
    llvm::IRBuilder<> m_b;
    llvm::Function* m_fn;
    int m_begin, m_end;
    llvm::Value* m_st = nullptr;
    llvm::Value* m_instrs = nullptr;
    llvm::Value* m_loops = nullptr;
    llvm::Value* m_nesting = nullptr;
    llvm::Value* m_heap = nullptr;
    llvm::Value* m_nesting0 = nullptr;
    llvm::BasicBlock* m_rangeEnd = nullptr;
    llvm::BasicBlock* m_entry = nullptr;
    llvm::Value* m_slots[4] = {};
    int m_maxDepth = 0;
    bool m_tooDeep = false;
    GeneratedModule* m_counts = nullptr;
};

} // namespace OSL::jit
