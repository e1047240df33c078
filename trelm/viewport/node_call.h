// The pieces of a viewport pass that call a node's library function, shared by the pass over
// the UV square and the scene's mesh pass: the uniform layout (a header of image size and
// matrices, then the node's inputs), the shader text that calls the function, and the filling
// of the uniforms and textures from input values.
#pragma once

#include <trelm/viewport/viewport_renderer.h>

#include <map>
#include <string>
#include <vector>

namespace TrelmSDK::Graphics::ksg {

// Slot 0 holds the image size, slots 1 to 20 the five matrices; the inputs follow.
inline constexpr size_t kFirstInputSlot = 21;

// An input replaced by a value computed earlier in the shader (another node's output).
struct FedValue {
    std::string expression;
    std::string type; // float, int, float3 or float4
};

// Where a call sits in a shader that calls several nodes: its first uniform slot and texture,
// the prefix of its locals and the name its function is renamed to (kept when empty).
struct NodeCallPlacement {
    std::string output;
    size_t firstSlot = kFirstInputSlot;
    size_t firstTexture = 0;
    std::string prefix = "ksg_arg_";
    std::string functionName;
    std::map<std::string, FedValue> fed;
};

struct NodeCall {
    std::vector<FunctionParameter> parameters;
    // The library with the function, after the declarations of its texture bindings (binding 0
    // is the uniform buffer named ksg_inputs, each texture takes a texture and a sampler).
    std::string library;
    // The pieces of `library`: the include entries, the texture bindings, the declarations
    // that calls of one function share (one line each), and the function text as renamed.
    std::vector<std::string> includes;
    std::string bindings;
    std::vector<std::string> sharedDeclarations;
    std::string functionText;
    // Statements that declare the arguments from ksg_inputs and call the function.
    std::string setup;
    // The shown output as a float4 expression, valid after `setup`; its local and type.
    std::string result;
    std::string shownLocal;
    std::string shownType;
    // The end of the slots and textures the call uses (counted from the start of the pass).
    size_t slotCount = kFirstInputSlot;
    size_t textureCount = 0;
    // Fed inputs that could not take the value they were fed; they keep their own.
    std::vector<std::string> notes;
};

// The call of `function` as node `node` describes it, showing `output` (the first output when
// empty); false with error when the ports do not match the function or a type cannot be bound.
bool BuildNodeCall(const NodeClass& node, const LibraryFunction& function,
                   const std::string& output, NodeCall& call, std::string& error);
bool BuildNodeCall(const NodeClass& node, const LibraryFunction& function,
                   const NodeCallPlacement& placement, NodeCall& call, std::string& error);

// Statements that fill the library's matrices and image size from the header slots.
extern const char* const kMatrixSetup;

// The header slots of a pass of width x height through `view`.
std::vector<Float4> PassHeader(int width, int height, const ViewportView& view);

// Appends the inputs' slots to `slots` and their textures (`blank` where a sampler has none) to
// `textures`, in the order of the function's parameters. Missing inputs are 0; an int input
// named "UseDefault_..." without a value is 1.
void PutInputs(const std::vector<FunctionParameter>& parameters,
               const std::map<std::string, InputValue>& inputs, std::vector<Float4>& slots,
               std::vector<const TextureImage*>& textures, const TextureImage* blank);

// A 1 x 1 black texture for samplers without an image.
const TextureImage* BlankTexture();

} // namespace TrelmSDK::Graphics::ksg
