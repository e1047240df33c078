// Behaviour of the shading system: loading, parameters, layers and lazy connections,
// derivatives, control flow, formatting, closures, symbols, attributes and the pickle.
#include "runtime_test_support.h"

#include <OSL/oslexec.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace OSL;
using namespace runtime_test;

namespace {

class ShadingSystemTest : public ShadingFixture {
protected:
    ShadingSystemTest()
        : ShadingFixture({{"add", kAddOso},
                          {"upstream", kUpstreamOso},
                          {"downstream", kDownstreamOso},
                          {"derivs", kDerivsOso},
                          {"loop", kLoopOso},
                          {"printer", kPrintOso}}) {}

    // Loads `head` + `op` as shader `name` and expects the group of it to fail, reporting `why`:
    // when it is built, or (unless `atBuild`) at the latest when it runs.
    void expectRefused(const char* name, const std::string& head, const char* op, const char* why,
                       bool atBuild = false) {
        SCOPED_TRACE(op);
        handler.errors.clear();
        ASSERT_TRUE(ss.LoadMemoryCompiledShader(name, head + "\t" + op + "\n\tend\n"))
            << handler.errors;
        ShaderGroupRef g = ss.ShaderGroupBegin("");
        ASSERT_TRUE(ss.Shader(*g, "surface", name, "layer"));
        const bool built = ss.ShaderGroupEnd(*g);
        EXPECT_FALSE(built && (atBuild || execute(*g)));
        EXPECT_NE(handler.errors.find(why), std::string::npos) << handler.errors;
    }
};

TEST_F(ShadingSystemTest, MalformedOsoIsRejectedWithoutReplacingTheLoadedShader) {
    EXPECT_FALSE(ss.LoadMemoryCompiledShader("add", "this is not OSO"));
    EXPECT_FALSE(handler.errors.empty());
    // The loaded shader still runs with its defaults.
    ShaderGroupRef g = single("add");
    EXPECT_FLOAT_EQ(run<float>(*g, "out"), 3.0f);
}

TEST_F(ShadingSystemTest, UpstreamLayerRunsLazilyAndOnlyOncePerExecute) {
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ASSERT_TRUE(ss.Shader(*g, "surface", "upstream", "up"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "up", "out", "down", "x"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "up", "col", "down", "c"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    // x is read: upstream runs once although two of its outputs are connected.
    EXPECT_FLOAT_EQ(run<float>(*g, "result", 0.25f), 0.25f * 2 + 1);
    EXPECT_EQ(handler.messages, "upstream ran\nc = 0.25 0.5 2\n");
    handler.messages.clear();
    EXPECT_FLOAT_EQ(run<float>(*g, "result", 0.75f), 0.75f * 2 + 1);
    EXPECT_EQ(handler.messages, "upstream ran\nc = 0.75 0.5 2\n");
}

TEST_F(ShadingSystemTest, ConnectionsFeedComponentsFromSingleValues) {
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ASSERT_TRUE(ss.Shader(*g, "surface", "upstream", "up"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "up", "out", "down", "c[1]"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "up", "col[2]", "down", "x"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    EXPECT_FLOAT_EQ(run<float>(*g, "result", 0.5f), 2.0f + 1.0f);
    EXPECT_EQ(handler.messages, "upstream ran\nc = 5 1 5\n");
}

TEST_F(ShadingSystemTest, BadConnectionsAreReportedAndRejected) {
    ShaderGroupRef g = ss.ShaderGroupBegin("g1");
    ASSERT_TRUE(ss.Shader(*g, "surface", "upstream", "up"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
    EXPECT_FALSE(ss.ConnectShaders(*g, "nowhere", "out", "down", "x"));
    EXPECT_NE(handler.errors.find("ConnectShaders: source layer \"nowhere\" not found"),
              std::string::npos);
    EXPECT_FALSE(ss.ConnectShaders(*g, "up", "col", "down", "usecolor"));
    EXPECT_NE(handler.errors.find("cannot connect a color"), std::string::npos);
    EXPECT_FALSE(ss.ConnectShaders(*g, "up", "missing", "down", "x"));
    EXPECT_FALSE(ss.ConnectShaders(*g, "down", "result", "up", "k"));
    EXPECT_TRUE(ss.ShaderGroupEnd(*g));
    // The group still runs with the defaults of unconnected inputs.
    EXPECT_FLOAT_EQ(run<float>(*g, "result"), 11.0f);
}

TEST_F(ShadingSystemTest, DerivativesFollowTheChainRule) {
    ShaderGroupRef g = single("derivs");
    // d/dx (u*u) = 2 u du/dx = 2 * 0.5 * 0.1
    EXPECT_NEAR(run<float>(*g, "d", 0.5f), 0.1f, 1e-6f);
    EXPECT_NEAR(run<float>(*g, "w", 0.5f), 0.1f, 1e-6f);
    EXPECT_NEAR(run<float>(*g, "a", 0.5f), 0.01f, 1e-6f);
}

// The loop run to its end is checked with the runaway programs below.
TEST_F(ShadingSystemTest, ForLoopWithBreak) {
    const int stop = 4;
    ShaderGroupRef g = single("loop", {{"stop", TypeInt, &stop}});
    EXPECT_EQ(run<int>(*g, "sum"), 0 + 1 + 2 + 3);
}

TEST_F(ShadingSystemTest, PrintfFollowsOslFormatRules) {
    ShaderGroupRef g = single("printer");
    ASSERT_TRUE(execute(*g));
    EXPECT_EQ(handler.messages, "f=0.5 i=42 c=0.25 0.5 1 s=hello pct=%\narr=1.0 2.0 3.0 i=42.00\n");
    EXPECT_EQ(ss.symbol_typedesc(ss.find_symbol(*g, ustring("formatted"))), TypeString);
    EXPECT_EQ(*value<ustring>(*g, "formatted"), ustring("[42]"));
}

TEST_F(ShadingSystemTest, ClosuresBuildWeightedTrees) {
    struct NParams {
        Vec3 N;
        ustring label;
    };
    const ClosureParam none[] = {{TypeDesc(), 1, nullptr, 1}};
    const ClosureParam diffuse[] = {CLOSURE_VECTOR_PARAM(NParams, N),
                                    CLOSURE_STRING_KEYPARAM(NParams, label, "label"),
                                    CLOSURE_FINISH_PARAM(NParams)};
    ss.register_closure("emission", 1, none, nullptr, nullptr);
    ss.register_closure("diffuse", 3, diffuse, nullptr, nullptr);
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("glow", kClosureOso));
    ShaderGroupRef g = single("glow");
    ShaderGlobals sg = globalsAt(0, 0);
    ASSERT_TRUE(ss.execute(*ctx, *g, 0, sg));
    ASSERT_NE(sg.Ci, nullptr);
    ASSERT_EQ(sg.Ci->id, ClosureColor::MUL);
    EXPECT_EQ(sg.Ci->as_mul()->weight, Color3(0.5f));
    ASSERT_EQ(sg.Ci->as_mul()->closure->id, 1);

    const int flag = 1;
    ShaderGroupRef g2 = single("glow", {{"flag", TypeInt, &flag}});
    sg = globalsAt(0, 0);
    ASSERT_TRUE(ss.execute(*ctx, *g2, 0, sg));
    ASSERT_NE(sg.Ci, nullptr);
    ASSERT_EQ(sg.Ci->id, ClosureColor::ADD);
    const ClosureComponent* d = sg.Ci->as_add()->closureB->as_comp();
    ASSERT_EQ(d->id, 3);
    EXPECT_EQ(d->as<NParams>()->N, Vec3(0, 0, 1));
    EXPECT_EQ(d->w, Vec3(1.0f));
    // The weight sits right after the id, where renderers read it.
    EXPECT_EQ(reinterpret_cast<const char*>(&d->w) - reinterpret_cast<const char*>(d), 4);
}

TEST_F(ShadingSystemTest, UnregisteredClosureMakesTheGroupFail) {
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("glow", kClosureOso));
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ASSERT_TRUE(ss.Shader(*g, "surface", "glow", "l"));
    EXPECT_FALSE(ss.ShaderGroupEnd(*g));
    EXPECT_NE(handler.errors.find("Closure 'emission' is not supported"), std::string::npos);
    ShaderGlobals sg = globalsAt(0, 0);
    EXPECT_FALSE(ss.execute(*ctx, *g, 0, sg));
}

TEST_F(ShadingSystemTest, SymbolsAreFoundByLayerAndHaveNoAddressInAnUnrelatedContext) {
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ASSERT_TRUE(ss.Shader(*g, "surface", "add", "first"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "add", "second"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    const ShaderSymbol* a = ss.find_symbol(*g, ustring("first"), ustring("out"));
    const ShaderSymbol* b = ss.find_symbol(*g, ustring("out"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b); // the unqualified name finds the last layer
    EXPECT_EQ(ss.find_symbol(*g, ustring("second.out")), b);
    EXPECT_EQ(ss.find_symbol(*g, ustring("nope")), nullptr);
    EXPECT_EQ(ss.symbol_typedesc(a), TypeFloat);
    ShadingContext* other = ss.get_context(thread);
    EXPECT_EQ(ss.symbol_address(*other, a), nullptr);
    ss.release_context(other);
    // The group's attributes describe it; the globals it needs are asked in group_query_test.
    int n = 0;
    ASSERT_TRUE(ss.getattribute(g.get(), "num_layers", TypeInt, &n));
    EXPECT_EQ(n, 2);
    EXPECT_FALSE(ss.getattribute(g.get(), "no_such_attribute", TypeInt, &n));
}

TEST_F(ShadingSystemTest, RendererOutputsMakeALayerRunEagerly) {
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    ASSERT_TRUE(ss.Shader(*g, "surface", "upstream", "up"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "add", "last"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    ShaderGlobals sg = globalsAt(0.5f, 0.5f);
    ASSERT_TRUE(ss.execute(*ctx, *g, 0, sg));
    EXPECT_EQ(handler.messages, ""); // not connected, not an output: never runs
    ustring outs[] = {ustring("out"), ustring("up.col")};
    ASSERT_TRUE(ss.attribute(g.get(), "renderer_outputs", TypeDesc(TypeDesc::STRING, 2), outs));
    ASSERT_TRUE(ss.execute(*ctx, *g, 0, sg));
    EXPECT_EQ(handler.messages, "upstream ran\n");
}

TEST_F(ShadingSystemTest, PickleRebuildsAnEquivalentGroup) {
    ShaderGroupRef g = ss.ShaderGroupBegin("");
    const float k = 3.0f;
    ss.Parameter(*g, "k", TypeFloat, &k);
    ASSERT_TRUE(ss.Shader(*g, "surface", "upstream", "up"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "up", "out", "down", "x"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    ustring pickle;
    ASSERT_TRUE(ss.getattribute(g.get(), "pickle", TypeString, &pickle));
    ShaderGroupRef again = ss.ShaderGroupBegin("", "surface", pickle.string());
    ASSERT_TRUE(ss.ShaderGroupEnd(*again));
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
    EXPECT_FLOAT_EQ(run<float>(*g, "result", 0.5f), run<float>(*again, "result", 0.5f));
    EXPECT_FLOAT_EQ(run<float>(*again, "result", 0.5f), 0.5f * 3 + 1);
    ustring pickle2;
    ASSERT_TRUE(ss.getattribute(again.get(), "pickle", TypeString, &pickle2));
    EXPECT_EQ(pickle, pickle2);
}

TEST_F(ShadingSystemTest, SystemAttributesRoundTripAndRejectUnknownNames) {
    EXPECT_TRUE(ss.attribute("optimize", 0));
    int v = -1;
    EXPECT_TRUE(ss.getattribute("optimize", TypeInt, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(ss.attribute("definitely_not_an_attribute", 1));
    EXPECT_EQ(ss.raytype_bit(ustring("camera")), 1);
    EXPECT_EQ(ss.raytype_bit(ustring("shadow")), 2);
    EXPECT_EQ(ss.raytype_bit(ustring("unknown")), 0);
    EXPECT_NE(ss.texturesys(), nullptr);
}

// Hostile or broken programs: a loop that would not end is stopped with an error and the next
// execution runs normally; blocks nested deeper than a thread's stack allows are stopped; jump
// targets outside the code or backwards are refused when the shader loads.
TEST_F(ShadingSystemTest, RunawayProgramsAreStoppedAndBadJumpsRefused) {
    ASSERT_TRUE(ss.attribute("max_loop_iterations", 1000));
    ShaderGroupRef runaway = ss.ShaderGroupBegin("");
    const int huge = 1 << 30, never = -1;
    ss.Parameter(*runaway, "n", TypeInt, &huge);
    ss.Parameter(*runaway, "stop", TypeInt, &never);
    ASSERT_TRUE(ss.Shader(*runaway, "surface", "loop", "spin"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*runaway));
    EXPECT_EQ(run<int>(*runaway, "sum"), 999 * 1000 / 2);
    EXPECT_NE(handler.errors.find("Shader \"spin\" stopped: it ran more than 1000 loop iterations"),
              std::string::npos)
        << handler.errors;
    ShaderGroupRef g = single("loop");
    EXPECT_EQ(run<int>(*g, "sum"), 45);

    std::string deep = "OpenShadingLanguage 1.00\nshader deep\nparam\tint\tc\t1\n"
                       "oparam\tint\tout\t0\nconst\tint\t$c1\t1\ncode ___main___\n";
    const int depth = 2100;
    for (int k = 0; k < depth; ++k)
        deep += "\tif\t\tc " + std::to_string(depth + 1) + " " + std::to_string(depth + 1) + "\n";
    deep += "\tassign\t\tout $c1\n\tend\n";
    ASSERT_TRUE(ss.attribute("optimize", 0)); // keep the ifs the constant parameter would fold
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("deep", deep)) << handler.errors;
    ShaderGroupRef nested = single("deep");
    EXPECT_EQ(run<int>(*nested, "out"), 0);
    EXPECT_NE(handler.errors.find("nests blocks more than 2000 deep"), std::string::npos);

    for (const auto& [from, to] : {std::pair{"if\t\t$tmp2 8 8", "if\t\t$tmp2 6 8"},
                                   std::pair{"for\t\t$tmp1 3 5 9 10", "for\t\t$tmp1 3 5 9 99"},
                                   std::pair{"for\t\t$tmp1 3 5 9 10", "for\t\t$tmp1 3 9 5 10"}}) {
        std::string bad = kLoopOso;
        ASSERT_NE(bad.find(from), std::string::npos);
        bad.replace(bad.find(from), std::strlen(from), to);
        handler.errors.clear();
        EXPECT_FALSE(ss.LoadMemoryCompiledShader("bad_loop", bad)) << to;
        EXPECT_NE(handler.errors.find("outside its code"), std::string::npos) << handler.errors;
    }
}

TEST_F(ShadingSystemTest, ColourOpsWithOperandsOfTheWrongTypeAreRefused) {
    // A float where a space name is read, or where a colour is read or written.
    const char* head = "OpenShadingLanguage 1.00\nshader wrongcolour\n"
                       "oparam\tcolor\tc\t0 0 0\noparam\tfloat\tf\t0\n"
                       "const\tfloat\t$f\t2\nconst\tstring\t$space\t\"hsv\"\n"
                       "code ___main___\n";
    const char* cases[] = {"transformc\t\tc $f c",     "transformc\t\tc $f $space c",
                           "transformc\t\tf $space c", "transformc\t\tc $space $f",
                           "luminance\t\tf f",         "color\t\tf $space $f $f $f"};
    for (const char* op : cases)
        expectRefused("wrongcolour", head, op, "an argument has the wrong type");
    ASSERT_TRUE(ss.LoadMemoryCompiledShader(
        "rightcolour", std::string(head) + "\tassign\t\tc $f\n\ttransformc\t\tc $space c\n"
                                           "\tluminance\t\tf c\n\tend\n"))
        << handler.errors;
    ShaderGroupRef g = single("rightcolour");
    EXPECT_GT(run<float>(*g, "f"), 0.0f);
}

TEST_F(ShadingSystemTest, MatrixConstructionNeedsAMatrixResultAndAnArgument) {
    // A damaged OSO had `matrix` with its result only, and the kernel read past its arguments.
    const char* head = "OpenShadingLanguage 1.00\nshader mx\noparam\tmatrix\tm\t1 0 0 0 0 1 0 0 "
                       "0 0 1 0 0 0 0 1\noparam\tfloat\tf\t0\nconst\tfloat\t$f\t2\n"
                       "code ___main___\n";
    const std::pair<const char*, const char*> cases[] = {
        {"matrix\t\tm", "matrix: needs at least one argument"},
        {"matrix\t\tf $f", "an argument has the wrong type"}};
    for (const auto& [op, why] : cases) expectRefused("mx", head, op, why, true);
    ASSERT_TRUE(
        ss.LoadMemoryCompiledShader("mx2", std::string(head) + "\tmatrix\t\tm $f\n\tend\n"));
    ShaderGroupRef g = single("mx2");
    EXPECT_EQ(run<Matrix44>(*g, "m")[1][1], 2.0f);
}

TEST_F(ShadingSystemTest, FormatWritesConversionsItCannotFillAsText) {
    // %n and %p would have snprintf write through or print a float taken for a pointer, %[ is
    // no conversion, and a six-digit width would build a field that long: all stay as text and
    // take no argument, so the float and int go to the conversions after them.
    const char* oso = "OpenShadingLanguage 1.00\nshader fmt\noparam\tstring\ts\t\"\"\n"
                      "const\tstring\t$fmt\t\"%n %p %[x] %123456d %5.1f|%d\"\n"
                      "const\tfloat\t$f\t2\nconst\tint\t$i\t3\n"
                      "code ___main___\n\tformat\t\ts $fmt $f $i\n\tend\n";
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("fmt", oso)) << handler.errors;
    ShaderGroupRef g = single("fmt");
    EXPECT_EQ(run<ustring>(*g, "s"), ustring("%n %p %[x] %123456d   2.0|3"));
}

TEST_F(ShadingSystemTest, StringOpsWithOperandsOfTheWrongTypeAreRefused) {
    // Each op reads a float or an int where it expects a string, or the reverse: a damaged or
    // hand-written OSO that would otherwise be read through the wrong type.
    const char* head = "OpenShadingLanguage 1.00\nshader wrongtype\n"
                       "oparam\tint\tn\t0\noparam\tstring\ts\t\"\"\n"
                       "oparam\tfloat\tf\t0\nconst\tfloat\t$f\t2\n"
                       "const\tstring\t$fmt\t\"%g\\n\"\ncode ___main___\n";
    const char* cases[] = {"printf\t\t$f $f",    "strlen\t\tn $f",      "strlen\t\tf $fmt",
                           "format\t\ts $f",     "concat\t\ts $fmt $f", "stoi\t\tn n",
                           "substr\t\ts $fmt s", "getchar\t\tn $fmt s", "error\t\tn"};
    for (const char* op : cases)
        expectRefused("wrongtype", head, op, "an argument has the wrong type");
    // The same ops with operands of the right types still run.
    ASSERT_TRUE(ss.LoadMemoryCompiledShader(
        "righttype", std::string(head) + "\tprintf\t\t$fmt $f\n\tstrlen\t\tn $fmt\n\tend\n"))
        << handler.errors;
    ShaderGroupRef g = single("righttype");
    EXPECT_EQ(run<int>(*g, "n"), 3);
}

} // namespace
