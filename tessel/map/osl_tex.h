// OSLTex: the Tessel Map. A texture map holding the fixed block "params" (where its OSL source
// comes from, the source itself, presets, auto-update) and a shader block laid out by the
// description of its compiled shader.
#pragma once

#include "compile/oso_info.h"
#include "compile/source_key.h"
#include "map/map_interfaces.h"
#include "runtime/map_group_state.h"

#include <trelm/core/file_change_monitor.h>
#include <trelm/core/multi_output.h>
#include <trelm/core/notifications.h>
#include <trelm/core/remap_dir.h>
#include <trelm/core/save_load.h>
#include <trelm/core/texmap.h>
#include <trelm/params/iparam_block2.h>

#include <memory>
#include <string>
#include <vector>

namespace OSL {
class ShadingSystem;
}
namespace TrelmSDK::Graphics {
class IViewportShaderSource;
}

// Threads: every member is written on the main thread (construction, updates, notifications, the
// linked-file watcher's deliveries). Render threads read the shader block and the description
// only while no update runs.
class OSLOutput;

class OSLTex : public Texmap,
               public TrelmSDK::IMultipleOutputChannelsWithChannelValues,
               public TrelmSDK::IMultiOutputConsumer,
               public IOSLTex,
               public TrelmSDK::OSL::ITesselMapInterface {
public:
    explicit OSLTex(bool loading = false);
    ~OSLTex() override;

    Class_ID ClassID() const override;
    void GetClassName(MSTR& s, bool localized = true) const override;
    BaseInterface* GetInterface(Interface_ID id) override;

    // References: slot 0 empty, 1 the fixed block, 2 the shader block.
    int NumRefs() override { return 3; }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                               RefMessage message, bool propagate) override;

    int NumSubs() override { return 3; }
    Animatable* SubAnim(int i) override;
    MSTR SubAnimName(int i, bool localized = true) override;

    int NumParamBlocks() override { return shaderBlock_ ? 2 : 1; }
    IParamBlock2* GetParamBlock(int i) override;
    IParamBlock2* GetParamBlockByID(short id) override;

    // Reports the files the shader's file inputs name (tile patterns as their tiles) and those
    // of the maps it uses; a re-pathing callback's answer is stored back into the input.
    void EnumAuxFiles(TrelmSDK::AssetEnumCallback& callback, std::uint32_t flags) override;
    // Whether desc is the fixed block's descriptor or that of the current shader block.
    bool OwnsParamBlockDesc(const ParamBlockDesc2* desc) const;

    // Rendering: Update builds the shader group on the main thread; the Eval calls run it on
    // render threads (the shading runtime does both).
    void Update(TimeValue t, Interval& valid) override;
    Interval Validity(TimeValue t) override;
    AColor EvalColor(ShadeContext& sc) override;
    float EvalMono(ShadeContext& sc) override;
    Point3 EvalNormalPerturb(ShadeContext& sc) override;
    void LocalMappingsRequired(int subMtlNum, MappingChannels& mapreq,
                               MappingChannels& bumpreq) override;

    // Sub-texture slots: the shader's map inputs, in parameter order, named by their input.
    int NumSubTexmaps() override;
    Texmap* GetSubTexmap(int i) override;
    void SetSubTexmap(int i, Texmap* m) override;
    MSTR GetSubTexmapSlotName(int i, bool localized = true) override;

    // ITesselMapInterface
    std::string GetOutputName(int index) const override {
        return index >= 0 && index < int(outputNames_.size())
                   ? TrelmSDK::ToUTF8(outputNames_[size_t(index)])
                   : std::string();
    }
    MSTR GetShaderName() const override { return shaderName_; }
    MSTR GetOSL() override;
    MSTR GetOSO() override;
    MSTR GetHLSL() override;
    int GetViewportAccuracy() override { return viewportAccuracy_; }
    IParamBlock2* GetShaderParamBlock() override { return shaderBlock_; }
    void BrowseFileParameter() override;
    MSTR FirstFileName() override;

    IParamBlock2* FixedBlock() const { return fixedBlock_; }
    IParamBlock2* ShaderBlock() const { return shaderBlock_; }
    SourceKey Key() const { return key_; }
    // The key of the code the map was created with (its default source).
    SourceKey DefaultKey() const { return defaultKey_; }
    const std::shared_ptr<ParamBlockDesc2>& CurrentDesc() const { return currentDesc_; }
    // The description currentDesc belongs to (keeps its accessor alive with the block).
    const std::shared_ptr<const OSOInfo>& CurrentDescription() const { return currentInfo_; }
    const std::vector<MSTR>& OutputNames() const { return outputNames_; }
    OSL::ShadingSystem* ShadingSystem() const { return shadingSystem_; }
    int SavedFormat() const { return savedFormat_; }
    void SetSavedFormat(int format) { savedFormat_ = format; }
    bool IsLoading() const { return loading_; }
    const Interval& ValidityInterval() const { return ivalid_; }
    // The group state kept for evaluation (see MapGroupState for who writes what).
    MapGroupState& Group() { return group_; }
    Interval& GroupValidity() { return ivalid_; }
    const MapGroupState& Group() const { return group_; }
    // The key of the shader whose description the shader block follows: the last code that
    // compiled. It differs from Key() while the current code does not compile.
    SourceKey BlockKey() const { return currentInfo_ ? currentInfo_->key : 0; }
    // A change that outdates the group: the next Update rebuilds it and the channel analysis.
    void InvalidateGroup();
    // The key remembered when the linked-file watcher was last armed.
    SourceKey WatchedKey() const { return watchedKey_; }
    TrelmSDK::FileWatchHandle WatchHandle() const { return watchHandle_; }

    // Persistence: the map's chunks (base data, output wiring, shader save format, host version,
    // mapping-channel analysis); the blocks are saved as references. Load registers the post-load
    // step that rebuilds the shader block for the saved format.
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
    // Saving for release 22000 writes blocks in the layout that release reads.
    void SpecifySaveReferences(ISave* isave) override;
    ReferenceTarget* Clone(RemapDir& remap) override;
    // The host version the map's scene was saved for (0 when not loaded).
    int SavedHostVersion() const { return savedHostVersion_; }

    // Which output of the map in each input slot feeds that input: {input slot, output index}.
    struct WiredInput {
        int32_t slot = 0;
        int32_t outputIndex = 0;
    };
    const std::vector<WiredInput>& WiredInputs() const { return wiredInputs_; }
    std::vector<WiredInput>& WiredInputsForUpdate() { return wiredInputs_; }

    // Outputs as channels: one per shader output, each an OSLOutput made on first request.
    int GetNumOutputChannels() override { return int(outputNames_.size()); }
    MSTR GetOutputChannelName(int index) override;
    // The output's label; "NO VALID OUTPUT" when the description has no such output.
    MSTR GetOutputChannelLocalizedName(int index) override;
    ReferenceTarget* GetOutputChannel(int index) override;
    int GetOutputChannelType(int index) override;
    ReferenceTarget* GetOutputChannelValue(int index, TimeValue t) override;
    // The channel object of output k, made on first request (entries before it stay empty);
    // none for k outside 0 to kMaxChannelIndex - 1.
    OSLOutput* ChannelObject(int k);
    // Takes a channel object read from a scene file into its output's entry when that is empty.
    void AdoptChannelObject(OSLOutput* output);
    // The dependents scan: output 0 and every output whose channel object someone uses.
    std::vector<bool> ConnectedOutputs();

    // Inputs as consumers of one output of a multi-output map (inputs are sub-texture slots).
    int GetNumInputs() override { return NumSubTexmaps(); }
    MSTR GetInputName(int inputIndex) override;
    MSTR GetInputLocalizedName(int inputIndex) override;
    bool CanAssignOutputToInput(int inputIndex) override;
    bool GetOutputFromInput(int inputIndex, ReferenceTarget*& source, int& outputIndex) override;
    bool SetOutputToInput(int inputIndex, ReferenceTarget* source, int outputIndex) override;
    // The output of the map in slot i the slot uses (0 when not recorded).
    int WiredOutputIndex(int slot) const;

    // The viewport node registered for the map's current setup (empty when none could be) and
    // the share of its shader that translated, in percent.
    const std::string& ViewportNode() const { return viewportNode_; }
    int ViewportAccuracy() const { return viewportAccuracy_; }
    void SetViewportNode(const std::string& node, int accuracy) {
        viewportNode_ = node;
        viewportAccuracy_ = accuracy;
    }

    // The linked-file watcher: remembers the current key, then watches the linked path while
    // "OSLAutoUpdate" is on; the map re-arms it when its path or auto-update changes.
    void ArmLinkedFileWatcher();
    // The watcher's delivery: reloads the linked file when it passes the auto-update rules.
    void ReloadLinkedFile(const MSTR& path);
    // The texture file watcher's delivery: the file at `path` changed on disk. The group is
    // outdated and every file-name input naming exactly that path tells the map's dependents.
    void FileChanged(const MSTR& path);

private:
    friend bool UpdateShader(OSLTex& map, bool loading);
    friend void RebuildShaderBlock(OSLTex& map, IParamBlock2* oldBlock,
                                   std::shared_ptr<ParamBlockDesc2> desc, SourceKey key,
                                   bool skipValues);
    friend void ResetShaderParams(OSLTex& map);
    friend class ShaderBlockRestore;
    friend class OSLTexPostLoad;
    friend class RestoreObjWiredChannelIndexSet;
    class ChannelHolder;
    // What a rebuild needs to carry output wiring over by name.
    struct WiringSnapshot {
        std::vector<MSTR> inputNames;
        std::vector<MSTR> outputNames;
    };
    WiringSnapshot CaptureWiring();
    // After a rebuild: inputs keep their records by input name, channel objects follow their
    // output by name (or keep their place when the output there was renamed), and, outside
    // loading, the maps that take an output of this one follow it too; then the channel change
    // message goes out.
    void RemapWiring(const WiringSnapshot& before, bool loading);

    void SetReference(int i, RefTargetHandle target) override;

    static void OnNotification(void* param, NotifyInfo* info);
    static void OnLinkedFileChanged(const MSTR& path, void* param);
    void CodeChanged();
    void PathChanged();
    void ShaderBlockChanged();
    // Reads the file at path into "OSLCode" as one undo step, keeping "OSLAutoUpdate".
    void LoadLinkedFile(const MSTR& path);
    void DisarmLinkedFileWatcher();

    IParamBlock2* fixedBlock_ = nullptr;
    IParamBlock2* shaderBlock_ = nullptr;

    SourceKey key_ = 0;
    SourceKey defaultKey_ = 0;
    MSTR shaderName_;
    std::shared_ptr<ParamBlockDesc2> currentDesc_;
    std::shared_ptr<const OSOInfo> currentInfo_;
    OSL::ShadingSystem* shadingSystem_ = nullptr;
    std::vector<MSTR> outputNames_;
    int savedFormat_ = 0;
    int savedHostVersion_ = 0;
    std::vector<WiredInput> wiredInputs_;
    std::vector<std::unique_ptr<ChannelHolder>> channelObjects_;
    bool loading_ = false;
    Interval ivalid_; // the group's validity; empty ("never") after any change of the blocks
    MapGroupState group_;
    SourceKey watchedKey_ = 0;
    TrelmSDK::FileWatchHandle watchHandle_ = 0;
    // Set while the code handler runs inside a caller's undo record, so the block swap of the
    // rebuild joins the record that holds the code change.
    bool blockSwapUndoable_ = false;
    std::string viewportNode_;
    int viewportAccuracy_ = 0;
    // What the host's viewport asks through GetInterface, made on first request.
    std::unique_ptr<TrelmSDK::Graphics::IViewportShaderSource> viewportSource_;
};

// The notification codes every map registers.
inline constexpr int kMapNotificationCodes[] = {30, 85, 271, 273, 9, 10};
