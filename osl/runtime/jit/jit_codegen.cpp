// Control flow of the generated code. Each range becomes one function that does what runRange
// does with it: the status flags the interpreter raises (return, break, continue, exit) only
// ever travel up to a fixed construct, so here they are branches to that construct's block.
// Break and continue leave the innermost loop whose body holds them (through function bodies,
// as the interpreter's flags do); from a loop's init, condition or step code they travel on
// outward. Return leaves the innermost function body, exit the range; "end" leaves the current
// block. The loop-iteration limit and the nesting limit behave as the interpreter's.
#include "jit_codegen.h"

#include "../shading_context.h"

#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <cstddef>

namespace OSL::jit {

using namespace llvm;

// Only stores its inputs. Nothing is emitted until emit is called.
RangeEmitter::RangeEmitter(const Program& prog, Module& module, Function* fn, int begin, int end)
    : m_prog(prog), m_module(module), m_ctx(module.getContext()), m_b(module.getContext()),
      m_fn(fn), m_begin(begin), m_end(end) {}

// Blocks are appended to the range's function in the order they are created.
BasicBlock* RangeEmitter::block(const char* name) {
    return BasicBlock::Create(m_ctx, name, m_fn);
}

// The address is computed at run time from the instruction-table argument, so for ip 3 it is
// m_instrs + 3 * sizeof(Instr). The program's own address is never written into the code.
Value* RangeEmitter::instrPtr(int ip) {
    return m_b.CreateConstGEP1_64(m_b.getInt8Ty(), m_instrs, uint64_t(ip) * sizeof(Instr));
}

// Loads the kernel pointer from the instruction's fn field at run time and calls it as fn(st,
// instr), the same way the interpreter dispatches any op.
void RangeEmitter::callKernel(int ip) {
    Type* ptr = m_b.getPtrTy();
    FunctionType* kernelType = FunctionType::get(m_b.getVoidTy(), {ptr, ptr}, false);
    Value* fnSlot =
        m_b.CreateConstGEP1_64(m_b.getInt8Ty(), instrPtr(ip), uint64_t(offsetof(Instr, fn)));
    Value* fn = m_b.CreateAlignedLoad(ptr, fnSlot, Align(alignof(Kernel)));
    m_b.CreateCall(kernelType, fn, {m_st, instrPtr(ip)});
    ++m_counts->calledOps;
}

// Called before each op with a nonzero useCount. For example, a range entered at nesting 2 stores
// 5 before an op at depth 3, and then the resolve helper runs.
void RangeEmitter::emitResolve(int ip, int depth) {
    // The interpreter's nesting count at this op: upstream layers run below it.
    m_b.CreateStore(m_b.CreateAdd(m_nesting0, m_b.getInt32(depth)), m_nesting);
    FunctionCallee f = m_module.getOrInsertFunction(
        kHelperResolve,
        FunctionType::get(m_b.getVoidTy(), {m_b.getPtrTy(), m_b.getPtrTy()}, false));
    m_b.CreateCall(f, {m_st, instrPtr(ip)});
}

// Ints test against zero. Floats use an unordered not-equal, so a NaN counts as true. A closure
// tests its heap pointer for null. Every other type asks the condition helper.
Value* RangeEmitter::condition(int ip) {
    const Operand& o = m_prog.instrs[size_t(ip)].args[0];
    if (o.isInt) return m_b.CreateICmpNE(loadI(o.offset), m_b.getInt32(0));
    if (o.isFloat)
        return m_b.CreateFCmpUNE(loadF(o.offset), ConstantFP::get(m_b.getFloatTy(), 0.0));
    if (o.isClosure) {
        Value* p = m_b.CreateAlignedLoad(m_b.getPtrTy(), heapPtr(o.offset), Align(8));
        return m_b.CreateIsNotNull(p);
    }
    FunctionCallee f = m_module.getOrInsertFunction(
        kHelperCondition,
        FunctionType::get(m_b.getInt1Ty(), {m_b.getPtrTy(), m_b.getPtrTy()}, false));
    return m_b.CreateCall(f, {m_st, instrPtr(ip)});
}

// Counts iterations in the counter the caller passes, which every loop in the range shares. A
// limit of zero or less turns the check off. With a limit of 100, the 101st pass through a loop
// header calls the runaway helper and leaves the range.
void RangeEmitter::loopTick() {
    Value* n =
        m_b.CreateAdd(m_b.CreateAlignedLoad(m_b.getInt64Ty(), m_loops, Align(8)), m_b.getInt64(1));
    m_b.CreateStore(n, m_loops);
    const int64_t limit = m_prog.maxLoopIterations;
    if (limit <= 0) return;
    BasicBlock* runaway = block("runaway");
    BasicBlock* go = block("iterate");
    m_b.CreateCondBr(m_b.CreateICmpSGT(n, m_b.getInt64(limit)), runaway, go);
    m_b.SetInsertPoint(runaway);
    FunctionCallee f = m_module.getOrInsertFunction(
        kHelperRunaway, FunctionType::get(m_b.getVoidTy(), {m_b.getPtrTy()}, false));
    m_b.CreateCall(f, {m_st});
    m_b.CreateBr(m_rangeEnd);
    m_b.SetInsertPoint(go);
}

// Emits instructions [begin, end) into the current block. It recurses for each nested construct,
// with t holding the blocks that break, continue and return go to. It returns false only once the
// depth passes kMaxCompiledDepth.
bool RangeEmitter::emitRange(int begin, int end, int depth, const Targets& t) {
    if (depth > kMaxCompiledDepth) {
        m_tooDeep = true;
        return false;
    }
    // The deepest level reached is kept for the nesting check that emit places at the entry.
    m_maxDepth = std::max(m_maxDepth, depth);
    // After a jump the rest of the block is never reached; its code goes into a block nothing
    // branches to, which the optimiser drops.
    auto jumpAway = [&](BasicBlock* to) {
        // A null target, such as a break outside any loop of this range, leaves the whole range.
        m_b.CreateBr(to ? to : m_rangeEnd);
        m_b.SetInsertPoint(block("unreached"));
    };
    for (int ip = begin; ip < end;) {
        const Instr& in = m_prog.instrs[size_t(ip)];
        if (in.useCount) emitResolve(ip, depth);
        switch (in.flow) {
        case Flow::Plain: {
            Type* ptr = m_b.getPtrTy();
            FunctionType* check = FunctionType::get(m_b.getVoidTy(), {ptr, ptr}, false);
            // The uninitialised-read check runs before the op, and the NaN check after it.
            if (m_prog.debugUninit)
                m_b.CreateCall(m_module.getOrInsertFunction(kHelperCheckReads, check),
                               {m_st, instrPtr(ip)});
            if (emitInline(ip))
                ++m_counts->inlinedOps;
            else
                callKernel(ip);
            if (m_prog.debugNan)
                m_b.CreateCall(m_module.getOrInsertFunction(kHelperCheckWrites, check),
                               {m_st, instrPtr(ip)});
            ++ip;
            break;
        }
        case Flow::If: {
            BasicBlock* thenB = block("then");
            BasicBlock* elseB = block("else");
            BasicBlock* merge = block("endif");
            // The then code is [ip+1, jump[0]) and the else code is [jump[0], jump[1]). An empty
            // else simply branches to the merge block.
            m_b.CreateCondBr(condition(ip), thenB, elseB);
            m_b.SetInsertPoint(thenB);
            if (!emitRange(ip + 1, in.jump[0], depth + 1, t)) return false;
            m_b.CreateBr(merge);
            m_b.SetInsertPoint(elseB);
            if (!emitRange(in.jump[0], in.jump[1], depth + 1, t)) return false;
            m_b.CreateBr(merge);
            m_b.SetInsertPoint(merge);
            ip = in.jump[1];
            break;
        }
        case Flow::For:
        case Flow::While:
        case Flow::DoWhile: {
            const bool bodyFirst = in.flow == Flow::DoWhile;
            BasicBlock* header = block("loop");
            BasicBlock* body = block("body");
            BasicBlock* step = block("step");
            BasicBlock* exit = block("endloop");
            // jump[0..3] bound the init, condition, body and step code, in that order. The init
            // code runs once, before the header.
            if (!emitRange(ip + 1, in.jump[0], depth + 1, t)) return false;
            m_b.CreateBr(header);
            m_b.SetInsertPoint(header);
            loopTick();
            // For for and while loops, the header counts, runs the condition code and branches. A
            // do-while goes straight to the body and tests after the step, looping back to the
            // header.
            if (!bodyFirst) {
                if (!emitRange(in.jump[0], in.jump[1], depth + 1, t)) return false;
                m_b.CreateCondBr(condition(ip), body, exit);
            } else {
                m_b.CreateBr(body);
            }
            m_b.SetInsertPoint(body);
            // Only the body gets this loop's exit and step blocks as break and continue targets.
            if (!emitRange(in.jump[1], in.jump[2], depth + 1, Targets{exit, step, t.ret}))
                return false;
            m_b.CreateBr(step);
            m_b.SetInsertPoint(step);
            if (!emitRange(in.jump[2], in.jump[3], depth + 1, t)) return false;
            if (bodyFirst) {
                if (!emitRange(in.jump[0], in.jump[1], depth + 1, t)) return false;
                m_b.CreateCondBr(condition(ip), header, exit);
            } else {
                m_b.CreateBr(header);
            }
            m_b.SetInsertPoint(exit);
            ip = in.jump[3];
            break;
        }
        case Flow::FunctionCall: {
            BasicBlock* after = block("endcall");
            // Return inside the body goes to the block after the call, while break and continue
            // keep the outer targets.
            if (!emitRange(ip + 1, in.jump[0], depth + 1, Targets{t.brk, t.cont, after}))
                return false;
            m_b.CreateBr(after);
            m_b.SetInsertPoint(after);
            ip = in.jump[0];
            break;
        }
        case Flow::Return:
            jumpAway(t.ret);
            return true;
        case Flow::Break:
            jumpAway(t.brk);
            return true;
        case Flow::Continue:
            jumpAway(t.cont);
            return true;
        case Flow::Exit:
            jumpAway(nullptr);
            return true;
        // Instructions after an end are not emitted for this range, and the caller continues from
        // its next instruction.
        case Flow::End:
            return true;
        }
    }
    return true;
}

// The function's arguments are read in order as state, instruction table, loop counter and
// nesting. The entry block is finished last, because its nesting test needs m_maxDepth, which is
// known only after the body is emitted.
bool RangeEmitter::emit(GeneratedModule& counts) {
    m_counts = &counts;
    auto arg = m_fn->arg_begin();
    m_st = &*arg++;
    m_instrs = &*arg++;
    m_loops = &*arg++;
    m_nesting = &*arg++;
    BasicBlock* entry = block("entry");
    m_entry = entry;
    BasicBlock* interpret = block("interpret");
    BasicBlock* start = block("start");
    m_rangeEnd = block("done");

    m_b.SetInsertPoint(entry);
    // ExecState starts with the heap pointer.
    static_assert(offsetof(ExecState, heap) == 0);
    m_heap = m_b.CreateAlignedLoad(m_b.getPtrTy(), m_st, Align(8), "heap");
    m_nesting0 = m_b.CreateAlignedLoad(m_b.getInt32Ty(), m_nesting, Align(4), "nesting");

    m_b.SetInsertPoint(start);
    if (!emitRange(m_begin, m_end, 1, Targets{}) || m_tooDeep) return false;
    m_b.CreateBr(m_rangeEnd);

    m_b.SetInsertPoint(m_rangeEnd);
    // Puts back the nesting value that emitResolve overwrote, as the range returns.
    m_b.CreateStore(m_nesting0, m_nesting);
    m_b.CreateRetVoid();

    // A range that could reach the nesting limit is run by the interpreter, which stops it there
    // exactly as it would stop it anyway.
    m_b.SetInsertPoint(entry);
    // For example, with nesting0 = 10 and m_maxDepth = 3, deepest is 12. The whole range is handed
    // to the interpreter when 12 >= kMaxNesting.
    Value* deepest = m_b.CreateAdd(m_nesting0, m_b.getInt32(m_maxDepth - 1));
    m_b.CreateCondBr(m_b.CreateICmpSGE(deepest, m_b.getInt32(kMaxNesting)), interpret, start);
    m_b.SetInsertPoint(interpret);
    FunctionCallee f = m_module.getOrInsertFunction(
        kHelperInterpret,
        FunctionType::get(m_b.getVoidTy(), {m_b.getPtrTy(), m_b.getInt32Ty(), m_b.getInt32Ty()},
                          false));
    m_b.CreateCall(f, {m_st, m_b.getInt32(m_begin), m_b.getInt32(m_end)});
    m_b.CreateRetVoid();
    return true;
}

// Builds one module holding a function per init range and per main range of every layer, named as
// in "layer1_init0" and "layer1_main". Any range that nests too deeply, or a module that fails
// verification, gives an empty result and sets error.
GeneratedModule generateModule(const Program& prog, LLVMContext& ctx, std::string& error) {
    GeneratedModule g;
    g.module = std::make_unique<Module>("tessel_group", ctx);
    Type* ptr = PointerType::get(ctx, 0);
    // Four pointer arguments, which emit reads as state, instruction table, loop counter and
    // nesting.
    FunctionType* rangeType = FunctionType::get(Type::getVoidTy(ctx), {ptr, ptr, ptr, ptr}, false);
    auto compileRange = [&](const std::string& name, int begin, int end) {
        Function* fn = Function::Create(rangeType, Function::ExternalLinkage, name, *g.module);
        fn->addFnAttr(Attribute::NoUnwind);
        RangeEmitter e(prog, *g.module, fn, begin, end);
        if (!e.emit(g)) {
            error = "code nests deeper than " + std::to_string(kMaxCompiledDepth) + " blocks";
            return false;
        }
        return true;
    };
    g.main.resize(prog.layers.size());
    g.init.resize(prog.layers.size());
    for (size_t l = 0; l < prog.layers.size(); ++l) {
        const ProgramLayer& pl = prog.layers[l];
        for (size_t r = 0; r < pl.initRanges.size(); ++r) {
            g.init[l].push_back("layer" + std::to_string(l) + "_init" + std::to_string(r));
            if (!compileRange(g.init[l].back(), pl.initRanges[r].first, pl.initRanges[r].second))
                return {};
        }
        g.main[l] = "layer" + std::to_string(l) + "_main";
        // The main range is compiled after all of the layer's init ranges.
        if (!compileRange(g.main[l], pl.mainBegin, pl.mainEnd)) return {};
    }
    std::string problems;
    raw_string_ostream os(problems);
    if (verifyModule(*g.module, &os)) {
        error = "generated code does not verify: " + os.str();
        return {};
    }
    return g;
}

} // namespace OSL::jit
