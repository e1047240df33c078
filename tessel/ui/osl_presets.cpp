// Applying a preset to the shader block.
#include "ui/osl_presets.h"

#include "compile/oslc_error_handler.h"

#include <trelm/params/iparam_block2.h>

using namespace TrelmSDK;

namespace {

// At least n numbers separated by blanks; false (nothing set) when fewer are given.
bool Numbers(const QString& cell, int n, float* out) {
    // Splits on single spaces, so "1  2 3" gives an empty part, which reads as 0. Parts past n are
    // ignored, and text that is not a number also becomes 0.
    const QStringList parts = cell.split(QLatin1Char(' '));
    if (parts.size() < n) return false;
    for (int i = 0; i < n; ++i) out[i] = parts[i].toFloat();
    return true;
}

// A decimal integer is taken as is; otherwise "true" or "yes" in any case gives 1 and anything
// else gives 0 (for example, "on" or "1.5").
int IntegerOf(const QString& cell) {
    bool ok = false;
    const int value = cell.toInt(&ok, 10);
    if (ok) return value;
    const QString word = cell.toLower();
    return word == QLatin1String("true") || word == QLatin1String("yes") ? 1 : 0;
}

void SetFromCell(IParamBlock2& block, const ParamDef& def, const QString& cell) {
    float v[4] = {0, 0, 0, 0};
    if (def.IsTab()) return;
    switch (BaseType(def.type)) {
    case TYPE_FLOAT:
    case TYPE_WORLD:
        // toFloat gives 0 for text that is not a number.
        block.SetValue(def.ID, 0, cell.toFloat());
        break;
    case TYPE_INT:
        block.SetValue(def.ID, 0, IntegerOf(cell));
        break;
    case TYPE_POINT3:
        if (Numbers(cell, 3, v)) block.SetValue(def.ID, 0, Point3(v[0], v[1], v[2]));
        break;
    case TYPE_FRGBA:
        // Only red, green and blue come from the cell; alpha keeps the current value.
        if (Numbers(cell, 3, v)) {
            const AColor now = block.GetAColor(def.ID);
            block.SetValue(def.ID, 0, AColor(v[0], v[1], v[2], now.a));
        }
        break;
    case TYPE_POINT4:
        if (Numbers(cell, 4, v)) block.SetValue(def.ID, 0, Point4(v[0], v[1], v[2], v[3]));
        break;
    case TYPE_POINT2:
        if (Numbers(cell, 2, v)) block.SetValue(def.ID, 0, Point2(v[0], v[1]));
        break;
    case TYPE_STRING:
    case TYPE_FILENAME:
        block.SetValue(def.ID, 0, MSTR(cell.toStdWString()));
        break;
    default:
        break;
    }
}

} // namespace

// Visits every parameter of the block and skips map inputs. An empty cell, whether from a missing
// column, a short row or an empty value, is reported and leaves the input unchanged.
void ApplyPreset(const PresetTable& table, int row, IParamBlock2& block) {
    for (int i = 0; i < block.NumParams(); ++i) {
        const ParamDef& def = block.GetDesc()->GetParamDefByIndex(i);
        if (BaseType(def.type) == TYPE_TEXMAP) continue;
        const QString name = QString::fromStdWString(def.int_name);
        const QString cell = table.Cell(row, name);
        if (cell.isEmpty()) {
            SharedOSLCErrorHandler()(OIIO::ErrorHandler::EH_INFO,
                                     "INFO: Parameter '" + name.toStdString() +
                                         "' does not exist in preset file.");
            continue;
        }
        SetFromCell(block, def, cell);
    }
}
