// Fuzz target: OSL source through the whole compiler, preprocessor included, in memory.
#include <OSL/oslcomp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Diagnostics are the expected outcome for most inputs: keep them off the fuzzer's output.
class QuietHandler final : public OSL::ErrorHandler {
public:
    void operator()(int, const std::string&) override {}
};

// An empty standard header. The built-in one is preprocessed once per process, but lexing, parsing
// and checking its declarations still costs about six times a small shader's whole compile, so
// only inputs whose length is a multiple of four get it and the campaign runs about twice as fast.
const std::string& EmptyStdosl() {
    static const std::string path = [] {
        const auto p = std::filesystem::temp_directory_path() / "tessel-fuzz-empty-stdosl.h";
        std::ofstream(p).flush();
        return p.string();
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    QuietHandler handler;
    OSL::OSLCompiler compiler(&handler);
    std::string oso;
    const std::string_view stdosl = size % 4 ? std::string_view(EmptyStdosl()) : std::string_view();
    compiler.compile_buffer(source, oso, std::vector<std::string>{}, stdosl, "fuzz.osl");
    return 0;
}
