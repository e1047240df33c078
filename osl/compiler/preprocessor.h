// The OSL preprocessor: a C-style preprocessor (includes, macros, conditionals) whose output
// keeps every line where it was and marks file changes with `#line N "FILE"` for the lexer.
#pragma once

#include "diagnostics.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OSL::pvt {

// The largest file an #include (or the standard header) may be: far beyond any real shader
// header, yet small enough that naming a disk image or a log by mistake fails at once.
inline constexpr std::uintmax_t kMaxSourceFileBytes = std::uintmax_t(64) << 20;

// Reads a source file that a shader names: only a regular file of at most `maxBytes` is read,
// and never more than that many bytes of it. False with the reason in `why` otherwise.
bool readSourceFile(const std::string& path, std::uintmax_t maxBytes, std::string& text,
                    std::string& why);

enum class PPKind { Ident, Number, String, Char, Punct, Space, Newline, Other, Placemarker };

using HideSet = std::shared_ptr<const std::set<std::string>>;

struct PPToken {
    PPKind kind = PPKind::Other;
    std::string text;
    int line = 0;
    int newlines = 1; // for Newline tokens: physical lines it stands for (line splices)
    HideSet hide;
    bool noExpand = false; // an identifier met while its macro was being expanded
};

class Preprocessor {
public:
    explicit Preprocessor(Diagnostics& diag);
    ~Preprocessor();

    void addIncludeDir(const std::string& dir) { m_includeDirs.push_back(dir); }
    void setMaxIncludeBytes(std::uintmax_t bytes) { m_maxIncludeBytes = bytes; }
    // Headers that are found when no include folder holds the name (the shipped shader headers).
    void addBuiltinHeader(const std::string& name, const std::string& text) {
        m_builtinHeaders[name] = text;
    }
    // -DNAME, -DNAME=VALUE and -UNAME.
    void defineFromOption(const std::string& spec);
    void undefine(const std::string& name) { m_macros.erase(name); }

    // Preprocesses `source` (named `filename` in diagnostics). False when an error was reported.
    bool run(const std::string& source, const std::string& filename, std::string& out);

    // Every file read through #include, in order of first inclusion (for -M dependency lists).
    const std::vector<std::string>& includedFiles() const { return m_included; }

    struct Macro {
        bool functionLike = false;
        bool variadic = false;
        std::vector<std::string> params;
        std::vector<PPToken> body;
    };
    // What preprocessing leaves for the text that follows: its macros and `#pragma once` files.
    struct Definitions {
        std::map<std::string, Macro> macros;
        std::set<std::string> onceFiles;
    };
    Definitions definitions() const { return {m_macros, m_onceFiles}; }
    void setDefinitions(const Definitions& defs) {
        m_macros = defs.macros;
        m_onceFiles = defs.onceFiles;
    }

private:
    struct FileState;
    void processFile(const std::string& text, const std::string& filename, int depth);
    void directive(FileState& fs, const std::vector<PPToken>& line, int lineNo, int depth);
    void defineMacro(FileState& fs, const std::vector<PPToken>& toks, size_t i, int lineNo);
    bool evalCondition(FileState& fs, const std::vector<PPToken>& toks, size_t i, int lineNo);
    void include(FileState& fs, const std::vector<PPToken>& toks, size_t i, int lineNo, int depth);
    std::vector<PPToken> expand(std::vector<PPToken> input, const std::string& file);
    std::vector<PPToken> substitute(const Macro& m, const std::vector<std::vector<PPToken>>& args,
                                    const std::string& file, int line);
    void emitLineMarker(int line, const std::string& file);

    Diagnostics& m_diag;
    std::vector<std::string> m_includeDirs;
    std::map<std::string, std::string> m_builtinHeaders;
    std::map<std::string, Macro> m_macros;
    std::vector<std::string> m_included;
    std::set<std::string> m_onceFiles;
    std::string m_out;
    std::uintmax_t m_maxIncludeBytes = kMaxSourceFileBytes;
    bool m_failed = false;
};

} // namespace OSL::pvt
