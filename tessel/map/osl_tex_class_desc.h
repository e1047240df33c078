// OSLTexClassDesc: the class descriptor of the Tessel Map, owner of the fixed block "params" and
// of every shader block descriptor.
#pragma once

#include <trelm/core/render_compatibility.h>
#include <trelm/params/class_desc2.h>
#include <trelm/params/iparam_block2.h>
#include <trelm/params/param_block_desc.h>

#include <functional>

class OSLTex;
class QWidget;

// IDs of the fixed block "params" (block 0) and of its parameters; 0, 1 and 4 are unused.
inline constexpr BlockID kFixedBlockID = 0;
inline constexpr BlockID kShaderBlockID = 1;
enum FixedParamID : ParamID {
    kOSLPath = 2,
    kOSLCode = 3,
    kOSLAutoUpdate = 5,
    kOSLShaderName = 6,
    kOSLPresetName = 7,
};

inline constexpr Class_ID kOSLTexClassID(0x7F9A7B9D, 0x6FCDF00D);

// The script name of the output-channel mixin the class offers from its first map on.
inline constexpr const MCHAR* kOutputChannelsMixinName = L"iMultipleOutputChannelsWithValues";

class OSLTexClassDesc : public IMtlRender_Compatibility_MtlBase, public ClassDesc2 {
public:
    OSLTexClassDesc();

    bool IsPublic() override { return true; }
    // A new map; loading is true when it is about to be read from a scene. The first call adds
    // the output-channel mixin descriptor to the class.
    Animatable* Create(bool loading = false) override;
    bool OkToCreate() override { return true; }
    const MCHAR* ClassName() override;
    const MCHAR* NonLocalizedClassName() override { return L"Tessel Map"; }
    const MCHAR* InternalName() override { return L"TesselMap"; }
    SClass_ID SuperClassID() override { return TrelmSDK::TEXMAP_CLASS_ID; }
    Class_ID ClassID() override { return kOSLTexClassID; }
    const MCHAR* Category() override;
    HINSTANCE HInstance() override;

    // Every renderer but the two that cannot run OSL maps.
    bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) override;

    // The map's own panels: the shader parameter panel for the shader block, the others from
    // the factory the module's user interface installs.
    QWidget* CreateQtWidget(ReferenceMaker& owner, IParamBlock2& block, MSTR& title) override;

private:
    bool mixinAdded_ = false;
};

class OSLTex;
// Makes the Qt panel of one block of a map and may set its title; none leaves the block to the
// host's own panel. The module installs one when it is built with its user interface.
using MapPanelFactory = QWidget* (*)(OSLTex& map, IParamBlock2& block, MSTR& title);
void SetMapPanelFactory(MapPanelFactory factory);

// What the module's user interface does for a map's code editor: follow a change of the map's
// code, and the host notifications 30 (renaming) and 85 (re-opening). Installed with the panels.
struct MapEditorHooks {
    void (*codeChanged)(OSLTex& map) = nullptr;
    void (*notified)(OSLTex& map, int code) = nullptr;
};
void SetMapEditorHooks(const MapEditorHooks& hooks);
const MapEditorHooks& GetMapEditorHooks();

// The one descriptor, created on first use together with the fixed block descriptor; it is also
// made the owner of shader block descriptors built after that. Main thread.
OSLTexClassDesc* GetOSLTexDesc();
// The fixed block descriptor "params".
ParamBlockDesc2* FixedBlockDesc();
// Lists the map class in the host's class directory (once). Main thread.
bool RegisterOSLTexClass();
// Deletes the descriptor and the fixed block descriptor when the module is unloaded (no map may
// be left); the next GetOSLTexDesc makes them anew. Main thread.
void ReleaseOSLTexClass();

// Makes the panel of a map's shader block; set by the module's UI (none without one).
using ShaderPanelFactory = std::function<QWidget*(OSLTex& map, IParamBlock2& block)>;
void SetShaderPanelFactory(ShaderPanelFactory factory);
