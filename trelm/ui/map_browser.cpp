// The map browser's list, kept in step with the class directory.
#include <trelm/ui/map_browser.h>

#include <trelm/core/class_directory.h>
#include <trelm/core/material_browser.h>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <map>

namespace TrelmSDK::UI {

namespace {

// Only class entries carry this role; category branches have none, and choose ignores them.
constexpr int kClassRole = Qt::UserRole + 1; // the ClassDesc* of a class entry

QString FromWide(const MCHAR* s) {
    return s ? QString::fromWCharArray(s) : QString();
}

// Enter on a class entry chooses it, as a double click does.
class ClassList : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    std::function<void(QTreeWidgetItem*)> onEnter;

protected:
    // Both the main Return key and the keypad Enter key choose; without a current item or a
    // handler, the key goes to the normal tree handling.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem() &&
            onEnter) {
            onEnter(currentItem());
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }
};

} // namespace

MapBrowser::MapBrowser(QWidget* parent) : QWidget(parent) {
    setObjectName("mapBrowser");
    search_ = new QLineEdit(this);
    search_->setObjectName("mapBrowserSearch");
    search_->setPlaceholderText(tr("Search map classes"));
    search_->setClearButtonEnabled(true);
    auto* tree = new ClassList(this);
    tree_ = tree;
    tree_->setObjectName("mapBrowserTree");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree->onEnter = [this](QTreeWidgetItem* item) { choose(item); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(search_);
    layout->addWidget(tree_);

    connect(search_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    // Down from the search field walks into the list, so the keyboard alone can choose.
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        // Enter in the search field chooses the first visible class in sorted tree order, so
        // typing part of a name and pressing Enter picks the top match.
        for (QTreeWidgetItemIterator it(tree_, QTreeWidgetItemIterator::NotHidden); *it; ++it)
            if ((*it)->data(0, kClassRole).isValid()) {
                choose(*it);
                return;
            }
    });
    // Activation (a double click, or the platform's activation key) goes through choose, which
    // skips branch items.
    connect(tree_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { choose(item); });
    // Modules add classes from background work after start-up; the list follows them.
    poll_ = new QTimer(this);
    // Every 500 ms the list polls; Refresh returns at once while the directory's generation is
    // unchanged.
    poll_->setInterval(500);
    connect(poll_, &QTimer::timeout, this, [this] { Refresh(); });
    poll_->start();
    // Forced, so the first build happens whatever generation_ starts as.
    Refresh(true);
}

void MapBrowser::showEvent(QShowEvent* event) {
    Refresh();
    QWidget::showEvent(event);
}

// The category comes from the browser-entry interface, then from the class's own category, and
// finally falls back to "Maps"; the result is never empty.
QString MapBrowser::CategoryOf(ClassDesc* cd) {
    QString category;
    if (auto* entry = dynamic_cast<IMaterialBrowserEntryInfo*>(
            cd->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE)))
        category = FromWide(entry->GetEntryCategory());
    if (category.isEmpty()) category = FromWide(cd->Category());
    if (category.isEmpty()) category = tr("Maps");
    return category;
}

QString MapBrowser::EntryNameOf(ClassDesc* cd) {
    return FromWide(cd->ClassName());
}

void MapBrowser::Refresh(bool force) {
    const ClassDirectory& dir = GetClassDirectory();
    if (!force && dir.Generation() == generation_) return;
    generation_ = dir.Generation();
    // The selection is kept by its text; when several classes share that name, the last one built
    // is selected.
    const QString selected = tree_->currentItem() ? tree_->currentItem()->text(0) : QString();
    tree_->clear();
    // Categories are backslash-separated paths; each level is a branch of the tree.
    std::map<QString, QTreeWidgetItem*> branches;
    // For "Maps\Noise" the keys "\Maps" and "\Maps\Noise" are created once and then shared by
    // every class in them; a path with no levels returns null, and the class goes to the top
    // level.
    auto branchOf = [&](const QString& path) {
        QTreeWidgetItem* parent = nullptr;
        QString sofar;
        for (const QString& level : path.split('\\', Qt::SkipEmptyParts)) {
            sofar += '\\' + level;
            auto& item = branches[sofar];
            if (!item) {
                item = parent ? new QTreeWidgetItem(parent, {level})
                              : new QTreeWidgetItem(tree_, {level});
                // Branches are only enabled, not selectable, so the current item is always a class
                // or none.
                item->setFlags(Qt::ItemIsEnabled);
            }
            parent = item;
        }
        return parent;
    };
    for (ClassDesc* cd : dir.ClassesOfSuperClass(TEXMAP_CLASS_ID)) {
        // Classes that are not public never appear.
        if (!cd->IsPublic()) continue;
        QTreeWidgetItem* branch = branchOf(CategoryOf(cd));
        auto* item = branch ? new QTreeWidgetItem(branch, {EntryNameOf(cd)})
                            : new QTreeWidgetItem(tree_, {EntryNameOf(cd)});
        item->setData(0, kClassRole, QVariant::fromValue<void*>(cd));
        // The tooltip holds the category, which the filter also searches.
        item->setToolTip(0, CategoryOf(cd));
        if (item->text(0) == selected) tree_->setCurrentItem(item);
    }
    // Sorting orders every level by name after all items exist.
    tree_->sortItems(0, Qt::AscendingOrder);
    applyFilter();
}

void MapBrowser::applyFilter() {
    const QString text = search_->text().trimmed();
    // A class shows when its name or category holds the text; a branch while it shows a class.
    std::function<bool(QTreeWidgetItem*)> filter = [&](QTreeWidgetItem* item) {
        // With an empty search text every class shows; a branch shows only while at least one
        // class below it shows.
        bool any = false;
        if (item->data(0, kClassRole).isValid()) {
            any = text.isEmpty() || item->text(0).contains(text, Qt::CaseInsensitive) ||
                  item->toolTip(0).contains(text, Qt::CaseInsensitive);
        } else {
            // The recursive call comes first in the expression, so every child gets its hidden
            // state even after a match has been found.
            for (int i = 0; i < item->childCount(); ++i) any = filter(item->child(i)) || any;
        }
        item->setHidden(!any);
        return any;
    };
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) filter(tree_->topLevelItem(i));
    tree_->expandAll();
}

void MapBrowser::choose(QTreeWidgetItem* item) {
    // Branches and null items are ignored.
    if (!item || !item->data(0, kClassRole).isValid()) return;
    // A module may have gone since the list was built; its entries are stale then.
    if (GetClassDirectory().Generation() != generation_) {
        Refresh();
        return;
    }
    emit classChosen(static_cast<ClassDesc*>(item->data(0, kClassRole).value<void*>()));
}

} // namespace TrelmSDK::UI
