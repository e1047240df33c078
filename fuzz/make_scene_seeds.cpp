// Writes binary scene seeds for the scene-binary target: the built-in scene (with and without a
// bitmap) and each JSON scene named on the command line, saved as bytes into the output folder.
// Usage: make_scene_seeds OUT_DIR [SCENE.json...]
#include <trelm/scene/scene_file.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace TrelmSDK;

namespace {

bool Write(const Scene& scene, const std::filesystem::path& path) {
    std::string error;
    const std::string bytes = SaveSceneBytes(scene, error);
    if (bytes.empty()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [SCENE.json...]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    bool ok = Write(*MakeBuiltinScene(), out / "builtin.trs") &&
              Write(*MakeBuiltinScene("tiles.png"), out / "builtin_bitmap.trs");
    for (int i = 2; i < argc; ++i) {
        std::string error;
        const auto scene = LoadSceneFile(argv[i], error);
        if (!scene) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            ok = false;
            continue;
        }
        ok = Write(*scene, out / (std::filesystem::path(argv[i]).stem().string() + ".trs")) && ok;
    }
    return ok ? 0 : 1;
}
