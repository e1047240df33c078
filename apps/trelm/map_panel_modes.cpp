// --panel rollup / --panel editor: the first Tessel Map's main rollup in the map editor, or the
// code editor its rollup opens, docked beside the render view for the photograph.
#include "host_modes.h"

#include <trelm/core/class_directory.h>
#include <trelm/ui/main_window.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QToolButton>

namespace {

// The scene's first map whose class is the Tessel Map.
Texmap* FirstTesselMap(TrelmSDK::UI::MainWindow& window) {
    if (!window.Document()) return nullptr;
    for (const auto& map : window.Document()->GetScene().Maps()) {
        TrelmSDK::ClassDesc* cd =
            TrelmSDK::GetClassDirectory().FindClass(map->SuperClassID(), map->ClassID());
        if (cd && MSTR(cd->InternalName()) == L"TesselMap") return map.get();
    }
    return nullptr;
}

} // namespace

bool IsMapPanelMode(const std::string& panel) {
    return panel == "rollup" || panel == "editor";
}

bool ShowMapPanel(TrelmSDK::UI::MainWindow& window, const std::string& panel, std::string& error) {
    Texmap* map = FirstTesselMap(window);
    if (!map) {
        error = "the scene has no Tessel Map";
        return false;
    }
    if (!window.SelectMap(QString::fromStdWString(map->GetName()))) {
        error = "the Tessel Map is not listed in the scene tree";
        return false;
    }
    // Wide enough for the rollup and the host's editors of vector inputs side by side.
    if (auto* editor = window.findChild<QDockWidget*>("mapEditorDock"))
        window.resizeDocks({editor}, {560}, Qt::Horizontal);
    if (panel == "rollup") return true;
    auto* edit = window.Panel()->findChild<QToolButton*>("editbutton");
    if (!edit || !edit->isEnabled()) {
        error = "the Tessel Map's rollup offers no code editor";
        return false;
    }
    edit->click();
    auto* dock = window.findChild<QDockWidget*>("OSLPopoutEditor");
    if (!dock) {
        error = "the code editor did not open";
        return false;
    }
    // Docked, so that the window's photograph holds it.
    dock->setFloating(false);
    window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    window.resizeDocks({dock}, {560}, Qt::Horizontal);
    return true;
}
