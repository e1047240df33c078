// The host's real-time shader generator (`ksg`) and material-graph translator: the registry of
// viewport HLSL library functions and the node classes that describe them, the string callbacks
// a module hands the generator, and the UUIDs that tie a library function to its node class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TrelmSDK {

namespace mat {

using UUID = std::array<uint8_t, 16>;

// A random (version 4) UUID.
UUID generateUUID();
// The canonical text form, lower-case hex in 8-4-4-4-12 groups.
std::string UUIDToString(const UUID& uuid);

} // namespace mat

namespace Graphics {

namespace ksg {

// One registered library function: the text between its include list and the shader that calls
// it. Texts arrive as wide strings and are kept as UTF-8.
struct LibraryFunction {
    std::string uuid;
    std::string declaration; // "void NAME(...)"
    std::string body;        // the statements between the braces
    std::vector<std::string> includes;
    // The function's complete text: declaration and braced body.
    std::string Text() const { return declaration + "\n{\n" + body + "\n}\n"; }
};

class ShaderGenerator {
public:
    // Registers (or replaces) the function under its UUID text. False for an empty UUID or a
    // declaration that is not a function.
    bool AddLibraryFunction(const std::wstring& uuid, const std::wstring& declaration,
                            const std::wstring& body, const wchar_t* const* includes,
                            size_t includeCount);
    // Null when no function has that UUID.
    const LibraryFunction* FindLibraryFunction(const std::string& uuid) const;
    size_t LibraryFunctionCount() const;
};

// The process-wide generator; registrations live until the process ends. Main thread only.
ShaderGenerator* theShaderGenerator();

// A property value for a shader constant: kind 1 an integer, kind 2 three floats.
struct ShaderConstValue {
    int kind = 0;
    int32_t intValue = 0;
    float floatValue[3] = {0.0f, 0.0f, 0.0f};
};

using StringHashFunc = std::function<int32_t(const std::wstring&)>;
using PropertyValueFunc = std::function<bool(const std::wstring&, ShaderConstValue&)>;

// The module's coding of strings (so that the host hashes strings as the generated code does)
// and its node-property lookup. Reset when the module shuts down.
void SetStringFuncs(StringHashFunc hash, PropertyValueFunc property);
void ResetStringFuncs();
// The registered coding of a string; false (and 0) when no module registered one.
bool HashString(const std::wstring& text, int32_t& hash);
// The registered property lookup; false when none is registered or the property is unknown.
bool PropertyValue(const std::wstring& name, ShaderConstValue& value);

} // namespace ksg

// One input or output of a node class: its name and type identifier.
struct NodePort {
    std::string name;
    std::string type;
};

struct NodeClass {
    std::string name; // the node's "desc"
    std::string uuid; // the library function it calls
    std::vector<NodePort> inputs;
    std::vector<NodePort> outputs;
    int accuracy = 0;
};

class KsgTranslatorFacet {
public:
    // Whether a node class of that name was registered; its stored accuracy goes to *accuracy.
    static bool DoesCustomizedNodeExist(const std::string& name, int* accuracy);
    // Registers the node classes of a JSON description (an array of objects with "content":
    // "nodeclass", "desc", "input", "output" and "uuid"), storing *accuracy with each. False for
    // text that does not parse, a type identifier the host does not know, or a UUID without a
    // library function.
    static bool AddCustomizedLibrary(const char* json, size_t length, int* accuracy);
    // Null when no node class of that name exists.
    static const NodeClass* FindNodeClass(const std::string& name);
    // Why the last AddCustomizedLibrary call failed.
    static std::string LastError();
};

} // namespace Graphics
} // namespace TrelmSDK
