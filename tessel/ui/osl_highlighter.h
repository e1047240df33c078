// OSLHighlighter: colours OSL source in the code editor (keywords and library names, shader
// globals, strings, comments, metadata blocks, the last compiler error) and records where each
// line's brackets are for the editor's bracket matching.
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextBlockUserData>
#include <QTextCharFormat>

#include <vector>

// The brackets of one text block, in ascending position order.
class TextBlockData : public QTextBlockUserData {
public:
    struct Bracket {
        char character;
        int position; // index in the block's text
    };
    const std::vector<Bracket>& Brackets() const { return brackets_; }
    void Insert(Bracket b);

private:
    std::vector<Bracket> brackets_;
};

// Colour IDs of the host's colour manager.
enum OSLEditorColorID : int {
    kColorKeyword = 520002,
    kColorGlobal = 520003,
    kColorString = 520010,
    kColorComment = 520011,
    kColorMetadata = 520012,
    kColorErrorBackground = 520024,
    kColorErrorText = 520025,
};

class OSLHighlighter : public QSyntaxHighlighter {
public:
    // Block states at the end of a block.
    enum BlockState { kNothingOpen = 0, kCommentOpen = 1, kMetadataOpen = 2 };

    explicit OSLHighlighter(QTextDocument* document);

    // Marks line `line` (1-based) from `column` with the error format once: the whole document is
    // highlighted again with the mark, which the next highlight of that line removes. 0 clears.
    void SetErrorMark(int line, int column);

    // The formats in use (for the editor and its tests).
    const QTextCharFormat& KeywordFormat() const { return keyword_; }
    const QTextCharFormat& GlobalFormat() const { return global_; }
    const QTextCharFormat& StringFormat() const { return string_; }
    const QTextCharFormat& CommentFormat() const { return lineComment_; }
    const QTextCharFormat& MetadataFormat() const { return metadata_; }
    const QTextCharFormat& ErrorFormat() const { return error_; }

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Rule {
        QRegularExpression pattern;
        QTextCharFormat format;
    };
    // Colours a region opened by `start` and closed by `end`, continuing a region left open by
    // the previous block in state `state`, from `from` (-1: nothing to colour).
    void HighlightRegion(const QString& text, int from, const QRegularExpression& end, int state,
                         const QRegularExpression& start, const QTextCharFormat& format);

    std::vector<Rule> rules_;
    QRegularExpression lineComment_re_{QStringLiteral("//[^\n]*")};
    QRegularExpression commentStart_{QStringLiteral("/\\*")};
    QRegularExpression commentEnd_{QStringLiteral("\\*/")};
    QRegularExpression metadataStart_{QStringLiteral("\\[\\[")};
    QRegularExpression metadataEnd_{QStringLiteral("\\]\\]")};
    QTextCharFormat keyword_, global_, string_, lineComment_, blockComment_, metadata_, error_;
    int errorLine_ = -1;
    int errorColumn_ = 0;
};
