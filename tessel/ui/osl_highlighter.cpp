// The highlighter's rules, formats and per-block pass.
#include "ui/osl_highlighter.h"

#include "ui/editor_colors.h"

#include <QTextDocument>

#include <algorithm>

namespace {

// Keywords, types and standard-library names.
const char* const kKeywords[] = {"abs",
                                 "fabs",
                                 "round",
                                 "break",
                                 "closure",
                                 "color",
                                 "continue",
                                 "do",
                                 "else",
                                 "float",
                                 "for",
                                 "if",
                                 "illuminance",
                                 "illuminate",
                                 "int",
                                 "matrix",
                                 "normal",
                                 "output",
                                 "point",
                                 "public",
                                 "return",
                                 "string",
                                 "struct",
                                 "vector",
                                 "void",
                                 "while",
                                 "or",
                                 "and",
                                 "not",
                                 "degrees",
                                 "radians",
                                 "cos",
                                 "sin",
                                 "sincos",
                                 "tan",
                                 "acos",
                                 "asin",
                                 "atan",
                                 "atan2",
                                 "cosh",
                                 "sinh",
                                 "tanh",
                                 "pow",
                                 "exp",
                                 "exp2",
                                 "expm1",
                                 "log",
                                 "log2",
                                 "log10",
                                 "logb",
                                 "sqrt",
                                 "inversesqrt",
                                 "hypot",
                                 "sign",
                                 "floor",
                                 "ceil",
                                 "trunc",
                                 "fmod",
                                 "mod",
                                 "min",
                                 "max",
                                 "clamp",
                                 "mix",
                                 "select",
                                 "isnan",
                                 "isinf",
                                 "isfinite",
                                 "erf",
                                 "erfc",
                                 "ptype",
                                 "cross",
                                 "dot",
                                 "length",
                                 "distance",
                                 "normalize",
                                 "faceforward",
                                 "reflect",
                                 "refract",
                                 "fresnel",
                                 "transform",
                                 "rotate",
                                 "luminance",
                                 "blackbody",
                                 "wavelength_color",
                                 "transformc",
                                 "determinant",
                                 "transpose",
                                 "step",
                                 "smoothstep",
                                 "linearstep",
                                 "smooth_linearstep",
                                 "aastep",
                                 "hash",
                                 "strlen",
                                 "getchar",
                                 "startswith",
                                 "endswith",
                                 "substr",
                                 "stof",
                                 "stoi",
                                 "concat",
                                 "hashnoise",
                                 "cellnoise",
                                 "snoise",
                                 "backfacing",
                                 "raytype",
                                 "iscameraray",
                                 "isdiffuseray",
                                 "isglossyray",
                                 "isshadowray",
                                 "getmatrix",
                                 "shader",
                                 "displacement",
                                 "surface",
                                 "volume",
                                 "getattribute",
                                 "getmessage",
                                 "gettextureinfo",
                                 "dict_value",
                                 "pointcloud_get",
                                 "pointcloud_search",
                                 "split",
                                 "fprintf",
                                 "area",
                                 "filterwidth",
                                 "bump",
                                 "displace",
                                 "calculatenormal",
                                 "Dx",
                                 "Dy",
                                 "Dz",
                                 "texture",
                                 "texture3d",
                                 "environment",
                                 "trace",
                                 "noise",
                                 "pnoise",
                                 "psnoise",
                                 "printf",
                                 "format",
                                 "error",
                                 "warning",
                                 "regex_search",
                                 "regex_match",
                                 "pointcloud_write",
                                 "dict_find",
                                 "dict_next",
                                 "exit",
                                 "arraylength",
                                 "isconstant",
                                 "isconnected",
                                 "surfacearea",
                                 "setmessage",
                                 "splineinverse",
                                 "spline",
                                 "M_PI",
                                 "M_PI_2",
                                 "M_PI_4",
                                 "M_2_PI",
                                 "M_2PI",
                                 "M_4PI",
                                 "M_2_SQRTPI",
                                 "M_E",
                                 "M_LN2",
                                 "M_LN10",
                                 "M_LOG2E",
                                 "M_LOG10E",
                                 "M_SQRT2",
                                 "M_SQRT1_2",
                                 "color2",
                                 "color4",
                                 "vector2",
                                 "vector4",
                                 "matrix33"};

// Shader globals.
const char* const kGlobals[] = {"P", "I",    "N",     "Ng",      "dPdu", "dPdv", "u",
                                "v", "time", "dtime", "dPdtime", "Ci",   "Ps"};

// Builds a colour-only format, bold when asked; 700 is the bold weight on Qt's 100–900 font weight
// scale. The id and both colour strings go to ColourOf unchanged.
QTextCharFormat Foreground(int id, const char* light, const char* dark, bool bold = false) {
    QTextCharFormat f;
    f.setForeground(ColourOf(id, light, dark));
    if (bold) f.setFontWeight(700);
    return f;
}

} // namespace

// Keeps brackets_ sorted by position. upper_bound returns the first bracket whose position is
// greater than b.position, so inserting there keeps the order, and a bracket with an equal
// position goes after the ones already there. Example: positions {2, 7} with b at 5 puts it at
// index 1, giving {2, 5, 7}.
void TextBlockData::Insert(Bracket b) {
    auto at = std::upper_bound(brackets_.begin(), brackets_.end(), b.position,
                               [](int p, const Bracket& x) { return p < x.position; });
    brackets_.insert(at, b);
}

// The order of rules_ matters because highlightBlock applies them in sequence and a later
// setFormat overwrites an earlier one on the same characters. Keywords come first, then globals,
// then strings, then line comments, so a keyword inside a string or after // takes the later
// colour.
OSLHighlighter::OSLHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    keyword_ = Foreground(kColorKeyword, "#0000C0", "#AFAFFF", true);
    global_ = Foreground(kColorGlobal, "#289696", "#20FFFF", true);
    string_ = Foreground(kColorString, "#E6E60A", "#FFFF00");
    lineComment_ = Foreground(kColorComment, "#008200", "#64FF64");
    // Block comments are a copy of the line comment format, so both kinds of comment show in the
    // same colour. CommentFormat returns only lineComment_.
    blockComment_ = lineComment_;
    metadata_ = Foreground(kColorMetadata, "#FFFFFF", "#C0C0C0");
    error_.setBackground(ColourOf(kColorErrorBackground, "#C80000", "#C80000"));
    error_.setForeground(ColourOf(kColorErrorText, "#FFFF00", "#FFFF00"));

    // Surrounding each word with \b keeps it from matching inside a longer identifier. For
    // example, "int" does not match in "print", and "P" does not match in "Ps".
    auto word = [](const char* w) {
        return QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(w)));
    };
    for (const char* w : kKeywords) rules_.push_back({word(w), keyword_});
    for (const char* w : kGlobals) rules_.push_back({word(w), global_});
    rules_.push_back({QRegularExpression(QStringLiteral("\".*\"")), string_});
    rules_.push_back({lineComment_re_, lineComment_});
}

// Sets the mark only for the length of one full rehighlight and then resets errorLine_ to -1.
// Every block gets the error format during that pass, but any later re-highlight of a block, such
// as after an edit, drops it. A line of 0 or less never matches in highlightBlock, so it only
// re-colours without a mark.
void OSLHighlighter::SetErrorMark(int line, int column) {
    errorLine_ = line;
    errorColumn_ = column;
    rehighlight();
    errorLine_ = -1;
}

// Each loop iteration colours one region from `from` up to and including the end match. If there
// is no end match, it colours to the end of the text and records `state`, so the next block starts
// inside the region. It then looks for the next opener after the coloured part. When the region
// runs to the end of the text, that search starts at the text length and returns -1, which ends
// the loop.
void OSLHighlighter::HighlightRegion(const QString& text, int from, const QRegularExpression& end,
                                     int state, const QRegularExpression& start,
                                     const QTextCharFormat& format) {
    while (from >= 0) {
        const QRegularExpressionMatch close = end.match(text, from);
        int length;
        // An unclosed region is the only case that sets a non-default state. A region that closes
        // on this line leaves the kNothingOpen state set by highlightBlock.
        if (!close.hasMatch()) {
            setCurrentBlockState(state);
            length = int(text.length()) - from;
        } else {
            length = int(close.capturedEnd()) - from;
        }
        setFormat(from, length, format);
        from = int(text.indexOf(start, from + length));
    }
}

// The pass runs in this order: the word, string and line-comment rules; then multi-line comments;
// then metadata blocks; then the error mark; then the bracket record. Each step may overwrite the
// formats set before it. The block state is reset before the region passes, so a block ends open
// only if one of those passes leaves a region unclosed.
void OSLHighlighter::highlightBlock(const QString& text) {
    for (const Rule& rule : rules_) {
        auto it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), rule.format);
        }
    }
    setCurrentBlockState(kNothingOpen);
    const int previous = previousBlockState();
    const int lineComment = int(text.indexOf(lineComment_re_));
    auto beforeLineComment = [&](int at) { return lineComment < 0 || at < lineComment; };

    // Multi-line comments.
    int start = previous == kCommentOpen ? 0 : int(text.indexOf(commentStart_));
    if (start >= 0 && (previous == kCommentOpen || beforeLineComment(start)))
        HighlightRegion(text, start, commentEnd_, kCommentOpen, commentStart_, blockComment_);

    // Metadata blocks: not inside a comment.
    if (previous == kMetadataOpen) {
        // Continues a metadata block left open by the previous line from column 0. Comment openers
        // on this line are not checked in this case.
        HighlightRegion(text, 0, metadataEnd_, kMetadataOpen, metadataStart_, metadata_);
    } else if (previous != kCommentOpen) {
        start = int(text.indexOf(metadataStart_));
        const int comment = int(text.indexOf(commentStart_));
        if (start >= 0 && beforeLineComment(start) && (comment < 0 || comment > start))
            HighlightRegion(text, start, metadataEnd_, kMetadataOpen, metadataStart_, metadata_);
    }

    if (errorLine_ > 0 && currentBlock().firstLineNumber() == errorLine_ - 1)
        setFormat(errorColumn_, int(text.length()) - errorColumn_, error_);

    // A fresh TextBlockData is built on every pass. setCurrentBlockUserData hands it to the block,
    // which takes ownership and deletes the one it held before. Every bracket character on the
    // line is recorded, including ones inside strings and comments.
    auto* data = new TextBlockData;
    for (int i = 0; i < int(text.length()); ++i) {
        const char16_t c = text.at(i).unicode();
        // Checking c < 256 first stops the char cast from folding a wider character onto a
        // bracket. For example, U+0128 would truncate to 0x28, which is '('. Because positions are
        // visited in ascending order, each Insert lands at the end of the vector.
        if (c < 256 && QByteArrayView("()[]{}").contains(char(c))) data->Insert({char(c), i});
    }
    setCurrentBlockUserData(data);
}
