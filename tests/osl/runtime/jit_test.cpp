// Machine code against the interpreter: every shader of the conformance corpus shaded both ways
// gives the same bytes and the same messages; control flow that leaves loops and functions
// early, the loop limit, tiered execution taking over between executions, and the disk cache.
#include "runtime_test_support.h"

#include <OSL/oslexec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace OSL;
using namespace runtime_test;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(TESSEL_SHARED_DIR) / "osl-conformance" / "testsuite";

// Reads the whole file into one string; a path that cannot be opened yields an empty string rather
// than an exception.
std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Output parameters of an OSO, with their types, from its "oparam" lines.
std::vector<std::pair<std::string, TypeDesc>> outputsOf(const std::string& oso) {
    // Scans the OSO text line by line and keeps only lines that begin with "oparam"; each yields a
    // (name, type) pair in file order, and that order later fixes the byte layout in
    // Shaded::bytes.
    std::vector<std::pair<std::string, TypeDesc>> outs;
    std::istringstream lines(oso);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start, so this is a prefix test for
        // "oparam".
        if (line.rfind("oparam", 0) != 0) continue;
        // substr(6) drops the keyword, and >> then skips the tab after it, so
        // "oparam\tfloat\tresult\t0" gives type "float" and name "result".
        std::istringstream words(line.substr(6));
        std::string type, name;
        words >> type >> name;
        // Closure outputs are left out because they have no fixed byte value to compare.
        if (type == "closure") continue;
        TypeDesc t(type.c_str());
        // Type words that TypeDesc cannot parse are dropped instead of making the whole shader
        // fail.
        if (t == TypeDesc::UNKNOWN) continue;
        outs.emplace_back(name, t);
    }
    return outs;
}

// What one way of shading a shader produced: each output's bytes (value and derivatives where
// the symbol has them) at every point, and everything reported.
struct Shaded {
    // Output bytes of every shading point, appended point by point and, within a point, in
    // outputsOf order, so two runs compare equal only if every point gives the same values.
    std::vector<char> bytes;
    std::string errors, warnings, messages;
    // True only when the group was both declared and finished without failure.
    bool built = false;
    // The group's jit_compiled attribute; it stays 0 when the attribute is not answered.
    int compiled = 0;
};

// Shades a size by size grid with the given jit mode ("off" or "on") and returns the concatenated
// output bytes plus everything the error handler collected; the two calls made per corpus file
// differ only in jitMode.
Shaded shade(const std::string& name, const std::string& oso, const char* jitMode, int size) {
    Shaded r;
    CollectingHandler handler;
    // A texture system of its own: a shared one reports a missing file only the first time.
    TextureSystem* ts = TextureSystem::create(false);
    ts->attribute("automip", 1);
    ts->attribute("autotile", 64);
    {
        ShadingSystem ss(nullptr, ts, &handler);
        ss.attribute("jit", string_view(jitMode));
        if (ss.LoadMemoryCompiledShader(name, oso)) {
            ShaderGroupRef g = ss.ShaderGroupBegin("");
            // && short-circuits, so ShaderGroupEnd is not called when adding the layer fails, and
            // built stays false.
            r.built = ss.Shader(*g, "surface", name, "layer") && ss.ShaderGroupEnd(*g);
            const auto outs = outputsOf(oso);
            std::vector<ustring> names;
            for (const auto& o : outs) names.emplace_back(o.first);
            // Outputs are named as renderer outputs so they are kept and can be looked up; an
            // empty list is not sent, and neither is a list for a group that failed to build.
            if (r.built && !names.empty())
                ss.attribute(g.get(), "renderer_outputs",
                             TypeDesc(TypeDesc::STRING, int(names.size())), names.data());
            if (r.built) {
                ss.getattribute(g.get(), "jit_compiled", TypeInt, &r.compiled);
                PerThreadInfo* ti = ss.create_thread_info();
                ShadingContext* ctx = ss.get_context(ti);
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) {
                        // Pixel centres: with size 6, x = 0 gives u = 0.5/6 ≈ 0.083 and x = 5
                        // gives 5.5/6 ≈ 0.917, so no point lies on an edge.
                        ShaderGlobals sg = globalsAt((x + 0.5f) / size, (y + 0.5f) / size);
                        ss.execute(*ctx, *g, 0, sg);
                        for (const ustring& n : names) {
                            const ShaderSymbol* sym = ss.find_symbol(*g, n);
                            // An output that cannot be found adds no bytes; if it is missing in
                            // both runs, the comparison still holds.
                            if (!sym) continue;
                            const TypeDesc t = ss.symbol_typedesc(sym);
                            const char* p = static_cast<const char*>(ss.symbol_address(*ctx, sym));
                            // String outputs are not compared, and a null address is skipped
                            // rather than read.
                            if (!p || t.basetype == TypeDesc::STRING) continue;
                            r.bytes.insert(r.bytes.end(), p, p + t.size());
                        }
                    }
                // The context goes back before its thread info is destroyed, which is the reverse
                // of the order they were made in.
                ss.release_context(ctx);
                ss.destroy_thread_info(ti);
            }
        }
    }
    TextureSystem::destroy(ts);
    // The handler's texts are copied only after both systems are gone, so messages emitted during
    // teardown are included too.
    r.errors = handler.errors;
    r.warnings = handler.warnings;
    r.messages = handler.messages;
    return r;
}

// Every reference-compiled OSO of the corpus, dealt into shards that CTest runs side by side.
constexpr int kShards = 4;
// The error_code overloads keep a missing suite, or a case folder without oso-ref, from throwing;
// such a case just adds no files.
std::vector<fs::path> corpusShard(int shard) {
    std::vector<fs::path> all;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(kSuite, ec))
        for (const auto& f : fs::directory_iterator(d.path() / "oso-ref", ec))
            if (f.path().extension() == ".oso") all.push_back(f.path());
    // Directory order is unspecified, so the list is sorted to give every shard the same split on
    // every run.
    std::sort(all.begin(), all.end());
    std::vector<fs::path> mine;
    // Round robin: with 10 files and 4 shards, shard 1 gets indexes 1, 5 and 9.
    for (size_t k = 0; k < all.size(); ++k)
        if (int(k % kShards) == shard) mine.push_back(all[k]);
    return mine;
}

// Runs in the shader's own case folder, where its textures and data files are.
class InFolder {
public:
    // Switches the current directory for this object's lifetime and restores the old one in the
    // destructor, even when a failed assertion leaves the scope early.
    explicit InFolder(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

class MachineCodeCorpus : public testing::TestWithParam<int> {};

// Each instance handles one shard, so the four CTest runs together cover the whole corpus exactly
// once.
TEST_P(MachineCodeCorpus, SameBytesAndMessagesAsTheInterpreter) {
    const std::vector<fs::path> files = corpusShard(GetParam());
    if (files.empty()) {
        // getenv returns null when CI is unset, so that case is checked before a string is built
        // from it; on CI an empty corpus is a failure, elsewhere the test is skipped.
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "no corpus under " << kSuite;
        GTEST_SKIP() << "no corpus under " << kSuite;
    }
    int ran = 0, compiled = 0;
    for (const fs::path& file : files) {
        const std::string oso = readText(file);
        const std::string name = file.stem().string();
        // The case folder is the parent of oso-ref: .../testsuite/foo/oso-ref/foo.oso runs in
        // .../testsuite/foo, so relative texture and data paths in the shader resolve there.
        InFolder here(file.parent_path().parent_path());
        const Shaded interp = shade(name, oso, "off", 6);
        const Shaded machine = shade(name, oso, "on", 6);
        SCOPED_TRACE(file.string());
        EXPECT_EQ(interp.built, machine.built);
        // The interpreter's build result decides whether the file counts; the build agreement was
        // already checked above.
        if (!interp.built) continue;
        ++ran;
        compiled += machine.compiled;
        // Interpreter mode must never report machine code.
        EXPECT_EQ(interp.compiled, 0);
        // == inside EXPECT_TRUE is used so that a mismatch prints the note instead of two large
        // byte vectors.
        EXPECT_TRUE(interp.bytes == machine.bytes) << "outputs differ";
        // Warnings are collected but not compared here; only errors and messages must agree.
        EXPECT_EQ(interp.errors, machine.errors);
        EXPECT_EQ(interp.messages, machine.messages);
    }
    // Every group the interpreter runs gets machine code.
    EXPECT_EQ(compiled, ran);
    // A shard running 100 or fewer shaders means the corpus was only partly found.
    EXPECT_GT(ran, 100);
}

// Instantiates shards 0 to kShards - 1, one test instance each.
INSTANTIATE_TEST_SUITE_P(Shard, MachineCodeCorpus, testing::Range(0, kShards));

// Early exits from loops and inlined functions (continue, break, return from inside a loop of a
// function), a do-while, and component writes with indices in and out of range.
const char* kFlowOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader flow
param	int	n	7		%read{2,39} %write{2147483647,-1}
oparam	float	result	0		%read{7,38} %write{7,34}
oparam	vector	vec	0 0 0		%read{2147483647,-1} %write{37,40}
local	int	___6_i	%read{2,29} %write{1,29}
const	int	$const1	0		%read{1,37} %write{2147483647,-1}
temp	int	$tmp8	%read{2,29} %write{2,29}
temp	int	$tmp9	%read{0,29} %write{1,29}
const	int	$const6	3		%read{4,40} %write{2147483647,-1}
temp	int	$tmp10	%read{2,29} %write{2,29}
temp	float	$tmp11	%read{2,29} %write{2,29}
const	int	$const7	5		%read{9,9} %write{2147483647,-1}
temp	int	$tmp12	%read{2,29} %write{2,29}
const	string	$const8	"grow"		%read{12,12} %write{2147483647,-1}
temp	float	$tmp13	%read{2,29} %write{2,29}
local	float	___10_s	%read{2,29} %write{2,29}
local	int	___11_j	%read{2,29} %write{2,29}
const	int	$const2	2		%read{16,39} %write{2147483647,-1}
temp	int	$tmp14	%read{2,29} %write{2,29}
temp	int	$tmp15	%read{2,29} %write{2,29}
temp	int	$tmp16	%read{2,29} %write{2,29}
const	float	$const3	0.5		%read{22,22} %write{2147483647,-1}
temp	float	$tmp17	%read{2,29} %write{2,29}
const	int	$const4	1		%read{25,38} %write{2147483647,-1}
temp	int	$tmp18	%read{2147483647,-1} %write{2,29}
const	float	$const5	1		%read{26,27} %write{2147483647,-1}
temp	int	$tmp21	%read{2147483647,-1} %write{2,29}
local	int	k	%read{32,36} %write{30,36}
temp	int	$tmp22	%read{32,36} %write{32,36}
temp	int	$tmp23	%read{31,36} %write{32,36}
const	float	$const9	1.25		%read{34,34} %write{2147483647,-1}
temp	int	$tmp24	%read{2147483647,-1} %write{32,36}
local	int	far	%read{40,40} %write{39,39}
code ___main___
	for		$tmp9 2 4 28 30 	%filename{"flow.osl"} %line{14} %argrw{"r"}
	assign		___6_i $const1 	%argrw{"wr"}
	lt		$tmp8 ___6_i n 	%argrw{"wrr"}
	neq		$tmp9 $tmp8 $const1 	%argrw{"wrr"}
	eq		$tmp10 ___6_i $const6 	%line{15} %argrw{"wrr"}
	if		$tmp10 9 9 	%argrw{"r"}
	assign		$tmp11 ___6_i 	%line{16} %argrw{"wr"}
	add		result result $tmp11 	%argrw{"wrr"}
	continue	%line{17}
	eq		$tmp12 ___6_i $const7 	%line{19} %argrw{"wrr"}
	if		$tmp12 12 12 	%argrw{"r"}
	break	%line{20}
	functioncall	$const8 27 	%line{21} %argrw{"r"}
	assign		___10_s result 	%line{3} %argrw{"wr"}
	for		$tmp15 16 18 24 26 	%line{4} %argrw{"r"}
	assign		___11_j $const1 	%argrw{"wr"}
	lt		$tmp14 ___11_j $const2 	%argrw{"wrr"}
	neq		$tmp15 $tmp14 $const1 	%argrw{"wrr"}
	eq		$tmp16 ___11_j ___6_i 	%line{5} %argrw{"wrr"}
	if		$tmp16 22 22 	%argrw{"r"}
	assign		$tmp13 ___10_s 	%line{6} %argrw{"wr"}
	return
	mul		$tmp17 $const3 ___10_s 	%line{7} %argrw{"wrr"}
	add		___10_s ___10_s $tmp17 	%argrw{"wrr"}
	assign		$tmp18 ___11_j 	%line{4} %argrw{"wr"}
	add		___11_j ___11_j $const4 	%argrw{"wrr"}
	add		$tmp13 ___10_s $const5 	%line{9} %argrw{"wrr"}
	add		result $tmp13 $const5 	%line{21} %argrw{"wrr"}
	assign		$tmp21 ___6_i 	%line{14} %argrw{"wr"}
	add		___6_i ___6_i $const4 	%argrw{"wrr"}
	assign		k $const1 	%line{23} %argrw{"wr"}
	dowhile		$tmp23 32 34 37 37 	%line{24} %argrw{"r"}
	lt		$tmp22 k n 	%line{27} %argrw{"wrr"}
	neq		$tmp23 $tmp22 $const1 	%line{24} %argrw{"wrr"}
	mul		result result $const9 	%line{25} %argrw{"wrr"}
	assign		$tmp24 k 	%line{26} %argrw{"wr"}
	add		k k $const4 	%argrw{"wrr"}
	compassign	vec $const1 $const2 	%line{28} %argrw{"wrr"}
	compassign	vec $const4 result 	%line{29} %argrw{"wrr"}
	add		far n $const2 	%line{30} %argrw{"wrr"}
	compassign	vec far $const6 	%line{31} %argrw{"wrr"}
	end
)";

// Fixture whose shading system has the flow shader registered under the name "flow".
class MachineCode : public ShadingFixture {
protected:
    MachineCode() : ShadingFixture({{"flow", kFlowOso}}) {}
};

TEST_F(MachineCode, EarlyExitsAndComponentIndicesMatchTheInterpreter) {
    ss.attribute("error_repeats", 1); // both runs share the context, which would report once
    // n = 0 runs no pass of the for loop but one pass of the do-while, whose body always runs
    // before its test; larger n cover the continue at i = 3, the break at i = 5 and the early
    // return inside the function's loop.
    for (int n : {0, 1, 3, 4, 6, 9}) {
        float results[2];
        Vec3 vecs[2];
        std::string errors[2];
        for (int mode = 0; mode < 2; ++mode) {
            ss.attribute("jit", mode);
            // Errors are cleared per mode so that each entry of errors holds only that run's
            // reports.
            handler.errors.clear();
            ShaderGroupRef g = single("flow", {{"n", TypeInt, &n}}, "layer", "flowgroup");
            int compiled = 0;
            ss.getattribute(g.get(), "jit_compiled", TypeInt, &compiled);
            EXPECT_EQ(compiled, mode);
            ASSERT_TRUE(execute(*g));
            results[mode] = *value<float>(*g, "result");
            vecs[mode] = *value<Vec3>(*g, "vec");
            errors[mode] = handler.errors;
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(vecs[0], vecs[1]);
        EXPECT_EQ(errors[0], errors[1]);
        // vec[n + 2] = 3 is in range only for n = 0; beyond, it is reported and clamped.
        EXPECT_EQ(vecs[1].z, 3.0f);
        // For n = 4 the expected text is "Index [6] out of range".
        const std::string index = "Index [" + std::to_string(n + 2) + "] out of range";
        EXPECT_EQ(errors[1].find(index) != std::string::npos, n > 0) << errors[1];
    }
}

// Loops forever on a constant true condition, adding 1 to result on each pass, so only the loop
// limit can end it.
const char* kRunawayOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader spin
oparam	float	result	0		%read{2,2} %write{0,2}
temp	int	$tmp1	%read{1,1} %write{2147483647,-1}
const	int	$const1	1		%read{1,1} %write{2147483647,-1}
const	float	$const2	1		%read{2,2} %write{2147483647,-1}
code ___main___
	assign		result $const2 	%filename{"spin.osl"} %line{1} %argrw{"wr"}
	while		$const1 2 2 3 3 	%argrw{"r"}
	add		result result $const2 	%argrw{"wrr"}
	end
)";

// With the limit at 1000, result starts at 1 and gains 1 per pass, so it is stopped at 1 + 1000 =
// 1001.
TEST_F(MachineCode, RunawayLoopIsStoppedAndTheNextExecutionRunsAgain) {
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("spin", kRunawayOso));
    ss.attribute("max_loop_iterations", 1000);
    // Without repeats allowed, the second execution would not report again and its find below
    // would fail.
    ss.attribute("error_repeats", 1);
    ss.attribute("jit", "on");
    ShaderGroupRef g = single("spin");
    int compiled = 0;
    ss.getattribute(g.get(), "jit_compiled", TypeInt, &compiled);
    ASSERT_EQ(compiled, 1);
    // Running twice checks that the limit applies to each execution and that the stopped group
    // still runs again.
    for (int k = 0; k < 2; ++k) {
        handler.errors.clear();
        EXPECT_EQ(run<float>(*g, "result"), 1001.0f);
        EXPECT_NE(handler.errors.find("stopped: it ran more than 1000 loop iterations"),
                  std::string::npos)
            << handler.errors;
    }
}

// Shades the centre point (0.5, 0.5) and reads the float output "result" from the context; the
// symbol lookup is not checked, so the group must have that output.
float mixerAt(ShadingSystem& ss, ShadingContext& ctx, ShaderGroup& g) {
    ShaderGlobals sg = globalsAt(0.5f, 0.5f);
    ss.execute(ctx, g, 0, sg);
    return *static_cast<const float*>(ss.symbol_address(ctx, ss.find_symbol(g, ustring("result"))));
}

TEST_F(MachineCode, AutoShadesAtOnceThenMachineCodeTakesOverWithTheSameResults) {
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("mixer", kMixerOso));
    ss.attribute("jit", "auto");
    const float x0 = 0.25f;
    // Not locked to its value, so that it can be changed below.
    ShaderGroupRef g = single("mixer", {{"x", TypeFloat, &x0, false}});
    // In auto mode the first execution does not wait for compilation: 0.25² + sin 0.25 ≈ 0.0625 +
    // 0.2474 = 0.3099.
    const float first = mixerAt(ss, *ctx, *g);
    EXPECT_FLOAT_EQ(first, 0.25f * 0.25f + std::sin(0.25f));
    int done = 0;
    // jit_wait is read before jit_compiled is checked; the test expects it to report 1.
    ss.getattribute("jit_wait", TypeInt, &done);
    EXPECT_EQ(done, 1);
    int compiled = 0;
    ss.getattribute(g.get(), "jit_compiled", TypeInt, &compiled);
    EXPECT_EQ(compiled, 1);
    // After machine code takes over, the same point must give exactly the same float.
    EXPECT_EQ(mixerAt(ss, *ctx, *g), first);
    // Parameter changes reach machine code as they reach the interpreter.
    const float x = 0.75f;
    ASSERT_TRUE(ss.ReParameter(*g, "layer", "x", TypeFloat, &x));
    // 0.75² + sin 0.75 ≈ 0.5625 + 0.6816 = 1.2441.
    EXPECT_FLOAT_EQ(mixerAt(ss, *ctx, *g), x * x + std::sin(x));
    // Groups dropped before their code is ready are simply not compiled.
    for (int k = 0; k < 20; ++k) single("mixer");
    ss.getattribute("jit_wait", TypeInt, &done);
    EXPECT_TRUE(handler.errors.empty()) << handler.errors;
    EXPECT_TRUE(handler.warnings.empty()) << handler.warnings;
}

TEST_F(MachineCode, DiskCacheServesARestartedSystemAndRecompilesADamagedEntry) {
    // The process id in the name keeps parallel test processes out of each other's cache.
    const fs::path dir =
        fs::temp_directory_path() / ("tessel-jit-cache-" + std::to_string(::getpid()));
    // Clears any leftover entry so that the first run must compile.
    fs::remove_all(dir);
    // Each call builds a whole new shading system on the same cache directory, which stands in for
    // a restarted program; fromCache is read after the group is finished and before it is shaded.
    auto run = [&](int& fromCache) {
        CollectingHandler h;
        ShadingSystem sys(nullptr, nullptr, &h);
        sys.attribute("jit", "on");
        sys.attribute("jit_cache_dir", string_view(dir.string()));
        EXPECT_TRUE(sys.LoadMemoryCompiledShader("mixer", kMixerOso));
        ShaderGroupRef g = sys.ShaderGroupBegin("");
        EXPECT_TRUE(sys.Shader(*g, "surface", "mixer", "layer"));
        EXPECT_TRUE(sys.ShaderGroupEnd(*g));
        sys.getattribute("stat:jit_from_cache", TypeInt, &fromCache);
        PerThreadInfo* ti = sys.create_thread_info();
        ShadingContext* c = sys.get_context(ti);
        const float v = mixerAt(sys, *c, *g);
        sys.release_context(c);
        sys.destroy_thread_info(ti);
        EXPECT_TRUE(h.warnings.empty()) << h.warnings;
        return v;
    };
    // Starts at -1 so that a stat that is never written cannot pass as 0.
    int fromCache = -1;
    const float fresh = run(fromCache);
    EXPECT_EQ(fromCache, 0);
    std::vector<fs::path> entries;
    for (const auto& f : fs::directory_iterator(dir)) entries.push_back(f.path());
    // One compiled group must leave exactly one cache file.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(run(fromCache), fresh);
    EXPECT_EQ(fromCache, 1);
    // A cut-short entry is not loaded: the code is made again and the entry rewritten.
    fs::resize_file(entries[0], fs::file_size(entries[0]) / 2);
    EXPECT_EQ(run(fromCache), fresh);
    EXPECT_EQ(fromCache, 0);
    EXPECT_EQ(run(fromCache), fresh);
    EXPECT_EQ(fromCache, 1);
    fs::remove_all(dir);
}

} // namespace
