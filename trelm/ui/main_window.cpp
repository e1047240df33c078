// The desktop host's main window.
#include <trelm/ui/host_ui.h>
#include <trelm/ui/main_window.h>
#include <trelm/ui/map_browser.h>
#include <trelm/ui/render_view.h>
#include <trelm/ui/script_console.h>
#include <trelm/ui/viewport_panel.h>

#include <trelm/core/action_manager.h>
#include <trelm/core/class_directory.h>
#include <trelm/core/hold.h>
#include <trelm/core/reference_maker.h>
#include <trelm/core/reference_target.h>
#include <trelm/log/system_log.h>
#include <trelm/plugin/plugin_manager.h>
#include <trelm/scene/active_scene.h>

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTreeWidget>

namespace TrelmSDK::UI {

// Hears the change messages of the scene's maps (edits from anywhere: panels, scripts, file
// watchers) and has the render restarted. It does not keep the maps alive.
class MapWatcher : public ReferenceMaker {
public:
    // Only the maps present now are watched; a map added later must be passed to Watch, as
    // CreateMap does, or the watcher must be rebuilt, as afterScript does.
    MapWatcher(Scene& scene, std::function<void()> changed) : changed_(std::move(changed)) {
        for (const auto& map : scene.Maps()) Watch(map.get());
    }
    void Watch(Texmap* map) {
        // A null slot is added first, so ReplaceReference can store the map in it through
        // SetReference at the last index.
        refs_.push_back(nullptr);
        ReplaceReference(int(refs_.size()) - 1, map);
    }
    // Every reference is released before refs_ is destroyed.
    ~MapWatcher() override { DeleteAllRefsFromMe(); }
    int NumRefs() override { return int(refs_.size()); }
    RefTargetHandle GetReference(int i) override { return refs_[size_t(i)]; }
    bool HoldsWeakReferences() const override { return true; }
    // The window owns the watcher through a unique_ptr, so a deletion request from the reference
    // system does nothing.
    void DeleteThis() override {}
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage message,
                               bool) override {
        // Only change messages restart the render; every other message is ignored, and each one is
        // answered with success.
        if (message == REFMSG_CHANGE && changed_) changed_();
        return REF_SUCCEED;
    }

protected:
    void SetReference(int i, RefTargetHandle target) override { refs_[size_t(i)] = target; }

private:
    std::vector<RefTargetHandle> refs_;
    std::function<void()> changed_;
};

namespace {

QString Q(const MSTR& s) {
    return QString::fromStdWString(s);
}

// Only items under the Maps branch carry this role, which is how SelectMap and afterScript tell
// map items from nodes, materials and their slots.
constexpr int kMapRole = Qt::UserRole + 1; // the Texmap* of a tree item

} // namespace

MainWindow::MainWindow(const PluginManager* plugins, QWidget* parent)
    : QMainWindow(parent), plugins_(plugins) {
    setObjectName("trelmMainWindow");
    setWindowTitle("Trelm");
    // The main window is registered before any panel is built.
    SetQMainWindow(this);
    render_ = new RenderController(this);
    view_ = new RenderView(render_, this);
    setCentralWidget(view_);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName("sceneTree");
    tree_->setHeaderLabels({tr("Scene"), tr("Class")});
    sceneDock_ = new QDockWidget(tr("Scene"), this);
    sceneDock_->setObjectName("sceneDock");
    sceneDock_->setWidget(tree_);
    addDockWidget(Qt::LeftDockWidgetArea, sceneDock_);

    panel_ = new ParamBlockPanel(this);
    // The render is stopped before an edit's undo step changes a block, and afterEdit refreshes
    // the undo texts and schedules a restart.
    panel_->beforeEdit = [this] { render_->Stop(); };
    panel_->afterEdit = [this] {
        updateActions();
        SceneChanged();
    };
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("mapEditor");
    scroll->setWidgetResizable(true);
    scroll->setWidget(panel_);
    editorDock_ = new QDockWidget(tr("Map Editor"), this);
    editorDock_->setObjectName("mapEditorDock");
    editorDock_->setWidget(scroll);
    editorDock_->setMinimumWidth(320);
    addDockWidget(Qt::RightDockWidgetArea, editorDock_);

    messages_ = new MessageWindow(this);
    messageDock_ = new QDockWidget(tr("Messages"), this);
    messageDock_->setObjectName("messageDock");
    messageDock_->setWidget(messages_);
    addDockWidget(Qt::BottomDockWidgetArea, messageDock_);

    browser_ = new MapBrowser(this);
    browserDock_ = new QDockWidget(tr("Map Browser"), this);
    browserDock_->setObjectName("mapBrowserDock");
    browserDock_->setWidget(browser_);
    addDockWidget(Qt::LeftDockWidgetArea, browserDock_);
    // The browser shares the scene dock's tab area, and raising the scene dock makes its tab the
    // one shown first.
    tabifyDockWidget(sceneDock_, browserDock_);
    sceneDock_->raise();
    // A class picked in the browser becomes a new map in the open scene; a failure is reported in
    // a warning box and also logged by CreateMap.
    connect(browser_, &MapBrowser::classChosen, this, [this](ClassDesc* cd) {
        QString error;
        if (!CreateMap(cd, &error)) QMessageBox::warning(this, tr("New Map"), error);
    });

    console_ = new ScriptConsole(this);
    consoleDock_ = new QDockWidget(tr("Script Console"), this);
    consoleDock_->setObjectName("scriptConsoleDock");
    consoleDock_->setWidget(console_);
    addDockWidget(Qt::BottomDockWidgetArea, consoleDock_);
    tabifyDockWidget(messageDock_, consoleDock_);
    messageDock_->raise();

    // The viewport draws on the Vulkan device, opened only once the panel is first shown, so
    // that a machine without one starts (and renders) as before.
    viewport_ = new ViewportPanel(this);
    // The viewport goes below the map editor and starts hidden; the View menu or ShowPanel brings
    // it up.
    viewportDock_ = new QDockWidget(tr("Viewport"), this);
    viewportDock_->setObjectName("Viewport");
    viewportDock_->setWidget(viewport_);
    addDockWidget(Qt::RightDockWidgetArea, viewportDock_);
    splitDockWidget(editorDock_, viewportDock_, Qt::Vertical);
    viewportDock_->hide();
    // After each console run, the tree, watcher and panel are brought up to date.
    connect(console_, &ScriptConsole::ran, this, [this] { afterScript(); });

    status_ = new QLabel(this);
    status_->setObjectName("renderStatus");
    statusBar()->addWidget(status_, 1);
    // Passes are counted from zero and shown from one; the final pass leaves the text to the
    // finished handler.
    connect(render_, &RenderController::imageUpdated, this, [this](int pass, bool final) {
        if (!final) status_->setText(tr("Rendering: pass %1").arg(pass + 1));
    });
    // The time is printed without decimals, so 1234.6 ms shows as "1235 ms".
    connect(render_, &RenderController::finished, this, [this](double ms) {
        const QSize s = render_->FinalSize();
        status_->setText(
            tr("Rendered %1 x %2 in %3 ms").arg(s.width()).arg(s.height()).arg(ms, 0, 'f', 0));
    });
    connect(render_, &RenderController::failed, this,
            [this](const QString& e) { status_->setText(tr("Render failed: %1").arg(e)); });
    // A null item (the tree was cleared) and items without the map role both give a null map, so
    // the panel shows its placeholder.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        auto* map = item ? static_cast<Texmap*>(item->data(0, kMapRole).value<void*>()) : nullptr;
        panel_->SetObject(map, map ? item->text(0) : QString());
    });

    // The menus must exist before any call to updateActions, which uses undo_, redo_ and save_.
    buildMenus();
    panel_->SetObject(nullptr);
    resize(1280, 800);
    // The render view gets most of the window; the message window a few lines.
    resizeDocks({messageDock_}, {150}, Qt::Vertical);
    // The scene and editor docks get widths of 240 and 380 px; the render view takes the rest.
    resizeDocks({sceneDock_, editorDock_}, {240, 380}, Qt::Horizontal);
    // The host's "refresh the interactive render" action (what a texture file change asks for).
    ActionManager::Instance().RegisterAction(ACTION_TABLE_RENDER, ACTION_RENDER_REFRESH,
                                             [this] { SceneChanged(); });
}

MainWindow::~MainWindow() {
    // The refresh action is removed first, so it cannot reach the window while the window is being
    // torn down.
    ActionManager::Instance().UnregisterAction(ACTION_TABLE_RENDER, ACTION_RENDER_REFRESH);
    CloseScene();
    // The slot is cleared only if it still names this window, so a newer window registered
    // meanwhile keeps its entry.
    if (GetQMainWindow() == this) SetQMainWindow(nullptr);
}

// A null dock is ignored; a floating dock is its own window, so it also gets activated.
void MainWindow::raiseDockWidget(QDockWidget* dock) {
    if (!dock) return;
    dock->show();
    dock->raise();
    if (dock->isFloating()) dock->activateWindow();
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open Scene..."), this, &MainWindow::openDialog);
    open->setShortcut(QKeySequence::Open);
    save_ = file->addAction(tr("Save Scene &As..."), this, &MainWindow::saveDialog);
    save_->setShortcut(QKeySequence::SaveAs);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    undo_ = edit->addAction(tr("&Undo"), this, &MainWindow::Undo);
    undo_->setObjectName("undoAction");
    undo_->setShortcut(QKeySequence::Undo);
    redo_ = edit->addAction(tr("&Redo"), this, &MainWindow::Redo);
    redo_->setObjectName("redoAction");
    redo_->setShortcut(QKeySequence::Redo);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // One toggle per dock, in the same order that ShowPanel searches.
    for (QDockWidget* dock :
         {sceneDock_, browserDock_, editorDock_, messageDock_, consoleDock_, viewportDock_})
        view->addAction(dock->toggleViewAction());
    updateActions();
}

// The texts carry the step names, so a step named "Change Scale" reads "&Undo Change Scale";
// saving needs an open document.
void MainWindow::updateActions() {
    undo_->setEnabled(theHold.NumUndoSteps() > 0);
    undo_->setText(theHold.NumUndoSteps() > 0 ? tr("&Undo %1").arg(Q(theHold.UndoName()))
                                              : tr("&Undo"));
    redo_->setEnabled(theHold.NumRedoSteps() > 0);
    redo_->setText(theHold.NumRedoSteps() > 0 ? tr("&Redo %1").arg(Q(theHold.RedoName()))
                                              : tr("&Redo"));
    save_->setEnabled(document_ != nullptr);
}

void MainWindow::CloseScene() {
    // The render and the viewport let go of the scene first, so nothing reads it while it is taken
    // apart.
    render_->SetScene(nullptr);
    viewport_->SetScene(nullptr);
    // The active scene is cleared only when it is this document's scene.
    if (document_ && GetActiveScene() == &document_->GetScene()) SetActiveScene(nullptr);
    // The panel and the tree hold raw Texmap pointers, so they are emptied before the watcher and
    // the document go.
    panel_->SetObject(nullptr);
    tree_->clear();
    watcher_.reset();
    // The undo history is dropped along with the scene.
    theHold.ClearStacks();
    document_.reset();
    updateActions();
}

// The new file is opened before the current scene is closed, so a file that fails to open leaves
// the current scene shown; the reason goes to error, if given, and to the system log.
bool MainWindow::OpenScene(const QString& path, QString* error) {
    std::string why;
    auto doc = SceneDocument::Open(path.toStdString(), why);
    if (!doc) {
        if (error) *error = QString::fromStdString(why);
        GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "Trelm", why);
        return false;
    }
    CloseScene();
    document_ = std::move(doc);
    watcher_ = std::make_unique<MapWatcher>(document_->GetScene(), [this] { SceneChanged(); });
    // For a path ending in room.json, the title becomes "room.json - Trelm".
    setWindowTitle(QString::fromStdString(document_->Path().filename().string()) + " - Trelm");
    fillTree();
    // Scripts (the console's too) work on the scene the window shows.
    SetActiveScene(&document_->GetScene());
    // The render gets the scene before it restarts, and the viewport gets it afterwards;
    // updateActions enables Save.
    render_->SetScene(&document_->GetScene());
    render_->Restart();
    viewport_->SetScene(&document_->GetScene());
    updateActions();
    emit sceneOpened();
    return true;
}

// Without a document, nothing is written and error says so; a failed save is also logged, and the
// title then stays as it was.
bool MainWindow::SaveSceneAs(const QString& path, QString* error) {
    if (!document_) {
        if (error) *error = tr("No scene is open");
        return false;
    }
    std::string why;
    if (!document_->SaveAs(path.toStdString(), why)) {
        if (error) *error = QString::fromStdString(why);
        GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "Trelm", why);
        return false;
    }
    // The title is taken from Path() after SaveAs.
    setWindowTitle(QString::fromStdString(document_->Path().filename().string()) + " - Trelm");
    return true;
}

// Builds three top-level branches: nodes with their material names, materials with their filled
// sub-map slots, and the scene's maps; only the map items carry kMapRole, so slot entries open no
// panel.
void MainWindow::fillTree() {
    tree_->clear();
    Scene& scene = document_->GetScene();
    auto* nodes = new QTreeWidgetItem(tree_, {tr("Nodes")});
    for (const auto& node : scene.Nodes()) {
        QString mtl = node->GetMtl() ? QString::fromStdString(node->GetMtl()->name) : QString();
        new QTreeWidgetItem(nodes, {Q(node->GetName()), mtl});
    }
    auto* materials = new QTreeWidgetItem(tree_, {tr("Materials")});
    for (const auto& m : scene.Materials()) {
        auto* item = new QTreeWidgetItem(materials, {QString::fromStdString(m->name)});
        for (int s = 0; s < m->NumSubTexmaps(); ++s)
            if (Texmap* map = m->GetSubTexmap(s))
                new QTreeWidgetItem(item, {QString::fromLatin1(Material::GetSubTexmapSlotName(s)) +
                                           ": " + Q(map->GetName())});
    }
    auto* maps = new QTreeWidgetItem(tree_, {tr("Maps")});
    // The Maps branch is marked with the plain user role, separate from kMapRole.
    maps->setData(0, Qt::UserRole, QStringLiteral("maps"));
    for (const auto& map : scene.Maps()) {
        MSTR cls;
        map->GetClassName(cls);
        auto* item = new QTreeWidgetItem(maps, {Q(map->GetName()), Q(cls)});
        item->setData(0, kMapRole, QVariant::fromValue<void*>(map.get()));
    }
    tree_->expandAll();
    tree_->resizeColumnToContents(0);
}

// The search runs in tree order over map items only and stops at the first exact name match; it
// returns false when no map has that name.
bool MainWindow::SelectMap(const QString& name) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, kMapRole).isValid() && (*it)->text(0) == name) {
            tree_->setCurrentItem(*it);
            editorDock_->show();
            editorDock_->raise();
            return true;
        }
    return false;
}

Texmap* MainWindow::CreateMap(ClassDesc* cd, QString* error) {
    auto fail = [&](const QString& why) -> Texmap* {
        if (error) *error = why;
        GetSystemLog().LogEntry(SYSLOG_ERROR, NO_DIALOG, "Trelm", why.toStdString());
        return nullptr;
    };
    // Each refusal is logged and returned through error; no scene change happens before
    // render_->Stop.
    if (!document_) return fail(tr("Open a scene before creating maps"));
    if (!cd || cd->SuperClassID() != TEXMAP_CLASS_ID) return fail(tr("Not a map class"));
    const QString className = QString::fromWCharArray(cd->ClassName());
    if (!cd->OkToCreate()) return fail(tr("The class %1 refuses creation").arg(className));
    // The render is stopped before the scene is touched, since its threads read the maps.
    render_->Stop();
    Animatable* made = cd->Create(false);
    auto* map = dynamic_cast<Texmap*>(made);
    if (!map) {
        // An object that is not a Texmap is deleted again, so it does not leak.
        if (made) made->DeleteThis();
        return fail(tr("The class %1 made no map").arg(className));
    }
    Scene& scene = document_->GetScene();
    QString name = className;
    // The class name is taken when free, otherwise the first free suffixed name: with "Checker"
    // and "Checker 2" taken, the map is named "Checker 3".
    for (int n = 2; scene.FindMap(name.toStdString()); ++n)
        name = className + " " + QString::number(n);
    map->SetName(name.toStdWString());
    // Maps are not taken out of a scene again, so adding one is no undo step.
    scene.AddMap(std::shared_ptr<Texmap>(map, [](Texmap* t) { t->DeleteMe(); }));
    // The new map is passed to the watcher, which only picked up the maps present when it was
    // built.
    watcher_->Watch(map);
    fillTree();
    SelectMap(name);
    updateActions();
    SceneChanged();
    return map;
}

void MainWindow::SetScriptRunner(
    std::function<bool(const std::string&, std::string&, std::string&)> run) {
    // An empty runner detaches the console's runner completely.
    if (!run) {
        console_->SetRunner(nullptr);
        return;
    }
    console_->SetRunner([this, run = std::move(run)](const std::string& code, std::string& output,
                                                     std::string& error) {
        // Scripts change maps the render threads read.
        render_->Stop();
        return run(code, output, error);
    });
}

// The watcher is rebuilt rather than extended, since the script may have added maps it never saw;
// the selection is restored by name.
void MainWindow::afterScript() {
    // A script may have added maps or changed any of them: the tree, the watcher and the shown
    // panel follow, the selection stays where it was.
    if (document_) {
        const QTreeWidgetItem* current = tree_->currentItem();
        const QString selected =
            current && current->data(0, kMapRole).isValid() ? current->text(0) : QString();
        watcher_ = std::make_unique<MapWatcher>(document_->GetScene(), [this] { SceneChanged(); });
        fillTree();
        if (!selected.isEmpty()) SelectMap(selected);
        // The panel is rebuilt even when the selected map kept its name, since its values may have
        // changed.
        panel_->Rebuild();
    }
    updateActions();
    SceneChanged();
}

// A dock is matched by object name or by title, ignoring case, so "viewport" and "map editor" both
// work; any other name is tried as a map name.
bool MainWindow::ShowPanel(const QString& name) {
    for (QDockWidget* dock :
         {sceneDock_, browserDock_, editorDock_, messageDock_, consoleDock_, viewportDock_})
        if (dock->objectName().compare(name, Qt::CaseInsensitive) == 0 ||
            dock->windowTitle().compare(name, Qt::CaseInsensitive) == 0) {
            dock->show();
            dock->raise();
            return true;
        }
    return SelectMap(name);
}

// Calls are merged: all the change messages of one event-loop turn, such as fifty from one script,
// lead to a single timer callback and so to one restart.
void MainWindow::SceneChanged() {
    if (restartPending_) return;
    restartPending_ = true;
    QTimer::singleShot(0, this, [this] {
        restartPending_ = false;
        // A change from anywhere (a module's panel too) may have added an undo step, or given
        // the shown map new blocks; it is complete by now.
        updateActions();
        panel_->RebuildIfBlocksChanged();
        // Without a document there is nothing to render, but the viewport and actions still
        // refresh.
        if (document_) render_->Restart();
        viewport_->Refresh();
    });
}

void MainWindow::afterUndoRedo() {
    // Undo may have changed the values of the shown blocks, so the panel is rebuilt
    // unconditionally.
    panel_->Rebuild();
    updateActions();
    SceneChanged();
}

void MainWindow::Undo() {
    render_->Stop();
    // The render was stopped before the undo; when nothing was undone, SceneChanged still restarts
    // it.
    if (theHold.Undo())
        afterUndoRedo();
    else
        SceneChanged();
}

void MainWindow::Redo() {
    render_->Stop();
    if (theHold.Redo())
        afterUndoRedo();
    else
        SceneChanged();
}

void MainWindow::openDialog() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open Scene"), QString(),
                                     tr("Scenes (*.json *.trelm);;Scene descriptions (*.json);;"
                                        "Binary scenes (*.trelm)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!OpenScene(path, &error)) QMessageBox::warning(this, tr("Open Scene"), error);
}

void MainWindow::saveDialog() {
    // The save dialog opens at the current document's path.
    const QString start =
        document_ ? QString::fromStdString(document_->Path().string()) : QString();
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Scene As"), start,
                                     tr("Scene descriptions (*.json);;Binary scenes (*.trelm)"));
    if (path.isEmpty()) return;
    QString error;
    if (!SaveSceneAs(path, &error)) QMessageBox::warning(this, tr("Save Scene"), error);
}

} // namespace TrelmSDK::UI
