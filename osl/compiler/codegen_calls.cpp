// Calls: overload resolution of user and built-in functions, the ops a built-in becomes (with
// format checks and derivative hints), user-defined operators, and inlining of user functions.
#include "codegen.h"
#include "codegen_internal.h"
#include "format_check.h"

#include <algorithm>
#include <functional>

namespace OSL::pvt {

// How well an argument of type `arg` fits a parameter of type `param`, on oslc's scale: an
// exact match scores highest, then int to float, a sized array for an unsized one, and the
// conversions between triples (spatial ones closer to each other than to colour) before a
// float or int widened to a triple or matrix. 0: no match.
enum : int {
    kExact = 100,
    kIntToFloat = 77,
    kArrayToUnsized = 44,
    kEquivalentArray = 40, // our own: an unsized array of an equivalent element type
    kSpatial = 32,
    kTriple = 27,
    kWiden = 23,
    kExtraArg = 1,
};

static int scoreType(const TypeSpec& param, const TypeSpec& arg) {
    if (arg == param) return kExact;
    if (param.is_closure_based() || arg.is_closure_based()) {
        if (!param.is_closure_based() || !arg.is_closure_based()) return 0;
        if (param.is_unsized_array() && arg.is_array()) return kArrayToUnsized;
        return param.is_array() == arg.is_array() ? kWiden : 0;
    }
    if (param.is_unsized_array() && arg.is_array()) {
        if (arg.elementtype() == param.elementtype()) return kArrayToUnsized;
        return equivalent(arg.elementtype(), param.elementtype()) ? kEquivalentArray : 0;
    }
    if (arg.is_array() || param.is_array()) return equivalent(arg, param) ? kWiden : 0;
    if (arg.is_structure_based() || param.is_structure_based())
        return equivalent(arg, param) ? kWiden : 0;
    if (arg.is_scalarnum() && param.is_scalarnum()) return param.is_int() ? 0 : kIntToFloat;
    if (arg.is_vectriple() && param.is_vectriple()) return kSpatial;
    if (arg.is_triple() && param.is_triple()) return kTriple;
    if (param.is_float_based() && (arg.is_float() || arg.is_int())) return kWiden;
    return 0;
}

// An output argument is written back through the caller's variable: its type must already fit.
static int scoreOutput(const TypeSpec& param, const TypeSpec& arg) {
    if (arg == param) return kExact;
    if (param.is_unsized_array() && arg.is_array()) {
        if (arg.elementtype() == param.elementtype()) return kArrayToUnsized;
        return equivalent(arg.elementtype(), param.elementtype()) ? kEquivalentArray : 0;
    }
    if ((arg.is_structure_based() || param.is_structure_based()) && equivalent(arg, param))
        return kWiden;
    return 0;
}

bool isTableBuiltin(const std::string& name) {
    static const std::string table =
        " area arraylength bump calculatenormal cellnoise concat dict_find dict_next dict_value"
        " Dx Dy Dz displace environment error exit filterwidth format fprintf getattribute"
        " getmessage gettextureinfo hashnoise isconnected isconstant noise pnoise"
        " pointcloud_search pointcloud_get pointcloud_write printf psnoise random regex_match"
        " regex_search setmessage sincos snoise spline splineinverse split surfacearea texture"
        " texture3d trace warning ";
    return table.find(" " + name + " ") != std::string::npos;
}

static int returnRank(const TypeSpec& t) {
    if (t.is_float()) return 0;
    if (t.is_int()) return 1;
    if (t.is_color()) return 2;
    if (t.is_vector()) return 3;
    if (t.is_point()) return 4;
    if (t.is_normal()) return 5;
    if (t.is_matrix()) return 6;
    if (t.is_string()) return 7;
    if (t.is_closure()) return 8;
    if (t.is_structure_based()) return 9;
    return 10;
}

static bool sameSignature(const FunctionSymbol& a, const FunctionSymbol& b) {
    if (!(a.ret == b.ret) || a.params.size() != b.params.size() || a.variadic != b.variadic)
        return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (!(a.params[i].type == b.params[i].type)) return false;
    return true;
}

bool CodeGen::functionVisible(const FunctionSymbol& f) const {
    if (!f.scope) return true;
    for (const auto& frame : m_inline)
        if (frame.fn->decl == f.scope) return true;
    return false;
}

// Whether the `{...}` list `e` builds a whole `t` as a function argument: every element, field
// and component given (a shorter list could match another overload added later). Leaves are
// judged by what they are when that is known without compiling them.
static bool leafFits(const Node* k, const TypeSpec& t) {
    TypeSpec leaf;
    if (k->kind == NodeKind::IntLit)
        leaf = TypeSpec(TypeDesc::TypeInt);
    else if (k->kind == NodeKind::FloatLit)
        leaf = TypeSpec(TypeDesc::TypeFloat);
    else if (k->kind == NodeKind::StringLit)
        leaf = TypeSpec(TypeDesc::TypeString);
    else
        return true;
    if (t.is_closure()) return k->kind == NodeKind::IntLit && k->intValue == 0;
    return assignable(t, leaf);
}

static bool initListFits(const Node* e, const TypeSpec& t) {
    const size_t n = e->kids.size();
    if (n == 0) return false;
    auto element = [](const Node* k, const TypeSpec& et) {
        return k->kind == NodeKind::InitList ? initListFits(k, et) : leafFits(k, et);
    };
    if (t.is_array()) {
        if (t.is_sized_array() && int(n) != t.arraylength()) return false;
        for (const auto& k : e->kids)
            if (!element(k.get(), t.elementtype())) return false;
        return true;
    }
    if (t.is_structure()) {
        StructSpec* spec = t.structspec();
        if (int(n) != spec->numfields()) return false;
        for (size_t i = 0; i < n; ++i)
            if (!element(e->kid(i), spec->field(int(i)).type)) return false;
        return true;
    }
    for (const auto& k : e->kids)
        if (k->kind == NodeKind::InitList) return false;
    const TypeSpec num(TypeDesc::TypeFloat);
    if (t.is_triple() || t.is_matrix()) {
        const size_t want = t.is_matrix() ? 16 : 3;
        const bool space = n == want + 1 && e->kid(0)->kind == NodeKind::StringLit;
        if (n == 1) return leafFits(e->kid(0), t);
        if (n != want && !space) return false;
        for (size_t i = space ? 1 : 0; i < n; ++i)
            if (!leafFits(e->kid(i), num)) return false;
        return true;
    }
    if (t.is_int() || t.is_float()) return n == 1 && leafFits(e->kid(0), num);
    return false;
}

TypeSpec CodeGen::initListTarget(const Node* call, size_t idx,
                                 const std::vector<TypeSpec>& before) {
    auto it = m_functions.find(call->name);
    if (it == m_functions.end()) return TypeSpec();
    const size_t nargs = call->kids.size();
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        const FunctionSymbol& f = **r;
        if (!functionVisible(f) || idx >= f.params.size() || nargs < f.params.size() ||
            (!f.variadic && nargs > f.params.size()))
            continue;
        bool ok = initListFits(call->kid(idx), f.params[idx].type);
        for (size_t j = 0; ok && j < before.size(); ++j) {
            const auto& p = f.params[j];
            if (call->kid(j)->kind == NodeKind::InitList)
                ok = p.type == before[j];
            else
                ok = (p.output ? scoreOutput(p.type, before[j]) : scoreType(p.type, before[j])) > 0;
        }
        if (ok) return f.params[idx].type;
    }
    return TypeSpec();
}

FunctionSymbol* CodeGen::resolveOverload(const std::string& name,
                                         const std::vector<TypeSpec>& argTypes, const Node* at,
                                         const TypeSpec* expected, bool report,
                                         const std::vector<bool>* lists) {
    auto it = m_functions.find(name);
    std::string argSig;
    for (size_t i = 0; i < argTypes.size(); ++i) {
        const bool list = lists && i < lists->size() && (*lists)[i];
        argSig += (i ? ", " : "") + (list ? std::string("initializer-list") : argTypes[i].string());
    }
    // Nothing of that name: oslc says so, then finds no candidate for the call either.
    auto undeclared = [&] {
        if (!report) return;
        error(at, "function '" + name + "' was not declared in this scope");
        error(at, "No matching function call to '" + name + " (" + argSig + ")'");
    };
    if (it == m_functions.end()) {
        undeclared();
        return nullptr;
    }
    // The latest declaration comes first, and hides an earlier one of the same signature (a
    // user's own `color noise (point)` replaces the library's, not its float sibling).
    std::vector<FunctionSymbol*> visible;
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
        FunctionSymbol* f = r->get();
        if (!functionVisible(*f)) continue;
        bool hidden = std::any_of(visible.begin(), visible.end(),
                                  [&](FunctionSymbol* v) { return sameSignature(*v, *f); });
        if (!hidden) visible.push_back(f);
    }
    if (visible.empty()) {
        undeclared();
        return nullptr;
    }
    std::vector<FunctionSymbol*> best;
    int bestScore = 0;
    for (FunctionSymbol* f : visible) {
        if (argTypes.size() < f->params.size() ||
            (!f->variadic && argTypes.size() > f->params.size()))
            continue;
        int total = 0;
        for (size_t i = 0; i < f->params.size() && total >= 0; ++i) {
            const auto& p = f->params[i];
            int c = p.output ? scoreOutput(p.type, argTypes[i]) : scoreType(p.type, argTypes[i]);
            total = c == 0 ? -1 : total + c;
        }
        if (total < 0) continue;
        total += kExtraArg * int(argTypes.size() - f->params.size());
        if (total < bestScore) continue;
        if (total > bestScore) best.clear();
        bestScore = total;
        best.push_back(f);
    }
    auto location = [](FunctionSymbol* f) {
        if (f->builtin && f->file == "stdosl.h" && isTableBuiltin(f->name))
            return "    " + f->signature() + "\n";
        return "    " + f->file + ":" + std::to_string(f->line) + "\t" + f->signature() + "\n";
    };
    if (best.empty()) {
        if (report) {
            std::string msg =
                "No matching function call to '" + name + " (" + argSig + ")'\n  Candidates are:\n";
            for (FunctionSymbol* f : visible) msg += location(f);
            msg.pop_back();
            error(at, msg);
        }
        return nullptr;
    }
    if (best.size() == 1) return best[0];
    // Equally good arguments: the return type the context wants decides, when one fits best.
    FunctionSymbol* chosen = nullptr;
    int bestR = -1;
    bool tied = false;
    for (FunctionSymbol* f : best) {
        int r = expected ? scoreType(*expected, f->ret) : 0;
        if (r > bestR) {
            bestR = r;
            chosen = f;
            tied = false;
        } else if (r == bestR) {
            tied = true;
        }
    }
    if (!tied) return chosen;
    // Still undecided: prefer by return type (float, int, color, vector, point, normal, matrix,
    // string, closure, struct, void), and say so.
    std::stable_sort(best.begin(), best.end(), [](FunctionSymbol* a, FunctionSymbol* b) {
        return returnRank(a->ret) < returnRank(b->ret);
    });
    int structs = int(std::count_if(best.begin(), best.end(),
                                    [](FunctionSymbol* f) { return f->ret.is_structure_based(); }));
    // Our library spells some built-ins with more overloads than oslc's table has: ties among
    // those alone are not worth a message.
    bool user = std::any_of(best.begin(), best.end(),
                            [](FunctionSymbol* f) { return f->file != "stdosl.h"; });
    if (report && user) {
        std::string msg = "Ambiguous call to '" + name + " (" + argSig + ")'\n";
        if (structs > 1) {
            msg += "  Candidates are:\n";
            for (FunctionSymbol* f : best) msg += location(f);
            msg.pop_back();
            error(at, msg);
            return best[0];
        }
        msg += "  Chosen function is:\n" + location(best[0]) + "  Other candidates are:\n";
        for (size_t i = 1; i < best.size(); ++i) msg += location(best[i]);
        msg.pop_back();
        warning(at, msg);
    }
    return best[0];
}

Symbol* CodeGen::call(const Node* e, const TypeSpec* expected, Symbol* dest) {
    auto st = m_structs.find(e->name);
    if (st != m_structs.end()) return structCtor(e, st->second);
    bool shadowed = false;
    for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it)
        if (it->vars.count(e->name)) shadowed = true;
    std::vector<Symbol*> args;
    std::vector<LRef> refs;
    std::vector<TypeSpec> types;
    std::vector<bool> lists; // which arguments are `{...}` lists
    // Casting one triple to another changes no bits: the function gets the value itself, and
    // the cast's type chooses the overload (ops that treat points, vectors and normals
    // differently say so in their names).
    for (const auto& k : e->kids) {
        const Node* a = k.get();
        LRef r;
        if (a->kind == NodeKind::TypeCtor && a->isCast && a->kids.size() == 1 && !m_checkOnly) {
            TypeSpec t = resolveType(a->typeName, a);
            if (t.is_triple()) {
                Symbol* v = expr(a->kid(0), &t); // the cast steers an overloaded call
                const bool same = v->type.is_triple() && !v->type.is_array();
                args.push_back(same ? v : construct(a, t, {v}));
                refs.push_back(r);
                types.push_back(t);
                continue;
            }
        }
        if (a->kind == NodeKind::VarRef || a->kind == NodeKind::Index ||
            a->kind == NodeKind::Field) {
            r = lvalue(a, false);
            args.push_back(load(r, a));
            const_cast<Node*>(a)->type = args.back()->type;
        } else {
            if (a->kind == NodeKind::InitList) {
                // `{...}` takes its type from the parameter it is passed to: the first
                // candidate (latest declared) that it can build and that the arguments before
                // it fit. Without one the call matches nothing, and says so.
                TypeSpec t = initListTarget(e, refs.size(), types);
                lists.resize(e->kids.size(), false);
                lists[refs.size()] = true;
                args.push_back(t.is_unknown() ? temp(TypeSpec()) : initList(a, t));
            } else {
                // As in oslc, an argument is wanted with the type the call itself is wanted
                // as: it only decides between overloads that fit the argument equally well
                // (`color c = mix (a, b, noise (P))` mixes by the colour noise).
                const bool wanted = expected && !expected->is_void() && !expected->is_unknown();
                args.push_back(expr(a, wanted ? expected : nullptr));
            }
        }
        refs.push_back(r);
        types.push_back(args.back()->type);
    }
    m_curLine = e->line;
    m_curFile = e->file;
    if (shadowed) {
        error(e, "'" + e->name + "' is not a function");
        std::string argSig;
        for (size_t i = 0; i < types.size(); ++i) argSig += (i ? ", " : "") + types[i].string();
        error(e, "No matching function call to '" + e->name + " (" + argSig + ")'");
        return temp(kFloat);
    }
    // isconnected and isconstant take any single value, a whole struct included: the struct's
    // own symbol is the argument (the renderer looks through it to its fields).
    const bool structQuery = (e->name == "isconnected" || e->name == "isconstant") &&
                             types.size() == 1 && types[0].is_structure() &&
                             !resolveOverload(e->name, types, e, expected, false, &lists);
    if (structQuery) {
        Symbol* r = temp(kInt);
        emit(e->name, {r, args[0]});
        return r;
    }
    FunctionSymbol* fn = resolveOverload(e->name, types, e, expected, true, &lists);
    if (!fn) return temp(TypeSpec());
    const_cast<Node*>(e)->func = fn;
    // Output arguments must be writable.
    for (size_t i = 0; i < fn->params.size() && i < args.size(); ++i) {
        if (!fn->params[i].output) continue;
        if (!refs[i].valid()) {
            error(e, "Cannot pass an expression as output argument " + std::to_string(i + 1) +
                         " of " + fn->name + "()");
            continue;
        }
        // A built-in writes straight into what it is given: a parameter of the function being
        // inlined stands for the caller's own variable, so oslc lets it through (only a user
        // function's output parameter makes a promise to check).
        if (fn->builtin) continue;
        checkWritable(refs[i].sym, e,
                      ", as passed to function " + fn->name + "() as arg " + std::to_string(i + 1) +
                          " (output parameter \"" + fn->params[i].name + "\")");
    }
    bool formatChecked = fn->builtin && isFormatFunction(fn->name) && fn->file == "stdosl.h" &&
                         checkFormatCall(fn, e, types);
    if (fn->builtin) return builtinCall(fn, e, args, refs, expected, formatChecked);
    // The result goes straight into `dest` unless an argument reads it, or an output argument
    // is one of its components (stored back after the call).
    if (dest && !canTarget(dest, fn->ret)) dest = nullptr;
    for (const LRef& r : refs)
        if (dest && r.sym == dest) dest = nullptr;
    for (Symbol* a : args)
        if (dest && rootOf(a) == rootOf(dest)) dest = nullptr;
    return inlineCall(fn, e, args, refs, dest);
}

// Checks the values of a printf-like call against its format string, when that is a literal.
// True when the format was checked (its messages then cover struct values too).
bool CodeGen::checkFormatCall(FunctionSymbol* fn, const Node* e,
                              const std::vector<TypeSpec>& types) {
    size_t formatIndex = fn->name == "fprintf" ? 1 : 0;
    const Node* format = formatIndex < e->kids.size() ? e->kids[formatIndex].get() : nullptr;
    if (!format || format->kind != NodeKind::StringLit) {
        warning(e, fn->name + "() uses a format string that is not a constant.");
        return false;
    }
    std::vector<TypeSpec> values(types.begin() + formatIndex + 1, types.end());
    std::string msg =
        checkFormatArguments(fn->name, format->stringValue, values, int(formatIndex) + 2);
    if (!msg.empty()) error(e, msg);
    return true;
}

// The arguments (counted from the result, 0) whose derivatives an op reads, written to the OSO as
// %argderivs so that the renderer keeps derivatives for them: the value being differentiated,
// texture coordinates when no explicit derivatives follow them, and the position (and period)
// arguments of a named noise.
static std::vector<int> derivativeArgs(const std::string& op, const std::vector<Symbol*>& a) {
    const auto isString = [&](size_t i) { return i < a.size() && a[i] && a[i]->type.is_string(); };
    if (op == "Dx" || op == "Dy" || op == "Dz" || op == "area" || op == "filterwidth" ||
        op == "calculatenormal")
        return {1};
    if (op == "texture" && (a.size() == 4 || isString(4))) return {2, 3};
    if ((op == "texture3d" || op == "environment") && (a.size() == 3 || isString(3))) return {2};
    if (op == "trace") return {1, 2};
    if ((op == "noise" || op == "pnoise") && isString(1)) {
        std::vector<int> r;
        for (size_t i = 2; i < a.size() && !isString(i); ++i) r.push_back(int(i));
        return r;
    }
    return {};
}

Symbol* CodeGen::builtinCall(FunctionSymbol* fn, const Node* e, std::vector<Symbol*>& args,
                             std::vector<LRef>& refs, const TypeSpec*, bool formatChecked) {
    std::vector<Symbol*> opargs;
    std::string rw;
    Symbol* result = nullptr;
    if (!fn->ret.is_void()) {
        result = temp(fn->ret);
        opargs.push_back(result);
        rw += 'w';
    }
    if (fn->isClosure) {
        opargs.push_back(constString(fn->name));
        rw += 'r';
    }
    std::vector<std::pair<size_t, Symbol*>> writeBacks;
    bool nextIsOutput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        Symbol* a = args[i];
        bool out = i < fn->params.size() && fn->params[i].output;
        if (i >= fn->params.size()) {
            if (a->type.is_structure_based()) {
                if (!formatChecked)
                    error(e, "struct '" + a->type.structspec()->name().string() +
                                 "' is not a valid argument");
                continue;
            }
            // Optional texture/attribute arguments named "alpha" etc. are written by the op.
            out = nextIsOutput;
            nextIsOutput = false;
            if (a->isConst() && a->type.is_string() && !a->svals.empty()) {
                const std::string& s = a->svals[0];
                nextIsOutput =
                    (s == "alpha" || s == "errormessage") &&
                    (fn->name == "texture" || fn->name == "texture3d" || fn->name == "environment");
            }
        } else if (!out) {
            a = convert(a, fn->params[i].type, e);
        }
        if (out && (refs[i].index || refs[i].comp)) {
            Symbol* t = temp(a->type);
            writeBacks.push_back({i, t});
            a = t;
        }
        opargs.push_back(a);
        rw += out ? 'w' : 'r';
    }
    m_curLine = e->line;
    const std::string opname = fn->isClosure        ? std::string("closure")
                               : fn->opname.empty() ? fn->name
                                                    : fn->opname;
    int op = emit(opname, opargs, rw);
    (*m_ops)[op].argDerivs = derivativeArgs(opname, opargs);
    for (auto& wb : writeBacks) store(refs[wb.first], wb.second, e);
    return result ? result : voidValue();
}

Symbol* CodeGen::voidValue() {
    if (!m_void) {
        m_pool.push_back(std::make_unique<Symbol>());
        m_void = m_pool.back().get();
        m_void->type = TypeSpec(TypeDesc(TypeDesc::NONE));
        m_void->name = "$void";
    }
    return m_void;
}

Symbol* CodeGen::operatorCall(const std::string& opname, const std::vector<Symbol*>& args,
                              const Node* at, Symbol* dest) {
    if (!m_functions.count(opname)) return nullptr;
    std::vector<TypeSpec> types;
    for (Symbol* a : args) types.push_back(a->type);
    FunctionSymbol* fn = resolveOverload(opname, types, at, nullptr, false);
    if (!fn) return nullptr;
    std::vector<Symbol*> callArgs = args;
    std::vector<LRef> refs(args.size());
    if (fn->builtin) return builtinCall(fn, at, callArgs, refs, nullptr);
    return inlineCall(fn, at, callArgs, refs, canTarget(dest, fn->ret) ? dest : nullptr);
}

Symbol* CodeGen::inlineCall(FunctionSymbol* fn, const Node* e, std::vector<Symbol*>& args,
                            std::vector<LRef>& refs, Symbol* dest) {
    for (const auto& f : m_inline)
        if (f.fn == fn) {
            error(e, "Recursive call to function '" + fn->name + "' is not allowed");
            return temp(fn->ret.is_void() ? kFloat : fn->ret);
        }
    if (m_inline.size() > 64) {
        error(e, "function calls nested too deeply");
        return temp(kFloat);
    }
    if (m_checkOnly && m_currentFunction) {
        // While checking a function on its own, a call only needs its types.
        Symbol* r = fn->ret.is_void() ? voidValue() : temp(fn->ret);
        return r;
    }
    const Node* decl = fn->decl;
    int callop = emit("functioncall", {constString(fn->name)}, "r");
    Symbol* result = fn->ret.is_void() ? nullptr : dest ? dest : temp(fn->ret);
    std::vector<std::pair<size_t, Symbol*>> writeBacks;
    auto savedScopes = std::move(m_scopes);
    int savedShaderDepth = m_shaderScopeDepth;
    m_shaderScopeDepth = -1;
    m_scopes.clear();
    m_scopes.push_back(savedScopes.front()); // global scope only
    pushScope();
    for (size_t i = 0; i < fn->params.size(); ++i) {
        const auto& p = fn->params[i];
        Symbol* a = args[i];
        if (p.output) {
            const TypeSpec& at = refs[i].valid() ? refs[i].sym->type : a->type;
            bool sameArray = p.type.is_unsized_array() && at.is_array() &&
                             equivalent(at.elementtype(), p.type.elementtype());
            if (refs[i].valid() && !refs[i].index && !refs[i].comp &&
                (equivalent(at, p.type) || sameArray)) {
                a = refs[i].sym;
            } else if (refs[i].valid() && a->symtype == SymTypeTemp &&
                       equivalent(a->type, p.type)) {
                // An array element or component was just loaded into a temporary of its own:
                // the function works on it and it is stored back afterwards.
                writeBacks.push_back({i, a});
            } else {
                Symbol* t = newStructSymbol(
                    scopedName(p.name), p.type.is_unsized_array() ? a->type : p.type, SymTypeLocal);
                assignInto(t, a, e);
                writeBacks.push_back({i, t});
                a = t;
            }
        } else if (!(a->type == p.type) && !(p.type.is_unsized_array() && a->type.is_array()) &&
                   !(equivalent(a->type, p.type) && !a->type.is_structure_based())) {
            a = convert(a, p.type, e);
        } else if (!p.output && a->type.is_triple() && !a->type.is_array() && p.type.is_triple() &&
                   !(a->type == p.type)) {
            a = viewAs(a, p.type);
        }
        m_scopes.back().vars[p.name] = a;
    }
    m_inline.push_back({fn, result, {}, {}});
    ++m_silent;
    FunctionSymbol* savedFn = m_currentFunction;
    m_currentFunction = nullptr;
    auto savedLoops = std::move(m_loops);
    m_loops.clear();
    bool savedSawReturn = m_sawReturn;
    m_sawReturn = false;
    pushScope();
    for (const auto& s : decl->body->kids) statement(s.get());
    popScope();
    bool returned = m_sawReturn;
    m_sawReturn = savedSawReturn;
    m_loops = std::move(savedLoops);
    m_currentFunction = savedFn;
    --m_silent;
    InlineFrame frame = m_inline.back();
    m_inline.pop_back();
    // A `return` as the last op needs no jump: drop it.
    if (!frame.returnOps.empty() && frame.returnOps.back() == nextOp() - 1 &&
        !frame.keptReturns.count(frame.returnOps.back())) {
        int last = nextOp() - 1;
        m_ops->pop_back();
        for (int i = callop; i < last; ++i)
            for (int& j : (*m_ops)[i].jumps)
                if (j > last) j = last;
    }
    (*m_ops)[callop].jumps = {nextOp()};
    // Reported where the function is used, as the reference compiler does.
    if (result && !returned)
        error(e, "non-void function \"" + fn->name + "\" had no 'return' statement.");
    m_scopes = std::move(savedScopes);
    m_shaderScopeDepth = savedShaderDepth;
    m_curLine = e->line;
    m_curFile = e->file;
    for (auto& wb : writeBacks) store(refs[wb.first], wb.second, e);
    return result ? result : voidValue();
}

} // namespace OSL::pvt
