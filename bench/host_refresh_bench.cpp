// The desktop host's interactive render: time from a parameter change in the map editor to the
// first refreshed pixels in the render view (the coarsest pass), and to the full-size image.
#include <trelm/core/hold.h>
#include <trelm/plugin/plugin_manager.h>
#include <trelm/ui/main_window.h>
#include <trelm/ui/render_view.h>

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDoubleSpinBox>

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using TrelmSDK::UI::MainWindow;

void SpinUntil(const std::function<bool()>& done) {
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Arg: the render view's size limit (the longest side in pixels).
void BM_ParameterChangeToFirstPixels(benchmark::State& state) {
    TrelmSDK::PluginManager plugins;
    plugins.Load(std::filesystem::path(TESSEL_BINARY_DIR) / "plugins" / "TesselMap.tlp");
    if (plugins.Plugins().empty()) {
        state.SkipWithError("the Tessel module did not load");
        return;
    }
    double toFinal = 0;
    {
        MainWindow w(&plugins);
        w.Render()->SetMaxSize(int(state.range(0)));
        w.resize(1280, 800);
        w.show();
        if (!w.OpenScene(TESSEL_SOURCE_DIR "/examples/scenes/tessel_maps.json") ||
            !w.SelectMap("Rings")) {
            state.SkipWithError("the example scene did not open");
            return;
        }
        SpinUntil([&] { return w.Render()->Finished(); });
        auto* frequency = w.Panel()->findChild<QDoubleSpinBox*>("frequency");
        double value = 4;
        for (auto _ : state) {
            value = value == 4 ? 5 : 4;
            // The panel's spinner may have been rebuilt by the last change.
            frequency = w.Panel()->findChild<QDoubleSpinBox*>("frequency");
            const int shown = w.View()->Updates();
            QElapsedTimer t;
            t.start();
            frequency->setValue(value); // one undo step; stops and restarts the render
            SpinUntil([&] { return w.View()->Updates() > shown; });
            w.View()->repaint(); // the pixels on screen
            state.SetIterationTime(t.nsecsElapsed() / 1e9);
            SpinUntil([&] { return w.Render()->Finished(); });
            toFinal += t.nsecsElapsed() / 1e6;
        }
        const QSize s = w.Render()->FinalSize();
        state.SetLabel(std::to_string(s.width()) + "x" + std::to_string(s.height()));
    }
    state.counters["ms_to_full_image"] = toFinal / double(state.iterations());
    TrelmSDK::theHold.ClearStacks();
}
BENCHMARK(BM_ParameterChangeToFirstPixels)
    ->Arg(320)
    ->Arg(640)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
