// Choosing an image file for a file-name input of the shader block: the filters come from the
// image formats OpenImageIO reads, the dialog starts where the current file is, and the dialog
// itself is whatever the user interface installed (none in a build without one).
#pragma once

#include <trelm/core/mstr.h>
#include <trelm/params/param_types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TrelmSDK {
class IParamBlock2;
}
class OSLTex;

struct FileFilter {
    MSTR name;     // shown to the user, with its patterns in parentheses
    MSTR patterns; // "*.a;*.b"
};

// The filter list for an OpenImageIO "extension_list" text ("format:ext,ext;format:ext"): every
// image format (resource string 25), each format in turn, then every file (resource string 26).
// Entries without a ":" are skipped.
std::vector<FileFilter> ImageFileFilters(const std::string& extensionList);
// The same for the formats of the OpenImageIO in use.
std::vector<FileFilter> ImageFileFilters();

// The value of a file-name parameter, resolved (UDIM patterns through their first tile) when the
// file can be found, else as stored; empty for other parameter types.
MSTR ResolvedFileName(TrelmSDK::IParamBlock2& block, TrelmSDK::ParamID id);
// The first file-name parameter of the block, in block order.
std::optional<TrelmSDK::ParamID> FirstFileParameter(TrelmSDK::IParamBlock2& block);

// The file-open dialog: a chosen file, or empty when cancelled. Main thread.
using FileOpenChooser =
    std::function<MSTR(const MSTR& startFolder, const std::vector<FileFilter>& filters)>;
void SetFileOpenChooser(FileOpenChooser chooser);

// Lets the user choose a file for parameter id of the map's shader block and stores it at time 0
// (one undo step). Nothing happens for a parameter whose "autopop" metadata is "0", without a
// dialog, or when the user cancels; false then.
bool BrowseFileParameter(OSLTex& map, TrelmSDK::ParamID id);
