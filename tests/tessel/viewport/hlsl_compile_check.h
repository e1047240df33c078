// Test support: wraps a generated viewport function with the host's HLSL library in a small
// compute shader and compiles it with the host's HLSL compiler (glslang's HLSL front end).
#pragma once

#include <trelm/viewport/hlsl_compiler.h>
#include <trelm/viewport/hlsl_library.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace viewport_test {

struct CompileResult {
    bool ok = false;
    std::string log;
};

struct Parameter {
    bool out = false;
    std::string type;
    std::string name;
    std::string array; // "", "[N]" or "[]"
};

struct GeneratedFunction {
    std::vector<std::string> includes;
    std::string name;
    std::vector<Parameter> parameters;
    std::string text; // signature and body
};

// Splits the text mode output into its include list, signature and body.
inline bool ParseGenerated(const std::string& output, GeneratedFunction& function) {
    std::string rest = output;
    const std::string header = "/* == ADDITIONAL SETTINGS: \n";
    if (rest.rfind(header, 0) == 0) {
        const size_t end = rest.find("\n*/\n");
        if (end == std::string::npos) return false;
        std::istringstream lines(rest.substr(header.size(), end - header.size()));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("include:", 0) == 0 || line.rfind("predefine:", 0) == 0 ||
                line == "nonconsolidatable")
                function.includes.push_back(line);
            else if (!function.includes.empty())
                function.includes.back() += "\n" + line;
        }
        rest = rest.substr(end + 4);
    }
    function.text = rest;
    if (rest.rfind("void ", 0) != 0) return false;
    const size_t open = rest.find('(');
    const size_t close = rest.find(")\n{\n");
    if (open == std::string::npos || close == std::string::npos) return false;
    function.name = rest.substr(5, open - 5);
    const std::string list = rest.substr(open + 1, close - open - 1);
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(", ", start);
        if (comma == std::string::npos) comma = list.size();
        std::string entry = list.substr(start, comma - start);
        start = comma + 2;
        Parameter parameter;
        if (entry.rfind("out ", 0) == 0) {
            parameter.out = true;
            entry = entry.substr(4);
        }
        const size_t bracket = entry.find('[');
        if (bracket != std::string::npos) {
            parameter.array = entry.substr(bracket);
            entry = entry.substr(0, bracket);
        }
        const size_t blank = entry.find(' ');
        if (blank == std::string::npos) return false;
        parameter.type = entry.substr(0, blank);
        parameter.name = entry.substr(blank + 1);
        function.parameters.push_back(parameter);
    }
    return true;
}

// One compute shader that calls each function once with default arguments; the functions'
// include lists are merged, each entry once.
inline std::string WrapInComputeShader(const std::vector<GeneratedFunction>& functions,
                                       std::string& error) {
    std::vector<std::string> includes;
    std::string texts;
    for (const GeneratedFunction& function : functions) {
        for (const std::string& entry : function.includes)
            if (std::find(includes.begin(), includes.end(), entry) == includes.end())
                includes.push_back(entry);
        texts += function.text + "\n";
    }
    std::ostringstream main;
    std::ostringstream globals;
    std::vector<std::string> infos;
    for (const GeneratedFunction& function : functions) {
        std::string arguments;
        main << "    {\n";
        for (const Parameter& p : function.parameters) {
            if (p.type == "ksg_sampler2D") {
                const std::string global = "arg_" + function.name + "_" + p.name;
                globals << "ksg_sampler2D " << global << ";\n";
                if (std::find(infos.begin(), infos.end(), p.name) == infos.end()) {
                    infos.push_back(p.name);
                    globals << "float4 " << p.name << "_info;\n";
                }
                arguments += (arguments.empty() ? "" : ", ") + global;
                continue;
            }
            const std::string local = "arg_" + p.name;
            const std::string array = p.array == "[]" ? "[1]" : p.array;
            main << "        " << p.type << " " << local << array;
            if (array.empty()) main << " = (" << p.type << ")0";
            main << ";\n";
            arguments += (arguments.empty() ? "" : ", ") + local;
        }
        main << "        " << function.name << "(" << arguments << ");\n    }\n";
    }
    // Sampler companions (S_info) are globals that the functions read.
    std::string shader =
        TrelmSDK::Graphics::ksg::AssembleLibraryEntry(includes, globals.str() + texts, error);
    if (shader.empty()) return {};
    shader += std::string("\nRWStructuredBuffer<float4> ksg_test_result;\n") +
              "[numthreads(1, 1, 1)]\nvoid main()\n{\n" + main.str() +
              "    ksg_test_result[0] = float4(0, 0, 0, 1);\n}\n";
    return shader;
}

// Without legalization glslang still parses and type-checks everything, and is much faster on
// large shaders; legalization (inlining, resolving samplers in structs) is checked where the
// shaders are small.
enum class Legalize { Yes, No };

// The host's compiler; with `spirv` the compiled module is read back into it.
inline CompileResult CompileHLSL(const std::string& shader, Legalize legalize = Legalize::Yes,
                                 std::vector<uint32_t>* spirv = nullptr) {
    TrelmSDK::Graphics::ksg::HLSLCompileResult compiled = TrelmSDK::Graphics::ksg::CompileHLSL(
        shader, TrelmSDK::Graphics::ksg::ShaderStage::Compute, legalize == Legalize::Yes);
    if (spirv) *spirv = std::move(compiled.spirv);
    return {compiled.ok, compiled.log};
}

inline CompileResult CompileHLSLToSPIRV(const std::string& shader, std::vector<uint32_t>& spirv) {
    return CompileHLSL(shader, Legalize::Yes, &spirv);
}

// Compiles the text mode outputs of several translations in one shader; a failure carries the
// compiler log and the shader.
inline CompileResult CompileGenerated(const std::vector<std::string>& outputs,
                                      Legalize legalize = Legalize::Yes) {
    std::vector<GeneratedFunction> functions;
    for (const std::string& output : outputs) {
        GeneratedFunction function;
        if (!ParseGenerated(output, function)) return {false, "unparsable output:\n" + output};
        functions.push_back(function);
    }
    std::string error;
    const std::string shader = WrapInComputeShader(functions, error);
    if (shader.empty()) return {false, error};
    CompileResult result = CompileHLSL(shader, legalize);
    if (!result.ok) result.log += "\n---- shader ----\n" + shader;
    return result;
}

inline CompileResult CompileGenerated(const std::string& output,
                                      Legalize legalize = Legalize::Yes) {
    return CompileGenerated(std::vector<std::string>{output}, legalize);
}

inline bool GlslangAvailable() {
    return TrelmSDK::Graphics::ksg::HLSLCompilerAvailable();
}

inline bool UnderCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A tool the setup installs is missing: CI (CI=true) must not pass without it, a developer's
// machine without it only skips the check. True when the check cannot run.
inline bool ToolMissing(bool available, const std::string& what) {
    if (available) return false;
    if (UnderCI())
        ADD_FAILURE() << what << " is missing, and CI=true requires it (scripts/setup.sh)";
    return true;
}

// A generated function compiles against the viewport library (where the compiler is present).
inline void ExpectCompiles(const std::string& hlsl) {
    if (ToolMissing(GlslangAvailable(), "glslangValidator")) return;
    const auto result = CompileGenerated(hlsl);
    EXPECT_TRUE(result.ok) << result.log;
}

} // namespace viewport_test
