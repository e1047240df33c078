// Choosing the file of a file-name input.
#include "map/file_parameter_browse.h"

#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/udim_paths.h"

#include <trelm/core/hold.h>
#include <trelm/params/iparam_block2.h>

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <mutex>

namespace {

std::mutex gChooserMutex;
FileOpenChooser gChooser;

// Empty fields are kept, and the loop runs up to text.size() inclusive so that the last field is
// emitted. For example, "a,,b" gives "a", "", "b", while "" gives one empty field.
std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == at) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

} // namespace

std::vector<FileFilter> ImageFileFilters(const std::string& extensionList) {
    std::vector<FileFilter> formats;
    std::string all;
    // Given "jpeg:jpg,jpe;png:png", this builds the all-images filter "*.jpg;*.jpe;*.png", then
    // "jpeg (*.jpg;*.jpe)" and "png (*.png)", and finally "*.*". Only the first two ':'-separated
    // fields of an entry are used.
    for (const std::string& entry : Split(extensionList, ';')) {
        const std::vector<std::string> parts = Split(entry, ':');
        if (parts.size() < 2) continue;
        std::string patterns;
        for (const std::string& ext : Split(parts[1], ',')) {
            const std::string glob = "*." + ext;
            patterns += (patterns.empty() ? "" : ";") + glob;
            all += (all.empty() ? "" : ";") + glob;
        }
        formats.push_back({TrelmSDK::FromUTF8(parts[0] + " (" + patterns + ")"), TrelmSDK::FromUTF8(patterns)});
    }
    std::vector<FileFilter> out;
    out.push_back({MapString(kResAllImageFilesFilter), TrelmSDK::FromUTF8(all)});
    out.insert(out.end(), formats.begin(), formats.end());
    out.push_back({MapString(kResAllFilesFilter), L"*.*"});
    return out;
}

std::vector<FileFilter> ImageFileFilters() {
    return ImageFileFilters(OIIO::get_string_attribute("extension_list"));
}

MSTR ResolvedFileName(TrelmSDK::IParamBlock2& block, TrelmSDK::ParamID id) {
    if (block.GetParameterType(id) != TrelmSDK::TYPE_FILENAME) return {};
    MSTR path = block.GetStr(id, 0);
    MSTR resolved = path;
    bool udim = false;
    // When the path is empty or resolution fails, the stored text is returned as it is.
    return !path.empty() && ResolveUdimPath(resolved, udim) ? resolved : path;
}

std::optional<TrelmSDK::ParamID> FirstFileParameter(TrelmSDK::IParamBlock2& block) {
    for (int i = 0; i < block.NumParams(); ++i)
        if (block.GetParameterType(block.IndextoID(i)) == TrelmSDK::TYPE_FILENAME)
            return block.IndextoID(i);
    return std::nullopt;
}

// The chooser is replaced under a mutex. BrowseFileParameter copies it under the same mutex and
// calls the copy after unlocking, so an open dialog never holds the lock.
void SetFileOpenChooser(FileOpenChooser chooser) {
    std::lock_guard lock(gChooserMutex);
    gChooser = std::move(chooser);
}

bool BrowseFileParameter(OSLTex& map, TrelmSDK::ParamID id) {
    TrelmSDK::IParamBlock2* block = map.ShaderBlock();
    if (!block || block->GetParameterType(id) != TrelmSDK::TYPE_FILENAME) return false;
    // A shader may ask not to offer the dialog for an input ("autopop" 0).
    const auto& info = map.CurrentDescription();
    // The metadata is looked up by the input's name, which is indexed by the parameter id. An id
    // outside the description's names is treated as having no metadata.
    if (info && id >= 0 && size_t(id) < info->names.size()) {
        const auto meta = info->metadata.find(TrelmSDK::ToUTF8(info->names[size_t(id)]));
        if (meta != info->metadata.end()) {
            const auto autopop = meta->second.find("autopop");
            if (autopop != meta->second.end() && autopop->second == "0") return false;
        }
    }
    FileOpenChooser chooser;
    {
        std::lock_guard lock(gChooserMutex);
        chooser = gChooser;
    }
    // Without an installed chooser there is no dialog, and the parameter is left unchanged.
    if (!chooser) return false;
    const MSTR current = ResolvedFileName(*block, id);
    // The dialog starts in the folder of the current file, resolved through UDIM when possible.
    // With no file set, the start folder is empty.
    const MSTR folder =
        current.empty() ? MSTR() : std::filesystem::path(current).parent_path().wstring();
    const MSTR chosen = chooser(folder, ImageFileFilters());
    if (chosen.empty()) return false;
    // The store sits inside one hold so it undoes as a single step. The step is labelled with the
    // input's label when the description has one, otherwise with the generic shader-file string.
    theHold.Begin();
    block->SetValue(id, 0, chosen);
    MSTR label = MapString(kResOSLPath);
    if (info && size_t(id) < info->labels.size()) label = info->labels[size_t(id)];
    theHold.Accept(label);
    return true;
}

void OSLTex::BrowseFileParameter() {
    if (!shaderBlock_) return;
    // Only the first file-name input of the block is browsed.
    if (const auto id = FirstFileParameter(*shaderBlock_)) ::BrowseFileParameter(*this, *id);
}

MSTR OSLTex::FirstFileName() {
    if (!shaderBlock_) return {};
    const auto id = FirstFileParameter(*shaderBlock_);
    return id ? ResolvedFileName(*shaderBlock_, *id) : MSTR();
}
