// Expressions: type rules, implicit conversions, l-values (array elements, components, matrix
// cells, struct fields), operators, conditionals, constructors and casts.
#include "codegen.h"
#include "codegen_internal.h"

#include <algorithm>
#include <functional>

namespace OSL::pvt {

// Accepts what plain assignment accepts, plus any triple into any other triple, and arrays whose
// elements match or are both triples. Array lengths must be equal unless the destination is
// unsized. Closure arrays are left to assignable and equivalent alone.
bool assignCompatible(const TypeSpec& dst, const TypeSpec& src) {
    if (assignable(dst, src) || equivalent(dst, src)) return true;
    if (dst.is_triple() && src.is_triple()) return true;
    if (dst.is_array() && src.is_array() && !dst.is_closure_based() && !src.is_closure_based()) {
        TypeSpec a = dst.elementtype(), b = src.elementtype();
        return (a == b || (a.is_triple() && b.is_triple())) &&
               (dst.arraylength() == src.arraylength() || dst.is_unsized_array());
    }
    return false;
}

// Lowers one expression to ops and returns the symbol that holds its value. `expected` is the type
// the context wants; only calls, binary arithmetic and `{...}` lists use it.
Symbol* CodeGen::expr(const Node* e, const TypeSpec* expected) {
    if (!e) return temp(kFloat);
    // An Empty node has no position of its own, so it leaves the current line and file as they
    // are.
    if (e->kind != NodeKind::Empty) m_curLine = e->line, m_curFile = e->file;
    Symbol* r = nullptr;
    switch (e->kind) {
    case NodeKind::IntLit:
        r = constInt(int(e->intValue));
        break;
    case NodeKind::FloatLit:
        r = constFloat(float(e->floatValue));
        break;
    case NodeKind::StringLit:
        r = constString(e->stringValue);
        break;
    case NodeKind::VarRef: {
        // A name declared in no open scope gets one of three messages: struct name, function name,
        // or plain undeclared.
        r = lookupVar(e->name);
        if (!r) {
            if (m_structs.count(e->name))
                error(e, "type name '" + e->name + "' can't be used as a variable");
            else if (m_functions.count(e->name))
                error(e, "function '" + e->name + "' can't be used as a variable");
            else
                error(e, "'" + e->name + "' was not declared in this scope");
            // A temporary of unknown type carries on. convert passes it through and
            // arithmeticResult yields unknown without another error, so one mistake is not
            // reported again at every use.
            r = temp(TypeSpec());
        }
        break;
    }
    case NodeKind::Index:
    case NodeKind::Field:
        // A read of an element, component or field is an l-value that is only loaded (forWrite
        // false), so an r-value base raises no assignment error.
        r = load(lvalue(e, false), e);
        break;
    case NodeKind::Unary:
        r = unary(e);
        break;
    case NodeKind::PreIncDec:
    case NodeKind::PostIncDec:
        r = incdec(e);
        break;
    case NodeKind::Binary:
        // `&&` and `||` short-circuit through branches; every other binary operator passes the
        // wanted type on to its operands.
        r = (e->op == "&&" || e->op == "||") ? logical(e) : binary(e, expected);
        break;
    case NodeKind::Ternary:
        r = ternary(e);
        break;
    case NodeKind::Assign:
        r = assign(e);
        break;
    case NodeKind::Call:
        r = call(e, expected);
        break;
    case NodeKind::TypeCtor:
        r = typeCtor(e);
        break;
    case NodeKind::InitList:
        // A `{...}` list has no type of its own: it is only usable where the context says what it
        // builds.
        if (expected) {
            r = initList(e, *expected);
        } else {
            error(e, "Cannot use an initializer list here");
            r = temp(kFloat);
        }
        break;
    case NodeKind::Comma:
        // `(a, b, c)` looks like a triple constructor but is not, hence the warning; the value is
        // still evaluated.
        if (e->parenthesized)
            warning(e, "Comma operator inside parenthesis is probably an error -- it is not a "
                       "vector/color.");
        // Each operand is evaluated in order for its ops; the value is the last one.
        for (const auto& k : e->kids) r = expr(k.get());
        break;
    default:
        r = temp(kFloat);
        break;
    }
    // The node keeps the type it was found to have, for code that later reads `e->type`.
    const_cast<Node*>(e)->type = r->type;
    return r;
}

// Returns `v` itself when no op is needed: same or equivalent types, structs, closures, arrays, or
// an unknown side. A numeric constant is folded to a new constant, so `color c = 3` uses the
// constant (3,3,3) and no op. Otherwise the value is assigned into a fresh temporary of the target
// type.
Symbol* CodeGen::convert(Symbol* v, const TypeSpec& to, const Node* at) {
    const TypeSpec& from = v->type;
    if (from == to || to.is_structure_based() || to.is_closure_based() || from.is_closure_based() ||
        to.is_unknown() || from.is_unknown())
        return v;
    if (to.is_array() || from.is_array()) return v;
    if (equivalent(to, from)) return v;
    if (v->isConst() && from.is_scalarnum() && (to.is_float() || to.is_triple() || to.is_int())) {
        float f = from.is_int() ? float(v->ivals[0]) : v->fvals[0];
        if (to.is_float()) return constFloat(f);
        // The int conversion truncates: the constant 2.7 becomes constInt(2).
        if (to.is_int()) return constInt(int(f));
        return constant(to, {}, {f, f, f}, {});
    }
    // A conversion the assign op cannot do returns the value unchanged; the caller's own type
    // check reports the mismatch.
    if (!assignable(to, from) && !(to.is_int() && from.is_float())) return v;
    Symbol* t = temp(to);
    (void)at;
    emit("assign", {t, v});
    return t;
}

// Copies `src` into `dst` by type. A struct is copied one field symbol at a time, recursively, and
// only when the two are equivalent with the same field count. An array is copied in one arraycopy.
// A scalar or triple first tries to retarget the op that produced `src`.
void CodeGen::assignInto(Symbol* dst, Symbol* src, const Node* at) {
    if (dst == src) return; // computed in place (see exprInto)
    if (dst->type.is_structure_based()) {
        if (!equivalent(dst->type, src->type) || dst->fields.size() != src->fields.size()) return;
        for (size_t i = 0; i < dst->fields.size(); ++i)
            assignInto(dst->fields[i], src->fields[i], at);
        return;
    }
    if (dst->type.is_array() && src->type.is_array()) {
        emit("arraycopy", {dst, src});
        return;
    }
    if (retarget(dst, src)) return;
    emit("assign", {dst, src});
}

// A value computed into a fresh temporary by the op just emitted is written straight into its
// destination instead, as oslc generates an expression into the variable it is assigned to.
bool CodeGen::retarget(Symbol* dst, Symbol* src) {
    // Triples of any kind share one layout, so a vector op may write a point (as oslc does).
    bool sameKind = dst->type == src->type ||
                    (dst->type.is_triple() && src->type.is_triple() && !src->type.is_array());
    // Retargeting is only sound for a plain temporary with a known birth op. It is refused for
    // struct temporaries, array destinations and mismatched kinds.
    if (src->symtype != SymTypeTemp || !src->fields.empty() || src->bornAt < 0 ||
        dst->type.is_array() || !sameKind || m_ops->empty())
        return false;
    // Only the op just emitted can be rewritten: by then any later op would already have read the
    // temporary.
    int last = int(m_ops->size()) - 1;
    Op& op = (*m_ops)[last];
    // The op must write the temporary as its result, and must not be a branch (an op with jumps).
    if (op.args.empty() || op.args[0] != src || op.rw.empty() || op.rw[0] != 'w' ||
        !op.jumps.empty())
        return false;
    // The op may not also read the temporary, and no other argument of it may write the
    // destination. Without this check `add tmp tmp x` or a second output would change meaning.
    for (size_t a = 1; a < op.args.size(); ++a)
        if (op.args[a] == src || (op.args[a] == dst && op.rw[a] != 'r')) return false;
    // Any other use of the temporary since it was born (such as both branches of a `?:` writing
    // it) forbids the rename. Those ops would still name the old symbol.
    for (int i = last - 1; i >= src->bornAt && i >= 0; --i)
        for (Symbol* a : (*m_ops)[i].args)
            if (a == src) return false;
    // For `x = a + b` the `add tmp a b` becomes `add x a b` and no assign is needed.
    op.args[0] = dst;
    // Lets a caller that still holds the temporary find the symbol that really got the value.
    src->renamedTo = dst;
    return true;
}

// Reports a write into something that may not be written. The check is made on the outermost
// struct, since a field symbol's parent owns it.
void CodeGen::checkWritable(Symbol* s, const Node* at, const std::string& context,
                            bool plainAssign) {
    Symbol* root = s;
    while (root->structParent) root = root->structParent;
    // A parameter counts only while a function is being checked on its own; inlining clears
    // m_currentFunction and binds parameters to the caller's symbols.
    bool funcParam = root->symtype == SymTypeParam && m_currentFunction;
    // Like the reference compiler, only a plain `=` into a read-only global is refused.
    bool global =
        plainAssign && root->symtype == SymTypeGlobal && m_nonWritableGlobals.count(root->name);
    // A compound update of a read-only global is only warned about by assign, so this error needs
    // plainAssign.
    if (funcParam || global)
        error(at, "cannot write to non-output parameter \"" + root->name + "\"" + context);
    if (root->isConst()) error(at, "cannot write to a constant");
}

// Describes an assignable place as a base symbol plus up to three selectors: an array index, a
// component or matrix row, and a matrix column. Nothing is emitted for the place itself; load and
// store turn it into aref, compref, mxcompref and their assigning forms.
CodeGen::LRef CodeGen::lvalue(const Node* e, bool forWrite) {
    LRef r;
    if (e->kind == NodeKind::VarRef) {
        Symbol* s = lookupVar(e->name);
        if (!s) {
            // Evaluated again only so that expr issues its message for the unknown name.
            expr(e); // reports the problem
            s = temp(TypeSpec());
        }
        r.sym = s;
        r.type = s->type;
        return r;
    }
    if (e->kind == NodeKind::Field) {
        LRef b = lvalue(e->kid(0), forWrite);
        // A struct is a set of field symbols, and a struct array keeps one array per field. So
        // `s[i].f` is the field symbol `f` with the index `i` carried over.
        if (b.type.is_structure_based() && !b.comp) {
            StructSpec* spec = b.type.structspec();
            int k = spec ? spec->lookup_field(ustring(e->name)) : -1;
            // A field missing from the struct, or with no symbol behind it, is an error; a float
            // temporary stands in so that compiling can go on.
            if (k < 0 || size_t(k) >= b.sym->fields.size()) {
                error(e, "struct type '" + (spec ? spec->name().string() : std::string("?")) +
                             "' does not have a member '" + e->name + "'");
                r.sym = temp(kFloat);
                r.type = kFloat;
                return r;
            }
            r.sym = b.sym->fields[k];
            r.index = b.index;
            r.type = spec->field(k).type;
            // Inside one element of a struct array, a struct-typed field is treated as a single
            // struct, not as the whole array.
            if (b.index && r.type.is_structure_based())
                r.type = TypeSpec(r.type.structspec()->name().c_str(), r.type.structure());
            return r;
        }
        if (b.type.is_triple() && !b.comp) {
            // A named component such as `.x` or `.r` becomes a constant index. An unknown name is
            // reported, then read as component 0.
            int k = componentIndex(b.type, e->name);
            if (k < 0) {
                error(e, "type '" + b.type.string() + "' does not have a member '" + e->name + "'");
                k = 0;
            }
            r = b;
            r.comp = constInt(k);
            r.type = kFloat;
            return r;
        }
        error(e, "type '" + b.type.string() + "' does not have a member '" + e->name + "'");
        r.sym = temp(kFloat);
        r.type = kFloat;
        return r;
    }
    if (e->kind == NodeKind::Index) {
        LRef b = lvalue(e->kid(0), forWrite);
        // The base is evaluated before the index, so their ops appear in source order.
        Symbol* idx = expr(e->kid(1));
        if (!idx->type.is_int() && !idx->type.is_unknown())
            error(e, std::string(b.type.is_array() ? "array" : "component") +
                         " index must be an integer, not a " + idx->type.string());
        m_curLine = e->line;
        // Only one array index is allowed, and only before any component is selected.
        if (b.type.is_array() && !b.index && !b.comp) {
            r = b;
            r.index = idx;
            r.type = b.type.elementtype();
            if (r.type.is_structure_based())
                r.type = TypeSpec(r.type.structspec()->name().c_str(), r.type.structure());
            return r;
        }
        if (b.type.is_triple() && !b.comp) {
            r = b;
            r.comp = idx;
            r.type = kFloat;
            return r;
        }
        // One index into a matrix selects a row. Its type is left unknown so that anything but a
        // second index is refused.
        if (b.type.is_matrix() && !b.comp) {
            r = b;
            r.comp = idx;
            r.type = TypeSpec(); // a matrix row: only usable with a second index
            return r;
        }
        // The second index of a matrix, or of a matrix array element, completes the cell:
        // `m[1][2]` has comp 1 and comp2 2.
        if (b.sym && b.sym->type.elementtype().is_matrix() && b.comp && !b.comp2 &&
            b.type.is_unknown()) {
            r = b;
            r.comp2 = idx;
            r.type = kFloat;
            return r;
        }
        error(e, "indexing into non-array or non-component type");
        r.sym = temp(kFloat);
        r.type = kFloat;
        return r;
    }
    // Any other expression: an r-value held in a temporary.
    Symbol* v = expr(e);
    if (forWrite) error(e, "Can't assign via = to something that isn't an lvalue");
    r.sym = v;
    r.type = v->type;
    return r;
}

// Emits the reads that an LRef describes and returns the symbol holding the value: an element
// first, then a component or cell of it.
Symbol* CodeGen::load(const LRef& r, const Node* at) {
    if (!r.sym) return temp(kFloat);
    // A matrix row on its own has no value: it is only usable with a second index.
    if (r.sym->type.elementtype().is_matrix() && r.comp && !r.comp2) {
        error(at, "indexing into non-array or non-component type");
        return temp(kFloat);
    }
    Symbol* base = r.sym;
    if (r.index) {
        TypeSpec et = r.sym->type.elementtype();
        // One element of a struct array is gathered into a struct temporary with one aref per leaf
        // field, walking nested structs together.
        if (r.sym->type.is_structure_based()) {
            Symbol* t = temp(TypeSpec(et.structspec()->name().c_str(), et.structure()));
            std::function<void(Symbol*, Symbol*)> copy = [&](Symbol* dst, Symbol* src) {
                if (dst->fields.empty()) {
                    emit("aref", {dst, src, r.index});
                    return;
                }
                for (size_t i = 0; i < dst->fields.size() && i < src->fields.size(); ++i)
                    copy(dst->fields[i], src->fields[i]);
            };
            copy(t, r.sym);
            base = t;
        } else {
            Symbol* t = temp(et);
            emit("aref", {t, r.sym, r.index});
            base = t;
        }
    }
    // For a matrix array, `m[i][1][2]` loads `m[i]` by aref and then reads the cell with
    // mxcompref.
    if (r.comp2) {
        Symbol* t = temp(kFloat);
        emit("mxcompref", {t, base, r.comp, r.comp2});
        return t;
    }
    if (r.comp) {
        Symbol* t = temp(kFloat);
        emit("compref", {t, base, r.comp});
        return t;
    }
    return base;
}

// The value stored into an array element of type `et`. The op converts one number into
// another itself; a number stored into a triple element is widened by an `assign` first, even
// when it is a constant, as oslc does.
Symbol* CodeGen::arrayElement(Symbol* value, const TypeSpec& et, const Node* at) {
    // A number stored into a number element goes in as it is: aassign converts it.
    if (et.is_scalarnum() && value->type.is_scalarnum()) return value;
    // Every other element value takes the usual conversion, except a number into a triple element,
    // which the next lines handle.
    if (!et.is_triple() || et.is_array() || !value->type.is_scalarnum())
        return convert(value, et, at);
    // Here the number is widened by an explicit assign into a triple temporary, even when it is a
    // constant.
    Symbol* t = temp(et);
    emit("assign", {t, value});
    return t;
}

// Writes `value` into the place `r` describes, with the ops that match load's reads. A whole
// variable is assigned directly; a component or cell uses compassign or mxcompassign; an array
// element uses aassign. A component of an element is read, changed and written back.
void CodeGen::store(const LRef& r, Symbol* value, const Node* at, bool checkWrite) {
    if (!r.sym) return;
    // assign passes false after running its own writability check with the plainAssign rule.
    if (checkWrite) checkWritable(r.sym, at);
    if (r.sym->type.elementtype().is_matrix() && r.comp && !r.comp2) {
        error(at, "indexing into non-array or non-component type");
        return;
    }
    if (!r.index && !r.comp) {
        assignInto(r.sym, value, at);
        return;
    }
    // A component takes an int as it is: the op converts it, so oslc emits no conversion.
    const auto component = [&] {
        // A float or a value converted to float is what a component takes; an int passes
        // unconverted.
        return value->type.is_int() ? value : convert(value, kFloat, at);
    };
    if (r.comp && !r.comp2 && !r.index) {
        emit("compassign", {r.sym, r.comp, component()});
        return;
    }
    if (r.comp2 && !r.index) {
        emit("mxcompassign", {r.sym, r.comp, r.comp2, component()});
        return;
    }
    // An array element, possibly one component of it.
    TypeSpec et = r.sym->type.elementtype();
    // Each leaf field of the struct value is written into the matching field array at the same
    // index.
    if (r.sym->type.is_structure_based()) {
        std::function<void(Symbol*, Symbol*)> copy = [&](Symbol* dst, Symbol* src) {
            if (dst->fields.empty()) {
                emit("aassign", {dst, r.index, src});
                return;
            }
            for (size_t i = 0; i < dst->fields.size() && i < src->fields.size(); ++i)
                copy(dst->fields[i], src->fields[i]);
        };
        copy(r.sym, value);
        return;
    }
    if (!r.comp) {
        emit("aassign", {r.sym, r.index, arrayElement(value, et, at)});
        return;
    }
    // `P[i].y = v` has no single op: aref the element into a temporary, set its component, then
    // aassign the temporary back.
    Symbol* elem = temp(et);
    emit("aref", {elem, r.sym, r.index});
    if (r.comp2)
        emit("mxcompassign", {elem, r.comp, r.comp2, component()});
    else
        emit("compassign", {elem, r.comp, component()});
    emit("aassign", {r.sym, r.index, elem});
}

// The op of a binary operator (also of the operator in a compound assignment).
static const std::string& binaryOpName(const std::string& op) {
    // Only these sixteen operators have ops; `names.at` throws std::out_of_range for any other
    // spelling.
    static const std::map<std::string, std::string> names = {
        {"+", "add"},   {"-", "sub"}, {"*", "mul"},  {"/", "div"}, {"%", "mod"}, {"==", "eq"},
        {"!=", "neq"},  {"<", "lt"},  {">", "gt"},   {"<=", "le"}, {">=", "ge"}, {"&", "bitand"},
        {"|", "bitor"}, {"^", "xor"}, {"<<", "shl"}, {">>", "shr"}};
    return names.at(op);
}

// Finds the result type of `a op b` under the built-in rules. `ok` is set false when the pair is
// not allowed; the type returned then only sizes the temporary that stands in after the error.
static TypeSpec arithmeticResult(const std::string& op, const TypeSpec& a, const TypeSpec& b,
                                 bool& ok) {
    ok = true;
    // An unknown operand was already reported, so the result is unknown and `ok` stays true.
    if (a.is_unknown() || b.is_unknown()) return TypeSpec();
    bool cmp = op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
    if (a.is_structure_based() || b.is_structure_based() || a.is_array() || b.is_array()) {
        ok = false;
        return kFloat;
    }
    // Closures allow only sums of two closures and weighting by a float, int or colour on either
    // side. The result is the closure type.
    if (a.is_closure() || b.is_closure()) {
        if (op == "+" && a.is_closure() && b.is_closure()) return a;
        if (op == "*" && (a.is_closure() != b.is_closure())) {
            const TypeSpec& o = a.is_closure() ? b : a;
            if (o.is_float() || o.is_int() || o.is_color()) return a.is_closure() ? a : b;
        }
        ok = false;
        return kFloat;
    }
    if (a.is_string() || b.is_string()) {
        if ((op == "==" || op == "!=") && a.is_string() && b.is_string()) return kInt;
        ok = false;
        return kFloat;
    }
    if (cmp) {
        // `==` and `!=` compare any two remaining types, such as two colours, and give an int.
        // Ordering works only between scalar numbers.
        if ((op == "==" || op == "!=") || (a.is_scalarnum() && b.is_scalarnum())) return kInt;
        ok = false;
        return kInt;
    }
    if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
        ok = a.is_int() && b.is_int();
        return kInt;
    }
    if (a.is_matrix() || b.is_matrix()) {
        // A matrix combines with another matrix or a scalar under all four arithmetic operators. A
        // matrix with a triple is not allowed here.
        if ((op == "*" || op == "/") && (a.is_matrix() || a.is_scalarnum()) &&
            (b.is_matrix() || b.is_scalarnum()))
            return TypeSpec(TypeDesc::TypeMatrix);
        if ((op == "+" || op == "-") && (a.is_matrix() || a.is_scalarnum()) &&
            (b.is_matrix() || b.is_scalarnum()))
            return TypeSpec(TypeDesc::TypeMatrix);
        ok = false;
        return TypeSpec(TypeDesc::TypeMatrix);
    }
    if (a.is_triple() && b.is_triple()) {
        // `point - point` is a vector. Any other pair of triples takes the left operand's type, so
        // `vector + point` is a vector.
        if (op == "-" && a.is_point() && b.is_point()) return TypeSpec(TypeDesc::TypeVector);
        return a;
    }
    if (a.is_triple()) return a;
    if (b.is_triple()) return b;
    // Two ints stay int; any other scalar pair, such as int + float, is float.
    if (a.is_int() && b.is_int()) return kInt;
    return kFloat;
}

// Lowers a binary operator. A user-defined operator function is tried first; otherwise the
// built-in rules choose the result type, operands are converted, and one op is emitted.
Symbol* CodeGen::binary(const Node* e, const TypeSpec* expected, Symbol* dest) {
    // The type wanted of an arithmetic result is also wanted of its operands, so that
    // `color C = x * noise(P)` calls the colour noise, as oslc does.
    const bool arithmetic = e->op == "+" || e->op == "-" || e->op == "*" || e->op == "/";
    // Only `+ - * /` pass the wanted type on; a comparison's operands have no relation to its int
    // result.
    const TypeSpec* wanted = arithmetic && expected && !expected->is_void() ? expected : nullptr;
    // A `{...}` operand is given no type, so expr reports it as unusable here.
    const auto operand = [&](const Node* k) {
        return expr(k, k && k->kind != NodeKind::InitList ? wanted : nullptr);
    };
    Symbol* a = operand(e->kid(0));
    Symbol* b = operand(e->kid(1));
    m_curLine = e->line;
    m_curFile = e->file;
    // A user-defined operator wins over the built-in meaning.
    if (dest && (rootOf(a) == rootOf(dest) || rootOf(b) == rootOf(dest))) dest = nullptr;
    // The operator functions spell inequality "ne", the op "neq".
    const std::string opname = binaryOpName(e->op);
    // `a + b` looks for `__operator__add__`, and `a != b` for `__operator__ne__`.
    const std::string overload = "__operator__" + (e->op == "!=" ? "ne" : opname) + "__";
    // operatorCall returns null when no function of that name exists or none fits; only then do
    // the built-in rules apply.
    if (Symbol* r = operatorCall(overload, {a, b}, e, dest)) return r;
    bool ok = true;
    TypeSpec rt = arithmeticResult(e->op, a->type, b->type, ok);
    if (!ok) {
        error(e, "Not allowed: '" + a->type.string() + " " + e->op + " " + b->type.string() + "'");
        return temp(rt);
    }
    // Integers meet floats as floats in arithmetic; a comparison takes both as they are.
    const bool compare = e->op == "==" || e->op == "!=" || e->op == "<" || e->op == ">" ||
                         e->op == "<=" || e->op == ">=";
    // Decides whether int operands must become float. For int * float the result is float, so the
    // int is converted. For int + int nothing is converted.
    bool floaty =
        rt.is_float_based() || (!rt.is_int() && !rt.is_closure_based()) ||
        ((a->type.is_float() || b->type.is_float() || a->type.is_triple() || b->type.is_triple()) &&
         !(a->type.is_int() && b->type.is_int()));
    // A comparison takes its operands as they are: `i < 0.5` compares the int and the float
    // directly.
    floaty = floaty && !compare;
    if (floaty && !(rt.is_int() && a->type.is_int() && b->type.is_int())) {
        if (a->type.is_int() && !b->type.is_int()) a = convert(a, kFloat, e);
        if (b->type.is_int() && !a->type.is_int()) b = convert(b, kFloat, e);
    }
    // A weighted closure names the closure first, whichever side of `*` it was written on.
    if (rt.is_closure() && !a->type.is_closure()) std::swap(a, b);
    Symbol* r = temp(rt);
    emit(opname, {r, a, b});
    return r;
}

// Short-circuits with an `if` op. `r` first holds whether the left side is non-zero. For `&&` the
// right side is only evaluated in the true branch and overwrites `r`. For `||` the true branch is
// empty, leaving `r` at 1, and the right side is evaluated in the false branch.
Symbol* CodeGen::logical(const Node* e) {
    Symbol* r = temp(kInt);
    Symbol* a = expr(e->kid(0));
    m_curLine = e->line;
    // A float zero constant is compared with a float zero constant; every other value is compared
    // with the int 0.
    emit("neq", {r, a, isZeroConst(a) && a->type.is_float() ? constFloat(0) : constInt(0)});
    int ifop = emit("if", {r}, "r");
    int elseStart;
    if (e->op == "&&") {
        Symbol* b = expr(e->kid(1));
        Symbol* t = temp(kInt);
        emit("neq", {t, b, constInt(0)});
        emit("assign", {r, t});
        elseStart = nextOp();
    } else {
        elseStart = nextOp();
        Symbol* b = expr(e->kid(1));
        Symbol* t = temp(kInt);
        emit("neq", {t, b, constInt(0)});
        emit("assign", {r, t});
    }
    (*m_ops)[ifop].jumps = {elseStart, nextOp()};
    return r;
}

Symbol* CodeGen::unary(const Node* e, Symbol* dest) {
    const Node* k = e->kid(0);
    // `-3` and `-2.5` become constants directly, with no neg op and no operator lookup.
    if (e->op == "-" && (k->kind == NodeKind::IntLit || k->kind == NodeKind::FloatLit)) {
        return k->kind == NodeKind::IntLit ? constInt(-int(k->intValue))
                                           : constFloat(-float(k->floatValue));
    }
    Symbol* a = expr(k);
    m_curLine = e->line;
    // Unary `+` is the value itself; no `__operator__` function is looked up for it.
    if (e->op == "+") return a;
    const char* overload = e->op == "-"   ? "__operator__neg__"
                           : e->op == "~" ? "__operator__compl__"
                                          : "__operator__not__";
    // When the destination is also the operand it cannot receive the result, since the operator
    // would then read what it writes.
    if (dest && rootOf(a) == rootOf(dest)) dest = nullptr;
    if (Symbol* r = operatorCall(overload, {a}, e, dest)) return r;
    if (a->type.is_structure_based() || a->type.is_array() || a->type.is_string()) {
        error(e, "Can't do '" + e->op + "' to a " + a->type.string() + ".");
        return temp(a->type);
    }
    if (e->op == "-") {
        Symbol* r = temp(a->type);
        emit("neg", {r, a});
        return r;
    }
    if (e->op == "~") {
        if (!a->type.is_int()) error(e, "Operator '~' can only be done to an int");
        Symbol* r = temp(kInt);
        emit("compl", {r, a});
        return r;
    }
    // `!a` is computed as `a == 0`, an int.
    Symbol* r = temp(kInt);
    emit("eq", {r, a, constInt(0)});
    return r;
}

// Lowers `++` and `--`. The prefix form yields the updated value and the postfix form a copy taken
// before the update.
Symbol* CodeGen::incdec(const Node* e) {
    LRef r = lvalue(e->kid(0), true);
    Symbol* cur = load(r, e);
    if (!cur->type.is_int() && !cur->type.is_float()) {
        error(e, e->op + " can only be applied to an int or float");
        return cur;
    }
    Symbol* one = cur->type.is_int() ? constInt(1) : constFloat(1);
    Symbol* old = nullptr;
    if (e->kind == NodeKind::PostIncDec) {
        old = temp(cur->type);
        emit("assign", {old, cur});
    }
    // A whole variable is updated in place by `add x x 1`. An element or component is computed in
    // a temporary and stored back.
    Symbol* nv = (!r.index && !r.comp) ? r.sym : temp(cur->type);
    if (!r.index && !r.comp) checkWritable(r.sym, e);
    emit(e->op == "++" ? "add" : "sub", {nv, cur, one});
    if (r.index || r.comp) store(r, nv, e);
    return old ? old : nv;
}

Symbol* CodeGen::assign(const Node* e) {
    LRef r = lvalue(e->kid(0), true);
    const Node* rhs = e->kid(1);
    m_curLine = e->line;
    if (e->op == "=") {
        // A `{...}` on the right is built as the type of the left side.
        if (rhs->kind == NodeKind::InitList) {
            Symbol* v = initList(rhs, r.type);
            store(r, v, e);
            return v;
        }
        // A whole, non-constant variable lets the right side compute straight into it through
        // exprInto. A constant takes the ordinary path, so its write is reported.
        bool whole = !r.index && !r.comp && r.sym && !r.sym->isConst();
        // A field of one element of a struct array is read into a temporary first, and the
        // value is computed into that temporary, as oslc writes it.
        Symbol* element = nullptr;
        // A field of one element of a struct array is read into a temporary first. The right side
        // is then retargeted into that temporary when possible, and store writes it back.
        if (r.index && !r.comp && r.sym && r.sym->structParent &&
            r.sym->structParent->type.is_array() && !r.type.is_array() &&
            !r.type.is_structure_based() && !m_checkOnly) {
            element = temp(r.type);
            emit("aref", {element, r.sym, r.index});
        }
        Symbol* v = whole ? exprInto(rhs, r.sym, &r.type) : expr(rhs, &r.type);
        if (element && retarget(element, v)) v = element;
        m_curLine = e->line;
        const TypeSpec& t = r.type;
        std::string lhsName = e->kid(0)->kind == NodeKind::VarRef ? e->kid(0)->name : "";
        if (t.is_structure_based() || v->type.is_structure_based()) {
            if (!equivalent(t, v->type)) {
                error(e, "Cannot assign " + t.string() + " " + lhsName + " = " + v->type.string());
                return v;
            }
        } else if (t.is_closure_based() || v->type.is_closure_based()) {
            bool zero = v->isConst() && v->type.is_int() && !v->ivals.empty() && v->ivals[0] == 0;
            if (!(t.is_closure_based() && (v->type.is_closure_based() || zero))) {
                error(e, "Cannot assign " + t.string() + " " + lhsName + " = " + v->type.string());
                return v;
            }
        } else if (t.is_int() && v->type.is_float()) {
            warning(e, "Assignment may lose precision: " + t.string() + " " + lhsName + " = " +
                           v->type.string());
        } else if (!t.is_unknown() && (v->type.is_unknown() || !assignCompatible(t, v->type))) {
            // A value whose type is unknown was reported where it failed; oslc then reports
            // the assignment too.
            error(e, "Cannot assign " + t.string() + " " + lhsName + " = " + v->type.string());
            return v;
        }
        // plainAssign is true here, so a plain `=` into a read-only global is refused, while
        // compound updates of it are only warned about.
        checkWritable(r.sym, e, "", true);
        store(r, v, e, false);
        // When the value was computed straight into the variable, the variable is returned, so `a
        // = b = c` reads `b` and not the temporary.
        return v->renamedTo ? v->renamedTo : v;
    }
    // `a op= b` reads the current value once and reuses the l-value for the store, so an index
    // expression is evaluated only once.
    Symbol* cur = load(r, e);
    // `a op= b` is `a = a op b`: the variable's type is what the right side should produce
    // (`Cout *= texture (...)` reads the colour texture).
    Symbol* v = r.type.is_unknown() ? expr(rhs) : expr(rhs, &r.type);
    m_curLine = e->line;
    // The operator without its trailing `=`: `+=` becomes `+`, `<<=` becomes `<<`.
    std::string op = e->op.substr(0, e->op.size() - 1);
    bool ok = true;
    TypeSpec rt = arithmeticResult(op, cur->type, v->type, ok);
    if (!ok) {
        error(e, "Not allowed: '" + cur->type.string() + " " + op + " " + v->type.string() + "'");
        return cur;
    }
    // `f += 1` adds the float constant 1.0 to `f`.
    if (v->type.is_int() && !cur->type.is_int()) v = convert(v, kFloat, e);
    // The result goes straight into the variable when it is whole and its type is equivalent to
    // the result type. Otherwise a temporary holds it and store converts or places it, as `i +=
    // 0.5` does with a float result stored into an int.
    bool direct = !r.index && !r.comp && equivalent(rt, cur->type);
    Symbol* dst = direct ? r.sym : temp(rt);
    if (direct) checkWritable(r.sym, e);
    // Updating a read-only global in place is allowed, with a warning (a plain `=` is refused).
    Symbol* root = r.sym;
    while (root && root->structParent) root = root->structParent;
    if (root && root->symtype == SymTypeGlobal && m_nonWritableGlobals.count(root->name))
        warning(e, "cannot write to non-output parameter \"" + root->name + "\"");
    emit(binaryOpName(op), {dst, cur, v});
    if (!direct) store(r, dst, e);
    return dst;
}

// Lowers `c ? a : b` as an `if` op whose two branches each assign the result symbol.
Symbol* CodeGen::ternary(const Node* e, Symbol* dest) {
    Symbol* c = expr(e->kid(0));
    m_curLine = e->line;
    conditionCheck(c->type, e, "as a condition", false);
    // A non-int condition is turned into an int by comparing it with 0.
    if (!c->type.is_int()) {
        Symbol* t = temp(kInt);
        emit("neq", {t, c, constInt(0)});
        c = t;
    }
    int ifop = emit("if", {c}, "r");
    // Each branch computes straight into the destination when there is one; otherwise the
    // result type comes from the first branch.
    Symbol* a = dest ? exprInto(e->kid(1), dest, &dest->type) : expr(e->kid(1));
    // Without a destination the result takes the then-branch's type; the else branch is converted
    // to it.
    Symbol* r = dest ? dest : temp(a->type);
    // Both branches write r: it must not be retargeted by whatever consumes it afterwards.
    if (!dest) r->bornAt = ifop;
    if (!assignCompatible(r->type, a->type))
        error(e, "Incompatible types in ?: expression: " + r->type.string() + " and " +
                     a->type.string());
    else
        assignInto(r, a, e);
    int elseStart = nextOp();
    // The else branch is wanted as the then-branch's type, so an overloaded call in it resolves to
    // match.
    Symbol* b = dest ? exprInto(e->kid(2), dest, &dest->type) : expr(e->kid(2), &a->type);
    if (!assignCompatible(r->type, b->type) || !assignCompatible(a->type, b->type))
        error(e, "Incompatible types in ?: expression: " + a->type.string() + " and " +
                     b->type.string());
    else
        assignInto(r, b, e);
    (*m_ops)[ifop].jumps = {elseStart, nextOp()};
    return r;
}

// A triple built from numeric constants is itself a constant, as oslc makes it.
Symbol* CodeGen::foldTriple(const TypeSpec& t, const std::vector<Symbol*>& args) {
    // Only a single non-array triple built from one value or three values can be folded.
    if (!t.is_triple() || t.is_array() || (args.size() != 1 && args.size() != 3)) return nullptr;
    std::vector<float> fv;
    for (const Symbol* a : args) {
        // Every argument must be a scalar constant holding a value; any other argument leaves the
        // construction to run as ops.
        if (!a->isConst() || a->type.is_array() || !a->type.is_scalarnum()) return nullptr;
        if (a->type.is_int() ? a->ivals.empty() : a->fvals.empty()) return nullptr;
        fv.push_back(a->type.is_int() ? float(a->ivals[0]) : a->fvals[0]);
    }
    // One value fills all three components: `color(0.5)` is (0.5, 0.5, 0.5).
    if (fv.size() == 1) fv.assign(3, fv[0]);
    return constant(t, {}, fv, {});
}

Symbol* CodeGen::typeCtor(const Node* e) {
    TypeSpec t = resolveType(e->typeName, e);
    std::vector<Symbol*> args;
    // A cast steers an overloaded call toward the cast's type: `(color) noise(P)` is the
    // colour noise, not the float one converted.
    const bool steer = e->isCast && e->kids.size() == 1;
    // Only a one-argument cast passes its type as wanted, so that `(color) noise(P)` resolves to
    // the colour noise.
    for (const auto& k : e->kids) args.push_back(expr(k.get(), steer ? &t : nullptr));
    return construct(e, t, args);
}

// The value of constructor or cast `e` to type `t` from its evaluated arguments.
Symbol* CodeGen::construct(const Node* e, const TypeSpec& t, std::vector<Symbol*> args) {
    const bool steer = e->isCast && args.size() == 1;
    m_curLine = e->line;
    if (steer) {
        // A cast goes where an assignment could, and also from float to int and between
        // triples.
        const TypeSpec& from = args[0]->type;
        // A cast allows what assignment allows, plus float to int and any triple to any other:
        // `(int) 2.5` is accepted, while a string cast to a number is refused.
        if (!from.is_unknown() && !assignable(t, from) && !(t.is_int() && from.is_float()) &&
            !(t.is_triple() && from.is_triple())) {
            error(e, "Cannot cast '" + from.string() + "' to '" + t.string() + "'");
            return temp(t);
        }
    }
    // The signature oslc quotes when no constructor of `t` takes these arguments.
    auto noConstructor = [&]() {
        std::string sig;
        for (size_t i = 0; i < args.size(); ++i) sig += (i ? ", " : "") + args[i]->type.string();
        error(e, "Cannot construct " + t.string() + " (" + sig + ")");
        return temp(t);
    };
    // A cast of a closure or string to a type it can already be assigned to returns the value
    // itself.
    if (steer && (t.is_closure_based() || t.is_string()) && assignable(t, args[0]->type))
        return args[0]; // a cast to the type the value already has
    if (t.is_closure_based() || t.is_structure_based() || t.is_void() || t.is_string()) {
        // Only numbers, triples and matrices have constructors.
        error(e, "Cannot construct type '" + t.string() + "'");
        return temp(t);
    }
    // One non-string argument fills or converts the whole value.
    if (args.size() == 1 && !args[0]->type.is_string()) {
        if (Symbol* folded = foldTriple(t, args)) return folded;
        const TypeSpec& from = args[0]->type;
        // Single-argument forms without a constructor: a struct, closure or array argument, a
        // number built from a triple, a triple from a matrix, or a matrix from a triple.
        if (from.is_structure_based() || from.is_closure_based() || from.is_array() ||
            (from.is_string() != t.is_string()) || (t.is_scalarnum() && !from.is_scalarnum()) ||
            (t.is_triple() && from.is_matrix()) ||
            (t.is_matrix() && !from.is_scalarnum() && !from.is_matrix()))
            return noConstructor();
        // A cast or constructor to the type the value already has is no conversion at all:
        // oslc passes the value through rather than copying it.
        if (from == t) return args[0];
        // `float(i)` takes a float argument: the int is converted on the way in, then copied.
        Symbol* r = temp(t);
        // `float(i)` converts the int first with its own op, then copies it; a cast `(float) i`
        // leaves that conversion to the assign.
        if (!e->isCast && t.is_float() && from.is_int()) args[0] = convert(args[0], kFloat, e);
        emit("assign", {r, args[0]});
        return r;
    }
    bool ok = false;
    // A leading string names the space the values are given in; it does not count among the
    // numbers.
    size_t first = (!args.empty() && args[0]->type.is_string()) ? 1 : 0;
    size_t nums = args.size() - first;
    // A triple takes three numbers, or a space name and one value, such as `point("object", 0)`.
    if (t.is_triple()) ok = nums == 3 || (first && nums == 1);
    // A matrix takes 16 numbers, with or without a space name, or a space and one value, or two
    // space names.
    if (t.is_matrix())
        ok = nums == 16 || (first && nums == 1) || (first && nums == 16) ||
             (first && args.size() == 2 && args[1]->type.is_string());
    // Each value after the space name must be a number, or a space name for a matrix. A lone value
    // may also be a triple or a matrix.
    for (size_t i = first; i < args.size() && ok; ++i)
        if (!(args[i]->type.is_scalarnum() || (t.is_matrix() && args[i]->type.is_string()) ||
              (nums == 1 && (args[i]->type.is_triple() || args[i]->type.is_matrix()))))
            ok = false;
    if (!ok) return noConstructor();
    // Runs after the checks so that a wrong constant form is still reported. A space name makes
    // the argument count 2 or 4, which foldTriple refuses.
    if (Symbol* folded = foldTriple(t, args)) return folded;
    // Ints are converted to float before the op, which takes float components.
    for (size_t i = first; i < args.size(); ++i)
        if (args[i]->type.is_int()) args[i] = convert(args[i], kFloat, e);
    Symbol* r = temp(t);
    args.insert(args.begin(), r);
    // The op is named after the type (`color`, `point`, `matrix`), with the result as its first
    // argument.
    emit(t.string(), args);
    return r;
}

} // namespace OSL::pvt
