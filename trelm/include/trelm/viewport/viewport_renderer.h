// The viewport pass of a registered node: its library function, compiled with the host's HLSL
// library into a fragment shader, is drawn over the UV square on the viewport device with the
// node's input values, samplers and matrices bound; derivatives (ddx, ddy) are the differences
// between neighbouring pixels, as on a real viewport.
#pragma once

#include <trelm/viewport/shader_generator.h>
#include <trelm/viewport/vulkan_compute.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TrelmSDK::Graphics::ksg {

// The value bound to one input of the function: numbers (1 for float and int, 3 for a triple,
// 4 for float4, 16 for a matrix, row by row) or a texture for a sampler input.
struct InputValue {
    std::vector<float> numbers;
    int32_t integer = 0;
    std::shared_ptr<const TextureImage> texture;
};

struct ViewportView {
    // Row-vector matrices as the library declares them. By default every space is the common
    // space, as on the CPU's shading grid, with the camera at the origin. Generated code tells a
    // camera view by the camera's position being non-zero, so the default camera sits the
    // smallest normal float away from the origin, which moves no point.
    std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 16> worldInverse = world;
    std::array<float, 16> view{
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -kCameraOffset, -kCameraOffset, -kCameraOffset, 1};
    std::array<float, 16> viewInverse{
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kCameraOffset, kCameraOffset, kCameraOffset, 1};
    std::array<float, 16> viewProj = view;
    static constexpr float kCameraOffset = std::numeric_limits<float>::min();
};

struct ViewportImage {
    int width = 0;
    int height = 0;
    std::vector<Float4> pixels; // row by row from the top; alpha 1
};

// One parameter of a library function's declaration.
struct FunctionParameter {
    bool out = false;
    std::string type;
    std::string name;
    // The node-class port it stands for (inputs and outputs each in order).
    std::string port;
};

// The parameters of "void NAME(type name, out type name, ...)"; false when it does not parse.
bool ParseDeclaration(const std::string& declaration, std::string& name,
                      std::vector<FunctionParameter>& parameters);

struct RenderStats {
    double compileSeconds = 0.0; // 0 when the compiled pass was reused
    double runSeconds = 0.0;
};

// Inputs and outputs are named by the node class's ports. Renders the node's function over the
// UV square: pixel (x, y) is shaded at
// u = x / (width - 1), v = y / (height - 1) (the centre for a size of 1), P = (u, v, 1),
// N = Ng = (0, 0, 1), the way the CPU shading grid does. The image shows the output named
// `output`, or the function's first output when it is empty (a float output as grey). Inputs
// without a value are 0; an int input named "UseDefault_..." without a value is 1. The compiled
// pass is kept per node.
bool RenderNode(const std::string& nodeName, const std::map<std::string, InputValue>& inputs,
                const ViewportView& view, int width, int height, const std::string& output,
                ViewportImage& image, std::string& error, RenderStats* stats = nullptr);

// The fragment shader RenderNode compiles for a node; empty with error set when the node, its
// function or one of its includes is unknown.
std::string ViewportPassShader(const std::string& nodeName, const std::string& output,
                               std::string& error);

} // namespace TrelmSDK::Graphics::ksg
