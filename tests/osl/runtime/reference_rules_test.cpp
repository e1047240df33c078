// Rules where shaders must see what the reference shading system gives them: hash() of numbers,
// closures as printed, out-of-range indices named after the shader's variable, unknown spaces
// in getmatrix(), and which layers run without being asked.
#include "runtime_test_support.h"

#include <OSL/oslclosure.h>
#include <OSL/oslexec.h>
#include <OpenImageIO/hash.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace OSL;
using namespace runtime_test;

namespace {

// hash() of an int, a float, two floats, a point and a point with a float; `hu` hashes u.
const char* kHashOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader hasher
oparam	int	hi	0		%read{2147483647,-1} %write{0,0}
oparam	int	hf	0		%read{2147483647,-1} %write{1,1}
oparam	int	hff	0		%read{2147483647,-1} %write{2,2}
oparam	int	hp	0		%read{2147483647,-1} %write{3,3}
oparam	int	hpf	0		%read{2147483647,-1} %write{4,4}
oparam	int	hu	0		%read{2147483647,-1} %write{5,5}
global	float	u	%read{5,5} %write{2147483647,-1}
const	int	$const1	-7		%read{0,0} %write{2147483647,-1}
const	float	$const2	0.5		%read{1,4} %write{2147483647,-1}
const	float	$const3	-2		%read{2,2} %write{2147483647,-1}
const	point	$const4	1 2 3		%read{3,4} %write{2147483647,-1}
code ___main___
	hash		hi $const1 	%argrw{"wr"}
	hash		hf $const2 	%argrw{"wr"}
	hash		hff $const2 $const3 	%argrw{"wrr"}
	hash		hp $const4 	%argrw{"wr"}
	hash		hpf $const4 $const2 	%argrw{"wrr"}
	hash		hu u 	%argrw{"wr"}
	end
)";

// Prints Ci after: 0 * emission() + diffuse(N); then diffuse(N) * (0.5, 0.25, 1) + emission();
// then a component weighted by zero.
const char* kPrintClosureOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
surface printc
global	normal	N	%read{2,2} %write{2147483647,-1}
global	closure color	Ci	%read{4,9} %write{3,8}
temp	closure color	$tmp1	%read{1,6} %write{0,0}
temp	closure color	$tmp2	%read{3,6} %write{1,5}
temp	closure color	$tmp3	%read{3,5} %write{2,2}
const	string	$const1	"emission"		%read{0,8} %write{2147483647,-1}
const	string	$const2	"diffuse"		%read{2,2} %write{2147483647,-1}
const	float	$const3	0		%read{1,1} %write{2147483647,-1}
const	color	$const4	0.5 0.25 1		%read{5,5} %write{2147483647,-1}
const	string	$const5	"Ci = %s|\n"		%read{4,9} %write{2147483647,-1}
const	color	$const6	0 0 0		%read{8,8} %write{2147483647,-1}
code ___main___
	closure		$tmp1 $const1 	%argrw{"wr"}
	mul		$tmp2 $tmp1 $const3 	%argrw{"wrr"}
	closure		$tmp3 $const2 N 	%argrw{"wrr"}
	add		Ci $tmp2 $tmp3 	%argrw{"wrr"}
	printf		$const5 Ci 	%argrw{"rr"}
	mul		$tmp2 $tmp3 $const4 	%argrw{"wrr"}
	add		Ci $tmp2 $tmp1 	%argrw{"wrr"}
	printf		$const5 Ci 	%argrw{"rr"}
	closure		Ci $const6 $const1 	%argrw{"wrr"}
	printf		$const5 Ci 	%argrw{"rr"}
	end
)";

// out = arr[idx] with a scoped local array that only ever holds a constant.
const char* kRangeOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader ranger
param	int	idx	1		%read{1,1} %write{2147483647,-1}
oparam	float	out	0		%read{2147483647,-1} %write{1,1}
local	float[3]	___321_arr	%read{1,1} %write{0,0}
const	float[3]	$const1	1 2 3		%read{0,0} %write{2147483647,-1}
code ___main___
	assign		___321_arr $const1 	%filename{"ranger.osl"} %line{6} %argrw{"wr"}
	aref		out ___321_arr idx 	%line{7} %argrw{"wrr"}
	end
)";

// ok = getmatrix(from, to, M).
const char* kGetMatrixOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader getm
param	string	from	"myspace"		%read{0,0} %write{2147483647,-1}
param	string	to	"common"		%read{0,0} %write{2147483647,-1}
oparam	int	ok	0		%read{2147483647,-1} %write{0,0}
oparam	matrix	M	0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0		%read{2147483647,-1} %write{0,0}
code ___main___
	getmatrix		ok from to M 	%argrw{"wrrw"}
	end
)";

// Writes the global N, prints that it ran and feeds out.
const char* kGlobalWriterOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader writer
oparam	float	out	0		%read{2147483647,-1} %write{2,2}
global	normal	N	%read{2147483647,-1} %write{1,1}
global	float	u	%read{2,2} %write{2147483647,-1}
const	string	$const1	"writer ran\n"		%read{0,0} %write{2147483647,-1}
const	normal	$const2	1 0 0		%read{1,1} %write{2147483647,-1}
code ___main___
	printf		$const1 	%argrw{"r"}
	assign		N $const2 	%argrw{"wr"}
	assign		out u 	%argrw{"wr"}
	end
)";

// last = vals[2].
const char* kArrayParamOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader arr
param	float[3]	vals	0 0 0		%read{0,0} %write{2147483647,-1}
oparam	float	last	0		%read{2147483647,-1} %write{0,0}
const	int	$const1	2		%read{0,0} %write{2147483647,-1}
code ___main___
	aref		last vals $const1 	%argrw{"wrr"}
	end
)";

// ok = getmessage(source, "hitdist", val).
const char* kGetMessageOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader gm
param	string	source	"trace"		%read{0,0} %write{2147483647,-1}
oparam	int	ok	0		%read{2147483647,-1} %write{0,0}
oparam	float	val	0		%read{2147483647,-1} %write{0,0}
const	string	$const1	"hitdist"		%read{0,0} %write{2147483647,-1}
code ___main___
	getmessage		ok source $const1 val 	%argrw{"wrrw"}
	end
)";

// found = getmessage("m", v), then setmessage("m", 1).
const char* kQueryThenSetOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader qset
oparam	int	found	0		%read{2147483647,-1} %write{0,0}
oparam	float	v	0		%read{2147483647,-1} %write{0,0}
const	string	$const1	"m"		%read{0,1} %write{2147483647,-1}
const	float	$const2	1		%read{1,1} %write{2147483647,-1}
code ___main___
	getmessage		found $const1 v 	%filename{"qset.osl"} %line{3} %argrw{"wrw"}
	setmessage		$const1 $const2 	%line{4} %argrw{"rr"}
	end
)";

// Registers these shaders, plus the shared ones, under the names the tests use. It passes a
// MySpaceRenderer to ShadingFixture, which the "myspace" matrix lookup and the "trace" message
// below rely on.
class ReferenceRulesTest : public ShadingFixture {
protected:
    ReferenceRulesTest()
        : ShadingFixture({{"hasher", kHashOso},
                          {"ranger", kRangeOso},
                          {"getm", kGetMatrixOso},
                          {"writer", kGlobalWriterOso},
                          {"downstream", kDownstreamOso},
                          {"upstream", kUpstreamOso},
                          {"add", kAddOso},
                          {"gm", kGetMessageOso},
                          {"qset", kQueryThenSetOso},
                          {"arr", kArrayParamOso}},
                         std::make_unique<MySpaceRenderer>()) {}

    // The same group of `writer` feeding downstream.x, where downstream reads x only when
    // usecolor is 0.
    ShaderGroupRef writerFeedingDownstream(int usecolor) {
        // Every group built here is named G; only the usecolor value differs between calls.
        ShaderGroupRef g = ss.ShaderGroupBegin("G");
        EXPECT_TRUE(ss.Shader(*g, "surface", "writer", "w"));
        // Given before the second Shader call, so the usecolor value goes to the downstream layer,
        // not to w.
        ss.Parameter(*g, "usecolor", TypeInt, &usecolor);
        EXPECT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
        // This connection is the only path from w to down; whether w runs depends on down actually
        // reading x.
        EXPECT_TRUE(ss.ConnectShaders(*g, "w", "out", "down", "x"));
        EXPECT_TRUE(ss.ShaderGroupEnd(*g));
        return g;
    }
};

// Hashes the words with seed 13 and reinterprets the unsigned result as int, matching the int
// outputs of the shader. For example, lookup3({uint32_t(-7)}) hashes the two's-complement pattern
// 0xFFFFFFF9.
int lookup3(std::initializer_list<uint32_t> keys) {
    const std::vector<uint32_t> k(keys);
    return int(OIIO::bjhash::hashword(k.data(), k.size(), 13));
}
// Copies the float's IEEE bit pattern into an integer without aliasing through a cast; bits(0.5f)
// is 0x3F000000.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Each argument contributes its bit pattern in order: a point is its three components, and a point
// with a float appends the float as a fourth word.
TEST_F(ReferenceRulesTest, HashOfNumbersIsLookup3OfTheirBitPatterns) {
    ShaderGroupRef g = single("hasher");
    ASSERT_TRUE(execute(*g, 0.3f, 0.5f));
    EXPECT_EQ(*value<int>(*g, "hi"), lookup3({uint32_t(-7)}));
    EXPECT_EQ(*value<int>(*g, "hf"), lookup3({bits(0.5f)}));
    EXPECT_EQ(*value<int>(*g, "hff"), lookup3({bits(0.5f), bits(-2.0f)}));
    EXPECT_EQ(*value<int>(*g, "hp"), lookup3({bits(1.0f), bits(2.0f), bits(3.0f)}));
    EXPECT_EQ(*value<int>(*g, "hpf"), lookup3({bits(1.0f), bits(2.0f), bits(3.0f), bits(0.5f)}));
    EXPECT_EQ(*value<int>(*g, "hu"), lookup3({bits(0.3f)}));
    // Varying input: each point hashes its own u.
    ASSERT_TRUE(execute(*g, 0.7f, 0.5f));
    EXPECT_EQ(*value<int>(*g, "hu"), lookup3({bits(0.7f)}));
    // Ensures the two points really hash differently, so the check above cannot pass by accident.
    EXPECT_NE(lookup3({bits(0.3f)}), lookup3({bits(0.7f)}));
}

TEST_F(ReferenceRulesTest, ClosuresPrintComponentsWithProductWeightsAndNoEmptyTerms) {
    struct NParams {
        Vec3 N;
        ustring label;
    };
    // emission takes no parameters; diffuse takes a vector N and an optional keyword string
    // "label".
    const ClosureParam none[] = {CLOSURE_FINISH_PARAM(NParams)};
    const ClosureParam diffuse[] = {CLOSURE_VECTOR_PARAM(NParams, N),
                                    CLOSURE_STRING_KEYPARAM(NParams, label, "label"),
                                    CLOSURE_FINISH_PARAM(NParams)};
    ss.register_closure("emission", 1, none, nullptr, nullptr);
    ss.register_closure("diffuse", 3, diffuse, nullptr, nullptr);
    // printc is not in the fixture's list; it is loaded only after both closures are registered.
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("printc", kPrintClosureOso)) << handler.errors;
    ShaderGroupRef g = single("printc");
    ASSERT_TRUE(execute(*g));
    EXPECT_EQ(handler.messages, "Ci = (1, 1, 1) * diffuse ((0, 0, 1), \"label\", \"\")|\n"
                                "Ci = (0.5, 0.25, 1) * diffuse ((0, 0, 1), \"label\", \"\")\n"
                                "\t+ (1, 1, 1) * emission ()|\n"
                                "Ci = |\n");
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
}

TEST_F(ReferenceRulesTest, OutOfRangeIndexNamesTheShadersArrayAndClampsIt) {
    const int idx = 5;
    // This single() overload also takes the layer name L and the group name G, which appear in the
    // error text.
    ShaderGroupRef g = single("ranger", {{"idx", TypeInt, &idx}}, "L", "G");
    // Index 5 on a 3-element array is clamped to 2, giving the last value 3.
    EXPECT_FLOAT_EQ(run<float>(*g, "out"), 3.0f);
    // The error names the array arr, with its scope prefix stripped, together with the source line
    // from %line and the layer's index and name.
    EXPECT_NE(handler.errors.find("Index [5] out of range arr[0..2]: ranger.osl:7 (group G, "
                                  "layer 0 L, shader ranger)"),
              std::string::npos)
        << handler.errors;
    handler.errors.clear();
    const int below = -1;
    // Passed with the trailing false, so the value is not fixed for the group; -1 is clamped to 0,
    // giving 1.
    ShaderGroupRef g2 = single("ranger", {{"idx", TypeInt, &below, false}}, "L", "G2");
    EXPECT_FLOAT_EQ(run<float>(*g2, "out"), 1.0f);
    EXPECT_NE(handler.errors.find("Index [-1] out of range arr[0..2]"), std::string::npos)
        << handler.errors;
}

TEST_F(ReferenceRulesTest, RangeCheckingOffReportsNothingButStaysInBounds) {
    const int idx = 7;
    // The shader's own metadata turns it off...
    std::string oso = kRangeOso;
    // 13 is the length of "shader ranger"; the metadata is added right after the shader's name.
    oso.replace(oso.find("shader ranger"), 13, "shader ranger\t%meta{int,range_checking,0} ");
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("quiet", oso)) << handler.errors;
    ShaderGroupRef quiet = single("quiet", {{"idx", TypeInt, &idx}});
    // Index 7 is still clamped to 2 and gives 3, but nothing is reported.
    EXPECT_FLOAT_EQ(run<float>(*quiet, "out"), 3.0f);
    // ...and so does the system's attribute, for every shader.
    const int off = 0;
    ASSERT_TRUE(ss.attribute("range_checking", TypeInt, &off));
    ShaderGroupRef g = single("ranger", {{"idx", TypeInt, &idx}});
    EXPECT_FLOAT_EQ(run<float>(*g, "out"), 3.0f);
    // handler.errors was not cleared after the quiet group, so this check covers both groups.
    EXPECT_EQ(handler.errors, "");
}

TEST_F(ReferenceRulesTest, GetmatrixReportsUnknownSpacesAndKeepsTheKnownHalf) {
    ShaderGroupRef g = single("getm");
    // "myspace" to "common" is known to the renderer and comes back as a scale by (1, 2, 1).
    EXPECT_EQ(run<int>(*g, "ok"), 1);
    Matrix44 scaled;
    scaled.scale(Vec3(1.0f, 2.0f, 1.0f));
    EXPECT_EQ(*value<Matrix44>(*g, "M"), scaled);
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;

    ustring nowhere("nowhere");
    // Only "to" is replaced, so "from" stays "myspace" and still contributes its half of the
    // transform.
    ShaderGroupRef g2 = single("getm", {{"to", TypeString, &nowhere}});
    EXPECT_EQ(run<int>(*g2, "ok"), 0);
    EXPECT_EQ(*value<Matrix44>(*g2, "M"), scaled); // the unknown side counts as identity
    EXPECT_NE(handler.errors.find("Unknown transformation \"nowhere\""), std::string::npos)
        << handler.errors;
    // With unknown_coordsys_error off the space is still unknown, but nothing is reported.
    handler.errors.clear();
    const int off = 0;
    ASSERT_TRUE(ss.attribute("unknown_coordsys_error", TypeInt, &off));
    ShaderGroupRef g3 = single("getm", {{"to", TypeString, &nowhere}});
    EXPECT_EQ(run<int>(*g3, "ok"), 0);
    EXPECT_EQ(handler.errors, "");
}

// downstream prints its c in every group here; only whether "writer ran" comes first changes.
TEST_F(ReferenceRulesTest, LayersWritingGlobalsRunOnlyWhenReadUnlessTold) {
    // x is read: the writer runs first (downstream prints c in any case).
    ShaderGroupRef reads = writerFeedingDownstream(0);
    // With u = 0.25, the writer's out carries u into down.x, and result comes to 1.25.
    EXPECT_FLOAT_EQ(run<float>(*reads, "result", 0.25f), 1.25f);
    EXPECT_EQ(handler.messages, "writer ran\nc = 5 5 5\n");
    handler.messages.clear();
    // x is not read: writing N alone does not make the writer run.
    ShaderGroupRef skips = writerFeedingDownstream(1);
    ASSERT_TRUE(execute(*skips));
    EXPECT_EQ(handler.messages, "c = 5 5 5\n");
    handler.messages.clear();
    // lazyglobals=0 runs writers of globals up front.
    const int zero = 0;
    // The attribute holds for every group built after it, so only the eager group is affected.
    ASSERT_TRUE(ss.attribute("lazyglobals", TypeInt, &zero));
    ShaderGroupRef eager = writerFeedingDownstream(1);
    ASSERT_TRUE(execute(*eager));
    EXPECT_EQ(handler.messages, "writer ran\nc = 5 5 5\n");
}

TEST_F(ReferenceRulesTest, UnconnectedLayersRunOnlyWhenLazyunconnectedIsOff) {
    // lonely's outputs are connected to nothing; downstream is the last layer and always runs.
    auto group = [&] {
        ShaderGroupRef g = ss.ShaderGroupBegin("G");
        EXPECT_TRUE(ss.Shader(*g, "surface", "upstream", "lonely"));
        EXPECT_TRUE(ss.Shader(*g, "surface", "downstream", "down"));
        EXPECT_TRUE(ss.ShaderGroupEnd(*g));
        return g;
    };
    ShaderGroupRef lazy = group();
    ASSERT_TRUE(execute(*lazy));
    EXPECT_EQ(handler.messages, "c = 5 5 5\n");
    handler.messages.clear();
    const int zero = 0;
    ASSERT_TRUE(ss.attribute("lazyunconnected", TypeInt, &zero));
    ShaderGroupRef eager = group();
    ASSERT_TRUE(execute(*eager));
    EXPECT_EQ(handler.messages, "upstream ran\nc = 5 5 5\n");
}

TEST_F(ReferenceRulesTest, GroupTextSizesUnsizedArraysAndTakesATypeForParam) {
    // The same group in two text forms, with and without the param keyword. The unsized float[]
    // takes its size, 3, from the values given, so vals[2] = 3.
    for (const char* text :
         {"param float[] vals 1 2 3 ; shader arr l1 ;", "float[] vals 1, 2, 3 ; shader arr l1 ;"}) {
        ShaderGroupRef g = ss.ShaderGroupBegin("G", "surface", text);
        ASSERT_TRUE(g) << text << handler.errors;
        ASSERT_TRUE(ss.ShaderGroupEnd(*g));
        EXPECT_FLOAT_EQ(run<float>(*g, "last"), 3.0f) << text;
        ustring pickle;
        ASSERT_TRUE(ss.getattribute(g.get(), "pickle", TypeString, &pickle));
        // The pickle writes the array with its size and in the param form, whichever form was
        // parsed.
        EXPECT_EQ(pickle.string(), "param float[3] vals 1 2 3 ;\nshader arr l1 ;\n");
    }
    // "colour" is not a type the parser accepts, so ShaderGroupBegin returns a null group and
    // reports the parse error.
    EXPECT_FALSE(ss.ShaderGroupBegin("G", "surface", "colour c 1 ; shader arr l1 ;"));
    EXPECT_NE(handler.errors.find("error parsing group description"), std::string::npos);
}

TEST_F(ReferenceRulesTest, PickleListsParametersInOrderAndConnectionsAfterTheirLayer) {
    ShaderGroupRef g = ss.ShaderGroupBegin("G");
    ASSERT_TRUE(ss.Shader(*g, "surface", "upstream", "u"));
    // Set out of order: the pickle lists them as the shader declares them.
    const int one = 1;
    const float half = 0.5f;
    // usecolor is set before x although upstream declares x first.
    ss.Parameter(*g, "usecolor", TypeInt, &one);
    ss.Parameter(*g, "x", TypeFloat, &half);
    ASSERT_TRUE(ss.Shader(*g, "surface", "downstream", "d"));
    ASSERT_TRUE(ss.Shader(*g, "surface", "add", "a"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "u", "out", "a", "a"));
    ASSERT_TRUE(ss.ConnectShaders(*g, "u", "col", "d", "c"));
    ASSERT_TRUE(ss.ShaderGroupEnd(*g));
    ustring pickle;
    ASSERT_TRUE(ss.getattribute(g.get(), "pickle", TypeString, &pickle));
    // Each layer's own parameters follow its shader line, and each connect follows the shader line
    // of its destination layer, not its source.
    EXPECT_EQ(pickle.string(), "shader upstream u ;\nparam float x 0.5 ;\nparam int usecolor 1 ;\n"
                               "shader downstream d ;\nconnect u.col d.c ;\nshader add a ;\n"
                               "connect u.out a.a ;\n");
}

TEST_F(ReferenceRulesTest, UnknownInstructionFailsTheLoadWithTheReferenceMessages) {
    std::string oso = kAddOso;
    // 5 is the length of "\tadd\t"; the tabs make sure only the opcode is replaced, not the shader
    // name.
    oso.replace(oso.find("\tadd\t"), 5, "\tfrobnicate\t");
    EXPECT_FALSE(ss.LoadMemoryCompiledShader("weird", oso));
    EXPECT_NE(handler.errors.find("Parsing shader \"add\": instruction \"frobnicate\" is not "
                                  "known. Maybe compiled with a too-new oslc?\n"
                                  "Unable to parse preloaded shader \"weird\"\n"),
              std::string::npos)
        << handler.errors;
    // Shaders whose ops are all known still load.
    EXPECT_TRUE(ss.LoadMemoryCompiledShader("fine", kLoopOso)) << handler.errors;
}

TEST_F(ReferenceRulesTest, OnlyTraceMessagesComeFromTheRenderer) {
    ShaderGroupRef traced = single("gm");
    // With the default source "trace" the renderer answers, and the value 0.5 lands in val.
    EXPECT_EQ(run<int>(*traced, "ok"), 1);
    EXPECT_FLOAT_EQ(*value<float>(*traced, "val"), 0.5f);
    // Any other source is looked up among the messages layers set: there are none.
    ustring other("other");
    ShaderGroupRef untraced = single("gm", {{"source", TypeString, &other}});
    EXPECT_EQ(run<int>(*untraced, "ok"), 0);
    // When the lookup fails, val keeps its starting value 0.
    EXPECT_FLOAT_EQ(*value<float>(*untraced, "val"), 0.0f);
}

TEST_F(ReferenceRulesTest, SettingAMessageAfterAFailedQueryIsAnErrorOnlyWhenStrict) {
    // strict_messages is on at the start: qset queries "m" before setting it, so the later set is
    // reported with the line of each op.
    ShaderGroupRef strict = single("qset");
    EXPECT_EQ(run<int>(*strict, "found"), 0);
    EXPECT_NE(handler.errors.find("message \"m\" was queried before being set (queried here: "
                                  "qset.osl:3) setting it now (qset.osl:4)"),
              std::string::npos)
        << handler.errors;
    handler.errors.clear();
    const int off = 0;
    // Turning strict_messages off silences the report; the query still fails and found stays 0.
    ASSERT_TRUE(ss.attribute("strict_messages", TypeInt, &off));
    ShaderGroupRef relaxed = single("qset");
    EXPECT_EQ(run<int>(*relaxed, "found"), 0);
    EXPECT_EQ(handler.errors, "");
}

} // namespace
