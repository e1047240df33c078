// Viewport colour management and UDIM limits: the two configuration keys of section "OSL", the
// generated apply_color_management function with its conversion functions, and the signature of
// the colour pipeline that enters viewport node names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oslo {

// "ViewportColorManagement" (default 1) and "ViewportUDIMMaxCount" (default 64) of section "OSL";
// a missing key is written back with its default.
bool ViewportColorManagementEnabled();
int ReadViewportUDIMMaxCount();

// The conversion functions the rendering space needs and, as the last piece, the function
// "float4 apply_color_management(float4 inColor, int colorspace)" that picks one by the
// StringHash of the source space. Empty without a colour pipeline.
std::vector<std::string> BuildColorManagementHLSL();

// The HLSL of the function from "_to_" to "_ColorConversion", or empty when neither space needs
// a conversion; cached per pair.
std::string ColorConversionCode(const std::string& from, const std::string& to);

// The colour-management signature: 0 with "ViewportColorManagement" at 0, else the SourceKey of
// the pipeline's colour-space names joined in its order. Recomputed when not current.
uint64_t ColorManagementSignature();
// Host notification 271: the pipeline changed, the signature is no longer current.
void MarkColorManagementSignatureStale();
bool ColorManagementSignatureCurrent();

} // namespace oslo
