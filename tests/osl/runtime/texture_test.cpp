// Texture lookups from shaders: values, alpha, channels, wrap modes, missing files and their
// messages, derivatives, environment maps and gettextureinfo (UDIM sets included), against
// small images written for the test.
#include "../../../osl/runtime/program.h"
#include "runtime_test_support.h"

#include <OSL/oslexec.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace OSL;
using namespace runtime_test;

namespace {

// C = texture(filename, s, t, "alpha", a, "wrap", wrap, "errormessage", err);
// f = texture(filename, s, t, "firstchannel", first);
const char* kLookupOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader lookup
param	string	filename	""		%read{0,1} %write{2147483647,-1}
param	float	s	0.5		%read{0,1} %write{2147483647,-1}
param	float	t	0.5		%read{0,1} %write{2147483647,-1}
param	string	wrap	"default"		%read{0,0} %write{2147483647,-1}
param	int	first	0		%read{1,1} %write{2147483647,-1}
oparam	color	C	0 0 0		%read{2147483647,-1} %write{0,0}
oparam	float	a	-1		%read{2147483647,-1} %write{0,0}
oparam	float	f	0		%read{2147483647,-1} %write{1,1}
oparam	string	err	"unset"		%read{2147483647,-1} %write{0,0}
const	string	$const1	"alpha"		%read{0,0} %write{2147483647,-1}
const	string	$const2	"wrap"		%read{0,0} %write{2147483647,-1}
const	string	$const3	"errormessage"		%read{0,0} %write{2147483647,-1}
const	string	$const4	"firstchannel"		%read{1,1} %write{2147483647,-1}
code ___main___
	texture		C filename s t $const1 a $const2 wrap $const3 err 	%argrw{"wrrrrwrrrw"} %argderivs{2,3}
	texture		f filename s t $const4 first 	%argrw{"wrrrrr"} %argderivs{2,3}
	end
)";

// C = texture(filename, u, v, "missingcolor", mc, "missingalpha", ma, "alpha", a).
const char* kMissingOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader missing
param	string	filename	""		%read{0,0} %write{2147483647,-1}
param	color	mc	1 0 0		%read{0,0} %write{2147483647,-1}
param	float	ma	0.75		%read{0,0} %write{2147483647,-1}
oparam	color	C	0 0 0		%read{2147483647,-1} %write{0,0}
oparam	float	a	0		%read{2147483647,-1} %write{0,0}
global	float	u	%read{0,0} %write{2147483647,-1}
global	float	v	%read{0,0} %write{2147483647,-1}
const	string	$const1	"missingcolor"		%read{0,0} %write{2147483647,-1}
const	string	$const2	"missingalpha"		%read{0,0} %write{2147483647,-1}
const	string	$const3	"alpha"		%read{0,0} %write{2147483647,-1}
code ___main___
	texture		C filename u v $const1 mc $const2 ma $const3 a 	%argrw{"wrrrrrrrrw"} %argderivs{2,3}
	end
)";

// C = texture(filename, u, v); dx = Dx(C); dy = Dy(C); and the same with the derivatives of
// the coordinates given explicitly, doubled: e = texture(filename, u, v, 2*Dx(u), 0, 0, 2*Dy(v)).
const char* kDerivsOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader texderivs
param	string	filename	""		%read{0,3} %write{2147483647,-1}
oparam	color	C	0 0 0		%read{1,2} %write{0,0}
oparam	color	dx	0 0 0		%read{2147483647,-1} %write{1,1}
oparam	color	dy	0 0 0		%read{2147483647,-1} %write{2,2}
oparam	color	e	0 0 0		%read{2147483647,-1} %write{3,3}
global	float	u	%read{0,3} %write{2147483647,-1}
global	float	v	%read{0,3} %write{2147483647,-1}
const	float	$const1	0.2		%read{3,3} %write{2147483647,-1}
const	float	$const2	0		%read{3,3} %write{2147483647,-1}
code ___main___
	texture		C filename u v 	%argrw{"wrr"} %argderivs{2,3}
	Dx		dx C 	%argrw{"wr"} %argderivs{1}
	Dy		dy C 	%argrw{"wr"} %argderivs{1}
	texture		e filename u v $const1 $const2 $const2 $const1 	%argrw{"wrrrrrrr"} %argderivs{2,3}
	end
)";

// C = texture(filename, u, v, "bogus", 1).
const char* kBadOptionOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader badoption
param	string	filename	""		%read{0,0} %write{2147483647,-1}
oparam	color	C	0 0 0		%read{2147483647,-1} %write{0,0}
global	float	u	%read{0,0} %write{2147483647,-1}
global	float	v	%read{0,0} %write{2147483647,-1}
const	string	$const1	"bogus"		%read{0,0} %write{2147483647,-1}
const	float	$const2	1		%read{0,0} %write{2147483647,-1}
code ___main___
	texture		C filename u v $const1 $const2 	%argrw{"wrrrrr"} %argderivs{2,3}
	end
)";

// C = environment(filename, R, "missingcolor", mc); t = texture3d(filename, P, "missingcolor",
// mc).
const char* kEnvOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader env
param	string	filename	""		%read{0,1} %write{2147483647,-1}
param	vector	R	0 0 1		%read{0,0} %write{2147483647,-1}
param	color	mc	0.5 0.5 0.5		%read{0,1} %write{2147483647,-1}
oparam	color	C	0 0 0		%read{2147483647,-1} %write{0,0}
oparam	color	T	0 0 0		%read{2147483647,-1} %write{1,1}
global	point	P	%read{1,1} %write{2147483647,-1}
const	string	$const1	"missingcolor"		%read{0,1} %write{2147483647,-1}
code ___main___
	environment		C filename R $const1 mc 	%argrw{"wrrrr"} %argderivs{2}
	texture3d		T filename P $const1 mc 	%argrw{"wrrrr"} %argderivs{2}
	end
)";

// Answers of gettextureinfo for `filename`, for the UDIM set `udim` at (s, t), and for the
// missing file `missing`.
const char* kInfoOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader info
param	string	filename	""		%read{0,6} %write{2147483647,-1}
param	string	udim	""		%read{8,10} %write{2147483647,-1}
param	string	missing	""		%read{12,14} %write{2147483647,-1}
param	float	s	0.5		%read{8,8} %write{2147483647,-1}
param	float	t	0.5		%read{8,8} %write{2147483647,-1}
oparam	int[2]	res	0 0		%read{2147483647,-1} %write{0,0}
oparam	int	chans	0		%read{2147483647,-1} %write{2,2}
oparam	string	format	"none"		%read{2147483647,-1} %write{4,4}
oparam	float	untouched	7		%read{2147483647,-1} %write{6,6}
oparam	int[2]	tileres	0 0		%read{2147483647,-1} %write{8,8}
oparam	int	udimexists	-1		%read{2147483647,-1} %write{10,10}
oparam	int	exists	-1		%read{2147483647,-1} %write{12,12}
oparam	string	missingformat	"none"		%read{2147483647,-1} %write{14,14}
oparam	int[8]	ok	0 0 0 0 0 0 0 0		%read{2147483647,-1} %write{1,15}
temp	int	$tmp1	%read{1,15} %write{0,14}
const	string	$const1	"resolution"		%read{0,8} %write{2147483647,-1}
const	string	$const2	"channels"		%read{2,2} %write{2147483647,-1}
const	string	$const3	"textureformat"		%read{4,14} %write{2147483647,-1}
const	string	$const4	"nonsense"		%read{6,6} %write{2147483647,-1}
const	string	$const5	"exists"		%read{10,12} %write{2147483647,-1}
const	int	$const10	0		%read{1,1} %write{2147483647,-1}
const	int	$const11	1		%read{3,3} %write{2147483647,-1}
const	int	$const12	2		%read{5,5} %write{2147483647,-1}
const	int	$const13	3		%read{7,7} %write{2147483647,-1}
const	int	$const14	4		%read{9,9} %write{2147483647,-1}
const	int	$const15	5		%read{11,11} %write{2147483647,-1}
const	int	$const16	6		%read{13,13} %write{2147483647,-1}
const	int	$const17	7		%read{15,15} %write{2147483647,-1}
code ___main___
	gettextureinfo		$tmp1 filename $const1 res 	%argrw{"wrrw"}
	aassign		ok $const10 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 filename $const2 chans 	%argrw{"wrrw"}
	aassign		ok $const11 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 filename $const3 format 	%argrw{"wrrw"}
	aassign		ok $const12 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 filename $const4 untouched 	%argrw{"wrrw"}
	aassign		ok $const13 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 udim s t $const1 tileres 	%argrw{"wrrrrw"}
	aassign		ok $const14 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 udim $const5 udimexists 	%argrw{"wrrw"}
	aassign		ok $const15 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 missing $const5 exists 	%argrw{"wrrw"}
	aassign		ok $const16 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 missing $const3 missingformat 	%argrw{"wrrw"}
	aassign		ok $const17 $tmp1 	%argrw{"wrr"}
	end
)";

// "channels" and "DateTime" of the UDIM set `udim` at (s, t).
const char* kTileInfoOso = R"(OpenShadingLanguage 1.00
# Compiled by oslc 1.12.13.0
shader tileinfo
param	string	udim	""		%read{0,2} %write{2147483647,-1}
param	float	s	0.5		%read{0,2} %write{2147483647,-1}
param	float	t	0.5		%read{0,2} %write{2147483647,-1}
oparam	int	chans	0		%read{2147483647,-1} %write{0,0}
oparam	string	stamp	"none"		%read{2147483647,-1} %write{2,2}
oparam	int[2]	ok	0 0		%read{2147483647,-1} %write{1,3}
temp	int	$tmp1	%read{1,3} %write{0,2}
const	string	$const1	"channels"		%read{0,0} %write{2147483647,-1}
const	string	$const2	"DateTime"		%read{2,2} %write{2147483647,-1}
const	int	$const3	0		%read{1,1} %write{2147483647,-1}
const	int	$const4	1		%read{3,3} %write{2147483647,-1}
code ___main___
	gettextureinfo		$tmp1 udim s t $const1 chans 	%argrw{"wrrrrw"}
	aassign		ok $const3 $tmp1 	%argrw{"wrr"}
	gettextureinfo		$tmp1 udim s t $const2 stamp 	%argrw{"wrrrrw"}
	aassign		ok $const4 $tmp1 	%argrw{"wrr"}
	end
)";

// The shading system shares OpenImageIO's texture cache with the whole process, which
// remembers files by name: every test uses names of its own.
std::string uniqueName(const std::string& stem) {
    // The counter is static and atomic, so successive calls in one process get increasing numbers
    // even from several threads, and the process id keeps two test processes apart; for example
    // uniqueName("absent") gives "absent_<pid>_0" and then "absent_<pid>_1".
    static std::atomic<int> counter{0};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// Writes its images once per suite into a temporary directory and shares their paths through
// static members; each test then builds one-shader groups from the OSO texts registered in the
// constructor and reads outputs back by symbol name.
class TextureTest : public ShadingFixture {
protected:
    // Runs once before the first test of the suite. An ASSERT_TRUE failure here only returns from
    // this static function, leaving the later paths empty for the tests that follow.
    static void SetUpTestSuite() {
        // The directory name is itself unique, so files left by another run are never picked up.
        dir = std::filesystem::temp_directory_path() / uniqueName("tessel_texture_test");
        std::filesystem::create_directories(dir);
        // 16 x 16 RGBA: red follows s and green follows t at texel centres; blue and alpha
        // are constant.
        OIIO::ImageBuf ramp(OIIO::ImageSpec(16, 16, 4, OIIO::TypeDesc::FLOAT));
        // Texel x has its centre at s = (x + 0.5) / 16, for example x = 4 gives 0.28125. Between
        // the first and last centres a bilinear lookup therefore returns red equal to s and green
        // equal to t, which is why the tests expect red 0.3 at s = 0.3.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Channel order is red, green, blue, alpha; alpha 0.5 is what the "alpha" output
                // of the lookup shader reports.
                const float px[4] = {(x + 0.5f) / 16.0f, (y + 0.5f) / 16.0f, 0.25f, 0.5f};
                ramp.setpixel(x, y, px);
            }
        // Written as a plain image rather than through make_texture, which is why gettextureinfo
        // reports its format as "Plain Texture" further down.
        rampFile = (dir / "ramp.exr").string();
        ASSERT_TRUE(ramp.write(rampFile));
        // Tile 1001 covers s in [0, 1) and tile 1002 covers s in [1, 2), both for t in [0, 1).
        // Their different resolutions (8 and 32) and colours let a test tell which tile answered.
        writeConstant((dir / "tile.1001.exr").string(), 8, {0.2f, 0.4f, 0.6f});
        writeConstant((dir / "tile.1002.exr").string(), 32, {0.6f, 0.4f, 0.2f});
        // The "<UDIM>" token stays in the name; the texture system picks a tile from the lookup
        // coordinates, as 1001 + floor(s) + 10 * floor(t).
        udimPattern = (dir / "tile.<UDIM>.exr").string();
        // A 2:1 lat-long image filled with one colour, so every direction, including the default R
        // of the env shader, gives that colour back.
        OIIO::ImageBuf sky(OIIO::ImageSpec(32, 16, 3, OIIO::TypeDesc::FLOAT));
        const float skyColor[3] = {0.3f, 0.6f, 0.9f};
        OIIO::ImageBufAlgo::fill(sky, skyColor);
        envFile = (dir / "sky.env.exr").string();
        // Environment lookups need a texture prepared by make_texture in the lat-long environment
        // format, unlike texture(), which reads the plain ramp directly.
        ASSERT_TRUE(OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxEnvLatl, sky,
                                                     envFile, OIIO::ImageSpec()));
    }
    // The error_code overload of remove_all does not throw, so a directory that cannot be removed
    // does not fail the suite.
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Writes a square res x res image with three channels filled from c; each call passes three
    // values, one per channel.
    static void writeConstant(const std::string& file, int res, std::initializer_list<float> c) {
        OIIO::ImageBuf buf(OIIO::ImageSpec(res, res, 3, OIIO::TypeDesc::FLOAT));
        OIIO::ImageBufAlgo::fill(buf, OIIO::cspan<float>(c.begin(), c.size()));
        // The DateTime stamp is stored in the file's metadata and is what the tileinfo shader
        // reads back as "stamp" for a tile that exists.
        buf.specmod().attribute("DateTime", "2026:01:02 03:04:05");
        ASSERT_TRUE(buf.write(file));
    }

    // Each OSO text is registered under a shader name; the names passed to group() must be among
    // these.
    TextureTest()
        : ShadingFixture({{"lookup", kLookupOso},
                          {"plain", kTextureOso},
                          {"missing", kMissingOso},
                          {"texderivs", kDerivsOso},
                          {"badoption", kBadOptionOso},
                          {"env", kEnvOso},
                          {"info", kInfoOso},
                          {"tileinfo", kTileInfoOso}}) {}

    // A group of one shader with the given string, float and int parameters.
    ShaderGroupRef group(const char* shader,
                         std::initializer_list<std::pair<const char*, std::string>> strings,
                         std::initializer_list<std::pair<const char*, float>> floats = {},
                         std::initializer_list<std::pair<const char*, int>> ints = {}) {
        // Param stores the address of each ustring, so names must not reallocate while it is
        // filled: the reserve keeps emplace_back from moving earlier elements and leaving their
        // pointers dangling.
        std::vector<ustring> names;
        names.reserve(strings.size());
        std::vector<Param> params;
        for (const auto& [name, value] : strings) {
            names.emplace_back(value);
            params.push_back({name, TypeString, &names.back()});
        }
        // These addresses point into the initializer lists, which live only until group returns,
        // so single must consume params within this call.
        for (const auto& [name, value] : floats) params.push_back({name, TypeFloat, &value});
        for (const auto& [name, value] : ints) params.push_back({name, TypeInt, &value});
        return single(shader, params);
    }

    // ASSERT_TRUE in a void helper ends only this helper on failure; the calling test continues
    // and its later checks report the consequences.
    void run(ShaderGroup& g, float u = 0.5f, float v = 0.5f) { ASSERT_TRUE(execute(g, u, v)); }

    // Dereferences the pointer to the symbol's storage without a null check, so the symbol must
    // exist in the group.
    Color3 color(ShaderGroup& g, const char* symbol) { return *value<Color3>(g, symbol); }

    // Static so that the files written once in SetUpTestSuite serve every test of the suite.
    static std::filesystem::path dir;
    static std::string rampFile, udimPattern, envFile;
};

std::filesystem::path TextureTest::dir;
std::string TextureTest::rampFile, TextureTest::udimPattern, TextureTest::envFile;

// At (0.3, 0.7) the ramp gives red 0.3 and green 0.7; with first = 1 the single-float lookup
// starts at channel 1, so f reads green and equals t.
TEST_F(TextureTest, ReadsColorAlphaAndLaterChannels) {
    ShaderGroupRef g =
        group("lookup", {{"filename", rampFile}}, {{"s", 0.3f}, {"t", 0.7f}}, {{"first", 1}});
    run(*g);
    const Color3 c = color(*g, "C");
    EXPECT_NEAR(c.x, 0.3f, 1e-3f);
    EXPECT_NEAR(c.y, 0.7f, 1e-3f);
    EXPECT_NEAR(c.z, 0.25f, 1e-4f);
    EXPECT_NEAR(*value<float>(*g, "a"), 0.5f, 1e-4f);
    EXPECT_NEAR(*value<float>(*g, "f"), 0.7f, 1e-3f) << "firstchannel 1 reads green";
    // The OSO starts err at "unset", so an empty string here shows the lookup wrote it.
    EXPECT_EQ(*value<ustring>(*g, "err"), ustring("")) << "a lookup that works clears the message";
    EXPECT_EQ(handler.errors, "");
}

TEST_F(TextureTest, WrapModesOutsideTheUnitSquare) {
    // Each call builds a fresh group for one wrap mode and returns red at (s, 0.5). Worked values:
    // periodic 1.25 wraps to 0.25, mirror 1.25 reflects to 0.75, clamp holds the last texel centre
    // 15.5 / 16 = 0.96875, black gives 0, and periodic -0.75 wraps to 0.25.
    auto redAt = [&](const char* wrap, float s) {
        ShaderGroupRef g =
            group("lookup", {{"filename", rampFile}, {"wrap", wrap}}, {{"s", s}, {"t", 0.5f}});
        run(*g);
        return color(*g, "C").x;
    };
    EXPECT_NEAR(redAt("black", 1.25f), 0.0f, 1e-4f);
    EXPECT_NEAR(redAt("periodic", 1.25f), 0.25f, 1e-3f);
    EXPECT_NEAR(redAt("mirror", 1.25f), 0.75f, 1e-3f);
    EXPECT_NEAR(redAt("clamp", 1.25f), 15.5f / 16.0f, 1e-3f);
    EXPECT_NEAR(redAt("periodic", -0.75f), 0.25f, 1e-3f);
}

TEST_F(TextureTest, MissingFileGoesToTheErrorMessageOutput) {
    // The name lies in the test directory, but no file is written under it.
    const std::string name = (dir / uniqueName("absent")).string() + ".exr";
    ShaderGroupRef g = group("lookup", {{"filename", name}});
    run(*g);
    const ustring err = *value<ustring>(*g, "err");
    EXPECT_NE(err.string().find(name), std::string::npos) << err;
    // With an errormessage argument the message goes to err alone, and the colour falls back to
    // zero.
    EXPECT_EQ(handler.errors, "") << "the shader asked for the message itself";
    EXPECT_EQ(color(*g, "C"), Color3(0.0f)) << "channels of a failed lookup are the fill value";
}

TEST_F(TextureTest, MissingFileIsReportedOnceWithoutErrorMessageOutput) {
    // Two runs at different coordinates look up the same missing file; a single newline in the log
    // shows it is reported once, and position 0 shows the message begins with the
    // renderer-services prefix.
    const std::string name = (dir / uniqueName("absent")).string() + ".tx";
    ShaderGroupRef g = group("plain", {{"filename", name}});
    run(*g);
    run(*g, 0.2f, 0.3f);
    EXPECT_EQ(handler.errors.find("[RendererServices::texture] "), 0u) << handler.errors;
    EXPECT_NE(handler.errors.find(name), std::string::npos) << handler.errors;
    EXPECT_EQ(std::count(handler.errors.begin(), handler.errors.end(), '\n'), 1) << handler.errors;
}

TEST_F(TextureTest, MissingColorAndAlphaStandInForAMissingFile) {
    const std::string name = (dir / uniqueName("absent")).string() + ".tx";
    // The missing shader's defaults, colour (1, 0, 0) and alpha 0.75, become the results.
    ShaderGroupRef g = group("missing", {{"filename", name}});
    run(*g);
    EXPECT_EQ(color(*g, "C"), Color3(1.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(*value<float>(*g, "a"), 0.75f);
    EXPECT_EQ(handler.errors, "") << "a missing colour makes a missing file no error";
}

TEST_F(TextureTest, MissingColorIsNotUsedForAFileThatExists) {
    ShaderGroupRef g = group("missing", {{"filename", rampFile}});
    // u and v come from execute, so the lookup filters over their derivatives; the looser
    // tolerance of 0.02 allows for that blur.
    run(*g, 0.3f, 0.6f);
    EXPECT_NEAR(color(*g, "C").x, 0.3f, 0.02f);
    EXPECT_NEAR(*value<float>(*g, "a"), 0.5f, 1e-3f);
}

TEST_F(TextureTest, DerivativesFollowTheCoordinates) {
    ShaderGroupRef g = group("texderivs", {{"filename", rampFile}});
    // Red is s on the ramp, so Dx(C).x = 1 * du/dx = 0.1 and Dy(C).y = dv/dy = 0.1, while the
    // cross terms are near zero.
    run(*g, 0.5f, 0.5f); // du/dx = 0.1, dv/dy = 0.1
    const Color3 dx = color(*g, "dx"), dy = color(*g, "dy");
    EXPECT_NEAR(dx.x, 0.1f, 0.01f) << "red follows s";
    EXPECT_NEAR(dx.y, 0.0f, 0.01f);
    EXPECT_NEAR(dy.x, 0.0f, 0.01f);
    EXPECT_NEAR(dy.y, 0.1f, 0.01f) << "green follows t";
    EXPECT_NEAR(dx.z, 0.0f, 1e-4f) << "blue is constant";
    // Wider explicit derivatives blur more but keep the value of a linear ramp.
    EXPECT_NEAR(color(*g, "e").x, 0.5f, 0.02f);
}

// Without derivative hints in the OSO, coordinates keep derivatives for the filter's footprint
// only when the call does not give the footprint itself.
TEST_F(TextureTest, CoordinatesCarryDerivativesOnlyWhenTheyGiveTheFootprint) {
    // Written without %read, %write or %argderivs hints. s1 and t1 feed a call with no derivative
    // arguments, s2 and t2 feed the call with four explicit derivatives, and s3 and t3 feed a call
    // with only a "blur" option, which gives no footprint.
    const char* oso = R"(OpenShadingLanguage 1.00
# Compiled by hand
shader footprint
param	string	filename	""
oparam	color	a	0 0 0
oparam	color	b	0 0 0
oparam	color	c	0 0 0
global	float	u
global	float	v
local	float	s1
local	float	t1
local	float	s2
local	float	t2
local	float	s3
local	float	t3
const	float	$two	2
const	float	$zero	0
const	string	$blur	"blur"
code ___main___
	mul		s1 u $two
	mul		t1 v $two
	mul		s2 u $two
	mul		t2 v $two
	mul		s3 u $two
	mul		t3 v $two
	texture		a filename s1 t1
	texture		b filename s2 t2 $zero $zero $zero $zero
	texture		c filename s3 t3 $blur $zero
	end
)";
    // Loaded only for this test; ss is the fixture's shading system.
    ASSERT_TRUE(ss.LoadMemoryCompiledShader("footprint", oso)) << handler.errors;
    ShaderGroupRef g = group("footprint", {{"filename", rampFile}});
    run(*g);
    // The derivs flag shows that the group carries derivatives for the symbol, which the texture
    // filter needs to find its footprint.
    for (const char* name : {"s1", "t1", "s3", "t3"}) {
        const ShaderSymbol* sym = ss.find_symbol(*g, ustring(name));
        ASSERT_NE(sym, nullptr) << name;
        EXPECT_TRUE(sym->derivs) << name;
    }
    for (const char* name : {"s2", "t2"}) {
        const ShaderSymbol* sym = ss.find_symbol(*g, ustring(name));
        ASSERT_NE(sym, nullptr) << name;
        EXPECT_FALSE(sym->derivs) << name << " has explicit derivatives";
    }
}

// The message names the unknown option and its type, and the lookup still returns red close to u =
// 0.4.
TEST_F(TextureTest, UnknownOptionIsReportedAndTheLookupStillRuns) {
    ShaderGroupRef g = group("badoption", {{"filename", rampFile}});
    run(*g, 0.4f, 0.5f);
    EXPECT_NE(handler.errors.find("Unknown texture optional argument: \"bogus\", <float>"),
              std::string::npos)
        << handler.errors;
    EXPECT_NEAR(color(*g, "C").x, 0.4f, 0.02f);
}

TEST_F(TextureTest, EnvironmentReadsALatLongMap) {
    // The default direction (0, 0, 1) is enough because the map holds a single colour everywhere.
    ShaderGroupRef g = group("env", {{"filename", envFile}});
    run(*g);
    const Color3 c = color(*g, "C");
    EXPECT_NEAR(c.x, 0.3f, 1e-3f);
    EXPECT_NEAR(c.y, 0.6f, 1e-3f);
    EXPECT_NEAR(c.z, 0.9f, 1e-3f);
}

TEST_F(TextureTest, EnvironmentAndVolumeLookupsOfAMissingFileUseTheMissingColor) {
    // A missing file named .vdb: both environment and texture3d fall back to the 0.5 grey of mc
    // and log nothing.
    const std::string name = (dir / uniqueName("absent")).string() + ".vdb";
    ShaderGroupRef g = group("env", {{"filename", name}});
    run(*g);
    EXPECT_EQ(color(*g, "C"), Color3(0.5f));
    EXPECT_EQ(color(*g, "T"), Color3(0.5f));
    EXPECT_EQ(handler.errors, "");
}

TEST_F(TextureTest, GetTextureInfoAnswersAndLeavesUnknownsAlone) {
    const std::string missing = (dir / uniqueName("absent")).string() + ".tx";
    ShaderGroupRef g =
        group("info", {{"filename", rampFile}, {"udim", udimPattern}, {"missing", missing}},
              {{"s", 1.5f}, {"t", 0.5f}});
    run(*g);
    // ok[i] holds the return of the i-th gettextureinfo call: resolution, channels, textureformat,
    // nonsense, UDIM resolution at (s, t), UDIM exists, missing exists, and missing textureformat.
    const int* ok = value<int>(*g, "ok");
    const int* res = value<int>(*g, "res");
    EXPECT_EQ(ok[0], 1);
    EXPECT_EQ(res[0], 16);
    EXPECT_EQ(res[1], 16);
    EXPECT_EQ(ok[1], 1);
    EXPECT_EQ(*value<int>(*g, "chans"), 4);
    EXPECT_EQ(ok[2], 1);
    EXPECT_EQ(*value<ustring>(*g, "format"), ustring("Plain Texture"));
    EXPECT_EQ(ok[3], 0) << "an unknown name is no answer";
    EXPECT_EQ(*value<float>(*g, "untouched"), 7.0f) << "and leaves the destination";
    EXPECT_EQ(ok[4], 1);
    const int* tile = value<int>(*g, "tileres");
    // s = 1.5, t = 0.5 gives tile 1001 + 1 = 1002, which was written at 32 x 32.
    EXPECT_EQ(tile[0], 32) << "s = 1.5 lies in tile 1002";
    EXPECT_EQ(tile[1], 32);
    EXPECT_EQ(ok[5], 1);
    EXPECT_EQ(*value<int>(*g, "udimexists"), 1);
    EXPECT_EQ(ok[6], 1) << "existence is an answer even for a missing file";
    EXPECT_EQ(*value<int>(*g, "exists"), 0);
    // The format query on the missing file fails and leaves the default "none"; the failure is
    // logged, and the log begins with the get_texture_info prefix.
    EXPECT_EQ(ok[7], 0);
    EXPECT_EQ(*value<ustring>(*g, "missingformat"), ustring("none"));
    EXPECT_EQ(handler.errors.find("[RendererServices::get_texture_info] "), 0u) << handler.errors;
}

// Where (s, t) falls on no tile, the set still says what all its tiles share, but nothing
// that belongs to one image.
TEST_F(TextureTest, GetTextureInfoOnAMissingUdimTileAnswersOnlyForTheSet) {
    // (0.5, 0.5) falls on tile 1001, whose stamp writeConstant wrote.
    ShaderGroupRef onTile = group("tileinfo", {{"udim", udimPattern}}, {{"s", 0.5f}, {"t", 0.5f}});
    run(*onTile);
    EXPECT_EQ(value<int>(*onTile, "ok")[1], 1);
    EXPECT_EQ(*value<ustring>(*onTile, "stamp"), ustring("2026:01:02 03:04:05"));

    // t = 1.5 gives tile 1001 + 10 = 1011, which was never written. Both written tiles have 3
    // channels, so "channels" still answers while "DateTime" does not.
    ShaderGroupRef offTile = group("tileinfo", {{"udim", udimPattern}}, {{"s", 0.5f}, {"t", 1.5f}});
    run(*offTile);
    const int* ok = value<int>(*offTile, "ok");
    EXPECT_EQ(ok[0], 1);
    EXPECT_EQ(*value<int>(*offTile, "chans"), 3);
    EXPECT_EQ(ok[1], 0) << "tile 1011 does not exist";
    EXPECT_EQ(*value<ustring>(*offTile, "stamp"), ustring("none"));
}

TEST_F(TextureTest, UdimLookupsAndInfoUseTheTileUnderTheCoordinates) {
    // Each tuple holds s, the red of the tile under it and that tile's resolution: 0.5 gives tile
    // 1001 (red 0.2, size 8), 1.5 gives tile 1002 (red 0.6, size 32).
    for (const auto& [s, red, res] : {std::tuple{0.5f, 0.2f, 8}, std::tuple{1.5f, 0.6f, 32}}) {
        SCOPED_TRACE(s);
        ShaderGroupRef lookup =
            group("lookup", {{"filename", udimPattern}}, {{"s", s}, {"t", 0.5f}});
        run(*lookup);
        EXPECT_NEAR(color(*lookup, "C").x, red, 1e-3f);
        ShaderGroupRef info =
            group("info", {{"filename", rampFile}, {"udim", udimPattern}, {"missing", rampFile}},
                  {{"s", s}, {"t", 0.5f}});
        run(*info);
        EXPECT_EQ(value<int>(*info, "tileres")[0], res);
    }
}

TEST_F(TextureTest, RendererServicesWithoutTextureSystemFailsWithAMessage) {
    // Renderer services built with a null texture system; the result buffer is prefilled with 9
    // before the four-channel lookup.
    RendererServices rs(nullptr);
    TextureOpt opt;
    float result[4] = {9, 9, 9, 9};
    ustring err;
    EXPECT_FALSE(rs.texture(ustring(rampFile), nullptr, nullptr, opt, nullptr, 0.5f, 0.5f, 0, 0, 0,
                            0, 4, result, nullptr, nullptr, &err));
    // The failed lookup still fills the error string, so callers get a message instead of a silent
    // false.
    EXPECT_FALSE(err.empty());
    // Without a texture system there is no handle to give, and good() reports the services as
    // unusable.
    EXPECT_EQ(rs.get_texture_handle(ustring(rampFile), nullptr), nullptr);
    EXPECT_FALSE(rs.good(nullptr));
}

} // namespace
