// The viewport pass: a fragment shader around a node's library function, drawn over the whole
// image, that sets up the shading state of each pixel from the UV square, reads the inputs from a
// buffer, samples the bound textures and returns the chosen output as the pixel's colour.
#include <trelm/viewport/viewport_renderer.h>

#include <trelm/viewport/hlsl_compiler.h>
#include <trelm/viewport/hlsl_library.h>

#include "node_call.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>

namespace TrelmSDK::Graphics::ksg {

namespace {

size_t SlotsOf(const std::string& type) {
    // A float4x4 takes four float4 slots, one per row. Every other type, samplers included, takes
    // one.
    return type == "float4x4" ? 4 : 1;
}

std::string Trim(const std::string& text) {
    // Only spaces, tabs and newlines are trimmed, and an all-blank text gives an empty string.
    const size_t first = text.find_first_not_of(" \t\n");
    const size_t last = text.find_last_not_of(" \t\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Places the three corners of one triangle that covers the whole image.
constexpr const char* kFullScreenVertexShader =
    "float4 main(uint id : SV_VertexID) : SV_Position\n{\n"
    "    float2 corner = float2((float)((id << 1) & 2), (float)(id & 2));\n"
    "    return float4(corner * 2.0 - 1.0, 0.0, 1.0);\n}\n";

// The vertex shader's SPIR-V, compiled once; empty with error set when it does not compile.
const std::vector<uint32_t>& FullScreenVertexSpirv(std::string& error) {
    // Compiled on first call only, even when that fails; the failure is then reported through
    // error on every call. The shader's corners: id 0 gives (-1,-1), id 1 gives (3,-1) and id 2
    // gives (-1,3), a triangle that covers the whole -1..1 square.
    static const HLSLCompileResult compiled =
        CompileHLSL(kFullScreenVertexShader, ShaderStage::Vertex);
    if (!compiled.ok) error = "the viewport's vertex shader does not compile:\n" + compiled.log;
    return compiled.spirv;
}

// Besides the SPIR-V, a pass keeps its port-bound parameters, which PutInputs needs on every draw
// to lay out the inputs without rebuilding the shader.
struct CompiledPass {
    std::vector<uint32_t> spirv;
    std::vector<FunctionParameter> parameters;
};

// Compiled passes by node and output; main thread only, like the registry.
std::map<std::string, CompiledPass>& PassCache() {
    // Entries are keyed by the node name and the output, joined by a newline.
    static std::map<std::string, CompiledPass> cache;
    return cache;
}

const LibraryFunction* FunctionOfNode(const std::string& nodeName, std::string& error) {
    // Two lookups, each with its own error: the node class by name, then its uuid in the library
    // functions.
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
    // The int's bits are stored unchanged in a float slot, and the shader reads them back with
    // asint or asuint. A width of 640 is therefore not stored as 640.0.
    std::memcpy(&slot[component], &value, sizeof value);
}

void PutMatrix(std::vector<Float4>& slots, size_t first, const std::array<float, 16>& m) {
    for (size_t row = 0; row < 4; ++row)
        for (size_t col = 0; col < 4; ++col) slots[first + row][col] = m[row * 4 + col];
}

// The node's ports, in order, name the function's inputs and outputs.
bool BindPorts(const NodeClass& node, std::vector<FunctionParameter>& parameters,
               std::string& error) {
    // Output parameters take the node's outputs in order, and the others take its inputs. Success
    // needs every port used and every parameter bound. Example: f(float a, float b, out float3 c)
    // with inputs A, B and output C binds a, b and c to A, B and C. A third input leaves the input
    // count at 2, not 3, and fails. The loop stops at the first parameter with no port left, so
    // the count check fails then too.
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
    // Does the same parse and port binding as BuildNodeCall but without shader text; RenderNode
    // keeps the result for laying out inputs. The class lookup below finds the class
    // FunctionOfNode just found.
    const LibraryFunction* function = FunctionOfNode(nodeName, error);
    if (!function) return nullptr;
    if (!ParseDeclaration(function->declaration, name, parameters)) {
        error = "the library function of '" + nodeName + "' has no readable declaration";
        return nullptr;
    }
    if (!BindPorts(*KsgTranslatorFacet::FindNodeClass(nodeName), parameters, error)) return nullptr;
    return function;
}

// A fed value as an input of `type`: a colour fed into a float is the mean of its channels, as a
// map's mono value is; a float fed into a colour is grey. Empty when the types do not combine.
std::string Converted(const FedValue& fed, const std::string& type) {
    // Example: a float3 expression c fed into a float input gives "(c.x + c.y + c.z) / 3.0". Int
    // and float4 inputs match no branch, so anything fed to them gives an empty result.
    const bool scalar = fed.type == "float" || fed.type == "int";
    const bool vector = fed.type == "float3" || fed.type == "float4";
    const std::string& v = fed.expression;
    if (type == "float" && scalar) return "(float)" + v;
    if (type == "float" && vector) return "(" + v + ".x + " + v + ".y + " + v + ".z) / 3.0";
    if (type == "float3" && scalar) return "(float3)(float)" + v;
    if (type == "float3" && vector) return v + ".xyz";
    return {};
}

} // namespace

bool ParseDeclaration(const std::string& declaration, std::string& name,
                      std::vector<FunctionParameter>& parameters) {
    // The name sits between "void " and the first '('. The parameters sit between that '(' and the
    // last ')' and are split on commas. Each takes an optional out or inout qualifier, then a type
    // and a name. Example: "void f(float a, out float3 b)" gives f, an input a of type float and
    // an output b of type float3.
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
            // Blank entries are skipped, so "void f()" has no parameters; an entry with only one
            // word fails the whole parse.
            if (Trim(entry).empty()) continue;
            return false;
        }
        parameters.push_back(parameter);
    }
    // A declaration such as "void (float a)" has an empty name and fails.
    return !name.empty();
}

bool BuildNodeCall(const NodeClass& node, const LibraryFunction& function,
                   const std::string& output, NodeCall& call, std::string& error) {
    // These defaults lay out a lone call: slots from kFirstInputSlot, textures from 0, the
    // ksg_arg_ prefix, the function's own name and no fed inputs.
    NodeCallPlacement placement;
    placement.output = output;
    return BuildNodeCall(node, function, placement, call, error);
}

bool BuildNodeCall(const NodeClass& node, const LibraryFunction& function,
                   const NodeCallPlacement& placement, NodeCall& call, std::string& error) {
    std::string name;
    // The call is reset so that nothing from an earlier build survives a partial failure.
    call = {};
    if (!ParseDeclaration(function.declaration, name, call.parameters)) {
        error = "the library function of '" + node.name + "' has no readable declaration";
        return false;
    }
    if (!BindPorts(node, call.parameters, error)) return false;
    std::ostringstream globals, setup, args;
    size_t slot = placement.firstSlot;
    size_t texture = placement.firstTexture;
    const FunctionParameter* shown = nullptr;
    std::set<std::string> fedPorts;
    for (const FunctionParameter& p : call.parameters) {
        const std::string local = placement.prefix + p.name;
        if (!p.out && p.type == "ksg_sampler2D") {
            // Binding 0 is the input buffer; each texture takes a texture and a sampler. The
            // size global is shared by calls of one function and set before each.
            globals << "[[vk::binding(" << 1 + 2 * texture << ", 0)]] Texture2D ksg_texture_"
                    << texture << ";\n[[vk::binding(" << 2 + 2 * texture
                    << ", 0)]] SamplerState ksg_sampler_" << texture << ";\n";
            // This global is named after the parameter, not the prefixed local, which is what
            // makes it one declaration shared by every call of the function.
            call.sharedDeclarations.push_back("static float4 " + p.name + "_info;");
            setup << "    ksg_sampler2D " << local << ";\n    " << local << ".tex = ksg_texture_"
                  << texture << ";\n    " << local << ".smp = ksg_sampler_" << texture << ";\n    "
                  << p.name << "_info = ksg_inputs[" << slot++ << "];\n";
            ++texture;
        } else if (p.out) {
            // Outputs start at zero. The shown output is the first one whose port equals the
            // requested output, or the first output when none is requested.
            setup << "    " << p.type << " " << local << " = (" << p.type << ")0;\n";
            if (!shown && (placement.output.empty() || placement.output == p.port)) shown = &p;
        } else if (p.type == "int") {
            // asint undoes the bit copy PutInputs makes for int inputs.
            setup << "    int " << local << " = asint(ksg_inputs[" << slot++ << "].x);\n";
        } else if (p.type == "float") {
            setup << "    float " << local << " = ksg_inputs[" << slot++ << "].x;\n";
        } else if (p.type == "float3") {
            setup << "    float3 " << local << " = ksg_inputs[" << slot++ << "].xyz;\n";
        } else if (p.type == "float4") {
            setup << "    float4 " << local << " = ksg_inputs[" << slot++ << "];\n";
        } else if (p.type == "float4x4") {
            // The four consecutive slots become the matrix's rows, in the order PutInputs writes
            // them.
            setup << "    float4x4 " << local << " = float4x4(ksg_inputs[" << slot
                  << "], ksg_inputs[" << slot + 1 << "], ksg_inputs[" << slot + 2
                  << "], ksg_inputs[" << slot + 3 << "]);\n";
            slot += 4;
        } else {
            error = "input '" + p.port + "' has a type the viewport cannot bind (" + p.type + ")";
            return false;
        }
        // A fed input still takes its slot, so that the inputs are laid out alike either way.
        const auto fed = p.out ? placement.fed.end() : placement.fed.find(p.port);
        if (fed != placement.fed.end()) {
            fedPorts.insert(p.port);
            const std::string value = Converted(fed->second, p.type);
            if (value.empty())
                call.notes.push_back("input " + p.port + " (" + p.type +
                                     ") cannot take the feeding map's output (" + fed->second.type +
                                     "): it shows the input's own value");
            else
                setup << "    " << local << " = " << value << ";\n";
        }
        // The arguments are the locals in parameter order; tellp shows whether one has already
        // been written and needs a comma first.
        args << (args.tellp() > 0 ? ", " : "") << local;
    }
    // Fed ports that match no input only add notes, not errors.
    for (const auto& [port, value] : placement.fed)
        if (!fedPorts.contains(port))
            call.notes.push_back("the node has no input " + port + " to feed");
    if (!shown) {
        error = placement.output.empty()
                    ? "node '" + node.name + "' has no output"
                    : "node '" + node.name + "' has no output '" + placement.output + "'";
        return false;
    }
    const std::string value = placement.prefix + shown->name;
    // float3 gets alpha 1, and an int or float becomes an opaque grey. float4 is shown as is,
    // while any other type, such as float4x4, fails.
    if (shown->type == "float3")
        call.result = "float4(" + value + ", 1.0)";
    else if (shown->type == "float" || shown->type == "int")
        call.result = "float4((float3)(float)" + value + ", 1.0)";
    else if (shown->type == "float4")
        call.result = value;
    else {
        error = "output '" + shown->name + "' cannot be shown as a colour";
        return false;
    }
    call.shownLocal = value;
    call.shownType = shown->type;
    const std::string callee = placement.functionName.empty() ? name : placement.functionName;
    const std::string declaration = Trim(function.declaration);
    // The function body is re-emitted under the callee name with the original parameter list, so
    // calls placed in one shader can use distinct names.
    call.functionText = "void " + callee + declaration.substr(declaration.find('(')) + "\n{\n" +
                        function.body + "\n}\n";
    call.includes = function.includes;
    call.bindings = globals.str();
    std::string shared;
    for (const std::string& line : call.sharedDeclarations) shared += line + "\n";
    call.library =
        AssembleLibraryEntry(function.includes, call.bindings + shared + call.functionText, error);
    // An empty library from AssembleLibraryEntry is taken as failure.
    if (call.library.empty()) return false;
    // slotCount and textureCount are the next free slot and texture, which is where a following
    // call's placement can start.
    call.setup = setup.str() + "    " + callee + "(" + args.str() + ");\n";
    call.slotCount = slot;
    call.textureCount = texture;
    return true;
}

// The reads match PassHeader's layout. The image size is stored as int bits, so asuint recovers
// the integer before it is converted to float.
const char* const kMatrixSetup =
    "    ksg_matWorld = float4x4(ksg_inputs[1], ksg_inputs[2], ksg_inputs[3], ksg_inputs[4]);\n"
    "    ksg_matWorldInverse = float4x4(ksg_inputs[5], ksg_inputs[6], ksg_inputs[7], "
    "ksg_inputs[8]);\n"
    "    ksg_matView = float4x4(ksg_inputs[9], ksg_inputs[10], ksg_inputs[11], ksg_inputs[12]);\n"
    "    ksg_matViewInverse = float4x4(ksg_inputs[13], ksg_inputs[14], ksg_inputs[15], "
    "ksg_inputs[16]);\n"
    "    ksg_matViewProj = float4x4(ksg_inputs[17], ksg_inputs[18], ksg_inputs[19], "
    "ksg_inputs[20]);\n"
    "    __image_x_resolution = (float)asuint(ksg_inputs[0].x);\n"
    "    __image_y_resolution = (float)asuint(ksg_inputs[0].y);\n";

std::vector<Float4> PassHeader(int width, int height, const ViewportView& view) {
    // The header takes 21 slots. Slot 0 holds width and height as int bits in x and y, and the
    // five matrices take four rows each, starting at slots 1, 5, 9, 13 and 17.
    std::vector<Float4> slots(kFirstInputSlot);
    PutInt(slots[0], 0, width);
    PutInt(slots[0], 1, height);
    PutMatrix(slots, 1, view.world);
    PutMatrix(slots, 5, view.worldInverse);
    PutMatrix(slots, 9, view.view);
    PutMatrix(slots, 13, view.viewInverse);
    PutMatrix(slots, 17, view.viewProj);
    return slots;
}

// The order of slots must match BuildNodeCall's: same parameter order, outputs skipped, four slots
// for float4x4 and one for any other input. A sampler without a texture still pushes blank, so
// texture indices keep matching the shader's bindings.
void PutInputs(const std::vector<FunctionParameter>& parameters,
               const std::map<std::string, InputValue>& inputs, std::vector<Float4>& slots,
               std::vector<const TextureImage*>& textures, const TextureImage* blank) {
    for (const FunctionParameter& p : parameters) {
        if (p.out) continue;
        const auto found = inputs.find(p.port);
        const InputValue* value = found == inputs.end() ? nullptr : &found->second;
        const size_t first = slots.size();
        slots.resize(first + SlotsOf(p.type));
        if (p.type == "ksg_sampler2D") {
            const TextureImage* texture = value && value->texture ? value->texture.get() : nullptr;
            if (!texture) texture = blank;
            textures.push_back(texture);
            // Texture sizes go in as float values, not int bits; the shader reads them as the
            // _info vector.
            PutFloat(slots[first], 0, static_cast<float>(texture->width));
            PutFloat(slots[first], 1, static_cast<float>(texture->height));
        } else if (p.type == "int") {
            const bool useDefault = p.port.rfind("UseDefault_", 0) == 0;
            // An int input with no value is 0, except a port named UseDefault_... which becomes 1.
            PutInt(slots[first], 0, value ? value->integer : (useDefault ? 1 : 0));
        } else if (value) {
            // Numbers fill the input's slots component by component. Example: {0.2, 0.5, 0.9} for
            // a float3 fills x, y and z. Missing numbers leave zeros, and any past 4 times the
            // slot count are ignored.
            for (size_t i = 0; i < value->numbers.size() && i < 4 * SlotsOf(p.type); ++i)
                slots[first + i / 4][i % 4] = value->numbers[i];
        }
    }
}

const TextureImage* BlankTexture() {
    static const TextureImage blank{1, 1, {Float4{0, 0, 0, 0}}};
    // The single blank texture is shared by every pass that needs one.
    return &blank;
}

// The shader is the call's library, then a constant buffer sized to the call's slots, then a main
// that sets up the state and calls the function. An empty string means failure, with error set.
std::string ViewportPassShader(const std::string& nodeName, const std::string& output,
                               std::string& error) {
    const LibraryFunction* function = FunctionOfNode(nodeName, error);
    if (!function) return {};
    NodeCall call;
    if (!BuildNodeCall(*KsgTranslatorFacet::FindNodeClass(nodeName), *function, output, call,
                       error))
        return {};
    std::string shader = call.library;
    // Pixel centres lie at half-integer coordinates, so id is the pixel's column and row exactly;
    // the derivatives of anything computed from it are the differences to the neighbours. v rises
    // up the drawn image, as on a viewport (Dy is -ddy); the image is read back bottom row first.
    shader += "\n[[vk::binding(0, 0)]] cbuffer ksg_input_block\n{\n    float4 ksg_inputs[" +
              std::to_string(call.slotCount) +
              "];\n};\n\n"
              "float4 main(float4 ksg_fragcoord : SV_Position) : SV_Target\n{\n"
              "    uint w = asuint(ksg_inputs[0].x), h = asuint(ksg_inputs[0].y);\n"
              "    uint2 id = uint2(ksg_fragcoord.xy);\n";
    shader += kMatrixSetup;
    // Example: with w = 5, columns 0 to 4 give u = 0, 0.25, 0.5, 0.75 and 1. The top row (id.y =
    // 0) gets v = 1. A single row or column gets 0.5.
    shader += "    float u = w > 1 ? (float)id.x / (float)(w - 1) : 0.5;\n"
              "    float v = h > 1 ? (float)((int)h - 1 - (int)id.y) / (float)(h - 1) : 0.5;\n"
              "    state.position = float3(u, v, 1.0);\n"
              "    state.normal = float3(0.0, 0.0, 1.0);\n"
              "    state.geom_normal = float3(0.0, 0.0, 1.0);\n"
              "    state.direction = float3(0.0, 0.0, 0.0);\n"
              "    state.tex_coord[0] = float3(u, v, 0.0);\n"
              "    state.tex_coord[1] = (float3)0;\n"
              "    state.tex_coord[2] = (float3)0;\n"
              "    state.tex_coord[3] = (float3)0;\n";
    shader += call.setup;
    shader += "    return " + call.result + ";\n}\n";
    return shader;
}

// The size and device are checked first. The pass is then compiled once per node and output, or
// taken from the cache, and its inputs are laid out behind the header. Finally the triangle is
// drawn and the rows are flipped into image.
bool RenderNode(const std::string& nodeName, const std::map<std::string, InputValue>& inputs,
                const ViewportView& view, int width, int height, const std::string& output,
                ViewportImage& image, std::string& error, RenderStats* stats) {
    using Clock = std::chrono::steady_clock;
    if (width < 1 || height < 1) {
        error = "the viewport image needs a size of at least 1 by 1";
        return false;
    }
    // Two distinct failures: no usable device at all, or a device that cannot draw.
    if (!VulkanCompute::Instance().Available()) {
        error = "no viewport device: " + VulkanCompute::Instance().Problem();
        return false;
    }
    if (!VulkanCompute::Instance().CanDraw()) {
        error = "no viewport device: the Vulkan device '" + VulkanCompute::Instance().DeviceName() +
                "' cannot draw";
        return false;
    }
    const std::string key = nodeName + "\n" + output;
    auto cached = PassCache().find(key);
    if (cached == PassCache().end()) {
        const auto start = Clock::now();
        // The shader is built before the compiler is checked, so an unknown node is reported even
        // where no compiler is installed.
        const std::string shader = ViewportPassShader(nodeName, output, error);
        if (shader.empty()) return false;
        if (!HLSLCompilerAvailable()) {
            error = "no HLSL compiler (glslangValidator is not installed)";
            return false;
        }
        HLSLCompileResult compiled = CompileHLSL(shader, ShaderStage::Fragment);
        if (!compiled.ok) {
            error = "the viewport pass of '" + nodeName + "' does not compile:\n" + compiled.log;
            return false;
        }
        CompiledPass pass;
        pass.spirv = std::move(compiled.spirv);
        std::string name;
        // This supplies the pass's port-bound parameters, which PutInputs uses on every draw.
        BoundFunction(nodeName, name, pass.parameters, error);
        cached = PassCache().emplace(key, std::move(pass)).first;
        // The time includes building the shader text; a cache hit reports 0.
        if (stats)
            stats->compileSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    } else if (stats) {
        stats->compileSeconds = 0.0;
    }
    const CompiledPass& pass = cached->second;

    std::vector<Float4> slots = PassHeader(width, height, view);
    std::vector<const TextureImage*> textures;
    PutInputs(pass.parameters, inputs, slots, textures, BlankTexture());

    // The shared vertex shader is compiled on the first draw. If it failed, every draw returns
    // false with its log.
    const std::vector<uint32_t>& vertex = FullScreenVertexSpirv(error);
    if (vertex.empty()) return false;
    // The slots are the only buffer, bound at 0 as the shader's ksg_input_block.
    const std::vector<std::vector<Float4>> buffers{std::move(slots)};
    std::vector<Float4> pixels;
    const auto start = Clock::now();
    if (!VulkanCompute::Instance().Draw(vertex, pass.spirv, buffers, textures,
                                        static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                        pixels, error))
        return false;
    // runSeconds covers only the device draw and readback, not the input layout or the row flip.
    if (stats) stats->runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    image.width = width;
    image.height = height;
    image.pixels.resize(pixels.size());
    const size_t row = static_cast<size_t>(width);
    // Draw returns the bottom row first, so image row y takes source row height-1-y. With a height
    // of 3, source row 2 becomes row 0.
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        std::copy_n(pixels.begin() + (static_cast<size_t>(height) - 1 - y) * row, row,
                    image.pixels.begin() + y * row);
    return true;
}

} // namespace TrelmSDK::Graphics::ksg
