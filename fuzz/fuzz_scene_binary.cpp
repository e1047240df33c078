// Fuzz target: binary scene bytes through the chunked scene reader.
#include <trelm/scene/scene_file.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace TrelmSDK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto scene = LoadSceneBytes(std::move(bytes), "fuzz.trs", error);
    return 0;
}
