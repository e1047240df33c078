// OSLEditorEventFilter: the code editor's typing rules (indentation on Enter, closing braces,
// Tab and Backtab over selections), Ctrl+wheel zoom, F3 search, bracket matching and the
// highlighting of the other occurrences of the word under the cursor.
#pragma once

#include <QObject>

class OSLTextEdit;
class QKeyEvent;

class OSLEditorEventFilter : public QObject {
public:
    explicit OSLEditorEventFilter(OSLTextEdit* editor);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Recomputes the bracket and same-word highlights for the cursor as it is now.
    void UpdateHighlights();

private:
    bool KeyPress(QKeyEvent* key);
    void IndentSelection(bool unindent);
    void MatchBrackets();
    void HighlightSameWord();
    void Search();

    OSLTextEdit* editor_;
    int lastPosition_ = -1;
    bool bracketTyped_ = false;
};
