// Fuzz target: JSON scene text through the scene loader.
#include <trelm/scene/scene_file.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

using namespace TrelmSDK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    // A folder without files: relative mesh and texture names resolve to nothing.
    const auto scene = LoadSceneText(text, std::filesystem::path("/nonexistent-fuzz-dir"), error);
    return 0;
}
