// The notification table: callbacks by code, called in registration order.
#include <trelm/core/notifications.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace TrelmSDK {

namespace {
// One registration, shared between the table and any broadcast snapshot. alive lets a broadcast
// that has already copied it skip it once it is unregistered.
struct Registration {
    NOTIFYPROC proc;
    void* param;
    int code;
    // Written under the table lock but read by BroadcastNotification without it, hence atomic.
    std::atomic<bool> alive{true};
};

struct Table {
    std::mutex mutex; // guards entries; never held while a callback runs
    std::vector<std::shared_ptr<Registration>> entries;
};

Table& Registry() {
    static auto* table = new Table; // outlives statics that unregister at exit
    return *table;
}
} // namespace

// A null proc is refused. The same (proc, param, code) triple is accepted only once, so a
// duplicate returns false.
bool RegisterNotification(NOTIFYPROC proc, void* param, int code) {
    if (!proc) return false;
    auto& t = Registry();
    std::lock_guard lock(t.mutex);
    for (auto& e : t.entries)
        if (e->proc == proc && e->param == param && e->code == code) return false;
    auto e = std::make_shared<Registration>();
    e->proc = proc, e->param = param, e->code = code;
    t.entries.push_back(std::move(e));
    return true;
}

bool UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
    auto& t = Registry();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
        auto& e = **it;
        if (e.proc == proc && e.param == param && e.code == code) {
            e.alive = false;
            t.entries.erase(it);
            return true;
        }
    }
    return false;
}

// Removes the pair's registrations for every code and returns how many were removed, 0 when none.
int UnRegisterNotification(NOTIFYPROC proc, void* param) {
    auto& t = Registry();
    std::lock_guard lock(t.mutex);
    int removed = 0;
    std::erase_if(t.entries, [&](const std::shared_ptr<Registration>& e) {
        if (e->proc != proc || e->param != param) return false;
        e->alive = false;
        ++removed;
        return true;
    });
    return removed;
}

int NumNotificationCallbacks(int code) {
    Table& t = Registry();
    std::lock_guard lock(t.mutex);
    int n = 0;
    for (const auto& e : t.entries) n += e->code == code ? 1 : 0;
    return n;
}

// Takes a snapshot under the lock and calls without it, in registration order, so callbacks may
// register or unregister. A callback added during the broadcast is not called this round. One
// removed during it is skipped through alive. The shared_ptr keeps the record valid even after it
// has been erased.
void BroadcastNotification(int code, void* callParam) {
    std::vector<std::shared_ptr<Registration>> calls;
    {
        auto& t = Registry();
        std::lock_guard lock(t.mutex);
        for (auto& e : t.entries)
            if (e->code == code) calls.push_back(e);
    }
    NotifyInfo info{code, callParam};
    for (auto& e : calls)
        if (e->alive) e->proc(e->param, &info);
}

} // namespace TrelmSDK
