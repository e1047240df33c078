// The map browser: every texture-map class of the class directory (built-in, plug-in and those
// modules add while the host runs), grouped by material-browser category and searchable.
#pragma once

#ifndef Q_MOC_RUN
#include <trelm/core/class_desc.h>
#endif

#include <QtWidgets/QWidget>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

namespace TrelmSDK::UI {

class MapBrowser : public QWidget {
    Q_OBJECT
public:
    explicit MapBrowser(QWidget* parent = nullptr);

    // Rebuilds the list when the class directory changed since the last build (or force).
    void Refresh(bool force = false);
    // The category a class is listed under: its material-browser entry's category when it has
    // one, else the class's own category; "Maps" when both are empty.
    static QString CategoryOf(ClassDesc* cd);
    // The name a class is listed under: its class name.
    static QString EntryNameOf(ClassDesc* cd);

    QLineEdit* SearchField() const { return search_; }
    QTreeWidget* ClassTree() const { return tree_; }

signals:
    // The user chose a class (double click or Enter on its entry).
    void classChosen(TrelmSDK::ClassDesc* cd);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyFilter();
    void choose(QTreeWidgetItem* item);

    QLineEdit* search_;
    QTreeWidget* tree_;
    QTimer* poll_;
    unsigned generation_ = ~0u;
};

} // namespace TrelmSDK::UI
