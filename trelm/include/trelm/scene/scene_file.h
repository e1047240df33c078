// Scene files: the hand-written JSON description (render settings, camera, lights, maps by class
// and parameters, materials and nodes), the binary file that keeps everything the host holds
// (objects with their parameter blocks, controllers and references), and the built-in scene
// renders use without a file.
#pragma once

#include <trelm/scene/scene.h>

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace TrelmSDK {

// Either form, told apart by the binary file's signature. Null with error set
// ("<file>: <where>: <what>") when the file cannot be read or is not a valid scene; nothing is
// changed elsewhere then, except the colour pipeline settings, which a successfully loaded file
// applies.
std::unique_ptr<Scene> LoadSceneFile(const std::filesystem::path& path, std::string& error);
std::unique_ptr<Scene> LoadSceneText(const std::string& text, const std::filesystem::path& baseDir,
                                     std::string& error);

// Writes a scene document (the JSON a scene was loaded from) to path, atomically: each map entry
// whose class has a writer gets the "params" of the scene's map of that name as it is now; the
// other entries stay as they were, with relative mesh file names rebased from fromDir to the
// new file's folder. False with error set when the file cannot be written.
bool SaveSceneDocument(const Scene& scene, nlohmann::json document,
                       const std::filesystem::path& fromDir, const std::filesystem::path& path,
                       std::string& error);

// Binary scene files. Saving writes a temporary file beside path and renames it over path, so a
// failed save leaves an existing file as it was; savingVersion is the host release written for
// (0: this one). Loading checks every chunk length and object link; a damaged file gives null
// and an error naming the file, the byte offset and the chunks open there.
bool SaveScene(const Scene& scene, const std::filesystem::path& path, std::string& error,
               int savingVersion = 0);
std::string SaveSceneBytes(const Scene& scene, std::string& error, int savingVersion = 0);
std::unique_ptr<Scene> LoadSceneBytes(std::string bytes, const std::string& fileName,
                                      std::string& error);
std::unique_ptr<Scene> LoadBinarySceneFile(const std::filesystem::path& path, std::string& error);
bool IsBinarySceneFile(const std::filesystem::path& path);

// A sphere standing on a plane under a perspective camera with two lights. The plane has a
// checker map; the sphere has the bitmap in texturePath when given, else a gradient.
std::unique_ptr<Scene> MakeBuiltinScene(const std::string& texturePath = {});

} // namespace TrelmSDK
