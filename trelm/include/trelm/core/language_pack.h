// The host's language pack: the locale modules use for their localised resources.
#pragma once

#include <string>

namespace TrelmSDK {

// The locale name of the host's language pack, such as "en-US" or "de-DE": the one set last,
// else TRELM_LANGUAGE when set, else "en-US".
std::string GetLanguagePackLocale();
// Set by the host before it loads modules (its language option).
void SetLanguagePackLocale(const std::string& locale);

} // namespace TrelmSDK
