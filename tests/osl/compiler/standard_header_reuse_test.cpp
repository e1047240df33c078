// The standard header's preprocessed form and tokens are reused between compiles in one process:
// each compile must still see the header under its own options and the header's current text.
#include "compiler_test_support.h"

#include <OSL/oslcomp.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using compiler_test::CollectingHandler;

class StandardHeaderReuse : public ::testing::Test {
protected:
    void SetUp() override {
        header = fs::temp_directory_path() /
                 ("tessel-stdosl-reuse-" + std::to_string(::getpid()) + ".h");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(header, ec);
    }
    void writeHeader(const std::string& text) { std::ofstream(header, std::ios::binary) << text; }
    // The OSO of a shader whose default comes from the header's VALUE macro ("" on failure).
    std::string compile(const std::vector<std::string>& options, CollectingHandler& eh) {
        OSL::OSLCompiler compiler(&eh);
        std::string oso;
        if (!compiler.compile_buffer("shader s(output float f = VALUE) {}\n", oso, options,
                                     header.string(), "s.osl"))
            return "";
        return oso;
    }
    // The default of f as the OSO writes it.
    static std::string defaultOf(const std::string& oso) {
        const auto at = oso.find("oparam\tfloat\tf\t");
        if (at == std::string::npos) return "?";
        const auto start = at + 15;
        return oso.substr(start, oso.find_first_of("\t\n", start) - start);
    }
    fs::path header;
};

TEST_F(StandardHeaderReuse, EachCompileSeesItsOwnDefinitionsAndTheCurrentText) {
    writeHeader("#ifdef BIG\n#define VALUE 20\n#else\n#define VALUE 1\n#endif\n");
    const std::vector<std::vector<std::string>> runs = {
        {}, {"-DBIG"}, {}, {"-DBIG"}, {"-DBIG", "-UBIG"}};
    const std::vector<std::string> expected = {"1", "20", "1", "20", "1"};
    for (size_t i = 0; i < runs.size(); ++i) {
        CollectingHandler eh;
        EXPECT_EQ(defaultOf(compile(runs[i], eh)), expected[i]) << "run " << i << eh.firstError();
    }
    writeHeader("#define VALUE 300\n");
    CollectingHandler eh;
    EXPECT_EQ(defaultOf(compile({}, eh)), "300") << eh.firstError();
}

TEST_F(StandardHeaderReuse, WarningsFromTheHeaderAreReportedEveryTime) {
    writeHeader("#warning old header\n#define VALUE 2\n");
    for (int i = 0; i < 2; ++i) {
        CollectingHandler eh;
        EXPECT_EQ(defaultOf(compile({}, eh)), "2") << eh.firstError();
        ASSERT_EQ(eh.warnings.size(), 1u) << "compile " << i;
        EXPECT_NE(eh.warnings[0].find("#warning old header"), std::string::npos);
        // Under -Werror the same header fails the compile, cached or not.
        CollectingHandler strict;
        EXPECT_EQ(compile({"-Werror"}, strict), "");
        EXPECT_FALSE(strict.errors.empty());
    }
}

TEST_F(StandardHeaderReuse, HeaderTokensAndShaderLinesAreTheSameReusedOrNot) {
    // The header's tokens are kept too: the shader's lines must still be numbered from its own
    // text, the header's functions must still be known, and a pragma the header's lexing acts on
    // must act every time.
    writeHeader("float twice(float x) {\n    return 2 * x;\n}\n#define VALUE 7\n");
    const std::string shader =
        "shader s(output float f = VALUE) {\n    f = twice(f);\n    f = undeclared;\n}\n";
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) {
        CollectingHandler eh;
        OSL::OSLCompiler compiler(&eh);
        std::string oso;
        EXPECT_FALSE(compiler.compile_buffer(shader, oso, {}, header.string(), "s.osl"));
        ASSERT_FALSE(eh.errors.empty()) << "compile " << i;
        for (const std::string& e : eh.errors) EXPECT_NE(e.find("s.osl:3"), std::string::npos) << e;
        if (i == 0) first = eh.errors;
        EXPECT_EQ(eh.errors, first) << "compile " << i;
    }
    writeHeader("#pragma warning \"from the header\"\n#define VALUE 2\n");
    for (int i = 0; i < 2; ++i) {
        CollectingHandler eh;
        EXPECT_EQ(defaultOf(compile({}, eh)), "2") << eh.firstError();
        ASSERT_EQ(eh.warnings.size(), 1u) << "compile " << i;
        EXPECT_NE(eh.warnings[0].find("from the header"), std::string::npos);
    }
}

TEST_F(StandardHeaderReuse, FilesTheHeaderIncludesAreReadAgain) {
    const fs::path part = header.string() + ".part.h";
    writeHeader("#include \"" + part.string() + "\"\n");
    for (const std::string value : {"4", "5"}) {
        std::ofstream(part, std::ios::binary) << "#define VALUE " << value << "\n";
        CollectingHandler eh;
        EXPECT_EQ(defaultOf(compile({}, eh)), value) << eh.firstError();
    }
    fs::remove(part);
}

} // namespace
