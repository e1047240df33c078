// --panel parameters: the map editor on the first map of the scene whose class docks its own
// parameter panel (such as a Tessel Map's shader parameters), for screenshots of that panel.
#include "host_modes.h"

#include <trelm/ui/auto_ui.h>
#include <trelm/ui/main_window.h>

#include <QtWidgets/QDockWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>

QWidget* ShowParametersPanel(TrelmSDK::UI::MainWindow& window) {
    QStringList names;
    for (QTreeWidgetItemIterator it(window.SceneTree()); *it; ++it)
        if ((*it)->parent() && (*it)->parent()->data(0, Qt::UserRole) == QStringLiteral("maps"))
            names << (*it)->text(0);
    for (const QString& name : names) {
        if (!window.SelectMap(name)) continue;
        if (window.Panel()->findChild<TrelmSDK::QTrelmParamBlockWidget*>())
            return window.findChild<QDockWidget*>("mapEditorDock");
    }
    return nullptr;
}
