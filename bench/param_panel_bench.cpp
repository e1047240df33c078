// The shader parameter panel's rebuild for a shader with 200 inputs of mixed kinds (numbers with
// and without sliders, colours, vectors, choices, check boxes, strings): the time from being
// given a new block to a laid-out panel. Target: under 100 ms.
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "ui/osl_shader_param_rollup.h"

#include <trelm/config/config_manager.h>
#include <trelm/config/path_config.h>
#include <trelm/core/main_thread.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets up a scratch host in a fresh temporary directory, falling back to the temporary directory
// itself if mkdtemp fails. The static lambda runs once per process, so every run of the benchmark
// reuses the same root, configuration and main-thread binding.
void SetUpHost() {
    static const bool done = [] {
        std::string pattern = (fs::temp_directory_path() / "tessel-bench-XXXXXX").string();
        const fs::path root =
            mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
        IPathConfigMgr::GetPathConfigMgr()->SetRoot(root / "root");
        TrelmSDK::GetConfigManager().SetFilePath(root / "trelm.ini");
        TrelmSDK::MainThreadTaskManager::Instance().BindToCurrentThread();
        RegisterOSLTexClass();
        return true;
    }();
    (void)done;
}

// Inputs p0 ... p199, cycling through the control kinds.
std::string WideShader() {
    // Builds a shader source with 200 inputs named p0 to p199. The control kind comes from i % 8,
    // so each of the eight kinds gets 25 inputs; for example, p12 has 12 % 8 = 4 and becomes an
    // int with a three-choice mapper.
    std::string params, body = "Out = 0;";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::string("p").append(std::to_string(i));
        switch (i % 8) {
        case 0:
            params += "float " + n + " = 0.5 [[ float min = 0, float max = 1 ]],";
            break;
        case 1:
            params += "float " + n + " = 2,";
            break;
        case 2:
            params += "color " + n + " = color(0.2, 0.4, 0.6),";
            break;
        case 3:
            params += "vector " + n + " = vector(1, 0, 0),";
            break;
        case 4:
            params += "int " + n +
                      " = 0 [[ string widget = \"mapper\", string options = "
                      "\"A:0|B:1|C:2\" ]],";
            break;
        case 5:
            params += "int " + n + " = 1 [[ string widget = \"checkBox\" ]],";
            break;
        case 6:
            params += "string " + n + " = \"auto\" [[ string colorSpace = \"1\" ]],";
            break;
        default:
            params += "string " + n + " = \"text\",";
            break;
        }
        // Only the two float kinds (cases 0 and 1) are summed into Out, since adding a colour,
        // vector or string input to a colour is not what the body is for.
        if (i % 8 < 2) body += "Out += " + n + ";";
    }
    std::string code = "shader wide(";
    // Every parameter text ends in a comma, so the output parameter appended here closes the list
    // without a stray separator.
    code.append(params).append(" output color Out = 0) { ").append(body).append(" }");
    return code;
}

void BM_PanelRebuild200(benchmark::State& state) {
    SetUpHost();
    static int argc = 1;
    static char name[] = "param_panel_bench";
    static char* argv[] = {name, nullptr};
    // Widgets need a QApplication first. It is created once and kept for the process, and argc and
    // argv are static because QApplication holds on to them for its whole lifetime.
    if (!QApplication::instance()) new QApplication(argc, argv);
    auto* map = static_cast<OSLTex*>(GetOSLTexDesc()->Create(false));
    map->FixedBlock()->SetValue(kOSLCode, 0, TrelmSDK::FromUTF8(WideShader()));
    // Fewer than 200 parameters means the wide shader failed to compile, so there is nothing to
    // time.
    if (!map->ShaderBlock() || map->ShaderBlock()->NumParams() < 200) {
        state.SkipWithError("the wide shader did not compile");
        map->DeleteMe();
        return;
    }
    OSLShaderParamRollup panel;
    panel.resize(420, 800);
    panel.show();
    for (auto _ : state) {
        // A null block first, so that every pass rebuilds from nothing.
        panel.SetParamBlock(map, nullptr);
        panel.SetParamBlock(map, map->ShaderBlock());
        // Activating the layout forces it to run now, so the measured time includes layout rather
        // than leaving it to a later event.
        panel.layout()->activate();
        // Looks up the last input's widget by name, so each pass reaches the end of the rebuilt
        // panel.
        benchmark::DoNotOptimize(panel.findChild<QWidget*>("p199"));
    }
    state.counters["params"] = map->ShaderBlock()->NumParams();
    map->DeleteMe();
}
// MinTime(1.0) keeps repeating the rebuild for at least one second of measured time.
BENCHMARK(BM_PanelRebuild200)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
