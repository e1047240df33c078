// The code editor on a 5,000-line shader: the highlighter's full re-highlight of the document,
// and the time from a keystroke in the editor to the repainted viewport (highlighter, bracket
// and same-word highlights, gutter), measured with the offscreen platform.
#include "ui/osl_editor_event_filter.h"
#include "ui/osl_highlighter.h"
#include "ui/osl_text_edit.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

namespace {

// About lines lines of OSL with what the highlighter looks for: comments that span lines,
// metadata blocks, strings, keywords, library functions and shader globals.
QString LongShader(int lines) {
    QString text = QStringLiteral("// A long generated shader\nshader long_one(\n");
    int n = 2;
    for (int i = 0; n < lines / 4; ++i, n += 2)
        text += QStringLiteral("    float k%1 = %2 [[ string label = \"Weight %1\",\n"
                               "        float min = 0, float max = 10 ]],\n")
                    .arg(i)
                    .arg(i % 7);
    text += QStringLiteral("    output color Out = 0)\n{\n    float sum = 0;\n");
    n += 4;
    for (int i = 0; n < lines - 1; ++i, n += 6)
        text += QStringLiteral("    /* step %1: a noise octave\n       folded into the sum */\n"
                               "    point p%1 = P * (%1 + 1) + point(u, v, 0);\n"
                               "    for (int j = 0; j < 3; ++j) { sum += snoise(p%1 * j); }\n"
                               "    if (sum > %1) sum = mix(sum, sin(sum), 0.5); // clamp\n"
                               "    string s%1 = \"label %1\";\n")
                    .arg(i);
    return text + QStringLiteral("    Out = color(sum);\n}\n");
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "editor_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

void BM_FullRehighlight(benchmark::State& state) {
    App();
    QTextDocument document;
    document.setPlainText(LongShader(int(state.range(0))));
    OSLHighlighter highlighter(&document);
    for (auto _ : state) highlighter.rehighlight();
    state.counters["lines"] = document.blockCount();
}
BENCHMARK(BM_FullRehighlight)->Arg(5000)->Unit(benchmark::kMillisecond);

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// One keystroke (a letter typed, then removed again by Backspace, so that the document stays as
// it was) until the viewport has been painted, in the middle of the shader.
void BM_KeystrokeToRepaint(benchmark::State& state) {
    App();
    OSLTextEdit edit;
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.setPlainText(LongShader(int(state.range(0))));
    OSLHighlighter highlighter(edit.document());
    OSLEditorEventFilter filter(&edit);
    edit.installEventFilter(&filter);
    edit.viewport()->installEventFilter(&filter);
    PaintCounter counter;
    edit.viewport()->installEventFilter(&counter);
    edit.resize(900, 700);
    edit.show();
    QTextCursor cursor(edit.document()->findBlockByNumber(edit.document()->blockCount() / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    edit.setTextCursor(cursor);
    edit.centerCursor();
    QApplication::processEvents();

    bool type = true;
    for (auto _ : state) {
        const int before = counter.paints;
        QElapsedTimer timer;
        timer.start();
        const Qt::Key key = type ? Qt::Key_X : Qt::Key_Backspace;
        const QString text = type ? QStringLiteral("x") : QString();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(&edit, &press);
        QApplication::sendEvent(&edit, &release);
        while (counter.paints == before) QApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
        type = !type;
    }
}
BENCHMARK(BM_KeystrokeToRepaint)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
