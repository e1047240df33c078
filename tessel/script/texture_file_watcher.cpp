// The texture file watcher's bookkeeping and its timer tick.
#include "script/texture_file_watcher.h"

#include "compile/compiled_shader_registry.h"
#include "map/osl_tex.h"
#include "runtime/shading_system.h"
#include "runtime/trelm_render_services.h"

#include <trelm/core/action_manager.h>
#include <trelm/core/core_interface.h>
#include <trelm/core/file_change_monitor.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimerEvent>

#include <OpenImageIO/texture.h>

namespace {

std::unique_ptr<TextureFileWatcher> gWatcher;

} // namespace

TextureFileWatcher::TextureFileWatcher() {
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, this,
                     [this](const QString& path) { FileChanged(path); });
    timer_.start(kTickMilliseconds, Qt::CoarseTimer, this);
}

TextureFileWatcher::~TextureFileWatcher() = default;

TextureFileWatcher* TextureFileWatcher::Instance() {
    return gWatcher.get();
}

// The watcher needs the texture reload setting on, and an event loop for its notifications and
// timer: batch tools without one (the CLI's renders) watch nothing.
bool TextureFileWatcher::Enabled() {
    return AutoFileUpdate() && QCoreApplication::instance() != nullptr;
}

void TextureFileWatcher::Watch(OSLTex* map, const QString& path) {
    if (!gWatcher) {
        if (!Enabled()) return;
        gWatcher.reset(new TextureFileWatcher());
    }
    if (!map || path.isEmpty()) return;
    if (!gWatcher->watcher_.files().contains(path)) gWatcher->watcher_.addPath(path);
    gWatcher->users_[path].insert(map);
}

void TextureFileWatcher::Unwatch(OSLTex* map) {
    if (!gWatcher) {
        if (Enabled()) gWatcher.reset(new TextureFileWatcher());
        return;
    }
    for (auto it = gWatcher->users_.begin(); it != gWatcher->users_.end();) {
        it->second.erase(map);
        if (it->second.empty()) {
            gWatcher->watcher_.removePath(it->first);
            it = gWatcher->users_.erase(it);
        } else {
            ++it;
        }
    }
}

void TextureFileWatcher::Shutdown() {
    gWatcher.reset();
}

void TextureFileWatcher::FileChanged(const QString& path) {
    changed_.insert(path);
}

void TextureFileWatcher::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        Tick();
    else
        QObject::timerEvent(event);
}

// A file replaced by a new one (written elsewhere and renamed over it, or deleted and written
// again) is no longer watched by the file system; watch it again once it is back.
void TextureFileWatcher::Rewatch() {
    const QStringList watched = watcher_.files();
    for (const auto& [path, maps] : users_)
        if (!watched.contains(path) && QFileInfo::exists(path)) watcher_.addPath(path);
}

void TextureFileWatcher::Tick() {
    // Files are closed one tick after the last tick on which textures were sampled.
    TrelmRenderServices& services = TrelmRenderServices::Instance();
    OIIO::TextureSystem* ts = GetShadingSystem(CompiledShaderRegistry::Instance())->texturesys();
    if (services.TexturesUsed()) {
        services.ClearTexturesUsed();
        flushPending_ = true;
    } else if (flushPending_) {
        if (ts) ts->close_all();
        flushPending_ = false;
    }
    Rewatch();

    if (!CompiledShaderRegistry::Instance().WatcherFlag() || changed_.empty()) return;
    auto* monitor = static_cast<TrelmSDK::IFileChangeMonitor*>(
        TrelmSDK::GetCOREInterface(TrelmSDK::FILE_CHANGE_MONITOR_INTERFACE_ID));
    if (!monitor || !monitor->IsEnabled()) return; // changes wait for monitoring to resume

    TrelmSDK::ExecuteTRELMScriptScript(
        TrelmSDK::FromUTF8("actionMan.executeAction " +
                           std::to_string(TrelmSDK::ACTION_TABLE_RENDER) + " \"" +
                           TrelmSDK::ACTION_RENDER_REFRESH + "\""),
        true);
    // Handling a change may build groups, which may watch files: work on a copy.
    const std::set<QString> changed = std::move(changed_);
    changed_.clear();
    for (const QString& path : changed) {
        if (ts) ts->invalidate(OIIO::ustring(path.toStdString()), true);
        auto it = users_.find(path);
        if (it == users_.end()) continue;
        const std::set<OSLTex*> maps = it->second;
        for (OSLTex* map : maps) map->FileChanged(TrelmSDK::FromUTF8(path.toStdString()));
    }
}
