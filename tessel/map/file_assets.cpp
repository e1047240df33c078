// Asset enumeration of the map's file inputs.
#include "map/file_assets.h"

#include "map/osl_tex.h"
#include "map/udim_paths.h"

#include <trelm/params/iparam_block2.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace TrelmSDK;

namespace {

bool FileExists(const MSTR& file) {
    std::error_code ec;
    // An empty name fails before the filesystem is touched. The error_code overload makes an
    // unreadable path count as missing instead of throwing.
    return !file.empty() && fs::is_regular_file(fs::path(ToUTF8(file)), ec);
}

// The asset an input holds, for a re-pathing callback.
class InputAccessor : public IAssetAccessor {
public:
    explicit InputAccessor(AssetUser asset) : asset_(std::move(asset)) {}
    AssetUser GetAsset() const override { return asset_; }
    // Any asset the callback supplies is accepted. Enumerate reads it back after DeclareAsset to
    // learn the re-pathed name.
    bool SetAsset(const AssetUser& asset) override {
        asset_ = asset;
        return true;
    }

private:
    AssetUser asset_;
};

// A re-pathed tile file stands for its whole pattern again: the four digits before the
// pattern's ending become the token. A name that no longer fits the pattern is kept as chosen.
MSTR BackToPattern(const MSTR& tileFile, const MSTR& pattern) {
    // The pattern is split at its last token. For a pattern ending in the token followed by
    // ".png", the suffix is ".png". The name "new/wood.1002.png" ends in ".png" after the four
    // digits 1002, so those digits are replaced by the token. A name that is too short, ends
    // differently, or has a non-digit among those four characters is returned unchanged.
    const size_t token = pattern.rfind(kUdimToken);
    const MSTR suffix = pattern.substr(token + std::wcslen(kUdimToken));
    if (tileFile.size() < suffix.size() + 4 ||
        tileFile.compare(tileFile.size() - suffix.size(), MSTR::npos, suffix) != 0)
        return tileFile;
    const size_t at = tileFile.size() - suffix.size() - 4;
    for (size_t i = at; i < at + 4; ++i)
        if (tileFile[i] < L'0' || tileFile[i] > L'9') return tileFile;
    MSTR result = tileFile;
    result.replace(at, 4, kUdimToken);
    return result;
}

void Enumerate(const MSTR& file, AssetEnumCallback& callback, std::uint32_t flags, OSLTex* map,
               ParamID id, const MSTR& from, const MSTR& to, const MSTR* pattern) {
    AssetUser asset(file, AssetType::Bitmap);
    // When the stored name is not a regular file, ResolveUdimPath may rewrite a copy of it in
    // place, and that copy is used only if resolution succeeds. The isUdim result is not used
    // here.
    if (!FileExists(file)) {
        MSTR resolved = file;
        bool isUdim = false;
        if (ResolveUdimPath(resolved, isUdim)) asset = AssetUser(resolved, AssetType::Bitmap);
    }
    const MSTR& name = asset.GetFileName();
    const size_t token = name.find(kUdimToken);
    // Tile patterns are handled here. In missing-only mode, a pattern is reported only when its
    // tile 1001 does not exist. Otherwise each listed tile is enumerated on its own, and the
    // pattern is passed along so that a re-pathed tile can be turned back into it.
    if (token != MSTR::npos) {
        if (flags & FILE_ENUM_MISSING_ONLY) {
            MSTR first = name;
            first.replace(token, std::wcslen(kUdimToken), L"1001");
            if (!FileExists(first)) callback.RecordAsset(asset);
            return;
        }
        // With tile expansion turned off, a pattern is not reported at all.
        if (flags & FILE_ENUM_DONT_EXPAND_TILES) return;
        for (const MSTR& tile : ListUdimTiles(name)) {
            MSTR tileFile = name;
            tileFile.replace(token, std::wcslen(kUdimToken), tile);
            Enumerate(tileFile, callback, flags, map, id, from, to, &name);
        }
        return;
    }
    // Without a map to store into, or without the accessor flag, the file is only reported through
    // the bitmap's own enumeration.
    if (!map || !(flags & FILE_ENUM_ACCESSOR_INTERFACE)) {
        BitmapInfo(asset).EnumAuxFiles(callback, flags);
        return;
    }
    InputAccessor accessor(asset);
    callback.DeclareAsset(accessor);
    MSTR result = accessor.GetAsset().GetFileName();
    // Every occurrence of from is replaced. The search resumes past the inserted text, so a to
    // that contains from cannot loop. For example, from "a" and to "ab" turn "aa" into "abab".
    if (!from.empty() && !to.empty())
        for (size_t at = result.find(from); at != MSTR::npos;
             at = result.find(from, at + to.size()))
            result.replace(at, from.size(), to);
    // Only a change is stored: storing what the input already says would rebuild the map for
    // nothing, and storing one tile of a pattern would lose the pattern.
    if (result == name) return;
    // A re-pathed tile name is mapped back to its pattern before it is stored, at time 0, in the
    // input's parameter.
    if (pattern) result = BackToPattern(result, *pattern);
    if (IParamBlock2* block = map->ShaderBlock()) block->SetValue(id, 0, result);
}

} // namespace

void EnumerateFileAsset(const MSTR& file, AssetEnumCallback& callback, std::uint32_t flags,
                        OSLTex* map, ParamID id, const MSTR& from, const MSTR& to) {
    Enumerate(file, callback, flags, map, id, from, to, nullptr);
}

void OSLTex::EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) {
    // The map is skipped when the caller asks for the A_WORK1 check and this map already carries
    // that flag.
    if ((flags & FILE_ENUM_CHECK_AWORK1) && TestAFlag(A_WORK1)) return;
    if (shaderBlock_) {
        for (int i = 0; i < shaderBlock_->NumParams(); ++i) {
            const ParamID id = shaderBlock_->IndextoID(i);
            // Only file-name inputs are reported. Values that cannot be read, and empty values,
            // are skipped. from and to are passed empty, so no text replacement happens.
            if (shaderBlock_->GetParameterType(id) != TYPE_FILENAME) continue;
            MSTR file;
            Interval valid = FOREVER;
            if (!shaderBlock_->GetValue(id, 0, file, valid) || file.empty()) continue;
            EnumerateFileAsset(file, callback, flags, this, id, {}, {});
        }
    }
    // The base Texmap then enumerates its own files after the shader inputs.
    Texmap::EnumAuxFiles(callback, flags);
}
