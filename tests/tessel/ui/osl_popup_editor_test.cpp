// The code editor as a user drives it, with real key events: compiling (errors placed and marked,
// "Already compiled.", undo), the read-only linked mode, the typing rules, the gutter, bracket
// matching, and how compiler messages are turned into "Line N" items.
#include "../map/map_test_host.h"
#include "ui/osl_editor_event_filter.h"
#include "ui/osl_highlighter.h"
#include "ui/osl_popup_editor.h"
#include "ui/osl_text_edit.h"
#include "ui_test_app.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

namespace {

// Each test gets a map holding the shader "first" and a shown editor on it.
class OSLPopupEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MapTestRoot();
        EnsureTestApplication();
    }
    void SetUp() override {
        map_.SetCode("shader first(float k = 1, output color Out = 0) { Out = k; }");
        editor_ = std::make_unique<OSLPopupEditor>(map_.get());
        editor_->show();
    }
    // The editor is dropped before the map holder it was built on.
    void TearDown() override { editor_.reset(); }

    // Returns the message list's item texts, top to bottom.
    QStringList Messages() const {
        QStringList out;
        for (int i = 0; i < editor_->Messages()->count(); ++i)
            out << editor_->Messages()->item(i)->text();
        return out;
    }
    // Types into the editor with real key events, the cursor at the end of the text.
    void TypeAtEnd(const QString& text) {
        OSLTextEdit* edit = editor_->Text();
        // The cursor moves to the end first so the keys append rather than land wherever
        // setPlainText left the cursor.
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, text);
    }

    MapHolder map_;
    std::unique_ptr<OSLPopupEditor> editor_;
};

TEST_F(OSLPopupEditorTest, CompilingPlacesErrorsAndAppliesGoodCodeAsOneUndoStep) {
    const MSTR before = map_->FixedBlock()->GetStr(kOSLCode, 0);
    editor_->Text()->setPlainText(
        "shader second(output color Out = 0)\n{\n    Out = nonsense;\n}\n");
    QTest::mouseClick(editor_->findChild<QToolButton*>("compilebutton"), Qt::LeftButton);
    EXPECT_EQ(map_->FixedBlock()->GetStr(kOSLCode, 0), before) << "bad code is not applied";
    ASSERT_FALSE(Messages().isEmpty());
    EXPECT_TRUE(Messages().join("\n").contains("Line 3: ")) << Messages().join("\n").toStdString();
    const QTextCursor cursor = editor_->Text()->textCursor();
    EXPECT_EQ(cursor.blockNumber(), 2);
    EXPECT_EQ(cursor.positionInBlock(), 4) << "the cursor sits after the line's indentation";

    const QString good = "shader second(float g = 2, output color Out = 0) { Out = g; }";
    editor_->Text()->setPlainText(good);
    editor_->findChild<QToolButton*>("compilebutton")->click();
    EXPECT_EQ(Messages(), QStringList{"Compilation OK."});
    EXPECT_EQ(map_->FixedBlock()->GetStr(kOSLCode, 0), good.toStdWString());
    EXPECT_EQ(map_->GetShaderName(), L"second");

    // Compiling unchanged code adds "Already compiled." above the earlier "Compilation OK." and
    // applies nothing.
    editor_->findChild<QToolButton*>("compilebutton")->click();
    EXPECT_EQ(Messages(), (QStringList{"Already compiled.", "Compilation OK."}));
    // A single undo restores the original code, so applying the good code was one step and the
    // repeat compile added none.
    theHold.Undo();
    EXPECT_EQ(map_->FixedBlock()->GetStr(kOSLCode, 0), before);
}

TEST_F(OSLPopupEditorTest, ALinkedMapIsShownReadOnly) {
    // Setting auto-update links the map to a file; Refresh must run before the editor reflects
    // that.
    map_->FixedBlock()->SetValue(kOSLAutoUpdate, 0, 1);
    editor_->Refresh(true);
    EXPECT_TRUE(editor_->Text()->isReadOnly());
    EXPECT_FALSE(editor_->findChild<QToolButton*>("compilebutton")->isEnabled());
    EXPECT_EQ(Messages().size(), 2);
    EXPECT_EQ(Messages().front(),
              "The Tessel Map is linked to a file and shown in Read Only mode.");
    const QString text = editor_->Text()->toPlainText();
    // The read-only editor ignores real key events, so the text stays the same.
    TypeAtEnd("x");
    EXPECT_EQ(editor_->Text()->toPlainText(), text);
}

TEST_F(OSLPopupEditorTest, TypingIndentsAfterOpeningBracketsAndPullsClosingBracesBack) {
    OSLTextEdit* edit = editor_->Text();
    edit->setPlainText("    if (x) {");
    TypeAtEnd("");
    // Return after "{" copies the line's four spaces and adds one tab.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->toPlainText(), "    if (x) {\n    \t");
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(edit->toPlainText(), "    if (x) {\n    \t") << "Shift+Enter inserts nothing";

    edit->setPlainText("{\n\t");
    TypeAtEnd("}");
    EXPECT_EQ(edit->toPlainText(), "{\n}") << "the brace moves one tab to the left";
}

TEST_F(OSLPopupEditorTest, BacktabUnindentsTheLinesASelectionTouches) {
    OSLTextEdit* edit = editor_->Text();
    edit->setPlainText("\ta\n\tb\n\tc\n\td");
    QTextCursor c(edit->document());
    c.setPosition(edit->document()->findBlockByNumber(3).position(), QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
    QTest::keyClick(edit, Qt::Key_Backtab);
    EXPECT_EQ(edit->toPlainText(), "a\nb\nc\n\td");
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(edit->toPlainText(), "\ta\n\tb\n\tc\n\td");
    // One document undo takes back the whole Tab re-indent of three lines.
    edit->document()->undo();
    EXPECT_EQ(edit->toPlainText(), "a\nb\nc\n\td") << "one undo step";
}

TEST_F(OSLPopupEditorTest, TheGutterGrowsWithTheLineCountAndBracketsMatchAcrossLines) {
    OSLTextEdit* edit = editor_->Text();
    const int nine = edit->fontMetrics().horizontalAdvance(QLatin1Char('9'));
    edit->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9");
    // The gutter is one digit wider than the largest line number: 9 lines give 2 digit widths, and
    // 10 lines give 3.
    EXPECT_EQ(edit->LineNumberAreaWidth(), 2 * nine);
    edit->appendPlainText("10");
    EXPECT_EQ(edit->LineNumberAreaWidth(), 3 * nine);

    edit->setPlainText("f(a, (b)\n  [c])");
    QTextCursor c(edit->document());
    c.setPosition(1); // on the first "("
    edit->setTextCursor(c);
    // Bracket matching is shown only once an event reaches the filter, and a mouse move is enough.
    QTest::mouseMove(edit->viewport()); // any event lets the filter see the new cursor
    const auto extras = edit->extraSelections();
    ASSERT_GE(extras.size(), 2);
    EXPECT_EQ(extras[0].cursor.selectionStart(), 1);
    // The "(" at position 1 matches the last ")" on the next line, at position 14, past the inner
    // "(b)" and "[c]".
    EXPECT_EQ(extras[1].cursor.selectionStart(), int(QString("f(a, (b)\n  [c]").size()));
}

TEST(OSLWidgetErrorHandler, MessagesNamingTheBufferBecomeLineItems) {
    auto p = OSLWidgetErrorHandler::Parse("<buffer>:12: error: Unknown thing");
    EXPECT_EQ(p.line, 12);
    EXPECT_EQ(p.text, "Line 12: error: Unknown thing");
    p = OSLWidgetErrorHandler::Parse("shader.osl:<buffer>:12: error: Unknown thing");
    EXPECT_EQ(p.line, 11) << "a prefix before the marker counts one line less";
    p = OSLWidgetErrorHandler::Parse("some other message: text");
    EXPECT_EQ(p.line, 0);
    EXPECT_EQ(p.text, "some other message: text");
}

} // namespace
