// The main-thread task queue and its pump.
#include <trelm/core/main_thread.h>
#include <trelm/log/system_log.h>

#include <exception>
#include <string>

namespace TrelmSDK {

namespace {

// Wraps a std::function as a task, so Post(function) shares the same queue and Pump loop as task
// objects.
class FunctionTask final : public MainThreadTask {
public:
    explicit FunctionTask(std::function<void()> work) : work_(std::move(work)) {}
    void Execute() override { work_(); }

private:
    std::function<void()> work_;
};

} // namespace

MainThreadTaskManager& MainThreadTaskManager::Instance() {
    // Never destroyed: worker threads may still post while the process exits.
    static MainThreadTaskManager* manager = [] {
        auto* created = new MainThreadTaskManager;
        RegisterCOREInterface(created);
        return created;
    }();
    return *manager;
}

namespace {
// Makes the manager reachable through GetCOREInterface from the start.
[[maybe_unused]] const bool registeredAtStart = (MainThreadTaskManager::Instance(), true);
} // namespace

void MainThreadTaskManager::BindToCurrentThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
    bound_ = true;
}

bool MainThreadTaskManager::IsMainThread() const {
    std::lock_guard lock(mutex_);
    return bound_ && mainThread_ == std::this_thread::get_id();
}

// When BindToCurrentThread has not been called, the first thread to pump becomes the main thread.
// Pump calls from any other thread are refused after that.
bool MainThreadTaskManager::claimMainThread() {
    std::lock_guard lock(mutex_);
    if (!bound_) {
        mainThread_ = std::this_thread::get_id();
        bound_ = true;
    }
    return mainThread_ == std::this_thread::get_id();
}

// A null task is ignored. posted_ wakes threads in WaitAndPump, and wake_ lets a host event loop
// learn of new work. The handler is copied under the lock and called after it is released, so it
// may post or replace itself.
void MainThreadTaskManager::Post(std::unique_ptr<MainThreadTask> task) {
    if (!task) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        wake = wake_;
    }
    posted_.notify_all();
    if (wake) wake();
}

void MainThreadTaskManager::Post(std::function<void()> work) {
    if (work) Post(std::make_unique<FunctionTask>(std::move(work)));
}

std::size_t MainThreadTaskManager::Pump() {
    if (!claimMainThread()) {
        GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "MainThreadTaskManager",
                                "Pump called off the main thread; the queued tasks stay queued");
        return 0;
    }
    // Guards against re-entry. A task that calls Pump gets 0, and anything it posts waits for the
    // next pump. pumping_ is only touched after the main-thread check.
    if (pumping_) return 0;
    pumping_ = true;
    std::deque<std::unique_ptr<MainThreadTask>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping takes a fixed batch. Tasks posted by running tasks go into queue_ for the next
        // Pump, so one Pump ends even if tasks keep posting.
        batch.swap(queue_);
    }
    std::size_t ran = 0;
    for (auto& task : batch) {
        try {
            // A throwing task is logged, and the rest of the batch still runs and is counted.
            task->Execute();
        } catch (const std::exception& e) {
            GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "MainThreadTaskManager",
                                    std::string("a main-thread task failed: ") + e.what());
        } catch (...) {
            GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "MainThreadTaskManager",
                                    "a main-thread task failed with an unknown exception");
        }
        // Each task is destroyed right after it runs, before the next one starts, rather than when
        // the whole batch ends.
        task.reset();
        ++ran;
    }
    pumping_ = false;
    return ran;
}

// Waits up to timeout for a posted task, then pumps either way. An empty queue at timeout gives 0.
std::size_t MainThreadTaskManager::WaitAndPump(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
    }
    return Pump();
}

std::size_t MainThreadTaskManager::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void MainThreadTaskManager::SetWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(handler);
}

// Must be paired with EndBackgroundWork. PumpUntilBackgroundWorkDone waits for the count to reach
// zero.
void MainThreadTaskManager::BeginBackgroundWork() {
    backgroundWork_.fetch_add(1);
}

void MainThreadTaskManager::EndBackgroundWork() {
    backgroundWork_.fetch_sub(1);
}

// Pumps in 20 ms slices, so tasks that background work posts to the main thread keep running while
// it waits. Returns true at once when the count is already 0. With a 100 ms timeout and work still
// counted, it returns false on the first check after the deadline.
bool MainThreadTaskManager::PumpUntilBackgroundWorkDone(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (backgroundWork_.load() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        WaitAndPump(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace TrelmSDK
