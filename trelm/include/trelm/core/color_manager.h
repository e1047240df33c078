// The host's colour manager: user-customisable UI colours by ID, and whether the UI theme is dark.
// Plug-ins ask it for their colours and fall back to their own light or dark defaults for IDs the
// host does not define.
#pragma once

#include <trelm/core/math_types.h>

#include <map>
#include <mutex>
#include <optional>

namespace TrelmSDK {

// Thread-safe; the UI reads it on the main thread.
class IColorManager {
public:
    static IColorManager& Instance();

    std::optional<Color> GetColor(int id) const;
    void SetColor(int id, const Color& c);
    void ClearColor(int id);

    bool IsDarkTheme() const;
    void SetDarkTheme(bool dark);

private:
    mutable std::mutex mutex_; // guards colors_ and dark_
    std::map<int, Color> colors_;
    bool dark_ = true;
};

} // namespace TrelmSDK
