// Parameter blocks in scene files: the layout they were saved with and their stored values.
#include <trelm/core/class_directory.h>
#include <trelm/core/save_load.h>
#include <trelm/params/class_desc2.h>
#include <trelm/params/iparam_block2.h>

namespace TrelmSDK {

namespace {

// The header chunk holds the block ID, internal name, flags and owning class IDs; the params chunk
// holds a count and then one record per parameter. The loader skips chunks with any other ID.
constexpr uint16_t kBlockHeaderChunk = 0x0001;
constexpr uint16_t kBlockParamsChunk = 0x0002;

// The smallest a saved parameter can be: ID, type, flags, name length, element count.
constexpr size_t kMinParamBytes = 2 + 4 + 4 + 4 + 4;
// Map elements take no bytes of their own (they are references), so their count is bounded here.
constexpr uint32_t kMaxMapTable = 65536;

// Writes one element of a parameter; WriteValue and ReadValue must stay in step type by type,
// since nothing in the stream marks where an element ends.
void WriteValue(ISave* isave, int type, const PB2Value& v) {
    // An empty element is written as the type's zero value, so it still takes the same bytes
    // ReadValue will consume for that type.
    const PB2Value value = CoerceValue(v.IsEmpty() ? ZeroValue(type) : v, type);
    switch (BaseType(type)) {
    case TYPE_INT:
    case TYPE_BOOL:
        isave->WriteI32(value.Get<int>());
        break;
    case TYPE_FLOAT:
    case TYPE_WORLD:
        isave->WriteFloat(value.Get<float>());
        break;
    case TYPE_POINT2:
        isave->WriteFloats(&value.Get<Point2>().x, 2);
        break;
    case TYPE_POINT3: {
        const Point3& p = value.Get<Point3>();
        const float f[3] = {p.x, p.y, p.z};
        isave->WriteFloats(f, 3);
        break;
    }
    case TYPE_POINT4: {
        const Point4& p = value.Get<Point4>();
        const float f[4] = {p.x, p.y, p.z, p.w};
        isave->WriteFloats(f, 4);
        break;
    }
    case TYPE_FRGBA: {
        const AColor& c = value.Get<AColor>();
        const float f[4] = {c.r, c.g, c.b, c.a};
        isave->WriteFloats(f, 4);
        break;
    }
    case TYPE_MATRIX3:
        // Four rows of three floats, the 12 floats ReadValue reads back for TYPE_MATRIX3.
        for (int r = 0; r < 4; ++r) {
            const Point3& p = value.Get<Matrix3>().GetRow(r);
            const float f[3] = {p.x, p.y, p.z};
            isave->WriteFloats(f, 3);
        }
        break;
    case TYPE_STRING:
    case TYPE_FILENAME:
        isave->WriteWString(value.Get<MSTR>());
        break;
    // Map elements write nothing; only their count, saved by the caller, lets the table size come
    // back on load.
    default: // maps are references
        break;
    }
}

// On a failed read it returns IO_ERROR and leaves out untouched; for map types it reads nothing
// and returns IO_OK, so the element stays empty.
IOResult ReadValue(ILoad* iload, int type, PB2Value& out) {
    // Twelve floats is the largest payload, a Matrix3.
    float f[12];
    switch (BaseType(type)) {
    case TYPE_INT:
    case TYPE_BOOL: {
        int32_t v;
        if (iload->ReadI32(v) != IO_OK) return IO_ERROR;
        out = PB2Value(int(v));
        return IO_OK;
    }
    case TYPE_FLOAT:
    case TYPE_WORLD:
        if (iload->ReadFloat(f[0]) != IO_OK) return IO_ERROR;
        out = PB2Value(f[0]);
        return IO_OK;
    case TYPE_POINT2:
        if (iload->ReadFloats(f, 2) != IO_OK) return IO_ERROR;
        out = PB2Value(Point2(f[0], f[1]));
        return IO_OK;
    case TYPE_POINT3:
        if (iload->ReadFloats(f, 3) != IO_OK) return IO_ERROR;
        out = PB2Value(Point3(f[0], f[1], f[2]));
        return IO_OK;
    case TYPE_POINT4:
        if (iload->ReadFloats(f, 4) != IO_OK) return IO_ERROR;
        out = PB2Value(Point4(f[0], f[1], f[2], f[3]));
        return IO_OK;
    case TYPE_FRGBA:
        if (iload->ReadFloats(f, 4) != IO_OK) return IO_ERROR;
        out = PB2Value(AColor(f[0], f[1], f[2], f[3]));
        return IO_OK;
    case TYPE_MATRIX3:
        if (iload->ReadFloats(f, 12) != IO_OK) return IO_ERROR;
        out = PB2Value(Matrix3(Point3(f[0], f[1], f[2]), Point3(f[3], f[4], f[5]),
                               Point3(f[6], f[7], f[8]), Point3(f[9], f[10], f[11])));
        return IO_OK;
    case TYPE_STRING:
    case TYPE_FILENAME: {
        MSTR s;
        if (iload->ReadWString(s) != IO_OK) return IO_ERROR;
        out = PB2Value(s);
        return IO_OK;
    }
    default:
        return IO_OK;
    }
}

// A parameter as read from the file, before it is known whether the class's own descriptor or a
// built one will hold it.
struct SavedParam {
    ParamDef def;
    std::vector<PB2Value> values; // one per element; empty values for maps
};

// The class's own descriptor when it knows every saved parameter with the same type.
ParamBlockDesc2* ClassDescriptorFor(SClass_ID sclass, Class_ID cid, BlockID id, const MSTR& name,
                                    const std::vector<SavedParam>& params) {
    // The result is null unless the class is found as a ClassDesc2, has a block with this ID and
    // internal name, and every saved parameter matches by ID, type and internal name. Parameters
    // the descriptor has but the file lacks do not prevent the match.
    auto* cd = dynamic_cast<ClassDesc2*>(GetClassDirectory().FindClass(sclass, cid));
    ParamBlockDesc2* desc = cd ? cd->GetParamBlockDescByID(id) : nullptr;
    if (!desc || desc->InternalName() != name) return nullptr;
    for (const SavedParam& p : params) {
        const ParamDef* def = desc->GetParamDef(p.def.ID);
        if (!def || def->type != p.def.type || def->int_name != p.def.int_name) return nullptr;
    }
    return desc;
}

} // namespace

IOResult IParamBlock2::Save(ISave* isave) {
    // Sync runs first so params_ reflects the descriptor before it is walked.
    Sync();
    isave->BeginChunk(kBlockHeaderChunk);
    const BlockID id = desc_->ID();
    // The BlockID is written as raw bytes, so its size is part of the format and must match the
    // Read in LoadParameterBlock2.
    isave->Write(&id, sizeof id);
    isave->WriteWString(desc_->InternalName());
    isave->WriteI32(desc_->Flags());
    ClassDesc2* cd = desc_->ClassDescriptor();
    // Without a class descriptor all three class IDs are written as zero.
    isave->WriteU32(cd ? uint32_t(cd->SuperClassID()) : 0);
    isave->WriteU32(cd ? uint32_t(cd->ClassID().PartA()) : 0);
    isave->WriteU32(cd ? uint32_t(cd->ClassID().PartB()) : 0);
    isave->EndChunk();

    isave->BeginChunk(kBlockParamsChunk);
    isave->WriteU32(uint32_t(params_.size()));
    for (const Param& p : params_) {
        const ParamDef* def = desc_->GetParamDef(p.id);
        isave->Write(&p.id, sizeof(ParamID));
        isave->WriteI32(p.type);
        // A parameter the descriptor does not define is saved with zero flags and an empty
        // internal name.
        isave->WriteI32(def ? def->flags : 0);
        isave->WriteWString(def ? def->int_name : MSTR());
        isave->WriteU32(uint32_t(p.elements.size()));
        for (const Element& e : p.elements) WriteValue(isave, p.type, e.value);
    }
    isave->EndChunk();
    return IO_OK;
}

// Chunks may come in any order and unknown ones are skipped; any failed read or rule broken
// returns null, and the returned block is allocated with new. A second header chunk overwrites the
// first, and a second params chunk appends to the first.
IParamBlock2* LoadParameterBlock2(ILoad* iload) {
    BlockID blockId = 0;
    MSTR name;
    int32_t flags = 0;
    uint32_t sclass = 0, a = 0, b = 0;
    std::vector<SavedParam> params;
    bool haveHeader = false, haveParams = false;
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
        switch (iload->CurChunkID()) {
        case kBlockHeaderChunk:
            // Any single failed field abandons the whole block rather than keeping a partial
            // header.
            if (iload->Read(&blockId, sizeof blockId) != IO_OK || iload->ReadWString(name) ||
                iload->ReadI32(flags) || iload->ReadU32(sclass) || iload->ReadU32(a) ||
                iload->ReadU32(b))
                return nullptr;
            haveHeader = true;
            break;
        case kBlockParamsChunk: {
            uint32_t n = 0;
            // The second argument is the fewest bytes each counted item can take, so a count
            // larger than the chunk could hold is refused.
            if (iload->ReadCount(n, kMinParamBytes) != IO_OK) return nullptr;
            for (uint32_t i = 0; i < n; ++i) {
                SavedParam p;
                int32_t type = 0, pflags = 0;
                uint32_t count = 0;
                if (iload->Read(&p.def.ID, sizeof(ParamID)) || iload->ReadI32(type) ||
                    iload->ReadI32(pflags) || iload->ReadWString(p.def.int_name))
                    return nullptr;
                if (!IsKnownType(type)) {
                    iload->Fail("parameter " + std::to_string(p.def.ID) + " has unknown type " +
                                std::to_string(type));
                    return nullptr;
                }
                // Non-map elements take at least 4 bytes each; maps take none, so their count
                // instead meets the kMaxMapTable limit below.
                if (iload->ReadCount(count, BaseType(type) == TYPE_TEXMAP ? 0 : 4) != IO_OK)
                    return nullptr;
                // A non-table parameter must hold exactly one element; a float saved with 3
                // elements is rejected.
                if (!IsTabType(type) && count != 1) {
                    iload->Fail("parameter " + std::to_string(p.def.ID) +
                                " is not a table but has " + std::to_string(count) + " elements");
                    return nullptr;
                }
                if (BaseType(type) == TYPE_TEXMAP && count > kMaxMapTable) {
                    iload->Fail("a map table of " + std::to_string(count) + " elements");
                    return nullptr;
                }
                p.def.type = type;
                p.def.flags = pflags & ~P_COMPUTED_NAME; // no accessor answers for a loaded layout
                // The file stores no defaults, so the built layout uses the type's zero value.
                p.def.def = ZeroValue(type);
                p.values.resize(count);
                for (PB2Value& v : p.values)
                    if (ReadValue(iload, type, v) != IO_OK) return nullptr;
                // Earlier parameters, including those from an earlier params chunk, are checked,
                // so an ID seen twice anywhere fails the load.
                for (const SavedParam& q : params)
                    if (q.def.ID == p.def.ID) {
                        iload->Fail("parameter " + std::to_string(p.def.ID) + " appears twice");
                        return nullptr;
                    }
                params.push_back(std::move(p));
            }
            haveParams = true;
            break;
        }
        default:
            break;
        }
        if (iload->CloseChunk() != IO_OK) return nullptr;
    }
    // Only IO_ERROR counts as failure; any other result from OpenChunk simply ends the chunk loop.
    if (res == IO_ERROR) return nullptr;
    if (!haveHeader || !haveParams) {
        iload->Fail("a parameter block lacks its header or its parameters");
        return nullptr;
    }

    ParamBlockDesc2* desc = ClassDescriptorFor(sclass, Class_ID(a, b), blockId, name, params);
    std::shared_ptr<ParamBlockDesc2> owned;
    if (!desc) {
        // The built descriptor keeps the saved flags except P_AUTO_CONSTRUCT and P_VERSION.
        owned = std::make_shared<ParamBlockDesc2>(blockId, name.c_str(), 0, nullptr,
                                                  flags & ~(P_AUTO_CONSTRUCT | P_VERSION));
        for (const SavedParam& p : params)
            if (!owned->AddParam(p.def)) {
                iload->Fail("parameter " + std::to_string(p.def.ID) + " cannot be described");
                return nullptr;
            }
        desc = owned.get();
    }
    auto* block = new IParamBlock2(desc, nullptr);
    // The built descriptor lives as long as the block; owned is empty when the class's own
    // descriptor was found.
    block->ownedDesc_ = owned;
    for (const SavedParam& p : params) {
        // Table sizes are set before values are stored so every index k exists. Map tables get
        // only their size here, and their values are not stored.
        if (p.def.IsTab()) block->SetCount(p.def.ID, int(p.values.size()));
        if (BaseType(p.def.type) == TYPE_TEXMAP) continue;
        for (size_t k = 0; k < p.values.size(); ++k)
            block->StoreValue(p.def.ID, int(k), p.values[k]);
    }
    return block;
}

// Reference indices run through the parameters in order, each taking as many indices as it has
// elements. With tables of 2 and 3 elements, i = 3 skips the first (i becomes 1) and lands on
// element 1 of the second. A null target is always accepted.
bool IParamBlock2::CanHoldReference(int i, RefTargetHandle target) const {
    if (!target) return true;
    Sync();
    for (const Param& p : params_) {
        const int n = static_cast<int>(p.elements.size());
        if (i >= n) {
            i -= n;
            continue;
        }
        // A negative index fails at the first parameter.
        if (i < 0) return false;
        if (BaseType(p.type) == TYPE_TEXMAP) return dynamic_cast<Texmap*>(target) != nullptr;
        const ParamDef* def = desc_->GetParamDef(p.id);
        auto* c = dynamic_cast<Control*>(target);
        // A non-map element accepts only a Control of the controller superclass for its type, and
        // only when its definition exists and is animatable.
        return def && def->IsAnimatable() && c &&
               c->SuperClassID() == ControllerSuperClassFor(p.type);
    }
    // An index past the last element of every parameter holds no reference.
    return false;
}

} // namespace TrelmSDK
