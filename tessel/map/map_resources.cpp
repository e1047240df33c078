// The module's resource table entries for the map: names of blocks, parameters, undo steps.
#include "map/map_resources.h"

#include "compile/module_instance.h"

#include <QtCore/qglobal.h>

namespace {

// The module's string table. QT_TRANSLATE_NOOP marks the texts for the translation tools.
const ResourceEntry kTable[] = {
    {kResLibDescription,
     QT_TRANSLATE_NOOP("TesselMap",
                       "Tessel Map: texture maps written in the Open Shading Language")},
    {kResCategory, QT_TRANSLATE_NOOP("TesselMap", "Tessel")},
    {kResFixedBlockName, QT_TRANSLATE_NOOP("TesselMap", "OSL Code")},
    {kResOSLPath, QT_TRANSLATE_NOOP("TesselMap", "Shader File")},
    {kResUndoShaderChange, QT_TRANSLATE_NOOP("TesselMap", "Change OSL Shader")},
    {kResClassName, QT_TRANSLATE_NOOP("TesselMap", "Tessel Map")},
    {kResShaderBlockName, QT_TRANSLATE_NOOP("TesselMap", "Tessel Map Parameters")},
    {kResOSLCode, QT_TRANSLATE_NOOP("TesselMap", "Shader Code")},
    {kResOSLAutoUpdate, QT_TRANSLATE_NOOP("TesselMap", "Auto-Update from File")},
    {kResOSLShaderName, QT_TRANSLATE_NOOP("TesselMap", "Shader Name")},
    {kResOSLPresetName, QT_TRANSLATE_NOOP("TesselMap", "Preset")},
    {kResShaderFileCategory, QT_TRANSLATE_NOOP("TesselMap", "Tessel Shaders")},
    {kResUndoEditCode, QT_TRANSLATE_NOOP("TesselMap", "Edit OSL Code")},
    {kResUndoActionScript, QT_TRANSLATE_NOOP("TesselMap", "OSL Action")},
    {kResUndoResetParams, QT_TRANSLATE_NOOP("TesselMap", "Reset OSL Parameters")},
    {kResShaderFileFilter, QT_TRANSLATE_NOOP("TesselMap", "OSL Shader Files")},
    {kResLoadShaderTitle, QT_TRANSLATE_NOOP("TesselMap", "Load OSL Shader")},
    {kResSaveShaderTitle, QT_TRANSLATE_NOOP("TesselMap", "Save OSL Shader")},
    {kResInstalledFolderWarning,
     QT_TRANSLATE_NOOP("TesselMap", "This folder holds the shaders installed with Trelm. A shader "
                                    "saved here may be replaced when Trelm is updated.\n\nSave "
                                    "it here anyway?")},
    {kResAllImageFilesFilter, QT_TRANSLATE_NOOP("TesselMap", "All Image Files")},
    {kResAllFilesFilter, QT_TRANSLATE_NOOP("TesselMap", "All Files")},
    {kResHelpLink, QT_TRANSLATE_NOOP("TesselMap", "more...")},
    {kResUndoToggleLink, QT_TRANSLATE_NOOP("TesselMap", "Toggle OSL File Link")},
    {kResForeignMapMessage,
     QT_TRANSLATE_NOOP("TesselMap", "The map %s (%s) in the input %s of %s (%s) is not a Tessel "
                                    "Map: it is sampled through the host")},
};

// This is a linear search over the table, and the first entry with a matching id wins.
const ResourceEntry* FindEntry(int id) {
    for (const ResourceEntry& e : kTable)
        if (e.id == id) return &e;
    return nullptr;
}

} // namespace

std::span<const ResourceEntry> ModuleResourceTable() {
    // The array converts to a span that covers every entry of the table.
    return kTable;
}

void RegisterMapResourceStrings() {
    // The static initialiser runs once per process, even when callers arrive concurrently. It sets
    // each table text only where the module's table lacks that id, so strings already present are
    // kept.
    static const bool done = [] {
        HINSTANCE module = TesselModuleInstance();
        for (const ResourceEntry& e : kTable)
            if (!GetResourceString(module, e.id))
                TrelmSDK::SetResourceString(module, e.id, TrelmSDK::FromUTF8(e.text));
        return true;
    }();
    (void)done;
}

MSTR MapString(int id) {
    RegisterMapResourceStrings();
    const ResourceEntry* e = FindEntry(id);
    // Registration comes first, then the module's table is consulted. This table's own text is the
    // fallback, and an id missing from both gives an empty string.
    return ModuleString(id, e ? TrelmSDK::FromUTF8(e->text) : MSTR());
}

MSTR FormatMapString(int id, std::initializer_list<MSTR> args) {
    const MSTR format = MapString(id);
    MSTR out;
    auto next = args.begin();
    // Each "%s" takes the next argument in order. A "%s" left over after the arguments run out
    // becomes empty, extra arguments are dropped, and a '%' not followed by 's' is copied as it
    // is. For example, "%s in %s" with {"a"} gives "a in ".
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size() && format[i + 1] == L's') {
            if (next != args.end()) out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}
