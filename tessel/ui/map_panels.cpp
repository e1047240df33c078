// The map's panels and its docked code editor.
#include "ui/map_panels.h"

#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"
#include "ui/osl_main_rollup.h"
#include "ui/osl_popup_editor.h"
#include "ui/shader_file_dialogs.h"

#include <trelm/core/ref_messages.h>
#include <trelm/core/weak_reference.h>
#include <trelm/ui/host_ui.h>

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>

namespace {

// The editor slot of each map with an open editor. An entry clears itself when its editor goes;
// a map reads its entry only through EditorOf, which checks that the editor is still its own.
std::map<const OSLTex*, QPointer<OSLPopupEditor>>& Editors() {
    static std::map<const OSLTex*, QPointer<OSLPopupEditor>> editors;
    return editors;
}

QWidget* MakePanel(OSLTex& map, IParamBlock2& block, MSTR& title) {
    if (&block != map.FixedBlock()) return nullptr; // the shader block has a panel of its own
    title = MapString(kResFixedBlockName);
    return new OSLMainRollup(map, block);
}

// Closes the editor's dock once its map is deleted (a scene closed), so no editor of a map that
// is gone stays on screen.
class DockCloser : public QObject, public TrelmSDK::SingleWeakRefMaker {
public:
    DockCloser(OSLTex& map, QDockWidget* dock) : QObject(dock), dock_(dock) { SetRef(&map); }
    TrelmSDK::RefResult NotifyRefChanged(const TrelmSDK::Interval&, TrelmSDK::RefTargetHandle,
                                         TrelmSDK::PartID&, TrelmSDK::RefMessage message,
                                         bool) override {
        if (message == TrelmSDK::REFMSG_TARGET_DELETED)
            QMetaObject::invokeMethod(dock_, &QDockWidget::close, Qt::QueuedConnection);
        return TrelmSDK::REF_SUCCEED;
    }

private:
    QDockWidget* dock_;
};

QString DockTitle(OSLTex& map) {
    MSTR className;
    map.GetClassName(className, true);
    return QString::fromStdWString(className + L" (" + map.GetName() + L" )");
}

// Takes an editor off the screen: its dock leaves the main window, and both go.
void Discard(OSLPopupEditor* editor) {
    if (auto* dock = qobject_cast<QDockWidget*>(editor->parentWidget())) {
        if (auto* window = qobject_cast<QMainWindow*>(dock->parentWidget()))
            window->removeDockWidget(dock);
        dock->deleteLater();
    } else {
        editor->deleteLater();
    }
}

void CodeChanged(OSLTex& map) {
    if (OSLPopupEditor* editor = EditorOf(map)) editor->Refresh(false);
}

void Notified(OSLTex& map, int code) {
    OSLPopupEditor* editor = EditorOf(map);
    if (!editor) return;
    if (code == 30) {
        if (auto* dock = qobject_cast<QDockWidget*>(editor->parentWidget()))
            dock->setWindowTitle(QString::fromStdWString(map.GetName()));
    } else if (code == 85) {
        // A fresh editor in a fresh dock, made as the rollup makes one; then the old one goes.
        Editors().erase(&map);
        OpenEditor(map);
        Discard(editor);
    }
}

} // namespace

void InstallMapPanels() {
    SetMapPanelFactory(&MakePanel);
    SetMapEditorHooks({&CodeChanged, &Notified});
}

OSLPopupEditor* EditorOf(const OSLTex& map) {
    const auto it = Editors().find(&map);
    if (it == Editors().end()) return nullptr;
    OSLPopupEditor* editor = it->second.data();
    return editor && editor->Map() == &map ? editor : nullptr;
}

OSLPopupEditor* OpenEditor(OSLTex& map) {
    QMainWindow* window = TrelmSDK::GetQMainWindow();
    if (OSLPopupEditor* open = EditorOf(map)) {
        if (auto* dock = qobject_cast<QDockWidget*>(open->parentWidget()); dock && window)
            QMetaObject::invokeMethod(window, "raiseDockWidget", Q_ARG(QDockWidget*, dock));
        open->show();
        open->raise();
        return open;
    }
    const OSLTex* key = &map;
    auto self = std::make_shared<OSLPopupEditor*>(nullptr);
    auto* editor = new OSLPopupEditor(
        &map, window,
        [key, self] {
            // Only this editor's entry: a newer editor of the map may already stand there.
            auto it = Editors().find(key);
            if (it != Editors().end() && (it->second.isNull() || it->second.data() == *self))
                Editors().erase(it);
        },
        [editorMap = TrelmSDK::WeakRef<OSLTex>(&map)] {
            if (OSLTex* m = editorMap.Get()) SaveShaderFileDialog(*m);
        });
    *self = editor;
    Editors()[&map] = editor;
    if (!window) {
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->show();
        return editor;
    }
    auto* dock = new TrelmSDK::QtrelmDockWidget(DockTitle(map), window);
    dock->setObjectName(QStringLiteral("OSLPopoutEditor"));
    dock->setAttribute(Qt::WA_DeleteOnClose);
    dock->setWidget(editor);
    new DockCloser(map, dock);
    if (!window->restoreDockWidget(dock)) {
        window->addDockWidget(Qt::LeftDockWidgetArea, dock, Qt::Horizontal);
        dock->setFloating(true);
    }
    dock->setWindowTitle(DockTitle(map));
    dock->show();
    dock->raise();
    QMetaObject::invokeMethod(window, "raiseDockWidget", Q_ARG(QDockWidget*, dock));
    return editor;
}

void CloseEditor(OSLTex& map) {
    OSLPopupEditor* editor = EditorOf(map);
    Editors().erase(&map);
    if (editor) Discard(editor);
}
