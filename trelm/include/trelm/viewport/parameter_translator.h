// How the host's viewport reads the values of a map's shader inputs: it asks the map's parameter
// translator for each input of the node by name, with the shader type it needs.
#pragma once

#include <trelm/core/time.h>

#include <array>
#include <cstdint>
#include <string>

namespace TrelmSDK::Graphics {

// One value for a viewport shader input.
struct ShaderInputValue {
    enum class Type { None, Int, Float, Float3, Float4, Matrix };
    Type type = Type::None;
    int32_t intValue = 0;
    // Float: [0]; Float3: [0..2]; Float4: [0..3]; Matrix: 16, row by row.
    std::array<float, 16> numbers{};
};

class IParameterTranslator {
public:
    virtual ~IParameterTranslator() = default;
    // The value of input `name` at time t converted to `wanted`; false when the map has no such
    // input. Success with type None means the input needs no value.
    virtual bool GetShaderInputValue(const std::string& name, TimeValue t,
                                     ShaderInputValue::Type wanted, ShaderInputValue& value) = 0;
};

} // namespace TrelmSDK::Graphics
