// The host's language-pack locale.
#include <trelm/core/language_pack.h>

#include <cstdlib>
#include <mutex>

namespace TrelmSDK {

namespace {
std::mutex gMutex;
std::string gLocale; // empty: not set by the host
} // namespace

std::string GetLanguagePackLocale() {
    std::lock_guard lock(gMutex);
    if (!gLocale.empty()) return gLocale;
    if (const char* env = std::getenv("TRELM_LANGUAGE"); env && *env) return env;
    return "en-US";
}

void SetLanguagePackLocale(const std::string& locale) {
    std::lock_guard lock(gMutex);
    gLocale = locale;
}

} // namespace TrelmSDK
