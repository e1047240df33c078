// UDIM file parameters: a "<UDIM>" token in a file name stands for a four-digit tile number
// (1001 is the first tile). Resolving such a pattern, listing its tiles on disk, and turning chosen
// tile files into a pattern with its companion parameters.
#pragma once

#include <trelm/core/mstr.h>

#include <string>
#include <vector>

namespace TrelmSDK {
class IParamBlock2;
}
using TrelmSDK::IParamBlock2;

inline constexpr const wchar_t* kUdimToken = L"<UDIM>";

// Resolves `path` through the host's file resolution. A pattern is resolved through its tile 1001
// and keeps its token (`isUdim` tells that it was one); false when the file (or tile 1001) is not
// found, with `path` unchanged.
bool ResolveUdimPath(MSTR& path, bool& isUdim);

// The tile numbers of the pattern that exist on disk, as four-character strings, in the order of
// the file names ignoring case.
std::vector<MSTR> ListUdimTiles(const MSTR& pattern);

// What a choice of tile files makes: the pattern, and the tile numbers to list beside it.
struct UdimPattern {
    MSTR pattern;
    std::vector<MSTR> tiles;
};

// One chosen file: its last tile number (a four-digit number that neither starts nor ends with
// 0) becomes the token, and the tiles are those on disk. False when the name has no tile number.
bool GuessUdimPattern(const MSTR& file, UdimPattern& out);

// Several chosen files: the characters where they differ (widened over neighbouring digits to
// four) become the token, and the tiles are those of the chosen files, in order. False when they
// differ over more than four characters or no four-digit number covers the difference.
bool DeduceUdimPattern(const std::vector<MSTR>& files, UdimPattern& out);

// Stores a pattern in the file parameter `name` of the block, with the companions the shader may
// declare: "UDIM" set to 1 and name + "_UDIMList" set to the tiles, each followed by a blank.
// False when the block has no parameter called `name`.
bool ApplyUdimPattern(IParamBlock2& block, const MSTR& name, const UdimPattern& pattern);
