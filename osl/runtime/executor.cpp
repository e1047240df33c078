// The interpreter: walks a program's instructions, runs layers (entry layers eagerly, upstream
// layers lazily at the first read of a connected input) and copies values along connections.
#include "debug_checks.h"
#include "jit/jit.h"
#include "shading_context.h"
#include "shading_system_impl.h"

#include <algorithm>
#include <cstdlib>

namespace OSL {

// Requests over a quarter chunk get a block of their own, padded by align so the pointer can be
// moved up to a multiple of align. Smaller ones are cut from the current chunk. When the rest of
// that chunk is too small, the next chunk is used: an existing one if m_chunk is below their
// count, otherwise a new one. align must be nonzero.
void* ClosureArena::allocate(size_t size, size_t align) {
    if (size > kChunk / 4) {
        m_large.emplace_back(new char[size + align]);
        char* p = m_large.back().get();
        return p + (align - reinterpret_cast<uintptr_t>(p) % align) % align;
    }
    for (;;) {
        if (m_chunk == m_chunks.size()) m_chunks.emplace_back(new char[kChunk]);
        char* base = m_chunks[m_chunk].get();
        // Rounds the offset up to align, then adjusts for the chunk's own address. Example: with
        // align 16, m_used 20 and a chunk at 8 mod 16, start goes to 32 and then to 40.
        size_t start = (m_used + align - 1) / align * align;
        start += (align - reinterpret_cast<uintptr_t>(base + start) % align) % align;
        if (start + size <= kChunk) {
            m_used = start + size;
            return base + start;
        }
        ++m_chunk;
        m_used = 0;
    }
}

void ShadingContext::bind(const Program& prog) {
    // The 64 spare bytes let the heap start move up to a 64-byte boundary; a buffer at 40 mod 64
    // starts its heap 24 bytes in.
    heapStorage.assign(prog.heapSize + 64, 0);
    char* base = heapStorage.data();
    heap = base + (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    // A shader without symbols has no image (and memcpy may not be given its null data).
    if (!prog.initImage.empty()) std::memcpy(heap, prog.initImage.data(), prog.initImage.size());
    layerRan.assign(prog.layers.size(), 0);
    paramResolved.assign(prog.connectedParams.size(), 0);
    // executeInit compares this serial with the program's and rebinds only when they differ, so a
    // context keeps its heap across executions of the same program.
    boundSerial = prog.serial;
}

// A string is true when not empty and a closure when not null; an operand of any other kind is
// always true.
bool condition(const ExecState& st, const Operand& o) {
    if (o.isInt) return *st.i(o) != 0;
    if (o.isFloat) return *st.f(o) != 0.0f;
    if (o.isString) return !st.s(o)->empty();
    if (o.isClosure) return *st.c(o) != nullptr;
    return true;
}

namespace {

// Copies one plane (value, d/dx or d/dy) of a connection, converting between int, float and
// triples and selecting an array element or a component on either side.
void copyPlane(ExecState& st, const ConnectionCopy& cc, int plane) {
    const Operand& s = cc.src;
    const Operand& d = cc.dst;
    // Plane 0 is the value and planes 1 and 2 are the x and y derivatives, each one size further
    // on. A destination without derivatives takes only the value.
    if (plane && !d.derivs) return;
    char* dbase = st.heap + d.offset + plane * d.size;
    // Only float destinations are zeroed, and only over the selected element or component.
    if (plane && !s.derivs) {
        // Upstream has no derivatives: the downstream part gets zero ones.
        if (d.isFloat) {
            int elems = std::max<int>(1, d.arraylen);
            int n = d.ncomp, first = 0;
            if (cc.dstArrayIndex >= 0) first = cc.dstArrayIndex * d.ncomp, elems = 1;
            if (cc.dstComponent >= 0) first += cc.dstComponent, n = 1;
            std::memset(dbase + first * 4, 0, size_t(elems) * n * 4);
        }
        return;
    }
    const char* sbase = st.heap + s.offset + plane * s.size;
    const bool wholeS = cc.srcArrayIndex < 0 && cc.srcComponent < 0;
    const bool wholeD = cc.dstArrayIndex < 0 && cc.dstComponent < 0;
    // With the same size and base type and no selection on either side, the copy is a plain byte
    // copy.
    if (wholeS && wholeD && s.size == d.size && s.type.basetype == d.type.basetype) {
        std::memcpy(dbase, sbase, d.size);
        return;
    }
    // Strings and closures are copied only for the value plane, as many bytes as the smaller side
    // holds.
    if (d.isString || s.isString || d.isClosure || s.isClosure) {
        if (!plane) std::memcpy(dbase, sbase, std::min(s.size, d.size));
        return;
    }
    // Numeric: source view.
    int sFirst = 0, sN = s.ncomp;
    if (cc.srcArrayIndex >= 0) sFirst = cc.srcArrayIndex * s.ncomp;
    if (cc.srcComponent >= 0) sFirst += cc.srcComponent, sN = 1;
    int dFirst = 0, dN = d.ncomp, dElems = std::max<int>(1, d.arraylen);
    if (cc.dstArrayIndex >= 0) dFirst = cc.dstArrayIndex * d.ncomp, dElems = 1;
    if (cc.dstComponent >= 0) dFirst += cc.dstComponent, dN = 1;
    int sElems = (cc.srcArrayIndex >= 0 || cc.srcComponent >= 0) ? 1 : std::max<int>(1, s.arraylen);
    // The source element is clamped to the last one, and a single source component is spread over
    // every destination component. Examples: a float into a color fills all three components; a
    // color into a float gives its first component; a float[2] into a float[4] repeats element 1
    // into elements 2 and 3.
    for (int e = 0; e < dElems; ++e) {
        const int se = std::min(e, sElems - 1);
        for (int c = 0; c < dN; ++c) {
            const int sc = sFirst + se * s.ncomp + (sN == 1 ? 0 : std::min(c, sN - 1));
            const int dc = dFirst + e * d.ncomp + c;
            // Every value passes through float, and a float stored into an int is truncated toward
            // zero.
            float v = s.isInt ? float(reinterpret_cast<const int*>(sbase)[sc])
                              : reinterpret_cast<const float*>(sbase)[sc];
            if (d.isInt)
                reinterpret_cast<int*>(dbase)[dc] = int(v);
            else
                reinterpret_cast<float*>(dbase)[dc] = v;
        }
    }
}

} // namespace

// Each instruction lists the connected parameters it reads. The first such read in an execution
// runs every source layer not yet run, then copies the value and both derivative planes of each
// connection. The flag is set before the upstream layer runs, so a use of the same parameter met
// during that run does not resolve it again.
void resolveUses(ExecState& st, const Instr& in) {
    const Program& prog = *st.prog;
    ShadingContext& ctx = *st.ctx;
    for (int u = 0; u < in.useCount; ++u) {
        const int k = prog.uses[in.useBegin + u];
        if (ctx.paramResolved[k]) continue;
        ctx.paramResolved[k] = 1;
        for (int ci : prog.connectedParams[k].sources) {
            const ConnectionCopy& cc = prog.copies[ci];
            if (!ctx.layerRan[cc.srcLayer]) runLayer(st, cc.srcLayer);
            for (int plane = 0; plane < 3; ++plane) copyPlane(st, cc, plane);
        }
    }
}

namespace {

// One line of the layer trace, kept in order with the shader's own output.
void traceLayer(ExecState& st, const char* what, int layer) {
    // The lines go to the context's pending output, which reportContextError and executeCleanup
    // flush, so they keep their place among the shader's printed text.
    const ShaderInstance& inst = st.prog->group->layers[size_t(layer)];
    std::string& out = st.ctx->output;
    out += "(node ";
    out += inst.layername.string();
    out += ") ";
    out += what;
    out += ' ';
    out += std::to_string(layer);
    out += ' ';
    out += inst.layername.string();
    out += ' ';
    out += inst.master->name.string();
    out += '\n';
}

} // namespace

void runLayer(ExecState& st, int layer) {
    ShadingContext& ctx = *st.ctx;
    const Program& prog = *st.prog;
    const ProgramLayer& pl = prog.layers[layer];
    // Only entry layers trace the already-run check.
    if (prog.traceLayers && pl.isEntry) {
        traceLayer(st, "checking for already-run layer", layer);
        if (ctx.layerRan[layer])
            traceLayer(st, "  taking early exit, already executed layer", layer);
    }
    if (ctx.layerRan[layer]) return;
    // The layer is marked as run before its code starts, so connections reached while it runs, and
    // later entries, do not run it again.
    ctx.layerRan[layer] = 1;
    if (prog.traceLayers) traceLayer(st, "enter layer", layer);
    // The group's entry (its last layer unless entries are named) first runs the layers that
    // always run, then its own code.
    if (prog.entryOrder.empty() && layer == int(prog.layers.size()) - 1)
        for (size_t l = 0; l + 1 < prog.layers.size(); ++l)
            if (prog.layers[l].runsEagerly && !ctx.layerRan[l]) runLayer(st, int(l));
    // Restores the layer's own heap region from the starting image, so each run begins from the
    // defaults whatever a previous execution left there.
    if (pl.regionEnd > pl.regionBegin)
        std::memcpy(st.heap + pl.regionBegin, prog.initImage.data() + pl.regionBegin,
                    pl.regionEnd - pl.regionBegin);
    // When the renderer reports failure, the default value is copied back from the starting image,
    // with its derivatives when the slot has them. Without a renderer nothing is copied.
    if (!pl.userdata.empty()) {
        RendererServices* rs = ctx.system->renderer;
        for (const UserdataParam& u : pl.userdata)
            if (rs && !rs->get_userdata(u.value.derivs, u.name, u.value.type, st.sg, st.p(u.value)))
                std::memcpy(st.p(u.value), prog.initImage.data() + u.value.offset,
                            u.value.size * (u.value.derivs ? 3 : 1));
    }
    // resolveUses may start this layer from inside another layer's code. The caller's status and
    // current layer are therefore put back afterwards, so a return or exit in this layer does not
    // stop the caller.
    const uint8_t savedStatus = ctx.status;
    const int savedLayer = ctx.currentLayer;
    ctx.currentLayer = layer;
    const CompiledProgram* code = ctx.code;
    // Each init range and the main code start from Running, so a return that ends one range does
    // not skip the next. When the context has compiled code, it replaces the interpreted ranges
    // one for one.
    for (size_t r = 0; r < pl.initRanges.size(); ++r) {
        ctx.status = Running;
        if (code)
            jit::runCompiled(st, code->init[size_t(layer)][r]);
        else
            runRange(st, pl.initRanges[r].first, pl.initRanges[r].second);
    }
    ctx.status = Running;
    if (code)
        jit::runCompiled(st, code->main[size_t(layer)]);
    else
        runRange(st, pl.mainBegin, pl.mainEnd);
    ctx.status = savedStatus;
    ctx.currentLayer = savedLayer;
    if (prog.traceLayers) traceLayer(st, "exit layer", layer);
}

namespace {

// Counts runRange depth; the destructor lowers the count on every way out of the scope.
struct NestingScope {
    ShadingContext& ctx;
    explicit NestingScope(ShadingContext& c) : ctx(c) { ++ctx.nesting; }
    ~NestingScope() { --ctx.nesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

} // namespace

// Ends a shader that would not end (or would overflow the stack): reported as an error, the
// execution stops as at exit(), and the next execution starts afresh.
static void stopRunaway(ExecState& st, const std::string& what) {
    ShadingContext& ctx = *st.ctx;
    const Program& prog = *st.prog;
    std::string layer;
    if (ctx.currentLayer >= 0 && size_t(ctx.currentLayer) < prog.layers.size())
        layer = " \"" + prog.layers[size_t(ctx.currentLayer)].name.string() + "\"";
    reportContextError(ctx, "Shader" + layer + " stopped: it " + what);
    // Setting Exited makes each runRange frame on the stack return at its next status check.
    ctx.status |= Exited;
}

void stopRunawayLoops(ExecState& st) {
    stopRunaway(st,
                "ran more than " + std::to_string(st.prog->maxLoopIterations) + " loop iterations");
}

void runRange(ExecState& st, int begin, int end) {
    const Instr* instrs = st.prog->instrs.data();
    ShadingContext& ctx = *st.ctx;
    // The check comes before the scope is entered, so the count never goes past kMaxNesting.
    if (ctx.nesting >= kMaxNesting) [[unlikely]] {
        stopRunaway(st, "nests blocks more than " + std::to_string(kMaxNesting) + " deep");
        return;
    }
    NestingScope scope(ctx);
    for (int ip = begin; ip < end;) {
        const Instr& in = instrs[ip];
        if (in.useCount) resolveUses(st, in);
        switch (in.flow) {
        case Flow::Plain:
            // In the debug modes, marked values are looked for before the op runs and non-finite
            // results after it.
            if (st.prog->debugUninit) [[unlikely]]
                checkUninitializedReads(st, in);
            in.fn(st, in);
            if (st.prog->debugNan) [[unlikely]]
                checkNonFiniteWrites(st, in);
            ++ip;
            break;
        case Flow::If:
            // The then-code runs from ip+1 to jump[0] and the else-code from jump[0] to jump[1]. A
            // status left by either (break, continue, return or exit) is passed up to the
            // enclosing frame.
            if (condition(st, in.args[0]))
                runRange(st, ip + 1, in.jump[0]);
            else
                runRange(st, in.jump[0], in.jump[1]);
            if (ctx.status) return;
            ip = in.jump[1];
            break;
        case Flow::For:
        case Flow::While:
        // Layout: init from ip+1 to jump[0], condition from jump[0] to jump[1], body from jump[1]
        // to jump[2], step from jump[2] to jump[3], and execution goes on at jump[3]. A do-while
        // runs the body before it tests.
        case Flow::DoWhile: {
            const bool bodyFirst = in.flow == Flow::DoWhile;
            runRange(st, ip + 1, in.jump[0]);
            if (ctx.status) return;
            for (;;) {
                // The count covers every loop of the whole execution and is reset by executeInit;
                // a limit of 0 or less turns the check off.
                if (++ctx.loopIterations > st.prog->maxLoopIterations &&
                    st.prog->maxLoopIterations > 0) [[unlikely]] {
                    stopRunawayLoops(st);
                    return;
                }
                if (!bodyFirst) {
                    runRange(st, in.jump[0], in.jump[1]);
                    if (ctx.status) return;
                    if (!condition(st, in.args[0])) break;
                }
                runRange(st, in.jump[1], in.jump[2]);
                // Break ends only this loop and clears its flag. Continue is cleared and the step
                // still runs. Any other status returns.
                if (ctx.status & Broke) {
                    ctx.status &= ~Broke;
                    break;
                }
                ctx.status &= ~Continued;
                if (ctx.status) return;
                runRange(st, in.jump[2], in.jump[3]);
                if (ctx.status) return;
                if (bodyFirst) {
                    runRange(st, in.jump[0], in.jump[1]);
                    if (ctx.status) return;
                    if (!condition(st, in.args[0])) break;
                }
            }
            ip = in.jump[3];
            break;
        }
        case Flow::FunctionCall:
            // The body runs in its own frame. Returned is cleared here so a return ends only the
            // function, while an exit still propagates.
            runRange(st, ip + 1, in.jump[0]);
            ctx.status &= ~Returned;
            if (ctx.status) return;
            ip = in.jump[0];
            break;
        case Flow::Return:
            // Each of these sets its flag and returns; the enclosing frames then return in turn
            // until the loop or call that clears the flag.
            ctx.status |= Returned;
            return;
        case Flow::Break:
            ctx.status |= Broke;
            return;
        case Flow::Continue:
            ctx.status |= Continued;
            return;
        case Flow::Exit:
            ctx.status |= Exited;
            return;
        case Flow::End:
            return;
        }
    }
}

void reportContextError(ShadingContext& ctx, const std::string& msg, bool isError) {
    ShadingSystemImpl& sys = *ctx.system;
    // Unless repeats are allowed, a message this context has already reported is dropped. Pending
    // shader output is flushed first, so printed text and the message appear in the order they
    // happened.
    if (!sys.errorRepeats) {
        if (std::find(ctx.errorsSeen.begin(), ctx.errorsSeen.end(), msg) != ctx.errorsSeen.end())
            return;
        ctx.errorsSeen.push_back(msg);
    }
    if (!ctx.output.empty()) {
        sys.message(ctx.output);
        ctx.output.clear();
    }
    if (isError)
        sys.error(msg);
    else
        sys.warning(msg);
}

// The instruction is not used; every error goes to the context.
void shaderError(ExecState& st, const Instr&, const std::string& msg) {
    reportContextError(*st.ctx, msg);
}

namespace {

// A triple slot takes nine floats with derivatives (value, d/dx, d/dy) and three without. N, Ng,
// dPdu, dPdv and dPdtime get zero derivatives, as do time and dtime. Ci is stored as a closure
// pointer, and Other slots keep what the heap holds.
void loadGlobals(ExecState& st, const ShaderGlobals& sg) {
    for (const GlobalSlot& g : st.prog->globals) {
        float* d = reinterpret_cast<float*>(st.heap + g.offset);
        auto put3 = [&](const Vec3& v, const Vec3& dx, const Vec3& dy) {
            d[0] = v.x, d[1] = v.y, d[2] = v.z;
            if (g.derivs)
                d[3] = dx.x, d[4] = dx.y, d[5] = dx.z, d[6] = dy.x, d[7] = dy.y, d[8] = dy.z;
        };
        auto put1 = [&](float v, float dx, float dy) {
            d[0] = v;
            if (g.derivs) d[1] = dx, d[2] = dy;
        };
        const Vec3 z(0.0f);
        switch (g.id) {
        case GlobalId::P:
            put3(sg.P, sg.dPdx, sg.dPdy);
            break;
        case GlobalId::I:
            put3(sg.I, sg.dIdx, sg.dIdy);
            break;
        case GlobalId::N:
            put3(sg.N, z, z);
            break;
        case GlobalId::Ng:
            put3(sg.Ng, z, z);
            break;
        case GlobalId::u:
            put1(sg.u, sg.dudx, sg.dudy);
            break;
        case GlobalId::v:
            put1(sg.v, sg.dvdx, sg.dvdy);
            break;
        case GlobalId::dPdu:
            put3(sg.dPdu, z, z);
            break;
        case GlobalId::dPdv:
            put3(sg.dPdv, z, z);
            break;
        case GlobalId::Ps:
            put3(sg.Ps, sg.dPsdx, sg.dPsdy);
            break;
        case GlobalId::time:
            put1(sg.time, 0, 0);
            break;
        case GlobalId::dtime:
            put1(sg.dtime, 0, 0);
            break;
        case GlobalId::dPdtime:
            put3(sg.dPdtime, z, z);
            break;
        case GlobalId::Ci:
            *reinterpret_cast<const ClosureColor**>(st.heap + g.offset) = sg.Ci;
            break;
        case GlobalId::Other:
            break;
        }
    }
}

} // namespace

bool ShadingSystemImpl::executeInit(ShadingContext& ctx, ShaderGroup& group, ShaderGlobals& sg,
                                    bool run) {
    // Without a built program the error includes the build error, and ctx.prog is cleared so that
    // executeLayer and executeCleanup later return false.
    if (!group.program) {
        error("execute: shader group \"" + group.name.string() + "\" is not ready to run" +
              (group.buildError.empty() ? std::string() : ": " + group.buildError));
        ctx.prog = nullptr;
        return false;
    }
    const Program& prog = *group.program;
    if (ctx.boundSerial != prog.serial) ctx.bind(prog);
    ctx.prog = &prog;
    // Loaded with acquire ordering; a null result makes runLayer use the interpreter.
    ctx.code = prog.compiled.load(std::memory_order_acquire);
    // Per-execution state is reset: no layer run, no parameter resolved, closures reset, messages
    // no longer live, and status, loop count and nesting cleared.
    std::fill(ctx.layerRan.begin(), ctx.layerRan.end(), 0);
    std::fill(ctx.paramResolved.begin(), ctx.paramResolved.end(), 0);
    ctx.closures.reset();
    for (MessageRecord& m : ctx.messages) m.live = false;
    ctx.sg = &sg;
    ctx.status = Running;
    ctx.loopIterations = 0;
    ctx.nesting = 0;
    sg.context = &ctx;
    // With run false, the context is set up but the globals are not loaded.
    if (run) {
        ExecState st{ctx.heap, &ctx, &sg, &prog};
        loadGlobals(st, sg);
    }
    return true;
}

bool ShadingSystemImpl::executeLayer(ShadingContext& ctx, int layer) {
    // Returns false for a context without a program or a layer outside the program's range.
    if (!ctx.prog || layer < 0 || layer >= int(ctx.prog->layers.size())) return false;
    ExecState st{ctx.heap, &ctx, ctx.sg, ctx.prog};
    runLayer(st, layer);
    return true;
}

bool ShadingSystemImpl::executeCleanup(ShadingContext& ctx) {
    if (!ctx.prog) return false;
    // Ci is copied from the heap back to the globals, then any output still pending is flushed.
    if (ctx.prog->hasCi && ctx.sg)
        ctx.sg->Ci = *reinterpret_cast<ClosureColor**>(ctx.heap + ctx.prog->ciOffset);
    if (!ctx.output.empty()) {
        message(ctx.output);
        ctx.output.clear();
    }
    return true;
}

bool ShadingSystemImpl::execute(ShadingContext& ctx, ShaderGroup& group, ShaderGlobals& sg,
                                bool run) {
    if (!executeInit(ctx, group, sg, run)) return false;
    if (!run) return true;
    const Program& prog = *ctx.prog;
    // With no named entries, the last layer runs and first brings in the eager layers before it.
    // Otherwise the entries run in their order, and runLayer skips one already run through an
    // earlier entry's connection.
    if (prog.entryOrder.empty()) {
        executeLayer(ctx, int(prog.layers.size()) - 1);
    } else {
        for (int l : prog.entryOrder) executeLayer(ctx, l);
    }
    return executeCleanup(ctx);
}

} // namespace OSL
