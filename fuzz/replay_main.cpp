// Replays saved fuzz inputs through a target's LLVMFuzzerTestOneInput without libFuzzer, so that
// the normal build's test run goes over every seed and every regression input once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by whichever fuzz target this file is linked with; the replayer feeds it every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A directory yields every regular file below it, searched recursively and sorted so the replay
// order is the same on every run. A regular file yields itself, and anything else, a missing path
// included, yields nothing. Filesystem errors go into `ec` instead of throwing.
std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& arg) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(arg, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(arg, ec)) {
        files.push_back(arg);
    }
    return files;
}

} // namespace

// Each argument is a file or a folder of inputs. An argument that gives no inputs fails the whole
// run at once with exit code 1.
int main(int argc, char** argv) {
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const auto files = InputsOf(argv[i]);
        if (files.empty()) {
            std::fprintf(stderr, "no inputs in %s\n", argv[i]);
            return 1;
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            // Reading to the end sets eof, which is the normal outcome; a stream that failed
            // without reaching eof (for example one that never opened) is an error.
            if (!in.good() && !in.eof()) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            // The target's return value is ignored; a failure shows up as a crash or an abort
            // inside the target.
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    // With no arguments nothing is replayed, and the run fails.
    return replayed > 0 ? 0 : 1;
}
