// Node property sets: typing of user property texts, the cache and its refreshes.
#include "runtime/node_property_manager.h"

#include "map/map_interfaces.h"
#include "map/osl_tex_class_desc.h"

#include <trelm/config/config_manager.h>
#include <trelm/core/multi_output.h>
#include <trelm/scene/node.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Three numbers separated by spaces, commas or an opening bracket (a closing one may end them).
bool ParseThree(const std::string& text, float out[3]) {
    // Commas and opening brackets become spaces so that strtof, which skips leading whitespace,
    // reads "[1, 2, 3]" as 1, 2 and 3; a closing bracket is taken by the trailing skip below.
    std::string t = text;
    for (char& c : t)
        if (c == ',' || c == '[') c = ' ';
    const char* p = t.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        out[i] = std::strtof(p, &end);
        // A field strtof cannot read ends the parse, so "1 2" or "1 x 3" fail and FromText tries
        // its other forms.
        if (end == p) return false;
        p = end;
    }
    while (*p == ' ' || *p == '\t' || *p == ']') ++p;
    // Anything left after the third number rejects the text, for example a fourth number in "1 2 3
    // 4".
    return *p == '\0';
}

// An optional sign, then digits with exactly one decimal point, optionally ending in "f".
bool IsDecimal(const std::string& text) {
    size_t i = text.empty() ? 0 : (text[0] == '+' || text[0] == '-') ? 1 : 0;
    size_t end = text.size();
    // A trailing 'f' is left out of the checked range, so "2.5f" is checked as "2.5"; the text "f"
    // alone leaves nothing and is rejected.
    if (end > i && text[end - 1] == 'f') --end;
    if (end <= i) return false;
    int points = 0, digits = 0;
    for (size_t k = i; k < end; ++k) {
        if (text[k] == '.')
            ++points;
        else if (std::isdigit(static_cast<unsigned char>(text[k])))
            ++digits;
        else
            return false;
    }
    // Exactly one point and at least one digit are needed: ".5" and "5." pass, while "5", "." and
    // "1.2.3" fail, and "1e3" fails in the loop.
    return points == 1 && digits > 0;
}

// An optional sign followed only by digits.
bool IsInteger(const std::string& text) {
    size_t i = text.empty() ? 0 : (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // A lone sign such as "-" has no digits and is rejected.
    if (i >= text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
}

} // namespace

NodePropertyValue NodePropertyValue::Int(int v) {
    NodePropertyValue n;
    n.kind_ = kInt, n.i_ = v;
    return n;
}

NodePropertyValue NodePropertyValue::Float(float v) {
    NodePropertyValue n;
    n.kind_ = kFloat, n.v_[0] = v;
    return n;
}

NodePropertyValue NodePropertyValue::Vector(float x, float y, float z) {
    NodePropertyValue n;
    n.kind_ = kVector, n.v_[0] = x, n.v_[1] = y, n.v_[2] = z;
    return n;
}

NodePropertyValue NodePropertyValue::String(OSL::ustring v) {
    NodePropertyValue n;
    n.kind_ = kString, n.s_ = v;
    return n;
}

NodePropertyValue NodePropertyValue::FromText(const std::string& text) {
    float v[3];
    // The forms are tried in this order. Traces: "0 1 0" gives a vector, "2.5f" gives the float
    // 2.5 (strtof stops at the 'f'), "42" gives the integer 42, and "1e3" or "red" gives a string.
    if (ParseThree(text, v)) return Vector(v[0], v[1], v[2]);
    if (IsDecimal(text)) return Float(std::strtof(text.c_str(), nullptr));
    if (IsInteger(text)) return Int(int(std::strtol(text.c_str(), nullptr, 10)));
    return String(OSL::ustring(text));
}

std::vector<std::string> NodeProperties::GetNames() const {
    std::vector<std::string> names;
    // values_ is a std::map, so the names come back sorted, not in the order they were set.
    for (const auto& [name, value] : values_) names.push_back(name);
    return names;
}

const NodePropertyValue* NodeProperties::GetValue(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

size_t NodePropertyManager::AddressHash::operator()(const TrelmSDK::INode* node) const {
    // FNV-1a over the bytes of the address.
    std::uint64_t h = 14695981039346656037ull;
    // The bytes of the pointer value are hashed, so nodes are keyed by their address, not by their
    // content.
    unsigned char bytes[sizeof node];
    std::memcpy(bytes, &node, sizeof node);
    for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    return size_t(h);
}

NodePropertyManager& NodePropertyManager::Instance() {
    static NodePropertyManager manager;
    return manager;
}

void WireColorOf(const TrelmSDK::INode& node, float rgb[3]) {
    const std::uint32_t wire = node.GetWireColor();
    // Example: a wire value of 0x00FF8000 gives red 0, green 128/255 (about 0.502) and blue 1.
    for (int c = 0; c < 3; ++c) rgb[c] = float((wire >> (8 * c)) & 0xFF) / 255.0f;
}

NodeProperties NodePropertyManager::Compute(TrelmSDK::INode& node) {
    NodeProperties props;
    // The built-in entries are set first; user entries carry the "usr_" prefix, so they cannot
    // replace these names, and because Set overwrites, a key set twice keeps its last value.
    props.Set("nodeRenderID", NodePropertyValue::Int(node.GetRenderID()));
    props.Set("gBufID", NodePropertyValue::Int(node.GetGBufID()));
    props.Set("nodeHandle", NodePropertyValue::Int(int(node.GetHandle())));
    float wire[3];
    WireColorOf(node, wire);
    props.Set("wireColor", NodePropertyValue::Vector(wire[0], wire[1], wire[2]));
    for (const auto& [key, value] : node.GetUserProps())
        props.Set("usr_" + TrelmSDK::ToUTF8(key),
                  NodePropertyValue::FromText(TrelmSDK::ToUTF8(value)));
    return props;
}

std::shared_ptr<const NodeProperties>
NodePropertyManager::GetNodeProperties(TrelmSDK::INode* node) {
    if (!node) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts an empty slot for a new node. The set is computed while the lock is held,
    // so a node's set is computed only once, and requests for other nodes wait until it is done.
    auto& slot = cache_[node];
    if (!slot) slot = std::make_shared<const NodeProperties>(Compute(*node));
    // The returned shared pointer keeps the set alive even after Refresh erases the slot.
    return slot;
}

void NodePropertyManager::Refresh(TrelmSDK::INode* node) {
    if (node) {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_.erase(node);
        return;
    }
    TrelmSDK::ConfigSection osl = TrelmSDK::GetConfigManager().Section("OSL");
    // The key is written with 1 when it is absent. A value that cannot be read also counts as 1,
    // and any nonzero value turns the cache on.
    if (!osl.HasKey("use_property_cache")) osl.SetInt("use_property_cache", 1);
    const bool use = osl.GetInt("use_property_cache").value_or(1) != 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // The configuration is read before the lock is taken; the cache is then cleared and the flag
    // stored under it.
    cache_.clear();
    useCache_.store(use, std::memory_order_relaxed);
}

void RegisterOSLGlobalInterface() {
    // Registered once; the registration goes with the interface when the module is unloaded.
    struct Registration {
        OSLGlobalInterface global;
        Registration() { TrelmSDK::RegisterCOREInterface(&global); }
        ~Registration() { TrelmSDK::UnregisterCOREInterface(&global); }
    };
    // A function-local static is built on the first call only, so repeated calls register once.
    static Registration registration;
}

OSLGlobalInterface* GetOSLGlobalInterface() {
    return static_cast<OSLGlobalInterface*>(
        TrelmSDK::GetCOREInterface(NODE_PROPERTY_MANAGER_INTERFACE_ID));
}

TrelmSDK::ReferenceTarget* OSLGlobalInterface::FindTesselMap(TrelmSDK::ReferenceTarget* target,
                                                             std::string* outputName) {
    using namespace TrelmSDK;
    ReferenceTarget* c = target;
    ReferenceTarget* found = nullptr;
    // x is the output index carried along the chain: GetProvider is asked about it, and at the end
    // it picks the output name.
    int x = 0;
    // Selectors and channel objects lead on to what they pass on.
    for (int step = 0; c && step < kMaxSelectorHops; ++step) {
        // A Tessel Map is remembered when met, and the loop still tries one more hop from it. The
        // loop also ends at a null target, when no hop is possible, or after kMaxSelectorHops
        // steps.
        if (c->ClassID() == kOSLTexClassID) found = c;
        ReferenceTarget* next = nullptr;
        int nextOutput = 0;
        auto* selector = c->ClassID() == MULTIOUTPUT_SELECTOR_CLASS_ID
                             ? dynamic_cast<IMultiOutputSelector*>(
                                   c->GetInterface(IMULTIOUTPUTSELECTOR_INTERFACE_ID))
                             : nullptr;
        auto* sub = dynamic_cast<IOutputSubObject*>(c->GetInterface(IOUTPUTSUBOBJECT_INTERFACE_ID));
        // The selector is asked first; the output sub-object is asked only when no selector led
        // anywhere.
        bool led = selector && selector->GetSelectedOutput(next, nextOutput);
        if (!led && sub) led = sub->GetProvider(x, next, nextOutput);
        if (!led) break;
        c = next, x = nextOutput;
        if (found) break;
    }
    // When nothing is found, outputName is left untouched. A found object without the map
    // interface gives an empty name, and a negative index reads output 0.
    if (found && outputName) {
        auto* map = dynamic_cast<TrelmSDK::OSL::ITesselMapInterface*>(found);
        *outputName = map ? map->GetOutputName(std::max(x, 0)) : std::string();
    }
    return found;
}

const char* OSLGlobalInterface::InternString(const char* text) {
    // The characters of a ustring are never freed, so the pointer stays valid for the life of the
    // process. A null text gives null.
    return text ? OIIO::ustring(text).c_str() : nullptr;
}
