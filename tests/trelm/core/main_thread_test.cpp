/*
 * Tests for MainThreadTaskManager, a queue any thread may post tasks to that runs them only on the
 * thread bound as main, inside Pump or WaitAndPump. The checks cover posting order across several
 * threads, pumps on other threads running nothing, the first pumping thread becoming main when
 * none was bound, tasks posted during a pump waiting for the next one, failing tasks being logged
 * without stopping the rest, ownership of posted task objects, and the wake handler. Each test
 * builds its own queue instead of using Instance.
 */
#include <trelm/core/main_thread.h>
#include <trelm/log/system_log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace TrelmSDK;

TEST(MainThreadTaskManager, TasksPostedFromSeveralThreadsRunInPostingOrderOnTheMainThread) {
    MainThreadTaskManager queue;
    queue.BindToCurrentThread();
    const auto mainId = std::this_thread::get_id();

    constexpr int kThreads = 6, kPerThread = 400;
    // Tickets are drawn and posted under one lock, so ticket order is posting order.
    std::mutex postLock;
    // Read and incremented only under postLock.
    int nextTicket = 0;
    std::vector<int> ran;                              // main thread only
    std::vector<std::vector<int>> perThread(kThreads); // main thread only
    bool allOnMain = true;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::lock_guard lock(postLock);
                const int ticket = nextTicket++;
                // Post is called while postLock is held, so a ticket is never queued ahead of a
                // lower one from another thread.
                queue.Post([&, t, i, ticket] {
                    // The task body writes ran and perThread without a lock; it relies on every
                    // task running on the main thread, which allOnMain checks.
                    allOnMain = allOnMain && std::this_thread::get_id() == mainId;
                    ran.push_back(ticket);
                    perThread[t].push_back(i);
                });
            }
        });
    // The main thread pumps while the posters are still busy.
    std::size_t total = 0;
    while (total < static_cast<std::size_t>(kThreads * kPerThread))
        total += queue.WaitAndPump(std::chrono::milliseconds(50));
    for (auto& poster : posters) poster.join();

    EXPECT_TRUE(allOnMain);
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Run order must equal ticket order, 0 through 2399, and each thread's tasks must appear in
    // its own order.
    for (std::size_t k = 0; k < ran.size(); ++k) ASSERT_EQ(ran[k], static_cast<int>(k));
    for (const auto& list : perThread) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(list[i], i);
    }
    EXPECT_EQ(queue.Pending(), 0u);
}

TEST(MainThreadTaskManager, NothingRunsUntilTheMainThreadPumpsAndPumpsOffItRunNothing) {
    MainThreadTaskManager queue;
    queue.BindToCurrentThread();
    EXPECT_TRUE(queue.IsMainThread());
    std::atomic<int> runs{0};
    // Posting from another thread only queues: Pending is 1 and nothing has run.
    std::thread([&] { queue.Post([&] { ++runs; }); }).join();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(queue.Pending(), 1u);
    std::size_t offMain = 99;
    bool offMainIsMain = true;
    std::thread([&] {
        offMainIsMain = queue.IsMainThread();
        // A pump on a thread that is not main returns 0 and leaves the task queued.
        offMain = queue.Pump();
    }).join();
    EXPECT_FALSE(offMainIsMain);
    EXPECT_EQ(offMain, 0u);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(runs.load(), 1);
}

TEST(MainThreadTaskManager, FirstPumpingThreadBecomesTheMainThread) {
    MainThreadTaskManager queue;
    // No thread bound yet: IsMainThread is false until the first Pump, which binds the calling
    // thread.
    EXPECT_FALSE(queue.IsMainThread());
    EXPECT_EQ(queue.Pump(), 0u);
    EXPECT_TRUE(queue.IsMainThread());
}

TEST(MainThreadTaskManager, TasksPostedByATaskWaitForTheNextPump) {
    MainThreadTaskManager queue;
    std::vector<std::string> order;
    queue.Post([&] {
        order.push_back("a");
        queue.Post([&] { order.push_back("c"); });
        // A nested pump must not run "c" ahead of "b".
        EXPECT_EQ(queue.Pump(), 0u);
    });
    queue.Post([&] { order.push_back("b"); });
    // The outer Pump runs only a and b, the tasks queued when it began; c, posted during it, waits
    // for the second Pump.
    EXPECT_EQ(queue.Pump(), 2u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MainThreadTaskManager, AFailingTaskIsReportedAndTheRestRun) {
    MainThreadTaskManager queue;
    // LastSequence marks where the log stood, so Since returns only messages logged after it.
    const auto before = GetSystemLog().Messages().LastSequence();
    bool after = false;
    queue.Post([] { throw std::runtime_error("class directory is locked"); });
    // A thrown int, not a std::exception, must also be caught; each failure gives one logged
    // message, two in all.
    queue.Post([] { throw 42; });
    queue.Post([&] { after = true; });
    EXPECT_EQ(queue.Pump(), 3u);
    EXPECT_TRUE(after);
    const auto logged = GetSystemLog().Messages().Since(before);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].text.find("class directory is locked"), std::string::npos);
    EXPECT_EQ(logged[0].type, SYSLOG_ERROR);
}

namespace {
class CountingTask : public MainThreadTask {
public:
    CountingTask(int& executed, int& destroyed) : executed_(executed), destroyed_(destroyed) {}
    ~CountingTask() override { ++destroyed_; }
    void Execute() override { ++executed_; }

private:
    int& executed_;
    int& destroyed_;
};
} // namespace

TEST(MainThreadTaskManager, OwnsTaskObjectsAndDestroysThemAfterRunning) {
    MainThreadTaskManager queue;
    int executed = 0, destroyed = 0;
    queue.Post(std::make_unique<CountingTask>(executed, destroyed));
    // An empty unique_ptr and an empty function are not queued, so Pending counts only the
    // CountingTask.
    queue.Post(std::unique_ptr<MainThreadTask>());
    queue.Post(std::function<void()>());
    EXPECT_EQ(queue.Pending(), 1u);
    EXPECT_EQ(destroyed, 0);
    queue.Pump();
    EXPECT_EQ(executed, 1);
    // The queue destroyed the task once, after running it.
    EXPECT_EQ(destroyed, 1);
}

TEST(MainThreadTaskManager, WakeHandlerHearsEveryPostAndWaitingPumpReturnsOnTimeout) {
    MainThreadTaskManager queue;
    std::atomic<int> wakes{0};
    // Called once per Post; wakes is atomic because the posts come from another thread.
    queue.SetWakeHandler([&] { ++wakes; });
    std::thread([&] {
        queue.Post([] {});
        queue.Post([] {});
    }).join();
    EXPECT_EQ(wakes.load(), 2);
    // A zero timeout still runs what is already queued.
    EXPECT_EQ(queue.WaitAndPump(std::chrono::milliseconds(0)), 2u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.WaitAndPump(std::chrono::milliseconds(20)), 0u);
    // With nothing queued, WaitAndPump waits about its timeout; 15 ms leaves slack for timer
    // coarseness.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}
