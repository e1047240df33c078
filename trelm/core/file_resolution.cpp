// File resolution through the path configuration's folders.
#include <trelm/config/path_config.h>
#include <trelm/core/file_resolution.h>

#include <filesystem>

namespace TrelmSDK {

namespace fs = std::filesystem;

IFileResolutionManager* IFileResolutionManager::GetInstance() {
    static IFileResolutionManager manager;
    return &manager;
}

namespace {

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool Take(const fs::path& p, MSTR& path) {
    if (!IsFile(p)) return false;
    std::error_code ec;
    const fs::path full = fs::absolute(p, ec).lexically_normal();
    path = FromUTF8(ec ? p.string() : full.string());
    return true;
}

} // namespace

bool IFileResolutionManager::GetFullFilePath(MSTR& path, AssetType type) const {
    if (path.empty()) return false;
    // Through UTF-8 both ways: wide paths convert by locale, and the C locale of map updates
    // cannot convert non-ASCII names (the conversion throws).
    const fs::path given(ToUTF8(path));
    if (Take(given, path)) return true;
    const fs::path name = given.filename();
    if (name.empty()) return false;
    IPathConfigMgr* config = IPathConfigMgr::GetPathConfigMgr();
    if (type == AssetType::Bitmap) {
        const fs::path images = config->GetDir(APP_IMAGE_DIR);
        if (given.is_relative() && Take(images / given, path)) return true;
        if (Take(images / name, path)) return true;
    }
    for (const fs::path& folder : config->GetAdditionalFolders())
        if (Take(folder / name, path)) return true;
    return false;
}

} // namespace TrelmSDK
