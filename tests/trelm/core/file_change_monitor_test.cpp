// The file-change monitor: real files in a scratch folder, deliveries through the main-thread
// queue.
#include <trelm/core/file_change_monitor.h>
#include <trelm/core/main_thread.h>
#include <trelm/core/sdk_errors.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects the paths a watch callback received, in delivery order; one Seen per watch lets a test
// tell deliveries apart.
struct Seen {
    std::vector<MSTR> paths;
};

// Watch callback: param is whatever was given to AddWatch, so every watch using Record must be
// registered with a Seen.
void Record(const MSTR& path, void* param) {
    static_cast<Seen*>(param)->paths.push_back(path);
}

// Truncates and writes in binary mode; the stream closes when the function returns, so the data is
// on disk before the caller starts pumping.
void Write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Pumps the main-thread queue until pred holds or about five seconds passed.
template <class Pred>
bool PumpUntil(Pred pred) {
    // steady_clock keeps a wall-clock change from stretching or cutting the deadline.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Each wait lasts up to 20 ms, so the predicate is rechecked many times per second until
        // it holds or the deadline passes.
        TrelmSDK::MainThreadTaskManager::Instance().WaitAndPump(20ms);
    }
    return true;
}

// Runs whatever is already queued or arrives within a short settling time.
void Drain() {
    // Ten waits of up to 20 ms each give late deliveries time to arrive before a test checks that
    // nothing came.
    for (int i = 0; i < 10; ++i) TrelmSDK::MainThreadTaskManager::Instance().WaitAndPump(20ms);
}

class FileChangeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Deliveries run only on the thread bound here, the test's own thread, so callbacks run
        // inside this thread's WaitAndPump calls.
        TrelmSDK::MainThreadTaskManager::Instance().BindToCurrentThread();
        std::string pattern = (fs::temp_directory_path() / "trelm-watch-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and creates a folder with a unique name; null means
        // it failed.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The queue is the shared Instance, so deliveries still waiting are run here and do not
        // spill into the next test's pumps.
        Drain();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
    // A member, so it is destroyed after TearDown returns and is still alive during TearDown's
    // Drain.
    TrelmSDK::FileChangeMonitor monitor;
};

} // namespace

// A write to a file, a file replaced by rename (as editors save), and a file that appears only
// after the watch was set.
TEST_F(FileChangeMonitorTest, DeliversChangesOnTheMainThreadWithThePathGiven) {
    // existsBefore writes the file before the watch is set; byRename replaces it by renaming a
    // sibling file over it.
    struct Case {
        const char* name;
        bool existsBefore, byRename;
    };
    for (const Case& c :
         {Case{"a.osl", true, false}, {"b.osl", true, true}, {"later.osl", false, false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        if (c.existsBefore) Write(file, "one");
        Seen seen;
        // The exact string handed to AddWatch is kept so the delivered path can be compared with
        // it.
        const MSTR path = file.wstring();
        const auto h = monitor.AddWatch(path, &Record, &seen);
        // AddWatch returns 0 on failure, so a nonzero handle means the watch was set.
        ASSERT_NE(h, 0u);
        if (c.byRename) {
            Write(dir / "replacement.tmp", "two");
            fs::rename(dir / "replacement.tmp", file);
        } else {
            Write(file, "two");
        }
        // Only the first delivery is checked, since one write may be reported more than once.
        ASSERT_TRUE(PumpUntil([&] { return !seen.paths.empty(); }));
        EXPECT_EQ(seen.paths[0], path);
        EXPECT_TRUE(monitor.RemoveWatch(h));
    }
}

TEST_F(FileChangeMonitorTest, IgnoresOtherFilesOfTheFolder) {
    const fs::path file = dir / "mine.osl";
    Write(file, "x");
    Seen mine, other;
    const auto a = monitor.AddWatch(file.wstring(), &Record, &mine);
    // other.osl does not exist yet when watched. Both watches sit in one folder; the Drain after
    // the write gives a stray delivery to mine time to show up.
    const auto b = monitor.AddWatch((dir / "other.osl").wstring(), &Record, &other);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    Write(dir / "other.osl", "y");
    ASSERT_TRUE(PumpUntil([&] { return !other.paths.empty(); }));
    Drain();
    EXPECT_TRUE(mine.paths.empty());
    monitor.RemoveWatch(a);
    monitor.RemoveWatch(b);
}

TEST_F(FileChangeMonitorTest, RemovedWatchAndDisabledMonitorDeliverNothing) {
    const fs::path file = dir / "c.osl";
    Write(file, "x");
    Seen removed, probe;
    const auto h = monitor.AddWatch(file.wstring(), &Record, &removed);
    ASSERT_TRUE(monitor.RemoveWatch(h));
    // A handle already removed is refused, and WatchCount drops to zero.
    EXPECT_FALSE(monitor.RemoveWatch(h));
    EXPECT_EQ(monitor.WatchCount(), 0);

    monitor.SetEnabled(false);
    EXPECT_FALSE(monitor.IsEnabled());
    // A watch added while the monitor is disabled; the write of y made while disabled must deliver
    // nothing to it.
    const auto p = monitor.AddWatch(file.wstring(), &Record, &probe);
    Write(file, "y");
    Drain();
    EXPECT_TRUE(probe.paths.empty());
    EXPECT_TRUE(removed.paths.empty());

    monitor.SetEnabled(true);
    Write(file, "z");
    // After re-enabling, the watch added while disabled is live; the removed watch still gets
    // nothing.
    ASSERT_TRUE(PumpUntil([&] { return !probe.paths.empty(); }));
    EXPECT_TRUE(removed.paths.empty());
    monitor.RemoveWatch(p);
}

TEST_F(FileChangeMonitorTest, ABurstOfWritesIsDeliveredAtLeastOnceAndAtMostOncePerWrite) {
    const fs::path file = dir / "burst.osl";
    Seen seen;
    // The file does not exist yet; the first write creates it.
    const auto h = monitor.AddWatch(file.wstring(), &Record, &seen);
    for (int i = 0; i < 5; ++i) Write(file, std::to_string(i));
    ASSERT_TRUE(PumpUntil([&] { return !seen.paths.empty(); }));
    Drain();
    // Rapid writes may be merged, so only bounds are checked: five writes give between one and
    // five deliveries.
    EXPECT_GE(seen.paths.size(), 1u);
    EXPECT_LE(seen.paths.size(), 5u);
    monitor.RemoveWatch(h);
}

TEST_F(FileChangeMonitorTest, RefusesBadInputWithAReport) {
    MSTR reported;
    // SetSDKErrorHandler returns the handler it replaced, which is put back at the end.
    auto previous = TrelmSDK::SetSDKErrorHandler([&](const MSTR& t) { reported = t; });
    Seen seen;
    // A file in a missing folder cannot be watched; the report is expected to contain the words
    // cannot watch.
    EXPECT_EQ(monitor.AddWatch((dir / "no-such-folder" / "x.osl").wstring(), &Record, &seen), 0u);
    EXPECT_NE(reported.find(L"cannot watch"), MSTR::npos);
    reported.clear();
    EXPECT_EQ(monitor.AddWatch(L"", &Record, &seen), 0u);
    EXPECT_FALSE(reported.empty());
    // A null callback is refused too; the report for this case is not checked.
    EXPECT_EQ(monitor.AddWatch((dir / "x.osl").wstring(), nullptr, &seen), 0u);
    TrelmSDK::SetSDKErrorHandler(previous);
    // None of the refused calls may leave a watch behind.
    EXPECT_EQ(monitor.WatchCount(), 0);
}

TEST(FileChangeMonitorLifetime, ADeliveryQueuedForADestroyedMonitorIsDropped) {
    TrelmSDK::MainThreadTaskManager::Instance().BindToCurrentThread();
    std::string pattern = (fs::temp_directory_path() / "trelm-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path file = fs::path(pattern) / "gone.osl";
    Seen seen;
    {
        // The monitor is destroyed while its delivery may sit in the queue; the Drain afterwards
        // must not reach seen.
        TrelmSDK::FileChangeMonitor monitor;
        monitor.AddWatch(file.wstring(), &Record, &seen);
        Write(file, "x");
        // Wait until the reader has queued the delivery, without running it.
        const auto end = std::chrono::steady_clock::now() + 5s;
        // Pending counts queued tasks without running them; sleeping instead of pumping keeps the
        // delivery queued until the monitor goes out of scope.
        while (TrelmSDK::MainThreadTaskManager::Instance().Pending() == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
    }
    Drain();
    EXPECT_TRUE(seen.paths.empty());
    // Without an error_code, remove_all throws if the folder cannot be removed.
    fs::remove_all(pattern);
}
