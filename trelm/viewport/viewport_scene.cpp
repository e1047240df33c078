// The scene's viewport pass: objects tessellated in their own frame, placed by their node's
// transform in the vertex shader, and shaded by their material's map node (the shading state
// from the interpolated world position, normal and uv) or a flat colour.
#include <trelm/viewport/viewport_scene.h>

#include <trelm/core/mstr.h>
#include <trelm/core/texmap.h>
#include <trelm/scene/primitives.h>
#include <trelm/scene/scene.h>
#include <trelm/scene/tri_mesh.h>
#include <trelm/viewport/hlsl_compiler.h>
#include <trelm/viewport/hlsl_library.h>
#include <trelm/viewport/viewport_source.h>

#include "node_call.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace TrelmSDK::Graphics {

namespace {

using ksg::Float4;
using ksg::MeshVertex;

constexpr float kPi = 3.14159265358979f;

// Object-space vertices to world and clip space; the world position, normal and uv go to the
// fragment shader. Vulkan's clip space has y down: the flip keeps the camera's up at the top.
constexpr const char* kMeshVertexShader = R"(
[[vk::binding(0, 0)]] cbuffer ksg_input_block
{
    float4 ksg_inputs[21];
};
struct ksg_VertexOut {
    float4 position : SV_Position;
    [[vk::location(0)]] float3 P : TEXCOORD0;
    [[vk::location(1)]] float3 N : TEXCOORD1;
    [[vk::location(2)]] float2 uv : TEXCOORD2;
};
ksg_VertexOut main([[vk::location(0)]] float3 position : POSITION,
                   [[vk::location(1)]] float3 normal : NORMAL,
                   [[vk::location(2)]] float2 uv : TEXCOORD0)
{
    float4x4 world = float4x4(ksg_inputs[1], ksg_inputs[2], ksg_inputs[3], ksg_inputs[4]);
    float4x4 worldInverse = float4x4(ksg_inputs[5], ksg_inputs[6], ksg_inputs[7], ksg_inputs[8]);
    float4x4 viewProj = float4x4(ksg_inputs[17], ksg_inputs[18], ksg_inputs[19], ksg_inputs[20]);
    ksg_VertexOut o;
    float4 p = mul(float4(position, 1.0), world);
    o.P = p.xyz;
    o.N = mul((float3x3)worldInverse, normal);
    o.uv = uv;
    o.position = mul(p, viewProj);
    o.position.y = -o.position.y;
    return o;
}
)";

// The fragment shader's entry: `body` sets ksg_colour from the state; the slot after the node's
// inputs holds the material's diffuse colour (rgb) and the map's amount over it (a), the one
// after that the headlight switch (x).
std::string FragmentShader(const std::string& library, size_t slots, const std::string& body) {
    return library + "\n[[vk::binding(0, 0)]] cbuffer ksg_input_block\n{\n    float4 ksg_inputs[" +
           std::to_string(slots + 2) +
           "];\n};\n\n"
           "float4 main(float4 ksg_fragcoord : SV_Position, [[vk::location(0)]] float3 ksg_P : "
           "TEXCOORD0,\n"
           "            [[vk::location(1)]] float3 ksg_N : TEXCOORD1,\n"
           "            [[vk::location(2)]] float2 ksg_uv : TEXCOORD2,\n"
           "            bool ksg_front : SV_IsFrontFace) : SV_Target\n{\n" +
           std::string(ksg::kMatrixSetup) +
           "    float3 ksg_n = normalize(ksg_N);\n"
           "    float3 ksg_eye = ksg_matViewInverse[3].xyz;\n"
           "    state.position = ksg_P;\n"
           "    state.normal = ksg_n;\n"
           "    state.geom_normal = ksg_n;\n"
           // I runs from the eye to the point, or along the view in an orthographic view (whose
           // projection leaves w at 1).
           "    bool ksg_ortho = ksg_matViewProj[0][3] == 0.0 && ksg_matViewProj[1][3] == 0.0 &&\n"
           "                     ksg_matViewProj[2][3] == 0.0;\n"
           "    state.direction = ksg_ortho ? -normalize(ksg_matViewInverse[2].xyz)\n"
           "                                : normalize(ksg_P - ksg_eye);\n"
           "    state.tex_coord[0] = float3(ksg_uv, 0.0);\n"
           "    state.tex_coord[1] = (float3)0;\n"
           "    state.tex_coord[2] = (float3)0;\n"
           "    state.tex_coord[3] = (float3)0;\n"
           "    float4 ksg_material = ksg_inputs[" +
           std::to_string(slots) + "];\n    float3 ksg_colour = ksg_material.rgb;\n" + body +
           "    float3 ksg_forward = normalize(ksg_matViewInverse[2].xyz);\n"
           "    float ksg_light = 0.25 + 0.75 * abs(dot(ksg_n, ksg_forward));\n"
           "    if (ksg_inputs[" +
           std::to_string(slots + 1) +
           "].x == 0.0) ksg_light = 1.0;\n"
           "    return float4(ksg_colour * ksg_light, 1.0);\n}\n";
}

struct CompiledShader {
    std::vector<uint32_t> spirv;
    // Each node's parameters, in the order GraphOrder lists the nodes.
    std::vector<std::vector<ksg::FunctionParameter>> parameters;
    size_t slotCount = ksg::kFirstInputSlot;
    size_t textureCount = 0;
    // Fed inputs the shader could not feed; reported on every draw, like the node's problems.
    std::vector<std::string> notes;
    std::string error; // set when it did not compile; kept so it is not retried every refresh
};

// The nodes of a graph with each feeding node ahead of the node it feeds, the order in which
// they are called and their inputs laid out.
void GraphOrder(const ViewportShaderNode& node, std::vector<const ViewportShaderNode*>& order) {
    for (const ViewportFedInput& fed : node.fed)
        if (fed.node) GraphOrder(*fed.node, order);
    order.push_back(&node);
}

// Names every node and how they feed one another; a node's name changes with its shader.
std::string GraphKey(const ViewportShaderNode& node) {
    std::string key = node.name;
    if (node.fed.empty()) return key;
    key += "(";
    for (const ViewportFedInput& fed : node.fed)
        if (fed.node) key += fed.port + "=" + GraphKey(*fed.node) + ";";
    return key + ")";
}

// Compiled fragment shaders by graph key; the flat colour shader is under the empty key. Main
// thread only.
std::map<std::string, CompiledShader>& ShaderCache() {
    static std::map<std::string, CompiledShader> cache;
    return cache;
}

// The functions a predefined include entry defines: lines "type name(" at its top level.
std::vector<std::string> DefinedFunctions(const std::string& entry) {
    static const std::regex definition(R"(^[A-Za-z_]\w*\s+([A-Za-z_]\w*)\s*\([^;]*$)");
    std::vector<std::string> names;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, definition)) names.push_back(match[1]);
    }
    return names;
}

// Adds a node's include entry unless the graph has it: the same text, or a predefine whose
// functions an earlier entry defined already (each node's copy of a helper such as the colour
// management function carries its own comments, and a function may be defined only once).
void AddInclude(std::vector<std::string>& includes, std::set<std::string>& defined,
                const std::string& entry) {
    if (std::find(includes.begin(), includes.end(), entry) != includes.end()) return;
    if (entry.starts_with("predefine:")) {
        const std::vector<std::string> names = DefinedFunctions(entry);
        if (!names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& n) {
                return defined.count(n) != 0;
            }))
            return;
        defined.insert(names.begin(), names.end());
    }
    includes.push_back(entry);
}

// The fragment shader's library and the statements that call every node of the graph, feeding
// outputs into inputs; the root's shown output ends up in ksg_shown.
bool BuildGraphCall(const ViewportShaderNode& root, std::string& library, std::string& body,
                    CompiledShader& compiled) {
    std::vector<const ViewportShaderNode*> order;
    GraphOrder(root, order);
    std::map<const ViewportShaderNode*, ksg::NodeCall> calls;
    std::vector<std::string> includes;
    std::set<std::string> shared, defined;
    std::string declarations, functions;
    size_t slot = ksg::kFirstInputSlot, texture = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const ViewportShaderNode& node = *order[i];
        ksg::NodeCallPlacement placement;
        placement.firstSlot = slot;
        placement.firstTexture = texture;
        // Two maps of one shader share a function: each call gets its own copy and locals.
        placement.prefix = "ksg_n" + std::to_string(i) + "_";
        placement.functionName = "ksg_node" + std::to_string(i);
        for (const ViewportFedInput& fed : node.fed) {
            if (!fed.node) continue;
            const ksg::NodeCall& feeder = calls.at(fed.node.get());
            placement.fed[fed.port] = {feeder.shownLocal, feeder.shownType};
        }
        ksg::NodeCall& call = calls[&node];
        if (!ksg::BuildNodeCall(node.nodeClass, node.function, placement, call, compiled.error))
            return false;
        for (const std::string& note : call.notes)
            compiled.notes.push_back("node " + node.name + ": " + note);
        for (const std::string& entry : call.includes) AddInclude(includes, defined, entry);
        for (const std::string& line : call.sharedDeclarations)
            if (shared.insert(line).second) declarations += line + "\n";
        declarations += call.bindings;
        functions += call.functionText;
        body += call.setup;
        compiled.parameters.push_back(call.parameters);
        slot = call.slotCount;
        texture = call.textureCount;
    }
    library = ksg::AssembleLibraryEntry(includes, declarations + functions, compiled.error);
    if (library.empty()) return false;
    body += "    float4 ksg_shown = " + calls.at(&root).result + ";\n";
    compiled.slotCount = slot;
    compiled.textureCount = texture;
    return true;
}

const CompiledShader& CompileFragment(const ViewportShaderNode* node) {
    const std::string key = node ? GraphKey(*node) : std::string();
    auto found = ShaderCache().find(key);
    if (found != ShaderCache().end()) return found->second;
    if (ShaderCache().size() > 128) ShaderCache().clear();
    CompiledShader compiled;
    std::string source;
    if (!node) {
        source = FragmentShader(ksg::AssembleLibraryEntry({}, "", compiled.error),
                                ksg::kFirstInputSlot, "");
    } else {
        std::string library, body;
        if (BuildGraphCall(*node, library, body, compiled))
            source = FragmentShader(library, compiled.slotCount,
                                    "{\n" + body +
                                        "    ksg_colour = lerp(ksg_colour, ksg_shown.rgb, "
                                        "ksg_material.a);\n}\n");
    }
    if (!source.empty()) {
        ksg::HLSLCompileResult result = ksg::CompileHLSL(source, ksg::ShaderStage::Fragment);
        if (result.ok)
            compiled.spirv = std::move(result.spirv);
        else
            compiled.error = "its viewport shader does not compile:\n" + result.log;
    } else if (compiled.error.empty()) {
        compiled.error = "its viewport shader could not be assembled";
    }
    return ShaderCache().emplace(key, std::move(compiled)).first->second;
}

const std::vector<uint32_t>& MeshVertexSpirv(std::string& error) {
    static const ksg::HLSLCompileResult compiled =
        ksg::CompileHLSL(kMeshVertexShader, ksg::ShaderStage::Vertex);
    if (!compiled.ok)
        error = "the viewport's mesh vertex shader does not compile:\n" + compiled.log;
    return compiled.spirv;
}

std::array<float, 16> Flat(const Imath::M44f& m) {
    std::array<float, 16> out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[size_t(r * 4 + c)] = m[r][c];
    return out;
}

// Camera space to clip space for row vectors: x right, y up, depth 0 at the near plane and 1 at
// the far one; the field of view is horizontal, as the renderer's.
Imath::M44f Projection(const ViewCamera& camera, float aspect) {
    const float n = camera.clipNear, f = camera.clipFar;
    Imath::M44f p(0.0f);
    if (camera.IsPerspective()) {
        const float sx = 1.0f / std::tan(camera.GetFOV() * 0.5f);
        p[0][0] = sx;
        p[1][1] = sx * aspect;
        p[2][2] = f / (n - f);
        p[2][3] = -1.0f;
        p[3][2] = n * f / (n - f);
    } else {
        const float sx = 2.0f / camera.orthoWidth;
        p[0][0] = sx;
        p[1][1] = sx * aspect;
        p[2][2] = -1.0f / (f - n);
        p[3][2] = -n / (f - n);
        p[3][3] = 1.0f;
    }
    return p;
}

void Put(std::vector<MeshVertex>& out, const Point3& p, const Point3& n, float u, float v) {
    out.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, v}});
}

// Two triangles of the quad a, b, c, d (counter-clockwise) with uv corners (0,0) (1,0) (1,1)
// (0,1).
void Quad(std::vector<MeshVertex>& out, const Point3 (&c)[4], const Point3& n) {
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i : {0, 1, 2, 0, 2, 3}) Put(out, c[i], n, uv[i][0], uv[i][1]);
}

std::string NameOf(Texmap* map) {
    return map ? ToUTF8(map->GetName()) : std::string();
}

} // namespace

bool ViewportTriangles(const Object& object, std::vector<MeshVertex>& vertices) {
    if (const auto* plane = dynamic_cast<const PlaneObject*>(&object)) {
        const float x = plane->Width() * 0.5f, y = plane->Length() * 0.5f;
        const Point3 corners[4] = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}};
        Quad(vertices, corners, Point3(0, 0, 1));
        return true;
    }
    if (const auto* sphere = dynamic_cast<const SphereObject*>(&object)) {
        constexpr int kAround = 48, kUp = 24;
        const float r = sphere->Radius();
        const auto at = [&](int i, int j) {
            const float u = float(i) / kAround, v = float(j) / kUp;
            const float phi = 2.0f * kPi * u, theta = kPi * v;
            const Point3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                           -std::cos(theta));
            return MeshVertex{{n.x * r, n.y * r, n.z * r}, {n.x, n.y, n.z}, {u, v}};
        };
        for (int j = 0; j < kUp; ++j)
            for (int i = 0; i < kAround; ++i)
                for (const auto& [di, dj] :
                     {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}})
                    vertices.push_back(at(i + di, j + dj));
        return true;
    }
    if (const auto* box = dynamic_cast<const BoxObject*>(&object)) {
        const Point3 h = box->Size() * 0.5f;
        // Each face: its normal, and the directions u and v run along.
        const Point3 faces[6][3] = {
            {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
            {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
            {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}};
        const auto scale = [&](const Point3& p) { return Point3(p.x * h.x, p.y * h.y, p.z * h.z); };
        for (const auto& f : faces) {
            const Point3 centre = scale(f[0]), du = scale(f[1]), dv = scale(f[2]);
            const Point3 corners[4] = {centre - du - dv, centre + du - dv, centre + du + dv,
                                       centre - du + dv};
            Quad(vertices, corners, f[0]);
        }
        return true;
    }
    if (const auto* mesh = dynamic_cast<const TriMesh*>(&object)) {
        for (const TriMesh::Triangle& t : mesh->triangles) {
            const Point3& a = mesh->positions[size_t(t.v[0])];
            const Point3 face = (mesh->positions[size_t(t.v[1])] - a)
                                    .cross(mesh->positions[size_t(t.v[2])] - a)
                                    .normalized();
            for (int k = 0; k < 3; ++k) {
                const Point3 uv = t.t[k] >= 0 ? mesh->uvs[size_t(t.t[k])] : Point3(0);
                const Point3 n = t.n[k] >= 0 ? mesh->normals[size_t(t.n[k])] : face;
                Put(vertices, mesh->positions[size_t(t.v[k])], n, uv.x, uv.y);
            }
        }
        return true;
    }
    return false;
}

bool RenderSceneViewport(Scene& scene, const SceneViewportOptions& options,
                         SceneViewportResult& result, std::string& error) {
    result = {};
    if (options.width < 1 || options.height < 1) {
        error = "the viewport image needs a size of at least 1 by 1";
        return false;
    }
    ksg::VulkanCompute& device = ksg::VulkanCompute::Instance();
    if (!device.Available()) {
        error = "no viewport device: " + device.Problem();
        return false;
    }
    if (!device.CanDraw()) {
        error = "no viewport device: the Vulkan device '" + device.DeviceName() + "' cannot draw";
        return false;
    }
    if (!ksg::HLSLCompilerAvailable()) {
        error = "no HLSL compiler (glslangValidator is not installed)";
        return false;
    }
    const std::vector<uint32_t>& vertexSpirv = MeshVertexSpirv(error);
    if (vertexSpirv.empty()) return false;

    const ViewCamera& camera = scene.camera;
    const Imath::M44f view = camera.WorldToCamera().ToM44f();
    const Imath::M44f viewProj =
        view * Projection(camera, float(options.width) / float(options.height));
    ksg::ViewportView pass;
    pass.view = Flat(view);
    pass.viewInverse = Flat(camera.cameraToWorld.ToM44f());
    pass.viewProj = Flat(viewProj);

    // Each material's node once per render, asked of its diffuse map.
    struct MaterialShader {
        std::unique_ptr<ViewportShaderNode> node;
        const CompiledShader* compiled = nullptr;
    };
    std::map<const Material*, MaterialShader> shaders;
    const auto shaderOf = [&](const Material* material) -> const MaterialShader& {
        auto found = shaders.find(material);
        if (found != shaders.end()) return found->second;
        MaterialShader shader;
        Texmap* map = material ? material->GetSubTexmap(Material::DIFFUSE_SLOT) : nullptr;
        const std::string prefix = "material " + (material ? material->name : std::string()) +
                                   ": map " + NameOf(map) + " ";
        auto* source = map ? dynamic_cast<IViewportShaderSource*>(
                                 map->GetInterface(VIEWPORT_SHADER_SOURCE_INTERFACE_ID))
                           : nullptr;
        std::string problem;
        if (map && !source) {
            result.problems.push_back(prefix + "has no viewport shader (uses its colour)");
        } else if (source) {
            shader.node = std::make_unique<ViewportShaderNode>();
            if (!source->GetViewportShader(options.time, *shader.node, problem)) {
                result.problems.push_back(prefix + "has no viewport shader: " + problem +
                                          " (uses its colour)");
                shader.node.reset();
            } else {
                for (const std::string& p : shader.node->problems)
                    result.problems.push_back(prefix + p);
                shader.compiled = &CompileFragment(shader.node.get());
                for (const std::string& note : shader.compiled->notes)
                    result.problems.push_back(prefix + note);
                if (!shader.compiled->error.empty()) {
                    result.problems.push_back(prefix + shader.compiled->error +
                                              " (uses its colour)");
                    shader.node.reset();
                }
            }
        }
        if (!shader.node) shader.compiled = &CompileFragment(nullptr);
        return shaders.emplace(material, std::move(shader)).first->second;
    };

    std::vector<MeshVertex> vertices;
    std::vector<ksg::MeshDraw> draws;
    for (const std::unique_ptr<INode>& node : scene.Nodes()) {
        Object* object = node->GetObjectRef();
        if (!object || !node->Renderable()) continue;
        const size_t first = vertices.size();
        if (!ViewportTriangles(*object, vertices)) {
            result.problems.push_back("object " + ToUTF8(node->GetName()) + ": a " +
                                      object->ClassName() + " is not drawn in the viewport");
            continue;
        }
        const Material* material = node->GetMtl();
        const MaterialShader& shader = shaderOf(material);
        if (!shader.compiled->error.empty()) {
            // Even the flat colour shader failed: nothing of this kind can be drawn.
            error = "the viewport's colour shader " + shader.compiled->error;
            return false;
        }
        ksg::ViewportView placed = pass;
        placed.world = Flat(node->GetObjectTM().ToM44f());
        placed.worldInverse = Flat(Inverse(node->GetObjectTM()).ToM44f());
        ksg::MeshDraw draw;
        draw.pipelineKey = "mesh\n" + (shader.node ? GraphKey(*shader.node) : std::string());
        draw.vertexSpirv = &vertexSpirv;
        draw.fragmentSpirv = &shader.compiled->spirv;
        draw.uniforms = ksg::PassHeader(options.width, options.height, placed);
        if (shader.node) {
            std::vector<const ViewportShaderNode*> order;
            GraphOrder(*shader.node, order);
            for (size_t i = 0; i < order.size(); ++i)
                ksg::PutInputs(shader.compiled->parameters[i], order[i]->inputs, draw.uniforms,
                               draw.textures, ksg::BlankTexture());
        }
        Color diffuse = material ? material->diffuse : Color(0.8f, 0.8f, 0.8f);
        if (!material) {
            const uint32_t wire = node->GetWireColor();
            diffuse = Color(float(wire & 0xFF) / 255.0f, float((wire >> 8) & 0xFF) / 255.0f,
                            float((wire >> 16) & 0xFF) / 255.0f);
        }
        draw.uniforms.push_back(
            Float4{diffuse.x, diffuse.y, diffuse.z, material ? material->diffuseMapAmount : 0.0f});
        draw.uniforms.push_back(Float4{options.headlight ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f});
        draw.firstVertex = static_cast<uint32_t>(first);
        draw.vertexCount = static_cast<uint32_t>(vertices.size() - first);
        draws.push_back(std::move(draw));
    }

    std::vector<Float4> pixels;
    if (!device.DrawMeshes(vertices, draws, static_cast<uint32_t>(options.width),
                           static_cast<uint32_t>(options.height), options.background, pixels,
                           error))
        return false;
    result.image.width = options.width;
    result.image.height = options.height;
    result.image.pixels = std::move(pixels);
    result.drawCount = static_cast<int>(draws.size());
    return true;
}

} // namespace TrelmSDK::Graphics
