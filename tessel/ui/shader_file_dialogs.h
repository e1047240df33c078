// The map's dialogs for shader files: load another file into the map, save its code to a file.
// The questions and file choosers they show can be replaced (scripted runs and tests).
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <vector>

class OSLTex;
struct FileFilter;

struct UserPrompts {
    // A file chosen in an open (save false) or save dialog; empty when cancelled.
    std::function<QString(bool save, const QString& title, const QString& folder,
                          const QString& filter)>
        chooseFile;
    // The button a warning box was answered with.
    std::function<QMessageBox::StandardButton(const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)>
        warn;
};

// The prompts in use: the host's dialogs unless replaced. Main thread.
UserPrompts& Prompts();

// Asks for a shader file and links the map to it in one undo step, keeping "OSLAutoUpdate";
// false when cancelled.
bool LoadShaderFileDialog(OSLTex& map);
// Asks for a file, writes "OSLCode" to it (UTF-8) and makes it the map's path in one undo step;
// false when cancelled (also at the warning about the folder of the installed shaders).
bool SaveShaderFileDialog(OSLTex& map);

// The filter list for the host's file dialog: each filter's name with its patterns.
QString QtFileFilters(const std::vector<FileFilter>& filters);
// Makes the file inputs' browse dialog (BrowseFileParameter) the host's file-open dialog, through
// Prompts().chooseFile.
void InstallImageFileChooser();
