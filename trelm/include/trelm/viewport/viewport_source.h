// What a map hands the host's viewport: the viewport node it draws with (its node class and
// library function, so that the host compiles it whatever registry the map registered it in) and
// the values of the node's inputs at a time. A map offers it through GetInterface.
#pragma once

#include <trelm/core/core_interface.h>
#include <trelm/core/time.h>
#include <trelm/viewport/shader_generator.h>
#include <trelm/viewport/viewport_renderer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TrelmSDK::Graphics {

inline constexpr Interface_ID VIEWPORT_SHADER_SOURCE_INTERFACE_ID(0x3C7D41A5, 0x19E2B06D);

struct ViewportShaderNode;

// An input whose value comes from another map's node: the viewport calls that node first and
// passes its first output in place of the input's own value.
struct ViewportFedInput {
    std::string port;
    std::shared_ptr<ViewportShaderNode> node;
};

struct ViewportShaderNode {
    // Changes whenever the node's shader changes, so compiled shaders may be kept by it.
    std::string name;
    NodeClass nodeClass;
    ksg::LibraryFunction function;
    std::map<std::string, ksg::InputValue> inputs;
    std::vector<ViewportFedInput> fed;
    // What the inputs lacked (a texture that could not be read, an input fed by a map the
    // viewport cannot draw, ...), with those of the feeding nodes; the node still draws.
    std::vector<std::string> problems;
};

class IViewportShaderSource : public BaseInterface {
public:
    Interface_ID GetID() const override { return VIEWPORT_SHADER_SOURCE_INTERFACE_ID; }
    // The map's viewport node and its input values at t; false with `problem` set when the map
    // has no viewport shader (its shader does not translate, ...). Main thread only.
    virtual bool GetViewportShader(TimeValue t, ViewportShaderNode& node, std::string& problem) = 0;
};

} // namespace TrelmSDK::Graphics
