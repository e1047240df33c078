// Test support: runs an HLSL compute shader on the host's viewport device (a CPU implementation
// such as lavapipe is enough) and reads back the float4 values it writes to ksg_test_result, so
// that generated viewport code is checked for its values, not only for compiling.
#pragma once

#include "hlsl_compile_check.h"

#include <trelm/viewport/vulkan_compute.h>

#include <string>
#include <vector>

namespace viewport_test {

using Float4 = TrelmSDK::Graphics::ksg::Float4;

struct Evaluation {
    bool available = false; // false: no compiler or no device here, the check cannot run
    bool ok = false;
    // The device is a CPU implementation (lavapipe): IEEE float arithmetic, each operation
    // rounded as written unless the shader lets the compiler reassociate it.
    bool cpuDevice = false;
    std::string error;
    std::vector<Float4> values;
};

// The declaration the shader's results go to; the shader writes ksg_test_result[i].
inline const char* kEvaluationResultDeclaration =
    "[[vk::binding(0, 0)]] RWStructuredBuffer<float4> ksg_test_result;\n";

// The viewport library with `includes`, then `functions`, the result buffer and a one-thread main
// that runs `body`; the library's assembly problems go to `error`.
inline std::string EvaluationShader(const std::vector<std::string>& includes,
                                    const std::string& functions, const std::string& body,
                                    std::string& error) {
    return TrelmSDK::Graphics::ksg::AssembleLibraryEntry(includes, functions, error) + "\n" +
           kEvaluationResultDeclaration + "[numthreads(1, 1, 1)]\nvoid main()\n{\n" + body + "}\n";
}

// Whether shaders can be evaluated here; when not, what is missing.
inline bool EvaluationAvailable(std::string* missing = nullptr) {
    using TrelmSDK::Graphics::ksg::VulkanCompute;
    if (!GlslangAvailable()) {
        if (missing) *missing = "glslangValidator (glslang-tools)";
        return false;
    }
    if (!VulkanCompute::Instance().Available()) {
        if (missing) *missing = "a Vulkan device: " + VulkanCompute::Instance().Problem();
        return false;
    }
    return true;
}

// Compiles `shader` (which declares ksg_test_result as kEvaluationResultDeclaration and has a
// [numthreads(1, 1, 1)] entry point "main") and runs it once; `count` float4 values come back.
// The buffer holds `initial` when the shader starts, so inputs can travel in it: the device
// compiles large constant arrays in a shader far more slowly.
inline Evaluation EvaluateHLSL(const std::string& shader, size_t count,
                               const std::vector<Float4>& initial = {}) {
    using TrelmSDK::Graphics::ksg::VulkanCompute;
    Evaluation evaluation;
    if (!EvaluationAvailable()) return evaluation;
    evaluation.available = true;
    evaluation.cpuDevice = VulkanCompute::Instance().CpuDevice();
    std::vector<uint32_t> spirv;
    const CompileResult compiled = CompileHLSLToSPIRV(shader, spirv);
    if (!compiled.ok) {
        evaluation.error = compiled.log + "\n---- shader ----\n" + shader;
        return evaluation;
    }
    std::vector<std::vector<Float4>> buffers(1, initial);
    buffers[0].resize(count);
    evaluation.ok = VulkanCompute::Instance().Dispatch(spirv, buffers, {}, 1, 1, evaluation.error);
    evaluation.values = std::move(buffers[0]);
    return evaluation;
}

} // namespace viewport_test

// In a test body: skip when shaders cannot be evaluated on this machine, fail under CI=true.
#define VIEWPORT_REQUIRE_EVALUATION()                                                              \
    do {                                                                                           \
        std::string missing_;                                                                      \
        if (!viewport_test::EvaluationAvailable(&missing_)) {                                      \
            if (viewport_test::UnderCI())                                                          \
                FAIL() << "missing " << missing_ << ", which CI=true requires (scripts/setup.sh)"; \
            GTEST_SKIP() << "missing " << missing_ << " on this machine";                          \
        }                                                                                          \
    } while (0)
