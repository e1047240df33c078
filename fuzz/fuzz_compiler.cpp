// Fuzz target: OSL source through the whole compiler, preprocessor included, in memory.
#include <OSL/oslcomp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Diagnostics are the expected outcome for most inputs: keep them off the fuzzer's output.
class QuietHandler final : public OSL::ErrorHandler {
public:
    void operator()(int, const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    QuietHandler handler;
    OSL::OSLCompiler compiler(&handler);
    std::string oso;
    compiler.compile_buffer(source, oso, std::vector<std::string>{}, {}, "fuzz.osl");
    return 0;
}
