// UDIM patterns: resolution through tile 1001, the tile listing, and patterns from chosen files.
#include "map/udim_paths.h"

#include <trelm/core/file_resolution.h>
#include <trelm/params/iparam_block2.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

const MSTR kToken = kUdimToken;
const MSTR kFirstTile = L"1001";

MSTR Lower(MSTR s) {
    for (wchar_t& c : s) c = wchar_t(std::towlower(wint_t(c)));
    return s;
}

// Whether `name` matches `pattern` with its token standing for a tile number on disk: four
// decimal digits (a name with other characters there is no tile of the pattern).
bool MatchesWithAnyTile(const MSTR& name, const MSTR& pattern, size_t token) {
    if (name.size() != pattern.size() - kToken.size() + 4) return false;
    for (size_t i = token; i < token + 4; ++i)
        if (name[i] < L'0' || name[i] > L'9') return false;
    return name.compare(0, token, pattern, 0, token) == 0 &&
           name.compare(token + 4, MSTR::npos, pattern, token + kToken.size(), MSTR::npos) == 0;
}

ParamID FindParam(IParamBlock2& block, const MSTR& name) {
    for (int i = 0; i < block.NumParams(); ++i) {
        const ParamDef& def = block.GetDesc()->GetParamDefByIndex(i);
        if (def.int_name == name) return def.ID;
    }
    return -1;
}

MSTR TileList(const std::vector<MSTR>& tiles) {
    MSTR list;
    for (const MSTR& t : tiles) list += t + L" ";
    return list;
}

} // namespace

bool ResolveUdimPath(MSTR& path, bool& isUdim) {
    auto* resolver = TrelmSDK::IFileResolutionManager::GetInstance();
    const size_t token = path.find(kToken);
    if (token == MSTR::npos) return resolver->GetFullFilePath(path, TrelmSDK::AssetType::Bitmap);
    isUdim = true;
    MSTR first = path;
    first.replace(token, kToken.size(), kFirstTile);
    const MSTR unresolved = first;
    if (!resolver->GetFullFilePath(first, TrelmSDK::AssetType::Bitmap)) return false;
    // The folder part may have changed length; the tile number sits as far from the end.
    const std::ptrdiff_t at =
        std::ptrdiff_t(token) + std::ptrdiff_t(first.size()) - std::ptrdiff_t(unresolved.size());
    if (at <= 0 || first.compare(size_t(at), 4, kFirstTile) != 0) return false;
    first.replace(size_t(at), 4, kToken);
    path = first;
    return true;
}

std::vector<MSTR> ListUdimTiles(const MSTR& pattern) {
    const fs::path p(
        TrelmSDK::ToUTF8(pattern)); // wide paths convert by locale; C fails on non-ASCII
    const MSTR name = TrelmSDK::FromUTF8(p.filename().string());
    const size_t token = name.find(kToken);
    if (token == MSTR::npos) return {};
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::vector<MSTR> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        MSTR file = TrelmSDK::FromUTF8(it->path().filename().string());
        if (MatchesWithAnyTile(file, name, token)) files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(),
              [](const MSTR& a, const MSTR& b) { return Lower(a) < Lower(b); });
    std::vector<MSTR> tiles;
    for (const MSTR& f : files) tiles.push_back(f.substr(token, 4));
    return tiles;
}

bool GuessUdimPattern(const MSTR& file, UdimPattern& out) {
    const fs::path p(TrelmSDK::ToUTF8(file)); // wide paths convert by locale; C fails on non-ASCII
    const MSTR name = TrelmSDK::FromUTF8(p.filename().string());
    static const std::wregex kTile(L"[1-9]\\d\\d[1-9]");
    // The last match: search again from one character after each match, so that matches that
    // overlap the previous one count too.
    std::wsmatch m;
    size_t last = MSTR::npos;
    for (size_t from = 0; from < name.size(); ++from) {
        MSTR::const_iterator begin = name.begin() + std::ptrdiff_t(from);
        if (!std::regex_search(begin, name.end(), m, kTile)) break;
        last = from + size_t(m.position(0));
        from = last;
    }
    if (last == MSTR::npos) return false;
    MSTR patternName = name;
    patternName.replace(last, 4, kToken);
    out.pattern = TrelmSDK::FromUTF8((p.parent_path() / TrelmSDK::ToUTF8(patternName)).string());
    out.tiles = ListUdimTiles(out.pattern);
    return true;
}

bool DeduceUdimPattern(const std::vector<MSTR>& files, UdimPattern& out) {
    if (files.empty()) return false;
    if (files.size() == 1) return GuessUdimPattern(files.front(), out);
    const MSTR& first = files.front();
    size_t lo = MSTR::npos, hi = 0;
    for (const MSTR& f : files) {
        if (f.size() != first.size()) continue;
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] != first[i]) {
                lo = std::min(lo, i);
                hi = std::max(hi, i);
            }
    }
    if (lo == MSTR::npos) return false; // nothing differs: no tile number to find
    if (hi - lo > 3) return false;
    auto digit = [&](size_t i) { return std::iswdigit(wint_t(first[i])) != 0; };
    while (hi - lo < 3 && lo > 0 && digit(lo - 1)) --lo;
    while (hi - lo < 3 && hi + 1 < first.size() && digit(hi + 1)) ++hi;
    if (hi - lo != 3) return false;
    out.pattern = first;
    out.pattern.replace(lo, 4, kToken);
    out.tiles.clear();
    for (const MSTR& f : files) out.tiles.push_back(f.size() >= lo + 4 ? f.substr(lo, 4) : MSTR());
    return true;
}

bool ApplyUdimPattern(IParamBlock2& block, const MSTR& name, const UdimPattern& pattern) {
    const ParamID file = FindParam(block, name);
    if (file < 0) return false;
    block.SetValue(file, 0, pattern.pattern);
    if (const ParamID udim = FindParam(block, L"UDIM"); udim >= 0) block.SetValue(udim, 0, 1);
    if (const ParamID list = FindParam(block, name + L"_UDIMList"); list >= 0)
        block.SetValue(list, 0, TileList(pattern.tiles));
    return true;
}
