// Typing rules, search and the cursor's highlights.
#include "ui/osl_editor_event_filter.h"

#include "ui/editor_colors.h"
#include "ui/osl_highlighter.h"
#include "ui/osl_text_edit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>

namespace {

// Gives each bracket's counterpart, and 0 for any other character; MatchBrackets scans for the
// bracket and this partner.
char Partner(char c) {
    switch (c) {
    case '(':
        return ')';
    case ')':
        return '(';
    case '[':
        return ']';
    case ']':
        return '[';
    case '{':
        return '}';
    case '}':
        return '{';
    default:
        return 0;
    }
}

bool Opening(char c) {
    return c == '(' || c == '[' || c == '{';
}

// Returns the highlighter's bracket list for a block, or null when the block has no user data. The
// cast takes any block user data as TextBlockData.
const TextBlockData* BracketsOf(const QTextBlock& block) {
    return static_cast<const TextBlockData*>(block.userData());
}

QString LeadingWhite(const QString& text) {
    int n = 0;
    while (n < text.size() && text.at(n).isSpace()) ++n;
    return text.left(n);
}

// The press and release go straight to the target with no modifiers. While the filter is installed
// they pass through eventFilter as well.
void SendKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

} // namespace

OSLEditorEventFilter::OSLEditorEventFilter(OSLTextEdit* editor)
    : QObject(editor), editor_(editor) {}

bool OSLEditorEventFilter::eventFilter(QObject*, QEvent* event) {
    // This runs on every event before anything else, read-only editors included, so the highlights
    // follow every cursor move.
    if (editor_->textCursor().position() != lastPosition_) {
        lastPosition_ = editor_->textCursor().position();
        UpdateHighlights();
    }
    if (editor_->isReadOnly()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A click ends the just-typed-bracket state, so MatchBrackets stops checking one column to
        // the left.
        bracketTyped_ = false;
        return false;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() != Qt::ControlModifier) return false;
        // Only Ctrl on its own zooms, and a delta of zero counts as zooming out. The event is
        // consumed, so the view does not scroll.
        if (wheel->angleDelta().y() < 1)
            editor_->zoomOut(1);
        else
            editor_->zoomIn(1);
        return true;
    }
    case QEvent::KeyPress:
        return KeyPress(static_cast<QKeyEvent*>(event));
    default:
        return false;
    }
}

bool OSLEditorEventFilter::KeyPress(QKeyEvent* key) {
    bracketTyped_ = false;
    QTextCursor cursor = editor_->textCursor();
    switch (key->key()) {
    case Qt::Key_ParenLeft:
    case Qt::Key_ParenRight:
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_BraceLeft:
        // The editor inserts the bracket itself because false is returned. The flag lets
        // MatchBrackets also find the bracket just left of the cursor.
        bracketTyped_ = true;
        return false;
    case Qt::Key_BraceRight: {
        bracketTyped_ = true;
        const bool atStart = cursor.atBlockStart();
        // The filter is removed while the key goes straight to the editor, so the key is not
        // filtered a second time; then it is installed again.
        editor_->removeEventFilter(this);
        QApplication::sendEvent(editor_, key);
        editor_->installEventFilter(this);
        // If the line holds only the brace and the brace was not typed at the line start, Left,
        // Backspace and Right delete the character before the brace: "\t\t}" becomes "\t}".
        if (editor_->textCursor().block().text().trimmed() == QStringLiteral("}") && !atStart) {
            SendKey(editor_, Qt::Key_Left);
            SendKey(editor_, Qt::Key_Backspace);
            SendKey(editor_, Qt::Key_Right);
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Shift+Enter is consumed and nothing is inserted.
        if (key->modifiers() & Qt::ShiftModifier) return true;
        const QString line = cursor.block().text();
        cursor.insertBlock();
        // The indent copies the whole line's leading whitespace. One tab is added when the whole
        // line, not just the text before the cursor, ends with an opener: "\tif (a) {" gives
        // "\t\t".
        QString indent = LeadingWhite(line);
        const QString trimmed = line.trimmed();
        if (trimmed.endsWith('{') || trimmed.endsWith('[') || trimmed.endsWith('(')) indent += '\t';
        cursor.insertText(indent);
        editor_->setTextCursor(cursor);
        return true;
    }
    case Qt::Key_F3:
        Search();
        // The editor still receives F3 after the search.
        return false;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (cursor.hasSelection()) {
            IndentSelection(key->key() == Qt::Key_Backtab);
            return true;
        }
        if (key->key() == Qt::Key_Backtab) {
            // Backtab without a selection deletes one tab left of the cursor, if there is one, and
            // is always consumed; a plain Tab goes on to the editor.
            if (cursor.position() > 0 &&
                editor_->document()->characterAt(cursor.position() - 1) == QLatin1Char('\t'))
                cursor.deletePreviousChar();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void OSLEditorEventFilter::IndentSelection(bool unindent) {
    QTextCursor cursor = editor_->textCursor();
    QTextDocument* doc = editor_->document();
    const QTextBlock first = doc->findBlock(cursor.selectionStart());
    QTextBlock last = doc->findBlock(cursor.selectionEnd());
    // A selection that ends at the very start of a later line leaves that line out, as when whole
    // lines are selected by dragging to the next line's start.
    const bool endsAtBlockStart = cursor.selectionEnd() == last.position() && last != first;
    if (endsAtBlockStart) last = last.previous();
    // One edit block makes the whole indent a single undo step.
    cursor.beginEditBlock();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        QTextCursor c(b);
        if (!unindent)
            c.insertText(QStringLiteral("\t"));
        else if (b.text().startsWith('\t'))
            c.deleteChar();
        if (b == last) break;
    }
    cursor.endEditBlock();
    QTextCursor selection(first);
    // The new selection covers the changed lines. It runs to the next line's start when the old
    // one ended there, and otherwise to the end of the last line, before its separator.
    if (endsAtBlockStart && last.next().isValid())
        selection.setPosition(last.next().position(), QTextCursor::KeepAnchor);
    else
        selection.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    editor_->setTextCursor(selection);
}

void OSLEditorEventFilter::Search() {
    QTextCursor cursor = editor_->textCursor();
    QString text = cursor.selectedText();
    if (text.isEmpty()) {
        QTextCursor word = cursor;
        word.select(QTextCursor::WordUnderCursor);
        text = word.selectedText();
    }
    if (text.isEmpty()) return;
    // The selected or word text is used as a regular expression as it stands, and the search is
    // case sensitive.
    const QRegularExpression pattern(text);
    QTextCursor found =
        editor_->document()->find(pattern, cursor, QTextDocument::FindCaseSensitively);
    // When there is no match after the cursor, the search wraps to the document start.
    if (found.isNull())
        found = editor_->document()->find(pattern, 0, QTextDocument::FindCaseSensitively);
    if (found.isNull()) return;
    // The match is selected again with the anchor at its end and the cursor at its start.
    QTextCursor selection(editor_->document());
    selection.setPosition(found.selectionEnd());
    selection.setPosition(found.selectionStart(), QTextCursor::KeepAnchor);
    editor_->setTextCursor(selection);
}

void OSLEditorEventFilter::UpdateHighlights() {
    // All marks are cleared first; bracket marks are then added, and word marks are appended to
    // them.
    editor_->setExtraSelections({});
    MatchBrackets();
    HighlightSameWord();
}

void OSLEditorEventFilter::MatchBrackets() {
    const QTextCursor cursor = editor_->textCursor();
    const QTextBlock block = cursor.block();
    const TextBlockData* data = BracketsOf(block);
    if (!data) return;
    const int column = cursor.positionInBlock();
    const auto& list = data->Brackets();
    int at = -1;
    // Scanning runs from the last entry, and the first hit wins. After a typed bracket, an entry
    // at column - 1, just left of the cursor, also counts.
    for (int i = int(list.size()) - 1; i >= 0; --i)
        if (list[size_t(i)].position == column ||
            (bracketTyped_ && list[size_t(i)].position == column - 1)) {
            at = i;
            break;
        }
    if (at < 0) return;
    const char bracket = list[size_t(at)].character;
    const char partner = Partner(bracket);
    const bool forward = Opening(bracket);
    // Only the same bracket and its partner count, so "( [ )" pairs ( with ). Each nested same
    // bracket raises depth, each partner at depth above 0 lowers it, and the partner found at
    // depth 0 is the match.
    int depth = 0;
    QTextBlock b = block;
    int index = forward ? at + 1 : at - 1;
    while (b.isValid()) {
        const TextBlockData* d = BracketsOf(b);
        const int n = d ? int(d->Brackets().size()) : 0;
        for (; d && index >= 0 && index < n; index += forward ? 1 : -1) {
            const char c = d->Brackets()[size_t(index)].character;
            if (c != bracket && c != partner) continue;
            if (c == bracket) {
                ++depth;
            } else if (depth == 0) {
                auto mark = [&](int position) {
                    QTextEdit::ExtraSelection s;
                    s.format.setBackground(ColourOf(520022, "#404040", "#404040"));
                    s.format.setForeground(ColourOf(520023, "#FFFFFF", "#FF80FF"));
                    s.cursor = QTextCursor(editor_->document());
                    s.cursor.setPosition(position);
                    s.cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
                    return s;
                };
                auto extras = editor_->extraSelections();
                extras.append(mark(block.position() + list[size_t(at)].position));
                extras.append(mark(b.position() + d->Brackets()[size_t(index)].position));
                editor_->setExtraSelections(extras);
                return;
            } else {
                --depth;
            }
        }
        // Blocks without bracket data are passed over. In the next block the scan starts at the
        // first entry going forward or the last going back; no match anywhere leaves no marks.
        b = forward ? b.next() : b.previous();
        if (!b.isValid()) break;
        const TextBlockData* next = BracketsOf(b);
        index = forward ? 0 : (next ? int(next->Brackets().size()) - 1 : -1);
    }
}

void OSLEditorEventFilter::HighlightSameWord() {
    QTextCursor word = editor_->textCursor();
    word.select(QTextCursor::WordUnderCursor);
    const QString text = word.selectedText();
    // Only identifier-like words are marked; a word starting with a digit, for example, is not.
    if (text.isEmpty() || !(text.at(0).isLetter() || text.at(0) == QLatin1Char('_'))) return;
    // The word is escaped and bounded by \b, so only whole, case-sensitive occurrences match.
    const QRegularExpression pattern(
        QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(text)));
    QList<QTextEdit::ExtraSelection> found;
    for (QTextCursor c = editor_->document()->find(pattern, 0, QTextDocument::FindCaseSensitively);
         !c.isNull();
         c = editor_->document()->find(pattern, c, QTextDocument::FindCaseSensitively)) {
        QTextEdit::ExtraSelection s;
        s.format.setBackground(ColourOf(520026, "#9A9A9A", "#50505A"));
        s.format.setForeground(ColourOf(520027, "#2F2F2F", "#FFFFFF"));
        s.cursor = c;
        found.append(s);
    }
    // A word that occurs only once, at the cursor, gets no marks.
    if (found.size() < 2) return;
    editor_->setExtraSelections(editor_->extraSelections() + found);
}
