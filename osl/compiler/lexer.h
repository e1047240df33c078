// Splits preprocessed OSL text into tokens, following `#line` markers so that every token knows
// the file and line it came from, and acting on `#pragma` lines.
#pragma once

#include "diagnostics.h"

#include <string>
#include <vector>

namespace OSL::pvt {

enum class Tok { End, Ident, IntLit, FloatLit, StringLit, Punct };

struct Token {
    Tok kind = Tok::End;
    std::string text; // identifier or operator spelling; decoded contents for strings
    long long intValue = 0;
    double floatValue = 0;
    int file = 0; // index into Lexer::files()
    int line = 0;
};

// Tokens of a text that another text continues (the standard header before a shader): the
// tokens up to and including the End token, which holds the file and line the text ended in.
struct LexedText {
    std::vector<Token> tokens;
    std::vector<std::string> files;
};

class Lexer {
public:
    Lexer(Diagnostics& diag) : m_diag(diag) {}
    // Tokenizes all of `text`; false when an error was reported. With `prefix`, the tokens are
    // those of the prefix's text followed by `text`, as if both were one text.
    bool run(const std::string& text, const LexedText* prefix = nullptr);
    const std::vector<Token>& tokens() const { return m_tokens; }
    const std::vector<std::string>& files() const { return m_files; }
    // Whether a #pragma was acted on (its effect is on the diagnostics, not in the tokens).
    bool sawPragma() const { return m_pragmas > 0; }
    LexedText lexed() const { return {m_tokens, m_files}; }

private:
    int fileIndex(const std::string& name);
    void pragma(const std::string& text, int file, int line);
    Diagnostics& m_diag;
    std::vector<Token> m_tokens;
    std::vector<std::string> m_files;
    bool m_ok = true;
    int m_pragmas = 0;
};

} // namespace OSL::pvt
