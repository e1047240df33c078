// The UDIM pattern dialog.
#include "ui/udim_pattern_dialog.h"

#include "map/udim_paths.h"

#include <trelm/core/hold.h>

#include <OpenImageIO/imageio.h>

#include <QtWidgets/QFileDialog>

#include <vector>

QStringList UdimImageFilters() {
    // "format:ext,ext;format:ext" as OpenImageIO lists its readers' extensions.
    const QString list = QString::fromStdString(OIIO::get_string_attribute("extension_list"));
    QStringList filters, all;
    for (const QString& entry : list.split(';', Qt::SkipEmptyParts)) {
        const int colon = int(entry.indexOf(':'));
        // Entries with no format name before the colon are skipped.
        if (colon <= 0) continue;
        QStringList globs;
        for (const QString& ext : entry.mid(colon + 1).split(',', Qt::SkipEmptyParts))
            globs << "*." + ext;
        if (globs.isEmpty()) continue;
        all << globs;
        // For example, the entry "tiff:tif,tiff" gives "TIFF (*.tif *.tiff)".
        filters << entry.left(colon).toUpper() + " (" + globs.join(' ') + ")";
    }
    // The first filter gathers every extension, so the dialog opens showing all readable images.
    filters.prepend(QFileDialog::tr("All images") + " (" + all.join(' ') + ")");
    return filters;
}

bool ApplyChosenUdimFiles(TrelmSDK::IParamBlock2& block, const QString& param,
                          const QStringList& files) {
    UdimPattern pattern;
    bool ok = false;
    // One file has its pattern guessed from its own name; several have it deduced from the names
    // together. An empty list leaves ok false.
    if (files.size() == 1) {
        ok = GuessUdimPattern(files.front().toStdWString(), pattern);
    } else if (files.size() > 1) {
        std::vector<MSTR> names;
        for (const QString& f : files) names.push_back(f.toStdWString());
        ok = DeduceUdimPattern(names, pattern);
    }
    // Without a pattern, no undo step is opened.
    if (!ok) return false;
    theHold.Begin();
    const bool applied = ApplyUdimPattern(block, param.toStdWString(), pattern);
    // The hold is accepted whether or not the pattern was applied.
    theHold.Accept(QFileDialog::tr("UDIM Pattern").toStdWString());
    return applied;
}

void OpenUdimPatternDialog(QWidget* parent, TrelmSDK::IParamBlock2& block, const QString& param) {
    // Several tiles can be chosen. An empty folder argument leaves the starting folder to the
    // dialog.
    const QStringList files = QFileDialog::getOpenFileNames(
        parent, QFileDialog::tr("Choose UDIM Tiles"), QString(), UdimImageFilters().join(";;"));
    // Cancelling gives an empty list, and then nothing is applied.
    if (!files.isEmpty()) ApplyChosenUdimFiles(block, param, files);
}
