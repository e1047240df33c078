// Scene contents, change tracking of nodes and the update before rendering.
#include <trelm/core/asset_enum.h>
#include <trelm/core/notifications.h>
#include <trelm/scene/object.h>
#include <trelm/scene/scene.h>

#include <algorithm>

namespace TrelmSDK {

INode* Scene::CreateNode(const MSTR& name) {
    // Handles come from a counter that only grows, so no two nodes of one scene share a handle
    // even when their names repeat; the render ID starts as the node's index in nodes_.
    auto node = std::make_unique<INode>(name, nextHandle_++);
    node->SetRenderID(int(nodes_.size()));
    // With the scene as its sink, the node reports its edits through NodeChanged.
    node->SetChangeSink(this);
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

INode* Scene::FindNode(const MSTR& name) const {
    // Names need not be unique, so the first node created with the name wins.
    for (auto& n : nodes_)
        if (n->GetName() == name) return n.get();
    return nullptr;
}

INode* Scene::FindNodeByHandle(uint32_t handle) const {
    for (auto& n : nodes_)
        if (n->GetHandle() == handle) return n.get();
    return nullptr;
}

Material* Scene::CreateMaterial(const std::string& name) {
    materials_.push_back(std::make_unique<Material>());
    materials_.back()->name = name;
    return materials_.back().get();
}

Material* Scene::FindMaterial(const std::string& name) const {
    for (auto& m : materials_)
        if (m->name == name) return m.get();
    return nullptr;
}

void Scene::MapKeeper::Keep(RefTargetHandle target) {
    // The slot is appended empty and then filled through ReplaceReference, so the keeper holds the
    // map as a reference rather than a plain pointer; the third map kept goes into slot 2.
    refs_.push_back(nullptr);
    ReplaceReference(int(refs_.size()) - 1, target);
}

Texmap* Scene::AddMap(std::shared_ptr<Texmap> map) {
    mapKeeper_.Keep(map.get());
    maps_.push_back(std::move(map));
    return maps_.back().get();
}

Texmap* Scene::FindMap(const std::string& name) const {
    for (auto& m : maps_)
        if (ToUTF8(m->GetName()) == name) return m.get();
    return nullptr;
}

void Scene::NodeChanged(INode* node) {
    // The linear search keeps each node once per flush, in the order it first changed.
    if (std::find(changed_.begin(), changed_.end(), node) == changed_.end())
        changed_.push_back(node);
}

void Scene::FlushNodeChanges() {
    if (changed_.empty()) return;
    // The pending list is moved out before broadcasting, so a node changed by a listener lands in
    // a new list for the next flush; clear() is needed because a moved-from vector's contents are
    // unspecified.
    NodeChangeList list{std::move(changed_)};
    changed_.clear();
    BroadcastNotification(NOTIFY_NODES_CHANGED, &list);
}

Interval Scene::Update(TimeValue t) {
    // Objects are updated first; only the maps narrow the validity interval returned.
    for (auto& n : nodes_)
        if (Object* obj = n->GetObjectRef()) obj->Update(t);
    Interval valid = FOREVER;
    for (auto& m : maps_) m->Update(t, valid);
    return valid;
}

void Scene::EnumAuxFiles(AssetEnumCallback& callback, std::uint32_t flags) {
    // The flag is cleared in every hierarchy before any map enumerates, so a mark set while
    // enumerating one map is not erased when a later map shares that sub-object.
    for (const auto& map : maps_) ClearAFlagInHierarchy(map.get(), A_WORK1);
    for (const auto& map : maps_) map->EnumAuxFiles(callback, flags | FILE_ENUM_CHECK_AWORK1);
}

} // namespace TrelmSDK
