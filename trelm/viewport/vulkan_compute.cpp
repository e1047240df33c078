// The viewport device: Vulkan loaded with dlopen, one device and queue for the process, the
// resources a submission binds (storage buffers, sampled textures), and compute dispatches.
#include <trelm/viewport/vulkan_compute.h>

#if __has_include(<vulkan/vulkan.h>)

#include "vulkan_device.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace TrelmSDK::Graphics::ksg {

void VulkanCompute::Impl::Open() {
    // RTLD_NOW resolves the loader's symbols when it is loaded, and RTLD_LOCAL keeps them out of
    // the global namespace, so every Vulkan entry point used later is reached through getProc
    // rather than by linking.
    void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        problem = "the Vulkan loader (libvulkan.so.1) is not installed";
        return;
    }
    // On any early return from Open, problem holds the reason and device stays null, so
    // Available() is false and Dispatch reports the same text.
    const auto getProc =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    if (!getProc) {
        problem = "the Vulkan loader has no vkGetInstanceProcAddr";
        return;
    }
    // vkCreateInstance is a global command and is resolved with a null instance, since no instance
    // exists yet; the KSG_VK pass below skips it because f.CreateInstance is already set.
    f.CreateInstance =
        reinterpret_cast<PFN_vkCreateInstance>(getProc(VK_NULL_HANDLE, "vkCreateInstance"));
    // Info zero-fills the structure and sets only its sType, so every field not assigned here is
    // zero or null.
    auto application = Info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    application.pApplicationName = "Trelm viewport";
    application.apiVersion = VK_API_VERSION_1_1;
    auto instanceInfo = Info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &application;
    if (!f.CreateInstance || f.CreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) {
        problem = "no Vulkan instance could be created (no driver installed?)";
        return;
    }
// Each KSG_VK expansion fills one missing member of f from the instance, and the first name that
// does not resolve ends Open, so later names in KSG_VK_FUNCTIONS stay null.
#define KSG_VK(name)                                                                               \
    if (!f.name) f.name = reinterpret_cast<PFN_vk##name>(getProc(instance, "vk" #name));           \
    if (!f.name) {                                                                                 \
        problem = "the Vulkan loader lacks vk" #name;                                              \
        return;                                                                                    \
    }
    KSG_VK_FUNCTIONS
#undef KSG_VK
    uint32_t count = 0;
    // The count is queried first and the vector sized from it; with no physical devices the vector
    // is empty, both loops below do nothing, and the problem at the end is set.
    f.EnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    f.EnumeratePhysicalDevices(instance, &count, devices.data());
    // A real GPU first, then whatever computes.
    std::stable_sort(devices.begin(), devices.end(),
                     [this](VkPhysicalDevice a, VkPhysicalDevice b) {
                         // a orders before b only when a is not a CPU device and b is one;
                         // stable_sort keeps the enumeration order otherwise, so [cpu, discrete,
                         // integrated] becomes [discrete, integrated, cpu].
                         VkPhysicalDeviceProperties pa, pb;
                         f.GetPhysicalDeviceProperties(a, &pa);
                         f.GetPhysicalDeviceProperties(b, &pb);
                         return pa.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU &&
                                pb.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
                     });
    // A queue that draws as well as computes first: the viewport pass draws.
    for (const VkQueueFlags wanted : {VkQueueFlags(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT),
                                      VkQueueFlags(VK_QUEUE_COMPUTE_BIT)})
        for (VkPhysicalDevice candidate : devices) {
            // Because the wanted mask is the outer loop, every device is tried for a graphics and
            // compute family before any device is accepted with compute alone; a CPU device whose
            // family has both bits therefore wins over a GPU whose families only compute.
            uint32_t familyCount = 0;
            f.GetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
            std::vector<VkQueueFamilyProperties> families(familyCount);
            f.GetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
            // The test needs every bit of wanted, and a family whose OpenDevice fails only moves
            // the search on to the next family or device.
            for (uint32_t family = 0; family < familyCount; ++family)
                if ((families[family].queueFlags & wanted) == wanted &&
                    OpenDevice(candidate, family, (wanted & VK_QUEUE_GRAPHICS_BIT) != 0))
                    return;
        }
    // Reached only when no family on any device both matched a mask and opened.
    problem = "no Vulkan device with a compute queue (install mesa-vulkan-drivers)";
}

// Creates one logical device with a single queue from `family` and a command pool on that family;
// device, physical, name and the flags are written only once both creations succeed.
bool VulkanCompute::Impl::OpenDevice(VkPhysicalDevice candidate, uint32_t family, bool drawing) {
    // pQueuePriorities points at this local, which stays alive until CreateDevice has read it.
    const float priority = 1.0f;
    auto queueInfo = Info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto deviceInfo = Info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    VkDevice opened = VK_NULL_HANDLE;
    if (f.CreateDevice(candidate, &deviceInfo, nullptr, &opened) != VK_SUCCESS) return false;
    f.GetDeviceQueue(opened, family, 0, &queue);
    auto poolInfo = Info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.queueFamilyIndex = family;
    // RESET_COMMAND_BUFFER_BIT lets buffers from this pool be reset one at a time; each submission
    // allocates its own buffer and frees it in Release.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (f.CreateCommandPool(opened, &poolInfo, nullptr, &commandPool) != VK_SUCCESS) return false;
    VkPhysicalDeviceProperties properties;
    f.GetPhysicalDeviceProperties(candidate, &properties);
    f.GetPhysicalDeviceMemoryProperties(candidate, &memory);
    cpuDevice = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    // graphics records whether the chosen family draws, and it is what CanDraw() reports.
    graphics = drawing;
    name = properties.deviceName;
    physical = candidate;
    device = opened;
    return true;
}

// Bit i of `allowed` permits memory type i; the lowest permitted type whose flags contain every
// wanted bit is returned, else UINT32_MAX. With allowed 0b0110 and type 1 device-local only, type
// 2 host-visible and coherent, a host-visible coherent request returns 2; a request of 0 returns
// the lowest permitted type.
uint32_t VulkanCompute::Impl::MemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted) const {
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    return UINT32_MAX;
}

bool VulkanCompute::Impl::MakeImage(Resources& r, VkFormat format, uint32_t width, uint32_t height,
                                    VkImageUsageFlags usage, VkImage& image) {
    auto imageInfo = Info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = format;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = usage;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (f.CreateImage(device, &imageInfo, nullptr, &image) != VK_SUCCESS) return false;
    // The image joins r before its memory is allocated, so Release destroys it even when the
    // allocation below fails.
    r.images.push_back(image);
    VkMemoryRequirements requirements;
    f.GetImageMemoryRequirements(device, image, &requirements);
    auto allocation = Info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    // Zero wanted flags accept the first memory type the image permits.
    allocation.memoryTypeIndex = MemoryType(requirements.memoryTypeBits, 0);
    VkDeviceMemory bound = VK_NULL_HANDLE;
    if (allocation.memoryTypeIndex == UINT32_MAX ||
        f.AllocateMemory(device, &allocation, nullptr, &bound) != VK_SUCCESS)
        return false;
    r.memories.push_back(bound);
    // Each image has its own allocation, so it binds at offset 0.
    f.BindImageMemory(device, image, bound, 0);
    return true;
}

// The buffer lives in host-visible, host-coherent memory and stays mapped, so the host writes
// inputs and reads results through `mapped` with no flush; the pointer is valid until Release
// frees the memory.
bool VulkanCompute::Impl::MakeBuffer(Resources& r, VkDeviceSize size, VkBufferUsageFlags usage,
                                     VkBuffer& buffer, void*& mapped) {
    auto bufferInfo = Info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = size;
    bufferInfo.usage = usage;
    // As with images, the buffer joins r before its memory, so a later failure still leaves it for
    // Release.
    if (f.CreateBuffer(device, &bufferInfo, nullptr, &buffer) != VK_SUCCESS) return false;
    r.buffers.push_back(buffer);
    VkMemoryRequirements requirements;
    f.GetBufferMemoryRequirements(device, buffer, &requirements);
    auto allocation = Info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex =
        MemoryType(requirements.memoryTypeBits,
                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory bound = VK_NULL_HANDLE;
    if (allocation.memoryTypeIndex == UINT32_MAX ||
        f.AllocateMemory(device, &allocation, nullptr, &bound) != VK_SUCCESS)
        return false;
    r.memories.push_back(bound);
    f.BindBufferMemory(device, buffer, bound, 0);
    // Only `size` bytes are mapped, not the possibly larger requirements.size; freeing the memory
    // in Release also ends the mapping.
    return f.MapMemory(device, bound, 0, size, 0, &mapped) == VK_SUCCESS;
}

// Records the upload into r.commands, so BeginCommands must already have run; the copy happens
// only at Submit, and the staging buffer in r must live until then.
bool VulkanCompute::Impl::MakeTexture(Resources& r, const TextureImage& texture, VkImageView& view,
                                      VkSampler& sampler) {
    VkCommandBuffer commands = r.commands;
    // A zero or negative dimension becomes 1, so a 0 x 5 texture makes a 1 x 5 image.
    const uint32_t w = static_cast<uint32_t>(std::max(texture.width, 1));
    const uint32_t h = static_cast<uint32_t>(std::max(texture.height, 1));
    // One Float4 per texel to match the R32G32B32A32 float format: a 4 x 2 texture stages 8 *
    // sizeof(Float4) bytes.
    const VkDeviceSize size = VkDeviceSize(w) * h * sizeof(Float4);
    VkBuffer staging = VK_NULL_HANDLE;
    void* mapped = nullptr;
    if (!MakeBuffer(r, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging, mapped)) return false;
    // Zeroing first means a pixels vector shorter than w * h leaves the remaining texels zero, and
    // the min below drops any pixels beyond w * h.
    std::memset(mapped, 0, size);
    std::memcpy(mapped, texture.pixels.data(),
                std::min<size_t>(texture.pixels.size() * sizeof(Float4), size));

    VkImage image = VK_NULL_HANDLE;
    if (!MakeImage(r, VK_FORMAT_R32G32B32A32_SFLOAT, w, h,
                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, image))
        return false;

    // Upload: undefined -> transfer destination, copy, -> shader read.
    auto barrier = Info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // IGNORED on both sides means the barrier makes no queue family ownership transfer.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Starting from UNDEFINED discards whatever the image held, which is fine because the copy
    // writes every texel.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // TOP_OF_PIPE with no source access waits for nothing; the barrier only orders the layout
    // change before the transfer write.
    f.CmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    // Zero bufferRowLength and bufferImageHeight read the staging buffer as tightly packed rows of
    // w texels from offset 0.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {w, h, 1};
    f.CmdCopyBufferToImage(commands, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    // The fragment stage is added only on a queue that draws, because a barrier may name only
    // stages the queue's family supports.
    f.CmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                             (graphics ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : 0),
                         0, 0, nullptr, 0, nullptr, 1, &barrier);

    auto viewInfo = Info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = VK_FORMAT_R32G32B32A32_SFLOAT;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (f.CreateImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS) return false;
    r.views.push_back(view);
    auto samplerInfo = Info<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    // Linear filtering with repeat addressing on all axes; the image has one level, so the mipmap
    // mode selects nothing else.
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    if (f.CreateSampler(device, &samplerInfo, nullptr, &sampler) != VK_SUCCESS) return false;
    r.samplers.push_back(sampler);
    return true;
}

// An empty SPIR-V vector is rejected before reaching the driver, since a module's code size must
// be greater than zero.
bool VulkanCompute::Impl::MakeModule(Resources& r, const std::vector<uint32_t>& spirv,
                                     VkShaderModule& module) {
    auto moduleInfo = Info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    moduleInfo.codeSize = spirv.size() * sizeof(uint32_t);
    moduleInfo.pCode = spirv.data();
    if (spirv.empty() || f.CreateShaderModule(device, &moduleInfo, nullptr, &module) != VK_SUCCESS)
        return false;
    r.modules.push_back(module);
    return true;
}

// Allocates one primary buffer from the shared pool, which is why callers hold the mutex;
// recording tells Release to end the buffer if the submission stops before Submit.
bool VulkanCompute::Impl::BeginCommands(Resources& r, std::string& error) {
    auto commandInfo =
        Info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    commandInfo.commandPool = commandPool;
    commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandInfo.commandBufferCount = 1;
    // On failure r.commands is reset to null so that Release does not free a handle that was never
    // allocated.
    if (f.AllocateCommandBuffers(device, &commandInfo, &r.commands) != VK_SUCCESS) {
        r.commands = VK_NULL_HANDLE;
        error = "vkAllocateCommandBuffers failed";
        return false;
    }
    auto begin = Info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    f.BeginCommandBuffer(r.commands, &begin);
    r.recording = true;
    return true;
}

// Binding numbers run consecutively: buffers first, then an image and sampler pair per texture, so
// 2 buffers and 1 texture give buffers at 0 and 1, the image at 2 and the sampler at 3; shaders
// must declare the same numbers.
bool VulkanCompute::Impl::MakeSetLayout(size_t bufferCount, VkDescriptorType bufferType,
                                        size_t textureCount, VkShaderStageFlags stages,
                                        VkDescriptorSetLayout& setLayout,
                                        VkPipelineLayout& pipelineLayout) {
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (size_t i = 0; i < bufferCount; ++i)
        bindings.push_back(
            {static_cast<uint32_t>(bindings.size()), bufferType, 1, stages, nullptr});
    for (size_t i = 0; i < textureCount; ++i) {
        bindings.push_back({static_cast<uint32_t>(bindings.size()),
                            VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, stages, nullptr});
        bindings.push_back({static_cast<uint32_t>(bindings.size()), VK_DESCRIPTOR_TYPE_SAMPLER, 1,
                            stages, nullptr});
    }
    auto layoutInfo =
        Info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
    layoutInfo.pBindings = bindings.data();
    if (f.CreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout) != VK_SUCCESS)
        return false;
    auto pipelineLayoutInfo =
        Info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pipelineLayoutInfo.setLayoutCount = 1;
    pipelineLayoutInfo.pSetLayouts = &setLayout;
    if (f.CreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout) == VK_SUCCESS)
        return true;
    // The set layout is destroyed here because the caller adds it to r only when both layouts
    // succeed.
    f.DestroyDescriptorSetLayout(device, setLayout, nullptr);
    setLayout = VK_NULL_HANDLE;
    return false;
}

bool VulkanCompute::Impl::BeginWithBindings(Resources& r,
                                            const std::vector<std::vector<Float4>>& buffers,
                                            VkDescriptorType bufferType,
                                            const std::vector<const TextureImage*>& textures,
                                            VkShaderStageFlags stages, std::vector<void*>& mapped,
                                            VkDescriptorSet& set, VkPipelineLayout& layout,
                                            std::string& error) {
    // The short circuit skips AddBindings when no command buffer was allocated, which matters
    // because texture uploads are recorded into r.commands.
    return BeginCommands(r, error) &&
           AddBindings(r, buffers, bufferType, textures, stages, mapped, set, layout, error);
}

bool VulkanCompute::Impl::AddBindings(Resources& r, const std::vector<std::vector<Float4>>& buffers,
                                      VkDescriptorType bufferType,
                                      const std::vector<const TextureImage*>& textures,
                                      VkShaderStageFlags stages, std::vector<void*>& mapped,
                                      VkDescriptorSet& set, VkPipelineLayout& layout,
                                      std::string& error) {
    const auto fail = [&](const char* what) {
        error = std::string(what) + " failed";
        return false;
    };
    std::vector<VkBuffer> storage(buffers.size());
    // One mapped pointer per input buffer, in input order; Dispatch reads results back through
    // them after Submit.
    mapped.assign(buffers.size(), nullptr);
    for (size_t i = 0; i < buffers.size(); ++i) {
        // An empty input still gets one Float4 of space, since a buffer must have a non-zero size:
        // 0 elements give sizeof(Float4) bytes, 3 give 3 * sizeof(Float4).
        const VkDeviceSize size = std::max<size_t>(buffers[i].size(), 1) * sizeof(Float4);
        const VkBufferUsageFlags usage = bufferType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                             ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                                             : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        // Whatever was created before a failure is already in r, and the caller's Release frees
        // it.
        if (!MakeBuffer(r, size, usage, storage[i], mapped[i])) return fail("buffer");
        std::memset(mapped[i], 0, size);
        // Only the real elements are copied; an empty buffer's padding element stays zero.
        std::memcpy(mapped[i], buffers[i].data(), buffers[i].size() * sizeof(Float4));
    }
    std::vector<VkImageView> views(textures.size());
    std::vector<VkSampler> samplers(textures.size());
    for (size_t i = 0; i < textures.size(); ++i)
        if (!MakeTexture(r, *textures[i], views[i], samplers[i])) return fail("texture upload");

    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    if (!MakeSetLayout(buffers.size(), bufferType, textures.size(), stages, setLayout, layout))
        return fail("vkCreateDescriptorSetLayout");
    r.setLayouts.push_back(setLayout);
    r.pipelineLayouts.push_back(layout);

    // Each pool size needs a descriptor count above zero, so the buffer entry counts at least one,
    // and the texture entries are added only when there are textures.
    std::vector<VkDescriptorPoolSize> poolSizes{
        {bufferType, static_cast<uint32_t>(std::max<size_t>(buffers.size(), 1))}};
    if (!textures.empty()) {
        poolSizes.push_back(
            {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, static_cast<uint32_t>(textures.size())});
        poolSizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLER, static_cast<uint32_t>(textures.size())});
    }
    auto poolInfo = Info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // One pool per descriptor set, so destroying the pool in Release also frees the set.
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = static_cast<uint32_t>(poolSizes.size());
    poolInfo.pPoolSizes = poolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (f.CreateDescriptorPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS)
        return fail("vkCreateDescriptorPool");
    r.pools.push_back(pool);
    auto setInfo =
        Info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    setInfo.descriptorPool = pool;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &setLayout;
    if (f.AllocateDescriptorSets(device, &setInfo, &set) != VK_SUCCESS)
        return fail("vkAllocateDescriptorSets");
    // The info vectors are sized up front and never grow, so the pointers stored in writes stay
    // valid until UpdateDescriptorSets reads them.
    std::vector<VkDescriptorBufferInfo> bufferInfos(buffers.size());
    std::vector<VkDescriptorImageInfo> imageInfos(textures.size() * 2);
    std::vector<VkWriteDescriptorSet> writes;
    for (size_t i = 0; i < buffers.size(); ++i) {
        // VK_WHOLE_SIZE binds the full buffer, padding element included.
        bufferInfos[i] = {storage[i], 0, VK_WHOLE_SIZE};
        auto write = Info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = set;
        write.dstBinding = static_cast<uint32_t>(i);
        write.descriptorCount = 1;
        write.descriptorType = bufferType;
        write.pBufferInfo = &bufferInfos[i];
        writes.push_back(write);
    }
    for (size_t i = 0; i < textures.size(); ++i) {
        // The sampled image carries no sampler and the sampler carries no view; the image layout
        // named is the one the upload barriers leave at submit time, although the descriptors are
        // written now.
        imageInfos[2 * i] = {VK_NULL_HANDLE, views[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        imageInfos[2 * i + 1] = {samplers[i], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        for (size_t k = 0; k < 2; ++k) {
            auto write = Info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            write.dstSet = set;
            // Texture i's image goes to binding buffers.size() + 2i and its sampler to the next
            // one, matching MakeSetLayout.
            write.dstBinding = static_cast<uint32_t>(buffers.size() + 2 * i + k);
            write.descriptorCount = 1;
            write.descriptorType =
                k == 0 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLER;
            write.pImageInfo = &imageInfos[2 * i + k];
            writes.push_back(write);
        }
    }
    f.UpdateDescriptorSets(device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return true;
}

// No fence is used: QueueWaitIdle blocks until the queue drains, so on true all recorded work,
// uploads included, is complete and mapped buffers hold the results.
bool VulkanCompute::Impl::Submit(Resources& r) {
    f.EndCommandBuffer(r.commands);
    // Cleared before submitting, so a later Release does not end the buffer a second time.
    r.recording = false;
    auto submit = Info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &r.commands;
    return f.QueueSubmit(queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS &&
           f.QueueWaitIdle(queue) == VK_SUCCESS;
}

// Frees the command buffer first, then destroys objects before the ones they were made from, and
// frees device memory last, after every buffer and image bound to it. Handles are not cleared, so
// each Resources is released once.
void VulkanCompute::Impl::Release(Resources& r) {
    if (r.commands) {
        // A command buffer still recording is ended before it is freed.
        if (r.recording) f.EndCommandBuffer(r.commands);
        f.FreeCommandBuffers(device, commandPool, 1, &r.commands);
    }
    // pipeline, renderPass and framebuffer are single handles, destroyed only when set.
    if (r.framebuffer) f.DestroyFramebuffer(device, r.framebuffer, nullptr);
    if (r.renderPass) f.DestroyRenderPass(device, r.renderPass, nullptr);
    for (VkDescriptorPool p : r.pools) f.DestroyDescriptorPool(device, p, nullptr);
    if (r.pipeline) f.DestroyPipeline(device, r.pipeline, nullptr);
    for (VkPipelineLayout l : r.pipelineLayouts) f.DestroyPipelineLayout(device, l, nullptr);
    for (VkDescriptorSetLayout l : r.setLayouts) f.DestroyDescriptorSetLayout(device, l, nullptr);
    for (VkShaderModule s : r.modules) f.DestroyShaderModule(device, s, nullptr);
    for (VkSampler s : r.samplers) f.DestroySampler(device, s, nullptr);
    for (VkImageView v : r.views) f.DestroyImageView(device, v, nullptr);
    for (VkImage i : r.images) f.DestroyImage(device, i, nullptr);
    for (VkBuffer b : r.buffers) f.DestroyBuffer(device, b, nullptr);
    for (VkDeviceMemory m : r.memories) f.FreeMemory(device, m, nullptr);
}

// A function-local static is initialised once, on the first call even under concurrent callers, so
// Open runs once per process.
VulkanCompute& VulkanCompute::Instance() {
    static VulkanCompute compute;
    return compute;
}

// Open never throws; any failure stays in m_impl->problem and shows as Available() being false.
VulkanCompute::VulkanCompute() : m_impl(std::make_unique<Impl>()) {
    m_impl->Open();
}

// The process exit releases the device; destroying it from a static destructor could run after
// the driver's own teardown.
VulkanCompute::~VulkanCompute() {
    (void)m_impl.release();
}

bool VulkanCompute::Available() const {
    return m_impl->device != VK_NULL_HANDLE;
}

bool VulkanCompute::CpuDevice() const {
    return m_impl->cpuDevice;
}

std::string VulkanCompute::DeviceName() const {
    return m_impl->name;
}

std::string VulkanCompute::Problem() const {
    return m_impl->problem;
}

bool VulkanCompute::CanDraw() const {
    return m_impl->graphics;
}

// Uploads each buffer as a storage buffer and each texture, builds a compute pipeline with entry
// point main, runs groupsX x groupsY x 1 workgroups, waits, and copies results back into `buffers`
// in place. Bindings follow MakeSetLayout: buffers first, then texture pairs.
bool VulkanCompute::Dispatch(const std::vector<uint32_t>& spirv,
                             std::vector<std::vector<Float4>>& buffers,
                             const std::vector<const TextureImage*>& textures, uint32_t groupsX,
                             uint32_t groupsY, std::string& error) {
    Impl& m = *m_impl;
    // Checked before locking, since the device is set only while the singleton is being
    // constructed.
    if (!Available()) {
        error = m.problem;
        return false;
    }
    // The lock covers recording, submission and the wait, so dispatches from several threads run
    // one after another.
    std::lock_guard<std::mutex> lock(m.mutex);
    VulkanFunctions& f = m.f;
    Impl::Resources r;
    // Used after bindings exist; a BeginWithBindings failure has already set error and is released
    // directly below.
    const auto fail = [&](const char* what) {
        m.Release(r);
        error = std::string(what) + " failed";
        return false;
    };
    std::vector<void*> mapped;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (!m.BeginWithBindings(r, buffers, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, textures,
                             VK_SHADER_STAGE_COMPUTE_BIT, mapped, set, layout, error)) {
        m.Release(r);
        return false;
    }
    VkShaderModule module = VK_NULL_HANDLE;
    if (!m.MakeModule(r, spirv, module)) return fail("vkCreateShaderModule");
    auto pipelineInfo =
        Info<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    // Info sets only the outer structure's sType, so the nested stage structure needs its own.
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = layout;
    if (f.CreateComputePipelines(m.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr,
                                 &r.pipeline) != VK_SUCCESS)
        return fail("vkCreateComputePipelines");

    f.CmdBindPipeline(r.commands, VK_PIPELINE_BIND_POINT_COMPUTE, r.pipeline);
    f.CmdBindDescriptorSets(r.commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0,
                            nullptr);
    f.CmdDispatch(r.commands, groupsX, groupsY, 1);
    if (!m.Submit(r)) return fail("vkQueueSubmit");
    // Copies back exactly each vector's own size, so an empty vector copies nothing and the
    // padding element is never read.
    for (size_t i = 0; i < buffers.size(); ++i)
        std::memcpy(buffers[i].data(), mapped[i], buffers[i].size() * sizeof(Float4));
    m.Release(r);
    return true;
}

} // namespace TrelmSDK::Graphics::ksg

#else

namespace TrelmSDK::Graphics::ksg {

// With no Vulkan headers there is no device state, and each method reports that no device is
// available.
struct VulkanCompute::Impl {};

// The same process-wide singleton as the Vulkan build, so callers need no conditional code.
VulkanCompute& VulkanCompute::Instance() {
    static VulkanCompute compute;
    return compute;
}
VulkanCompute::VulkanCompute() = default;
VulkanCompute::~VulkanCompute() = default;
bool VulkanCompute::Available() const {
    return false;
}
bool VulkanCompute::CpuDevice() const {
    return false;
}
bool VulkanCompute::CanDraw() const {
    return false;
}
std::string VulkanCompute::DeviceName() const {
    return {};
}
std::string VulkanCompute::Problem() const {
    // Dispatch, Draw and DrawMeshes copy this text into their error and return false.
    return "built without the Vulkan headers (install libvulkan-dev)";
}
bool VulkanCompute::Dispatch(const std::vector<uint32_t>&, std::vector<std::vector<Float4>>&,
                             const std::vector<const TextureImage*>&, uint32_t, uint32_t,
                             std::string& error) {
    error = Problem();
    return false;
}
bool VulkanCompute::Draw(const std::vector<uint32_t>&, const std::vector<uint32_t>&,
                         const std::vector<std::vector<Float4>>&,
                         const std::vector<const TextureImage*>&, uint32_t, uint32_t,
                         std::vector<Float4>&, std::string& error) {
    error = Problem();
    return false;
}
bool VulkanCompute::DrawMeshes(const std::vector<MeshVertex>&, const std::vector<MeshDraw>&,
                               uint32_t, uint32_t, const Float4&, std::vector<Float4>&,
                               std::string& error) {
    error = Problem();
    return false;
}

} // namespace TrelmSDK::Graphics::ksg

#endif
