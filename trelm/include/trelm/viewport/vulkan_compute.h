// The host's viewport device: the first Vulkan device with a queue that draws and computes (a GPU
// when the machine has one, else a CPU implementation such as lavapipe), loaded at run time so
// that the host runs without Vulkan and only the viewport reports itself unavailable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TrelmSDK::Graphics::ksg {

using Float4 = std::array<float, 4>;

// One RGBA float texture with the sampler state of a viewport sampler (linear filtering,
// repeating coordinates).
struct TextureImage {
    int width = 0;
    int height = 0;
    std::vector<Float4> pixels; // row by row from the top
};

// One vertex of a mesh draw: the vertex shader reads position, normal and uv as its inputs at
// locations 0, 1 and 2.
struct MeshVertex {
    float position[3];
    float normal[3];
    float uv[2];
};

// One draw of a mesh pass: a range of the vertex buffer (a triangle list) through a pipeline of
// the two shaders. Its uniforms are the uniform buffer at binding 0; the textures follow as for
// Dispatch. Pipelines are kept between passes under pipelineKey, which must name the shaders
// (and the number of textures) exactly.
struct MeshDraw {
    std::string pipelineKey;
    const std::vector<uint32_t>* vertexSpirv = nullptr;
    const std::vector<uint32_t>* fragmentSpirv = nullptr;
    std::vector<Float4> uniforms;
    std::vector<const TextureImage*> textures;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
};

class VulkanCompute {
public:
    // The process-wide device, opened on first use; it lives until the process ends.
    static VulkanCompute& Instance();

    bool Available() const;
    // The device is a CPU implementation: IEEE float arithmetic, operations rounded as written.
    bool CpuDevice() const;
    // The device's name ("llvmpipe (LLVM 15.0.6, 256 bits)" for lavapipe), empty without one.
    std::string DeviceName() const;
    // Why no device could be opened, empty when one was.
    std::string Problem() const;

    // Runs the compute shader's entry point "main" over groups (x, y, 1) of work groups. Storage
    // buffer i of set 0 is at binding i and starts as buffers[i] (which it must not be empty);
    // the textures follow at the bindings after the buffers, each as a separate texture and
    // sampler pair (texture first). The buffers are read back into `buffers` afterwards.
    bool Dispatch(const std::vector<uint32_t>& spirv, std::vector<std::vector<Float4>>& buffers,
                  const std::vector<const TextureImage*>& textures, uint32_t groupsX,
                  uint32_t groupsY, std::string& error);

    // Whether the device's queue draws (Draw works); a compute-only queue still dispatches.
    bool CanDraw() const;

    // Draws three vertices (a triangle list without vertex buffers, the vertex shader places
    // them) into a width x height RGBA float colour attachment cleared to 0 and reads it back
    // into `pixels`, row by row from the top. Both shaders' entry points are "main"; textures are
    // bound as for Dispatch, buffers likewise but as uniform buffers.
    bool Draw(const std::vector<uint32_t>& vertexSpirv, const std::vector<uint32_t>& fragmentSpirv,
              const std::vector<std::vector<Float4>>& buffers,
              const std::vector<const TextureImage*>& textures, uint32_t width, uint32_t height,
              std::vector<Float4>& pixels, std::string& error);

    // Draws the meshes in order into a width x height RGBA float colour attachment cleared to
    // `background`, with a depth attachment (nearer fragments win, depth 0 to 1 as Vulkan clips),
    // and reads it back into `pixels`, row by row from the top.
    bool DrawMeshes(const std::vector<MeshVertex>& vertices, const std::vector<MeshDraw>& draws,
                    uint32_t width, uint32_t height, const Float4& background,
                    std::vector<Float4>& pixels, std::string& error);

    ~VulkanCompute();
    VulkanCompute(const VulkanCompute&) = delete;
    VulkanCompute& operator=(const VulkanCompute&) = delete;

private:
    VulkanCompute();
    // Whether a draw into width x height can start: a device with a drawing queue and a
    // non-empty image; error says why not.
    bool CanDrawInto(uint32_t width, uint32_t height, std::string& error);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace TrelmSDK::Graphics::ksg
