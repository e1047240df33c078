// Presets of a shader applied to its parameter block (reading the file: osl_preset_file.h).
#pragma once

#include "ui/osl_preset_file.h"

namespace TrelmSDK {
class IParamBlock2;
}
using TrelmSDK::IParamBlock2;

// Sets the inputs of the shader block from a preset row, each input from the column of its
// internal name (map inputs never). An input without a cell keeps its value and is reported as
// an INFO message. The caller holds the undo step.
void ApplyPreset(const PresetTable& table, int row, IParamBlock2& shaderBlock);
