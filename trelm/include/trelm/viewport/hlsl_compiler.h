// The host's HLSL compiler for the viewport: glslang's HLSL front end (the installed
// glslangValidator) turns a whole shader into SPIR-V for the viewport device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TrelmSDK::Graphics::ksg {

// Whether glslangValidator can be run; the viewport cannot compile anything without it.
bool HLSLCompilerAvailable();

enum class ShaderStage { Compute, Vertex, Fragment };

struct HLSLCompileResult {
    bool ok = false;
    std::vector<uint32_t> spirv;
    // The compiler's messages; on failure, what went wrong.
    std::string log;
};

// Compiles `shader` with entry point "main". With `optimize` off glslang still parses, checks
// and legalizes the shader but skips the optimizer, which is much faster on large shaders.
HLSLCompileResult CompileHLSL(const std::string& shader, ShaderStage stage = ShaderStage::Compute,
                              bool optimize = true);

} // namespace TrelmSDK::Graphics::ksg
