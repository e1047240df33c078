// Saving and loading objects: nested chunks with 16-bit IDs in a byte buffer, written by ISave and
// read back by ILoad, which checks every length against the chunk that holds it.
#pragma once

#include <trelm/core/mstr.h>
#include <trelm/core/reference_maker.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TrelmSDK {

// Writes chunks: a chunk is its 16-bit ID, the 32-bit length of what follows, then its content
// (bytes, or further chunks). Numbers are little-endian.
class ISave {
public:
    explicit ISave(int savingVersion = 0) : savingVersion_(savingVersion) {}

    void BeginChunk(uint16_t id);
    // Closes the innermost open chunk and writes its length.
    void EndChunk();
    void Write(const void* data, size_t n);
    void WriteU16(uint16_t v) { Write(&v, 2); }
    void WriteU32(uint32_t v) { Write(&v, 4); }
    void WriteI32(int32_t v) { Write(&v, 4); }
    void WriteU64(uint64_t v) { Write(&v, 8); }
    void WriteFloat(float v) { Write(&v, 4); }
    void WriteFloats(const float* v, size_t n) { Write(v, 4 * n); }
    // A 32-bit byte count, then UTF-8 bytes.
    void WriteString(const std::string& s);
    void WriteWString(const MSTR& s);

    // The host release the file is written for; 0 means this one.
    int SavingVersion() const { return savingVersion_; }

    // The number by which target is written in this save, or -1 for none or an object not saved.
    int GetRefID(ReferenceTarget* target) const { return refId_ ? refId_(target) : -1; }
    void SetRefIDLookup(std::function<int(ReferenceTarget*)> lookup) { refId_ = std::move(lookup); }

    // Called from a maker's SpecifySaveReferences: write substitute in place of reference slot
    // slot of the maker being saved. The saver takes ownership of objects nothing else holds.
    void SaveInPlaceOf(int slot, ReferenceTarget* substitute);
    const std::vector<std::pair<int, ReferenceTarget*>>& Substitutes() const {
        return substitutes_;
    }
    void ClearSubstitutes() { substitutes_.clear(); }

    const std::string& Bytes() const { return buffer_; }
    bool AllChunksClosed() const { return open_.empty(); }

private:
    std::string buffer_;
    std::vector<size_t> open_; // offsets of the length fields of open chunks
    int savingVersion_;
    std::function<int(ReferenceTarget*)> refId_;
    std::vector<std::pair<int, ReferenceTarget*>> substitutes_;
};

class ILoad;

// Work that runs once every object of a file has been read and linked.
class PostLoadCallback {
public:
    virtual ~PostLoadCallback() = default;
    virtual void proc(ILoad* iload) = 0;
};

// Reads chunks from a byte buffer. Every chunk length is checked against its container, and every
// read against the chunk it is in; a failure is kept as one message naming the file, the byte
// offset and the chunks open there, and every later call fails.
class ILoad {
public:
    ILoad(std::string data, std::string fileName);

    // Opens the next chunk inside the current one (or at the top level): IO_END when there is no
    // further chunk, IO_ERROR when its header or length does not fit.
    IOResult OpenChunk();
    uint16_t CurChunkID() const;
    uint32_t CurChunkLength() const;
    // Bytes left to read in the current chunk.
    uint32_t Remaining() const;
    // Skips the rest of the current chunk and closes it.
    IOResult CloseChunk();
    // Whether the reader is at the end of the data outside any chunk.
    bool AtEnd() const { return open_.empty() && pos_ == data_.size(); }

    IOResult Read(void* out, size_t n);
    IOResult ReadU16(uint16_t& v) { return Read(&v, 2); }
    IOResult ReadU32(uint32_t& v) { return Read(&v, 4); }
    IOResult ReadI32(int32_t& v) { return Read(&v, 4); }
    IOResult ReadU64(uint64_t& v) { return Read(&v, 8); }
    IOResult ReadFloat(float& v) { return Read(&v, 4); }
    IOResult ReadFloats(float* v, size_t n) { return Read(v, 4 * n); }
    IOResult ReadString(std::string& s);
    IOResult ReadWString(MSTR& s);
    // Reads a count of items each at least itemSize bytes long; fails when the chunk cannot hold
    // that many, so that a damaged count never makes the reader allocate without bound.
    IOResult ReadCount(uint32_t& n, size_t itemSize);
    // Reads the raw bytes at an absolute offset (for headers read before any chunk).
    IOResult ReadHeader(void* out, size_t n);

    // Records a failure at the current place (the first one wins) and returns IO_ERROR.
    IOResult Fail(const std::string& what);
    bool Failed() const { return !error_.empty(); }
    // "<file>: at byte N in chunk 0x.... > 0x....: <what>"
    const std::string& ErrorText() const { return error_; }
    const std::string& FileName() const { return fileName_; }
    // Where the reader is: the byte offset and the chunks open there.
    std::string Place() const;

    // The object written under number id, once every object exists (see RecordBackpatch).
    ReferenceTarget* GetObject(int id) const { return lookup_ ? lookup_(id) : nullptr; }
    void SetObjectLookup(std::function<ReferenceTarget*(int)> lookup) {
        lookup_ = std::move(lookup);
    }
    // Runs patch with the object written under id once every object of the file exists.
    void RecordBackpatch(int id, std::function<void(ReferenceTarget*)> patch);
    // Runs the back-patches in the order recorded, then forgets them.
    void RunBackpatches();

    // Callbacks run once everything is read and linked; the loader deletes them afterwards.
    void RegisterPostLoadCallback(PostLoadCallback* cb) { postLoad_.push_back(cb); }
    std::vector<PostLoadCallback*> TakePostLoadCallbacks();
    ~ILoad();

    // The host release the file was written by, when known.
    int FileVersion() const { return fileVersion_; }
    void SetFileVersion(int v) { fileVersion_ = v; }

private:
    struct Open {
        uint16_t id;
        size_t start; // first content byte
        size_t end;   // one past the last content byte
    };
    size_t Limit() const { return open_.empty() ? data_.size() : open_.back().end; }

    std::string data_;
    std::string fileName_;
    size_t pos_ = 0;
    std::vector<Open> open_;
    std::string error_;
    std::function<ReferenceTarget*(int)> lookup_;
    std::vector<std::pair<int, std::function<void(ReferenceTarget*)>>> backpatches_;
    std::vector<PostLoadCallback*> postLoad_;
    int fileVersion_ = 0;
};

} // namespace TrelmSDK

using TrelmSDK::ILoad;
using TrelmSDK::IOResult;
using TrelmSDK::ISave;
using TrelmSDK::PostLoadCallback;
