// The chunk writer and the checked chunk reader objects save and load themselves through.
#include <trelm/core/reference_target.h>
#include <trelm/core/save_load.h>

#include <bit>
#include <cstdio>
#include <cstring>

namespace TrelmSDK {

static_assert(std::endian::native == std::endian::little, "scene files are little-endian");

namespace {
// Each chunk header is a 2-byte ID followed by a 4-byte little-endian length that counts only the
// body after the header.
constexpr size_t kHeaderSize = 6; // 16-bit ID, 32-bit length

std::string Hex(uint16_t id) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", unsigned(id));
    return buf;
}
} // namespace

// Writes the ID, remembers where the length field starts, and writes a zero there for EndChunk to
// patch. For example, on an empty buffer the ID takes bytes 0–1, 2 is pushed, and the length takes
// bytes 2–5.
void ISave::BeginChunk(uint16_t id) {
    Write(&id, 2);
    open_.push_back(buffer_.size());
    const uint32_t placeholder = 0;
    Write(&placeholder, 4);
}

void ISave::EndChunk() {
    // An EndChunk with no matching BeginChunk is ignored.
    if (open_.empty()) return;
    const size_t at = open_.back();
    open_.pop_back();
    // The length is the body size after the length field. Continuing the example, a buffer of 16
    // bytes gives 16 − 2 − 4 = 10.
    const uint32_t length = uint32_t(buffer_.size() - at - 4);
    std::memcpy(buffer_.data() + at, &length, 4);
}

void ISave::Write(const void* data, size_t n) {
    buffer_.append(static_cast<const char*>(data), n);
}

void ISave::WriteString(const std::string& s) {
    WriteU32(uint32_t(s.size()));
    Write(s.data(), s.size());
}

void ISave::WriteWString(const MSTR& s) {
    WriteString(ToUTF8(s));
}

void ISave::SaveInPlaceOf(int slot, ReferenceTarget* substitute) {
    substitutes_.emplace_back(slot, substitute);
}

ILoad::ILoad(std::string data, std::string fileName)
    : data_(std::move(data)), fileName_(std::move(fileName)) {}

ILoad::~ILoad() {
    for (PostLoadCallback* cb : postLoad_) delete cb;
}

IOResult ILoad::OpenChunk() {
    if (Failed()) return IO_ERROR;
    const size_t limit = Limit();
    // Reaching Limit() exactly is the normal end of chunks at this level, not an error.
    if (pos_ == limit) return IO_END;
    if (limit - pos_ < kHeaderSize) return Fail("a chunk header is cut off");
    uint16_t id;
    uint32_t length;
    std::memcpy(&id, data_.data() + pos_, 2);
    std::memcpy(&length, data_.data() + pos_ + 2, 4);
    // The earlier check guarantees at least 6 bytes remain, so this subtraction cannot wrap.
    if (length > limit - pos_ - kHeaderSize) {
        // Moves past the ID so the error place points at the length field. The message's limit −
        // pos_ − 4 then counts the bytes after the header: with 10 bytes left before the move, 4
        // remain.
        pos_ += 2;
        return Fail("chunk " + Hex(id) + " claims " + std::to_string(length) + " bytes, but only " +
                    std::to_string(limit - pos_ - 4) + " remain in its container");
    }
    pos_ += kHeaderSize;
    open_.push_back({id, pos_, pos_ + length});
    return IO_OK;
}

uint16_t ILoad::CurChunkID() const {
    return open_.empty() ? 0 : open_.back().id;
}

uint32_t ILoad::CurChunkLength() const {
    return open_.empty() ? 0 : uint32_t(open_.back().end - open_.back().start);
}

uint32_t ILoad::Remaining() const {
    return uint32_t(Limit() - pos_);
}

IOResult ILoad::CloseChunk() {
    if (Failed()) return IO_ERROR;
    if (open_.empty()) return Fail("no chunk is open to close");
    // Jumping to the recorded end skips whatever the caller left unread in the chunk.
    pos_ = open_.back().end;
    open_.pop_back();
    return IO_OK;
}

IOResult ILoad::Read(void* out, size_t n) {
    if (Failed()) return IO_ERROR;
    // Comparing against Limit() − pos_ avoids the overflow that pos_ + n could produce.
    if (n > Limit() - pos_)
        return Fail("reading " + std::to_string(n) + " bytes, but only " +
                    std::to_string(Limit() - pos_) + " remain in the chunk");
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return IO_OK;
}

IOResult ILoad::ReadString(std::string& s) {
    uint32_t n = 0;
    if (ReadU32(n) != IO_OK) return IO_ERROR;
    if (n > Remaining())
        return Fail("a text of " + std::to_string(n) + " bytes does not fit in its chunk");
    s.assign(data_.data() + pos_, n);
    pos_ += n;
    return IO_OK;
}

IOResult ILoad::ReadWString(MSTR& s) {
    std::string utf8;
    if (ReadString(utf8) != IO_OK) return IO_ERROR;
    s = FromUTF8(utf8);
    return IO_OK;
}

IOResult ILoad::ReadCount(uint32_t& n, size_t itemSize) {
    if (ReadU32(n) != IO_OK) return IO_ERROR;
    // Dividing instead of multiplying keeps a huge count from overflowing. With 100 bytes left and
    // 12-byte items, 8 is the most allowed. An itemSize of 0 skips the check.
    if (itemSize > 0 && n > Remaining() / itemSize)
        return Fail("a count of " + std::to_string(n) + " items does not fit in its chunk");
    return IO_OK;
}

IOResult ILoad::ReadHeader(void* out, size_t n) {
    return Read(out, n);
}

IOResult ILoad::Fail(const std::string& what) {
    // Only the first failure's message is kept, so the report names the earliest problem.
    if (error_.empty()) error_ = fileName_ + ": " + Place() + ": " + what;
    return IO_ERROR;
}

std::string ILoad::Place() const {
    std::string place = "at byte " + std::to_string(pos_);
    if (!open_.empty()) {
        place += " in chunk ";
        // Lists the open chunks from outermost to innermost, e.g. "at byte 40 in chunk 0x0010 >
        // 0x2000".
        for (size_t i = 0; i < open_.size(); ++i) place += (i ? " > " : "") + Hex(open_[i].id);
    }
    return place;
}

void ILoad::RecordBackpatch(int id, std::function<void(ReferenceTarget*)> patch) {
    backpatches_.emplace_back(id, std::move(patch));
}

void ILoad::RunBackpatches() {
    // The list is moved out first, so patches recorded while these run go into a fresh list and
    // are not run in this pass.
    auto patches = std::move(backpatches_);
    backpatches_.clear();
    for (auto& [id, patch] : patches) patch(GetObject(id));
}

std::vector<PostLoadCallback*> ILoad::TakePostLoadCallbacks() {
    // Ownership passes to the caller, and the destructor no longer deletes these callbacks.
    auto cbs = std::move(postLoad_);
    postLoad_.clear();
    return cbs;
}

} // namespace TrelmSDK
