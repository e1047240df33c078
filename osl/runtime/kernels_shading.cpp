// Shading-specific ops: closures, ray types and other sample state, connection queries,
// attributes from the renderer, messages between layers; and the op table's entry point.
#include "kernels_registry.h"

#include <OSL/dual.h>

namespace OSL {

namespace {

// ---- closures -----------------------------------------------------------------------------------

void kClosure(ExecState& st, const Instr& in) {
    // aux and iaux were set by selectShadingKernel: the renderer's closure entry and whether a
    // weight operand is present.
    const ClosureEntry& e = *static_cast<const ClosureEntry*>(in.aux);
    const bool weighted = in.iaux;
    // The weighted form is (result, weight, name, params...); the unweighted form is (result,
    // name, params...).
    const int firstParam = weighted ? 3 : 2;
    // A component weighted by zero contributes nothing: it is no closure at all.
    if (weighted && st.vec(in.args[1]) == Vec3(0.0f)) {
        *st.c(in.args[0]) = nullptr;
        return;
    }
    // The component lives in the context's closure arena, 16-byte aligned, with the entry's
    // parameter struct placed after the header. The memset leaves any parameter not supplied at
    // zero.
    auto* comp = static_cast<ClosureComponent*>(
        st.ctx->closures.allocate(sizeof(ClosureComponent) + size_t(e.structSize), 16));
    comp->id = e.id;
    comp->w = weighted ? st.vec(in.args[1]) : Vec3(1.0f);
    char* data = static_cast<char*>(comp->data());
    std::memset(data, 0, size_t(e.structSize));
    int a = firstParam;
    // Strings copy at most the field size. Ints and floats convert element by element, closures
    // copy one pointer, and any other type pairing leaves the field zeroed.
    auto copyParam = [&](const ClosureParam& p, const Operand& o) {
        char* dst = data + p.offset;
        const TypeDesc t = p.type;
        if (t.basetype == TypeDesc::STRING && o.isString) {
            std::memcpy(dst, st.p(o), std::min<size_t>(size_t(p.field_size), o.size));
        } else if (t.basetype == TypeDesc::INT || t.basetype == TypeDesc::FLOAT) {
            // Whole values, arrays included; a single number fills every slot.
            const int n = p.field_size / 4;
            const int have = std::max<int>(1, int(o.size / 4));
            for (int c = 0; c < n; ++c) {
                // If a three-float field gets one float, all three slots take element 0. If it
                // gets a two-element operand, slot 2 clamps to element 1.
                const int from = have == 1 ? 0 : std::min(c, have - 1);
                const float fv = o.isInt ? float(st.i(o)[from]) : st.f(o)[from];
                if (t.basetype == TypeDesc::INT)
                    reinterpret_cast<int*>(dst)[c] = o.isInt ? st.i(o)[from] : int(fv);
                else
                    reinterpret_cast<float*>(dst)[c] = fv;
            }
        } else if (t.basetype == TypeDesc::PTR && o.isClosure) {
            std::memcpy(dst, st.p(o), sizeof(void*));
        }
    };
    // Positional arguments fill the non-keyword parameters in declaration order, stopping early
    // when the arguments run out.
    for (const ClosureParam& p : e.params) {
        if (p.key) continue;
        if (a >= in.nargs) break;
        copyParam(p, in.args[a++]);
    }
    // Keyword arguments follow as (name, value) pairs.
    for (; a + 1 < in.nargs; a += 2) {
        // Each key is compared against every keyword parameter. Unmatched keys are ignored, as is
        // a final argument without a partner.
        const ustring key = *st.s(in.args[a]);
        for (const ClosureParam& p : e.params)
            if (p.key && key == p.key) copyParam(p, in.args[a + 1]);
    }
    *st.c(in.args[0]) = comp;
}

// Either operand may be the closure. A null closure or a zero weight gives no closure, and a
// weight of exactly one reuses the same closure without allocating.
void kClosureMul(ExecState& st, const Instr& in) {
    const Operand& A = in.args[1];
    const Operand& B = in.args[2];
    const ClosureColor* c = A.isClosure ? *st.c(A) : *st.c(B);
    const Operand& w = A.isClosure ? B : A;
    const Vec3 weight(st.comp(w, 0), st.comp(w, 1), st.comp(w, 2));
    if (!c || weight == Vec3(0.0f)) {
        *st.c(in.args[0]) = nullptr;
        return;
    }
    if (weight == Vec3(1.0f)) {
        *st.c(in.args[0]) = c;
        return;
    }
    auto* m = static_cast<ClosureMul*>(st.ctx->closures.allocate(sizeof(ClosureMul), 16));
    m->id = ClosureColor::MUL;
    m->weight = Color3(weight.x, weight.y, weight.z);
    m->closure = c;
    *st.c(in.args[0]) = m;
}
void kClosureAdd(ExecState& st, const Instr& in) {
    // A null operand stands for an empty closure, so the sum is the other operand, or null when
    // both are null.
    const ClosureColor* a = *st.c(in.args[1]);
    const ClosureColor* b = *st.c(in.args[2]);
    if (!a || !b) {
        *st.c(in.args[0]) = a ? a : b;
        return;
    }
    auto* s = static_cast<ClosureAdd*>(st.ctx->closures.allocate(sizeof(ClosureAdd), 16));
    s->id = ClosureColor::ADD;
    s->closureA = a;
    s->closureB = b;
    *st.c(in.args[0]) = s;
}
// Selected when a non-closure value is assigned to a closure, which leaves it empty.
void kClosureClear(ExecState& st, const Instr& in) {
    *st.c(in.args[0]) = nullptr;
}

// ---- sample state
// ---------------------------------------------------------------------------------

void kRaytype(ExecState& st, const Instr& in) {
    // -1 means the name was not constant, so it is looked up on every call. A name matching no ray
    // type leaves bit 0, so the result is 0; with duplicate names, the last match wins.
    int bit = in.iaux;
    if (bit < 0) {
        bit = 0;
        const ustring name = *st.s(in.args[1]);
        const auto& types = st.ctx->system->raytypes;
        for (size_t k = 0; k < types.size(); ++k)
            if (types[k] == name) bit = 1 << k;
    }
    *st.i(in.args[0]) = (st.sg->raytype & bit) != 0;
}
void kBackfacing(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = st.sg->backfacing;
}
void kSurfacearea(ExecState& st, const Instr& in) {
    // The area is stored with zero derivatives.
    st.store(in.args[0], 0, Dual2<float>(st.sg->surfacearea));
}
// This writes an answer fixed at selection time, as for isconnected and isconstant.
void kConstantInt(ExecState& st, const Instr& in) {
    *st.i(in.args[0]) = in.iaux;
}
void kNop(ExecState&, const Instr&) {}

// ---- attributes
// -------------------------------------------------------------------------------------

void kGetattribute(ExecState& st, const Instr& in) {
    // Forms: (R, name, dest), (R, object, name, dest), (R, name, index, dest),
    // (R, object, name, index, dest).
    const Operand& R = in.args[0];
    // The destination is always last, and the form counts as indexed when the operand before it is
    // an int.
    const Operand& dest = in.args[in.nargs - 1];
    const bool indexed = in.args[in.nargs - 2].isInt;
    // Without the index, four operands means an object name is present. (R, object, name, index,
    // dest) gives 5-1 = 4, so the name is at 2. (R, name, index, dest) gives 3, so the name is at
    // 1.
    const int nameArg = (in.nargs - (indexed ? 1 : 0)) == 4 ? 2 : 1;
    const ustring object = nameArg == 2 ? *st.s(in.args[1]) : ustring();
    const ustring name = *st.s(in.args[nameArg]);
    const int index = indexed ? *st.i(in.args[in.nargs - 2]) : -1;
    TypeDesc type = dest.type;
    if (indexed) type = type.elementtype();
    ShadingSystemImpl& sys = *st.ctx->system;
    const ShaderGroup& g = *st.prog->group;
    bool ok = false;
    void* val = st.p(dest);
    // The built-in names are answered locally only without an object or index. Every other query
    // goes to the renderer, and fails when there is none.
    if (object.empty() && !indexed) {
        const std::string_view n = name.string();
        auto putString = [&](ustring s) {
            if (type == TypeString) *static_cast<ustring*>(val) = s, ok = true;
        };
        if (n == "osl:version") {
            // osl:version is only answered for an int destination, and the shader: names only for
            // a string one.
            if (type == TypeInt) *static_cast<int*>(val) = OSL_VERSION, ok = true;
        } else if (n == "shader:shadername") {
            putString(g.layers[in.layer].master->name);
        } else if (n == "shader:layername") {
            putString(g.layers[in.layer].layername);
        } else if (n == "shader:groupname") {
            putString(g.name);
        } else {
            ok = sys.renderer &&
                 sys.renderer->get_attribute(st.sg, dest.derivs, object, type, name, val);
        }
    } else if (sys.renderer) {
        if (indexed) {
            // The element's address is offset by the index clamped at zero, but the renderer still
            // receives the original index.
            const uint32_t elem = dest.size / std::max<int>(1, dest.arraylen);
            val = st.heap + dest.offset + uint32_t(std::max(0, index)) * elem;
            ok = sys.renderer->get_array_attribute(st.sg, false, object, type, name, index, val);
        } else {
            ok = sys.renderer->get_attribute(st.sg, dest.derivs, object, type, name, val);
        }
    }
    // Only a failed non-indexed lookup into a destination with derivatives gets its derivatives
    // zeroed.
    if (!ok || !dest.derivs || indexed) {
        if (dest.derivs && !indexed) st.zeroDerivs(dest);
    }
    *st.i(R) = ok;
}

// ---- messages
// ---------------------------------------------------------------------------------------

const MasterOp& sourceOf(const ExecState& st, const Instr& in) {
    // This maps the instruction back to its master op for source file and line in messages.
    return st.prog->group->layers[size_t(in.layer)].master->ops[size_t(in.masterOp)];
}

std::string where(const ustring& file, int line) {
    return file.string() + ":" + std::to_string(line);
}

// This is a linear search over live records; at most one live record per name is created here.
MessageRecord* findMessage(ShadingContext& ctx, ustring name) {
    for (MessageRecord& m : ctx.messages)
        if (m.live && m.name == name) return &m;
    return nullptr;
}

// A slot that is no longer live is reused before the list grows.
MessageRecord& newMessage(ShadingContext& ctx) {
    for (MessageRecord& m : ctx.messages)
        if (!m.live) return m;
    ctx.messages.emplace_back();
    return ctx.messages.back();
}

// PTR types are reported as closure color.
std::string typeName(TypeDesc t) {
    return t.basetype == TypeDesc::PTR ? std::string("closure color") : std::string(t.c_str());
}

// A name may be set only once. A record left by a strict-mode failed query gets its own error
// naming where it was queried.
void kSetmessage(ExecState& st, const Instr& in) {
    const ustring name = *st.s(in.args[0]);
    const Operand& v = in.args[1];
    ShadingContext& ctx = *st.ctx;
    const MasterOp& op = sourceOf(st, in);
    if (MessageRecord* old = findMessage(ctx, name)) {
        if (old->queriedOnly)
            shaderError(st, in,
                        "message \"" + name.string() +
                            "\" was queried before being set (queried here: " +
                            where(old->file, old->line) + ") setting it now (" +
                            where(op.sourcefile, op.line) + ") would lead to inconsistent results");
        else
            shaderError(st, in,
                        "message \"" + name.string() +
                            "\" already exists (created here: " + where(old->file, old->line) +
                            ") cannot set again from " + where(op.sourcefile, op.line));
        return;
    }
    MessageRecord& rec = newMessage(ctx);
    rec.live = true;
    rec.queriedOnly = false;
    rec.name = name;
    rec.type = v.type;
    rec.layer = in.layer;
    rec.derivs = v.derivs;
    rec.file = op.sourcefile;
    rec.line = op.line;
    // With derivatives, the record holds the value followed by its two derivative blocks, three
    // times the value size.
    rec.data.assign(st.heap + v.offset, st.heap + v.offset + v.size * (v.derivs ? 3 : 1));
}

// The forms are (R, name, dest) and (R, source, name, dest).
void kGetmessage(ExecState& st, const Instr& in) {
    const bool hasSource = in.nargs == 4;
    const ustring source = hasSource ? *st.s(in.args[1]) : ustring();
    const ustring name = *st.s(in.args[hasSource ? 2 : 1]);
    const Operand& dest = in.args[in.nargs - 1];
    ShadingContext& ctx = *st.ctx;
    // Only what the last trace() found comes from the renderer; any other source names the
    // messages layers set.
    if (source == "trace") {
        ShadingSystemImpl& sys = *ctx.system;
        const bool ok = sys.renderer && sys.renderer->getmessage(st.sg, source, name, dest.type,
                                                                 st.p(dest), dest.derivs);
        *st.i(in.args[0]) = ok;
        return;
    }
    const MasterOp& op = sourceOf(st, in);
    MessageRecord* m = findMessage(ctx, name);
    // The result is 0 in either case.
    if (!m) {
        // A failed query is remembered, so that setting the message later is reported, only
        // while messages are strict.
        *st.i(in.args[0]) = 0;
        if (!ctx.system->strictMessages) return;
        MessageRecord& rec = newMessage(ctx);
        rec.live = true;
        rec.queriedOnly = true;
        rec.name = name;
        rec.file = op.sourcefile;
        rec.line = op.line;
        *st.i(in.args[0]) = 0;
        return;
    }
    // A record that was only queried reports absence without an error.
    if (m->queriedOnly) {
        *st.i(in.args[0]) = 0;
        return;
    }
    // The destination type must match the stored type exactly, or the fetch fails with an error.
    if (m->type != dest.type) {
        shaderError(st, in,
                    "type mismatch for message \"" + name.string() + "\" (created as " +
                        typeName(m->type) + " here: " + where(m->file, m->line) +
                        ") cannot fetch as " + typeName(dest.type) + " from " +
                        where(op.sourcefile, op.line));
        *st.i(in.args[0]) = 0;
        return;
    }
    std::memcpy(st.p(dest), m->data.data(), dest.size);
    // Derivatives are copied when both sides carry them, and zeroed when only the destination
    // does.
    if (dest.derivs) {
        if (m->derivs)
            std::memcpy(st.heap + dest.offset + dest.size, m->data.data() + dest.size,
                        2 * dest.size);
        else
            st.zeroDerivs(dest);
    }
    *st.i(in.args[0]) = 1;
}

// Control-flow ops only get a Flow tag. functioncall and functioncall_nr share FunctionCall.
bool isFlowOp(std::string_view op, Flow& flow) {
    static const std::pair<const char*, Flow> table[] = {{"if", Flow::If},
                                                         {"for", Flow::For},
                                                         {"while", Flow::While},
                                                         {"dowhile", Flow::DoWhile},
                                                         {"functioncall", Flow::FunctionCall},
                                                         {"functioncall_nr", Flow::FunctionCall},
                                                         {"return", Flow::Return},
                                                         {"break", Flow::Break},
                                                         {"continue", Flow::Continue},
                                                         {"exit", Flow::Exit},
                                                         {"end", Flow::End}};
    for (const auto& e : table)
        if (op == e.first) {
            flow = e.second;
            return true;
        }
    return false;
}

} // namespace

// Like the other families, this returns 1 when it chose a kernel, -1 after k.fail, and 0 for ops
// it does not handle.
int selectShadingKernel(KernelChoice& k) {
    const std::string_view op = k.op.string();
    const int n = k.nargs();
    if (op == "closure" && n >= 2) {
        // A non-string argument 1 is taken to be the weight.
        const bool weighted = !k.arg(1).isString;
        const Operand& nameOp = k.arg(weighted ? 2 : 1);
        if (!nameOp.isString || !nameOp.isConst)
            return k.fail("closure name is not a constant"), -1;
        const ustring name =
            *reinterpret_cast<const ustring*>(k.prog.initImage.data() + nameOp.offset);
        const ClosureEntry* e = k.sys.findClosure(name);
        if (!e)
            return k.fail("Closure '" + name.string() +
                          "' is not supported by the current renderer"),
                   -1;
        k.in.fn = kClosure;
        k.in.aux = e;
        k.in.iaux = weighted;
        return 1;
    }
    if (n == 3 && k.arg(0).isClosure) {
        if (op == "mul") return k.in.fn = kClosureMul, 1;
        if (op == "add") return k.in.fn = kClosureAdd, 1;
    }
    if (op == "assign" && n == 2 && k.arg(0).isClosure && !k.arg(1).isClosure)
        return k.in.fn = kClosureClear, 1;
    if (op == "raytype" && n == 2) {
        k.in.fn = kRaytype;
        k.in.iaux = -1;
        // A constant name is resolved once here, with the same rules kRaytype applies per call.
        if (k.arg(1).isConst) {
            const ustring name =
                *reinterpret_cast<const ustring*>(k.prog.initImage.data() + k.arg(1).offset);
            k.in.iaux = 0;
            for (size_t t = 0; t < k.sys.raytypes.size(); ++t)
                if (k.sys.raytypes[t] == name) k.in.iaux = 1 << t;
        }
        return 1;
    }
    if (op == "backfacing" && n == 1) return k.in.fn = kBackfacing, 1;
    if (op == "surfacearea" && n == 1) return k.in.fn = kSurfacearea, 1;
    if (op == "isconnected" && n == 2) {
        // The answer is computed once from the group's connections: bit 1 if the symbol is a
        // connection destination, bit 2 if it is a source. A symbol used both ways gives 3.
        const ShaderSymbol& sym = k.prog.symbols[size_t(k.arg(1).symbol)];
        // A struct is connected when the struct or any of its fields, at any depth, is.
        auto isOrWithin = [&](int layer, int symbol) {
            if (layer != sym.layer || symbol < 0) return false;
            const auto& symbols = k.prog.group->layers[size_t(layer)].master->symbols;
            // The walk follows structParent links from the connected symbol upward until it
            // reaches the queried symbol or a negative index.
            for (int s = symbol; s >= 0 && size_t(s) < symbols.size();
                 s = symbols[size_t(s)].structParent)
                if (s == sym.masterSymbol) return true;
            return false;
        };
        int r = 0;
        for (const Connection& c : k.prog.group->connections) {
            if (isOrWithin(c.dst.layer, c.dst.symbol)) r |= 1;
            if (isOrWithin(c.src.layer, c.src.symbol)) r |= 2;
        }
        k.in.fn = kConstantInt;
        k.in.iaux = r;
        return 1;
    }
    if (op == "isconstant" && n == 2) {
        k.in.fn = kConstantInt;
        // The operand's own constant flag decides the answer at selection time.
        k.in.iaux = k.arg(1).isConst;
        return 1;
    }
    if (op == "getattribute" && n >= 3 && n <= 5) return k.in.fn = kGetattribute, 1;
    if (op == "setmessage" && n == 2) return k.in.fn = kSetmessage, 1;
    if (op == "getmessage" && (n == 3 || n == 4)) return k.in.fn = kGetmessage, 1;
    if (op == "nop" || op == "useparam") return k.in.fn = kNop, 1;
    return 0;
}

// Flow ops are tagged first. The families are then tried in order: the first positive answer wins
// and the first negative one stops with the error its k.fail recorded. Only when all return 0 is
// the generic error set.
bool selectKernel(ShadingSystemImpl& sys, Program& prog, Instr& in, ustring opname,
                  std::string& error) {
    Flow flow;
    if (isFlowOp(opname.string(), flow)) {
        in.flow = flow;
        in.fn = kNop;
        return true;
    }
    KernelChoice k{sys, prog, in, opname, error};
    for (auto family : {selectShadingKernel, selectMathKernel, selectDataKernel, selectStringKernel,
                        selectNoiseKernel, selectGaborKernel, selectSplineKernel, selectColorKernel,
                        selectTextureKernel, selectLibraryKernel}) {
        const int r = family(k);
        if (r > 0) return true;
        if (r < 0) return false;
    }
    error = "unsupported op \"" + opname.string() + "\" with these argument types";
    return false;
}

InlineKernel shadingInlineKernel(Kernel fn) {
    // Only the nop kernel has an inline form; every other kernel gets an empty InlineKernel.
    return fn == kNop ? InlineKernel{InlineOp::Nop} : InlineKernel{};
}

} // namespace OSL
