// The host's own maps in scene files: base data, coordinates, settings and the maps in their slots.
#include <trelm/core/remap_dir.h>
#include <trelm/core/save_load.h>
#include <trelm/scene/bitmap_tex.h>
#include <trelm/scene/checker_tex.h>
#include <trelm/scene/color_pipeline.h>
#include <trelm/scene/gradient_tex.h>

namespace TrelmSDK {

namespace {

// Load dispatches on these chunk IDs, and its default case skips any other ID, so a file holding
// extra chunks still loads.
constexpr uint16_t kBaseChunk = 0x0100;
constexpr uint16_t kCoordsChunk = 0x0101;
constexpr uint16_t kSettingsChunk = 0x0110;
constexpr uint16_t kSlotsChunk = 0x0120;

void WriteColour(ISave* isave, const AColor& c) {
    const float f[4] = {c.r, c.g, c.b, c.a};
    isave->WriteFloats(f, 4);
}

IOResult ReadColour(ILoad* iload, AColor& c) {
    float f[4];
    if (iload->ReadFloats(f, 4) != IO_OK) return IO_ERROR;
    c = AColor(f[0], f[1], f[2], f[3]);
    return IO_OK;
}

} // namespace

// The four chunks are written in this order, but Load accepts them in any order. The coordinates
// chunk holds the channel, then five floats in the order uTiling, vTiling, uOffset, vOffset,
// wAngle, then the G-buffer ID. The slots chunk holds a count, then one reference ID per slot.
IOResult MappedTexmap::Save(ISave* isave) {
    isave->BeginChunk(kBaseChunk);
    MtlBase::Save(isave);
    isave->EndChunk();
    isave->BeginChunk(kCoordsChunk);
    isave->WriteI32(uvGen.channel);
    const float f[5] = {uvGen.uTiling, uvGen.vTiling, uvGen.uOffset, uvGen.vOffset, uvGen.wAngle};
    isave->WriteFloats(f, 5);
    isave->WriteI32(gbufID_);
    isave->EndChunk();
    isave->BeginChunk(kSettingsChunk);
    SaveSettings(isave);
    isave->EndChunk();
    isave->BeginChunk(kSlotsChunk);
    isave->WriteU32(uint32_t(NumSubTexmaps()));
    for (int i = 0; i < NumSubTexmaps(); ++i) isave->WriteI32(isave->GetRefID(GetSubTexmap(i)));
    isave->EndChunk();
    return IO_OK;
}

IOResult MappedTexmap::Load(ILoad* iload) {
    IOResult res;
    // Chunks are read until OpenChunk stops returning IO_OK. IO_END counts as a clean finish, and
    // any other result fails the load.
    while ((res = iload->OpenChunk()) == IO_OK) {
        switch (iload->CurChunkID()) {
        case kBaseChunk:
            if (MtlBase::Load(iload) != IO_OK) return IO_ERROR;
            break;
        case kCoordsChunk: {
            float f[5];
            int32_t channel = 0, gbuf = 0;
            // The || chain stops at the first read that returns a nonzero result and treats it as
            // a failure.
            if (iload->ReadI32(channel) || iload->ReadFloats(f, 5) || iload->ReadI32(gbuf))
                return IO_ERROR;
            // Nothing is stored until the channel passes the same 0 to 99 check the JSON reader
            // applies, so a rejected chunk leaves uvGen as it was.
            if (channel < 0 || channel > 99)
                return iload->Fail("mapping channel " + std::to_string(channel) +
                                   " is not between 0 and 99");
            uvGen.channel = channel;
            uvGen.uTiling = f[0], uvGen.vTiling = f[1], uvGen.uOffset = f[2];
            uvGen.vOffset = f[3], uvGen.wAngle = f[4];
            gbufID_ = gbuf;
            break;
        }
        case kSettingsChunk:
            if (LoadSettings(iload) != IO_OK) return IO_ERROR;
            break;
        case kSlotsChunk: {
            uint32_t n = 0;
            if (iload->ReadCount(n, 4) != IO_OK) return IO_ERROR;
            // Every ID is read, even when it is skipped, so the stream stays aligned with what
            // Save wrote.
            for (uint32_t i = 0; i < n; ++i) {
                int32_t id = -1;
                if (iload->ReadI32(id) != IO_OK) return IO_ERROR;
                // Negative IDs and IDs for slots past this class's NumSubTexmaps are ignored. A
                // file listing more slots than the class has therefore still loads.
                if (id < 0 || int(i) >= NumSubTexmaps()) continue;
                const int slot = int(i);
                // The slot is captured by value because i changes. Once the referenced target is
                // resolved, dynamic_cast gives null if it is not a Texmap, and that null is what
                // lands in the slot.
                iload->RecordBackpatch(id, [this, slot](ReferenceTarget* t) {
                    SetSubTexmap(slot, dynamic_cast<Texmap*>(t));
                });
            }
            break;
        }
        default:
            break;
        }
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    return res == IO_END ? IO_OK : IO_ERROR;
}

// The clone is registered in remap first, and the sub-maps are connected only in a post-patch
// procedure. When that procedure runs, r.Remap maps each original sub-map to its clone, or to
// whatever the RemapDir returns for it. The list of sub-maps is taken now and captured by value.
void MappedTexmap::CloneMappedInto(MappedTexmap* to, RemapDir& remap) {
    remap.AddEntry(this, to);
    to->CopyMtlBase(*this);
    to->uvGen = uvGen;
    to->gbufID_ = gbufID_;
    std::vector<Texmap*> subs;
    for (int i = 0; i < NumSubTexmaps(); ++i) subs.push_back(GetSubTexmap(i));
    remap.AddPostPatchProc([to, subs](RemapDir& r) {
        for (size_t i = 0; i < subs.size(); ++i)
            to->SetSubTexmap(int(i), dynamic_cast<Texmap*>(r.Remap(subs[i])));
    });
    BaseClone(this, to, remap);
}

// Each Clone copies its own settings first, then lets CloneMappedInto copy the shared base data,
// coordinates and sub-map slots.
ReferenceTarget* CheckerTex::Clone(RemapDir& remap) {
    auto* c = new CheckerTex();
    c->color1 = color1, c->color2 = color2;
    CloneMappedInto(c, remap);
    return c;
}

ReferenceTarget* GradientTex::Clone(RemapDir& remap) {
    auto* c = new GradientTex();
    c->color1 = color1, c->color2 = color2, c->color3 = color3;
    c->color2Pos = color2Pos, c->type = type;
    CloneMappedInto(c, remap);
    return c;
}

ReferenceTarget* BitmapTex::Clone(RemapDir& remap) {
    auto* c = new BitmapTex();
    c->SetFileName(file_);
    c->tileU = tileU, c->tileV = tileV, c->filter = filter;
    c->colorSpace = colorSpace, c->alphaFromFile = alphaFromFile;
    CloneMappedInto(c, remap);
    return c;
}

// LoadSettings must read the values back in exactly the order SaveSettings writes them.
void CheckerTex::SaveSettings(ISave* isave) {
    WriteColour(isave, color1);
    WriteColour(isave, color2);
}

IOResult CheckerTex::LoadSettings(ILoad* iload) {
    if (ReadColour(iload, color1) || ReadColour(iload, color2)) return IO_ERROR;
    return IO_OK;
}

void GradientTex::SaveSettings(ISave* isave) {
    WriteColour(isave, color1);
    WriteColour(isave, color2);
    WriteColour(isave, color3);
    isave->WriteFloat(color2Pos);
    // Radial is stored as 1 and everything else as 0. On load, any value other than 1 becomes
    // Linear.
    isave->WriteI32(type == Type::Radial ? 1 : 0);
}

IOResult GradientTex::LoadSettings(ILoad* iload) {
    int32_t t = 0;
    float pos = 0.5f;
    if (ReadColour(iload, color1) || ReadColour(iload, color2) || ReadColour(iload, color3) ||
        iload->ReadFloat(pos) || iload->ReadI32(t))
        return IO_ERROR;
    // The negated test also rejects NaN, along with 0 and 1 themselves. Position and type are
    // stored only once it passes, but the three colours have already been read into the members.
    if (!(pos > 0 && pos < 1)) return iload->Fail("gradient middle position out of (0, 1)");
    color2Pos = pos;
    type = t == 1 ? Type::Radial : Type::Linear;
    return IO_OK;
}

void BitmapTex::SaveSettings(ISave* isave) {
    isave->WriteString(file_);
    // The flags are bit 1 for tileU, bit 2 for tileV and bit 4 for alphaFromFile. For example,
    // tileU with alpha and no tileV gives 5.
    isave->WriteI32((tileU ? 1 : 0) | (tileV ? 2 : 0) | (alphaFromFile ? 4 : 0));
    // Bilinear is stored as 1, Closest as 2 and Smart as 0. On load, any unknown code becomes
    // Smart.
    isave->WriteI32(filter == Filter::Bilinear ? 1 : filter == Filter::Closest ? 2 : 0);
    isave->WriteString(colorSpace);
}

IOResult BitmapTex::LoadSettings(ILoad* iload) {
    std::string file;
    int32_t bits = 0, f = 0;
    if (iload->ReadString(file) || iload->ReadI32(bits) || iload->ReadI32(f) ||
        iload->ReadString(colorSpace))
        return IO_ERROR;
    // colorSpace is read straight into the member. The file is refused unless the name is
    // "automatic" or ColorPipelineManager::Canonical returns a non-empty name for it.
    if (colorSpace != "automatic" && ColorPipelineManager::Canonical(colorSpace).empty())
        return iload->Fail("unknown colour space '" + colorSpace + "'");
    SetFileName(file);
    tileU = bits & 1, tileV = bits & 2, alphaFromFile = bits & 4;
    filter = f == 1 ? Filter::Bilinear : f == 2 ? Filter::Closest : Filter::Smart;
    return IO_OK;
}

} // namespace TrelmSDK
