// The highlighter on a real document: word boundaries, greedy strings, comments and metadata
// across lines, the one-shot error mark and the bracket records.
#include "ui/osl_highlighter.h"
#include "ui_test_app.h"

#include <trelm/core/color_manager.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Fixture with one document and a highlighter attached to it.
class OSLHighlighterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureTestApplication();
        // The dark theme is set once for the suite, so the colours expected below are the dark
        // defaults.
        TrelmSDK::IColorManager::Instance().SetDarkTheme(true);
    }

    void SetText(const QString& text) {
        doc_.setPlainText(text);
        // rehighlight makes the formats current before At reads them.
        highlighter_.rehighlight();
    }
    // The format the highlighter gave the character at (line, column); empty when none.
    QTextCharFormat At(int line, int column) const {
        const QTextBlock block = doc_.findBlockByNumber(line);
        // Returns the format of the first range in the block layout's formats that covers column.
        for (const QTextLayout::FormatRange& r : block.layout()->formats())
            if (column >= r.start && column < r.start + r.length) return r.format;
        return {};
    }
    QColor Colour(int line, int column) const { return At(line, column).foreground().color(); }

    QTextDocument doc_;
    OSLHighlighter highlighter_{&doc_};
};

TEST_F(OSLHighlighterTest, WordsStringsAndLineComments) {
    // Columns checked: 0 the keyword float, 6 inside floats, 15 the global u, 29 the first quote,
    // 33 the plus between the strings, 42 after // and 45 after [[.
    SetText("float floats = u; string s = \"a\" + \"b\"; // [[ not metadata\n");
    EXPECT_EQ(Colour(0, 0), QColor("#AFAFFF"));
    // Keywords are bold, weight 700.
    EXPECT_EQ(At(0, 0).fontWeight(), 700);
    EXPECT_FALSE(At(0, 6).hasProperty(QTextFormat::ForegroundBrush)) << "floats is no keyword";
    EXPECT_EQ(Colour(0, 15), QColor("#20FFFF")) << "u is a global";
    // One string from the first quote to the last, the plus sign included.
    EXPECT_EQ(Colour(0, 29), QColor("#FFFF00"));
    EXPECT_EQ(Colour(0, 33), QColor("#FFFF00"));
    EXPECT_EQ(Colour(0, 42), QColor("#64FF64"));
    EXPECT_EQ(Colour(0, 45), QColor("#64FF64")) << "[[ inside a // comment stays a comment";
    // The line ends with nothing open, so a following block would start in the plain state.
    EXPECT_EQ(doc_.firstBlock().userState(), OSLHighlighter::kNothingOpen);
}

TEST_F(OSLHighlighterTest, OpenCommentsAndMetadataRunOverLines) {
    SetText("int a; /* open\nfloat still comment\n*/ float b;\nshader s(float k = 1 [[ string\n"
            "label = \"K\" ]], /* x\n[[ not ]] */ output color c = 0)");
    EXPECT_EQ(Colour(0, 7), QColor("#64FF64"));
    EXPECT_EQ(Colour(1, 0), QColor("#64FF64")) << "a keyword inside an open comment is a comment";
    // The block state records the open comment so the next block resumes inside it.
    EXPECT_EQ(doc_.findBlockByNumber(1).userState(), OSLHighlighter::kCommentOpen);
    EXPECT_EQ(Colour(2, 0), QColor("#64FF64"));
    EXPECT_EQ(Colour(2, 3), QColor("#AFAFFF")) << "the comment ended";
    // Column 22 is the second [ of the metadata opener.
    EXPECT_EQ(Colour(3, 22), QColor("#C0C0C0"));
    EXPECT_EQ(doc_.findBlockByNumber(3).userState(), OSLHighlighter::kMetadataOpen);
    EXPECT_EQ(Colour(4, 0), QColor("#C0C0C0"));
    EXPECT_EQ(Colour(5, 0), QColor("#64FF64")) << "[[ after an open comment line is no metadata";
}

TEST_F(OSLHighlighterTest, TheErrorMarkIsPaintedOnce) {
    SetText("line one\nline two\nline three\n");
    // The line counts from one, so 3 is block 2; the mark covers that line from column 4 to its
    // end, with a red background and yellow text.
    highlighter_.SetErrorMark(3, 4);
    EXPECT_EQ(At(2, 4).background().color(), QColor("#C80000"));
    EXPECT_EQ(Colour(2, 9), QColor("#FFFF00"));
    EXPECT_FALSE(At(2, 3).hasProperty(QTextFormat::BackgroundBrush)) << "before the column";
    // Rehighlighting the same block again drops the mark: it is painted on one pass only.
    highlighter_.rehighlightBlock(doc_.findBlockByNumber(2));
    EXPECT_FALSE(At(2, 4).hasProperty(QTextFormat::BackgroundBrush)) << "gone on the next pass";
}

TEST_F(OSLHighlighterTest, BracketsAreRecordedInOrderEvenInStringsAndComments) {
    // The ( at 9 is inside a string and the } at 18 inside a comment; both are still recorded, in
    // text order.
    SetText("f(a[1], \"(\") { // }\n");
    // The highlighter attaches TextBlockData as the block's user data.
    auto* data = static_cast<TextBlockData*>(doc_.firstBlock().userData());
    ASSERT_NE(data, nullptr);
    std::string chars;
    std::vector<int> positions;
    for (const auto& b : data->Brackets()) {
        chars += b.character;
        positions.push_back(b.position);
    }
    EXPECT_EQ(chars, "([](){}");
    EXPECT_EQ(positions, (std::vector<int>{1, 3, 5, 9, 11, 13, 18}));
}

TEST_F(OSLHighlighterTest, HostColoursReplaceTheThemeDefaults) {
    // Host colours are read when a highlighter is built, so clearing the keyword colour afterwards
    // leaves custom's red in place.
    TrelmSDK::IColorManager::Instance().SetColor(kColorKeyword, TrelmSDK::RGBWord(255, 0, 0));
    QTextDocument doc;
    OSLHighlighter custom(&doc);
    TrelmSDK::IColorManager::Instance().ClearColor(kColorKeyword);
    EXPECT_EQ(custom.KeywordFormat().foreground().color(), QColor(255, 0, 0));
    // The theme is read at construction too: light, built under the light theme, keeps the light
    // global colour after the dark theme is restored.
    TrelmSDK::IColorManager::Instance().SetDarkTheme(false);
    OSLHighlighter light(&doc);
    TrelmSDK::IColorManager::Instance().SetDarkTheme(true);
    EXPECT_EQ(light.GlobalFormat().foreground().color(), QColor("#289696"));
}

} // namespace
