// Tiered execution: programs wait in a queue while the interpreter runs them; a background
// thread compiles them one at a time and publishes the machine code to the program, where the
// next execution picks it up. Also the mode names and running a compiled range.
#include "jit.h"

#include "../shading_context.h"

#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace OSL {

Program::~Program() {
    // A background compile of this program must not outlive it.
    if (tierQueue) tierQueue->forget(this);
}

namespace jit {

bool parseMode(std::string_view text, Mode& mode) {
    const std::string t = OIIO::Strutil::lower(text);
    if (t == "off" || t == "0") return mode = Mode::Off, true;
    if (t == "on" || t == "1") return mode = Mode::On, true;
    if (t == "auto" || t == "2") return mode = Mode::Auto, true;
    return false;
}

const char* modeName(Mode mode) {
    return mode == Mode::On ? "on" : mode == Mode::Auto ? "auto" : "off";
}

Mode defaultMode() {
    Mode m = Mode::Auto;
    if (const char* env = std::getenv("TESSEL_JIT")) parseMode(env, m);
    return m;
}

void runCompiled(ExecState& st, CompiledRange fn) {
    ShadingContext& ctx = *st.ctx;
    fn(&st, st.prog->instrs.data(), &ctx.loopIterations, &ctx.nesting);
}

namespace {

// Queues with a running thread. When the process exits, their threads are stopped before LLVM's
// own static objects go (a shading system that is never destroyed would otherwise be compiling
// while they are torn down).
struct LiveQueues {
    std::mutex mutex;
    std::vector<TierQueue*> queues;
};

LiveQueues& liveQueues();

void stopLiveQueues() {
    // Held throughout, so no queue is destroyed while it is being stopped here.
    std::lock_guard<std::mutex> lock(liveQueues().mutex);
    for (TierQueue* q : liveQueues().queues) q->stop();
}

LiveQueues& liveQueues() {
    static LiveQueues* live = [] {
        auto* l = new LiveQueues; // outlives every queue, whatever the destruction order
        warmUp();
        std::atexit(stopLiveQueues);
        return l;
    }();
    return *live;
}

// Exit handlers run in the reverse order of registration, interleaved with the destructors of
// static objects. Static objects LLVM makes the first time a compile takes a path would be
// destroyed before a handler registered earlier runs, so the handler is registered again after
// each of the first compiles (by then LLVM has made them; more entries cost nothing but memory).
void stopAgainAfterCompile() {
    static std::atomic<int> registered{0};
    if (registered.fetch_add(1) < 64) std::atexit(stopLiveQueues);
}

} // namespace

TierQueue::~TierQueue() {
    {
        LiveQueues& live = liveQueues();
        std::lock_guard<std::mutex> lock(live.mutex);
        std::erase(live.queues, this);
    }
    stop();
}

void TierQueue::submit(Program* prog, CompileOptions options) {
    LiveQueues& live = liveQueues();
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        if (std::find(live.queues.begin(), live.queues.end(), this) == live.queues.end())
            live.queues.push_back(this);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    m_queue.push_back(Job{prog, prog->serial, std::move(options)});
    m_pending.emplace_back(prog, prog->serial);
    if (!m_thread.joinable()) m_thread = std::thread([this] { work(); });
    m_wake.notify_one();
}

void TierQueue::forget(const Program* prog) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end();)
        it = it->prog == prog ? m_queue.erase(it) : it + 1;
    std::erase_if(m_pending, [&](const auto& p) { return p.first == prog; });
    m_idle.wait(lock, [&] { return m_busy != prog; });
}

void TierQueue::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [&] { return (m_pending.empty() || m_stopping) && !m_working; });
}

void TierQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

void TierQueue::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) break;
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = job.prog;
        m_working = true;
        lock.unlock();
        // The program is alive while it is busy here: forget() waits for it.
        std::string error;
        PreparedPtr prepared = prepareProgram(*job.prog, error);
        lock.lock();
        m_busy = nullptr;
        m_idle.notify_all();
        lock.unlock();
        std::unique_ptr<CompiledProgram> code =
            prepared ? finishProgram(std::move(prepared), job.options, error) : nullptr;
        stopAgainAfterCompile();
        lock.lock();
        auto pending = std::find(m_pending.begin(), m_pending.end(),
                                 std::pair<const Program*, uint64_t>(job.prog, job.serial));
        if (pending != m_pending.end()) {
            m_pending.erase(pending);
            // Still alive (forget() takes this lock first): publish to the executions.
            if (code) {
                stats.compiled.fetch_add(1);
                if (code->fromCache) stats.fromCache.fetch_add(1);
                stats.compileMicroseconds.fetch_add(int64_t(code->compileSeconds * 1e6));
                job.prog->compiledOwner = std::move(code);
                job.prog->compiled.store(job.prog->compiledOwner.get(), std::memory_order_release);
            } else {
                stats.failed.fetch_add(1);
                if (report)
                    report("machine code for a shader group failed, it stays interpreted: " +
                           error);
            }
        }
        m_working = false;
        m_idle.notify_all();
    }
    m_working = false;
    m_idle.notify_all();
}

} // namespace jit
} // namespace OSL
