// Fuzz target: a preset file beside a shader, read as the map's panel reads it (from a file, as
// the reader takes a path), then every row looked up by name column and by each column name.
#include "ui/osl_preset_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One scratch file per process, removed when the process ends. In memory where the system has
// /dev/shm: rewriting a truncated file on a disk file system flushes it on every close, which
// cut the campaign to a tenth of its speed.
std::filesystem::path ScratchFolder() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

struct ScratchFile {
    std::filesystem::path path =
        ScratchFolder() / ("tessel-fuzz-preset-" + std::to_string(::getpid()) + ".csv");
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile scratch;
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) std::abort();
    }
    PresetTable table;
    if (!ReadPresetFile(QString::fromStdString(scratch.path.string()), table)) std::abort();
    // Every line after the header is one preset, a last line without its newline included.
    const auto* bytes = reinterpret_cast<const char*>(data);
    const auto newlines = size_t(std::count(bytes, bytes + size, '\n'));
    const size_t lines = newlines + (size > 0 && bytes[size - 1] != '\n' ? 1 : 0);
    if (size_t(table.rows.size()) != (lines > 0 ? lines - 1 : 0)) std::abort();
    if (table.nameColumn < 0 || (table.nameColumn > 0 && table.columns.isEmpty())) std::abort();
    for (int row = 0; row < table.rows.size(); ++row) {
        (void)table.DisplayName(row);
        for (auto it = table.columns.cbegin(); it != table.columns.cend(); ++it)
            if (table.Cell(row, it.key()) != table.Cell(row, it.value())) std::abort();
    }
    return 0;
}
