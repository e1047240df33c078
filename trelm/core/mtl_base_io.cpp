// The base-material data of materials and maps in scene files.
#include <trelm/core/save_load.h>
#include <trelm/core/texmap.h>

namespace TrelmSDK {

namespace {
constexpr uint16_t kNameChunk = 0x0001;
} // namespace

IOResult MtlBase::Save(ISave* isave) {
    isave->BeginChunk(kNameChunk);
    isave->WriteWString(name_);
    isave->EndChunk();
    return IO_OK;
}

IOResult MtlBase::Load(ILoad* iload) {
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
        if (iload->CurChunkID() == kNameChunk && iload->ReadWString(name_) != IO_OK)
            return IO_ERROR;
        if (iload->CloseChunk() != IO_OK) return IO_ERROR;
    }
    return res == IO_END ? IO_OK : IO_ERROR;
}

} // namespace TrelmSDK
