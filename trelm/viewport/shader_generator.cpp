// The registry behind the shader generator and the material-graph translator. Registrations are
// made on the main thread; the viewport renderer reads them on the same thread.
#include <trelm/viewport/shader_generator.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>

namespace TrelmSDK {

namespace mat {

// The mutex serialises use of the shared engine. Each 64-bit draw fills eight bytes, low byte
// first.
UUID generateUUID() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    UUID uuid;
    for (size_t i = 0; i < uuid.size(); i += 8) {
        const uint64_t bits = engine();
        for (size_t k = 0; k < 8; ++k) uuid[i + k] = static_cast<uint8_t>(bits >> (8 * k));
    }
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0f) | 0x40); // version 4
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3f) | 0x80); // RFC 4122 variant
    return uuid;
}

// Bytes are written as lowercase hex, with a hyphen before bytes 4, 6, 8 and 10; a 16-byte UUID
// comes out in the 8-4-4-4-12 form.
std::string UUIDToString(const UUID& uuid) {
    std::string text;
    char hex[3];
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        // The 3-byte buffer holds two hex digits and the terminating null.
        std::snprintf(hex, sizeof hex, "%02x", uuid[i]);
        text += hex;
    }
    return text;
}

} // namespace mat

namespace Graphics {

namespace {

// Wide text from the module is UTF-16/32 code points; the generator keeps UTF-8.
std::string ToUTF8(const std::wstring& text) {
    // Each wchar_t is encoded as one code point in 1 to 4 bytes. Example: U+00E9 is below 0x800,
    // so it becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    std::string out;
    for (wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Library functions are keyed by uuid and node classes by name. lastError holds the message of the
// most recent AddCustomizedLibrary call. The two callbacks serve HashString and PropertyValue.
struct Registry {
    std::map<std::string, ksg::LibraryFunction> functions;
    std::map<std::string, NodeClass> nodes;
    std::string lastError;
    ksg::StringHashFunc hash;
    ksg::PropertyValueFunc property;
};

Registry& TheRegistry() {
    // The registry is created on first use and lives for the rest of the process.
    static Registry registry;
    return registry;
}

// The value types of the host's material graph.
bool KnownType(const std::string& type) {
    static const char* const known[] = {
        "b69af183-af5f-4ec6-b9b0-4b2f1d688223", // int, string
        "8404d705-4f3a-4607-a54f-9b47afdc37c1", // float
        "c98153db-7dc5-4fdc-ac62-23d004ea1e3f", // colour and the triples
        "b926a175-5bd4-4682-86bc-1e6a07642e2d", // matrix
        "67a761d4-cfd7-480a-ad54-f2a8154cbeac", // closure, sampler, anything opaque
        "b1e74d63-49b2-4dbc-acca-a7293ecfe41c", // float4
    };
    for (const char* k : known)
        if (type == k) return true;
    return false;
}

// Ports are appended in list order, and reading stops at the first entry that lacks a string name
// or type or has a type outside KnownType. Entries read before the failure stay in ports.
bool ReadPorts(const nlohmann::json& list, std::vector<NodePort>& ports, std::string& error) {
    if (!list.is_array()) {
        error = "ports are not a list";
        return false;
    }
    for (const nlohmann::json& entry : list) {
        if (!entry.is_object() || !entry.contains("name") || !entry.contains("type") ||
            !entry["name"].is_string() || !entry["type"].is_string()) {
            error = "a port lacks its name or type";
            return false;
        }
        NodePort port{entry["name"].get<std::string>(), entry["type"].get<std::string>()};
        if (!KnownType(port.type)) {
            error = "port '" + port.name + "' has the unknown type '" + port.type + "'";
            return false;
        }
        ports.push_back(port);
    }
    return true;
}

} // namespace

namespace ksg {

// A function is accepted only with a non-empty uuid and a declaration that starts with "void " and
// contains '('. A null include array or null entries are skipped. Registering an existing uuid
// replaces that function.
bool ShaderGenerator::AddLibraryFunction(const std::wstring& uuid, const std::wstring& declaration,
                                         const std::wstring& body, const wchar_t* const* includes,
                                         size_t includeCount) {
    LibraryFunction function;
    function.uuid = ToUTF8(uuid);
    function.declaration = ToUTF8(declaration);
    function.body = ToUTF8(body);
    if (function.uuid.empty() || function.declaration.rfind("void ", 0) != 0 ||
        function.declaration.find('(') == std::string::npos)
        return false;
    for (size_t i = 0; i < includeCount && includes; ++i)
        if (includes[i]) function.includes.push_back(ToUTF8(includes[i]));
    TheRegistry().functions[function.uuid] = std::move(function);
    return true;
}

const LibraryFunction* ShaderGenerator::FindLibraryFunction(const std::string& uuid) const {
    const auto& functions = TheRegistry().functions;
    const auto it = functions.find(uuid);
    // The pointer points into the registry's map, so a later registration under the same uuid
    // overwrites what it points to.
    return it == functions.end() ? nullptr : &it->second;
}

size_t ShaderGenerator::LibraryFunctionCount() const {
    return TheRegistry().functions.size();
}

ShaderGenerator* theShaderGenerator() {
    // There is one generator for the process. Its methods work on the shared registry, not on
    // members of their own.
    static ShaderGenerator generator;
    return &generator;
}

void SetStringFuncs(StringHashFunc hash, PropertyValueFunc property) {
    TheRegistry().hash = std::move(hash);
    TheRegistry().property = std::move(property);
}

void ResetStringFuncs() {
    TheRegistry().hash = nullptr;
    TheRegistry().property = nullptr;
}

bool HashString(const std::wstring& text, int32_t& hash) {
    // hash is set to 0 before the check, so without a hash function the caller gets 0 along with
    // false.
    hash = 0;
    if (!TheRegistry().hash) return false;
    hash = TheRegistry().hash(text);
    return true;
}

bool PropertyValue(const std::wstring& name, ShaderConstValue& value) {
    // Without a property callback this is false and value is left as it was; otherwise the
    // callback's answer is returned.
    return TheRegistry().property && TheRegistry().property(name, value);
}

} // namespace ksg

bool KsgTranslatorFacet::DoesCustomizedNodeExist(const std::string& name, int* accuracy) {
    const NodeClass* node = FindNodeClass(name);
    // accuracy is written only when the class exists and the pointer is non-null.
    if (node && accuracy) *accuracy = node->accuracy;
    return node != nullptr;
}

// The update is all or nothing. Classes are gathered in a local list, and the registry changes
// only when every node-class entry is valid. Entries that are not objects, or whose content is not
// "nodeclass", are skipped. Every class added in one call gets the same accuracy.
bool KsgTranslatorFacet::AddCustomizedLibrary(const char* json, size_t length, int* accuracy) {
    Registry& registry = TheRegistry();
    std::string& error = registry.lastError;
    error.clear();
    const nlohmann::json document =
        nlohmann::json::parse(json, json + (json ? length : 0), nullptr, false);
    if (document.is_discarded() || !document.is_array()) {
        error = "the node description is not a JSON list";
        return false;
    }
    std::vector<NodeClass> classes;
    for (const nlohmann::json& entry : document) {
        if (!entry.is_object() || entry.value("content", "") != "nodeclass") continue;
        NodeClass node;
        node.name = entry.value("desc", "");
        node.uuid = entry.value("uuid", "");
        node.accuracy = accuracy ? *accuracy : 0;
        if (node.name.empty()) {
            error = "a node class has no name";
            return false;
        }
        if (!ReadPorts(entry.value("input", nlohmann::json::array()), node.inputs, error) ||
            !ReadPorts(entry.value("output", nlohmann::json::array()), node.outputs, error))
            return false;
        // Each class's uuid must name a function that is already registered, so AddLibraryFunction
        // has to run before the description is added.
        if (!ksg::theShaderGenerator()->FindLibraryFunction(node.uuid)) {
            error = "node class '" + node.name + "' names no registered library function";
            return false;
        }
        classes.push_back(std::move(node));
    }
    if (classes.empty()) {
        error = "the description holds no node class";
        return false;
    }
    // A name that is already registered, or repeated within this description, ends up with the
    // last class given for it.
    for (NodeClass& node : classes) registry.nodes[node.name] = std::move(node);
    return true;
}

const NodeClass* KsgTranslatorFacet::FindNodeClass(const std::string& name) {
    const auto& nodes = TheRegistry().nodes;
    const auto it = nodes.find(name);
    return it == nodes.end() ? nullptr : &it->second;
}

std::string KsgTranslatorFacet::LastError() {
    // The message is cleared at the start of each AddCustomizedLibrary call, so it is empty after
    // a success.
    return TheRegistry().lastError;
}

} // namespace Graphics
} // namespace TrelmSDK
