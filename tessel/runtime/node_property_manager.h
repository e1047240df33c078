// NodePropertyManager: the properties of scene nodes that shaders read through getattribute
// (render ID, G-buffer ID, handle, wire colour, name and the user-defined properties), made once
// per node and cached until the host says the node changed.
#pragma once

#include <OSL/oslconfig.h>
#include <trelm/core/core_interface.h>
#include <trelm/core/reference_target.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace TrelmSDK {
class INode;
}

// One property value: an integer (kind 0), a float (1), three floats (2) or a string (3).
class INodePropertyValue {
public:
    virtual ~INodePropertyValue() = default;
    virtual int Kind() const = 0;
    virtual int GetInt() const = 0;
    virtual float GetFloat() const = 0;
    virtual const float* GetVector() const = 0;
    virtual OSL::ustring GetString() const = 0;
};

class NodePropertyValue : public INodePropertyValue {
public:
    enum KindCode { kInt = 0, kFloat = 1, kVector = 2, kString = 3 };
    static NodePropertyValue Int(int v);
    static NodePropertyValue Float(float v);
    static NodePropertyValue Vector(float x, float y, float z);
    static NodePropertyValue String(OSL::ustring v);
    // A user property's value text typed by its form: three numbers, a decimal number, an
    // integer, else the text itself.
    static NodePropertyValue FromText(const std::string& text);

    int Kind() const override { return kind_; }
    int GetInt() const override { return i_; }
    float GetFloat() const override { return v_[0]; }
    const float* GetVector() const override { return v_; }
    OSL::ustring GetString() const override { return s_; }

private:
    int kind_ = kInt;
    int i_ = 0;
    float v_[3] = {0, 0, 0};
    OSL::ustring s_;
};

// The property set of one node, by name.
class NodeProperties {
public:
    void Set(const std::string& name, const NodePropertyValue& value) { values_[name] = value; }
    std::vector<std::string> GetNames() const;
    // The value named name, or none.
    const NodePropertyValue* GetValue(const std::string& name) const;

private:
    std::map<std::string, NodePropertyValue> values_;
};

// The process's cache of property sets. Threads: render threads get sets; the main thread
// refreshes (host notifications 132 and 57). The map is guarded by mutex_; a set is shared, so a
// caller keeps it alive while reading it after a refresh dropped it.
class NodePropertyManager {
public:
    static NodePropertyManager& Instance();

    // The node's property set, made on first request.
    std::shared_ptr<const NodeProperties> GetNodeProperties(TrelmSDK::INode* node);
    bool UseCache() const { return useCache_.load(std::memory_order_relaxed); }
    // With a node: drops its set. Without: drops every set and re-reads "use_property_cache"
    // (section "OSL"; 1 is written when missing).
    void Refresh(TrelmSDK::INode* node = nullptr);

    // The properties of node computed directly (what the cache holds for it).
    static NodeProperties Compute(TrelmSDK::INode& node);

private:
    NodePropertyManager() = default;
    struct AddressHash {
        size_t operator()(const TrelmSDK::INode* node) const;
    };
    mutable std::mutex mutex_;
    std::unordered_map<const TrelmSDK::INode*, std::shared_ptr<const NodeProperties>, AddressHash>
        cache_;
    std::atomic<bool> useCache_{true}; // read per query without the lock
};

// A node's wire colour as three floats: each 8-bit channel over 255, red from the lowest byte.
void WireColorOf(const TrelmSDK::INode& node, float rgb[3]);

// The core interface through which scripts and other modules reach the manager.
inline constexpr TrelmSDK::Interface_ID NODE_PROPERTY_MANAGER_INTERFACE_ID(0x16523C14, 0x70A27FEA);

class OSLGlobalInterface : public TrelmSDK::FPInterface {
public:
    TrelmSDK::Interface_ID GetID() const override { return NODE_PROPERTY_MANAGER_INTERFACE_ID; }
    virtual NodePropertyManager* GetNodePropertyManager() {
        return &NodePropertyManager::Instance();
    }
    // The Tessel Map that `target` is or leads to (through the host's output selectors and
    // multi-output maps), or none; `outputName`, when given, gets the name of the output reached.
    virtual TrelmSDK::ReferenceTarget* FindTesselMap(TrelmSDK::ReferenceTarget* target,
                                                     std::string* outputName = nullptr);
    // The process-wide unique copy of `text` (an OpenImageIO ustring), shared by every module.
    virtual const char* InternString(const char* text);
};

// The registered interface, or none before RegisterOSLGlobalInterface.
OSLGlobalInterface* GetOSLGlobalInterface();

// Registers the interface with the host (once).
void RegisterOSLGlobalInterface();
