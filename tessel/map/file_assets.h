// The files a map's file inputs name, reported to the host's asset enumeration: tile patterns
// expand into their tile files, missing files are found, and a re-pathing callback's answer is
// stored back into the input.
#pragma once

#include <trelm/core/asset_enum.h>
#include <trelm/params/param_types.h>

#include <cstdint>

class OSLTex;

// Reports one file of input `id` of the map's shader block (map may be none: report only).
// `from`/`to`, when both are set, replace text in a re-pathed file name.
void EnumerateFileAsset(const MSTR& file, TrelmSDK::AssetEnumCallback& callback,
                        std::uint32_t flags, OSLTex* map, ParamID id, const MSTR& from,
                        const MSTR& to);
