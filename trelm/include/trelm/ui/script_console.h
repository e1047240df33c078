// The script console: one input line and the output of what ran, through whichever script
// runtime the application hands it (the window itself does not embed the interpreter).
#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;

namespace TrelmSDK::UI {

class ScriptConsole : public QWidget {
    Q_OBJECT
public:
    // Runs one input; `output` gets what it printed (with the traceback when it failed), `error`
    // why it failed. False when it failed.
    using Runner =
        std::function<bool(const std::string& code, std::string& output, std::string& error)>;

    explicit ScriptConsole(QWidget* parent = nullptr);
    void SetRunner(Runner runner) { runner_ = std::move(runner); }
    // Runs text as if typed and entered.
    void Run(const QString& text);

    QLineEdit* Input() const { return input_; }
    QPlainTextEdit* Output() const { return output_; }

signals:
    // After every input, so that the window can show what the script changed.
    void ran(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void append(const QString& text, bool error);

    QPlainTextEdit* output_;
    QLineEdit* input_;
    Runner runner_;
    QStringList history_;
    int historyAt_ = 0;
};

} // namespace TrelmSDK::UI
