// Questions asked of a built group: OSLQuery of a layer, the globals it needs, symbols by name,
// parameters changed between executions, layers run one by one with their trace, and group
// descriptions that do not parse.
#include "runtime_test_support.h"

#include <OSL/oslexec.h>
#include <OSL/oslquery.h>

#include <gtest/gtest.h>

using namespace OSL;
using namespace runtime_test;

namespace {

// bf = backfacing()
const char* kFacingOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader facing
oparam	int	bf	0		%read{2147483647,-1} %write{0,0}
global	float	v	%read{2147483647,-1} %write{2147483647,-1}
code ___main___
	backfacing	bf 	%argrw{"w"}
	end
)";

// out = u * k, with k taken from the geometry.
const char* kGeomOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader geom
param	float	k	2		%meta{int,lockgeom,0} %read{0,0} %write{2147483647,-1}
param	float	fixed	3		%read{2147483647,-1} %write{2147483647,-1}
oparam	float	out	0		%read{2147483647,-1} %write{0,0}
global	float	u	%read{0,0} %write{2147483647,-1}
code ___main___
	mul		out u k 	%argrw{"wrr"}
	end
)";

// Ops with fewer arguments than their names call for, as a damaged OSO may hold: closure and
// getattribute with only a result, texture with none. The constant string after them belongs to
// printf and must not be taken for a closure, attribute or file name.
const char* kShortOpsOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader shortops
oparam	closure color	c			%read{2147483647,-1} %write{0,0}
oparam	int	found	0		%read{2147483647,-1} %write{1,1}
const	string	$const1	"diffuse"		%read{3,3} %write{2147483647,-1}
code ___main___
	closure	c 	%argrw{"w"}
	getattribute	found 	%argrw{"w"}
	texture
	printf	$const1 $const1 	%argrw{"rr"}
	end
)";

// Fixture whose shading system has six shaders loaded from memory by name; the add, upstream and
// downstream sources are not defined in this file, so their behaviour is known here only through
// what the tests expect.
class GroupQuery : public ShadingFixture {
protected:
    GroupQuery()
        : ShadingFixture({{"add", kAddOso},
                          {"upstream", kUpstreamOso},
                          {"downstream", kDownstreamOso},
                          {"facing", kFacingOso},
                          {"geom", kGeomOso},
                          {"shortops", kShortOpsOso}}) {}

    // upstream "up" feeding downstream "down".x
    ShaderGroupRef chain() {
        // chain() leaves the group open, without ShaderGroupEnd, so a caller can still set group
        // attributes such as entry_layers first; every caller must end the group itself before
        // executing it.
        ShaderGroupRef g = ss.ShaderGroupBegin("chain");
        EXPECT_TRUE(ss.Shader(*g, "surface", "upstream", "up"));
        EXPECT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
        // Connects the output "out" of layer "up" to the input "x" of layer "down", which makes
        // "up" an upstream dependency of "down".
        EXPECT_TRUE(ss.ConnectShaders(*g, "up", "out", "down", "x"));
        return g;
    }
};

// The query reports each parameter's instance value rather than its OSO default: a keeps 1, while
// b shows the 7 bound through single(); the third parameter is the float output.
TEST_F(GroupQuery, OslQueryDescribesALayerWithItsInstanceValues) {
    const float b = 7.0f;
    ShaderGroupRef g = single("add", {{"b", TypeFloat, &b}});
    OSLQuery q(g.get(), 0);
    EXPECT_EQ(q.shadername(), "add");
    ASSERT_EQ(q.nparams(), 3u);
    EXPECT_EQ(q.getparam(0)->name, "a");
    EXPECT_FALSE(q.getparam(0)->isoutput);
    ASSERT_EQ(q.getparam(0)->fdefault.size(), 1u);
    EXPECT_FLOAT_EQ(q.getparam(0)->fdefault[0], 1.0f);
    ASSERT_EQ(q.getparam(1)->fdefault.size(), 1u);
    EXPECT_FLOAT_EQ(q.getparam(1)->fdefault[0], 7.0f);
    EXPECT_TRUE(q.getparam(2)->isoutput);
    EXPECT_EQ(q.getparam(2)->type, TypeFloat);

    // A default-constructed query fails on layer index 1, because the group has only layer 0, and
    // sets an error message; it also fails on a null group.
    OSLQuery none;
    EXPECT_FALSE(none.init(g.get(), 1));
    EXPECT_FALSE(none.geterror().empty());
    EXPECT_FALSE(none.init(nullptr, 0));
}

TEST_F(GroupQuery, GlobalsNeededAreSortedAndIncludeWhatBackfacingReads) {
    ShaderGroupRef g = single("facing");
    int n = 0;
    ASSERT_TRUE(ss.getattribute(g.get(), "num_globals_needed", TypeInt, &n));
    ASSERT_EQ(n, 2); // v is declared but never used
    const ustring* names = nullptr;
    // Asked as TypeDesc::PTR, the attribute hands back a pointer to the group's own name array;
    // asked as a string array of length 2, as on the next use, it copies the names into the
    // caller's buffer instead.
    ASSERT_TRUE(ss.getattribute(g.get(), "globals_needed", TypeDesc::PTR, &names));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names[0], "I");
    EXPECT_EQ(names[1], "N");
    ustring copy[2];
    ASSERT_TRUE(ss.getattribute(g.get(), "globals_needed", TypeDesc(TypeDesc::STRING, 2), copy));
    EXPECT_EQ(copy[1], "N");
}

// No short op carries an argument naming a closure, attribute or texture, so each kind counts one
// unknown need; the printf string "diffuse" must not be picked up in its place.
TEST_F(GroupQuery, OpsShortOfArgumentsCountAsUnknownNeeds) {
    ShaderGroupRef g = ss.ShaderGroupBegin("short");
    ASSERT_TRUE(ss.Shader(*g, "surface", "shortops", "layer"));
    ss.ShaderGroupEnd(*g);
    for (const char* what :
         {"unknown_closures_needed", "unknown_attributes_needed", "unknown_textures_needed"}) {
        int unknown = 0;
        ASSERT_TRUE(ss.getattribute(g.get(), what, TypeInt, &unknown)) << what;
        EXPECT_EQ(unknown, 1) << what;
    }
}

TEST_F(GroupQuery, GetSymbolReadsTheContextsLatestValues) {
    ShaderGroupRef g = chain();
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    ShaderGlobals sg = globalsAt(0.25f, 0.5f);
    TypeDesc t;
    // Before any execution the context holds no values for the layer, so the lookup gives null.
    EXPECT_EQ(ss.get_symbol(*ctx, ustring("down"), ustring("result"), t), nullptr);
    ASSERT_TRUE(ss.execute(*ctx, *g, 0, sg));
    const void* p = ss.get_symbol(*ctx, ustring("down"), ustring("result"), t);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(t, TypeFloat);
    // At u = 0.25 the expected result traced through the chain is 0.25 * 2 + 1 = 1.5.
    EXPECT_FLOAT_EQ(*static_cast<const float*>(p), 0.25f * 2.0f + 1.0f);
    EXPECT_EQ(ss.get_symbol(*ctx, ustring("down"), ustring("nosuch"), t), nullptr);
    // A failed lookup also resets t to the unknown TypeDesc.
    EXPECT_EQ(t, TypeDesc());
    // Layer indices follow the order of the Shader calls: up is 0, down is 1, and an unknown name
    // gives -1.
    EXPECT_EQ(ss.find_layer(*g, ustring("down")), 1);
    EXPECT_EQ(ss.find_layer(*g, ustring("nosuch")), -1);
}

// k has lockgeom 0, so it may change after the group is built; the first run gives 1 with k = 2,
// which puts run's point at u = 0.5, and then 0.5 * 10 = 5.
TEST_F(GroupQuery, ReParameterChangesOnlyGeometricParameters) {
    ShaderGroupRef g = single("geom");
    EXPECT_FLOAT_EQ(run<float>(*g, "out"), 1.0f);
    const float k = 10.0f;
    ASSERT_TRUE(ss.ReParameter(*g, "layer", "k", TypeFloat, &k));
    EXPECT_FLOAT_EQ(run<float>(*g, "out"), 5.0f);
    // A constant parameter, a wrong type or an unknown name leave the group as it was.
    EXPECT_FALSE(ss.ReParameter(*g, "layer", "fixed", TypeFloat, &k));
    const int ik = 3;
    EXPECT_FALSE(ss.ReParameter(*g, "layer", "k", TypeInt, &ik));
    EXPECT_FALSE(ss.ReParameter(*g, "layer", "nosuch", TypeFloat, &k));
    EXPECT_FALSE(ss.ReParameter(*g, "nolayer", "k", TypeFloat, &k));
    EXPECT_FLOAT_EQ(run<float>(*g, "out"), 5.0f);
}

// llvm_debug_layers makes each layer print enter, exit and already-run checks into
// handler.messages; entry_layers marks both layers as callable on their own.
TEST_F(GroupQuery, LayersRunOneByOneWithTheirTrace) {
    ss.attribute("llvm_debug_layers", 1);
    ShaderGroupRef g = chain();
    ustring entries[] = {ustring("up"), ustring("down")};
    ASSERT_TRUE(ss.attribute(g.get(), "entry_layers", TypeDesc(TypeDesc::STRING, 2), entries));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    ShaderGlobals sg = globalsAt(0.5f, 0.5f);
    // execute_init must come before any execute_layer call and execute_cleanup after them; the
    // layers can then run in any order.
    ASSERT_TRUE(ss.execute_init(*ctx, *g, 0, sg, nullptr, nullptr));
    // Running layer 1 first pulls in layer 0 on demand, so the later call for layer 0 only takes
    // the early exit; index 2 is out of range, fails, and adds nothing to the trace.
    ASSERT_TRUE(ss.execute_layer(*ctx, 0, sg, nullptr, nullptr, 1));
    ASSERT_TRUE(ss.execute_layer(*ctx, 0, sg, nullptr, nullptr, 0));
    EXPECT_FALSE(ss.execute_layer(*ctx, 0, sg, nullptr, nullptr, 2));
    ASSERT_TRUE(ss.execute_cleanup(*ctx));
    EXPECT_EQ(handler.messages, "(node down) checking for already-run layer 1 down downstream\n"
                                "(node down) enter layer 1 down downstream\n"
                                "(node up) checking for already-run layer 0 up upstream\n"
                                "(node up) enter layer 0 up upstream\n"
                                "upstream ran\n"
                                "(node up) exit layer 0 up upstream\n"
                                "c = 5 5 5\n"
                                "(node down) exit layer 1 down downstream\n"
                                "(node up) checking for already-run layer 0 up upstream\n"
                                "(node up)   taking early exit, already executed layer 0 up "
                                "upstream\n");
}

// The connect names a layer x that was never declared; the error quotes the text from the failing
// statement to the end of the description, and ShaderGroupBegin returns null.
TEST_F(GroupQuery, AGroupDescriptionThatFailsNamesTheStatement) {
    ShaderGroupRef g =
        ss.ShaderGroupBegin("bad", "surface", "shader add a;\nconnect x.out a.b;\nshader add c;");
    EXPECT_EQ(g, nullptr);
    EXPECT_NE(handler.errors.find("ShaderGroupBegin: error parsing group description: \n"
                                  "        group: bad\n"
                                  "        problem might be here: connect x.out a.b;\n"
                                  "shader add c;"),
              std::string::npos)
        << handler.errors;
    // The param statement binds b = 5 to the shader that follows, and a keeps its default 1, so
    // out is 6.
    ShaderGroupRef ok = ss.ShaderGroupBegin("good", "surface", "param float b 5 ; shader add a ;");
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ss.ShaderGroupEnd(*ok));
    EXPECT_FLOAT_EQ(run<float>(*ok, "out"), 6.0f);
}

} // namespace
