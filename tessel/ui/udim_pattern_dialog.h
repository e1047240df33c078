// The UDIM pattern dialog: the user picks one tile file (its tile number becomes the token) or
// several (the part where they differ does), and the pattern goes into a file parameter.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class QWidget;
namespace TrelmSDK {
class IParamBlock2;
}

// One filter per image format OpenImageIO reads ("BMP (*.bmp)" ...), after "All images".
QStringList UdimImageFilters();
// Applies the pattern the chosen files make to the file parameter `param`, as one undo step.
// False when no pattern follows from them or the block has no such parameter.
bool ApplyChosenUdimFiles(TrelmSDK::IParamBlock2& block, const QString& param,
                          const QStringList& files);
// Opens the file dialog and applies the choice.
void OpenUdimPatternDialog(QWidget* parent, TrelmSDK::IParamBlock2& block, const QString& param);
