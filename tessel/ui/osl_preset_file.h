// Preset files of a shader: a CSV file beside the shader file whose header names the shader
// inputs and whose rows are named sets of their values in text form. Needs only Qt Core.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct PresetTable {
    QMap<QString, int> columns; // column name -> column number (a repeated name: the last)
    QList<QStringList> rows;    // in file order
    int nameColumn = 0;         // the column called "name", else the first

    QString DisplayName(int row) const { return Cell(row, nameColumn); }
    // The cell of row in a column; empty for an unknown column or a short row.
    QString Cell(int row, int column) const;
    QString Cell(int row, const QString& columnName) const;
};

// The preset file of a shader file: the same folder and name, with the extension ".csv".
QString PresetFilePath(const QString& shaderPath);
// Reads a preset file; false when it cannot be opened.
bool ReadPresetFile(const QString& path, PresetTable& table);
