// Asset values, the image file information's enumeration, and clearing work flags.
#include <trelm/core/asset_enum.h>
#include <trelm/core/reference_target.h>

#include <unordered_set>
#include <vector>

namespace TrelmSDK {

bool AssetUser::GetFullFilePath(MSTR& path) const {
    // Resolution works on a copy, so path is left untouched when it fails.
    MSTR found = file_;
    if (!IFileResolutionManager::GetInstance()->GetFullFilePath(found, type_)) return false;
    path = std::move(found);
    return true;
}

void BitmapInfo::EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) const {
    if (asset_.IsNull()) return;
    MSTR full;
    // With FILE_ENUM_MISSING_ONLY, only assets that cannot be resolved to an existing file are
    // reported.
    if ((flags & FILE_ENUM_MISSING_ONLY) && asset_.GetFullFilePath(full)) return;
    callback.RecordAsset(asset_);
}

// Iterative depth-first walk with a visited set. Targets shared by several makers, and reference
// cycles, are each cleared once, and deep graphs do not grow the call stack. A null root or null
// slots are skipped.
void ClearAFlagInHierarchy(Animatable* root, std::uint32_t flag) {
    std::vector<Animatable*> pending{root};
    std::unordered_set<Animatable*> seen;
    while (!pending.empty()) {
        Animatable* a = pending.back();
        pending.pop_back();
        if (!a || !seen.insert(a).second) continue;
        a->ClearAFlag(flag);
        if (auto* maker = dynamic_cast<ReferenceMaker*>(a))
            for (int i = 0; i < maker->NumRefs(); ++i) pending.push_back(maker->GetReference(i));
    }
}

} // namespace TrelmSDK
