// The scene's viewport: every renderable object drawn as triangles from the scene camera on the
// viewport device, each with its material's viewport shader (a map's viewport node, called with
// the shading state of each pixel) or its diffuse colour, lit by a headlight.
#pragma once

#include <trelm/core/time.h>
#include <trelm/viewport/viewport_renderer.h>
#include <trelm/viewport/vulkan_compute.h>

#include <string>
#include <vector>

namespace TrelmSDK {
class Object;
class Scene;
} // namespace TrelmSDK

namespace TrelmSDK::Graphics {

struct SceneViewportOptions {
    int width = 640;
    int height = 480;
    TimeValue time = 0;
    ksg::Float4 background{0.16f, 0.17f, 0.19f, 1.0f};
    // Scales colours by 0.25 + 0.75 |N . camera forward|; off shows shader colours as they are.
    bool headlight = true;
};

struct SceneViewportResult {
    ksg::ViewportImage image;
    // Per material or object: what is drawn otherwise than its shader would be, or not at all.
    std::vector<std::string> problems;
    int drawCount = 0;
};

// Renders the scene. False with `error` set when nothing could be drawn (no device, no HLSL
// compiler, a size below 1); problems of single materials only add to result.problems. Main
// thread: maps are asked for their viewport nodes, and compiled shaders are kept by node name.
bool RenderSceneViewport(Scene& scene, const SceneViewportOptions& options,
                         SceneViewportResult& result, std::string& error);

// The triangles of an object in its own frame (a triangle list); false for objects the viewport
// cannot tessellate.
bool ViewportTriangles(const Object& object, std::vector<ksg::MeshVertex>& vertices);

} // namespace TrelmSDK::Graphics
