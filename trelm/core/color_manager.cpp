// The colour table and the theme flag.
#include <trelm/core/color_manager.h>

namespace TrelmSDK {

IColorManager& IColorManager::Instance() {
    static IColorManager manager;
    return manager;
}

std::optional<Color> IColorManager::GetColor(int id) const {
    std::lock_guard lock(mutex_);
    auto it = colors_.find(id);
    if (it == colors_.end()) return std::nullopt;
    return it->second;
}

void IColorManager::SetColor(int id, const Color& c) {
    std::lock_guard lock(mutex_);
    colors_[id] = c;
}

void IColorManager::ClearColor(int id) {
    std::lock_guard lock(mutex_);
    colors_.erase(id);
}

bool IColorManager::IsDarkTheme() const {
    std::lock_guard lock(mutex_);
    return dark_;
}

void IColorManager::SetDarkTheme(bool dark) {
    std::lock_guard lock(mutex_);
    dark_ = dark;
}

} // namespace TrelmSDK
