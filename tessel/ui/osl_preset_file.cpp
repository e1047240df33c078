// Reading preset files: the header row names the columns, each further line is one preset.
#include "ui/osl_preset_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Every newline, tab and carriage return anywhere in the line is removed, then the line is split
// on commas with no quoting. "a, b" gives "a" and " b", with the leading space kept.
QStringList SplitLine(const QByteArray& line) {
    static const QRegularExpression controls(QStringLiteral("[\n\t\r]"));
    return QString::fromUtf8(line).remove(controls).split(QLatin1Char(','));
}

} // namespace

QString PresetTable::Cell(int row, int column) const {
    if (row < 0 || row >= rows.size() || column < 0 || column >= rows[row].size()) return {};
    return rows[row][column];
}

QString PresetTable::Cell(int row, const QString& columnName) const {
    const auto it = columns.find(columnName);
    return it == columns.end() ? QString() : Cell(row, it.value());
}

QString PresetFilePath(const QString& shaderPath) {
    const QFileInfo info(shaderPath);
    // completeBaseName drops only the last suffix, so "/s/wood.v2.osl" gives "/s/wood.v2.csv".
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".csv");
}

bool ReadPresetFile(const QString& path, PresetTable& table) {
    // The table is reset first, so a file that fails to open leaves it empty.
    table = PresetTable();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (!file.atEnd()) {
        const QStringList header = SplitLine(file.readLine());
        for (int i = 0; i < header.size(); ++i) table.columns.insert(header[i], i);
        table.nameColumn = table.columns.value(QStringLiteral("name"), 0);
    }
    while (!file.atEnd()) table.rows.append(SplitLine(file.readLine()));
    return true;
}
