// Fuzz target: OSO text through the viewport's HLSL translation (text output only, so nothing is
// registered with the host).
#include "viewport/hlsl_generator.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string oso(reinterpret_cast<const char*>(data), size);
    oslo::_hlsl_info info{};
    std::string hlsl;
    oslo::GenerateHLSL("fuzzed", oso, info, &hlsl);
    return 0;
}
