// Whether a material or map class works with a renderer: a class may offer the compatibility
// interface on its descriptor; without one it works with every renderer.
#pragma once

#include <trelm/core/fp_interface_desc.h>

namespace TrelmSDK {

inline constexpr Interface_ID IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID{0x5537445B, 0x70A97E02};

class IMtlRender_Compatibility_MtlBase : public FPStaticInterface {
public:
    // Asked with the renderer's class descriptor.
    virtual bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) = 0;

    // Loads the descriptor for owner under the interface's identifier and script name, and
    // lists it on owner.
    void Init(ClassDesc& owner);
};

// The answer of materialClass's compatibility interface for rendererClass; true without one.
bool IsCompatibleWithRenderer(ClassDesc& materialClass, ClassDesc& rendererClass);

} // namespace TrelmSDK

using TrelmSDK::IMtlRender_Compatibility_MtlBase;
