// Fuzz target: a fuzzed OSO loaded into the shading system, grouped and shaded at a few points.
#include <OSL/oslexec.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

class QuietHandler final : public OSL::ErrorHandler {
public:
    void operator()(int, const std::string&) override {}
};

// Ops that write files under a name the input chooses: a campaign must not scatter files.
bool WritesFiles(std::string_view oso) {
    return oso.find("fprintf") != std::string_view::npos ||
           oso.find("pointcloud_write") != std::string_view::npos;
}

OSL::ShaderGlobals GlobalsAt(float u, float v) {
    OSL::ShaderGlobals sg;
    std::memset(static_cast<void*>(&sg), 0, sizeof sg);
    sg.u = u;
    sg.v = v;
    sg.dudx = sg.dvdy = 0.5f;
    sg.P = OSL::Vec3(u, v, 0.0f);
    sg.dPdx = OSL::Vec3(0.5f, 0.0f, 0.0f);
    sg.dPdy = OSL::Vec3(0.0f, 0.5f, 0.0f);
    sg.N = sg.Ng = OSL::Vec3(0.0f, 0.0f, 1.0f);
    return sg;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view oso(reinterpret_cast<const char*>(data), size);
    if (WritesFiles(oso)) return -1;
    QuietHandler handler;
    OSL::ShadingSystem ss(nullptr, nullptr, &handler);
    // Low enough that a runaway loop costs milliseconds, not the campaign.
    ss.attribute("max_loop_iterations", 10000);
    if (!ss.LoadMemoryCompiledShader("fuzzed", oso)) return 0;
    OSL::ShaderGroupRef group = ss.ShaderGroupBegin("");
    if (!group) return 0;
    const bool built = ss.Shader(*group, "surface", "fuzzed", "layer") && ss.ShaderGroupEnd(*group);
    if (!built) return 0;
    OSL::PerThreadInfo* thread = ss.create_thread_info();
    OSL::ShadingContext* ctx = ss.get_context(thread);
    for (int i = 0; i < 4; ++i) {
        OSL::ShaderGlobals sg = GlobalsAt(0.25f + 0.5f * (i % 2), 0.25f + 0.5f * (i / 2));
        ss.execute(*ctx, *group, 0, sg);
    }
    ss.release_context(ctx);
    ss.destroy_thread_info(thread);
    return 0;
}
