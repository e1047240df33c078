// The file-change monitor on Linux: inotify on the folders of watched files, delivered through
// the main-thread task queue.
#include <trelm/core/file_change_monitor.h>
#include <trelm/core/main_thread.h>
#include <trelm/core/sdk_errors.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace TrelmSDK {

namespace {

// Only finished writes and files moved into the folder count as changes. A save done by writing a
// temporary file and renaming it arrives as IN_MOVED_TO with the final name.
constexpr uint32_t kChangeEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

MSTR ErrnoText() {
    return FromUTF8(std::strerror(errno));
}

} // namespace

FileChangeMonitor& FileChangeMonitor::Instance() {
    // Never destroyed: its reader thread may still be waiting while the process exits.
    static FileChangeMonitor* monitor = [] {
        auto* created = new FileChangeMonitor;
        RegisterCOREInterface(created);
        return created;
    }();
    return *monitor;
}

namespace {
// Makes the monitor reachable through GetCOREInterface from the start of a host process.
[[maybe_unused]] const bool registeredAtStart = (FileChangeMonitor::Instance(), true);
} // namespace

// self_ holds a pointer to this monitor. Posted tasks reach it only through a weak_ptr, so once
// the destructor resets it, deliveries still in the queue do nothing.
FileChangeMonitor::FileChangeMonitor() : self_(std::make_shared<FileChangeMonitor*>(this)) {
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // When either descriptor cannot be created, no reader thread is started.
    if (inotifyFd_ < 0 || wakeFd_ < 0) {
        ReportSDKError(L"File change monitor: cannot start (" + ErrnoText() + L")");
        return;
    }
    reader_ = std::thread([this] { readLoop(); });
}

// The order matters. First unregister. Then reset self_ so queued tasks no longer reach this
// monitor. Then wake the reader through the eventfd and join it, and only after that close the
// descriptors it polls.
FileChangeMonitor::~FileChangeMonitor() {
    UnregisterCOREInterface(this);
    self_.reset();
    if (reader_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
        reader_.join();
    }
    if (inotifyFd_ >= 0) close(inotifyFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

FileWatchHandle FileChangeMonitor::AddWatch(const MSTR& path, FileChangeCallback callback,
                                            void* param) {
    if (!callback || path.empty()) {
        ReportSDKError(L"File change monitor: a watch needs a path and a callback");
        return 0;
    }
    if (inotifyFd_ < 0) {
        ReportSDKError(L"File change monitor: not running, cannot watch '" + path + L"'");
        return 0;
    }
    std::error_code ec;
    // inotify watches folders, not files, so the path is made absolute and normalised. For
    // example, "a/../b.txt" becomes the current folder plus "b.txt": that folder is watched, and
    // the name "b.txt" is matched against event names.
    std::filesystem::path file = std::filesystem::absolute(std::filesystem::path(ToUTF8(path)), ec);
    file = file.lexically_normal();
    if (ec || !file.has_filename()) {
        ReportSDKError(L"File change monitor: '" + path + L"' does not name a file");
        return 0;
    }
    const std::filesystem::path folder = file.parent_path();
    // inotify returns the same descriptor for a folder that is already watched, so files in one
    // folder share one wd. folderUsers_ counts how many watches use it.
    const int wd = inotify_add_watch(inotifyFd_, folder.c_str(), kChangeEvents | IN_ONLYDIR);
    if (wd < 0) {
        ReportSDKError(L"File change monitor: cannot watch the folder of '" + path + L"' (" +
                       ErrnoText() + L")");
        return 0;
    }
    std::lock_guard lock(mutex_);
    // 0 is the failure value returned above.
    const FileWatchHandle handle = nextHandle_++;
    watches_.emplace(handle,
                     Watch{path, folder, file.filename().string(), wd, callback, param, false});
    ++folderUsers_[wd];
    return handle;
}

bool FileChangeMonitor::RemoveWatch(FileWatchHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(handle);
    if (it == watches_.end()) return false;
    const int wd = it->second.folderWatch;
    watches_.erase(it);
    // The folder watch itself is removed only when the last file watched in that folder is
    // removed.
    if (--folderUsers_[wd] == 0) {
        folderUsers_.erase(wd);
        inotify_rm_watch(inotifyFd_, wd);
    }
    return true;
}

int FileChangeMonitor::WatchCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(watches_.size());
}

// Blocks in poll on both descriptors. Any readiness of the wake eventfd ends the loop, and so does
// a poll error other than EINTR.
void FileChangeMonitor::readLoop() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // The inotify descriptor is non-blocking, so this drains every pending event until read
        // returns 0 or fails with EAGAIN.
        for (;;) {
            const ssize_t n = read(inotifyFd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events with no name concern the folder itself and are skipped. Each record is a
                // header followed by len name bytes, so the offset advances by both.
                if (ev->len > 0 && (ev->mask & kChangeEvents)) dispatch(ev->wd, ev->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }
}

// Coalesces bursts. While a watch is queued it gets no second task until deliver clears the flag,
// so several quick writes to one file give one callback.
void FileChangeMonitor::dispatch(int folderWatch, const std::string& name) {
    std::lock_guard lock(mutex_);
    for (auto& [handle, watch] : watches_) {
        if (watch.folderWatch != folderWatch || watch.fileName != name || watch.queued) continue;
        watch.queued = true;
        std::weak_ptr<FileChangeMonitor*> alive = self_;
        PostToMainThread([alive, h = handle] {
            if (auto self = alive.lock()) (*self)->deliver(h);
        });
    }
}

// Runs on the main thread. The callback, param and path are copied under the lock and the callback
// is called after the lock is released, so it may add or remove watches. A watch removed before
// delivery is not found, and nothing is called.
void FileChangeMonitor::deliver(FileWatchHandle handle) {
    FileChangeCallback callback = nullptr;
    void* param = nullptr;
    MSTR path;
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(handle);
        if (it == watches_.end()) return;
        it->second.queued = false;
        callback = it->second.callback;
        param = it->second.param;
        path = it->second.path;
    }
    // When enabled_ is off, the change is dropped. queued was already cleared, so later changes
    // are still delivered.
    if (enabled_.load()) callback(path, param);
}

} // namespace TrelmSDK
