// An open scene file: the scene the host works on and the document it was read from, so that
// saving keeps what the host does not edit.
#pragma once

#include <trelm/scene/scene.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace TrelmSDK::UI {

class SceneDocument {
public:
    // Reads a scene file, a JSON description or a binary scene file; null with error set when it
    // cannot be read or is no valid scene.
    static std::unique_ptr<SceneDocument> Open(const std::filesystem::path& path,
                                               std::string& error);

    // Writes the scene (its maps' current parameters) to path; the document then names path. A
    // path ending in ".trelm" gets a binary scene file, which keeps everything (controllers,
    // wiring); a JSON description is written over the JSON it was opened from, so a scene opened
    // from a binary file is saved as one.
    bool SaveAs(const std::filesystem::path& path, std::string& error);

    Scene& GetScene() { return *scene_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    SceneDocument() = default;

    std::filesystem::path path_;
    nlohmann::json document_; // the JSON description; null for a binary scene file
    std::unique_ptr<Scene> scene_;
};

} // namespace TrelmSDK::UI
