// The viewport device's state shared by its compute dispatch and its draw: the Vulkan entry
// points loaded at run time, the device and queue, and the resources one submission creates.
#pragma once

#include <trelm/viewport/vulkan_compute.h>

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
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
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
    bool MakeTexture(Resources& r, const TextureImage& texture, VkImageView& view,
                     VkSampler& sampler);
    bool MakeModule(Resources& r, const std::vector<uint32_t>& spirv, VkShaderModule& module);
    // Starts r.commands, creates the buffers (of descriptor type `bufferType`, filled from
    // `buffers`) and the textures, and the layout and descriptor set that bind them in that
    // order for `stages`.
    bool BeginWithBindings(Resources& r, const std::vector<std::vector<Float4>>& buffers,
                           VkDescriptorType bufferType,
                           const std::vector<const TextureImage*>& textures,
                           VkShaderStageFlags stages, std::vector<void*>& mapped,
                           VkDescriptorSet& set, std::string& error);
    // Ends, submits and waits for r.commands.
    bool Submit(Resources& r);
    void Release(Resources& r);
};

} // namespace TrelmSDK::Graphics::ksg
