// What the desktop host offers the panels of its modules: its main window (docks and dialogs are
// parented to it), the UI scale factor, named icons and the dock widget class of module windows.
#pragma once

#include <QtWidgets/QDockWidget>

class QIcon;
class QMainWindow;

namespace TrelmSDK {

// The host's main window; none in batch modes and tests without a window.
QMainWindow* GetQMainWindow();
// Set by the main window while it exists.
void SetQMainWindow(QMainWindow* window);

// Screen pixels per layout unit of the host's panels.
double GetUIScaleFactor();

// The host's icon called name ("Group/Icon", such as "MainUI/Link"); a null icon for an unknown
// name. Icons are drawn at any size.
QIcon GetMultiResIcon(const QString& name);

// A dock widget of the host's main window that holds a module's window.
class QtrelmDockWidget : public QDockWidget {
public:
    explicit QtrelmDockWidget(QWidget* parent = nullptr) : QDockWidget(parent) {}
    QtrelmDockWidget(const QString& title, QWidget* parent) : QDockWidget(title, parent) {}
};

} // namespace TrelmSDK
