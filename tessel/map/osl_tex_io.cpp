// OSLTex in scene files: its chunks, the post-load rebuild for the saved shader format, cloning,
// and the blocks it writes when saving for the previous host release.
#include "map/osl_tex.h"

#include "compile/compiled_shader_registry.h"
#include "compile/oslc_error_handler.h"
#include "map/osl_tex_class_desc.h"
#include "map/shader_update.h"
#include "map/viewport_update.h"

#include <QRegularExpression>
#include <QString>
#include <trelm/core/remap_dir.h>
#include <trelm/core/save_load.h>

using namespace TrelmSDK;

namespace {

// Chunk IDs of the map's own data. Load skips any other ID, and Save writes 0x4001 only when there
// is wiring and 0x4004 to 0x4006 only when the channel analysis is current.
constexpr uint16_t kMtlBaseChunk = 0x4000;
constexpr uint16_t kWiringChunk = 0x4001;
constexpr uint16_t kShaderFormatChunk = 0x4002;
constexpr uint16_t kHostVersionChunk = 0x4003;
constexpr uint16_t kGroupKeyChunk = 0x4004;
constexpr uint16_t kLegacyChannelsChunk = 0x4005;
constexpr uint16_t kChannelsChunk = 0x4006;
// The sub-chunk inside 0x4005 and 0x4006 that holds the channel bits.
constexpr uint16_t kBitArrayChunk = 0x2700;

// Written into 0x4003 when SavingVersion() gives 0.
constexpr int kDefaultHostVersion = 27000;
// SpecifySaveReferences changes what is written only when SavingVersion() equals exactly this
// value.
constexpr int kPreviousRelease = 22000;

void Report(int severity, const std::string& text) {
    SharedOSLCErrorHandler()(severity, text);
}

// The host's bit-array layout: a sub-chunk holding the bit count, then the bits, least
// significant first.
void SaveBitArray(ISave* isave, const MappingChannels& bits) {
    isave->BeginChunk(kBitArrayChunk);
    isave->WriteU32(uint32_t(bits.size()));
    // (N + 7) / 8 rounds up to whole bytes, so 10 bits need 2 bytes; bit 10 lands in byte 1 at bit
    // 2.
    uint8_t bytes[(kMappingChannelCount + 7) / 8] = {};
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) bytes[i / 8] |= uint8_t(1u << (i % 8));
    isave->Write(bytes, sizeof bytes);
    isave->EndChunk();
}

// Reads the layout above; a count other than the number of mapping channels gives nothing.
IOResult LoadBitArray(ILoad* iload, bool& ok, MappingChannels& bits) {
    ok = false;
    IOResult res;
    // Any sub-chunk with another ID is closed unread. If several bit-array sub-chunks hold the
    // right count, the last one wins.
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kBitArrayChunk) {
            uint32_t count = 0;
            if (iload->ReadU32(count) != IO_OK) return IO_ERROR;
            // With a wrong count the bits are left untouched and ok stays false; CloseChunk skips
            // the unread bytes.
            if (count == uint32_t(kMappingChannelCount)) {
                uint8_t bytes[(kMappingChannelCount + 7) / 8];
                if (iload->Read(bytes, sizeof bytes) != IO_OK) return IO_ERROR;
                bits.reset();
                for (size_t i = 0; i < bits.size(); ++i) bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
                ok = true;
            }
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    // IO_END means every sub-chunk was read; any other end of the loop is an error.
    return res == IO_END ? IO_OK : IO_ERROR;
}

} // namespace

// Runs once the whole scene is read: the map's blocks are in place, its shader block still in
// the layout it was saved with.
class OSLTexPostLoad : public PostLoadCallback {
public:
    // Registered by Load for each map read, so proc runs once per map after all references are
    // resolved.
    explicit OSLTexPostLoad(OSLTex* map) : map_(map) {}
    void proc(ILoad*) override {
        OSLTex& map = *map_;
        // The shader block is rebuilt from its saved layout first, while loading_ is still true;
        // loading_ is cleared only as the last step.
        UpdateShader(map, true);
        // The linked file is read again only when auto update is on and a path is stored;
        // otherwise the code saved in the fixed block stays.
        if (map.fixedBlock_ && map.fixedBlock_->GetInt(kOSLAutoUpdate, 0) != 0) {
            const MSTR path = map.fixedBlock_->GetStr(kOSLPath, 0);
            if (!path.empty()) map.ReloadLinkedFile(path);
        }
        map.ArmLinkedFileWatcher();
        UpdateViewportShader(map);
        map.loading_ = false;
    }

private:
    OSLTex* map_;
};

// MtlBase data goes in its own chunk first; if it fails, none of the map's chunks are written.
IOResult OSLTex::Save(ISave* isave) {
    isave->BeginChunk(kMtlBaseChunk);
    IOResult res = MtlBase::Save(isave);
    isave->EndChunk();
    if (res != IO_OK) return res;
    if (!wiredInputs_.empty()) {
        isave->BeginChunk(kWiringChunk);
        for (const WiredInput& w : wiredInputs_)
            isave->WriteI32(w.slot), isave->WriteI32(w.outputIndex);
        isave->EndChunk();
    }
    isave->BeginChunk(kShaderFormatChunk);
    // The current format is always recorded; Load assumes kShaderFormat20190 when this chunk is
    // absent.
    isave->WriteI32(kShaderFormatCurrent);
    isave->EndChunk();
    isave->BeginChunk(kHostVersionChunk);
    isave->WriteI32(isave->SavingVersion() ? isave->SavingVersion() : kDefaultHostVersion);
    isave->EndChunk();
    // The key and channels are written only when the analysis matches the current group key, so a
    // stale analysis is never stored.
    if (group_.analysedGroupKey != 0 && group_.analysedGroupKey == group_.groupKey) {
        isave->BeginChunk(kGroupKeyChunk);
        isave->WriteU64(group_.analysedGroupKey);
        isave->EndChunk();
        isave->BeginChunk(kChannelsChunk);
        SaveBitArray(isave, group_.neededChannels);
        isave->EndChunk();
        // The same bits go out twice. Because 0x4006 precedes 0x4005 here, Load reads the channels
        // from 0x4006 and skips the legacy copy.
        isave->BeginChunk(kLegacyChannelsChunk);
        SaveBitArray(isave, group_.neededChannels);
        isave->EndChunk();
    }
    return IO_OK;
}

IOResult OSLTex::Load(ILoad* iload) {
    // Registered before any chunk is read; the callback clears the loading_ flag set below.
    iload->RegisterPostLoadCallback(new OSLTexPostLoad(this));
    savedFormat_ = kShaderFormat20190; // files without 0x4002 predate the recorded format
    savedHostVersion_ = 0;
    loading_ = true;
    bool haveChannels = false, legacyOk = false;
    MappingChannels legacy;
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
        switch (iload->CurChunkID()) {
        case kMtlBaseChunk:
            if (MtlBase::Load(iload) != IO_OK) return IO_ERROR;
            break;
        case kWiringChunk:
            // The record count comes from the chunk length: a 20-byte chunk gives 2 records, and
            // the last 4 bytes are skipped by CloseChunk. A non-zero result from either read
            // aborts.
            wiredInputs_.resize(iload->CurChunkLength() / 8);
            for (WiredInput& w : wiredInputs_)
                if (iload->ReadI32(w.slot) || iload->ReadI32(w.outputIndex)) return IO_ERROR;
            break;
        case kShaderFormatChunk:
            if (iload->ReadI32(savedFormat_) != IO_OK) return IO_ERROR;
            break;
        case kHostVersionChunk:
            if (iload->ReadI32(savedHostVersion_) != IO_OK) return IO_ERROR;
            break;
        case kGroupKeyChunk:
            // This key may be zeroed again below if no usable channel bits follow.
            if (iload->ReadU64(group_.analysedGroupKey) != IO_OK) return IO_ERROR;
            break;
        case kChannelsChunk: {
            bool ok = false;
            if (LoadBitArray(iload, ok, group_.neededChannels) != IO_OK) return IO_ERROR;
            haveChannels = true;
            // A channel chunk with the wrong bit count drops the stored analysis by zeroing its
            // key.
            if (!ok) group_.analysedGroupKey = 0;
            break;
        }
        case kLegacyChannelsChunk:
            // The legacy chunk is read only if 0x4006 has not been seen yet in the file.
            if (!haveChannels) {
                legacy.reset();
                if (LoadBitArray(iload, legacyOk, legacy) != IO_OK) return IO_ERROR;
            }
            break;
        default:
            break;
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    // Only IO_ERROR aborts; IO_END ends the loop normally.
    if (res == IO_ERROR) return IO_ERROR;
    // Without 0x4006, valid legacy bits are used; if there are none, the key is zeroed.
    if (!haveChannels) {
        if (legacyOk)
            group_.neededChannels = legacy;
        else
            group_.analysedGroupKey = 0;
    }
    // Cleared on every load, whatever the chunks held.
    group_.analysed = false;
    return IO_OK;
}

// The copy is entered in the remap before references are cloned, so references back to this map
// resolve to the copy.
ReferenceTarget* OSLTex::Clone(RemapDir& remap) {
    auto* copy = new OSLTex(false);
    remap.AddEntry(this, copy);
    copy->CopyMtlBase(*this);
    // Starts at reference 1. A cloned parameter block is given the copy as owner only when
    // ReplaceReference succeeds.
    for (int i = 1; i < NumRefs(); ++i)
        if (ReferenceTarget* target = GetReference(i)) {
            ReferenceTarget* cloned = remap.CloneRef(target);
            if (cloned && copy->ReplaceReference(i, cloned) == REF_SUCCEED)
                if (auto* block = dynamic_cast<IParamBlock2*>(cloned)) block->SetOwner(copy);
        }
    copy->wiredInputs_ = wiredInputs_;
    BaseClone(this, copy, remap);
    // The copy goes through the same rebuild, watcher and viewport steps as a loaded map in
    // OSLTexPostLoad.
    UpdateShader(*copy, true);
    copy->ArmLinkedFileWatcher();
    UpdateViewportShader(*copy);
    return copy;
}

// Only for saves to kPreviousRelease with both blocks present. Reference 2 is written as a block
// of the current-format descriptor; reference 1 is replaced only when the code holds connectable =
// 0 metadata.
void OSLTex::SpecifySaveReferences(ISave* isave) {
    if (isave->SavingVersion() != kPreviousRelease || !fixedBlock_ || !shaderBlock_) return;
    CompiledShaderRegistry& registry = CompiledShaderRegistry::Instance();
    const QString code = QString::fromStdWString(fixedBlock_->GetStr(kOSLCode, 0));
    // Captures the text before and after the 0 inside [[ ... int connectable = 0 ... ]], so the
    // replacement can rewrite only that digit.
    static const QRegularExpression connectableOff(
        R"((\[\[[^\]]*\bint\sconnectable\s*=\s*)(0)(\b[^\[]*\]\]))");

    std::shared_ptr<ParamBlockDesc2> desc;
    IParamBlock2* fixedCopy = nullptr;
    if (!connectableOff.match(code).hasMatch()) {
        desc = registry.DescriptorForVersion(key_, kShaderFormatCurrent);
    } else {
        QString changed = code;
        // Replaces every match: "[[ int connectable = 0 ]]" becomes the inserted comment line,
        // then "[[ int connectable =  1 ]]".
        changed.replace(connectableOff, "// Metadata changed by Save to Previous\n\t\t\\1 1\\3");
        fixedCopy = dynamic_cast<IParamBlock2*>(CloneRefHierarchy(fixedBlock_));
        if (!fixedCopy) return;
        fixedCopy->SetOwner(this);
        // The written copy has auto update off and carries the changed code; the map's own fixed
        // block is not touched.
        fixedCopy->StoreValue(kOSLAutoUpdate, 0, PB2Value(0));
        fixedCopy->StoreValue(kOSLCode, 0, PB2Value(changed.toStdWString()));
        const std::string text = changed.toStdString();
        const SourceKey key = registry.SourceKeyOf(text);
        // The changed text is compiled only if the registry lacks its key. Without a descriptor
        // afterwards the copy is deleted and nothing is substituted.
        if (!registry.Contains(key)) registry.Compile(text, nullptr, std::wstring());
        if (registry.Contains(key)) desc = registry.DescriptorForVersion(key, kShaderFormatCurrent);
        if (!desc) {
            fixedCopy->DeleteMe();
            return;
        }
        Report(OIIO::ErrorHandler::EH_WARNING,
               "Tessel Map: Shader '" + ToUTF8(GetName()) + "' modified for Save-to-Previous!");
    }
    // In the unchanged-code branch a missing descriptor also means nothing is substituted.
    if (!desc) return;

    IParamBlock2* block = CreateParameterBlock2(desc.get(), this);
    if (!block) {
        if (fixedCopy) fixedCopy->DeleteMe();
        return;
    }
    CopyShaderParams(shaderBlock_, block, false);
    // n is half the length of currentInfo_->names, or the block's parameter count when there is no
    // info. With 10 names, only IDs 0 to 4 are checked.
    const int n = currentInfo_ ? int(currentInfo_->names.size() / 2) : shaderBlock_->NumParams();
    for (int i = 0; i < shaderBlock_->NumParams(); ++i) {
        const ParamDef& def = shaderBlock_->GetDesc()->GetParamDefByIndex(i);
        // A parameter is reported as lost when its internal name is missing from the descriptor
        // being written.
        if (def.ID >= n || desc->NameToIndex(def.int_name) >= 0) continue;
        Report(OIIO::ErrorHandler::EH_ERROR, "Tessel Map: Parameter '" + ToUTF8(def.int_name) +
                                                 "' in '" + ToUTF8(GetName()) +
                                                 "' not supported for Save-to-Previous - data "
                                                 "will be lost!");
    }
    // These substitutions affect only what is written to the file; the map's own references stay
    // as they are.
    isave->SaveInPlaceOf(2, block);
    if (fixedCopy) isave->SaveInPlaceOf(1, fixedCopy);
}
