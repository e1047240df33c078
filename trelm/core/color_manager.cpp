// The colour table and the theme flag.
#include <trelm/core/color_manager.h>

namespace TrelmSDK {

IColorManager& IColorManager::Instance() {
    static IColorManager manager;
    return manager;
}

// nullopt means no colour is set for id, which callers can tell apart from any stored value, 0
// included.
std::optional<std::uint32_t> IColorManager::GetColor(int id) const {
    std::lock_guard lock(mutex_);
    auto it = colors_.find(id);
    if (it == colors_.end()) return std::nullopt;
    return it->second;
}

void IColorManager::SetColor(int id, std::uint32_t rgb) {
    std::lock_guard lock(mutex_);
    // Overwrites any colour already stored for id.
    colors_[id] = rgb;
}

// Afterwards GetColor(id) returns nullopt again. Erasing an id that was never set does nothing.
void IColorManager::ClearColor(int id) {
    std::lock_guard lock(mutex_);
    colors_.erase(id);
}

// Every accessor here takes mutex_, so the table and the theme flag may be read and written from
// any thread.
bool IColorManager::IsDarkTheme() const {
    std::lock_guard lock(mutex_);
    return dark_;
}

void IColorManager::SetDarkTheme(bool dark) {
    std::lock_guard lock(mutex_);
    dark_ = dark;
}

} // namespace TrelmSDK
