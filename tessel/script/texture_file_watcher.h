// TextureFileWatcher: reloads textures whose files change on disk. It watches the image files of
// the maps' file parameters, and on a change drops the file from the texture cache, tells the
// maps that use it and asks the host to refresh its interactive render. It also closes the files
// the texture system holds open once renders stop sampling textures.
#pragma once

#include <QBasicTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <set>
#include <vector>

class OSLTex;

// One per process, made by the first Watch (or Unwatch) while textures reload on file changes
// ("autoFileUpdate") and a Qt event loop exists to deliver its events; it lives until Shutdown.
// Everything runs on the main thread: the calls, the file notifications and the timer.
class TextureFileWatcher : public QObject {
public:
    // The watcher, when it exists.
    static TextureFileWatcher* Instance();
    // Registers `map` as a user of the texture file `path` (called while its group is built).
    static void Watch(OSLTex* map, const QString& path);
    // Forgets `map` (called when it is destroyed); files left without users stop being watched.
    static void Unwatch(OSLTex* map);
    // Destroys the watcher (when the module unloads).
    static void Shutdown();

    // The timer's interval.
    static constexpr int kTickMilliseconds = 500;

    // The watched files with their users, and the changes waiting for the next tick.
    const std::map<QString, std::set<OSLTex*>>& Users() const { return users_; }
    const std::set<QString>& PendingChanges() const { return changed_; }
    QStringList WatchedFiles() const { return watcher_.files(); }

    // One tick of the timer (the timer calls it every kTickMilliseconds).
    void Tick();

    ~TextureFileWatcher() override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    TextureFileWatcher();
    static bool Enabled();
    void FileChanged(const QString& path);
    void Rewatch();

    // Paths, each with the ordered set of maps that use it.
    std::map<QString, std::set<OSLTex*>> users_;
    // Paths reported as changed and not handled yet.
    std::set<QString> changed_;
    // Set after a tick on which textures were used; the next tick without use closes the files.
    bool flushPending_ = true;
    QFileSystemWatcher watcher_;
    QBasicTimer timer_;
};
