// OSL grammar, from declarations down to primary expressions. Operator precedence follows the
// language: comma < assignment < ?: < || < && < | < ^ < & < equality < relational < shifts
// < additive < multiplicative < unary < postfix.
#include "parser.h"

#include <map>

namespace OSL::pvt {

namespace {
const std::set<std::string> kSimpleTypes = {"int",   "float",  "point",  "vector", "normal",
                                            "color", "matrix", "string", "void"};
// Words that start a shader declaration at top level. parseIdent does not reject them, so they can
// still be used as ordinary identifiers.
const std::set<std::string> kShaderTypes = {"shader", "surface", "displacement", "volume", "light"};
// Keywords that parseIdent refuses as names and that primary refuses as expressions. The words
// and, or and not reach binaryPrecedence and unary before that check, where they act as operators.
const std::set<std::string> kReserved = {"break",   "continue", "do",    "else",   "for",
                                         "if",      "return",   "while", "struct", "output",
                                         "closure", "public",   "and",   "or",     "not"};
// Limit on nesting, counted by statement, assignment and unary together. It makes deeply nested
// input fail with a syntax error rather than recursing without bound.
constexpr int kMaxDepth = 400;
} // namespace

// Clamps the index to the last token, so looking past the end returns that final token rather than
// reading out of range. For example, with m_pos 5, ahead 3 and 7 tokens, this reads index min(8,
// 6) = 6.
const Token& Parser::peek(size_t ahead) const {
    size_t i = std::min(m_pos + ahead, m_toks.size() - 1);
    return m_toks[i];
}

// At the last token the position stops advancing, so repeated calls keep returning that token.
// Loops therefore end through End checks or through fail.
const Token& Parser::next() {
    const Token& t = m_toks[m_pos];
    if (m_pos + 1 < m_toks.size()) ++m_pos;
    return t;
}

bool Parser::isPunct(const char* p, size_t ahead) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Punct && t.text == p;
}

bool Parser::isIdent(const char* word, size_t ahead) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Ident && t.text == word;
}

// Consumes the token only on a match, so callers can test optional punctuation without
// backtracking.
bool Parser::accept(const char* p) {
    if (isPunct(p)) {
        next();
        return true;
    }
    // `a[b[i]]` lexes its last two brackets as one `]]` token: take them one at a time.
    if (p[0] == ']' && !p[1] && isPunct("]]")) {
        // Shortens the shared `]]` token to `]` in place and does not advance. The current `]` is
        // treated as consumed, and the leftover `]` is then matched by the outer index's expect.
        // For `a[b[i]]`, the inner index accepts here and the outer `expect("]")` takes the same
        // token.
        const_cast<Token&>(peek()).text.resize(1);
        return true;
    }
    return false;
}

void Parser::expect(const char* p) {
    if (!accept(p)) fail(std::string("expected '") + p + "'");
}

// Reports at the current token's file and line. It then throws, so the first syntax error ends the
// whole parse, and callers never continue after a call to fail.
void Parser::fail(const std::string& what) {
    const Token& t = peek();
    std::string got = t.kind == Tok::End         ? "end of file"
                      : t.kind == Tok::StringLit ? "string literal"
                                                 : "'" + t.text + "'";
    // The token's file field indexes m_files, the list of file names passed to the parser.
    m_diag.error(m_files[t.file], t.line, "syntax error, unexpected " + got + " (" + what + ")");
    throw SyntaxError{};
}

// Every node records the file and line of the token it starts at; some callers later overwrite the
// line with their left operand's line.
NodePtr Parser::make(NodeKind k, const Token& at) {
    return std::make_unique<Node>(k, at.file, at.line);
}

// Struct names and shader-type words pass here, but reserved words and built-in type names are
// rejected.
std::string Parser::parseIdent() {
    if (peek().kind != Tok::Ident || kReserved.count(peek().text) ||
        kSimpleTypes.count(peek().text))
        fail("expected an identifier");
    return next().text;
}

// Tests the token `ahead` places on without consuming it. A struct name counts as a type only once
// its declaration has been parsed, because structDecl adds it to m_structNames.
bool Parser::isTypeStart(size_t ahead) const {
    const Token& t = peek(ahead);
    if (t.kind != Tok::Ident) return false;
    return kSimpleTypes.count(t.text) || t.text == "closure" || m_structNames.count(t.text);
}

// Qualifiers are accepted only in the order output, then closure; `closure output color` fails at
// the type check.
TypeName Parser::parseType() {
    TypeName tn;
    if (isIdent("output")) {
        next();
        tn.isOutput = true;
    }
    if (isIdent("closure")) {
        next();
        tn.closure = true;
    }
    if (!isTypeStart()) fail("expected a type");
    tn.name = next().text;
    return tn;
}

// SyntaxError thrown by fail is caught only here. Declarations parsed before the error stay in
// `decls`, but the false result tells the caller to discard them. Stray `;` between declarations
// are skipped.
bool Parser::parse(std::vector<NodePtr>& decls) {
    try {
        while (peek().kind != Tok::End) {
            if (accept(";")) continue;
            decls.push_back(topLevel());
        }
        return true;
    } catch (const SyntaxError&) {
        return false;
    }
}

NodePtr Parser::topLevel() {
    if (isIdent("struct")) return structDecl();
    // A shader keyword followed directly by `(` is not taken as a shader declaration and goes down
    // the function path instead.
    if (peek().kind == Tok::Ident && kShaderTypes.count(peek().text) && !isPunct("(", 1))
        return functionOrShader(true);
    return functionOrShader(false);
}

// The struct name is registered before its fields are parsed, so a later isTypeStart recognises
// it. Each field line becomes a VarDecl child.
NodePtr Parser::structDecl() {
    const Token& at = next();
    auto n = make(NodeKind::StructDecl, at);
    n->name = parseIdent();
    m_structNames.insert(n->name);
    expect("{");
    while (!accept("}")) {
        const Token& ft = peek();
        TypeName tn = parseType();
        n->kids.push_back(varDecl(tn, ft));
    }
    expect(";");
    return n;
}

// Accepts any number of consecutive `[[ ... ]]` groups, appending each entry to `out`. An empty
// `[[ ]]` is skipped.
void Parser::metadataBlock(std::vector<NodePtr>& out) {
    while (accept("[[")) {
        if (accept("]]")) continue;
        do {
            if (isPunct("]]")) break; // a trailing comma
            const Token& at = peek();
            auto m = make(NodeKind::Metadata, at);
            m->typeName = parseType();
            m->name = parseIdent();
            if (accept("[")) {
                // An arraylen of -1 marks an array whose length was not written as an integer
                // literal.
                m->typeName.arraylen = -1;
                if (peek().kind == Tok::IntLit) m->typeName.arraylen = int(next().intValue);
                expect("]");
            }
            expect("=");
            m->kids.push_back(initializer());
            out.push_back(std::move(m));
        } while (accept(","));
        expect("]]");
    }
}

// An array parameter's length must be an integer literal or absent; -1 means unsized. A default
// value is parsed as an initializer, so brace lists are allowed.
NodePtr Parser::param(bool shaderParam) {
    const Token& at = peek();
    auto p = make(NodeKind::Param, at);
    // A `...` parameter has no name and stops parsing of that parameter, so it takes no default
    // value or metadata.
    if (accept("...")) { // library declarations: any further arguments
        p->typeName.name = "...";
        return p;
    }
    p->typeName = parseType();
    p->name = parseIdent();
    if (accept("[")) {
        p->typeName.arraylen = -1;
        if (!isPunct("]")) {
            if (peek().kind != Tok::IntLit) fail("expected an array length");
            p->typeName.arraylen = int(next().intValue);
        }
        expect("]");
    }
    if (accept("=")) p->kids.push_back(initializer());
    (void)shaderParam;
    metadataBlock(p->metadata);
    return p;
}

// For a shader, op holds the shader-type word and there is no return type. Shaders take metadata
// both after the name and after the parameter list, while functions take it only after the list.
// Shader parameters may also be separated by `;`.
NodePtr Parser::functionOrShader(bool isShader) {
    const Token& at = peek();
    auto n = make(isShader ? NodeKind::ShaderDecl : NodeKind::FunctionDecl, at);
    if (isShader) {
        n->op = next().text;
    } else {
        n->typeName = parseType();
    }
    n->name = parseIdent();
    if (isShader) metadataBlock(n->metadata);
    expect("(");
    if (!isPunct(")")) {
        do {
            if (isPunct(")")) break; // tolerate a trailing comma
            n->kids.push_back(param(isShader));
        } while (accept(",") || (isShader && accept(";")));
    }
    expect(")");
    metadataBlock(n->metadata);
    // A function declared without a body is a built-in; a shader always has one.
    if (!isShader && accept(";")) return n;
    // Shaders, and functions that are not just declarations, must have a braced body.
    n->body = block();
    return n;
}

NodePtr Parser::block() {
    const Token& at = peek();
    expect("{");
    auto b = make(NodeKind::Block, at);
    while (!accept("}")) {
        // Without this check, End would reach statement and be reported as a missing expression
        // rather than a missing brace.
        if (peek().kind == Tok::End) fail("expected '}'");
        b->kids.push_back(statement());
    }
    return b;
}

// Brace lists nest recursively and allow a trailing comma; `{}` gives an InitList with no
// children.
NodePtr Parser::initializer() {
    if (isPunct("{")) {
        const Token& at = next();
        auto l = make(NodeKind::InitList, at);
        if (!isPunct("}")) {
            do {
                if (isPunct("}")) break;
                l->kids.push_back(initializer());
            } while (accept(","));
        }
        expect("}");
        return l;
    }
    return assignment();
}

// One VarDecl holds a Declarator per comma-separated name. Each Declarator copies the type and
// adds its own array length.
NodePtr Parser::varDecl(TypeName type, const Token& at) {
    auto d = make(NodeKind::VarDecl, at);
    d->typeName = type;
    do {
        const Token& nt = peek();
        auto v = make(NodeKind::Declarator, nt);
        v->name = parseIdent();
        v->typeName = type;
        // The length is any expression, left for a later stage to evaluate. `[]` leaves no length
        // child.
        if (accept("[")) {
            v->typeName.arraylen = -1;
            if (!isPunct("]")) {
                auto len = expression();
                v->kids.push_back(std::move(len)); // array length expression, resolved later
            }
            expect("]");
        }
        if (accept("=")) {
            // An Empty placeholder keeps the initializer at kids[1] whenever one exists. For
            // example, `float x = 1` gives [Empty, 1] and `float a[3] = {...}` gives [3,
            // InitList].
            if (v->kids.empty()) v->kids.push_back(make(NodeKind::Empty, nt));
            v->kids.push_back(initializer());
        }
        metadataBlock(v->metadata);
        d->kids.push_back(std::move(v));
    } while (accept(","));
    expect(";");
    return d;
}

// The depth counter is incremented for each nested statement.
NodePtr Parser::statement() {
    if (++m_depth > kMaxDepth) fail("nesting too deep");
    // The destructor restores the depth on every exit, including when fail throws.
    struct Guard {
        int& d;
        ~Guard() { --d; }
    } guard{m_depth};
    const Token& at = peek();
    if (isPunct("{")) return block();
    if (accept(";")) return make(NodeKind::Empty, at);
    if (at.kind == Tok::Ident) {
        if (at.text == "if") {
            next();
            auto n = make(NodeKind::If, at);
            expect("(");
            n->kids.push_back(expression());
            expect(")");
            n->kids.push_back(statement());
            if (isIdent("else")) {
                next();
                n->kids.push_back(statement());
            }
            return n;
        }
        if (at.text == "while") {
            next();
            auto n = make(NodeKind::Loop, at);
            n->loop = LoopKind::While;
            expect("(");
            // Every Loop node has four children in the order init, condition, step, body, with
            // Empty filling unused slots. while has no init or step.
            n->kids.push_back(make(NodeKind::Empty, at));
            n->kids.push_back(expression());
            expect(")");
            n->kids.push_back(make(NodeKind::Empty, at));
            n->kids.push_back(statement());
            return n;
        }
        if (at.text == "do") {
            next();
            auto n = make(NodeKind::Loop, at);
            n->loop = LoopKind::DoWhile;
            // The body comes before the condition in the source, but it is stored last so do-while
            // matches the four-child layout.
            auto body = statement();
            if (!isIdent("while")) fail("expected 'while'");
            next();
            expect("(");
            n->kids.push_back(make(NodeKind::Empty, at));
            n->kids.push_back(expression());
            expect(")");
            expect(";");
            n->kids.push_back(make(NodeKind::Empty, at));
            n->kids.push_back(std::move(body));
            return n;
        }
        if (at.text == "for") {
            next();
            auto n = make(NodeKind::Loop, at);
            n->loop = LoopKind::For;
            expect("(");
            if (accept(";")) {
                n->kids.push_back(make(NodeKind::Empty, at));
            } else if (isTypeStart() && !isPunct("(", 1)) {
                const Token& tt = peek();
                TypeName tn = parseType();
                n->kids.push_back(varDecl(tn, tt));
            } else {
                auto e = make(NodeKind::ExprStmt, peek());
                e->kids.push_back(expression());
                expect(";");
                n->kids.push_back(std::move(e));
            }
            // An empty condition or step becomes Empty; `for (;;)` yields [Empty, Empty, Empty,
            // body].
            n->kids.push_back(isPunct(";") ? make(NodeKind::Empty, at) : expression());
            expect(";");
            n->kids.push_back(isPunct(")") ? make(NodeKind::Empty, at) : expression());
            expect(")");
            n->kids.push_back(statement());
            return n;
        }
        if (at.text == "break" || at.text == "continue") {
            next();
            expect(";");
            return make(at.text == "break" ? NodeKind::Break : NodeKind::Continue, at);
        }
        if (at.text == "return") {
            next();
            auto n = make(NodeKind::Return, at);
            if (!isPunct(";")) n->kids.push_back(expression());
            expect(";");
            return n;
        }
        // Statements that start with a type word are sorted by the next tokens: a name then `(`
        // starts a nested function, and a name alone starts a variable declaration. Anything else,
        // such as `color(1,0,0);`, falls through to an expression statement.
        if (isTypeStart()) {
            // closure is followed by the real type name, so the declared name sits one token
            // further on.
            size_t k = at.text == "closure" ? 2 : 1; // the token after the type
            if (peek(k).kind == Tok::Ident && isPunct("(", k + 1)) return functionOrShader(false);
            if (peek(k).kind == Tok::Ident) {
                TypeName tn = parseType();
                return varDecl(tn, at);
            }
        }
        if (at.text == "struct") return structDecl();
        // Two identifiers in a row, where the first is not a known type, are read as a
        // declaration.
        if (peek(1).kind == Tok::Ident && !isTypeStart()) {
            // `name var ...` where no type has that name: still a declaration, of a struct
            // the checker reports as unknown.
            TypeName tn;
            tn.name = next().text;
            return varDecl(tn, at);
        }
    }
    auto n = make(NodeKind::ExprStmt, at);
    n->kids.push_back(expression());
    expect(";");
    return n;
}

// Comma expressions exist only at this level. Call arguments and constructor arguments use
// assignment, so their commas separate arguments.
NodePtr Parser::expression() {
    const Token& at = peek();
    auto e = assignment();
    if (!isPunct(",")) return e;
    auto c = make(NodeKind::Comma, at);
    c->kids.push_back(std::move(e));
    while (accept(",")) c->kids.push_back(assignment());
    return c;
}

// The right side recurses into assignment, which makes assignment right-associative: `a = b = c`
// becomes Assign(a, Assign(b, c)). A brace list is also allowed on the right.
NodePtr Parser::assignment() {
    if (++m_depth > kMaxDepth) fail("expression nested too deeply");
    struct Guard {
        int& d;
        ~Guard() { --d; }
    } guard{m_depth};
    auto lhs = ternary();
    static const std::set<std::string> ops = {
        "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    const Token& t = peek();
    if (t.kind == Tok::Punct && ops.count(t.text)) {
        next();
        auto a = make(NodeKind::Assign, t);
        // The node takes the line of its target, which may be earlier than the operator's line.
        a->line = lhs->line;
        a->op = t.text;
        a->kids.push_back(std::move(lhs));
        a->kids.push_back(isPunct("{") ? initializer() : assignment());
        return a;
    }
    return lhs;
}

// Both branches are parsed as assignments. `a ? b : c ? d : e` therefore nests to the right,
// through the else branch.
NodePtr Parser::ternary() {
    auto c = binary(1);
    if (!isPunct("?")) return c;
    const Token& at = next();
    auto t = make(NodeKind::Ternary, at);
    t->line = c->line;
    t->kids.push_back(std::move(c));
    t->kids.push_back(assignment());
    expect(":");
    t->kids.push_back(assignment());
    return t;
}

// Returns -1 for any token that is not a binary operator. That is below every minPrec passed in,
// so it ends the loop in binary. The words and and or are mapped to `&&` and `||`.
static int binaryPrecedence(const Token& t, std::string& op) {
    static const std::map<std::string, int> prec = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
        {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
        {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    op = t.text;
    if (t.kind == Tok::Ident) {
        if (t.text == "and")
            op = "&&";
        else if (t.text == "or")
            op = "||";
        else
            return -1;
    } else if (t.kind != Tok::Punct) {
        return -1;
    }
    auto it = prec.find(op);
    return it == prec.end() ? -1 : it->second;
}

// Precedence climbing: only operators at least as strong as minPrec are taken. Parsing the right
// operand at p + 1 makes equal-precedence operators associate to the left.
NodePtr Parser::binary(int minPrec) {
    auto lhs = unary();
    for (;;) {
        std::string op;
        int p = binaryPrecedence(peek(), op);
        if (p < minPrec) return lhs;
        const Token& at = next();
        // For `a - b - c`, the right operand stops at the second `-` because 9 is less than 10,
        // giving ((a - b) - c). For `a + b * c`, `*` at 10 is taken inside, giving a + (b * c).
        auto rhs = binary(p + 1);
        auto b = make(NodeKind::Binary, at);
        b->op = op;
        b->kids.push_back(std::move(lhs));
        b->kids.push_back(std::move(rhs));
        lhs = std::move(b);
    }
}

// Prefix operators recurse into unary, so `- - x` and `!~x` stack. `not` becomes a `!` node.
NodePtr Parser::unary() {
    if (++m_depth > kMaxDepth) fail("expression nested too deeply");
    struct Guard {
        int& d;
        ~Guard() { --d; }
    } guard{m_depth};
    const Token& t = peek();
    if (t.kind == Tok::Punct &&
        (t.text == "-" || t.text == "+" || t.text == "!" || t.text == "~")) {
        next();
        auto u = make(NodeKind::Unary, t);
        u->op = t.text;
        u->kids.push_back(unary());
        return u;
    }
    if (isIdent("not")) {
        next();
        auto u = make(NodeKind::Unary, t);
        u->op.assign(1, '!');
        u->kids.push_back(unary());
        return u;
    }
    if (t.kind == Tok::Punct && (t.text == "++" || t.text == "--")) {
        next();
        auto u = make(NodeKind::PreIncDec, t);
        u->op = t.text;
        u->kids.push_back(unary());
        return u;
    }
    // A C-style cast: `(type) expr`.
    if (isPunct("(") && isTypeStart(1) && isPunct(")", 2)) {
        // This is reached only when exactly one type word sits between the parentheses; other
        // parenthesised forms are parsed as grouped expressions by primary.
        next();
        auto c = make(NodeKind::TypeCtor, t);
        c->typeName = parseType();
        expect(")");
        c->isCast = true;
        c->kids.push_back(unary());
        return c;
    }
    return postfix(primary());
}

// Applies indexing, field access and post-increment or post-decrement repeatedly from left to
// right, so `a[i].x++` wraps Index, then Field, then PostIncDec.
NodePtr Parser::postfix(NodePtr e) {
    for (;;) {
        const Token& t = peek();
        if (isPunct("[")) {
            next();
            auto ix = make(NodeKind::Index, t);
            ix->line = e->line;
            ix->kids.push_back(std::move(e));
            ix->kids.push_back(expression());
            expect("]");
            e = std::move(ix);
        } else if (isPunct(".")) {
            next();
            auto f = make(NodeKind::Field, t);
            f->line = e->line;
            f->kids.push_back(std::move(e));
            if (peek().kind != Tok::Ident) fail("expected a field name");
            f->name = next().text;
            e = std::move(f);
        } else if (isPunct("++") || isPunct("--")) {
            next();
            auto u = make(NodeKind::PostIncDec, t);
            u->op = t.text;
            u->kids.push_back(std::move(e));
            e = std::move(u);
        } else {
            return e;
        }
    }
}

// Every branch either returns a node or reaches fail, which throws.
NodePtr Parser::primary() {
    const Token& t = peek();
    switch (t.kind) {
    case Tok::IntLit: {
        next();
        auto n = make(NodeKind::IntLit, t);
        n->intValue = t.intValue;
        return n;
    }
    case Tok::FloatLit: {
        next();
        auto n = make(NodeKind::FloatLit, t);
        n->floatValue = t.floatValue;
        return n;
    }
    case Tok::StringLit: {
        // Adjacent string literals merge into one node; `"ab" "cd"` gives "abcd". The loop itself
        // consumes the first literal.
        auto n = make(NodeKind::StringLit, t);
        while (peek().kind == Tok::StringLit) n->stringValue += next().text;
        return n;
    }
    case Tok::Ident: {
        // A type word followed by `(`, or closure, a type, then `(`, is a constructor.
        if (isTypeStart() && (isPunct("(", 1) || (t.text == "closure" && isPunct("(", 2)))) {
            auto c = make(NodeKind::TypeCtor, t);
            c->typeName = parseType();
            // A struct-named constructor is turned into a Call node carrying the struct's name.
            if (m_structNames.count(c->typeName.name)) {
                c->kind = NodeKind::Call; // struct constructor: resolved like a call
                c->name = c->typeName.name;
            }
            expect("(");
            if (!isPunct(")")) {
                do c->kids.push_back(assignment());
                while (accept(","));
            }
            expect(")");
            return c;
        }
        // Checked only after the constructor case, so type words remain usable as constructors but
        // not as plain names.
        if (kReserved.count(t.text) || kSimpleTypes.count(t.text)) fail("expected an expression");
        next();
        if (isPunct("(")) {
            next();
            auto c = make(NodeKind::Call, t);
            c->name = t.text;
            if (!isPunct(")")) {
                do c->kids.push_back(assignment());
                while (accept(","));
            }
            expect(")");
            return c;
        }
        auto v = make(NodeKind::VarRef, t);
        v->name = t.text;
        return v;
    }
    case Tok::Punct:
        if (t.text == "(") {
            next();
            auto e = expression();
            expect(")");
            // The flag marks that the source wrapped this node in parentheses; no separate node is
            // created for them.
            e->parenthesized = true;
            return e;
        }
        // A brace list may appear wherever a primary expression is expected, and is parsed as an
        // InitList.
        if (t.text == "{") return initializer();
        break;
    default:
        break;
    }
    fail("expected an expression");
}

} // namespace OSL::pvt
