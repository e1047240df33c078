// Resource strings of the map and the numbers by which the map reads them.
#pragma once

#include <trelm/core/mstr.h>

#include <initializer_list>
#include <span>

// Resource string numbers used by the map and its class descriptor.
enum MapResourceString : int {
    kResLibDescription = 1,
    kResCategory = 2,
    kResFixedBlockName = 4, // sub-animatable 0, "OSL Code"
    kResOSLPath = 5,
    kResUndoShaderChange = 7,
    kResClassName = 9,
    kResShaderBlockName = 12,    // sub-animatable 1 and the shader block
    kResForeignMapMessage = 17,  // format: foreign map, its class, input, this map, its class
    kResShaderFileCategory = 18, // the material browser's group of the shader-file classes
    kResUndoEditCode = 19,       // undo label of a compile from the code editor
    kResUndoActionScript = 22,   // undo label of an action button's script
    kResUndoResetParams = 23,    // undo label of resetting the shader inputs from a script
    kResShaderFileFilter = 10,   // the shader-file dialogs' filter description
    kResLoadShaderTitle = 11,
    kResSaveShaderTitle = 16,
    kResInstalledFolderWarning = 24, // saving into the folder of the host's own shaders
    kResAllImageFilesFilter = 25,    // a file input's filter of every readable image format
    kResAllFilesFilter = 26,
    kResHelpLink = 28, // the link text after a shader's help
    kResUndoToggleLink = 29,
    kResOSLCode = 13,
    kResOSLAutoUpdate = 20,
    kResOSLShaderName = 21,
    kResOSLPresetName = 30,
};

// One entry of the module's resource table: the string number and its English text, which is
// also the source text of its translations in the catalogue (context "TesselMap").
struct ResourceEntry {
    int id;
    const char* text; // UTF-8
};
inline constexpr const char* kTranslationContext = "TesselMap";
std::span<const ResourceEntry> ModuleResourceTable();

// Adds the map's strings to the module's resource table (once; later calls do nothing).
void RegisterMapResourceStrings();
// The module's string id; the registered text is used when the table lacks it.
MSTR MapString(int id);
// A resource string used as a format: each "%s" takes the next argument, in order.
MSTR FormatMapString(int id, std::initializer_list<MSTR> args);
