// The module's string functions for the host's shader generator: how strings are coded in the
// viewport, and node-property values for shader constants.
#pragma once

#include <trelm/viewport/shader_generator.h>

#include <cstdint>
#include <functional>
#include <string>

namespace oslo {

// A node property as the property function reads it; kinds as the node-property cache has them:
// 0 integer, 1 float, 2 three floats, 3 string.
struct ViewportProperty {
    int kind = 0;
    int32_t intValue = 0;
    float vec[3] = {0.0f, 0.0f, 0.0f};
    std::string text;
};

// Finds a property by name; false when there is none.
using PropertyLookup = std::function<bool(const std::string&, ViewportProperty&)>;

// Hands the string-hash function and the property-value function (over `lookup`) to the host.
void Init(PropertyLookup lookup);
// Takes them back (module shutdown).
void Shutdown();

// The wide text narrowed to bytes, then StringHash: the host codes strings as generated code does.
int32_t HashWideString(const std::wstring& text);
// A property as a shader constant: integers and strings (their hash) as kind 1, floats (in all
// three components) and colours as kind 2.
TrelmSDK::Graphics::ksg::ShaderConstValue ShaderConstantOf(const ViewportProperty& property);

} // namespace oslo
