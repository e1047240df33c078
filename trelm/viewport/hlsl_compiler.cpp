// Runs glslangValidator on a temporary file per compilation; the files are removed afterwards,
// so concurrent compilations (threads or processes) never share one.
#include <trelm/viewport/hlsl_compiler.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace TrelmSDK::Graphics::ksg {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file gives an empty string.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace

bool HLSLCompilerAvailable() {
    // The probe runs once per process; the function-local static caches its result, including a
    // failed probe.
    static const bool available = std::system("glslangValidator --version > /dev/null 2>&1") == 0;
    return available;
}

HLSLCompileResult CompileHLSL(const std::string& shader, ShaderStage stage, bool optimize) {
    // The atomic counter gives each compilation in this process a distinct file stem, and the
    // process id in the directory name keeps processes apart.
    static std::atomic<int> counter{0};
    HLSLCompileResult result;
    std::error_code ec;
    // Directory errors are ignored here; if the directory is unusable, the write just below fails
    // and is reported.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path(ec) / ("trelm_hlsl_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir, ec);
    const std::string stem = (dir / ("shader" + std::to_string(counter++))).string();
    {
        std::ofstream file(stem + ".hlsl");
        file << shader;
        if (!file) {
            result.log = "cannot write " + stem + ".hlsl";
            return result;
        }
    }
    // -D: HLSL; -e main: entry point; -Od keeps glslang's optimizer out (legalization stays).
    const std::string command =
        std::string("glslangValidator -V ") + (optimize ? "" : "-Od ") + "-D -e main -S " +
        (stage == ShaderStage::Compute  ? "comp"
         : stage == ShaderStage::Vertex ? "vert"
                                        : "frag") +
        " \"" + stem + ".hlsl\" -o \"" + stem + ".spv\" > \"" + stem + ".log\" 2>&1";
    // The tool's exit status decides success. The log is read either way, so a failed compilation
    // carries the compiler's messages.
    result.ok = std::system(command.c_str()) == 0;
    result.log = ReadFile(stem + ".log");
    if (result.ok) {
        const std::string bytes = ReadFile(stem + ".spv");
        // The byte count is rounded down to whole 32-bit words, and an empty module counts as
        // failure even if the tool reported success.
        result.spirv.resize(bytes.size() / sizeof(uint32_t));
        std::memcpy(result.spirv.data(), bytes.data(), result.spirv.size() * sizeof(uint32_t));
        result.ok = !result.spirv.empty();
    }
    // All three files are removed, and the error code absorbs any that were never created.
    for (const char* ext : {".hlsl", ".spv", ".log"}) std::filesystem::remove(stem + ext, ec);
    return result;
}

} // namespace TrelmSDK::Graphics::ksg
