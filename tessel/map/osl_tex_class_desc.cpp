// The map class descriptor and the fixed block "params".
#include "map/osl_tex_class_desc.h"

#include "map/osl_output.h"

#include "compile/module_instance.h"
#include "compile/oso_info.h"
#include "map/example_shader.h"
#include "map/map_resources.h"
#include "map/osl_tex.h"
#include "map/pb_shader_accessor.h"

#include <trelm/core/class_directory.h>

using namespace TrelmSDK;

namespace {

// The output-channel mixin's descriptor (its functions are the map's, see OSLTex).
constexpr Interface_ID kOutputChannelsMixinID(0x4C7E1A52, 0x1B3D60E9);

// A function-local static, made on first call and shared by every call; Create binds it to the map
// descriptor once.
FPInterfaceDesc& OutputChannelsMixin() {
    static FPInterfaceDesc desc(kOutputChannelsMixinID, kOutputChannelsMixinName, nullptr, FP_MIXIN,
                                {L"numIMultipleOutputChannels", L"getIMultipleOutputChannelName",
                                 L"getIMultipleOutputChannelLocalizedName",
                                 L"getIMultipleOutputChannelType",
                                 L"getIMultipleOutputChannelValue"});
    return desc;
}

// Renderers that cannot run OSL maps.
constexpr Class_ID kIncompatibleRenderers[] = {Class_ID(0x336B421A, 0x574B21EA),
                                               Class_ID(0xB1A427CD, 0xA045556F)};

// Created once and kept until the module is unloaded: blocks and undo records refer to them.
struct MapClass {
    // Fields are owned by gMapClass, which is made by TheMapClass and deleted by
    // ReleaseOSLTexClass.
    OSLTexClassDesc desc;
    ParamBlockDesc2* fixed = nullptr;
    MSTR className, category;
};

MapClass* gMapClass = nullptr; // main thread
// While this is null, CreateQtWidget gives no panel for the fixed block.
MapPanelFactory gPanelFactory = nullptr;
MapEditorHooks gEditorHooks;

MapClass& TheMapClass() {
    if (!gMapClass)
        gMapClass = [] {
            RegisterMapResourceStrings();
            auto* m = new MapClass;
            m->className = MapString(kResClassName);
            m->category = MapString(kResCategory);
            // 0x402: versioned, constructed into reference slot 1 by the class descriptor.
            m->fixed = new ParamBlockDesc2(
                kFixedBlockID, L"params", 0, &m->desc, P_AUTO_CONSTRUCT | P_VERSION, 1, 1,
                // params
                kOSLPath, L"OSLPath", TYPE_FILENAME, 0, kResOSLPath, p_default, L"", p_end,
                kOSLCode, L"OSLCode", TYPE_STRING, 0, kResOSLCode, p_default,
                FromUTF8(kExampleShader), p_end, kOSLAutoUpdate, L"OSLAutoUpdate", TYPE_BOOL, 0,
                kResOSLAutoUpdate, p_default, false, p_end, kOSLShaderName, L"OSLShaderName",
                TYPE_STRING, P_READ_ONLY | P_TRANSIENT, kResOSLShaderName, p_accessor,
                static_cast<PBAccessor*>(&PBShaderAccessor::Instance()), p_end, kOSLPresetName,
                L"OSLPresetName", TYPE_STRING, 0, kResOSLPresetName, p_default, L"", p_end, p_end);
            // The shader blocks are bound to this descriptor; ReleaseOSLTexClass clears the
            // binding before deleting it.
            SetShaderBlockOwner(&m->desc);
            return m;
        }();
    return *gMapClass;
}

} // namespace

OSLTexClassDesc::OSLTexClassDesc() {
    Init(*this);
}

Animatable* OSLTexClassDesc::Create(bool loading) {
    // The mixin is added to this descriptor only on the first Create; the flag keeps later maps
    // from adding it again.
    if (!mixinAdded_) {
        FPInterfaceDesc& mixin = OutputChannelsMixin();
        mixin.LoadDescriptor(mixin.GetID(), mixin.InternalName(), this, FP_MIXIN);
        AddInterface(&mixin);
        mixinAdded_ = true;
    }
    return new OSLTex(loading);
}

// Only the two listed renderer IDs are refused; every other renderer is accepted.
bool OSLTexClassDesc::IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) {
    for (const Class_ID& id : kIncompatibleRenderers)
        if (rendererClassDesc.ClassID() == id) return false;
    return true;
}

namespace {
ShaderPanelFactory& PanelFactory() {
    static ShaderPanelFactory factory;
    return factory;
}
} // namespace

void SetShaderPanelFactory(ShaderPanelFactory factory) {
    PanelFactory() = std::move(factory);
}

// The shader block gets the shader parameter panel; other blocks (the fixed block's main
// rollup) come from the module's panel factory.
QWidget* OSLTexClassDesc::CreateQtWidget(ReferenceMaker& owner, IParamBlock2& block, MSTR& title) {
    // title is set only for the shader block. For other blocks the module factory may set it.
    auto* map = dynamic_cast<OSLTex*>(&owner);
    if (!map) return nullptr;
    if (&block == map->ShaderBlock()) {
        if (!PanelFactory()) return nullptr;
        title = MapString(kResShaderBlockName);
        return PanelFactory()(*map, block);
    }
    return gPanelFactory ? gPanelFactory(*map, block, title) : nullptr;
}

void SetMapPanelFactory(MapPanelFactory factory) {
    gPanelFactory = factory;
}

void SetMapEditorHooks(const MapEditorHooks& hooks) {
    gEditorHooks = hooks;
}

const MapEditorHooks& GetMapEditorHooks() {
    return gEditorHooks;
}

const MCHAR* OSLTexClassDesc::ClassName() {
    return TheMapClass().className.c_str();
}

const MCHAR* OSLTexClassDesc::Category() {
    return TheMapClass().category.c_str();
}

HINSTANCE OSLTexClassDesc::HInstance() {
    return TesselModuleInstance();
}

OSLTexClassDesc* GetOSLTexDesc() {
    return &TheMapClass().desc;
}

ParamBlockDesc2* FixedBlockDesc() {
    return TheMapClass().fixed;
}

void ReleaseOSLTexClass() {
    // Does nothing when the class was never made. The class leaves the directory before its
    // descriptor is deleted, and a later TheMapClass call makes a new one.
    if (!gMapClass) return;
    GetClassDirectory().RemoveClass(&gMapClass->desc);
    SetShaderBlockOwner(nullptr);
    delete gMapClass->fixed;
    delete gMapClass;
    gMapClass = nullptr;
}

bool RegisterOSLTexClass() {
    RegisterOSLOutputClass(); // scene files make channel objects too
    OSLTexClassDesc* cd = GetOSLTexDesc();
    ClassDirectory& dir = GetClassDirectory();
    // A repeat call finds the same descriptor and returns true without adding it twice.
    if (dir.FindClass(cd->SuperClassID(), cd->ClassID()) == cd) return true;
    return dir.AddClass(cd);
}
