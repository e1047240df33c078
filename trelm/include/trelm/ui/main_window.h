// The desktop host's main window: scene tree, render view, map editor, message window, with
// opening and saving scenes and undo.
#pragma once

// moc need not read the SDK (nor the standard headers below it).
#ifndef Q_MOC_RUN
#include <trelm/ui/message_window.h>
#include <trelm/ui/param_block_panel.h>
#include <trelm/ui/render_controller.h>
#include <trelm/ui/scene_document.h>
#endif

#include <QtWidgets/QMainWindow>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QDockWidget;
class QLabel;
class QTreeWidget;

namespace TrelmSDK {
class PluginManager;
class ClassDesc;
class Texmap;
} // namespace TrelmSDK

namespace TrelmSDK::UI {

class RenderView;
class MapWatcher;
class MapBrowser;
class ScriptConsole;
class ViewportPanel;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // plugins (may be none) names the module of each class in the window's listings.
    explicit MainWindow(const PluginManager* plugins = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens a scene file in place of the current one; false (message in error) on failure.
    bool OpenScene(const QString& path, QString* error = nullptr);
    bool SaveSceneAs(const QString& path, QString* error = nullptr);
    // Closes the scene: its maps are deleted and the undo stack, which may refer to them, cleared.
    void CloseScene();

    SceneDocument* Document() const { return document_.get(); }
    RenderController* Render() const { return render_; }
    RenderView* View() const { return view_; }
    ParamBlockPanel* Panel() const { return panel_; }
    MessageWindow* Messages() const { return messages_; }
    QTreeWidget* SceneTree() const { return tree_; }
    MapBrowser* Browser() const { return browser_; }
    ScriptConsole* Console() const { return console_; }
    ViewportPanel* Viewport() const { return viewport_; }
    // Gives the script console its runtime (the application's embedded interpreter). The
    // window stops the render around each input and shows what the script changed.
    void SetScriptRunner(std::function<bool(const std::string&, std::string&, std::string&)> run);

    // Adds a new map of the class to the open scene under a name no other map has, and shows it
    // in the scene tree and map editor; none (reported) without a scene or when the class makes
    // no map.
    Texmap* CreateMap(ClassDesc* cd, QString* error = nullptr);

    // Shows a map of the scene in the map editor (and selects it in the tree); false when the
    // scene has no map of that name.
    bool SelectMap(const QString& name);
    // Shows and raises a panel: a dock by object name or title ("Scene", "Map Editor",
    // "Messages", "Map Browser", "Viewport"), or a map by name; false when nothing has that name.
    bool ShowPanel(const QString& name);

    void Undo();
    void Redo();
    // Restarts the render and redraws the viewport after a change to the scene (coalesced; main
    // thread).
    void SceneChanged();

public slots:
    // Shows a dock (a module's window) and brings it to the front, also when it floats.
    void raiseDockWidget(QDockWidget* dock);

signals:
    void sceneOpened();

private:
    void buildMenus();
    void fillTree();
    void afterUndoRedo();
    void updateActions();
    void openDialog();
    void saveDialog();

    const PluginManager* plugins_;
    std::unique_ptr<SceneDocument> document_;
    std::unique_ptr<MapWatcher> watcher_;
    RenderController* render_;
    RenderView* view_;
    ParamBlockPanel* panel_;
    MessageWindow* messages_;
    QTreeWidget* tree_;
    void afterScript();

    MapBrowser* browser_;
    ScriptConsole* console_;
    ViewportPanel* viewport_;
    QDockWidget *sceneDock_, *editorDock_, *messageDock_, *browserDock_, *consoleDock_,
        *viewportDock_;
    QAction *undo_, *redo_, *save_;
    QLabel* status_;
    bool restartPending_ = false;
};

} // namespace TrelmSDK::UI
