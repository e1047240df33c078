// Fuzz target: OSO text through the shader query, the reader every compiled shader passes first.
#include <OSL/oslquery.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    OSL::OSLQuery query;
    if (query.open_bytecode(text)) {
        // Walk what was read so that a parameter left half-built shows up here.
        for (size_t i = 0; i < query.nparams(); ++i) {
            const OSL::OSLQuery::Parameter* p = query.getparam(i);
            if (p) (void)query.getparam(p->name);
        }
    } else {
        (void)query.geterror();
    }
    return 0;
}
