// The OSL lexer. Numbers follow C rules (decimal and hex ints; floats with optional
// exponent and f suffix); adjacent string literals are joined later by the parser.
#include "lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace OSL::pvt {

namespace {
// Three-character operators are tried before two-character ones so the longest match wins: "<<="
// is one token, not "<<" then "=". The nullptr ends each scan.
const char* const kOps3[] = {"<<=", ">>=", "...", nullptr};
const char* const kOps2[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "+=", "-=",   "*=",
                             "/=", "%=", "&=", "|=", "^=", "++", "--", "[[", "]]", nullptr};
} // namespace

// Linear search, so a name seen before gets its old index back; tokens store these indices, so
// entries are only ever appended.
int Lexer::fileIndex(const std::string& name) {
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i] == name) return int(i);
    m_files.push_back(name);
    return int(m_files.size() - 1);
}

void Lexer::pragma(const std::string& text, int file, int line) {
    ++m_pragmas;
    // `#pragma error "msg"` / `#pragma warning "msg"` report; `#pragma osl nowarn` silences the
    // warnings of the next line; other pragmas are accepted silently.
    size_t p = text.find_first_not_of(" \t");
    std::string rest = p == std::string::npos ? "" : text.substr(p);
    auto word = rest.substr(0, rest.find_first_of(" \t"));
    std::string msg = rest.size() > word.size() ? rest.substr(word.size()) : "";
    auto q1 = msg.find('"'), q2 = msg.rfind('"');
    // Needs two distinct quotes; with none or one, msg keeps the raw remainder, leading blank
    // included.
    if (q1 != std::string::npos && q2 > q1) msg = msg.substr(q1 + 1, q2 - q1 - 1);
    if (word == "error") {
        m_diag.error(m_files[file], line, msg);
        // Lexing goes on so later errors still surface, but run will return false.
        m_ok = false;
    } else if (word == "warning") {
        m_diag.warning(m_files[file], line, msg);
    } else if (word == "osl") {
        size_t a = rest.find_first_not_of(" \t", word.size());
        std::string what = a == std::string::npos ? "" : rest.substr(a);
        if (what.substr(0, what.find_first_of(" \t")) == "nowarn")
            m_diag.suppressWarningsAt(m_files[file], line + 1);
    }
}

// With a non-empty prefix, lexing continues that token stream: its file table is copied so stored
// file indices stay valid, and file and line resume from its End token.
bool Lexer::run(const std::string& src, const LexedText* prefix) {
    m_tokens.clear();
    int file = 0, line = 1;
    if (prefix && !prefix->tokens.empty()) {
        m_files = prefix->files;
        m_tokens.reserve(prefix->tokens.size() + src.size() / 4);
        // The prefix's End token is left out; a single End is appended after this source's tokens.
        m_tokens.assign(prefix->tokens.begin(), prefix->tokens.end() - 1);
        file = prefix->tokens.back().file;
        line = prefix->tokens.back().line;
    } else {
        m_tokens.reserve(src.size() / 4);
        // Returns the existing index for "<buffer>" if the table already holds it.
        file = fileIndex("<buffer>");
    }
    size_t i = 0, n = src.size();
    // True until the first non-blank character of a line, so '#' opens a directive only there.
    bool lineStart = true;
    while (i < n) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            lineStart = true;
            continue;
        }
        if (std::isspace((unsigned char)c)) {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {
            size_t e = src.find('\n', i);
            if (e == std::string::npos) e = n;
            std::string dir = src.substr(i + 1, e - i - 1);
            if (dir.rfind("line ", 0) == 0) {
                const char* s = dir.c_str() + 5;
                char* end = nullptr;
                long ln = std::strtol(s, &end, 10);
                auto q1 = dir.find('"'), q2 = dir.rfind('"');
                if (q1 != std::string::npos && q2 > q1)
                    file = fileIndex(dir.substr(q1 + 1, q2 - q1 - 1));
                line = int(ln);
                i = e + 1;
                continue;
            }
            if (dir.rfind("pragma", 0) == 0) pragma(dir.substr(6), file, line);
            i = e;
            continue;
        }
        lineStart = false;
        Token t;
        t.file = file;
        t.line = line;
        if (std::isalpha((unsigned char)c) || c == '_') {
            size_t s = i;
            while (i < n && (std::isalnum((unsigned char)src[i]) || src[i] == '_')) ++i;
            t.kind = Tok::Ident;
            t.text = src.substr(s, i - s);
        } else if (std::isdigit((unsigned char)c) ||
                   (c == '.' && i + 1 < n && std::isdigit((unsigned char)src[i + 1]))) {
            size_t s = i;
            bool isFloat = false;
            // Hex literals take no fraction or exponent; "0x1F" lexes as the integer 31.
            if (c == '0' && i + 1 < n && (src[i + 1] == 'x' || src[i + 1] == 'X')) {
                i += 2;
                while (i < n && std::isxdigit((unsigned char)src[i])) ++i;
            } else {
                while (i < n && std::isdigit((unsigned char)src[i])) ++i;
                if (i < n && src[i] == '.') {
                    isFloat = true;
                    ++i;
                    while (i < n && std::isdigit((unsigned char)src[i])) ++i;
                }
                // The exponent is taken only when digits follow, so "2e-3" is one float, while in
                // "1e" the 'e' is left for the next token.
                if (i < n && (src[i] == 'e' || src[i] == 'E')) {
                    size_t j = i + 1;
                    if (j < n && (src[j] == '+' || src[j] == '-')) ++j;
                    if (j < n && std::isdigit((unsigned char)src[j])) {
                        isFloat = true;
                        i = j;
                        while (i < n && std::isdigit((unsigned char)src[i])) ++i;
                    }
                }
            }
            std::string num = src.substr(s, i - s);
            // The suffix is not part of `num`, so strtod never sees it; it also makes "1f" a
            // float.
            if (i < n && (src[i] == 'f' || src[i] == 'F')) {
                isFloat = true;
                ++i;
            }
            if (isFloat) {
                t.kind = Tok::FloatLit;
                t.floatValue = std::strtod(num.c_str(), nullptr);
            } else {
                t.kind = Tok::IntLit;
                errno = 0;
                // Decimal even with leading zeros (OSL has no octal literals). One past INT_MAX
                // stays legal so that the negation reaches INT_MIN; a hex literal may spell any
                // 32-bit pattern.
                const bool hex = num.size() > 1 && (num[1] == 'x' || num[1] == 'X');
                unsigned long long v = std::strtoull(num.c_str(), nullptr, hex ? 16 : 10);
                // Decimal allows up to 2147483648 so that "-2147483648" can be formed by negation;
                // e.g. 2147483649 is reported as overflow. ERANGE catches values beyond unsigned
                // long long.
                const unsigned long long limit = hex ? 0x100000000ull : 0x80000000ull;
                if (errno == ERANGE || v > limit) {
                    m_diag.error(m_files[file], line,
                                 "integer overflow, value must be between -2147483648 and "
                                 "2147483647.");
                    m_ok = false;
                }
                // The token is still emitted after an overflow error, so parsing can continue.
                t.intValue = (long long)v;
            }
            t.text = num;
        } else if (c == '"') {
            ++i;
            std::string v;
            bool closed = false;
            // A string stops at its closing quote or at a newline; the newline is left in place so
            // the line count stays right.
            while (i < n && src[i] != '\n') {
                char d = src[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i < n) {
                    char e = src[i++];
                    switch (e) {
                    case 'n':
                        v += '\n';
                        break;
                    case 't':
                        v += '\t';
                        break;
                    case 'r':
                        v += '\r';
                        break;
                    case 'a':
                        v += '\a';
                        break;
                    case 'b':
                        v += '\b';
                        break;
                    case 'f':
                        v += '\f';
                        break;
                    case 'v':
                        v += '\v';
                        break;
                    case '0':
                    case '1':
                    case '2':
                    case '3':
                    case '4':
                    case '5':
                    case '6':
                    case '7': {
                        int val = e - '0';
                        // Up to three octal digits in all, e.g. "\101" gives 65.
                        for (int k = 0; k < 2 && i < n && src[i] >= '0' && src[i] <= '7'; ++k)
                            val = val * 8 + (src[i++] - '0');
                        v += char(val);
                        break;
                    }
                    case 'x': {
                        int val = 0;
                        // Reads every following hex digit; the sum is cut down to a char, e.g.
                        // "\x41" gives 65.
                        while (i < n && std::isxdigit((unsigned char)src[i])) {
                            char h = src[i++];
                            val = val * 16 + (std::isdigit((unsigned char)h)
                                                  ? h - '0'
                                                  : (std::tolower(h) - 'a' + 10));
                        }
                        v += char(val);
                        break;
                    }
                    default:
                        v += e;
                    }
                } else {
                    v += d;
                }
            }
            if (!closed) {
                m_diag.error(m_files[file], line, "unterminated string literal");
                m_ok = false;
            }
            t.kind = Tok::StringLit;
            // Holds the decoded value, whereas number tokens keep their source spelling.
            t.text = v;
        } else {
            t.kind = Tok::Punct;
            bool matched = false;
            // Reads past the end come back as '\0', which no operator contains, so matching never
            // runs off the input.
            const char c1 = i + 1 < n ? src[i + 1] : '\0', c2 = i + 2 < n ? src[i + 2] : '\0';
            for (const char* const* p = kOps3; *p && !matched; ++p)
                if ((*p)[0] == c && (*p)[1] == c1 && (*p)[2] == c2) t.text = *p, matched = true;
            for (const char* const* p = kOps2; *p && !matched; ++p)
                if ((*p)[0] == c && (*p)[1] == c1) t.text = *p, matched = true;
            if (!matched) {
                // An invalid character is reported and skipped without producing a token.
                if (!std::strchr("+-*/%<>=!~&|^?:;,.()[]{}", c)) {
                    m_diag.error(m_files[file], line, std::string("invalid character '") + c + "'");
                    m_ok = false;
                    ++i;
                    continue;
                }
                t.text = std::string(1, c);
            }
            i += t.text.size();
        }
        m_tokens.push_back(std::move(t));
    }
    // The End token keeps the final file and line, which is where a later run with this output as
    // prefix resumes.
    Token end;
    end.kind = Tok::End;
    end.file = file;
    end.line = line;
    m_tokens.push_back(end);
    return m_ok;
}

} // namespace OSL::pvt
