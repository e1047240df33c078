// The parts of a binary scene file that are not objects: settings, camera, colour, lights,
// materials and nodes with their geometry.
#pragma once

#include <trelm/core/save_load.h>
#include <trelm/scene/scene.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TrelmSDK {

inline constexpr char kSceneFileMagic[] = "TRELMSCN";
inline constexpr uint32_t kSceneFileFormat = 1;

// What the file says of the scene, kept until the maps exist.
struct SceneParts {
    RenderSettings settings;
    ViewCamera camera;
    Color ambient{0.1f, 0.1f, 0.1f};
    bool colourManagement = true;
    std::string renderingSpace = "linear";
    std::vector<Light> lights;
    struct MaterialPart {
        Material material;
        int diffuseMap = -1, bumpMap = -1;
    };
    std::vector<MaterialPart> materials;
    struct NodePart {
        MSTR name, userProps;
        int renderID = 0, gbufID = 0;
        uint32_t wire = 0;
        bool renderable = true;
        Matrix3 tm;
        int material = -1;
        std::shared_ptr<Object> object;
    };
    std::vector<NodePart> nodes;
};

// mapId gives the number a map is saved under.
void WriteSceneParts(ISave& isave, const Scene& scene, const std::function<int(Texmap*)>& mapId);
// Reads the top-level chunk id when it is one of the parts (others are skipped); false with the
// reader's error set when it is damaged.
bool ReadScenePart(ILoad& iload, uint16_t id, SceneParts& parts);
// Fills scene from the parts; map gives the scene map saved under a number, or none.
bool BuildSceneParts(ILoad& iload, SceneParts& parts, Scene& scene,
                     const std::function<Texmap*(int)>& map);
void ApplySceneColour(const SceneParts& parts);

} // namespace TrelmSDK
