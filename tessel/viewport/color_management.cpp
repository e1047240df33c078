// Colour management of viewport texture lookups. Main thread only: the cache and the signature
// are written by viewport updates and host notifications.
#include "color_management.h"

#include "hlsl_names.h"

#include "compile/source_key.h"

#include <trelm/config/config_manager.h>
#include <trelm/scene/color_pipeline.h>

#include <chrono>
#include <map>
#include <sstream>

namespace oslo {

namespace {

struct Signature {
    // value stays valid only while current is true; MarkColorManagementSignatureStale clears that
    // flag.
    uint64_t value = 0;
    bool current = false;
};

Signature& TheSignature() {
    static Signature signature;
    return signature;
}

// Keyed by "from-to-to", for example "sRGB-to-ACEScg". Entries are never removed.
std::map<std::string, std::string>& ConversionCache() {
    static std::map<std::string, std::string> cache;
    return cache;
}

} // namespace

bool ViewportColorManagementEnabled() {
    return TrelmSDK::GetConfigManager().ReadInt("OSL", "ViewportColorManagement", 1) != 0;
}

int ReadViewportUDIMMaxCount() {
    return TrelmSDK::GetConfigManager().ReadInt("OSL", "ViewportUDIMMaxCount", 64);
}

std::string ColorConversionCode(const std::string& from, const std::string& to) {
    const std::string key = from + "-to-" + to;
    const auto cached = ConversionCache().find(key);
    if (cached != ConversionCache().end()) return cached->second;
    using Pipeline = TrelmSDK::ColorPipelineManager;
    // A pair in which neither space needs conversion returns empty without calling the pipeline,
    // and is not cached.
    if (!Pipeline::NeedsConversion(from) && !Pipeline::NeedsConversion(to)) return {};
    std::string fragment;
    // fragment receives the name of the function in the returned code. Each occurrence is renamed
    // to a name unique to the pair, so that several conversions can sit in one shader.
    std::string code = TrelmSDK::GetColorPipelineMgr().ConversionShaderCode(from, to, fragment);
    if (code.empty()) return {};
    const std::string name = from + "_to_" + to + "_ColorConversion";
    for (size_t at = code.find(fragment); at != std::string::npos; at = code.find(fragment, at))
        code.replace(at, fragment.size(), name);
    ConversionCache()[key] = code;
    return code;
}

std::vector<std::string> BuildColorManagementHLSL() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> pieces;
    const std::string rendering = TrelmSDK::GetColorPipelineMgr().RenderingSpace();
    // With no rendering space, there is neither a conversion nor a dispatch function.
    if (rendering.empty()) return pieces;
    std::string function = "float4 apply_color_management(float4 inColor, int colorspace)\n"
                           "{\n    switch (colorspace)\n    {\n";
    for (const std::string& space : TrelmSDK::ColorPipelineManager::ColorSpaces()) {
        // Spaces that give no code get no case and fall to default, which returns the colour
        // unchanged.
        const std::string code = ColorConversionCode(space, rendering);
        if (code.empty()) continue;
        pieces.push_back(code);
        // Each case label is the StringHash of the space name. The caller must pass the same hash
        // as colorspace.
        function += "        case " + std::to_string(StringHash(space)) + ": //" + space + "\n";
        function +=
            "            return " + space + "_to_" + rendering + "_ColorConversion(inColor);\n";
    }
    function += "        default:\n            return inColor;\n    }\n}";
    std::ostringstream seconds;
    seconds << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The timing goes after the closing brace as an HLSL comment.
    function += "// Generated in " + seconds.str() + " seconds\n\n";
    pieces.push_back(function);
    return pieces;
}

uint64_t ColorManagementSignature() {
    Signature& signature = TheSignature();
    // The cached value is returned until it is marked stale.
    if (signature.current) return signature.value;
    if (!ViewportColorManagementEnabled()) {
        // The disabled state is cached too, so the configuration is read again only after the
        // value is marked stale.
        signature = {0, true};
        return 0;
    }
    std::string names;
    for (const std::string& space : TrelmSDK::ColorPipelineManager::ColorSpaces()) names += space;
    // The names are joined with no separator, in the pipeline's order, so a change in their order
    // also changes the signature.
    signature = {SourceKeyOf(names), true};
    return signature.value;
}

void MarkColorManagementSignatureStale() {
    TheSignature().current = false;
}

bool ColorManagementSignatureCurrent() {
    return TheSignature().current;
}

} // namespace oslo
