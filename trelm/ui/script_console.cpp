// The script console's input history and output pane.
#include <trelm/ui/script_console.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace TrelmSDK::UI {

// The output pane sits above a fixed-width input line. This widget filters the input's events, so
// eventFilter sees its key presses for history browsing. Return hands the line to Run.
ScriptConsole::ScriptConsole(QWidget* parent) : QWidget(parent) {
    setObjectName("scriptConsole");
    output_ = new QPlainTextEdit(this);
    output_->setObjectName("scriptOutput");
    output_->setReadOnly(true);
    output_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    input_ = new QLineEdit(this);
    input_->setObjectName("scriptInput");
    input_->setFont(output_->font());
    input_->setPlaceholderText(tr("Python"));
    input_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(output_, 1);
    layout->addWidget(input_);
    // The line is cleared before Run, so the input is empty again whatever the runner does; Run
    // records the text in history.
    connect(input_, &QLineEdit::returnPressed, this, [this] {
        const QString text = input_->text();
        input_->clear();
        Run(text);
    });
}

// Empty text adds nothing. The text is escaped before its newlines and spaces become markup, so
// appendHtml keeps line breaks and runs of spaces exactly; error text is wrapped in a red span.
void ScriptConsole::append(const QString& text, bool error) {
    if (text.isEmpty()) return;
    QString shown = text.toHtmlEscaped();
    shown.replace('\n', "<br>");
    shown.replace(' ', "&nbsp;");
    output_->appendHtml(error ? "<span style=\"color:#d04040\">" + shown + "</span>" : shown);
}

void ScriptConsole::Run(const QString& text) {
    // Blank input is ignored and not recorded. Re-entering an earlier line moves it to the end, so
    // history never holds duplicates. historyAt_ then points one past the newest entry.
    if (text.trimmed().isEmpty()) return;
    history_.removeAll(text);
    history_.push_back(text);
    historyAt_ = int(history_.size());
    append(">>> " + text, false);
    // Without a runner the echoed input still appears, followed by an error line, and ran(false)
    // is emitted.
    if (!runner_) {
        append(tr("No script runtime is available."), true);
        emit ran(false);
        return;
    }
    std::string output, error;
    const bool ok = runner_(text.toStdString(), output, error);
    QString shown = QString::fromStdString(output);
    // A single trailing newline is dropped so the pane gets no blank line after each result.
    if (shown.endsWith('\n')) shown.chop(1);
    // The traceback is in the output; a failure before the input ran is only in error.
    if (!ok && shown.isEmpty()) shown = QString::fromStdString(error);
    append(shown, !ok);
    emit ran(ok);
}

bool ScriptConsole::eventFilter(QObject* watched, QEvent* event) {
    // Up and Down walk the inputs entered before, as in a shell.
    if (watched == input_ && event->type() == QEvent::KeyPress && !history_.isEmpty()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // The position is clamped to 0..size, where size stands for the empty line past the
            // newest entry. Example: with three entries and position 3, Up moves to 2 and shows
            // the newest; Down at 3 stays at 3 and clears the line. Returning true keeps the line
            // edit from also handling the key.
            historyAt_ =
                std::clamp(historyAt_ + (key == Qt::Key_Up ? -1 : 1), 0, int(history_.size()));
            input_->setText(historyAt_ < history_.size() ? history_[historyAt_] : QString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace TrelmSDK::UI
