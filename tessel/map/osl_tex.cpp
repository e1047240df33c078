// OSLTex: construction, references, names, notifications and the replies to changes of its blocks.
#include "map/osl_tex.h"
#include "map/viewport_update.h"

#include "map/channel_holder.h"

#include "compile/compiled_shader_registry.h"
#include "map/map_resources.h"
#include "map/osl_tex_class_desc.h"
#include "map/shader_update.h"
#include "runtime/evaluation.h"
#include "runtime/shader_group.h"
#include "script/texture_file_watcher.h"

#include <trelm/core/hold.h>

using namespace TrelmSDK;

// Resource strings are registered first, then the auto-constructed fixed block arrives through
// SetReference slot 1.
OSLTex::OSLTex(bool loading) : loading_(loading) {
    RegisterMapResourceStrings();
    GetOSLTexDesc()->MakeAutoParamBlocks(this);
    shaderBlock_ = nullptr;
    outputNames_.clear();
    ivalid_.SetEmpty();
    // UpdateShader runs with its loading flag set. watchedKey_ and defaultKey_ are copied from
    // key_ only after it returns, so both hold the key the map starts with.
    UpdateShader(*this, true);
    // Registers once per code with this map as the parameter; the destructor removes them all in
    // one call.
    for (int code : kMapNotificationCodes) RegisterNotification(&OnNotification, this, code);
    watchedKey_ = key_;
    defaultKey_ = key_;
}

OSLTex::~OSLTex() {
    // Channel objects may outlive the map (others use them); they must not reach back to it.
    channelObjects_.clear();
    // Unregistering and disarming both watchers stops any later delivery from reaching a destroyed
    // map.
    UnRegisterNotification(&OnNotification, this);
    DisarmLinkedFileWatcher();
    TextureFileWatcher::Unwatch(this);
    // Undo records may keep the blocks a while longer; they must not reach back to this map.
    if (fixedBlock_) fixedBlock_->SetOwner(nullptr);
    if (shaderBlock_) shaderBlock_->SetOwner(nullptr);
}

Class_ID OSLTex::ClassID() const {
    return kOSLTexClassID;
}

// The prefix shows the auto-update state: upper case when it is on. The label comes from the
// shader-level metadata entry (key "") named "label", and shaderName_ is used when that is
// missing. Example: auto-update on and label "Noise" gives "OSL: Noise".
void OSLTex::GetClassName(MSTR& s, bool) const {
    const bool autoUpdate = fixedBlock_ && fixedBlock_->GetInt(kOSLAutoUpdate, 0) != 0;
    std::string label;
    if (currentInfo_) {
        auto shader = currentInfo_->metadata.find("");
        if (shader != currentInfo_->metadata.end()) {
            auto it = shader->second.find("label");
            if (it != shader->second.end()) label = it->second;
        }
    }
    s = (autoUpdate ? L"OSL: " : L"osl: ") + (label.empty() ? shaderName_ : FromUTF8(label));
}

BaseInterface* OSLTex::GetInterface(Interface_ID id) {
    if (id == TrelmSDK::OSL::TESSEL_MAP_INTERFACE_ID)
        return static_cast<TrelmSDK::OSL::ITesselMapInterface*>(this);
    if (id == IMULTIPLEOUTPUTCHANNELSWITHVALUES_INTERFACE_ID)
        return static_cast<IMultipleOutputChannelsWithChannelValues*>(this);
    if (id == IMULTIPLEOUTPUTCHANNELS_INTERFACE_ID)
        return static_cast<IMultipleOutputChannels*>(this);
    if (id == IMULTIOUTPUTCONSUMER_INTERFACE_ID) return static_cast<IMultiOutputConsumer*>(this);
    if (id == TrelmSDK::Graphics::VIEWPORT_SHADER_SOURCE_INTERFACE_ID) {
        // Made on first request and kept, so every call returns the same object until the map is
        // destroyed.
        if (!viewportSource_) viewportSource_ = MakeViewportShaderSource(*this);
        return viewportSource_.get();
    }
    return Texmap::GetInterface(id);
}

RefTargetHandle OSLTex::GetReference(int i) {
    switch (i) {
    case 1:
        return fixedBlock_;
    case 2:
        return shaderBlock_;
    default:
        return nullptr;
    }
}

void OSLTex::SetReference(int i, RefTargetHandle target) {
    // Only a block of the fixed layout is the fixed block (a scene file may say otherwise).
    auto* block = dynamic_cast<IParamBlock2*>(target);
    // Slot 1 takes a null target or a fixed-layout block; any other target leaves fixedBlock_ as
    // it was. Slot 2 takes any target, and one that is not a block becomes null. Slot 0 is
    // ignored.
    if (i == 1 && (!target || (block && block->GetDesc() == FixedBlockDesc()))) fixedBlock_ = block;
    if (i == 2) shaderBlock_ = dynamic_cast<IParamBlock2*>(target);
}

// Sub-animatables are numbered one below their reference slots: 0 is reference 1, and 1 is
// reference 2.
Animatable* OSLTex::SubAnim(int i) {
    switch (i) {
    case 0:
        return fixedBlock_;
    case 1:
        return shaderBlock_;
    default:
        return nullptr;
    }
}

// The non-localized names are fixed so that they do not depend on the resource table.
MSTR OSLTex::SubAnimName(int i, bool localized) {
    switch (i) {
    case 0:
        return localized ? MapString(kResFixedBlockName) : L"OSL Code";
    case 1:
        return localized ? MapString(kResShaderBlockName) : L"Tessel Map Parameters";
    default:
        return {};
    }
}

// Index 0 is the fixed block; any other index gives the shader block, which may be null.
IParamBlock2* OSLTex::GetParamBlock(int i) {
    return i == 0 ? fixedBlock_ : shaderBlock_;
}

IParamBlock2* OSLTex::GetParamBlockByID(short id) {
    if (fixedBlock_ && fixedBlock_->ID() == id) return fixedBlock_;
    if (shaderBlock_ && shaderBlock_->ID() == id) return shaderBlock_;
    return nullptr;
}

bool OSLTex::OwnsParamBlockDesc(const ParamBlockDesc2* desc) const {
    if (!desc) return false;
    return desc == FixedBlockDesc() || (shaderBlock_ && desc == shaderBlock_->GetDesc());
}

void OSLTex::Update(TimeValue t, Interval& valid) {
    UpdateMapGroup(*this, t, valid);
}

Interval OSLTex::Validity(TimeValue t) {
    return MapValidity(*this, t);
}

AColor OSLTex::EvalColor(ShadeContext& sc) {
    return EvalMapColor(*this, sc, 0, this);
}

float OSLTex::EvalMono(ShadeContext& sc) {
    return EvalMapMono(*this, sc, 0, this);
}

Point3 OSLTex::EvalNormalPerturb(ShadeContext& sc) {
    return EvalMapNormalPerturb(*this, sc, 0, this);
}

// The analysis runs first so that neededChannels is current. The same channels are then added to
// both the map and bump requests, without clearing what the caller already asked for.
void OSLTex::LocalMappingsRequired(int, MappingChannels& mapreq, MappingChannels& bumpreq) {
    AnalyseGroup(*this);
    mapreq |= group_.neededChannels;
    bumpreq |= group_.neededChannels;
}

void OSLTex::InvalidateGroup() {
    ivalid_.SetEmpty();
    group_.analysed = false;
}

namespace {

// The IDs of the shader block's map inputs, in parameter order.
std::vector<ParamID> MapInputIDs(IParamBlock2* block) {
    // The list is rebuilt from the block's descriptor on every call, so slot numbers follow the
    // current layout. Example: parameters float, texmap A, color, texmap B give [A, B], and slot 1
    // is B.
    std::vector<ParamID> ids;
    if (!block) return ids;
    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (def.type == TYPE_TEXMAP) ids.push_back(def.ID);
    }
    return ids;
}

} // namespace

int OSLTex::NumSubTexmaps() {
    return int(MapInputIDs(shaderBlock_).size());
}

Texmap* OSLTex::GetSubTexmap(int i) {
    const std::vector<ParamID> ids = MapInputIDs(shaderBlock_);
    return i >= 0 && size_t(i) < ids.size() ? shaderBlock_->GetTexmap(ids[size_t(i)], 0) : nullptr;
}

void OSLTex::SetSubTexmap(int i, Texmap* m) {
    const std::vector<ParamID> ids = MapInputIDs(shaderBlock_);
    if (i >= 0 && size_t(i) < ids.size())
        shaderBlock_->SetValue(ids[size_t(i)], 0, static_cast<ReferenceTarget*>(m));
}

MSTR OSLTex::GetSubTexmapSlotName(int i, bool) {
    const std::vector<ParamID> ids = MapInputIDs(shaderBlock_);
    if (i < 0 || size_t(i) >= ids.size()) return {};
    MSTR name = shaderBlock_->GetParamDef(ids[size_t(i)])->int_name;
    constexpr size_t suffix = 4; // "_map"
    // The last four characters are dropped without being checked; "color_map" becomes "color", and
    // a name of four characters or fewer is returned whole.
    if (name.size() > suffix) name.resize(name.size() - suffix);
    return name;
}

MSTR OSLTex::GetOSL() {
    return fixedBlock_ ? fixedBlock_->GetStr(kOSLCode, 0) : MSTR();
}

MSTR OSLTex::GetOSO() {
    // The text is looked up by key_, the current code. While that code does not compile, this can
    // differ from the shader the block follows (BlockKey).
    return FromUTF8(CompiledShaderRegistry::Instance().CompiledText(key_));
}

RefResult OSLTex::NotifyRefChanged(const Interval&, RefTargetHandle hTarget, PartID&,
                                   RefMessage message, bool) {
    // Only plain change messages are handled. A fixed-block change always outdates the group, then
    // the parameter that changed chooses the reply.
    if (message != REFMSG_CHANGE) return REF_SUCCEED;
    if (hTarget && hTarget == fixedBlock_) {
        InvalidateGroup();
        switch (fixedBlock_->LastNotifyParamID()) {
        case kOSLCode:
            CodeChanged();
            break;
        case kOSLPath:
            PathChanged();
            break;
        case kOSLAutoUpdate:
            ArmLinkedFileWatcher();
            break;
        default:
            break;
        }
    } else if (hTarget && hTarget == shaderBlock_) {
        ShaderBlockChanged();
    }
    return REF_SUCCEED;
}

void OSLTex::CodeChanged() {
    // During undo or redo the hold is already replaying, so no new record is opened or accepted.
    const bool replaying = theHold.RestoreOrRedoing();
    const bool callerHolds = theHold.Holding();
    if (!replaying) theHold.Begin();
    const bool wasUndoable = blockSwapUndoable_;
    // Set only for the length of the rebuild, then restored, so a nested code change cannot leave
    // the flag set.
    blockSwapUndoable_ = callerHolds;
    UpdateShader(*this, false);
    blockSwapUndoable_ = wasUndoable;
    fixedBlock_->RefreshUI();
    if (!replaying) {
        // Auto-update stays on only while key_ still equals the key the watcher was armed with; an
        // edit that changes the code turns it off.
        if (fixedBlock_->GetInt(kOSLAutoUpdate, 0) != 0)
            fixedBlock_->SetValue(kOSLAutoUpdate, 0, key_ == watchedKey_);
        theHold.Accept(MapString(kResUndoShaderChange));
    }
    if (auto hook = GetMapEditorHooks().codeChanged) hook(*this);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void OSLTex::PathChanged() {
    // During undo or redo the code comes back from the hold itself, so the file is not read again.
    // The watcher is re-armed in both cases.
    if (!theHold.RestoreOrRedoing()) LoadLinkedFile(fixedBlock_->GetStr(kOSLPath, 0));
    ArmLinkedFileWatcher();
}

void OSLTex::ShaderBlockChanged() {
    InvalidateGroup();
    // A file name decides the UDIM tiles of the viewport node, and so its name.
    const ParamID changed = shaderBlock_->LastNotifyParamID();
    // A negative id means no single parameter is named. Masking TYPE_TAB makes file-name tables
    // count as well as single file names.
    if (!loading_ && changed >= 0 &&
        (shaderBlock_->GetParameterType(changed) & ~TYPE_TAB) == TYPE_FILENAME)
        UpdateViewportShader(*this);
    // Only changes made under a hold mark the preset as edited. The mark is added once: "Wood"
    // becomes "Wood*", and "Wood*" stays as it is.
    if (!theHold.Holding() || !fixedBlock_) return;
    const MSTR preset = fixedBlock_->GetStr(kOSLPresetName, 0);
    if (!preset.empty() && preset.back() != L'*')
        fixedBlock_->SetValue(kOSLPresetName, 0, preset + L"*");
}

void OSLTex::OnNotification(void* param, NotifyInfo* info) {
    auto* map = static_cast<OSLTex*>(param);
    if (!map || !info) return;
    switch (info->intcode) {
    case 9:
        // loading_ is set by code 9 and cleared by code 10; while it is set, ShaderBlockChanged
        // skips the viewport update.
        map->loading_ = true;
        break;
    case 10:
        map->loading_ = false;
        break;
    case 271:
    case 273:
        ViewportNotification(*map, info);
        break;
    default:
        // 30 and 85 reach the map's code editor.
        if (auto hook = GetMapEditorHooks().notified) hook(*map, info->intcode);
        break;
    }
}

void OSLTex::FileChanged(const MSTR& path) {
    // The group is outdated even when no input names the path.
    ivalid_.SetEmpty();
    IParamBlock2* block = shaderBlock_;
    if (!block) return;
    for (int i = 0; i < block->NumParams(); ++i) {
        const ParamDef& def = block->GetDesc()->GetParamDefByIndex(i);
        if (BaseType(def.type) != TYPE_FILENAME) continue;
        // A table input is checked entry by entry and a single input as one entry. Only an exact
        // string match notifies, and it notifies with that entry's index.
        const int count = def.IsTab() ? block->Count(def.ID) : 1;
        for (int k = 0; k < count; ++k)
            if (block->GetStr(def.ID, 0, k) == path) block->NotifyParamChanged(def.ID, k);
    }
}
