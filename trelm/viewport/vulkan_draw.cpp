// The viewport device's draw: one full-screen triangle through a graphics pipeline into an
// offscreen float colour attachment, read back, so that fragment shaders get neighbouring pixels
// to take derivatives against, as on a real viewport.
#include <trelm/viewport/vulkan_compute.h>

#if __has_include(<vulkan/vulkan.h>)

#include "vulkan_device.h"

#include <cstring>

namespace TrelmSDK::Graphics::ksg {

namespace {

constexpr VkFormat kColourFormat = VK_FORMAT_R32G32B32A32_SFLOAT;

} // namespace

bool VulkanCompute::Draw(const std::vector<uint32_t>& vertexSpirv,
                         const std::vector<uint32_t>& fragmentSpirv,
                         const std::vector<std::vector<Float4>>& buffers,
                         const std::vector<const TextureImage*>& textures, uint32_t width,
                         uint32_t height, std::vector<Float4>& pixels, std::string& error) {
    Impl& m = *m_impl;
    if (!Available()) {
        error = m.problem;
        return false;
    }
    if (!m.graphics) {
        error = "the Vulkan device '" + m.name + "' has no queue that draws";
        return false;
    }
    if (width == 0 || height == 0) {
        error = "nothing to draw into (an empty image)";
        return false;
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    VulkanFunctions& f = m.f;
    Impl::Resources r;
    const auto fail = [&](const char* what) {
        m.Release(r);
        error = std::string(what) + " failed";
        return false;
    };
    std::vector<void*> mapped;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // Uniform buffers: helper invocations (the pixels just outside a triangle that derivatives
    // need) must read the same values, and some devices skip storage loads for them.
    if (!m.BeginWithBindings(r, buffers, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, textures,
                             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, mapped, set,
                             error)) {
        m.Release(r);
        return false;
    }

    // The colour attachment, and the host-visible buffer it is copied into.
    auto imageInfo = Info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = kColourFormat;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = 1;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    if (f.CreateImage(m.device, &imageInfo, nullptr, &image) != VK_SUCCESS)
        return fail("vkCreateImage (colour attachment)");
    r.images.push_back(image);
    VkMemoryRequirements requirements;
    f.GetImageMemoryRequirements(m.device, image, &requirements);
    auto allocation = Info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = m.MemoryType(requirements.memoryTypeBits, 0);
    VkDeviceMemory bound = VK_NULL_HANDLE;
    if (allocation.memoryTypeIndex == UINT32_MAX ||
        f.AllocateMemory(m.device, &allocation, nullptr, &bound) != VK_SUCCESS)
        return fail("colour attachment memory");
    r.memories.push_back(bound);
    f.BindImageMemory(m.device, image, bound, 0);
    auto viewInfo = Info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = kColourFormat;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (f.CreateImageView(m.device, &viewInfo, nullptr, &view) != VK_SUCCESS)
        return fail("vkCreateImageView (colour attachment)");
    r.views.push_back(view);
    const VkDeviceSize bytes = VkDeviceSize(width) * height * sizeof(Float4);
    VkBuffer readback = VK_NULL_HANDLE;
    void* readbackMapped = nullptr;
    if (!m.MakeBuffer(r, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, readback, readbackMapped))
        return fail("read-back buffer");

    // One subpass; the attachment ends ready to be copied out.
    VkAttachmentDescription attachment{};
    attachment.format = kColourFormat;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference colourRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colourRef;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = 0;
    dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    auto passInfo = Info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &attachment;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 1;
    passInfo.pDependencies = &dependency;
    if (f.CreateRenderPass(m.device, &passInfo, nullptr, &r.renderPass) != VK_SUCCESS)
        return fail("vkCreateRenderPass");
    auto framebufferInfo = Info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebufferInfo.renderPass = r.renderPass;
    framebufferInfo.attachmentCount = 1;
    framebufferInfo.pAttachments = &view;
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    if (f.CreateFramebuffer(m.device, &framebufferInfo, nullptr, &r.framebuffer) != VK_SUCCESS)
        return fail("vkCreateFramebuffer");

    VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
    if (!m.MakeModule(r, vertexSpirv, vertex) || !m.MakeModule(r, fragmentSpirv, fragment))
        return fail("vkCreateShaderModule");
    VkPipelineShaderStageCreateInfo stages[2];
    for (VkPipelineShaderStageCreateInfo& stage : stages) {
        stage = Info<VkPipelineShaderStageCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stage.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    auto vertexInput = Info<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = Info<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {width, height}};
    auto viewportState = Info<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;
    auto raster = Info<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample = Info<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                     VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    auto blend = Info<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &blendAttachment;
    auto pipelineInfo =
        Info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    pipelineInfo.stageCount = 2;
    pipelineInfo.pStages = stages;
    pipelineInfo.pVertexInputState = &vertexInput;
    pipelineInfo.pInputAssemblyState = &assembly;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &raster;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pColorBlendState = &blend;
    pipelineInfo.layout = r.pipelineLayout;
    pipelineInfo.renderPass = r.renderPass;
    pipelineInfo.subpass = 0;
    if (f.CreateGraphicsPipelines(m.device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr,
                                  &r.pipeline) != VK_SUCCESS)
        return fail("vkCreateGraphicsPipelines");

    VkClearValue clear{};
    auto beginPass = Info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    beginPass.renderPass = r.renderPass;
    beginPass.framebuffer = r.framebuffer;
    beginPass.renderArea = scissor;
    beginPass.clearValueCount = 1;
    beginPass.pClearValues = &clear;
    f.CmdBeginRenderPass(r.commands, &beginPass, VK_SUBPASS_CONTENTS_INLINE);
    f.CmdBindPipeline(r.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline);
    f.CmdBindDescriptorSets(r.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipelineLayout, 0, 1,
                            &set, 0, nullptr);
    f.CmdDraw(r.commands, 3, 1, 0, 0);
    f.CmdEndRenderPass(r.commands);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    f.CmdCopyImageToBuffer(r.commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1,
                           &copy);
    auto toHost = Info<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = readback;
    toHost.size = VK_WHOLE_SIZE;
    f.CmdPipelineBarrier(r.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         0, nullptr, 1, &toHost, 0, nullptr);
    if (!m.Submit(r)) return fail("vkQueueSubmit");
    pixels.resize(size_t(width) * height);
    std::memcpy(pixels.data(), readbackMapped, bytes);
    m.Release(r);
    return true;
}

} // namespace TrelmSDK::Graphics::ksg

#endif
