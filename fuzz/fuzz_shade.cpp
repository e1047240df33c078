// Fuzz target: a fuzzed OSO loaded into the shading system, grouped and shaded at a few points.
// No input reaches the file system: texture lookups go to a renderer that refuses every file,
// and inputs that could write files or read an XML dictionary from one are skipped.
#include <OSL/oslexec.h>
#include <OSL/rendererservices.h>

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

// Ops that write files under a name the input chooses: a campaign must not scatter files. And
// dict_find reads a dictionary named "*.xml" from disk; the name is nearly always a constant,
// so an input that mentions both is left out (one that builds the name at run time is not).
bool TouchesFiles(std::string_view oso) {
    const auto has = [&](std::string_view word) { return oso.find(word) != oso.npos; };
    return has("fprintf") || has("pointcloud_write") || (has("dict_find") && has("xml"));
}

// Every texture, environment and texture-info lookup fails as for a missing file, so a fuzzed
// file name (/dev/zero, a FIFO, a huge image) is never opened; the kernels' failure paths and
// their option handling still run.
class NoFilesRenderer final : public OSL::RendererServices {
public:
    TextureHandle* get_texture_handle(OSL::ustring, OSL::ShadingContext*,
                                      const OSL::TextureOpt*) override {
        return nullptr;
    }
    bool good(TextureHandle*) override { return false; }
    bool texture(OSL::ustring, TextureHandle*, TexturePerthread*, OSL::TextureOpt&,
                 OSL::ShaderGlobals*, float, float, float, float, float, float, int nchannels,
                 float* result, float*, float*, OSL::ustring* error) override {
        return refuse(nchannels, result, error);
    }
    bool texture3d(OSL::ustring, TextureHandle*, TexturePerthread*, OSL::TextureOpt&,
                   OSL::ShaderGlobals*, const OSL::Vec3&, const OSL::Vec3&, const OSL::Vec3&,
                   const OSL::Vec3&, int nchannels, float* result, float*, float*, float*,
                   OSL::ustring* error) override {
        return refuse(nchannels, result, error);
    }
    bool environment(OSL::ustring, TextureHandle*, TexturePerthread*, OSL::TextureOpt&,
                     OSL::ShaderGlobals*, const OSL::Vec3&, const OSL::Vec3&, const OSL::Vec3&,
                     int nchannels, float* result, float*, float*, OSL::ustring* error) override {
        return refuse(nchannels, result, error);
    }
    bool get_texture_info(OSL::ustring, TextureHandle*, TexturePerthread*, OSL::ShadingContext*,
                          int, OSL::ustring, OSL::TypeDesc, void*, OSL::ustring*) override {
        return false;
    }
    bool get_texture_info(OSL::ustring, TextureHandle*, float, float, TexturePerthread*,
                          OSL::ShadingContext*, int, OSL::ustring, OSL::TypeDesc, void*,
                          OSL::ustring*) override {
        return false;
    }

private:
    static bool refuse(int nchannels, float* result, OSL::ustring* error) {
        for (int c = 0; c < nchannels; ++c) result[c] = 0.0f;
        if (error) *error = OSL::ustring("files are not read while fuzzing");
        return false;
    }
};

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
    if (TouchesFiles(oso)) return -1;
    static NoFilesRenderer renderer;
    QuietHandler handler;
    OSL::ShadingSystem ss(&renderer, nullptr, &handler);
    // Low enough that a runaway loop costs milliseconds, not the campaign.
    ss.attribute("max_loop_iterations", 10000);
    // One input in four runs as machine code made before its first sample, so the code generator
    // meets hostile programs too; the rest are interpreted (compiling every input would slow the
    // campaign some hundredfold).
    ss.attribute("jit", size % 4 == 0 ? "on" : "off");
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
