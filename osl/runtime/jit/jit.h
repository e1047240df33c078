// The machine-code back end: a group's program compiled with LLVM (ORC LLJIT) to one native
// function per instruction range that runLayer runs (each layer's parameter-init ranges and main
// code). Control flow becomes branches; the hot kernels (arithmetic, comparisons, assignments,
// components, derivatives as values) are written out inline with the same operations in the same
// order as the interpreter's kernels; every other op calls its kernel through the instruction
// table. Nothing in the code depends on where the process loaded, so the object code of a program
// can be kept on disk and reused by a later process.
#pragma once

#include "program.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OSL::jit {

// When groups get machine code: never, before the group is first run, or in the background
// while the interpreter runs the group (the machine code takes over between executions).
enum class Mode : int { Off = 0, On = 1, Auto = 2 };

// "off", "on", "auto" (or 0, 1, 2); false for anything else.
bool parseMode(std::string_view text, Mode& mode);
const char* modeName(Mode mode);

// The mode the shading system starts with: TESSEL_JIT from the environment when it names one,
// else Auto.
Mode defaultMode();

struct CompileOptions {
    std::string cacheDir; // object code kept here by content key; empty: no disk cache
};

// Compiles `prog` to machine code. Null with the reason when it cannot (the program then stays
// interpreted). Safe to call from any thread while other threads execute the program.
std::unique_ptr<CompiledProgram> compileProgram(const Program& prog, const CompileOptions& options,
                                                std::string& error);

// The same in two steps: the IR, which reads the program (quick), then optimising, code
// generation and linking, which do not.
struct PreparedProgram;
struct PreparedDeleter {
    void operator()(PreparedProgram* p) const;
};
using PreparedPtr = std::unique_ptr<PreparedProgram, PreparedDeleter>;
PreparedPtr prepareProgram(const Program& prog, std::string& error);
std::unique_ptr<CompiledProgram> finishProgram(PreparedPtr prepared, const CompileOptions& options,
                                               std::string& error);

// Starts LLVM and runs one small compile, so that the static objects LLVM makes on first use
// exist before the caller registers anything to run at exit.
void warmUp();

// Runs a compiled range in place of runRange(st, begin, end).
void runCompiled(ExecState& st, CompiledRange fn);

// Totals over a shading system's compilations, for statistics.
struct Stats {
    std::atomic<int> compiled{0}, failed{0}, fromCache{0};
    std::atomic<int64_t> compileMicroseconds{0};
};

// Compiles programs on a background thread, one at a time, oldest first. Programs tell the
// queue when they go (Program's destructor): a program is never read after it is freed (one
// whose IR is being generated when it goes is waited for, a few milliseconds at most), and code
// finished for a program that went is dropped.
class TierQueue {
public:
    TierQueue() = default;
    ~TierQueue();
    TierQueue(const TierQueue&) = delete;
    TierQueue& operator=(const TierQueue&) = delete;

    void submit(Program* prog, CompileOptions options);
    void forget(const Program* prog);
    // Blocks until nothing is queued or being compiled (tests, statistics, shutdown).
    void waitIdle();
    // Stops the thread; queued programs stay interpreted.
    void stop();

    Stats stats;
    // Where failures are reported (the shading system's warning); set before the first submit.
    std::function<void(const std::string&)> report;

private:
    void work();
    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    struct Job {
        Program* prog;
        uint64_t serial; // tells a program from a later one at the same address
        CompileOptions options;
    };
    std::deque<Job> m_queue;
    std::vector<std::pair<const Program*, uint64_t>> m_pending; // submitted, not yet published
    const Program* m_busy = nullptr;                            // its IR is being generated
    bool m_working = false;                                     // a job is in hand
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace OSL::jit
