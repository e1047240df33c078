// Fuzz target: INI text through the configuration document, then written back and read again.
#include <trelm/config/ini_document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using TrelmSDK::IniDocument;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDocument doc;
    doc.Parse(text);
    // The document keeps lines verbatim, so writing it back must give the same sections and keys.
    IniDocument again;
    again.Parse(doc.Serialize());
    if (again.Sections() != doc.Sections()) std::abort();
    for (const auto& section : doc.Sections()) {
        if (again.Keys(section) != doc.Keys(section)) std::abort();
        for (const auto& key : doc.Keys(section))
            if (again.Get(section, key) != doc.Get(section, key)) std::abort();
    }
    return 0;
}
