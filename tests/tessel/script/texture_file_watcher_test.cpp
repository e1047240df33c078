// The texture file watcher with real files, the real file-system notifications and a Qt event
// loop: a rewritten texture shows in the next evaluation without touching the map, changes wait
// while the host's monitor is off, and the bookkeeping follows the maps that use each file.
#include "../runtime/render_test_support.h"
#include "script/texture_file_watcher.h"

#include <trelm/core/action_manager.h>

#include <QCoreApplication>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <chrono>

namespace {

namespace fs = std::filesystem;

// A shader with one file-name input f, marked by the filename widget metadata, whose texture is
// sampled at (u, v).
const char* kSampler = "shader sampler(string f = \"\" [[ string widget = \"filename\" ]],"
                       " output color Out = 0) { Out = texture(f, u, v); }";

// Fixture with a Qt application, a counter of render refreshes and a fresh folder per test.
class TextureFileWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MapTestRoot();
        // argc and argv are static because QCoreApplication keeps references to them for its whole
        // life; an application made earlier in the process is reused.
        static int argc = 1;
        static char name[] = "texture_file_watcher_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
        // Each render-refresh action bumps refreshes_, the counter the tests wait on.
        TrelmSDK::ActionManager::Instance().RegisterAction(
            TrelmSDK::ACTION_TABLE_RENDER, TrelmSDK::ACTION_RENDER_REFRESH, [] { ++refreshes_; });
    }
    static void TearDownTestSuite() {
        TrelmSDK::ActionManager::Instance().UnregisterAction(TrelmSDK::ACTION_TABLE_RENDER,
                                                             TrelmSDK::ACTION_RENDER_REFRESH);
        // Shuts down the TextureFileWatcher singleton at suite end, after the refresh action is
        // unregistered.
        TextureFileWatcher::Shutdown();
    }
    void SetUp() override {
        // Each test gets its own folder, numbered by counter_, so files of earlier tests and their
        // late notifications stay apart.
        dir_ = MapTestRoot() / ("watched_" + std::to_string(counter_++));
        fs::create_directories(dir_);
        // The monitor is switched on before and after every test, since one test switches it off
        // and a failed assertion there would skip its re-enable.
        monitor().SetEnabled(true);
    }
    void TearDown() override { monitor().SetEnabled(true); }

    static TrelmSDK::FileChangeMonitor& monitor() {
        return TrelmSDK::FileChangeMonitor::Instance();
    }

    // Writes a 4 x 4 image of one colour, the way an image editor saves: a new file renamed
    // over the old one.
    static void WriteImage(const fs::path& file, float r, float g, float b) {
        // Three UINT8 channels; the float colour (r, g, b) is scaled to bytes by fill, so 1 stores
        // 255.
        OIIO::ImageBuf buf(OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::UINT8));
        const float c[3] = {r, g, b};
        OIIO::ImageBufAlgo::fill(buf, c);
        // The image is written to a scratch name and renamed over the target, so the watched path
        // is replaced by a new file rather than rewritten in place; the first test checks that the
        // watch survives this.
        const fs::path scratch = file.string() + ".new.png";
        ASSERT_TRUE(buf.write(scratch.string()));
        fs::rename(scratch, file);
    }

    // Runs the Qt event loop until pred holds or about five seconds passed.
    template <class Pred>
    static bool RunEventsUntil(Pred pred) {
        // Each round lets Qt handle events for up to 20 ms and then pumps tasks queued for the
        // main thread, until pred holds or the five seconds are over.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            TrelmSDK::MainThreadTaskManager::Instance().Pump();
        }
        return true;
    }

    // A map sampling `file` at the test context's UV.
    static void Sample(MapHolder& map, const fs::path& file) {
        map.SetCode(kSampler);
        IParamBlock2* block = map->ShaderBlock();
        // The first shader input, f, gets the file path as its value at time 0.
        block->SetValue(block->IndextoID(0), 0, TrelmSDK::FromUTF8(file.string()));
    }
    static AColor Shade(MapHolder& map) {
        // Rebuilds the map's shader group and shades one sample with a new context each call, so
        // no earlier result is reused.
        BuildGroup(*map);
        TestContext sc;
        return Colour(*map, sc);
    }

    fs::path dir_;
    static inline QCoreApplication* app_ = nullptr;
    // Counts refreshes from the action registered in SetUpTestSuite; the tests compare it with a
    // value taken before each rewrite.
    static inline int refreshes_ = 0;
    static inline int counter_ = 0;
};

TEST_F(TextureFileWatcherTest, ARewrittenTextureShowsInTheNextEvaluationWithoutTouchingTheMap) {
    const fs::path file = dir_ / "paint.png";
    WriteImage(file, 1, 0, 0);
    MapHolder map;
    Sample(map, file);
    EXPECT_GT(Shade(map).r, 0.8f);
    // The evaluation registered the map as a user of the file, keyed by its path as a QString.
    ASSERT_NE(TextureFileWatcher::Instance(), nullptr);
    EXPECT_TRUE(
        TextureFileWatcher::Instance()->Users().count(QString::fromStdString(file.string())));

    // Baseline taken before the rewrite, so only the refresh it causes counts.
    const int refreshesBefore = refreshes_;
    WriteImage(file, 0, 0, 1);
    ASSERT_TRUE(RunEventsUntil([&] { return refreshes_ > refreshesBefore; }))
        << "the host's render was never asked to refresh";
    // An empty validity interval means the map was invalidated, though the test never touched it.
    EXPECT_TRUE(map->ValidityInterval().Empty()) << "the map was told";
    // The replaced file is pure blue, so red drops below 0.01 and blue rises above 0.8.
    const AColor after = Shade(map);
    EXPECT_LT(after.r, 0.01f);
    EXPECT_GT(after.b, 0.8f);

    // The file stays watched after being replaced: a second rewrite is seen as well.
    const int refreshesAgain = refreshes_;
    WriteImage(file, 0, 1, 0);
    ASSERT_TRUE(RunEventsUntil([&] { return refreshes_ > refreshesAgain; }));
    EXPECT_GT(Shade(map).g, 0.8f);
}

TEST_F(TextureFileWatcherTest, ChangesWaitWhileTheHostMonitorIsOff) {
    const fs::path file = dir_ / "held.png";
    WriteImage(file, 1, 1, 1);
    MapHolder map;
    Sample(map, file);
    EXPECT_GT(Shade(map).g, 0.8f);
    TextureFileWatcher* watcher = TextureFileWatcher::Instance();
    ASSERT_NE(watcher, nullptr);

    monitor().SetEnabled(false);
    const int before = refreshes_;
    WriteImage(file, 0, 0, 0);
    const QString path = QString::fromStdString(file.string());
    // Waits until the change is queued; with the monitor off it stays pending instead of being
    // handled.
    ASSERT_TRUE(RunEventsUntil([&] { return watcher->PendingChanges().count(path) != 0; }));
    // Two ticks show the change is held, not merely delayed by one tick.
    watcher->Tick();
    watcher->Tick();
    EXPECT_EQ(refreshes_, before) << "nothing is handled while monitoring is off";
    EXPECT_EQ(watcher->PendingChanges().size(), 1u);

    monitor().SetEnabled(true);
    // One tick after the monitor is back handles the held change: exactly one refresh, an empty
    // queue and the black image.
    watcher->Tick();
    EXPECT_EQ(refreshes_, before + 1);
    EXPECT_TRUE(watcher->PendingChanges().empty());
    EXPECT_LT(Shade(map).g, 0.01f);
}

TEST_F(TextureFileWatcherTest, AFileIsWatchedWhileAMapUsesIt) {
    const fs::path file = dir_ / "shared.png";
    WriteImage(file, 1, 0, 0);
    const QString path = QString::fromStdString(file.string());
    // first lives on the heap so it can be destroyed in the middle of the test.
    auto first = std::make_unique<MapHolder>();
    MapHolder second;
    Sample(*first, file);
    Sample(second, file);
    // Shading both maps registers each as a user of the same file.
    Shade(*first);
    Shade(second);
    TextureFileWatcher* watcher = TextureFileWatcher::Instance();
    ASSERT_NE(watcher, nullptr);
    ASSERT_EQ(watcher->Users().at(path).size(), 2u);

    // Destroying a map removes it from the users, but the file stays watched while the second map
    // still uses it.
    first.reset();
    EXPECT_EQ(watcher->Users().at(path).size(), 1u);
    EXPECT_TRUE(watcher->WatchedFiles().contains(path));
    // Unwatching the last user removes both the users entry and the watch itself.
    TextureFileWatcher::Unwatch(second.get());
    EXPECT_EQ(watcher->Users().count(path), 0u);
    EXPECT_FALSE(watcher->WatchedFiles().contains(path));
}

} // namespace
