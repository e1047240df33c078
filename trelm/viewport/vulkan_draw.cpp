// The viewport device's draws: offscreen float colour attachments (with depth for meshes), drawn
// and read back, so that fragment shaders get neighbouring pixels to take derivatives against,
// as on a real viewport. The full-screen pass and the mesh pass share their pass set-up.
#include <trelm/viewport/vulkan_compute.h>

#if __has_include(<vulkan/vulkan.h>)

#include "vulkan_device.h"

#include <cstddef>
#include <cstring>

namespace TrelmSDK::Graphics::ksg {

namespace {

constexpr VkFormat kColourFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// Pipelines kept past this many are all dropped: node names change with every edit of a map.
constexpr size_t kMaxKeptPipelines = 64;

} // namespace

// Builds the single-subpass render pass shared by both draws. The colour attachment is cleared on
// load, stored, and left in TRANSFER_SRC_OPTIMAL, so FinishPass can copy it out with no separate
// layout transition. attachments[1] copies attachments[0], so the depth attachment gets the same
// clear-on-load and UNDEFINED start but is discarded after the pass. The external dependency
// orders colour writes before the transfer read of that copy. Returns VK_NULL_HANDLE on failure,
// which both callers check.
VkRenderPass VulkanCompute::Impl::MakeRenderPass(bool depth) {
    VkAttachmentDescription attachments[2]{};
    attachments[0].format = kColourFormat;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    attachments[1] = attachments[0];
    attachments[1].format = kDepthFormat;
    attachments[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colourRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depthRef{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colourRef;
    // Depth is referenced only when asked for; without it attachmentCount is 1, so the filled-in
    // attachments[1] is ignored.
    subpass.pDepthStencilAttachment = depth ? &depthRef : nullptr;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = 0;
    dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    auto passInfo = Info<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    passInfo.attachmentCount = depth ? 2 : 1;
    passInfo.pAttachments = attachments;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    passInfo.dependencyCount = 1;
    passInfo.pDependencies = &dependency;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (f.CreateRenderPass(device, &passInfo, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// Makes the attachments, the mapped read-back buffer and the framebuffer, then records the pass
// start and the dynamic viewport and scissor into r.commands. Both callers begin commands first,
// through BeginCommands or BeginWithBindings. depth must match how pass was made, since it sets
// the number of views and clear values. On failure it sets error and returns false; the views made
// so far are already in r.views for the caller's Release.
bool VulkanCompute::Impl::BeginPass(Resources& r, VkRenderPass pass, bool depth, uint32_t width,
                                    uint32_t height, const Float4& clear, PassTarget& target,
                                    std::string& error) {
    const auto fail = [&](const char* what) {
        error = std::string(what) + " failed";
        return false;
    };
    target.width = width;
    target.height = height;
    VkImageView views[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    // Runs once (colour) or twice (colour, then depth), so views[i] lines up with attachment 0 and
    // attachment 1 of MakeRenderPass.
    for (int i = 0; i < (depth ? 2 : 1); ++i) {
        const bool colour = i == 0;
        const VkFormat format = colour ? kColourFormat : kDepthFormat;
        VkImage image = VK_NULL_HANDLE;
        // Only the colour image needs TRANSFER_SRC, for the copy in FinishPass; the depth image is
        // only ever an attachment.
        if (!MakeImage(r, format, width, height,
                       colour
                           ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT
                           : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                       image))
            return fail("the attachment image");
        auto viewInfo = Info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange = {
            VkImageAspectFlags(colour ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT), 0,
            1, 0, 1};
        if (f.CreateImageView(device, &viewInfo, nullptr, &views[i]) != VK_SUCCESS)
            return fail("vkCreateImageView (attachment)");
        r.views.push_back(views[i]);
        // Only the colour image is remembered, because depth is never read back.
        if (colour) target.colour = image;
    }
    // The cast to VkDeviceSize comes before the multiply, so 65536 x 65536 does not wrap in 32
    // bits. With Float4 as four floats, a 4x2 target needs 8 pixels of 16 bytes, which is 128
    // bytes.
    const VkDeviceSize bytes = VkDeviceSize(width) * height * sizeof(Float4);
    // target.mapped is the host pointer that FinishPass copies pixels from once the GPU work is
    // done.
    if (!MakeBuffer(r, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, target.readback, target.mapped))
        return fail("read-back buffer");
    auto framebufferInfo = Info<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebufferInfo.renderPass = pass;
    framebufferInfo.attachmentCount = depth ? 2 : 1;
    framebufferInfo.pAttachments = views;
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    // r has a single framebuffer slot, so each Resources holds at most one pass.
    if (f.CreateFramebuffer(device, &framebufferInfo, nullptr, &r.framebuffer) != VK_SUCCESS)
        return fail("vkCreateFramebuffer");

    VkClearValue clears[2]{};
    // The clear colour fills the float32 member to match the float colour format. Depth clears to
    // 1.0, the far end, so under the LESS test any fragment nearer than 1.0 passes the first time.
    std::memcpy(clears[0].color.float32, clear.data(), sizeof(float) * 4);
    clears[1].depthStencil = {1.0f, 0};
    const VkRect2D area{{0, 0}, {width, height}};
    auto beginPass = Info<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    beginPass.renderPass = pass;
    beginPass.framebuffer = r.framebuffer;
    beginPass.renderArea = area;
    beginPass.clearValueCount = depth ? 2 : 1;
    beginPass.pClearValues = clears;
    f.CmdBeginRenderPass(r.commands, &beginPass, VK_SUBPASS_CONTENTS_INLINE);
    // The pipelines leave viewport and scissor dynamic, so they must be set after every pass
    // begins; this is what lets a kept pipeline serve any image size.
    const VkViewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
    f.CmdSetViewport(r.commands, 0, 1, &viewport);
    f.CmdSetScissor(r.commands, 0, 1, &area);
    return true;
}

// Ends the pass, which moves the colour image into TRANSFER_SRC_OPTIMAL, then copies it to the
// read-back buffer, submits, and copies the mapped memory into pixels. A bufferRowLength of zero
// means rows are packed tightly, so pixels comes out row-major, width x height, replacing whatever
// it held before.
bool VulkanCompute::Impl::FinishPass(Resources& r, const PassTarget& target,
                                     std::vector<Float4>& pixels, std::string& error) {
    f.CmdEndRenderPass(r.commands);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {target.width, target.height, 1};
    // This layout must match finalLayout in MakeRenderPass; changing one means changing the other.
    f.CmdCopyImageToBuffer(r.commands, target.colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           target.readback, 1, &copy);
    auto toHost = Info<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = target.readback;
    toHost.size = VK_WHOLE_SIZE;
    // Makes the transfer writes available to host reads, which the memcpy below depends on.
    f.CmdPipelineBarrier(r.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         0, nullptr, 1, &toHost, 0, nullptr);
    // The memcpy below reads the mapped buffer straight after Submit returns, so it relies on the
    // submission having finished by then.
    if (!Submit(r)) {
        error = "vkQueueSubmit failed";
        return false;
    }
    // size_t is applied before the multiply, for the same overflow reason as the byte count in
    // BeginPass.
    pixels.resize(size_t(target.width) * target.height);
    std::memcpy(pixels.data(), target.mapped, pixels.size() * sizeof(Float4));
    return true;
}

// Builds the graphics pipeline for both draws. With mesh false it has no vertex inputs and no
// depth state, which suits the full-screen pass. With mesh true it reads MeshVertex from binding 0
// and tests and writes depth, so it needs a pass that has a depth attachment. Blending is left off
// and all four channels are written, so each fragment replaces the pixel under it. Returns false
// if creation fails.
bool VulkanCompute::Impl::MakePipeline(VkRenderPass pass, VkPipelineLayout layout,
                                       VkShaderModule vertex, VkShaderModule fragment, bool mesh,
                                       VkPipeline& pipeline) {
    // Each element is assigned whole from Info in the loop below before any field is set.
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
    const VkVertexInputBindingDescription binding{0, sizeof(MeshVertex),
                                                  VK_VERTEX_INPUT_RATE_VERTEX};
    // Locations 0, 1 and 2 take position (three floats), normal (three floats) and uv (two
    // floats); offsetof keeps the offsets in step with MeshVertex.
    const VkVertexInputAttributeDescription attributes[3] = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(MeshVertex, position)},
        {1, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(MeshVertex, normal)},
        {2, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(MeshVertex, uv)}};
    auto vertexInput = Info<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    if (mesh) {
        vertexInput.vertexBindingDescriptionCount = 1;
        vertexInput.pVertexBindingDescriptions = &binding;
        vertexInput.vertexAttributeDescriptionCount = 3;
        vertexInput.pVertexAttributeDescriptions = attributes;
    }
    auto assembly = Info<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewportState = Info<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;
    // With dynamic viewport and scissor, a pipeline is not tied to one image size; BeginPass sets
    // both for each pass.
    const VkDynamicState dynamic[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamicState = Info<VkPipelineDynamicStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamicState.dynamicStateCount = 2;
    dynamicState.pDynamicStates = dynamic;
    auto raster = Info<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // No culling, so triangles of either winding are drawn and frontFace has no effect.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample = Info<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto depthState = Info<VkPipelineDepthStencilStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depthState.depthTestEnable = VK_TRUE;
    depthState.depthWriteEnable = VK_TRUE;
    // With LESS, a later fragment at the same depth fails the test, so on ties the earlier draw
    // keeps the pixel.
    depthState.depthCompareOp = VK_COMPARE_OP_LESS;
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
    // The full-screen pass has no depth attachment, so its pipeline gets no depth state.
    pipelineInfo.pDepthStencilState = mesh ? &depthState : nullptr;
    pipelineInfo.pColorBlendState = &blend;
    pipelineInfo.pDynamicState = &dynamicState;
    pipelineInfo.layout = layout;
    pipelineInfo.renderPass = pass;
    pipelineInfo.subpass = 0;
    return f.CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr,
                                     &pipeline) == VK_SUCCESS;
}

// Destroys each kept pipeline together with its pipeline layout and set layout, then empties the
// map. Callers must be sure no submission still uses them.
void VulkanCompute::Impl::DropMeshPipelines() {
    for (auto& [key, kept] : meshPipelines) {
        f.DestroyPipeline(device, kept.pipeline, nullptr);
        f.DestroyPipelineLayout(device, kept.layout, nullptr);
        f.DestroyDescriptorSetLayout(device, kept.setLayout, nullptr);
    }
    meshPipelines.clear();
}

// Checks, in order, that the device is available, that it has a drawing queue, and that the size
// is non-zero; the first check that fails sets error. It runs before the mutex is taken.
bool VulkanCompute::CanDrawInto(uint32_t width, uint32_t height, std::string& error) {
    if (!Available()) {
        error = m_impl->problem;
        return false;
    }
    if (!m_impl->graphics) {
        error = "the Vulkan device '" + m_impl->name + "' has no queue that draws";
        return false;
    }
    if (width == 0 || height == 0) {
        error = "nothing to draw into (an empty image)";
        return false;
    }
    return true;
}

// Full-screen draw: each call builds its own bindings, render pass, shader modules and pipeline,
// and releases them all through Release at the end. Every entry in buffers becomes a uniform
// buffer, bound with the textures in set 0 for both stages. Every failure goes through fail, so r
// is released on every path.
bool VulkanCompute::Draw(const std::vector<uint32_t>& vertexSpirv,
                         const std::vector<uint32_t>& fragmentSpirv,
                         const std::vector<std::vector<Float4>>& buffers,
                         const std::vector<const TextureImage*>& textures, uint32_t width,
                         uint32_t height, std::vector<Float4>& pixels, std::string& error) {
    Impl& m = *m_impl;
    if (!CanDrawInto(width, height, error)) return false;
    // The lock serialises use of the device and of state that lives across calls, such as meshPass
    // and meshPipelines.
    std::lock_guard<std::mutex> lock(m.mutex);
    VulkanFunctions& f = m.f;
    Impl::Resources r;
    // Callers pass nullptr when the function that failed has already written error, so that
    // message is kept.
    const auto fail = [&](const char* what) {
        m.Release(r);
        if (what) error = std::string(what) + " failed";
        return false;
    };
    std::vector<void*> mapped;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // Uniform buffers: helper invocations (the pixels just outside a triangle that derivatives
    // need) must read the same values, and some devices skip storage loads for them.
    if (!m.BeginWithBindings(r, buffers, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, textures,
                             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, mapped, set,
                             layout, error))
        return fail(nullptr);
    // Unlike meshPass, this pass is held in r, so it lasts only for this call.
    r.renderPass = m.MakeRenderPass(false);
    if (!r.renderPass) return fail("vkCreateRenderPass");
    VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
    if (!m.MakeModule(r, vertexSpirv, vertex) || !m.MakeModule(r, fragmentSpirv, fragment))
        return fail("vkCreateShaderModule");
    if (!m.MakePipeline(r.renderPass, layout, vertex, fragment, false, r.pipeline))
        return fail("vkCreateGraphicsPipelines");
    Impl::PassTarget target;
    // The clear is transparent black, so any pixel the shader does not cover reads back as
    // 0,0,0,0.
    if (!m.BeginPass(r, r.renderPass, false, width, height, Float4{0, 0, 0, 0}, target, error))
        return fail(nullptr);
    f.CmdBindPipeline(r.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, r.pipeline);
    f.CmdBindDescriptorSets(r.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0,
                            nullptr);
    // Three vertices with no vertex buffer bound, so the vertex shader must cover the image from
    // the vertex index alone.
    f.CmdDraw(r.commands, 3, 1, 0, 0);
    if (!m.FinishPass(r, target, pixels, error)) return fail(nullptr);
    m.Release(r);
    return true;
}

// Draws meshes into one depth-tested pass. All draws share one vertex buffer and select their
// range with firstVertex and vertexCount. meshPass and the pipelines in meshPipelines, keyed by
// pipelineKey, are kept across calls. Bindings, shader modules and buffers are made per call in r.
bool VulkanCompute::DrawMeshes(const std::vector<MeshVertex>& vertices,
                               const std::vector<MeshDraw>& draws, uint32_t width, uint32_t height,
                               const Float4& background, std::vector<Float4>& pixels,
                               std::string& error) {
    Impl& m = *m_impl;
    if (!CanDrawInto(width, height, error)) return false;
    // Checked before the lock. The sum is done in size_t so it cannot wrap: with 6 vertices,
    // firstVertex 3 and vertexCount 4 give 7 > 6 and the draw is rejected.
    for (const MeshDraw& draw : draws)
        if (!draw.vertexSpirv || !draw.fragmentSpirv ||
            size_t(draw.firstVertex) + draw.vertexCount > vertices.size()) {
            error = "a mesh draw without shaders or past the end of the vertices";
            return false;
        }
    std::lock_guard<std::mutex> lock(m.mutex);
    VulkanFunctions& f = m.f;
    Impl::Resources r;
    const auto fail = [&](const char* what) {
        m.Release(r);
        if (what) error = std::string(what) + " failed";
        return false;
    };
    // Made once, on first use, and kept on m; every kept pipeline is built against this pass.
    if (!m.meshPass) m.meshPass = m.MakeRenderPass(true);
    if (!m.meshPass) return fail("vkCreateRenderPass");
    if (!m.BeginCommands(r, error)) return fail(nullptr);
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    void* vertexData = nullptr;
    // The max with 1 keeps the buffer size above zero when there are no vertices; the memcpy then
    // copies nothing.
    const VkDeviceSize vertexBytes = std::max<size_t>(vertices.size(), 1) * sizeof(MeshVertex);
    if (!m.MakeBuffer(r, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertexBuffer, vertexData))
        return fail("vertex buffer");
    std::memcpy(vertexData, vertices.data(), vertices.size() * sizeof(MeshVertex));

    // Every draw's bindings and textures are made (their uploads recorded) before the pass.
    const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    std::vector<VkDescriptorSet> sets(draws.size());
    std::vector<VkPipelineLayout> layouts(draws.size());
    std::vector<VkPipeline> pipelines(draws.size());
    // No earlier submission is in flight (each waits for its queue), so kept pipelines may go.
    if (m.meshPipelines.size() + draws.size() > kMaxKeptPipelines) m.DropMeshPipelines();
    for (size_t i = 0; i < draws.size(); ++i) {
        std::vector<void*> mapped;
        // Every draw gets a fresh set holding its one uniform buffer and its textures, even when
        // its pipeline is reused.
        if (!m.AddBindings(r, {draws[i].uniforms}, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
                           draws[i].textures, stages, mapped, sets[i], layouts[i], error))
            return fail(nullptr);
        // Reuse is decided by pipelineKey alone, so a draw whose key is already present takes the
        // kept pipeline without its shaders being looked at.
        auto kept = m.meshPipelines.find(draws[i].pipelineKey);
        if (kept == m.meshPipelines.end()) {
            Impl::KeptPipeline made;
            VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
            if (!m.MakeModule(r, *draws[i].vertexSpirv, vertex) ||
                !m.MakeModule(r, *draws[i].fragmentSpirv, fragment))
                return fail("vkCreateShaderModule");
            // The set layout holds one uniform buffer plus one entry per texture of this draw.
            if (!m.MakeSetLayout(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, draws[i].textures.size(),
                                 stages, made.setLayout, made.layout))
                return fail("vkCreateDescriptorSetLayout");
            // made is not yet in the map, so its layouts are destroyed here; the shader modules
            // are in r and go with fail's Release.
            if (!m.MakePipeline(m.meshPass, made.layout, vertex, fragment, true, made.pipeline)) {
                f.DestroyPipelineLayout(m.device, made.layout, nullptr);
                f.DestroyDescriptorSetLayout(m.device, made.setLayout, nullptr);
                return fail("vkCreateGraphicsPipelines");
            }
            // emplace returns the iterator to the new entry, so the line after the branch serves
            // both the made and the found case.
            kept = m.meshPipelines.emplace(draws[i].pipelineKey, made).first;
        }
        pipelines[i] = kept->second.pipeline;
    }
    Impl::PassTarget target;
    // The background colour fills uncovered pixels, and depth is cleared to 1.0.
    if (!m.BeginPass(r, m.meshPass, true, width, height, background, target, error))
        return fail(nullptr);
    const VkDeviceSize offset = 0;
    f.CmdBindVertexBuffers(r.commands, 0, 1, &vertexBuffer, &offset);
    for (size_t i = 0; i < draws.size(); ++i) {
        // An empty draw is skipped here, but it still got bindings and a pipeline above.
        if (draws[i].vertexCount == 0) continue;
        f.CmdBindPipeline(r.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines[i]);
        f.CmdBindDescriptorSets(r.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layouts[i], 0, 1,
                                &sets[i], 0, nullptr);
        // Draws run in vector order; with the LESS test, order matters only where depths tie.
        f.CmdDraw(r.commands, draws[i].vertexCount, 1, draws[i].firstVertex, 0);
    }
    if (!m.FinishPass(r, target, pixels, error)) return fail(nullptr);
    // Frees this call's resources; meshPass and the kept pipelines stay on m for later calls.
    m.Release(r);
    return true;
}

} // namespace TrelmSDK::Graphics::ksg

#endif
