// The colours of the code editor and its highlighter: the host's colour for an ID when it
// defines one, else the default of the host's light or dark theme.
#pragma once

#include <trelm/core/color_manager.h>

#include <QColor>

inline QColor ColourOf(int id, const char* light, const char* dark) {
    const auto& colors = TrelmSDK::IColorManager::Instance();
    if (auto rgb = colors.GetColor(id))
        return QColor(int(*rgb & 0xFF), int((*rgb >> 8) & 0xFF), int((*rgb >> 16) & 0xFF));
    return QColor(colors.IsDarkTheme() ? dark : light);
}
