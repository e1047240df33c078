// The host's file resolution: finds the file a stored asset path names, also after the file or
// the scene moved, by looking where the host keeps such files.
#pragma once

#include <trelm/core/mstr.h>

namespace TrelmSDK {

enum class AssetType { Bitmap, Other };

class IFileResolutionManager {
public:
    static IFileResolutionManager* GetInstance();

    // Replaces `path` with the full path of the file it names and returns true; false (path
    // untouched) when no such file is found. Looked for, in order: the path itself (relative
    // paths from the working folder); for bitmaps, under the image folder (the relative path,
    // then the file name); the file name in each additional folder.
    bool GetFullFilePath(MSTR& path, AssetType type = AssetType::Bitmap) const;
};

} // namespace TrelmSDK
