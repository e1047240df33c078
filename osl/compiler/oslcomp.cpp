// OSLCompiler: runs the stages (preprocess, lex, parse, check and generate, write OSO) over a
// file or a buffer with oslc's command-line options.
#include <OSL/oslcomp.h>

#include "codegen.h"
#include "diagnostics.h"
#include "lexer.h"
#include "oso_writer.h"
#include "parser.h"
#include "preprocessor.h"
#include "shader_headers.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace OSL {
namespace pvt {

class OSLCompilerImpl {
public:
    explicit OSLCompilerImpl(ErrorHandler* eh) : m_handler(eh) {}
    ErrorHandler& handler() { return *m_handler; }

    bool compile(const std::string& source, const std::string& filename,
                 const std::vector<std::string>& options, const std::string& stdoslpath,
                 std::string& oso, bool toFile);
    std::string outputFilename;

private:
    ErrorHandler* m_handler;
};

// What -M, -MM, -MD, -MMD, -MF and -MT ask for: a make rule naming the files the shader reads.
struct DependencyRequest {
    bool wanted = false;
    bool system = false;   // list the standard headers too (-M, -MD)
    bool toStdout = false; // -M, -MM without -MF
    std::string file, target;
};

// A host compiles many shaders in one process, nearly all against the same standard header, and
// preprocessing and lexing that header is much of a small shader's compile. Its output, the
// macros it leaves and its tokens are kept per header text and preprocessor options. Only a run
// that reported nothing, read no file and met no pragma is kept, so that using an entry gives
// exactly what running again would.
class StandardHeaderCache {
public:
    struct Entry {
        std::string text;
        Preprocessor::Definitions definitions;
        LexedText tokens;
    };
    static std::shared_ptr<const Entry> find(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex());
        const auto it = entries().find(key);
        return it == entries().end() ? nullptr : it->second;
    }
    static void store(const std::string& key, std::shared_ptr<const Entry> entry) {
        std::lock_guard<std::mutex> lock(mutex());
        // A handful of variants (-D options, custom headers) is the usual; a process that cycles
        // through many starts over rather than growing without end.
        if (entries().size() >= kMaxEntries) entries().clear();
        entries()[key] = std::move(entry);
    }

private:
    static constexpr size_t kMaxEntries = 16;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, std::shared_ptr<const Entry>>& entries() {
        static std::map<std::string, std::shared_ptr<const Entry>> e;
        return e;
    }
};

static bool isBuiltinHeader(const std::string& name) {
    for (const auto& h : builtinShaderHeaders())
        if (h.first == name) return true;
    return false;
}

static bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

bool OSLCompilerImpl::compile(const std::string& source, const std::string& filename,
                              const std::vector<std::string>& options,
                              const std::string& stdoslpath, std::string& oso, bool toFile) {
    Diagnostics diag(m_handler);
    Preprocessor pp(diag);
    for (const auto& h : builtinShaderHeaders()) pp.addBuiltinHeader(h.first, h.second);
    std::string output, echoed;
    bool preprocessOnly = false;
    DependencyRequest deps;
    std::string ppOptions; // -I, -D and -U in order: what the standard header is read under
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& o = options[i];
        auto value = [&](size_t prefix) -> std::string {
            if (o.size() > prefix) return o.substr(prefix);
            if (i + 1 < options.size()) return options[++i];
            return "";
        };
        if (o.rfind("-I", 0) == 0) {
            const std::string dir = value(2);
            pp.addIncludeDir(dir);
            ppOptions += "I" + dir + '\0';
        } else if (o.rfind("-D", 0) == 0) {
            const std::string definition = value(2);
            pp.defineFromOption(definition);
            ppOptions += "D" + definition + '\0';
        } else if (o.rfind("-U", 0) == 0) {
            const std::string name = value(2);
            pp.undefine(name);
            ppOptions += "U" + name + '\0';
        } else if (o == "-o") {
            output = value(2);
            continue;
        } else if (o == "-E") {
            preprocessOnly = true;
        } else if (o == "-Werror") {
            diag.warningsAreErrors = true;
        } else if (o == "-q") {
            diag.quiet = true;
        } else if (o == "-M" || o == "-MM" || o == "-MD" || o == "-MMD") {
            deps.wanted = true;
            deps.system = o == "-M" || o == "-MD";
            deps.toStdout = o == "-M" || o == "-MM";
        } else if (o.rfind("-MF", 0) == 0) {
            deps.file = value(3);
            continue;
        } else if (o.rfind("-MT", 0) == 0 || o.rfind("-MQ", 0) == 0) {
            deps.target = value(3);
            continue;
        }
        echoed += (echoed.empty() ? "" : " ") + o;
    }
    if (!output.empty()) echoed = "-o " + output + (echoed.empty() ? "" : " " + echoed);
    std::string display = filename;

    std::string stdosl;
    std::string stdoslName = "stdosl.h";
    if (!stdoslpath.empty()) {
        std::string why;
        if (!readSourceFile(stdoslpath, kMaxSourceFileBytes, stdosl, why)) {
            diag.error(stdoslpath, 0, "could not read the standard library header: " + why);
            return false;
        }
    } else {
        for (const auto& h : builtinShaderHeaders())
            if (h.first == "stdosl.h") stdosl = h.second;
    }
    std::string pre, userPre;
    const std::string cacheKey = std::to_string(ppOptions.size()) + ":" + ppOptions + stdosl;
    const std::shared_ptr<const StandardHeaderCache::Entry> cached =
        StandardHeaderCache::find(cacheKey);
    // Whether this run's header may be kept once it is lexed too.
    bool headerCacheable = false;
    if (cached) {
        pp.setDefinitions(cached->definitions);
    } else {
        const int reportsBefore = diag.reportCount();
        if (!pp.run(stdosl, stdoslName, pre)) return false;
        headerCacheable = diag.reportCount() == reportsBefore && pp.includedFiles().empty();
    }
    const Preprocessor::Definitions headerDefinitions =
        headerCacheable ? pp.definitions() : Preprocessor::Definitions{};
    size_t firstUserInclude = pp.includedFiles().size();
    if (!pp.run(source, display, userPre)) return false;
    std::string defaultOutput =
        output.empty() ? std::filesystem::path(filename).stem().string() + ".oso" : output;
    // The make rule, once the bytecode's name is known: without -o the bytecode (and so the
    // rule's target and its .d file) is named after the shader, which only compiling tells.
    auto writeDeps = [&](const std::string& osoName) {
        std::vector<std::string> files;
        if (deps.system) files.push_back(stdoslpath.empty() ? stdoslName : stdoslpath);
        const auto& inc = pp.includedFiles();
        for (size_t k = firstUserInclude; k < inc.size(); ++k)
            if (deps.system || !isBuiltinHeader(inc[k])) files.push_back(inc[k]);
        std::string text = (deps.target.empty() ? osoName : deps.target) + ": " + display;
        for (const auto& f : files) text += " \\\n  " + f;
        text += "\n";
        std::string depFile = deps.file;
        if (depFile.empty() && !deps.toStdout)
            depFile = std::filesystem::path(osoName).replace_extension(".d").string();
        if (depFile.empty() || depFile == "-") {
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
            return true;
        }
        std::ofstream df(depFile, std::ios::binary);
        df << text;
        if (!df) {
            diag.error(display, 0, "could not write " + depFile);
            return false;
        }
        return true;
    };
    // -M and -MM ask for the rule alone, without compiling.
    if (deps.wanted && deps.toStdout) return writeDeps(defaultOutput);
    if (preprocessOnly) {
        if (deps.wanted && !writeDeps(defaultOutput)) return false;
        oso = userPre;
        if (toFile) {
            std::ofstream out(output.empty() ? std::string("/dev/stdout") : output);
            out << userPre;
        }
        return true;
    }
    // The header's tokens, then the shader's, as if the two were one text.
    LexedText headerTokens;
    bool lexed = true;
    if (!cached) {
        const int reportsBefore = diag.reportCount();
        Lexer headerLexer(diag);
        lexed = headerLexer.run(pre);
        headerTokens = headerLexer.lexed();
        if (headerCacheable && diag.reportCount() == reportsBefore && !headerLexer.sawPragma())
            StandardHeaderCache::store(
                cacheKey,
                std::make_shared<const StandardHeaderCache::Entry>(
                    StandardHeaderCache::Entry{std::move(pre), headerDefinitions, headerTokens}));
    }
    Lexer lexer(diag);
    lexed = lexer.run("\n" + userPre, cached ? &cached->tokens : &headerTokens) && lexed;
    std::vector<std::string> files = lexer.files();
    Parser parser(lexer.tokens(), files, diag);
    std::vector<NodePtr> decls;
    if (!parser.parse(decls) || !lexed) return false;
    CodeGen gen(diag, files);
    ShaderUnit unit;
    if (!gen.run(decls, unit)) return false;
    oso = writeOSO(unit, echoed);
    // Without -o the bytecode is named after the shader it holds, as oslc names it.
    std::string osoName =
        output.empty() && !unit.shaderName.empty() ? unit.shaderName + ".oso" : defaultOutput;
    if (deps.wanted && !writeDeps(osoName)) return false;
    if (toFile) {
        output = osoName;
        std::ofstream out(output, std::ios::binary);
        out << oso;
        if (!out) {
            diag.error(display, 0, "could not write " + output);
            return false;
        }
        outputFilename = output;
    }
    return true;
}

} // namespace pvt

OSLCompiler::OSLCompiler(ErrorHandler* errhandler)
    : m_impl(std::make_unique<pvt::OSLCompilerImpl>(
          errhandler ? errhandler : &ErrorHandler::default_handler())) {}

OSLCompiler::~OSLCompiler() = default;

bool OSLCompiler::compile(string_view filename, const std::vector<std::string>& options,
                          string_view stdoslpath) {
    std::string name(filename), source;
    m_impl->outputFilename.clear();
    if (!pvt::readFile(name, source)) {
        m_impl->handler()(ErrorHandler::EH_ERROR, "Could not open \"" + name + "\"");
        return false;
    }
    std::string oso;
    return m_impl->compile(source, name, options, std::string(stdoslpath), oso, true);
}

bool OSLCompiler::compile_buffer(string_view sourcecode, std::string& osobuffer,
                                 const std::vector<std::string>& options, string_view stdoslpath,
                                 string_view filename) {
    std::string name = filename.empty() ? std::string("<buffer>") : std::string(filename);
    return m_impl->compile(std::string(sourcecode), name, options, std::string(stdoslpath),
                           osobuffer, false);
}

string_view OSLCompiler::output_filename() const {
    return m_impl->outputFilename;
}

} // namespace OSL
