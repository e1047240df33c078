// Pins the op sequences the compiler writes for constructs whose form follows oslc's: casts and
// constructors, component and array-element stores, comparisons, loops and conditions, output
// arguments, struct values written in place, and the %argderivs hints on derivative-taking ops.
#include "compiler_test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Compiles with no options under the name forms.osl. A failed compile is a non-fatal failure whose
// message carries the source and the first error. Whatever OSO was written is still returned, so
// the caller's own comparisons fail as well instead of the test stopping here.
std::string compileOso(const std::string& src) {
    auto r = compiler_test::compile(src, {}, "forms.osl");
    EXPECT_TRUE(r->ok) << src << "\n" << r->firstError();
    return r->oso;
}

// The ops of one code section as "name arg arg ...", temporaries and constants numbered away
// ($tmp, $const) and scope prefixes dropped, so a test names the form rather than the numbering.
std::vector<std::string> sectionOps(const std::string& oso, const std::string& section) {
    std::vector<std::string> ops;
    std::istringstream in(oso);
    std::string line;
    // Set on each code header line, so ops of any later section are left out once another header
    // is reached.
    bool inside = false;
    // Static, so the three patterns are built once for all calls. scope matches a prefix such as
    // ___1_, so ___1_x becomes x.
    static const std::regex tmp(R"(\$tmp\d+)"), cst(R"(\$const\d+)"), scope(R"(___\d+_)");
    while (std::getline(in, line)) {
        // rfind at position 0 is a starts-with test. The header is then compared whole with the
        // wanted name, so asking for "o" does not also pick up the ops of section o.a.
        if (line.rfind("code ", 0) == 0) {
            inside = line == "code " + section;
            continue;
        }
        // Op lines begin with a tab. Symbol declarations, blank lines and lines outside the wanted
        // section are skipped.
        if (!inside || line.empty() || line[0] != '\t') continue;
        std::istringstream fields(line);
        std::string word, op;
        // Splitting on whitespace turns the tabs between op name and arguments into single spaces:
        // a line such as tab, mul, two tabs, "f u $const" becomes "mul f u $const".
        while (fields >> word) {
            // The first word starting with % opens the hints (%read, %argderivs and the like), and
            // those hints are dropped with everything after them.
            if (word[0] == '%') break;
            // Dropping numeric words keeps the pinned form the same when ops move and their
            // targets change.
            if (std::isdigit(static_cast<unsigned char>(word[0]))) continue; // jump targets
            op += (op.empty() ? "" : " ") + word;
        }
        // In a regex_replace format, $$ writes a literal $. So $tmp12 becomes $tmp and $const3
        // becomes $const, while a field suffix survives: $tmp4.a becomes $tmp.a.
        op = std::regex_replace(op, tmp, "$$tmp");
        op = std::regex_replace(op, cst, "$$const");
        ops.push_back(std::regex_replace(op, scope, ""));
    }
    return ops;
}

std::vector<std::string> mainOps(const std::string& src) {
    // A failed compile has already been reported by compileOso, so the op list that comes back is
    // just compared as it is.
    return sectionOps(compileOso(src), "___main___");
}

using Ops = std::vector<std::string>;

// The hints written on the first op line that starts with `prefix`.
std::string hintsOf(const std::string& oso, const std::string& prefix) {
    std::istringstream in(oso);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("\t" + prefix, 0) == 0) {
            // Everything from the first % on is returned, so all hints of the line come back
            // together and callers search within them. A line without hints gives "".
            size_t h = line.find('%');
            return h == std::string::npos ? "" : line.substr(h);
        }
    // The empty result makes an EXPECT_NE on find fail as well. An EXPECT_EQ that expects no hint
    // would pass, so only this ADD_FAILURE reports the missing op.
    ADD_FAILURE() << "no op line starting with " << prefix << " in\n" << oso;
    return "";
}

// Sources that define pair prepend this text, so p + p resolves to the __operator__add__ overload
// and each field add can be pinned.
const char* kPair =
    "struct pair { float a; float b; };\n"
    "pair __operator__add__(pair x, pair y) { return pair(x.a + y.a, x.b + y.b); }\n";
// The triple field lets tests see a colour written as one op, next to a float field written as
// another.
const char* kC4 = "struct C4 { color rgb; float a; };\n";

// Casts, constructors, element stores, comparisons, conditions, output arguments, closures and
// struct values of one statement or a few, each in the form oslc writes.
TEST(CodegenForms, SimpleStatementsTakeOslcsForms) {
    // Each case compiles its own shader and compares the whole ___main___ op list, or only its
    // head when prefix is set.
    const struct {
        const char* what;
        std::string src;
        Ops ops;
        bool prefix = false; // only the first ops are pinned
    } cases[] = {
        {"a cast to the same type is no op",
         "shader t (output color C = 0) { C = (float) noise(u); }",
         {"noise $tmp u", "assign C $tmp", "end"}},
        {"nor is a constructor of the same type",
         "shader t (output float f = 0) { f = float(u * 2); }",
         {"mul f u $const", "end"}},
        {"float() converts its int argument, then copies",
         "shader t (int i = 1, output float f = 0) { f = float(i); }",
         {"assign $tmp i", "assign f $tmp", "end"}},
        {"a cast converts once",
         "shader t (int i = 1, output float f = 0) { f = (float) i; }",
         {"assign f i", "end"}},
        {"int() of a float is one conversion",
         "shader t (output int i = 0) { i = int(u); }",
         {"assign i u", "end"}},
        {"component stores take ints unconverted",
         "shader t (int i = 1, output color c = 0, output matrix m = 1)"
         " { c[1] = i; m[0][1] = i; c[2] = u; }",
         {"compassign c $const i", "mxcompassign m $const $const i", "compassign c $const u",
          "end"}},
        {"a number into a triple array element is widened by assign",
         "shader t (output color o = 0) { color a[2] = { color(1, 2, 3), 0.5 }; o = a[1]; }",
         {"aassign a $const $const", "assign $tmp $const", "aassign a $const $tmp",
          "aref o a $const", "end"}},
        {"a number into a number array element is stored as it is",
         "shader t (int i = 1, output float o = 0) { float a[2] = { u, 2 }; a[1] = i;"
         " int b[2] = { i, 3 }; b[0] = u; o = a[1] + b[0]; }",
         {"aassign a $const u", "aassign a $const $const", "aassign a $const i",
          "aassign b $const i", "aassign b $const $const", "aassign b $const u",
          "aref $tmp a $const", "aref $tmp b $const", "assign $tmp $tmp", "add o $tmp $tmp",
          "end"}},
        {"a triple init list of constants is one constant",
         "shader t (output normal n = 0) { n = normal(1); normal m = {0, 1, 0}; n += m; }",
         {"assign n $const", "assign m $const", "add n n m", "end"}},
        {"comparisons take mixed operands as they are",
         "shader t (int i = 1, output int r = 0) { r = i < 0.5; r = u == 10; }",
         {"lt r i $const", "eq r u $const", "end"}},
        {"arithmetic still meets an int as a float",
         "shader t (int i = 1, output float f = 0) { f = i + u; }",
         {"assign $tmp i", "add f $tmp u", "end"}},
        {"a loop without condition tests constant one",
         "shader t () { for (;;) { break; } }",
         {"for $tmp", "neq $tmp $const $const", "break", "end"}},
        {"a closure condition is compared with zero",
         "shader t (output closure color c = 0) { if (c) printf(\"x\"); }",
         {"neq $tmp c $const", "if $tmp", "printf $const", "end"}},
        {"a cast picks the overload returning its type, and converts nothing",
         "shader t (output color c = 0, output float f = 0)"
         " { c = (color) noise(\"perlin\", P); f = (float) noise(\"perlin\", P); }",
         {"noise c $const P", "noise f $const P", "end"}},
        {"a weighted closure names the closure first",
         "shader t (output closure color c = 0)"
         " { c = u * emission(); c = emission() * color(1, 0, 0); }",
         {"closure $tmp $const", "mul c $tmp u", "closure $tmp $const", "mul c $tmp $const",
          "end"}},
        {"an element passed as an output argument is worked on in its temporary",
         "void one(output float x) { x = 1; }\n"
         "shader t (output float o = 0) { float a[2] = {0, 0}; one(a[1]); o = a[1]; }",
         {"assign a $const", "aref $tmp a $const", "functioncall $const", "assign $tmp $const",
          "aassign a $const $tmp", "aref o a $const", "end"}},
        {"a struct constructor and operator result land in place",
         std::string(kPair) + "shader t (output float o = 0) { pair p = pair(u, v * 2);"
                              " pair q = p + p; o = q.b; }",
         {"assign p.a u", "mul p.b v $const", "functioncall $const", "add q.a p.a p.a",
          "add q.b p.b p.b", "assign o q.b", "end"}},
        {"so does a struct unary operator result",
         std::string(kPair) + "pair __operator__neg__(pair x) { return pair(-x.a, -x.b); }\n"
                              "shader t (output float o = 0) { pair p = pair(u, v); pair q = -p;"
                              " o = q.b; }",
         {"assign p.a u", "assign p.b v", "functioncall $const", "neg q.a p.a", "neg q.b p.b",
          "assign o q.b", "end"}},
        {"a cast argument still steers the overload it wraps: the colour noise, not the float one",
         "float first(color c) { return c[0]; }\n"
         "shader t (output float o = 0) { o = first((color) noise(P)); }",
         {"noise $tmp P", "functioncall $const"},
         true},
        {"a constant array init list argument is one constant",
         "float first(float a[]) { return a[0]; }\n"
         "shader t (output float o = 0) { o = first({1.0, 2.0, 3.0}); }",
         {"assign $tmp $const"},
         true},
        {"a field of a struct array element is read before it is written",
         "struct ray { point pos; float w; };\n"
         "shader t (int i = 1, output float o = 0) { ray r[2]; r[i].w = u * 2;"
         " r[0].pos = point(1, 2, 3); o = r[1].w; }",
         {"aref $tmp r.w i", "mul $tmp u $const", "aassign r.w i $tmp", "aref $tmp r.pos $const",
          "aassign r.pos $const $const", "aref o r.w $const", "end"}},
        {"a plain array element, or an array field of a plain struct, is stored directly",
         "struct S { int a[2]; };\n"
         "shader t (int i = 1, output float o = 0) { S s; float f[2]; f[i] = u;"
         " s.a[i] = 3; o = f[1] + s.a[0]; }",
         {"aassign f i u", "aassign s.a i $const", "aref $tmp f $const", "aref $tmp s.a $const",
          "assign $tmp $tmp", "add o $tmp $tmp", "end"}},
        {"struct values go field by field straight into array elements",
         std::string(kC4) + "shader t (output float o = 0) { C4 arr[2] = { C4(color(1, 2, 3), u),"
                            " { 0.5, 2 } }; o = arr[1].a; }",
         {"aassign arr.rgb $const $const", "aassign arr.a $const u", "assign $tmp $const",
          "aassign arr.rgb $const $tmp", "aassign arr.a $const $const", "aref o arr.a $const",
          "end"}},
        {"into a nested struct field, the innermost ops write the fields themselves",
         std::string(kC4) + "struct Nest { C4 c; float k; };\n"
                            "shader t (output float o = 0) { Nest n = { { {u, 2, 3}, v }, 1 };"
                            " o = n.c.a; }",
         {"color n.c.rgb u $const $const", "assign n.c.a v", "assign n.k $const", "assign o n.c.a",
          "end"}},
        {"a struct returned as an init list lands in the caller's variable",
         std::string(kC4) + "C4 make() { return { {1, 2, 3}, 4 }; }\n"
                            "shader t (output float o = 0) { C4 c = make(); o = c.a; }",
         {"functioncall $const", "assign c.rgb $const", "assign c.a $const", "assign o c.a",
          "end"}},
        {"a struct read while rebuilt goes through a temporary (writing p.a first would change"
         " what p.b is built from)",
         std::string(kPair) + "shader t (output float o = 0) { pair p = pair(u, v);"
                              " p = pair(p.b, p.a); o = p.b; }",
         {"assign p.a u", "assign p.b v", "assign $tmp.a p.b", "assign $tmp.b p.a",
          "assign p.a $tmp.a", "assign p.b $tmp.b", "assign o p.b", "end"}},
        {"a vector cast passes the point itself to the vector transform",
         "shader t (output vector o = 0) { o = transform(\"world\", (vector) P); }",
         {"functioncall $const", "transformv o $const $const P", "end"}},
        {"and a normal cast to the normal transform",
         "shader t (output normal o = 0) { o = transform(\"world\", (normal) P); }",
         {"functioncall $const", "transformn o $const $const P", "end"}},
    };
    // A failing case does not stop the loop, and what names the case in the failure message.
    for (const auto& c : cases) {
        Ops ops = mainOps(c.src);
        // The list is cut only when it is longer than the pinned one. When the compiler writes
        // fewer ops than pinned, the lists still differ and the case fails.
        if (c.prefix && ops.size() > c.ops.size()) ops.resize(c.ops.size());
        EXPECT_EQ(ops, c.ops) << c.what;
    }
}

// A default that needs code gets its own code section or an %initexpr hint, and a closure default
// of zero must produce neither.
TEST(CodegenForms, ClosureParameterDefaultZeroNeedsNoCode) {
    std::string oso = compileOso("shader t (closure color c = 0, output closure color o = 0)"
                                 " { o = c; }");
    // The trailing newline makes the search match a whole header line, so a section whose name
    // merely starts with c or o does not count.
    EXPECT_EQ(oso.find("code c\n"), std::string::npos) << oso;
    EXPECT_EQ(oso.find("code o\n"), std::string::npos) << oso;
    EXPECT_EQ(oso.find("%initexpr"), std::string::npos) << oso;
}

// Here the operator reads p while its result goes to p, so the field adds target a temporary. The
// first three ops are the constructor's two assigns and the call, and the adds are ops 3 and 4.
TEST(CodegenForms, StructOperatorOnItsOwnDestinationGoesThroughATemporary) {
    Ops ops = mainOps(std::string(kPair) +
                      "shader t (output float o = 0) { pair p = pair(u, v); p = p + p; o = p.b; }");
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(ops[3], "add $tmp.a p.a p.a");
    EXPECT_EQ(ops[4], "add $tmp.b p.b p.b");
}

TEST(CodegenForms, DerivativeTakingOpsCarryArgderivs) {
    // Argument indices in %argderivs count the result as 0: in "texture c f u v", u and v are 2
    // and 3.
    std::string oso =
        compileOso("shader t (string f = \"a.tx\", output color c = 0, output float x = 0) {\n"
                   "  c = texture(f, u, v);\n"
                   "  c += texture(f, v, u, 0, 0, 0, 0);\n"
                   "  c += environment(f, I);\n"
                   "  x = Dx(u) + filterwidth(v) + area(P);\n"
                   "  x += noise(\"perlin\", P, u);\n"
                   "  x += pnoise(\"perlin\", P, u, point(4), 4.0);\n"
                   "  x += noise(\"gabor\", P, \"bandwidth\", 2.0);\n"
                   "  x += snoise(P);\n"
                   "}\n");
    // The first texture assigns straight to c, so its line starts with c. The second is summed
    // through a temporary and takes no %argderivs, because its four extra arguments give the
    // derivatives themselves.
    EXPECT_NE(hintsOf(oso, "texture\t\tc f u v").find("%argderivs{2,3}"), std::string::npos);
    EXPECT_EQ(hintsOf(oso, "texture\t\t$tmp").find("%argderivs"), std::string::npos);
    EXPECT_NE(hintsOf(oso, "environment").find("%argderivs{2}"), std::string::npos);
    EXPECT_NE(hintsOf(oso, "Dx").find("%argderivs{1}"), std::string::npos);
    EXPECT_NE(hintsOf(oso, "filterwidth").find("%argderivs{1}"), std::string::npos);
    EXPECT_NE(hintsOf(oso, "area").find("%argderivs{1}"), std::string::npos);
    // The first noise line writing a temporary is the perlin one, since the gabor call comes
    // later. Its P and u sit at 2 and 3.
    EXPECT_NE(hintsOf(oso, "noise\t\t$tmp").find("%argderivs{2,3}"), std::string::npos);
    // pnoise's position, u and both periods (point(4) and 4.0, written as constants) sit at 2
    // through 5.
    EXPECT_NE(hintsOf(oso, "pnoise").find("%argderivs{2,3,4,5}"), std::string::npos);
    EXPECT_EQ(hintsOf(oso, "snoise").find("%argderivs"), std::string::npos);
    // Only the position of a gabor noise, not its option values.
    size_t gabor = oso.find("\"gabor\"");
    ASSERT_NE(gabor, std::string::npos);
    // The gabor line has exactly five space-separated arguments before the tab that opens its
    // hints: result, name, position, option name and option value. Only index 2, the position, may
    // be marked.
    std::regex gaborLine(R"(\tnoise\t\t\S+ \S+ \S+ \S+ \S+ \t.*%argderivs\{2\})");
    EXPECT_TRUE(std::regex_search(oso, gaborLine)) << oso;
}

// The declaration line of `name` in the OSO, or "" when there is none.
std::string symbolLine(const std::string& oso, const std::string& name) {
    std::istringstream in(oso);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, type, sym;
        // A declaration line reads as kind, type and name, e.g. "param\tfloat\tp.a\t1".
        words >> kind >> type >> sym;
        // A struct type spans two words, as in "struct pair", so the name is the next word after
        // them.
        if (type == "struct") words >> sym;
        // Only param and oparam lines count, so locals and temporaries are passed over, and the
        // first match wins.
        if ((kind == "param" || kind == "oparam") && sym == name) return line;
    }
    return "";
}

TEST(CodegenForms, NestedStructDefaultsKeepConstantLeavesAndComputeTheRest) {
    // o has only literal leaves, while w mixes computed leaves (1 + 2 and u) with literal ones.
    const std::string oso = compileOso(R"(
struct Inner { int i; float f; };
struct Outer { Inner a; color c; int arr[2]; };
shader t (Outer o = { { 3, 2.5 }, color(0.25, 0.5, 0.75), { 4, 5 } },
          Outer w = { { 1 + 2, 2.5 }, color(u, 0.5, 0.75), { 4, 5 } },
          output float out = 0) {
    out = o.a.f + w.a.f;
}
)");
    // Constant leaves of nested lists are defaults, with no code.
    EXPECT_NE(symbolLine(oso, "o.a.i").find("\t3\t"), std::string::npos) << oso;
    // The tabs on both sides pin the whole default field, so 2.5 must stand alone and cannot match
    // inside a value such as 12.5.
    EXPECT_NE(symbolLine(oso, "o.a.f").find("\t2.5\t"), std::string::npos) << oso;
    EXPECT_NE(symbolLine(oso, "o.c").find("\t0.25 0.5 0.75\t"), std::string::npos) << oso;
    EXPECT_EQ(symbolLine(oso, "o.a.i").find("%initexpr"), std::string::npos);
    // A section named after the leaf would hold its init code, and an empty op list means none was
    // written.
    EXPECT_TRUE(sectionOps(oso, "o.a.i").empty());
    // An array leaf is computed by a section of its own, as is every non-constant leaf.
    EXPECT_FALSE(sectionOps(oso, "o.arr").empty()) << oso;
    // 1 + 2 counts as computed here, so w.a.i gets code even though its value never changes.
    EXPECT_FALSE(sectionOps(oso, "w.a.i").empty()) << oso;
    EXPECT_FALSE(sectionOps(oso, "w.c").empty()) << oso;
    // w.a.f is a literal beside computed siblings and still takes no code of its own.
    EXPECT_TRUE(sectionOps(oso, "w.a.f").empty()) << oso;
    EXPECT_NE(symbolLine(oso, "w.a.f").find("\t2.5\t"), std::string::npos) << oso;
    // The computed colour starts from its constant components.
    EXPECT_NE(symbolLine(oso, "w.c").find("\t0 0.5 0.75\t"), std::string::npos) << oso;
}

TEST(CodegenForms, ConstantArrayLeafOfAStructDefaultIsOneConstant) {
    const std::string oso = compileOso(R"(
struct S { float f; int arr[3]; };
shader t (S s = { 1, { 4, 5, 6 } }, S w = { 2, { 7, int(u), 9 } }, output float out = 0) {
    out = s.f + w.f;
}
)");
    // With every element constant, the whole field is assigned from one constant by a single op.
    EXPECT_EQ(sectionOps(oso, "s.arr"), (Ops{"assign s.arr $const"}));
    // An element computed by code: every element is stored straight into the field.
    EXPECT_EQ(sectionOps(oso, "w.arr"),
              (Ops{"aassign w.arr $const $const", "assign $tmp u", "aassign w.arr $const $tmp",
                   "aassign w.arr $const $const"}));
}

TEST(CodegenForms, CastPointPassesStraightIntoTheVectorOverload) {
    // The cast picks the vector overload; the point itself is passed, and the op named by the
    // overload treats it as a vector.
    const char* fn = "vector twice(vector d) { return transform(\"world\", d) * 2; }\n";
    Ops ops = mainOps(std::string(fn) + "shader t (output vector o = 0) { o = twice(P); }");
    ASSERT_GE(ops.size(), 3u);
    // Index 2 is the transform inside twice's body. P standing there as the operand shows that d
    // was bound to P with no conversion op in between.
    EXPECT_EQ(ops[2], "transformv $tmp $const $const P") << ops[2];
}

} // namespace
