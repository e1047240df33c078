// Default block lookup and asset enumeration of animatables.
#include <trelm/core/animatable.h>
#include <trelm/core/asset_enum.h>
#include <trelm/params/iparam_block2.h>

namespace TrelmSDK {

// Scans the blocks in index order, skipping null slots, and returns the first block whose ID
// matches, or nullptr when none does.
IParamBlock2* Animatable::GetParamBlockByID(short id) {
    for (int i = 0; i < NumParamBlocks(); ++i)
        if (IParamBlock2* pb = GetParamBlock(i); pb && pb->ID() == id) return pb;
    return nullptr;
}

void Animatable::EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) {
    (void)callback;
    // The base has no files of its own. Under FILE_ENUM_CHECK_AWORK1 it only marks the object as
    // visited, so that ReferenceMaker::EnumAuxFiles skips it on a later visit.
    if (flags & FILE_ENUM_CHECK_AWORK1) SetAFlag(A_WORK1);
}

} // namespace TrelmSDK
