// Interfaces the map publishes, declared with the operations the map object itself answers so
// far; the file-name inputs, outputs and viewport add theirs.
#pragma once

#include <trelm/core/core_interface.h>
#include <trelm/core/mstr.h>

#include <string>

namespace TrelmSDK {
class IParamBlock2;
}

// The map's own interface for its file-name inputs.
class IOSLTex {
public:
    virtual ~IOSLTex() = default;
    // Lets the user choose an image file for the first file-name input of the shader block.
    virtual void BrowseFileParameter() = 0;
    // The resolved file of the first file-name input of the shader block; "" without one.
    virtual MSTR FirstFileName() = 0;
};

namespace TrelmSDK::OSL {

inline constexpr Interface_ID TESSEL_MAP_INTERFACE_ID(0x5AA01B92, 0x4FA32EFF);

// The scripting interface every Tessel Map publishes.
class ITesselMapInterface : public FPInterface {
public:
    Interface_ID GetID() const override { return TESSEL_MAP_INTERFACE_ID; }
    // The name of output `index` (UTF-8); "" past the last output.
    virtual std::string GetOutputName(int index) const = 0;
    // The shader's declared name, as recorded for the current code.
    virtual MSTR GetShaderName() const = 0;
    // The map's "OSLCode".
    virtual MSTR GetOSL() = 0;
    // The compiled OSO text recorded for the current key.
    virtual MSTR GetOSO() = 0;
    // The viewport HLSL text generated for the map ("" when the shader does not translate).
    virtual MSTR GetHLSL() = 0;
    // The share of the shader the viewport translation supports, 0 to 100.
    virtual int GetViewportAccuracy() = 0;
    // The shader parameter block, or none.
    virtual IParamBlock2* GetShaderParamBlock() = 0;
};

} // namespace TrelmSDK::OSL

// How far searches follow output selectors and channel objects to a Tessel Map: references
// cannot loop, but a chain can be long.
inline constexpr int kMaxSelectorHops = 64;
