// Loading and saving the map's shader file through the host's dialogs.
#include "ui/shader_file_dialogs.h"

#include "map/file_parameter_browse.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/osl_tex_class_desc.h"

#include <trelm/config/path_config.h>
#include <trelm/core/hold.h>
#include <trelm/ui/host_ui.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>

namespace {

QString Q(const MSTR& s) {
    return QString::fromStdWString(s);
}

QString Filter() {
    // The resource's label with the .osl pattern, as a single Qt filter.
    return Q(MapString(kResShaderFileFilter)) + QStringLiteral(" (*.osl)");
}

// The folder of the shaders installed with the host.
QString InstalledShaderFolder() {
    const auto root =
        TrelmSDK::IPathConfigMgr::GetPathConfigMgr()->GetDir(TrelmSDK::APP_SYSTEM_ROOT_DIR);
    // cleanPath and a trailing slash give a folder prefix that the save dialog's startsWith test
    // can use.
    return QDir::cleanPath(QString::fromStdString(root.string())) + QStringLiteral("/OSL/");
}

// The folder a dialog opens in: that of the current path, else fallback.
QString StartFolder(const OSLTex& map, const QString& fallback) {
    const QString path = Q(map.FixedBlock()->GetStr(kOSLPath, 0));
    // An empty path means the map has no file yet, so the dialog opens in the fallback folder.
    return path.isEmpty() ? fallback : QFileInfo(path).absolutePath();
}

// Makes path the map's file in one undo step; the link state stays as it was.
void SetPath(OSLTex& map, const QString& path) {
    IParamBlock2* block = map.FixedBlock();
    theHold.Begin();
    // The link value is read before the path is set and written back afterwards, so it ends as it
    // was before.
    const int linked = block->GetInt(kOSLAutoUpdate, 0);
    block->SetValue(kOSLPath, 0, MSTR(path.toStdWString()));
    block->SetValue(kOSLAutoUpdate, 0, linked);
    theHold.Accept(MapString(kResUndoShaderChange));
}

} // namespace

UserPrompts& Prompts() {
    // Built on first use. Both members can be reassigned through the returned reference. By
    // default they show modal dialogs parented to the host's main window.
    static UserPrompts prompts{
        [](bool save, const QString& title, const QString& folder, const QString& filter) {
            QWidget* parent = TrelmSDK::GetQMainWindow();
            return save ? QFileDialog::getSaveFileName(parent, title, folder, filter)
                        : QFileDialog::getOpenFileName(parent, title, folder, filter);
        },
        [](const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
           QMessageBox::StandardButton defaultButton) {
            return QMessageBox::warning(TrelmSDK::GetQMainWindow(), title, text, buttons,
                                        defaultButton);
        }};
    return prompts;
}

bool LoadShaderFileDialog(OSLTex& map) {
    const QString file = Prompts().chooseFile(false, Q(MapString(kResLoadShaderTitle)),
                                              StartFolder(map, InstalledShaderFolder()), Filter());
    // A cancelled dialog leaves the map untouched and records no undo step.
    if (file.isEmpty()) return false;
    SetPath(map, file);
    return true;
}

bool SaveShaderFileDialog(OSLTex& map) {
    // The user's documents OSL folder is where a map without a path starts saving.
    const auto user =
        TrelmSDK::IPathConfigMgr::GetPathConfigMgr()->GetUserDir(TrelmSDK::USER_DOCUMENTS_DIR);
    const QString userFolder =
        QDir::cleanPath(QString::fromStdString(user.string())) + QStringLiteral("/OSL/");
    const QString file = Prompts().chooseFile(true, Q(MapString(kResSaveShaderTitle)),
                                              StartFolder(map, userFolder), Filter());
    if (file.isEmpty()) return false;
    // Saving under the installed shaders' folder (case-insensitive prefix) asks first. Cancel,
    // which is also the default button, returns before anything is written.
    if (file.startsWith(InstalledShaderFolder(), Qt::CaseInsensitive) &&
        Prompts().warn(Q(MapString(kResClassName)), Q(MapString(kResInstalledFolderWarning)),
                       QMessageBox::Save | QMessageBox::Cancel,
                       QMessageBox::Cancel) == QMessageBox::Cancel)
        return false;
    {
        // Closed before the map reads the file back as its new path.
        QFile out(file);
        // Truncate replaces any earlier content; the code is written as UTF-8.
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(Q(map.FixedBlock()->GetStr(kOSLCode, 0)).toUtf8());
    }
    SetPath(map, file);
    return true;
}

QString QtFileFilters(const std::vector<FileFilter>& filters) {
    QStringList out;
    for (const FileFilter& f : filters) {
        // Qt takes the patterns from the last parentheses, separated by blanks.
        QString patterns = QString::fromStdWString(f.patterns);
        // For example, name "Images (*.png;*.jpg)" with patterns "*.png;*.jpg" becomes "Images
        // (*.png *.jpg)".
        patterns.replace(';', ' ');
        QString name = QString::fromStdWString(f.name);
        const qsizetype open = name.lastIndexOf('(');
        // A name that already ends in parentheses loses them, so that the patterns do not appear
        // twice.
        if (name.endsWith(')') && open >= 0) name.truncate(open);
        out << name.trimmed() + " (" + patterns + ")";
    }
    // Qt separates filters with ";;".
    return out.join(";;");
}

void InstallImageFileChooser() {
    // The chooser returns an empty string when the dialog is cancelled.
    SetFileOpenChooser([](const MSTR& folder, const std::vector<FileFilter>& filters) {
        const QString chosen =
            Prompts().chooseFile(false, QFileDialog::tr("Choose Image File"),
                                 QString::fromStdWString(folder), QtFileFilters(filters));
        return chosen.toStdWString();
    });
}
