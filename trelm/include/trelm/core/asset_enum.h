// Asset enumeration: the host asks the objects of a scene for the files they use, to track,
// archive or re-path them. Objects report each file to a callback; with
// FILE_ENUM_ACCESSOR_INTERFACE the callback gets an accessor through which it may hand back a
// changed file, which the object then stores.
#pragma once

#include <trelm/core/file_resolution.h>
#include <trelm/core/mstr.h>

#include <cstdint>

namespace TrelmSDK {

class Animatable;

// Enumeration flags.
inline constexpr std::uint32_t FILE_ENUM_MISSING_ONLY = 0x100;        // only files nobody can find
inline constexpr std::uint32_t FILE_ENUM_CHECK_AWORK1 = 0x800;        // each object once (A_WORK1)
inline constexpr std::uint32_t FILE_ENUM_ACCESSOR_INTERFACE = 0x4000; // the callback may re-path
inline constexpr std::uint32_t FILE_ENUM_DONT_EXPAND_TILES = 0x8000;  // a tile pattern stays whole

// Object work flag: marks an object an enumeration with FILE_ENUM_CHECK_AWORK1 has visited.
inline constexpr std::uint32_t A_WORK1 = 1u << 28;

// One file an object uses, and what kind of file it is.
class AssetUser {
public:
    AssetUser() = default;
    explicit AssetUser(MSTR file, AssetType type = AssetType::Bitmap)
        : file_(std::move(file)), type_(type) {}

    const MSTR& GetFileName() const { return file_; }
    AssetType GetType() const { return type_; }
    bool IsNull() const { return file_.empty(); }
    // The full path the host's file resolution finds for the file; false when it finds none.
    bool GetFullFilePath(MSTR& path) const;

    bool operator==(const AssetUser&) const = default;

private:
    MSTR file_;
    AssetType type_ = AssetType::Bitmap;
};

// The asset an object holds, for a callback that may replace it.
class IAssetAccessor {
public:
    virtual ~IAssetAccessor() = default;
    virtual AssetUser GetAsset() const = 0;
    // Replaces the asset; false when the object cannot take it.
    virtual bool SetAsset(const AssetUser& asset) = 0;
};

// What an enumeration reports to.
class AssetEnumCallback {
public:
    virtual ~AssetEnumCallback() = default;
    virtual void RecordAsset(const AssetUser& asset) = 0;
    // With FILE_ENUM_ACCESSOR_INTERFACE: the callback may re-path through the accessor. The
    // default only records the asset.
    virtual void DeclareAsset(IAssetAccessor& accessor) { RecordAsset(accessor.GetAsset()); }
};

// The host's image file information: reports an image file with its auxiliary files (this host's
// image formats have none), or with FILE_ENUM_MISSING_ONLY only when the file cannot be found.
class BitmapInfo {
public:
    explicit BitmapInfo(AssetUser asset) : asset_(std::move(asset)) {}
    const AssetUser& GetAsset() const { return asset_; }
    void EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) const;

private:
    AssetUser asset_;
};

// Clears an object flag on root and on everything it reaches through its references.
void ClearAFlagInHierarchy(Animatable* root, std::uint32_t flag);

} // namespace TrelmSDK
