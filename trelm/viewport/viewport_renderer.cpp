// The viewport pass: a compute shader around a node's library function that sets up the shading
// state of each pixel from the UV square, reads the inputs from a buffer, samples the bound
// textures and writes the chosen output to the image buffer.
#include <trelm/viewport/viewport_renderer.h>

#include <trelm/viewport/hlsl_compiler.h>
#include <trelm/viewport/hlsl_library.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace TrelmSDK::Graphics::ksg {

namespace {

// Slot 0 holds the image size, slots 1 to 20 the five matrices; the inputs follow.
constexpr size_t kFirstInputSlot = 21;

size_t SlotsOf(const std::string& type) {
    return type == "float4x4" ? 4 : 1;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\n");
    const size_t last = text.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

struct CompiledPass {
    std::vector<uint32_t> spirv;
    std::vector<FunctionParameter> parameters;
};

// Compiled passes by node and output; main thread only, like the registry.
std::map<std::string, CompiledPass>& PassCache() {
    static std::map<std::string, CompiledPass> cache;
    return cache;
}

const LibraryFunction* FunctionOfNode(const std::string& nodeName, std::string& error) {
    const NodeClass* node = KsgTranslatorFacet::FindNodeClass(nodeName);
    if (!node) {
        error = "no viewport node named '" + nodeName + "'";
        return nullptr;
    }
    const LibraryFunction* function = theShaderGenerator()->FindLibraryFunction(node->uuid);
    if (!function) error = "node '" + nodeName + "' has no library function";
    return function;
}

void PutFloat(Float4& slot, size_t component, float value) {
    slot[component] = value;
}

void PutInt(Float4& slot, size_t component, int32_t value) {
    std::memcpy(&slot[component], &value, sizeof value);
}

void PutMatrix(std::vector<Float4>& slots, size_t first, const std::array<float, 16>& m) {
    for (size_t row = 0; row < 4; ++row)
        for (size_t col = 0; col < 4; ++col) slots[first + row][col] = m[row * 4 + col];
}

// The node's ports, in order, name the function's inputs and outputs.
bool BindPorts(const NodeClass& node, std::vector<FunctionParameter>& parameters,
               std::string& error) {
    size_t input = 0, output = 0;
    for (FunctionParameter& p : parameters) {
        const std::vector<NodePort>& ports = p.out ? node.outputs : node.inputs;
        size_t& next = p.out ? output : input;
        if (next >= ports.size()) break;
        p.port = ports[next++].name;
    }
    if (input == node.inputs.size() && output == node.outputs.size() &&
        input + output == parameters.size())
        return true;
    error = "node '" + node.name + "' does not describe its function's parameters";
    return false;
}

// The function of a node with its parameters bound to the node's ports.
const LibraryFunction* BoundFunction(const std::string& nodeName, std::string& name,
                                     std::vector<FunctionParameter>& parameters,
                                     std::string& error) {
    const LibraryFunction* function = FunctionOfNode(nodeName, error);
    if (!function) return nullptr;
    if (!ParseDeclaration(function->declaration, name, parameters)) {
        error = "the library function of '" + nodeName + "' has no readable declaration";
        return nullptr;
    }
    if (!BindPorts(*KsgTranslatorFacet::FindNodeClass(nodeName), parameters, error)) return nullptr;
    return function;
}

} // namespace

bool ParseDeclaration(const std::string& declaration, std::string& name,
                      std::vector<FunctionParameter>& parameters) {
    const std::string text = Trim(declaration);
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (text.rfind("void ", 0) != 0 || open == std::string::npos || close == std::string::npos ||
        close < open)
        return false;
    name = Trim(text.substr(5, open - 5));
    parameters.clear();
    std::istringstream list(text.substr(open + 1, close - open - 1));
    std::string entry;
    while (std::getline(list, entry, ',')) {
        std::istringstream words(entry);
        FunctionParameter parameter;
        std::string word;
        words >> word;
        if (word == "out" || word == "inout") {
            parameter.out = true;
            words >> word;
        }
        parameter.type = word;
        words >> parameter.name;
        if (parameter.type.empty() || parameter.name.empty()) {
            if (Trim(entry).empty()) continue;
            return false;
        }
        parameters.push_back(parameter);
    }
    return !name.empty();
}

std::string ViewportPassShader(const std::string& nodeName, const std::string& output,
                               std::string& error) {
    std::vector<FunctionParameter> parameters;
    std::string name;
    const LibraryFunction* function = BoundFunction(nodeName, name, parameters, error);
    if (!function) return {};
    std::ostringstream globals, setup, call;
    size_t slot = kFirstInputSlot;
    int texture = 0;
    const FunctionParameter* shown = nullptr;
    for (const FunctionParameter& p : parameters) {
        const std::string local = "ksg_arg_" + p.name;
        if (!p.out && p.type == "ksg_sampler2D") {
            // Bindings 0 and 1 are the buffers; each texture takes a texture and a sampler.
            globals << "[[vk::binding(" << 2 + 2 * texture << ", 0)]] Texture2D ksg_texture_"
                    << texture << ";\n[[vk::binding(" << 3 + 2 * texture
                    << ", 0)]] SamplerState ksg_sampler_" << texture << ";\nstatic float4 "
                    << p.name << "_info;\n";
            setup << "    ksg_sampler2D " << local << ";\n    " << local << ".tex = ksg_texture_"
                  << texture << ";\n    " << local << ".smp = ksg_sampler_" << texture << ";\n    "
                  << p.name << "_info = ksg_inputs[" << slot++ << "];\n";
            ++texture;
        } else if (p.out) {
            setup << "    " << p.type << " " << local << " = (" << p.type << ")0;\n";
            if (!shown && (output.empty() || output == p.port)) shown = &p;
        } else if (p.type == "int") {
            setup << "    int " << local << " = asint(ksg_inputs[" << slot++ << "].x);\n";
        } else if (p.type == "float") {
            setup << "    float " << local << " = ksg_inputs[" << slot++ << "].x;\n";
        } else if (p.type == "float3") {
            setup << "    float3 " << local << " = ksg_inputs[" << slot++ << "].xyz;\n";
        } else if (p.type == "float4") {
            setup << "    float4 " << local << " = ksg_inputs[" << slot++ << "];\n";
        } else if (p.type == "float4x4") {
            setup << "    float4x4 " << local << " = float4x4(ksg_inputs[" << slot
                  << "], ksg_inputs[" << slot + 1 << "], ksg_inputs[" << slot + 2
                  << "], ksg_inputs[" << slot + 3 << "]);\n";
            slot += 4;
        } else {
            error = "input '" + p.port + "' has a type the viewport cannot bind (" + p.type + ")";
            return {};
        }
        call << (call.tellp() > 0 ? ", " : "") << local;
    }
    if (!shown) {
        error = output.empty() ? "node '" + nodeName + "' has no output"
                               : "node '" + nodeName + "' has no output '" + output + "'";
        return {};
    }
    std::string pixel;
    const std::string value = "ksg_arg_" + shown->name;
    if (shown->type == "float3")
        pixel = "float4(" + value + ", 1.0)";
    else if (shown->type == "float" || shown->type == "int")
        pixel = "float4((float3)(float)" + value + ", 1.0)";
    else if (shown->type == "float4")
        pixel = value;
    else {
        error = "output '" + shown->name + "' cannot be shown as a colour";
        return {};
    }

    // A compute pass has no neighbouring pixels to difference: derivatives are 0 there.
    std::string shader = "#define ddx(x) ((x) * 0)\n#define ddy(x) ((x) * 0)\n"
                         "#define fwidth(x) ((x) * 0)\n";
    const std::string library =
        AssembleLibraryEntry(function->includes, globals.str() + function->Text(), error);
    if (library.empty()) return {};
    shader += library;
    shader += "\n[[vk::binding(0, 0)]] RWStructuredBuffer<float4> ksg_pixels;\n"
              "[[vk::binding(1, 0)]] RWStructuredBuffer<float4> ksg_inputs;\n\n"
              "[numthreads(8, 8, 1)]\nvoid main(uint3 id : SV_DispatchThreadID)\n{\n"
              "    uint w = asuint(ksg_inputs[0].x), h = asuint(ksg_inputs[0].y);\n"
              "    if (id.x >= w || id.y >= h) return;\n"
              "    ksg_matWorld = float4x4(ksg_inputs[1], ksg_inputs[2], ksg_inputs[3], "
              "ksg_inputs[4]);\n"
              "    ksg_matWorldInverse = float4x4(ksg_inputs[5], ksg_inputs[6], ksg_inputs[7], "
              "ksg_inputs[8]);\n"
              "    ksg_matView = float4x4(ksg_inputs[9], ksg_inputs[10], ksg_inputs[11], "
              "ksg_inputs[12]);\n"
              "    ksg_matViewInverse = float4x4(ksg_inputs[13], ksg_inputs[14], ksg_inputs[15], "
              "ksg_inputs[16]);\n"
              "    ksg_matViewProj = float4x4(ksg_inputs[17], ksg_inputs[18], ksg_inputs[19], "
              "ksg_inputs[20]);\n"
              "    __image_x_resolution = (float)w;\n"
              "    __image_y_resolution = (float)h;\n"
              "    float u = w > 1 ? (float)id.x / (float)(w - 1) : 0.5;\n"
              "    float v = h > 1 ? (float)id.y / (float)(h - 1) : 0.5;\n"
              "    state.position = float3(u, v, 1.0);\n"
              "    state.normal = float3(0.0, 0.0, 1.0);\n"
              "    state.geom_normal = float3(0.0, 0.0, 1.0);\n"
              "    state.direction = float3(0.0, 0.0, 0.0);\n"
              "    state.tex_coord[0] = float3(u, v, 0.0);\n"
              "    state.tex_coord[1] = (float3)0;\n"
              "    state.tex_coord[2] = (float3)0;\n"
              "    state.tex_coord[3] = (float3)0;\n";
    shader += setup.str();
    shader += "    " + name + "(" + call.str() + ");\n";
    shader += "    ksg_pixels[id.y * w + id.x] = " + pixel + ";\n}\n";
    return shader;
}

bool RenderNode(const std::string& nodeName, const std::map<std::string, InputValue>& inputs,
                const ViewportView& view, int width, int height, const std::string& output,
                ViewportImage& image, std::string& error, RenderStats* stats) {
    using Clock = std::chrono::steady_clock;
    if (width < 1 || height < 1) {
        error = "the viewport image needs a size of at least 1 by 1";
        return false;
    }
    if (!VulkanCompute::Instance().Available()) {
        error = "no viewport device: " + VulkanCompute::Instance().Problem();
        return false;
    }
    const std::string key = nodeName + "\n" + output;
    auto cached = PassCache().find(key);
    if (cached == PassCache().end()) {
        const auto start = Clock::now();
        const std::string shader = ViewportPassShader(nodeName, output, error);
        if (shader.empty()) return false;
        if (!HLSLCompilerAvailable()) {
            error = "no HLSL compiler (glslangValidator is not installed)";
            return false;
        }
        HLSLCompileResult compiled = CompileHLSL(shader);
        if (!compiled.ok) {
            error = "the viewport pass of '" + nodeName + "' does not compile:\n" + compiled.log;
            return false;
        }
        CompiledPass pass;
        pass.spirv = std::move(compiled.spirv);
        std::string name;
        BoundFunction(nodeName, name, pass.parameters, error);
        cached = PassCache().emplace(key, std::move(pass)).first;
        if (stats)
            stats->compileSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    } else if (stats) {
        stats->compileSeconds = 0.0;
    }
    const CompiledPass& pass = cached->second;

    std::vector<Float4> slots(kFirstInputSlot);
    PutInt(slots[0], 0, width);
    PutInt(slots[0], 1, height);
    PutMatrix(slots, 1, view.world);
    PutMatrix(slots, 5, view.worldInverse);
    PutMatrix(slots, 9, view.view);
    PutMatrix(slots, 13, view.viewInverse);
    PutMatrix(slots, 17, view.viewProj);
    std::vector<std::shared_ptr<const TextureImage>> owned;
    std::vector<const TextureImage*> textures;
    const auto blank = std::make_shared<TextureImage>();
    blank->width = blank->height = 1;
    blank->pixels = {Float4{0, 0, 0, 0}};
    for (const FunctionParameter& p : pass.parameters) {
        if (p.out) continue;
        const auto found = inputs.find(p.port);
        const InputValue* value = found == inputs.end() ? nullptr : &found->second;
        const size_t first = slots.size();
        slots.resize(first + SlotsOf(p.type));
        if (p.type == "ksg_sampler2D") {
            const TextureImage* texture = value && value->texture ? value->texture.get() : nullptr;
            if (!texture) texture = blank.get();
            textures.push_back(texture);
            PutFloat(slots[first], 0, static_cast<float>(texture->width));
            PutFloat(slots[first], 1, static_cast<float>(texture->height));
        } else if (p.type == "int") {
            const bool useDefault = p.port.rfind("UseDefault_", 0) == 0;
            PutInt(slots[first], 0, value ? value->integer : (useDefault ? 1 : 0));
        } else if (value) {
            for (size_t i = 0; i < value->numbers.size() && i < 4 * SlotsOf(p.type); ++i)
                slots[first + i / 4][i % 4] = value->numbers[i];
        }
    }

    std::vector<std::vector<Float4>> buffers(2);
    buffers[0].assign(static_cast<size_t>(width) * static_cast<size_t>(height), Float4{});
    buffers[1] = std::move(slots);
    const auto start = Clock::now();
    if (!VulkanCompute::Instance().Dispatch(pass.spirv, buffers, textures,
                                            static_cast<uint32_t>((width + 7) / 8),
                                            static_cast<uint32_t>((height + 7) / 8), error))
        return false;
    if (stats) stats->runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    image.width = width;
    image.height = height;
    image.pixels = std::move(buffers[0]);
    return true;
}

} // namespace TrelmSDK::Graphics::ksg
