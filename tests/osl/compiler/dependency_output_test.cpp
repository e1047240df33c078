// The make rules -MD / -MMD / -MM write: the shader's own file and every header it read (the
// conformance case oslc-M checks -MMD, -MF and -MT against the reference's text).
#include <OSL/oslcomp.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own temporary directory holding test.osl and myheader.h, and making
// that directory the working directory so relative names resolve there and appear unqualified in
// the written rules.
class DependencyOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests from sharing files.
        dir = fs::temp_directory_path() /
              ("tessel-deps-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        write("myheader.h", "int foo (int x) { return x * 2; }\n");
        // color2.h is meant to be found among the standard headers, so -MD lists it while -MM
        // leaves it out.
        write("test.osl", "#include \"myheader.h\"\n#include \"color2.h\"\n"
                          "shader test () { int bar = foo (42); printf (\"%d\\n\", bar); }\n");
        saved = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override {
        // The working directory is restored before the directory is removed, so the process is not
        // left inside a deleted path.
        fs::current_path(saved);
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
    }
    // Reads relative to the working directory; a missing file gives an empty string, which makes
    // the checks below fail.
    static std::string read(const std::string& name) {
        std::ifstream in(name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool compile(const std::vector<std::string>& options) {
        // A fresh compiler for each call, so no state carries over between compiles.
        OSL::OSLCompiler c;
        return c.compile("test.osl", options);
    }
    fs::path dir, saved;
};

TEST_F(DependencyOutput, MDListsTheStandardHeadersToo) {
    fs::create_directories("out");
    ASSERT_TRUE(compile({"-q", "-MD", "-o", "out/x.oso"}));
    std::string d = read("out/x.d");
    // rfind with position 0 only matches at the start, so this checks that the rule begins with
    // the target and the shader file.
    EXPECT_EQ(d.rfind("out/x.oso: test.osl \\\n", 0), 0u) << d;
    EXPECT_NE(d.find("stdosl.h"), std::string::npos) << d;
    EXPECT_NE(d.find("  myheader.h"), std::string::npos) << d;
    EXPECT_NE(d.find("  color2.h"), std::string::npos) << d;
}

TEST_F(DependencyOutput, MMPrintsTheRuleInsteadOfCompiling) {
    ::testing::internal::CaptureStdout();
    // With -MM the rule goes to stdout, so stdout is captured around the compile.
    bool ok = compile({"-MM"});
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(printed, "test.oso: test.osl \\\n  myheader.h\n");
    EXPECT_FALSE(fs::exists("test.oso"));
}

// oslc names the bytecode after the shader it holds, not after the source file, and the rule and
// its file follow the bytecode's name.
TEST_F(DependencyOutput, OutputAndRuleAreNamedAfterTheShader) {
    write("source_name.osl", "#include \"myheader.h\"\nshader declared_name () { }\n");
    OSL::OSLCompiler c;
    ASSERT_TRUE(c.compile("source_name.osl", {"-q", "-MMD"}));
    EXPECT_EQ(c.output_filename(), "declared_name.oso");
    EXPECT_TRUE(fs::exists("declared_name.oso"));
    EXPECT_FALSE(fs::exists("source_name.oso"));
    EXPECT_FALSE(fs::exists("source_name.d"));
    EXPECT_EQ(read("declared_name.d"), "declared_name.oso: source_name.osl \\\n  myheader.h\n");
    // An explicit output keeps its own name.
    ASSERT_TRUE(c.compile("source_name.osl", {"-q", "-MMD", "-o", "given.oso"}));
    EXPECT_EQ(read("given.d"), "given.oso: source_name.osl \\\n  myheader.h\n");
}

TEST_F(DependencyOutput, NoRuleWithoutTheOptionOrFromAFailedCompile) {
    ASSERT_TRUE(compile({"-q"}));
    EXPECT_FALSE(fs::exists("test.d"));
    write("broken.osl", "shader broken () { undefined_name = 1; }\n");
    OSL::OSLCompiler c;
    // The compile must fail, and the check below shows that no rule file was written for it.
    ASSERT_FALSE(c.compile("broken.osl", {"-q", "-MMD"}));
    EXPECT_FALSE(fs::exists("broken.d"));
}

} // namespace
