// A map linked to a .osl file: loading it, watching it with the host's monitor, and the rules by
// which a changed file is reloaded. Real files in a scratch folder, the real monitor.
#include "map/linked_file_watcher.h"
#include "map/shader_file_classes.h"
#include "map_test_host.h"

namespace fs = std::filesystem;

namespace {

// Builds a one-output shader named name. With an empty version the whole metadata block is left
// out, which the refusal test uses for "no version". For example, ("linked", "1.0", "float Gain =
// 0.5") gives shader linked [[ string version = "1.0" ]](float Gain = 0.5, output color Out = 0) {
// Out = color(1); }.
std::string Versioned(const std::string& name, const std::string& version,
                      const std::string& inputs) {
    const std::string meta = version.empty() ? "" : " [[ string version = \"" + version + "\" ]]";
    return "shader " + name + meta + "(" + inputs + ", output color Out = 0) { Out = color(1); }\n";
}

// Counts deliveries for one file; a probe watch added after the map's sees the same change in the
// same delivery batch, after the map's own delivery has run.
struct Probe {
    int seen = 0;
    // The callback given to AddWatch: param is the Probe passed with it, cast back to count one
    // delivery.
    static void Count(const MSTR&, void* param) { ++static_cast<Probe*>(param)->seen; }
};

// Each test gets its own scratch folder and a file path inside it. The probe's watch is the only
// one TearDown removes itself.
class LinkedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestRoot();
        // mkdtemp replaces the XXXXXX in the writable buffer, so on success pattern holds the name
        // of the folder it created.
        std::string pattern = (fs::temp_directory_path() / "tessel-linked-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        file = dir / "linked.osl";
    }
    void TearDown() override {
        if (probeHandle) monitor().RemoveWatch(probeHandle);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        fs::remove_all(dir, ec);
    }
    static TrelmSDK::FileChangeMonitor& monitor() {
        return TrelmSDK::FileChangeMonitor::Instance();
    }

    // Links the map to the file with auto-update on, as a user would.
    void Link(MapHolder& map) {
        map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, true);
        map->FixedBlock()->SetValue(kOSLPath, 0, file.wstring());
        // Added after the map's watch, so the probe's delivery follows the map's in the same
        // batch, which Change relies on.
        probeHandle = monitor().AddWatch(file.wstring(), &Probe::Count, &probe);
        ASSERT_NE(probeHandle, 0u);
    }
    // Writes the file and waits until the change was delivered (to the map as well).
    void Change(const std::string& text) {
        // The count is taken before writing. Once the probe has seen a later delivery, the map has
        // already handled it. PumpUntil gives up after about five seconds of 20 ms pumps.
        const int before = probe.seen;
        WriteTextFile(file, text);
        ASSERT_TRUE(PumpUntil([&] { return probe.seen > before; }));
    }

    fs::path dir, file;
    Probe probe;
    TrelmSDK::FileWatchHandle probeHandle = 0;
};

} // namespace

TEST_F(LinkedFileTest, LinkingLoadsTheFileAsOneUndoStepAndArmsTheWatcher) {
    WriteTextFile(file, Versioned("linked", "1.0", "float Gain = 0.5"));
    MapHolder map;
    // Cleared after the map exists, so the undo steps counted below come from linking only.
    theHold.ClearStacks();
    Link(map);
    EXPECT_EQ(map->GetShaderName(), L"linked");
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode),
              TrelmSDK::FromUTF8(Versioned("linked", "1.0", "float Gain = 0.5")));
    EXPECT_EQ(map->FixedBlock()->GetInt(kOSLAutoUpdate), 1);
    EXPECT_NE(map->WatchHandle(), 0u);
    // The watch is recorded for the source key the map currently runs.
    EXPECT_EQ(map->WatchedKey(), map->Key());
    EXPECT_GE(theHold.NumUndoSteps(), 1);
    EXPECT_FALSE(theHold.UndoName().empty());

    // Turning auto-update off drops the watch.
    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, false);
    EXPECT_EQ(map->WatchHandle(), 0u);
}

TEST_F(LinkedFileTest, ANewerVersionWrittenToDiskIsLoaded) {
    WriteTextFile(file, Versioned("linked", "1.2", "float Gain = 0.5"));
    MapHolder map;
    Link(map);
    // The user's value differs from the file default 0.5, so reading 0.75 after the reload shows
    // it was kept.
    SetInput(*map, L"Gain", 0.75f);

    // "1.10" is newer than "1.2" because components compare as numbers (10 > 2), even though the
    // text "1.10" sorts before "1.2".
    Change(Versioned("linked", "1.10", "float Gain = 0.5, float Added = 2"));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode),
              TrelmSDK::FromUTF8(Versioned("linked", "1.10", "float Gain = 0.5, float Added = 2")));
    IParamBlock2* pb = map->ShaderBlock();
    // IDOf gives -1 for a missing name, so this shows the new input "Added" exists.
    EXPECT_NE(IDOf(pb, L"Added"), -1);
    EXPECT_FLOAT_EQ(pb->GetFloat(IDOf(pb, L"Gain")), 0.75f);
    EXPECT_EQ(map->FixedBlock()->GetInt(kOSLAutoUpdate), 1) << "a reload keeps auto-update on";
    EXPECT_NE(map->WatchHandle(), 0u);
}

// Each change below is refused and leaves the loaded code as it was; an equal version is then
// loaded, so the refusals were not for want of a delivery.
TEST_F(LinkedFileTest, ChangesThatAreEmptyBrokenForeignOrOlderAreNotLoaded) {
    const std::string original = Versioned("linked", "2.1", "float Gain = 0.5");
    WriteTextFile(file, original);
    MapHolder map;
    Link(map);
    const struct {
        const char* why;
        std::string text;
    } refused[] = {
        {"empty (retried, then ignored)", ""},
        {"does not compile", "shader linked [[ string version = \"3\" ]] (float Gain = 0.5,"
                             " output color Out = 0) { Out = ; }\n"},
        {"declares another shader", Versioned("someone_else", "3", "float Gain = 0.5")},
        {"lower version", Versioned("linked", "2.0.9", "float Gain = 0.25")},
        {"no version counts as lower", Versioned("linked", "", "float Gain = 0.25")},
    };
    // Each refusal gets its own trace label and a fresh message probe. The compile error message
    // is expected only for the broken text.
    for (const auto& change : refused) {
        SCOPED_TRACE(change.why);
        MessageProbe messages;
        Change(change.text);
        // The code stays as the original "2.1" text; "2.0.9" counts as lower because its second
        // component, 0, is below 1.
        EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode), TrelmSDK::FromUTF8(original));
        EXPECT_EQ(map->GetShaderName(), L"linked");
        EXPECT_EQ(
            messages.Saw("Error compiling " + file.string() + "\nFile will not be auto-loaded.\n"),
            std::string(change.why) == "does not compile");
    }
    Change(Versioned("linked", "2.1", "float Gain = 0.3"));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode),
              TrelmSDK::FromUTF8(Versioned("linked", "2.1", "float Gain = 0.3")))
        << "an equal version is not lower";
}

TEST_F(LinkedFileTest, NothingIsReloadedWithAutoUpdateOffOrTheMonitorDisabled) {
    const std::string original = Versioned("linked", "1", "float Gain = 0.5");
    WriteTextFile(file, original);
    MapHolder map;
    Link(map);
    // While the monitor is disabled its deliveries are dropped: run them before enabling it.
    auto& queue = TrelmSDK::MainThreadTaskManager::Instance();
    // Disabled before the write, so the change lands while deliveries are dropped.
    monitor().SetEnabled(false);
    WriteTextFile(file, Versioned("linked", "2", "float Gain = 0.5"));
    // Pumps 25 times for up to 20 ms each, about half a second. No predicate is used, since
    // nothing is expected to arrive.
    for (int i = 0; i < 25; ++i) queue.WaitAndPump(std::chrono::milliseconds(20));
    EXPECT_EQ(probe.seen, 0);
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode), TrelmSDK::FromUTF8(original));
    // Once the monitor is enabled again, the next change is delivered and version "3" loads.
    monitor().SetEnabled(true);
    Change(Versioned("linked", "3", "float Gain = 0.5"));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode),
              TrelmSDK::FromUTF8(Versioned("linked", "3", "float Gain = 0.5")));

    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, false);
    // Change still waits for the probe, so this version "4" was delivered, yet with auto-update
    // off the code stays at "3".
    Change(Versioned("linked", "4", "float Gain = 0.5"));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode),
              TrelmSDK::FromUTF8(Versioned("linked", "3", "float Gain = 0.5")));
}

TEST_F(LinkedFileTest, AMissingOrUnreadablePathIsReportedAndChangesNothing) {
    MapHolder map;
    // Snapshots of the code and of the block pointer; an unchanged pointer shows the shader block
    // was not rebuilt.
    const MSTR code = map->FixedBlock()->GetStr(kOSLCode);
    IParamBlock2* block = map->ShaderBlock();
    map->FixedBlock()->SetValue(kOSLAutoUpdate, 0, true);

    MessageProbe missing;
    map->FixedBlock()->SetValue(kOSLPath, 0, (dir / "absent.osl").wstring());
    EXPECT_TRUE(missing.Saw("Cannot read the shader file"));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode), code);
    EXPECT_EQ(map->ShaderBlock(), block);
    EXPECT_EQ(map->WatchHandle(), 0u) << "a path that names no file is not watched";

    MessageProbe folder;
    // A path naming a folder is refused with the same message as a missing file.
    map->FixedBlock()->SetValue(kOSLPath, 0, dir.wstring());
    EXPECT_TRUE(folder.Saw("Cannot read the shader file"));
    EXPECT_EQ(map->FixedBlock()->GetStr(kOSLCode), code);
    EXPECT_EQ(map->WatchHandle(), 0u);

    // ReadShaderFile gives an empty optional for an empty path and for a folder. ResolveShaderPath
    // gives an empty string for a file that does not exist.
    EXPECT_FALSE(ReadShaderFile(L"").has_value());
    EXPECT_FALSE(ReadShaderFile(dir.wstring()).has_value());
    EXPECT_EQ(ResolveShaderPath(*map, (dir / "absent.osl").wstring()), L"");
}

TEST(ShaderVersions, CompareAsDottedNumbers) {
    // Numbers compare by value, component by component: 9 < 10.
    EXPECT_LT(CompareShaderVersions("1.9", "1.10"), 0);
    // The first component that differs decides: 2 > 1, whatever follows.
    EXPECT_GT(CompareShaderVersions("2", "1.99.99"), 0);
    EXPECT_EQ(CompareShaderVersions("1.2", "1.2"), 0);
    // When one version is a prefix of the other, the shorter one is lower.
    EXPECT_LT(CompareShaderVersions("1.2", "1.2.1"), 0);
    EXPECT_LT(CompareShaderVersions("", "0.1"), 0);
    // Text with no leading number ranks below "1".
    EXPECT_LT(CompareShaderVersions("beta", "1"), 0);
    // Text after the numbers ("-rc1") does not change the result.
    EXPECT_EQ(CompareShaderVersions("3.1-rc1", "3.1"), 0);
}
