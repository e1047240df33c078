/*
 * Exercises ConfigManager, which reads typed values from an INI file. A Read call writes the
 * default back when the key is missing, while Get, Has and Keys calls only look. Each test works
 * in a TempFolder, checks the file's exact text with readFile, and often opens a second manager on
 * the same path to see what a later run would read. Malformed input is checked through Issues and
 * the system log, where systemLogHas looks only at messages logged after a sequence number taken
 * before the action. The tests also cover how saving treats temporary files, permissions,
 * symlinks, unwritable locations and disabled autosave, as well as number parsing, concurrent
 * reads and the default file path.
 */
#include "temp_folder.h"

#include <trelm/config/config_manager.h>
#include <trelm/log/system_log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

using namespace TrelmSDK;
using trelm_test::readFile;
using trelm_test::TempFolder;
using trelm_test::writeFile;

namespace {

// Counts the folder's direct entries without descending, so the save test can prove that nothing
// was left beside the config file.
std::size_t countFiles(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// Numbered names; built by appending, which GCC 12's -Wrestrict does not misread.
std::string numbered(std::string prefix, int n) {
    prefix += std::to_string(n);
    return prefix;
}

// `after` is a LastSequence taken before the action, and Since(after) limits the search to newer
// messages, so text logged by earlier tests cannot satisfy the check.
bool systemLogHas(std::uint64_t after, std::string_view needle) {
    for (const LogMessage& m : GetSystemLog().Messages().Since(after))
        if (m.text.find(needle) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(ConfigManager, FirstReadCreatesTheFileWithDefaults) {
    TempFolder tmp;
    const auto file = tmp.path() / "nested" / "trelm" / "trelm.ini";
    ConfigManager config(file);
    // Constructing the manager creates nothing. The first Read creates the missing parent folders
    // and the file.
    EXPECT_FALSE(std::filesystem::exists(file));

    ConfigSection oiio = config.Section("OpenImageIO");
    EXPECT_EQ(oiio.ReadInt("max_open_files", 100), 100);
    EXPECT_FLOAT_EQ(oiio.ReadFloat("max_memory_MB", 16384.0f), 16384.0f);
    EXPECT_EQ(config.ReadString("OSL", "OSLEditorFont", "Consolas"), "Consolas");

    ASSERT_TRUE(std::filesystem::exists(file));
    // Keys appear in the order they were first read, sections are separated by a blank line, and
    // the float default is written with a trailing ".0".
    EXPECT_EQ(readFile(file), "[OpenImageIO]\nmax_open_files=100\nmax_memory_MB=16384.0\n\n"
                              "[OSL]\nOSLEditorFont=Consolas\n");
    // A second manager (the next run) reads them back without writing.
    ConfigManager nextRun(file);
    EXPECT_EQ(nextRun.GetInt("OpenImageIO", "max_open_files"), 100);
    EXPECT_EQ(nextRun.GetFloat("OpenImageIO", "max_memory_MB"), 16384.0f);
}

TEST(ConfigManager, UserChangedValueIsKeptAndUsed) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    ConfigManager config(file);
    EXPECT_FLOAT_EQ(config.ReadFloat("OpenImageIO", "max_memory_MB", 16384.0f), 16384.0f);

    // The user edits the file while the host runs.
    writeFile(file, "; my settings\n[OpenImageIO]\nmax_memory_MB = 4096\n");
    // The expectation requires the manager to notice the edited file, rather than answer with the
    // value it wrote at the first read.
    EXPECT_FLOAT_EQ(config.ReadFloat("OpenImageIO", "max_memory_MB", 16384.0f), 4096.0f);
    EXPECT_EQ(config.ReadInt("OpenImageIO", "autotile", 0), 0);
    // The user's comment and the blanks around '=' survive. The missing autotile default is
    // appended after the last key of its section.
    EXPECT_EQ(readFile(file), "; my settings\n[OpenImageIO]\nmax_memory_MB = 4096\nautotile=0\n");

    ConfigManager nextRun(file);
    EXPECT_FLOAT_EQ(nextRun.ReadFloat("OpenImageIO", "max_memory_MB", 16384.0f), 4096.0f);
}

TEST(ConfigManager, GetDoesNotWriteAndMissingKeysReadAsNothing) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    ConfigManager config(file);
    // For a missing key, GetInt gives an empty optional and creates no file, while ReadInt writes
    // the key. HasSection("osl") passes because section names compare without case.
    EXPECT_FALSE(config.GetInt("OSL", "OptimizationCache"));
    EXPECT_FALSE(config.HasKey("OSL", "OptimizationCache"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(config.ReadInt("OSL", "OptimizationCache", 1), 1);
    EXPECT_TRUE(config.HasKey("OSL", "OptimizationCache"));
    EXPECT_TRUE(config.HasSection("osl"));
}

TEST(ConfigManager, MalformedValueKeepsUserTextWarnsAndUsesDefault) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    const std::string text = "[OSL]\nViewportUDIMMaxCount=lots\nuse_property_cache=1.5\n";
    writeFile(file, text);
    ConfigManager config(file);
    const auto before = GetSystemLog().Messages().LastSequence();
    // Neither "lots" nor "1.5" is an integer, so ReadInt returns the default but leaves the user's
    // text untouched. GetInt gives nothing for such a value, and GetFloat still reads 1.5.
    EXPECT_EQ(config.ReadInt("OSL", "ViewportUDIMMaxCount", 64), 64);
    EXPECT_EQ(config.ReadInt("OSL", "use_property_cache", 1), 1);
    EXPECT_FALSE(config.GetInt("OSL", "ViewportUDIMMaxCount"));
    EXPECT_EQ(config.GetFloat("OSL", "use_property_cache"), 1.5f);
    EXPECT_EQ(readFile(file), text);
    EXPECT_TRUE(systemLogHas(before, "ViewportUDIMMaxCount = \"lots\" is not an integer"));
}

TEST(ConfigManager, MalformedLinesAreToleratedAndKept) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    writeFile(file, "garbage without equals\n[OSL\n[OSL]\nOptimizationCache=0\n");
    const auto before = GetSystemLog().Messages().LastSequence();
    ConfigManager config(file);
    EXPECT_EQ(config.ReadInt("OSL", "OptimizationCache", 1), 0);
    EXPECT_EQ(config.Issues().size(), 2u);
    EXPECT_TRUE(systemLogHas(before, "line 1"));
    EXPECT_TRUE(systemLogHas(before, "line 2"));
    ASSERT_TRUE(config.SetInt("OSL", "use_property_cache", 1));
    EXPECT_EQ(readFile(file), "garbage without equals\n[OSL\n[OSL]\nOptimizationCache=0\n"
                              "use_property_cache=1\n");
}

TEST(ConfigManager, SaveIsAtomicAndLeavesNoTemporaryFiles) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    ConfigManager config(file);
    // Autosave writes the file once per SetInt. After 20 saves the folder must still hold only
    // trelm.ini, so no temporary file may remain.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(config.SetInt("OSL", numbered("k", i), i));
    EXPECT_EQ(countFiles(tmp.path()), 1u);
    ConfigManager reread(file);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(reread.GetInt("OSL", numbered("k", i)), i);
}

TEST(ConfigManager, SaveKeepsTheFilesPermissions) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    writeFile(file, "[OSL]\n");
    // The file's mode is set to 0600 before the manager saves, and the replaced file must keep
    // that mode.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ConfigManager config(file);
    ASSERT_TRUE(config.SetInt("OSL", "a", 1));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ConfigManager, UnwritableLocationReportsAndKeepsValueInMemory) {
    TempFolder tmp;
    // A regular file stands where the parent folder would go, so the folder cannot be created.
    // SetInt then fails with an error containing "cannot", the value stays readable in memory, and
    // the blocking file keeps its content.
    writeFile(tmp.path() / "not-a-folder", "x");
    ConfigManager config(tmp.path() / "not-a-folder" / "trelm.ini");
    EXPECT_FALSE(config.SetInt("OSL", "a", 3));
    EXPECT_NE(config.LastError().find("cannot"), std::string::npos);
    EXPECT_EQ(config.GetInt("OSL", "a"), 3);
    // A read with a default still answers.
    EXPECT_EQ(config.ReadInt("OSL", "b", 7), 7);
    EXPECT_EQ(readFile(tmp.path() / "not-a-folder"), "x");
}

TEST(ConfigManager, SavingThroughASymlinkReplacesItsTarget) {
    TempFolder tmp;
    const auto real = tmp.path() / "real.ini";
    const auto link = tmp.path() / "trelm.ini";
    writeFile(real, "[OSL]\n");
    // The save must write into the link's target and leave the link itself in place.
    std::filesystem::create_symlink(real, link);
    ConfigManager config(link);
    ASSERT_TRUE(config.SetInt("OSL", "a", 1));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(real), "[OSL]\na=1\n");
}

TEST(ConfigManager, WithoutAutoSaveChangesWaitForSave) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    ConfigManager config(file);
    // With autosave off, each Set changes only memory until Save writes everything in one go.
    config.SetAutoSave(false);
    ASSERT_TRUE(config.SetInt("OpenImageIO", "autotile", 0));
    ASSERT_TRUE(config.SetInt("OpenImageIO", "automip", 1));
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(readFile(file), "[OpenImageIO]\nautotile=0\nautomip=1\n");
}

TEST(ConfigManager, RemoveKeyAndSwitchFiles) {
    TempFolder tmp;
    ConfigManager config(tmp.path() / "a.ini");
    ASSERT_TRUE(config.SetInt("OSL", "a", 1));
    // The second Remove finds nothing and returns false. The emptied section's header stays in the
    // file.
    EXPECT_TRUE(config.RemoveKey("OSL", "a"));
    EXPECT_FALSE(config.RemoveKey("OSL", "a"));
    EXPECT_EQ(readFile(tmp.path() / "a.ini"), "[OSL]\n");
    writeFile(tmp.path() / "b.ini", "[OSL]\na=2\n");
    // Switching the file path makes later reads come from b.ini.
    config.SetFilePath(tmp.path() / "b.ini");
    EXPECT_EQ(config.GetInt("OSL", "a"), 2);
}

TEST(ConfigManager, NumbersParseStrictlyAndFloatsStayFloats) {
    // ParseInt trims blanks and accepts a leading '+'. It rejects trailing text, decimals, a value
    // too large for its result, and the empty string. ParseFloat accepts an exponent but not a
    // decimal comma. FormatFloat keeps one digit after the point for whole numbers, prints 0.1f as
    // "0.1", and its text parses back to the same float, as the 1e-20f case shows.
    EXPECT_EQ(ConfigManager::ParseInt(" +12 "), 12);
    EXPECT_EQ(ConfigManager::ParseInt("-7"), -7);
    EXPECT_FALSE(ConfigManager::ParseInt("12abc"));
    EXPECT_FALSE(ConfigManager::ParseInt("1.0"));
    EXPECT_FALSE(ConfigManager::ParseInt("99999999999"));
    EXPECT_FALSE(ConfigManager::ParseInt(""));
    EXPECT_EQ(ConfigManager::ParseFloat("1e3"), 1000.0f);
    EXPECT_EQ(ConfigManager::ParseFloat("0.25"), 0.25f);
    EXPECT_FALSE(ConfigManager::ParseFloat("0,25"));
    EXPECT_EQ(ConfigManager::FormatFloat(16384.0f), "16384.0");
    EXPECT_EQ(ConfigManager::FormatFloat(-2.0f), "-2.0");
    EXPECT_EQ(ConfigManager::FormatFloat(0.1f), "0.1");
    EXPECT_EQ(ConfigManager::ParseFloat(ConfigManager::FormatFloat(1e-20f)), 1e-20f);
}

TEST(ConfigManager, ConcurrentReadsWithDefaultsAllLand) {
    TempFolder tmp;
    const auto file = tmp.path() / "trelm.ini";
    ConfigManager config(file);
    std::vector<std::thread> threads;
    // Four threads each read 25 distinct keys, "t<t>_<i>" with default t*100+i. All 100 defaults
    // must reach the file, so no concurrent write-back may drop another thread's key; for example,
    // t=3 and i=24 give "t3_24" = 324.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&config, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string key = numbered(numbered("t", t) + "_", i);
                EXPECT_EQ(config.ReadInt("Threads", key, t * 100 + i), t * 100 + i);
            }
        });
    for (auto& thread : threads) thread.join();
    ConfigManager reread(file);
    EXPECT_EQ(reread.Keys("Threads").size(), 100u);
    EXPECT_EQ(reread.GetInt("Threads", "t3_24"), 324);
}

TEST(ConfigManager, DefaultFileFollowsTheEnvironment) {
    // With TRELM_CONFIG unset, an absolute XDG_CONFIG_HOME gives <XDG>/trelm/trelm.ini. A relative
    // XDG_CONFIG_HOME is ignored in favour of a path containing ".config/trelm". A set
    // TRELM_CONFIG wins over both and is used as the whole file path.
    trelm_test::ScopedEnv config("TRELM_CONFIG", nullptr);
    trelm_test::ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(DefaultConfigFilePath(), std::filesystem::path("/somewhere/config/trelm/trelm.ini"));
    xdg.Set("relative/is/ignored");
    EXPECT_EQ(DefaultConfigFilePath().filename(), "trelm.ini");
    EXPECT_NE(DefaultConfigFilePath().string().find(".config/trelm"), std::string::npos);
    config.Set("/explicit/my.ini");
    EXPECT_EQ(DefaultConfigFilePath(), std::filesystem::path("/explicit/my.ini"));
}
