// `tessel selfcheck`: exercises the libraries the build links (configuration, paths, messages,
// main-thread tasks, image output) and writes a small report and image.
#include "command_registry.h"

#include <trelm/config/config_manager.h>
#include <trelm/config/path_config.h>
#include <trelm/core/locale_guard.h>
#include <trelm/core/main_thread.h>
#include <trelm/core/time.h>
#include <trelm/log/log_output.h>
#include <trelm/log/render_message_manager.h>
#include <trelm/log/system_log.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/oiioversion.h>
#include <QtCore/qglobal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The host services the module leans on: a configuration file in a scratch folder that gets its
// defaults and keeps a user's change, numbered directories, both message channels with the log
// file, the main-thread queue fed from another thread, and the "C" number format. Returns the
// report lines, or an empty list after printing what failed.
std::vector<std::string> checkHostServices(const std::filesystem::path& outDir) {
    using namespace TrelmSDK;
    std::vector<std::string> report;
    // The lambda prints the failure and returns an empty list, so each check can write "return
    // fail(...)". The caller treats an empty list as failure.
    auto fail = [](const std::string& what) {
        std::cerr << "tessel: self-check of the host services failed: " << what << "\n";
        return std::vector<std::string>();
    };

    std::string scratchTemplate =
        (std::filesystem::temp_directory_path() / "tessel-selfcheck-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a std::string
    // rather than a temporary path string.
    if (!mkdtemp(scratchTemplate.data())) return fail("cannot create a scratch folder");
    const std::filesystem::path scratch = scratchTemplate;
    // Cleanup removes the scratch folder on every return, including each fail path. It uses the
    // error_code overload so the destructor never throws.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{scratch};

    const auto iniFile = scratch / "trelm.ini";
    {
        // Each ConfigManager lives in its own block, so it is destroyed before the file is edited
        // by hand and before the next manager reads it.
        ConfigManager config(iniFile);
        ConfigSection oiio = config.Section("OpenImageIO");
        // On a fresh file the reads must return the defaults passed in. The next line checks that
        // the float default was also stored as a key.
        if (oiio.ReadInt("max_open_files", 100) != 100 ||
            oiio.ReadFloat("max_memory_MB", 16384.0f) != 16384.0f)
            return fail("configuration defaults not returned");
        if (!oiio.HasKey("max_memory_MB")) return fail("configuration default not written back");
    }
    {
        // Opening with std::ios::app appends an [OSL] section after whatever the first manager
        // left in the file.
        std::ofstream edit(iniFile, std::ios::app);
        edit << "; changed by the user\n[OSL]\nViewportUDIMMaxCount = 16\n";
    }
    {
        ConfigManager nextRun(iniFile);
        // The fresh manager must see 16 rather than the fallback 64. It must also see 16384 for
        // the value the first manager wrote.
        if (nextRun.ReadInt("OSL", "ViewportUDIMMaxCount", 64) != 16)
            return fail("a value the user set was not kept");
        if (nextRun.GetFloat("OpenImageIO", "max_memory_MB") != 16384.0f)
            return fail("configuration file not read back");
    }
    report.push_back("config " + iniFile.filename().string() +
                     " defaults written, user value kept");

    IPathConfigMgr paths;
    paths.SetRoot(scratch / "root");
    // After SetRoot, GetDir(37) must exist as a directory, and GetDir(20) must equal the root
    // itself.
    if (!std::filesystem::is_directory(paths.GetDir(37)) || paths.GetDir(20) != scratch / "root")
        return fail("path configuration did not make its directories");
    report.push_back("paths directory 37 is <root>/" + paths.GetDir(37).filename().string());

    const auto logFile = outDir / "selfcheck.log";
    std::error_code ec;
    // Any earlier log is removed so the line count below covers only this run.
    std::filesystem::remove(logFile, ec);
    std::string logError;
    if (!LogOutput::Instance().SetLogFile(logFile, &logError)) return fail(logError);
    // The last sequence numbers are recorded first, so Since() counts only the messages added
    // below.
    const auto systemBefore = GetSystemLog().Messages().LastSequence();
    const auto renderBefore = GetRenderMessageManager().Messages().LastSequence();
    // The worker logs exactly one render message and one system entry. It is joined before the log
    // file is reset, so both writes happen while the file is set. That is why exactly 1 new
    // message per channel and 2 log lines are expected.
    std::thread([] {
        GetRenderMessageManager().LogMessage(kSource_MaterialEditor, kType_Info, SYSLOG_INFO,
                                             "self-check message from a worker thread");
        GetSystemLog().LogEntry(SYSLOG_WARN, NO_DIALOG, "tessel", "self-check warning entry");
    }).join();
    LogOutput::Instance().SetLogFile({});
    if (GetSystemLog().Messages().Since(systemBefore).size() != 1 ||
        GetRenderMessageManager().Messages().Since(renderBefore).size() != 1)
        return fail("messages not kept in memory");
    std::ifstream logIn(logFile);
    int logLines = 0;
    for (std::string line; std::getline(logIn, line);) ++logLines;
    if (logLines != 2) return fail("log file holds " + std::to_string(logLines) + " lines, not 2");
    report.push_back("log " + logFile.string());

    auto& tasks = MainThreadTaskManager::Instance();
    // Binding makes this thread the one whose Pump runs posted tasks. The worker posts three tasks
    // and is joined, and nothing runs until Pump is called here.
    tasks.BindToCurrentThread();
    std::vector<int> order;
    std::thread([&order] {
        for (int i = 0; i < 3; ++i) PostToMainThread([&order, i] { order.push_back(i); });
    }).join();
    // Pump must report 3 tasks and run them in the order they were posted: 0, 1, 2.
    if (tasks.Pump() != 3 || order != std::vector<int>{0, 1, 2})
        return fail("main-thread tasks did not run in order");
    report.push_back("main-thread tasks 3 run in order");

    char number[32];
    {
        // The guard covers only the snprintf, so 0.5 must format as "0.50" with a decimal point.
        LocaleGuard guard;
        std::snprintf(number, sizeof number, "%.2f", 0.5);
    }
    if (std::string(number) != "0.50")
        return fail("numbers under the C locale read " + std::string(number));
    report.push_back("C locale number " + std::string(number));
    return report;
}

// The steps run in this order: create the folder, write the test image, run the host checks (which
// also write selfcheck.log into the same folder), then write selfcheck.txt. The first failure
// returns 1.
int runSelfCheck(const std::filesystem::path& outDir) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (ec) {
        std::cerr << "tessel: cannot create " << outDir << ": " << ec.message() << "\n";
        return 1;
    }

    // A 64x64 UV ramp written through OpenImageIO proves image output works.
    OIIO::ImageSpec spec(64, 64, 3, OIIO::TypeDesc::UINT8);
    OIIO::ImageBuf ramp(spec);
    // With these corners the fill is bilinear: red rises from 0 to 1 left to right, and green
    // rises from 0 to 1 top to bottom.
    const float topLeft[] = {0, 0, 0}, topRight[] = {1, 0, 0};
    const float bottomLeft[] = {0, 1, 0}, bottomRight[] = {1, 1, 0};
    OIIO::ImageBufAlgo::fill(ramp, topLeft, topRight, bottomLeft, bottomRight);
    const auto image = outDir / "selfcheck.png";
    // OpenImageIO picks the file format from the ".png" extension.
    if (!ramp.write(image.string())) {
        std::cerr << "tessel: cannot write " << image << ": " << ramp.geterror() << "\n";
        return 1;
    }

    const std::vector<std::string> services = checkHostServices(outDir);
    if (services.empty()) return 1;

    const auto report = outDir / "selfcheck.txt";
    std::ofstream out(report);
    out << "tessel " << TESSEL_VERSION_STRING << "\n"
        << "OpenImageIO " << OIIO_VERSION_STRING << "\n"
        << "Qt " << QT_VERSION_STR << "\n"
        << "ticks per frame " << TrelmSDK::GetTicksPerFrame() << "\n"
        << "image " << image.string() << "\n";
    for (const auto& line : services) out << line << "\n";
    // The stream state is checked once after all writes. This catches a report file that could not
    // be opened as well as a failed write.
    if (!out) {
        std::cerr << "tessel: cannot write " << report << "\n";
        return 1;
    }
    std::cout << "Self-check passed. Result: " << std::filesystem::absolute(report).string()
              << "\n";
    return 0;
}

const tessel_cli::CommandRegistrar registrar{
    "selfcheck", "Check the host services and image output, and write a report",
    [](CLI::App& sub) -> std::function<int()> {
        auto outDir = std::make_shared<std::string>("out");
        sub.add_option("--output-dir", *outDir, "Folder for the results")->capture_default_str();
        return [outDir] { return runSelfCheck(*outDir); };
    }};

} // namespace
