// The preprocessor on its own: macros, conditionals, includes and line keeping.
#include "../../../osl/compiler/preprocessor.h"

#include <OSL/oslcomp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using OSL::pvt::Diagnostics;
using OSL::pvt::Preprocessor;

struct Capture : OSL::ErrorHandler {
    std::vector<std::string> errors;
    void operator()(int code, const std::string& msg) override {
        if (code == EH_ERROR) errors.push_back(msg);
    }
};

std::string run(const std::string& src, bool* ok = nullptr, Capture* cap = nullptr,
                std::vector<std::string> defs = {}) {
    Capture local;
    Diagnostics diag(cap ? cap : &local);
    Preprocessor pp(diag);
    for (const auto& d : defs) pp.defineFromOption(d);
    std::string out;
    bool r = pp.run(src, "t.osl", out);
    if (ok) *ok = r;
    return out;
}

// The text after the leading line marker, with runs of spaces collapsed.
std::string body(const std::string& out) {
    std::string s = out.substr(out.find('\n') + 1), r;
    for (char c : s) {
        if (c == ' ' && !r.empty() && r.back() == ' ') continue;
        if (c == '\n' && !r.empty() && r.back() == ' ' && r.size() > 1 && r[r.size() - 2] != '\n')
            r.pop_back();
        r += c;
    }
    return r;
}

// Expansions: object and function macros, # and ##, variadic arguments, a macro naming itself,
// line keeping across continuations and comments, the predefined version, -D definitions, and
// conditionals with defined() and arithmetic.
TEST(Preprocessor, Expansions) {
    const struct {
        std::string src;
        std::vector<std::string> defs;
        std::string expected;
    } cases[] = {
        {"#define N 4\n#define SQ(x) ((x)*(x))\nN SQ(a+1)\n", {}, "\n\n4 ((a+1)*(a+1))\n"},
        {"#define S(x) #x\n#define C(a,b) a##b\nS(hi there) C(foo,bar)\n",
         {},
         "\n\n\"hi there\" foobar\n"},
        {"#define P(...) printf(\"%f\", __VA_ARGS__)\nP(u, v)\n", {}, "\nprintf(\"%f\", u, v)\n"},
        {"#define foo foo + 1\nfoo\n", {}, "\nfoo + 1\n"},
        {"a\n#define X \\\n  1\n/* two\nlines */\nX __LINE__\n", {}, "a\n\n\n \n\n1 6\n"},
        {"OSL_VERSION_MAJOR OSL_VERSION_MINOR OSL_VERSION_PATCH OSL_VERSION\n",
         {},
         "1 12 13 11213\n"},
        {"foo bar\n", {"foo=7", "bar"}, "7 1\n"},
        {"#define A 2\n#if defined(A) && A * 3 == 6\nyes\n#elif 1\nno\n#else\nno\n#endif\n"
         "#ifdef B\nno\n#endif\n#ifndef B\nyes2\n#endif\n",
         {},
         "\n\nyes\n\n\n\n\n\n\n\n\n\nyes2\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body(run(c.src, nullptr, nullptr, c.defs)), c.expected) << c.src;
}

// Bad input fails the run with a reported error: #error (on its line), a missing include, an
// unterminated conditional, and macros whose expansion doubles the text at every step (the work
// bound stops it instead of hanging).
TEST(Preprocessor, BadInputFailsWithAnError) {
    const std::string doubling =
        "#define A B B\n#define B C C\n#define C D D\n#define D E E\n#define E F F\n"
        "#define F G G\n#define G H H\n#define H I I\n#define I J J\n#define J K K\n"
        "#define K L L\n#define L M M\n#define M N N\n#define N O O\n#define O P P\n"
        "#define P Q Q\n#define Q R R\n#define R S S\n#define S T T\n#define T U U\n"
        "#define U V V\n#define V W W\nA\n";
    const struct {
        std::string src, firstError;
    } cases[] = {
        {"\n#error stop now\n", "t.osl:2: error: #error stop now"},
        {"#include \"nonexistent_header_xyz.h\"\n", ""},
        {"#if 1\nx\n", ""},
        {doubling, ""},
    };
    for (const auto& c : cases) {
        Capture cap;
        bool ok = true;
        run(c.src, &ok, &cap);
        EXPECT_FALSE(ok) << c.src;
        ASSERT_FALSE(cap.errors.empty()) << c.src;
        if (!c.firstError.empty()) {
            EXPECT_EQ(cap.errors.size(), 1u);
            EXPECT_EQ(cap.errors[0], c.firstError);
        }
    }
}

// Includes that name something other than a modest regular file: each is refused with a
// message that says why, without opening (a FIFO) or reading (a huge file) it.
class IncludedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tessel-pp-include-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Preprocesses an include of `path`; the errors land in `cap`.
    bool include(const std::filesystem::path& path, Capture& cap, std::string* out = nullptr,
                 std::uintmax_t limit = OSL::pvt::kMaxSourceFileBytes) {
        Diagnostics diag(&cap);
        Preprocessor pp(diag);
        pp.setMaxIncludeBytes(limit);
        std::string text;
        const bool ok = pp.run("#include \"" + path.string() + "\"\n", "t.osl", text);
        if (out) *out = text;
        return ok;
    }
    std::filesystem::path dir;
};

TEST_F(IncludedFiles, DirectoriesDevicesAndFifosAreNotRegularFiles) {
    const auto fifo = dir / "pipe.h";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.h");
    for (const auto& path : {dir / "folder.h", fifo, std::filesystem::path("/dev/zero")}) {
        if (!std::filesystem::exists(path)) continue; // a system without /dev/zero
        Capture cap;
        EXPECT_FALSE(include(path, cap)) << path;
        ASSERT_EQ(cap.errors.size(), 1u) << path;
        EXPECT_EQ(cap.errors[0], "t.osl:1: error: #include \"" + path.string() +
                                     "\": " + path.string() + " is not a regular file");
    }
}

TEST_F(IncludedFiles, SizeLimitIsInclusiveAndChecked) {
    const auto header = dir / "sized.h";
    std::ofstream(header) << "int x = 1;\n"; // 11 bytes
    Capture fits, over;
    std::string out;
    EXPECT_TRUE(include(header, fits, &out, 11)) << (fits.errors.empty() ? "" : fits.errors[0]);
    EXPECT_NE(out.find("int x = 1;"), std::string::npos);
    EXPECT_FALSE(include(header, over, nullptr, 10));
    ASSERT_EQ(over.errors.size(), 1u);
    EXPECT_NE(over.errors[0].find("is larger than the 10 bytes a source file may be"),
              std::string::npos)
        << over.errors[0];
}

TEST_F(IncludedFiles, FileBeyondTheDefaultLimitIsRefused) {
    // Sparse: one byte past the limit costs no disk, and reading it would take seconds.
    const auto header = dir / "huge.h";
    std::ofstream(header).flush();
    std::filesystem::resize_file(header, OSL::pvt::kMaxSourceFileBytes + 1);
    Capture cap;
    EXPECT_FALSE(include(header, cap));
    ASSERT_EQ(cap.errors.size(), 1u);
    EXPECT_NE(cap.errors[0].find("is larger than the 64 MiB a source file may be"),
              std::string::npos)
        << cap.errors[0];
}

TEST_F(IncludedFiles, StandardHeaderPathObeysTheSameRules) {
    Capture cap;
    OSL::OSLCompiler compiler(&cap);
    std::string oso;
    EXPECT_FALSE(compiler.compile_buffer("shader s() {}\n", oso, {}, dir.string(), "s.osl"));
    ASSERT_EQ(cap.errors.size(), 1u);
    EXPECT_NE(cap.errors[0].find(dir.string() + " is not a regular file"), std::string::npos)
        << cap.errors[0];
}

} // namespace
