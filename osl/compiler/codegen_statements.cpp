// Statements: declarations of locals and their initialisation, conditions, loops and return.
#include "codegen.h"
#include "codegen_internal.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace OSL::pvt {

// Dispatches one statement by kind after recording its file and line, so ops emitted and messages
// reported for it carry that place. A null node emits nothing, which lets callers pass an absent
// else branch or an absent loop part straight in.
void CodeGen::statement(const Node* s) {
    if (!s) return;
    m_curFile = s->file;
    m_curLine = s->line;
    switch (s->kind) {
    case NodeKind::Block:
        // A block gets its own scope, so locals declared inside it are dropped by popScope when
        // the block ends.
        pushScope();
        for (const auto& k : s->kids) statement(k.get());
        popScope();
        break;
    case NodeKind::ExprStmt:
        expr(s->kid(0));
        break;
    case NodeKind::VarDecl:
        varDecl(s);
        break;
    case NodeKind::If:
        ifStatement(s);
        break;
    case NodeKind::Loop:
        loop(s);
        break;
    case NodeKind::Break:
    case NodeKind::Continue:
        // m_loops is pushed only around a loop body in loop(), so an empty stack means the
        // statement is outside every loop; after the error no op is emitted.
        if (m_loops.empty()) {
            error(s, std::string("Cannot '") + (s->kind == NodeKind::Break ? "break" : "continue") +
                         "' here -- not inside a loop.");
            break;
        }
        emit(s->kind == NodeKind::Break ? "break" : "continue", {}, "");
        break;
    case NodeKind::Return:
        returnStatement(s);
        break;
    case NodeKind::StructDecl:
        // The node itself is the key, so a struct met a second time is declared only once.
        if (!m_declaredFunctions.count(s)) {
            m_declaredFunctions.insert(s);
            declareStruct(s);
        }
        break;
    case NodeKind::FunctionDecl:
        // A function defined inside another body: declared (and checked) on first sight.
        if (!m_declaredFunctions.count(s)) {
            m_declaredFunctions.insert(s);
            declareFunction(s);
            // The new overload is taken as the last entry in its name's list; builtin ones have no
            // body to check.
            FunctionSymbol* fn = m_functions[s->name].back().get();
            if (!fn->builtin) checkFunctionBody(fn);
        }
        break;
    default:
        break;
    }
}

void CodeGen::varDecl(const Node* d) {
    // Each child is one declared name with its own length expression (kid 0) and initialiser (kid
    // 1), so in `float a = 1, b[0];` the error for `b` skips only `b`.
    for (const auto& v : d->kids) {
        m_curLine = v->line;
        TypeSpec t = resolveType(v->typeName, v.get());
        const Node* lenExpr = v->kid(0);
        const Node* init = v->kid(1);
        // An Empty node stands for a missing length, as in `float a[] = {...}`, and is treated
        // like no length at all.
        if (lenExpr && lenExpr->kind == NodeKind::Empty) lenExpr = nullptr;
        if (lenExpr) {
            if (lenExpr->kind == NodeKind::IntLit) {
                if (lenExpr->intValue < 1) {
                    error(v.get(),
                          "Invalid array length (" + std::to_string(lenExpr->intValue) + ")");
                    error(v.get(), "Invalid array length for " + v->name);
                    continue;
                }
                // Struct arrays are rebuilt from type name, structure and length, while other
                // types become arrays in place: `float a[3]` gives float[3].
                if (t.is_structure_based())
                    t = TypeSpec(v->typeName.name.c_str(), t.structure(), int(lenExpr->intValue));
                else
                    t.make_array(int(lenExpr->intValue));
            } else {
                error(v.get(), "Array length must be a constant integer");
                continue;
            }
        }
        // An unsized array takes its length from its initialiser list: `float a[] = {1, 2, 3}`
        // becomes float[3]. With no list, n stays 0 and the declaration is rejected.
        if (t.is_unsized_array()) {
            int n = init && init->kind == NodeKind::InitList ? int(init->kids.size()) : 0;
            if (n < 1) {
                error(v.get(), "Invalid array length for " + v->name);
                continue;
            }
            if (t.is_structure_based())
                t = TypeSpec(v->typeName.name.c_str(), t.structure(), n);
            else
                t.make_array(n);
        }
        if (t.is_void()) {
            error(v.get(), "variable '" + v->name + "' declared void");
            continue;
        }
        // This is only reported; the variable is still declared.
        if (m_structs.count(v->name)) {
            error(v.get(), "type name '" + v->name + "' can't be used as a variable");
        }
        Symbol* s = newStructSymbol(scopedName(v->name), t, SymTypeLocal);
        // The name is visible only after its initialiser, which still sees an outer variable
        // of the same name: `string name = cond ? "x" : name;`.
        if (init) initVariable(s, init, v.get(), true);
        declare(v->name, s, v.get());
    }
}

// An array of numbers or strings initialised wholly from literals is one constant, copied in
// with a single op, as oslc makes it.
Symbol* CodeGen::constArray(const Node* init, const TypeSpec& t) {
    // Any failed condition returns nullptr, and the caller then falls back to storing the elements
    // one by one.
    TypeSpec elem = t.elementtype();
    if (!t.is_sized_array() || int(init->kids.size()) != t.arraylength() ||
        !(elem.is_int() || elem.is_float() || elem.is_string()))
        return nullptr;
    auto literal = [](const Node* k) {
        // A leading unary minus is looked through, so `{-1, 2}` still counts as all literals.
        if (k->kind == NodeKind::Unary && k->op == "-" && k->kid(0)) k = k->kid(0);
        return k->kind == NodeKind::IntLit || k->kind == NodeKind::FloatLit ||
               k->kind == NodeKind::StringLit;
    };
    // Strings may fill string elements only. A string literal in a float array, or a number in a
    // string array, stops the folding.
    for (const auto& k : init->kids)
        if (!literal(k.get()) || (elem.is_string() != (k->kind == NodeKind::StringLit)))
            return nullptr;
    std::vector<int> iv;
    std::vector<float> fv;
    std::vector<std::string> sv;
    for (const auto& k : init->kids) {
        // Each element is still evaluated with the element type expected, and any non-constant
        // result abandons the fold. For a float array, `{1, 2.5}` gives fv = {1.0, 2.5}.
        Symbol* v = expr(k.get(), &elem);
        if (!v->isConst()) return nullptr;
        if (elem.is_string() && !v->svals.empty())
            sv.push_back(v->svals[0]);
        else if (elem.is_int() && v->type.is_int() && !v->ivals.empty())
            iv.push_back(v->ivals[0]);
        else if (elem.is_float() && v->type.is_int() && !v->ivals.empty())
            fv.push_back(float(v->ivals[0]));
        else if (elem.is_float() && v->type.is_float() && !v->fvals.empty())
            fv.push_back(v->fvals[0]);
        else
            return nullptr;
    }
    return constant(t, iv, fv, sv);
}

// Init lists are split by target kind: arrays, structs, and everything else such as triples.
// isDecl only changes the wording of messages.
void CodeGen::initVariable(Symbol* var, const Node* init, const Node* at, bool isDecl) {
    const TypeSpec& t = var->type;
    if (init->kind == NodeKind::InitList) {
        if (init->kids.empty()) {
            error(at, "Empty compound initializers '{ }' only allowed for shader parameters.");
            return;
        }
        if (t.is_array()) {
            // Fewer initialisers than the array length are accepted; only the listed elements are
            // stored.
            if (int(init->kids.size()) > t.arraylength()) {
                error(at, "Too many initializers for a '" + t.string() + "'");
                return;
            }
            TypeSpec elem = t.elementtype();
            if (Symbol* folded = constArray(init, t)) {
                emit("assign", {var, folded});
                return;
            }
            for (size_t i = 0; i < init->kids.size(); ++i) {
                const Node* k = init->kid(i);
                LRef r;
                r.sym = var;
                // Each element is written through an LRef indexed by the constant i. Struct
                // elements get their struct type without the array length, so that structInto can
                // fill their fields; a true result means structInto has handled the element.
                r.index = constInt(int(i));
                r.type = elem.is_structure_based()
                             ? TypeSpec(elem.structspec()->name().c_str(), elem.structure())
                             : elem;
                if (structInto(k, r)) continue;
                Symbol* val = k->kind == NodeKind::InitList ? initList(k, elem) : expr(k, &elem);
                store(r, val, k);
            }
            return;
        }
        if (t.is_structure()) {
            StructSpec* spec = t.structspec();
            // A struct takes at most one initialiser per field, and storeFields writes them
            // through an LRef to the whole variable.
            if (int(init->kids.size()) > spec->numfields()) {
                error(at, "Too many initializers for struct '" + spec->name().string() + "'");
                return;
            }
            LRef whole;
            whole.sym = var;
            whole.type = t;
            storeFields(init, whole);
            return;
        }
        Symbol* val = initList(init, t);
        if (!val->type.is_unknown()) assignInto(var, val, at); // else already reported
        return;
    }
    // The value is evaluated with var as its target, and a null result leaves nothing to assign.
    Symbol* val = exprInto(init, var, &t);
    if (!val) return;
    // Struct values must have the same or an equivalent type; no conversion is tried.
    if (t.is_structure_based() || val->type.is_structure_based()) {
        if (!(t == val->type) && !equivalent(t, val->type)) {
            error(at, std::string(isDecl && t.is_structure() ? "Cannot initialize "
                                                             : "Cannot assign ") +
                          t.string() + " " + at->name + " = " + val->type.string());
            return;
        }
    } else if (t.is_closure_based() || val->type.is_closure_based()) {
        // A closure may receive another closure or the integer constant 0, so `closure color c =
        // 0;` is accepted.
        bool zero =
            val->isConst() && val->type.is_int() && !val->ivals.empty() && val->ivals[0] == 0;
        if (!(t.is_closure_based() && (val->type.is_closure_based() || zero))) {
            error(at, std::string(isDecl && t.is_structure() ? "Cannot initialize "
                                                             : "Cannot assign ") +
                          t.string() + " " + at->name + " = " + val->type.string());
            return;
        }
    } else if (t.is_int() && val->type.is_float()) {
        warning(at, "Assignment may lose precision: " + t.string() + " " + at->name + " = " +
                        val->type.string());
    } else if (!assignCompatible(t, val->type) && !(t.is_int() && val->type.is_float())) {
        // Arrays whose element types are equivalent are still allowed where assignCompatible
        // refuses them.
        if (!(t.is_array() && val->type.is_array() &&
              equivalent(t.elementtype(), val->type.elementtype()))) {
            error(at, std::string(isDecl && t.is_structure() ? "Cannot initialize "
                                                             : "Cannot assign ") +
                          t.string() + " " + at->name + " = " + val->type.string());
            return;
        }
    }
    assignInto(var, val, at);
}

// Structs and arrays have no truth value; closures have one (whether they are empty) for `if`
// only. `as` ends the message: "as an 'if' condition", "as a condition".
void CodeGen::conditionCheck(const TypeSpec& t, const Node* at, const std::string& as,
                             bool closureOk) {
    if (t.is_closure_based() && !closureOk) error(at, "Cannot use a closure " + as);
    // A struct array gets only the array message, because this check leaves arrays out.
    if (t.is_structure_based() && !t.is_array()) error(at, "Cannot use a struct " + as);
    if (t.is_array()) error(at, "Cannot use an array " + as);
}

void CodeGen::ifStatement(const Node* s) {
    Symbol* cond = expr(s->kid(0));
    conditionCheck(cond->type, s, "as an 'if' condition", true);
    // The place is set again because evaluating the condition may have moved m_curLine and
    // m_curFile to its sub-expressions.
    m_curLine = s->line;
    m_curFile = s->file;
    // Non-int conditions are compared with 0 into an int temp, so the `if` op always tests an int.
    if (!cond->type.is_int()) {
        Symbol* t = temp(TypeSpec(TypeDesc::TypeInt));
        emit("neq", {t, cond, constInt(0)});
        cond = t;
    }
    // The jumps are filled in after both branches exist. With `if` at op 10, a then-branch of ops
    // 11–14 and an else of 15–16, jumps become {15, 17}; with no else, both are 15.
    int ifop = emit("if", {cond}, "r");
    statement(s->kid(1));
    int elseStart = nextOp();
    statement(s->kid(2));
    (*m_ops)[ifop].jumps = {elseStart, nextOp()};
}

void CodeGen::loop(const Node* s) {
    pushScope();
    const char* opname = s->loop == LoopKind::For     ? "for"
                         : s->loop == LoopKind::While ? "while"
                                                      : "dowhile";
    // The loop op is emitted first with a placeholder condition argument, which is filled in at
    // the end.
    int loopop = emit(opname, {nullptr}, "r");
    // The init statement (kid 0) comes before condStart, so it is not part of the repeated range.
    statement(s->kid(0));
    int condStart = nextOp();
    Symbol* cond = nullptr;
    const Node* c = s->kid(1);
    if (c && c->kind != NodeKind::Empty) {
        cond = expr(c);
        m_curLine = s->line;
        m_curFile = s->file;
        conditionCheck(cond->type, s, std::string("as an '") + opname + "' condition", false);
        // Unlike `if`, the loop condition always becomes a fresh int temp, even when it is already
        // an int.
        Symbol* t = temp(TypeSpec(TypeDesc::TypeInt));
        emit("neq", {t, cond, constInt(0)});
        cond = t;
    } else {
        // A loop without a condition tests the constant 1, as oslc writes it.
        cond = temp(TypeSpec(TypeDesc::TypeInt));
        emit("neq", {cond, constInt(1), constInt(0)});
    }
    int bodyStart = nextOp();
    // The entry is pushed only around the body, so break and continue are accepted there but not
    // in the condition or step.
    m_loops.push_back({});
    statement(s->kid(3));
    m_loops.pop_back();
    int stepStart = nextOp();
    const Node* step = s->kid(2);
    if (step && step->kind != NodeKind::Empty) {
        m_curLine = step->line;
        expr(step);
    }
    int end = nextOp();
    Op& op = (*m_ops)[loopop];
    op.args[0] = cond;
    // Jumps are condition start, body start, step start and end. With the loop op at 20, init at
    // 21, condition at 22–23, body at 24–29 and step at 30, they are {22, 24, 30, 31}.
    op.jumps = {condStart, bodyStart, stepStart, end};
    popScope();
}

void CodeGen::returnStatement(const Node* s) {
    // An empty m_inline means no function body is being inlined.
    if (m_inline.empty()) {
        // `return` in the shader body ends the shader.
        if (s->kid(0)) error(s, "Cannot return a value from a shader body");
        emit("exit", {}, "");
        return;
    }
    size_t fi = m_inline.size() - 1;
    // The flag is set before any check, so a return that fails its checks still counts.
    m_sawReturn = true;
    if (s->kid(0)) {
        // A frame without a result symbol belongs to a void function. The expression is still
        // evaluated so its type can be named in the message.
        if (!m_inline[fi].result) {
            Symbol* v = expr(s->kid(0));
            error(s, "Cannot return a '" + v->type.string() + "' from 'void " +
                         m_inline[fi].fn->name + "()'");
            return;
        }
        TypeSpec rt = m_inline[fi].fn->ret;
        Symbol* v = exprInto(s->kid(0), m_inline[fi].result, &rt);
        // The frame is fetched by index only after exprInto, since evaluating the expression may
        // inline calls that grow m_inline and move its frames.
        InlineFrame& f = m_inline[fi];
        if (!assignCompatible(f.fn->ret, v->type)) {
            error(s, "Cannot return a '" + v->type.string() + "' from '" + f.fn->ret.string() +
                         " " + f.fn->name + "()'");
            return;
        }
        assignInto(f.result, v, s);
    } else if (m_inline[fi].result) {
        error(s, "You must return a '" + m_inline[fi].fn->ret.string() + "' from function '" +
                     m_inline[fi].fn->name + "'");
    }
    // Every return op of this inlined call is recorded in its frame's returnOps.
    int op = emit("return", {}, "");
    m_inline[fi].returnOps.push_back(op);
    // oslc keeps the `return` after a conditional expression even at the end of the body.
    if (s->kid(0) && s->kid(0)->kind == NodeKind::Ternary) m_inline[fi].keptReturns.insert(op);
}

} // namespace OSL::pvt
