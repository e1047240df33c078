// Opening and saving scene files for the desktop host.
#include <trelm/ui/scene_document.h>

#include <trelm/scene/scene_file.h>

#include <fstream>
#include <sstream>

namespace TrelmSDK::UI {

// Binary scene files are loaded directly and keep no JSON. Any other file must first parse as
// JSON. That parsed text is kept in document_, next to the scene loaded from the same path. On any
// failure null is returned, and error holds the loader's message or one naming the path.
std::unique_ptr<SceneDocument> SceneDocument::Open(const std::filesystem::path& path,
                                                   std::string& error) {
    if (IsBinarySceneFile(path)) {
        std::unique_ptr<SceneDocument> doc(new SceneDocument);
        doc->scene_ = LoadBinarySceneFile(path, error);
        if (!doc->scene_) return nullptr;
        doc->path_ = std::filesystem::absolute(path);
        return doc;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": cannot be read";
        return nullptr;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::unique_ptr<SceneDocument> doc(new SceneDocument);
    // Exceptions are off here, so malformed text yields a discarded value instead of throwing; the
    // check just below catches it.
    doc->document_ = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc->document_.is_discarded()) {
        error = path.string() + ": not a JSON document";
        return nullptr;
    }
    doc->scene_ = LoadSceneFile(path, error);
    if (!doc->scene_) return nullptr;
    // path_ is kept absolute because SaveAs uses its directory as the base that the document's
    // relative names were read against.
    doc->path_ = std::filesystem::absolute(path);
    return doc;
}

bool SceneDocument::SaveAs(const std::filesystem::path& path, std::string& error) {
    const auto target = std::filesystem::absolute(path);
    // A binary-loaded document (null document_) or a .trelm target is written by SaveScene.
    // Dropping document_ sends every later save of this document down this branch as well.
    if (document_.is_null() || target.extension() == ".trelm") {
        if (!SaveScene(*scene_, target, error)) return false;
        document_ = nullptr;
        path_ = target;
        return true;
    }
    // Otherwise the kept JSON is written out. The old path_ directory is the base its relative
    // names were read against, and target is where they must now point from.
    if (!SaveSceneDocument(*scene_, document_, path_.parent_path(), target, error)) return false;
    // Later saves start from what was written, so that relative names stay right.
    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto saved = nlohmann::json::parse(text.str(), nullptr, false);
    // If the written file cannot be read back as JSON, the previous document_ is kept and the save
    // still counts as done.
    if (!saved.is_discarded()) document_ = std::move(saved);
    path_ = target;
    return true;
}

} // namespace TrelmSDK::UI
