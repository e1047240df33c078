// The host's colour manager: user-customisable UI colours by ID, and whether the UI theme is dark.
// Plug-ins ask it for their colours and fall back to their own light or dark defaults for IDs the
// host does not define. A colour is an RGB word: red in the low byte, then green, then blue.
#pragma once

#include <cstdint>

#include <map>
#include <mutex>
#include <optional>

namespace TrelmSDK {

// Thread-safe; the UI reads it on the main thread.
class IColorManager {
public:
    static IColorManager& Instance();

    std::optional<std::uint32_t> GetColor(int id) const;
    void SetColor(int id, std::uint32_t rgb);
    void ClearColor(int id);

    bool IsDarkTheme() const;
    void SetDarkTheme(bool dark);

private:
    mutable std::mutex mutex_; // guards colors_ and dark_
    std::map<int, std::uint32_t> colors_;
    bool dark_ = true;
};

// An RGB word from its channels.
constexpr std::uint32_t RGBWord(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

} // namespace TrelmSDK
