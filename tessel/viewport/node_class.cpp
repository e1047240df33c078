// The node-class description of a viewport translation and its registration with the host.
#include "node_class.h"

#include "hlsl_generator.h"

#include <trelm/viewport/shader_generator.h>

namespace oslo {

namespace {

// Shared by int and string values and by the UseDefault_ flags.
constexpr const char* kIntType = "b69af183-af5f-4ec6-b9b0-4b2f1d688223";
// Used for closures, structs, samplers and any type with no identifier of its own.
constexpr const char* kOpaqueType = "67a761d4-cfd7-480a-ad54-f2a8154cbeac";

bool IsKind(const OSOData& oso, const std::string& name, int kind) {
    const auto it = oso.symbols.find(name);
    return it != oso.symbols.end() && it->second.symtype == kind;
}

struct Entry {
    std::string name;
    std::string type;
};

// One JSON object per entry, with a comma after each entry except the last.
void WriteEntries(const std::vector<Entry>& entries, std::string& json) {
    for (size_t i = 0; i < entries.size(); ++i) {
        json += "    {\n";
        json += "        \"name\" : \"" + entries[i].name + "\",\n";
        json += "        \"type\" : \"" + entries[i].type + "\"\n";
        json += i + 1 < entries.size() ? "    },\n" : "    }\n";
    }
}

} // namespace

// Tested before the closure check, so an array of any type gives empty text.
std::string NodeTypeIdentifier(const OSL::TypeSpec& type) {
    if (type.is_array()) return {};
    if (type.is_closure_based() || type.structure() != 0) return kOpaqueType;
    if (type.is_int() || type.is_string()) return kIntType;
    if (type.is_float()) return "8404d705-4f3a-4607-a54f-9b47afdc37c1";
    if (type.is_triple()) return "c98153db-7dc5-4fdc-ac62-23d004ea1e3f";
    if (type.is_matrix()) return "b926a175-5bd4-4682-86bc-1e6a07642e2d";
    return kOpaqueType;
}

// Any HLSL type other than these three gives unknown.
std::string AdditionalInputTypeIdentifier(const std::string& hlslType) {
    if (hlslType == "ksg_sampler2D") return kOpaqueType;
    if (hlslType == "int") return kIntType;
    if (hlslType == "float4") return "b1e74d63-49b2-4dbc-acca-a7293ecfe41c";
    return "unknown";
}

// Walks symbolList in the same order as GenerateSignature, then adds the UseDefault_ flags and
// additional inputs in the signature's order, so each input entry matches a function parameter by
// position; struct-typed symbols are left out of both. Entry names are the OSL names as they
// stand. An array input or output stops the build with false and leaves json unchanged.
bool BuildNodeClassJSON(const OSOData& oso, const HLSLGenGlobals& globals, const std::string& name,
                        const std::string& uuid, _hlsl_info& info, std::string& json) {
    std::vector<Entry> inputs, outputs;
    for (const OSOSymbol& symbol : oso.symbolList) {
        if (symbol.type.structure() != 0) continue;
        if (symbol.symtype != kParam && symbol.symtype != kOutputParam) continue;
        if (symbol.type.is_array()) {
            RecordMessage(info, symbol.symtype == kParam
                                    ? "Array type inputs not supported in HLSL"
                                    : "Array type outputs not supported in HLSL");
            return false;
        }
        (symbol.symtype == kParam ? inputs : outputs)
            .push_back({symbol.name, NodeTypeIdentifier(symbol.type)});
    }
    for (const auto& section : oso.sections)
        if (IsKind(oso, section.first, kParam))
            inputs.push_back({"UseDefault_" + section.first, kIntType});
    for (const auto& [type, input] : OrderedAdditionalInputs(globals))
        inputs.push_back({input, AdditionalInputTypeIdentifier(type)});

    // A one-element array holding an object with content, desc, input, output and uuid, in that
    // order.
    json = "[\n{\n    \"content\" : \"nodeclass\",\n";
    json += "    \"desc\" : \"" + name + "\",\n";
    json += "    \"input\" : [\n";
    WriteEntries(inputs, json);
    json += "    ],\n    \"output\" : [\n";
    WriteEntries(outputs, json);
    json += "    ],\n";
    json += "    \"uuid\" : \"" + uuid + "\"\n}\n]\n";
    return true;
}

bool RegisterNodeClass(const OSOData& oso, HLSLGenGlobals& globals, const std::string& name,
                       const std::string& uuid, _hlsl_info& info) {
    std::string json;
    if (!BuildNodeClassJSON(oso, globals, name, uuid, info, json)) return false;
    TrelmSDK::Graphics::KsgTranslatorFacet::AddCustomizedLibrary(json.c_str(), json.size(),
                                                                 &info.accuracy);
    return true;
}

// The lead byte sets the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three, otherwise
// four; its payload is masked by 0x3F >> extra, e.g. 0x1F for two bytes. E.g. C3 A9 gives (0x03 <<
// 6) | 0x29 = 0xE9. A stray continuation byte, a sequence cut off by the end of the text or a bad
// continuation byte becomes one wide character, and decoding resumes at the following byte.
std::wstring WidenUTF8(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = c < 0x80 || c >= 0xC0;
        for (int k = 1; k <= extra && valid; ++k) {
            if (i + static_cast<size_t>(k) >= text.size()) {
                valid = false;
                break;
            }
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // A byte that starts no valid sequence stands for itself.
        if (!valid) {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

} // namespace oslo
