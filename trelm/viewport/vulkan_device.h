// The viewport device's state shared by its compute dispatch and its draw: the Vulkan entry
// points loaded at run time, the device and queue, and the resources one submission creates.
#pragma once

#include <trelm/viewport/vulkan_compute.h>

#include <map>
#include <mutex>
#include <vulkan/vulkan.h>

namespace TrelmSDK::Graphics::ksg {

template <class T>
T Info(VkStructureType type) {
    T info{};
    info.sType = type;
    return info;
}

#define KSG_VK_FUNCTIONS                                                                           \
    KSG_VK(CreateInstance)                                                                         \
    KSG_VK(EnumeratePhysicalDevices)                                                               \
    KSG_VK(GetPhysicalDeviceQueueFamilyProperties)                                                 \
    KSG_VK(GetPhysicalDeviceMemoryProperties)                                                      \
    KSG_VK(GetPhysicalDeviceProperties)                                                            \
    KSG_VK(CreateDevice)                                                                           \
    KSG_VK(GetDeviceQueue)                                                                         \
    KSG_VK(CreateCommandPool)                                                                      \
    KSG_VK(CreateBuffer)                                                                           \
    KSG_VK(GetBufferMemoryRequirements)                                                            \
    KSG_VK(AllocateMemory)                                                                         \
    KSG_VK(BindBufferMemory)                                                                       \
    KSG_VK(MapMemory)                                                                              \
    KSG_VK(UnmapMemory)                                                                            \
    KSG_VK(CreateImage)                                                                            \
    KSG_VK(GetImageMemoryRequirements)                                                             \
    KSG_VK(BindImageMemory)                                                                        \
    KSG_VK(CreateImageView)                                                                        \
    KSG_VK(CreateSampler)                                                                          \
    KSG_VK(CreateShaderModule)                                                                     \
    KSG_VK(CreateDescriptorSetLayout)                                                              \
    KSG_VK(CreatePipelineLayout)                                                                   \
    KSG_VK(CreateComputePipelines)                                                                 \
    KSG_VK(CreateGraphicsPipelines)                                                                \
    KSG_VK(CreateRenderPass)                                                                       \
    KSG_VK(CreateFramebuffer)                                                                      \
    KSG_VK(CreateDescriptorPool)                                                                   \
    KSG_VK(AllocateDescriptorSets)                                                                 \
    KSG_VK(UpdateDescriptorSets)                                                                   \
    KSG_VK(AllocateCommandBuffers)                                                                 \
    KSG_VK(BeginCommandBuffer)                                                                     \
    KSG_VK(CmdPipelineBarrier)                                                                     \
    KSG_VK(CmdCopyBufferToImage)                                                                   \
    KSG_VK(CmdCopyImageToBuffer)                                                                   \
    KSG_VK(CmdBindPipeline)                                                                        \
    KSG_VK(CmdBindDescriptorSets)                                                                  \
    KSG_VK(CmdDispatch)                                                                            \
    KSG_VK(CmdBeginRenderPass)                                                                     \
    KSG_VK(CmdDraw)                                                                                \
    KSG_VK(CmdSetViewport)                                                                         \
    KSG_VK(CmdSetScissor)                                                                          \
    KSG_VK(CmdBindVertexBuffers)                                                                   \
    KSG_VK(CmdEndRenderPass)                                                                       \
    KSG_VK(EndCommandBuffer)                                                                       \
    KSG_VK(QueueSubmit)                                                                            \
    KSG_VK(QueueWaitIdle)                                                                          \
    KSG_VK(FreeCommandBuffers)                                                                     \
    KSG_VK(DestroyDescriptorPool)                                                                  \
    KSG_VK(DestroyPipeline)                                                                        \
    KSG_VK(DestroyPipelineLayout)                                                                  \
    KSG_VK(DestroyDescriptorSetLayout)                                                             \
    KSG_VK(DestroyShaderModule)                                                                    \
    KSG_VK(DestroyFramebuffer)                                                                     \
    KSG_VK(DestroyRenderPass)                                                                      \
    KSG_VK(DestroySampler)                                                                         \
    KSG_VK(DestroyImageView)                                                                       \
    KSG_VK(DestroyImage)                                                                           \
    KSG_VK(DestroyBuffer)                                                                          \
    KSG_VK(FreeMemory)

struct VulkanFunctions {
#define KSG_VK(name) PFN_vk##name name = nullptr;
    KSG_VK_FUNCTIONS
#undef KSG_VK
};

struct VulkanCompute::Impl {
    VulkanFunctions f;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory{};
    bool cpuDevice = false;
    // The queue also draws (a compute-only queue still runs dispatches).
    bool graphics = false;
    std::string name;
    std::string problem;
    // One submission at a time: the queue and the command pool are not thread-safe.
    std::mutex mutex;

    // Everything one submission creates, released together.
    struct Resources {
        std::vector<VkBuffer> buffers;
        std::vector<VkDeviceMemory> memories;
        std::vector<VkImage> images;
        std::vector<VkImageView> views;
        std::vector<VkSampler> samplers;
        std::vector<VkShaderModule> modules;
        std::vector<VkDescriptorSetLayout> setLayouts;
        std::vector<VkPipelineLayout> pipelineLayouts;
        std::vector<VkDescriptorPool> pools;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkRenderPass renderPass = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        bool recording = false;
    };

    void Open();
    bool OpenDevice(VkPhysicalDevice candidate, uint32_t family, bool drawing);
    uint32_t MemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted) const;
    bool MakeBuffer(Resources& r, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                    void*& mapped);
    // A 2D image of one level in device memory, bound, owned by r; false when the device
    // refuses it or has no memory for it.
    bool MakeImage(Resources& r, VkFormat format, uint32_t width, uint32_t height,
                   VkImageUsageFlags usage, VkImage& image);
    bool MakeTexture(Resources& r, const TextureImage& texture, VkImageView& view,
                     VkSampler& sampler);
    bool MakeModule(Resources& r, const std::vector<uint32_t>& spirv, VkShaderModule& module);
    // The layout of `bufferCount` buffers of type `bufferType` followed by `textureCount`
    // texture and sampler pairs; layouts made alike are compatible, so a pipeline kept from an
    // earlier submission binds the sets of a later one.
    bool MakeSetLayout(size_t bufferCount, VkDescriptorType bufferType, size_t textureCount,
                       VkShaderStageFlags stages, VkDescriptorSetLayout& setLayout,
                       VkPipelineLayout& pipelineLayout);
    // Starts r.commands.
    bool BeginCommands(Resources& r, std::string& error);
    // Creates the buffers (of descriptor type `bufferType`, filled from `buffers`) and the
    // textures, and the layout and descriptor set that bind them in that order for `stages`.
    bool AddBindings(Resources& r, const std::vector<std::vector<Float4>>& buffers,
                     VkDescriptorType bufferType, const std::vector<const TextureImage*>& textures,
                     VkShaderStageFlags stages, std::vector<void*>& mapped, VkDescriptorSet& set,
                     VkPipelineLayout& layout, std::string& error);
    // BeginCommands, then AddBindings.
    bool BeginWithBindings(Resources& r, const std::vector<std::vector<Float4>>& buffers,
                           VkDescriptorType bufferType,
                           const std::vector<const TextureImage*>& textures,
                           VkShaderStageFlags stages, std::vector<void*>& mapped,
                           VkDescriptorSet& set, VkPipelineLayout& layout, std::string& error);
    // Ends, submits and waits for r.commands.
    bool Submit(Resources& r);
    void Release(Resources& r);

    // Offscreen passes: a float colour attachment (and a depth attachment for passes that test
    // depth), cleared, then read back into host memory once the pass is drawn.
    struct PassTarget {
        uint32_t width = 0, height = 0;
        VkImage colour = VK_NULL_HANDLE;
        VkBuffer readback = VK_NULL_HANDLE;
        void* mapped = nullptr;
    };
    // A render pass of one subpass whose colour attachment ends ready to be copied out; the
    // caller owns it.
    VkRenderPass MakeRenderPass(bool depth);
    // Creates the attachments and framebuffer for `pass`, and begins it on r.commands cleared to
    // `clear` (depth to 1), with the viewport and scissor set to the whole image.
    bool BeginPass(Resources& r, VkRenderPass pass, bool depth, uint32_t width, uint32_t height,
                   const Float4& clear, PassTarget& target, std::string& error);
    // Ends the pass, copies the colour out, submits, waits and reads it into `pixels` (row by
    // row from the top of the attachment).
    bool FinishPass(Resources& r, const PassTarget& target, std::vector<Float4>& pixels,
                    std::string& error);
    // A graphics pipeline with dynamic viewport and scissor. With `mesh`, vertices come from
    // binding 0 as MeshVertex and depth is tested and written; otherwise the vertex shader
    // places them.
    bool MakePipeline(VkRenderPass pass, VkPipelineLayout layout, VkShaderModule vertex,
                      VkShaderModule fragment, bool mesh, VkPipeline& pipeline);

    // Mesh pipelines kept between draws by the caller's key, with the layouts they were made
    // with; meshPass is the render pass they are compatible with.
    struct KeptPipeline {
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    std::map<std::string, KeptPipeline> meshPipelines;
    VkRenderPass meshPass = VK_NULL_HANDLE;
    void DropMeshPipelines();
};

} // namespace TrelmSDK::Graphics::ksg
