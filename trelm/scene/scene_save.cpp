// Saving a scene: the document it was read from, with its maps' current parameters.
#include <trelm/scene/scene_file.h>
#include <trelm/scene/texmap_registry.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

namespace TrelmSDK {

namespace {

// Absolute names are returned unchanged. A relative name is resolved against fromDir and
// normalised, then made relative to toDir. If lexically_relative finds no relative form, it
// returns empty, and the absolute path is kept instead. For example, file "tex/a.png", fromDir
// "/a/b" and toDir "/a/c" give "/a/b/tex/a.png", then "../b/tex/a.png".
std::filesystem::path Rebased(const std::string& file, const std::filesystem::path& fromDir,
                              const std::filesystem::path& toDir) {
    std::filesystem::path p = file;
    if (p.is_absolute()) return p;
    const auto absolute = (fromDir / p).lexically_normal();
    const auto rel = absolute.lexically_relative(toDir);
    return rel.empty() ? absolute : rel;
}

} // namespace

// The document is taken by value, so the caller's copy is never edited. A map entry keeps its
// stored params when it lacks "name" or "class", when its class has no registered writer, or when
// the scene has no map of that name.
bool SaveSceneDocument(const Scene& scene, nlohmann::json document,
                       const std::filesystem::path& fromDir, const std::filesystem::path& path,
                       std::string& error) {
    // Geometry file names are rewritten relative to the folder of the file being saved, so loading
    // the saved document from there finds the same files.
    const auto toDir = std::filesystem::absolute(path).parent_path().lexically_normal();
    const auto from = std::filesystem::absolute(fromDir).lexically_normal();
    if (auto maps = document.find("maps"); maps != document.end() && maps->is_array()) {
        for (auto& entry : *maps) {
            if (!entry.is_object() || !entry.contains("name") || !entry.contains("class")) continue;
            const auto writer =
                TexmapRegistry::Instance().FindWriter(entry["class"].get<std::string>());
            Texmap* map = scene.FindMap(entry["name"].get<std::string>());
            if (writer && map) entry["params"] = writer(*map, toDir);
        }
    }
    if (auto nodes = document.find("nodes"); nodes != document.end() && nodes->is_array()) {
        for (auto& node : *nodes) {
            if (!node.is_object() || !node.contains("geometry")) continue;
            auto& geometry = node["geometry"];
            if (geometry.is_object() && geometry.contains("file") && geometry["file"].is_string())
                geometry["file"] =
                    Rebased(geometry["file"].get<std::string>(), from, toDir).generic_string();
        }
    }

    // The document is written beside the target as path + ".saving" and only then renamed over it,
    // so a failed write never touches an existing file at path.
    const auto temp = std::filesystem::path(path.string() + ".saving");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << document.dump(2) << "\n";
        if (!out.flush()) {
            error = path.string() + ": cannot be written";
            std::error_code ec;
            // Errors from removing the temporary file are discarded; the message already set is
            // the one reported.
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = path.string() + ": cannot be written: " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace TrelmSDK
