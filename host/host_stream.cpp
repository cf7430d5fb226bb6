#include "host/host_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <type_traits>

#include "host/whole_inflate.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr uint64_t kMaxStreamLength = 0xFFFFFFFFull;  // positions are 32-bit

// ---------------------------------------------------------------------------
// What a root stream and every stream derived from it share: the fault plan,
// and the whole-stream inflater of the root's bytes (with what it learnt
// from one channel for the next, and its read-ahead).

struct Shared {
    explicit Shared(const HostStreamFaults& f) : faults(f), inflater(!f.streamingInflateOnly) {}
    HostStreamFaults faults;
    WholeInflater inflater;
};

// ---------------------------------------------------------------------------
// Stream bodies.  Each keeps its own position; derived bodies hold their
// source alive through a shared pointer.

class Body {
public:
    explicit Body(std::shared_ptr<Shared> shared) : shared_(std::move(shared)), faults_(&shared_->faults) {}
    virtual ~Body() = default;

    // Reads at the current position and advances by the bytes delivered.
    virtual uint16_t Read(uint8_t* buffer, uint32_t count, uint32_t* got) = 0;
    virtual uint64_t Length() = 0;
    // Moves to a position already clamped into 0..Length().
    virtual void MoveTo(uint64_t position) { position_ = position; }
    // The root's bytes in one piece of memory (its length, and where this
    // stream's position 0 lies in it), or false where they are not: a stream
    // that can only be read piece by piece.
    virtual bool RootView(const uint8_t** /*root*/, uint64_t* /*rootLength*/, uint64_t* /*offset*/) { return false; }

    uint64_t position() const { return position_; }
    const std::shared_ptr<Shared>& shared() const { return shared_; }
    const HostStreamFaults& faults() const { return *faults_; }
    HostStreamCounters counters;

protected:
    uint64_t position_ = 0;
    std::shared_ptr<Shared> shared_;
    const HostStreamFaults* faults_;
};

// Bytes with a length, read with a fault plan (file and memory streams).
class RootBody : public Body {
public:
    using Body::Body;

    bool RootView(const uint8_t** root, uint64_t* rootLength, uint64_t* offset) override {
        *root = Contiguous();
        *rootLength = Length();
        *offset = 0;
        return *root != nullptr;
    }

    uint16_t Read(uint8_t* buffer, uint32_t count, uint32_t* got) override {
        *got = 0;
        if (count == 0) return 0;
        uint64_t want = count;
        if (faults_->maxReadBytes != 0) want = std::min<uint64_t>(want, faults_->maxReadBytes);
        uint64_t end = Length();
        uint64_t available = position_ < end ? end - position_ : 0;
        want = std::min(want, available);
        // Only bytes the read would really deliver can run into the fault.
        bool fail = want != 0 && position_ + want > faults_->failReadsFrom;
        if (fail) want = faults_->failReadsFrom > position_ ? faults_->failReadsFrom - position_ : 0;
        uint32_t n = static_cast<uint32_t>(want);
        if (n != 0 && !Fetch(position_, buffer, n)) return 1;
        position_ += n;
        *got = n;
        return fail ? 1 : 0;
    }

protected:
    virtual bool Fetch(uint64_t position, uint8_t* buffer, uint32_t count) = 0;
    // All Length() bytes in one piece of memory, or null.
    virtual const uint8_t* Contiguous() { return nullptr; }
};

class MemoryBody : public RootBody {
public:
    MemoryBody(std::vector<uint8_t> owned, const uint8_t* borrowed, size_t size, std::shared_ptr<Shared> shared)
        : RootBody(std::move(shared)), owned_(std::move(owned)),
          data_(borrowed ? borrowed : owned_.data()), size_(borrowed ? size : owned_.size()) {}
    // The read-ahead reads the bytes: it ends before they go.
    ~MemoryBody() override { shared_->inflater.Stop(); }
    uint64_t Length() override { return size_; }

private:
    const uint8_t* Contiguous() override { return data_; }
    bool Fetch(uint64_t position, uint8_t* buffer, uint32_t count) override {
        std::memcpy(buffer, data_ + position, count);
        return true;
    }
    std::vector<uint8_t> owned_;
    const uint8_t* data_;
    size_t size_;
};

class FileBody : public RootBody {
public:
    FileBody(std::FILE* file, uint64_t length, std::shared_ptr<Shared> shared)
        : RootBody(std::move(shared)), file_(file), length_(length) {}
    ~FileBody() override {
        shared_->inflater.Stop();  // before the mapping it reads goes
        Unmap();
        std::fclose(file_);
    }
    uint64_t Length() override { return length_; }

private:
    // The file mapped into memory the first time a whole stream is wanted;
    // where mapping fails (a 32-bit process without the address space, say)
    // the streams read piece by piece as before.
    const uint8_t* Contiguous() override {
        if (!mapTried_) {
            mapTried_ = true;
            Map();
        }
        return mapped_;
    }

    bool Fetch(uint64_t position, uint8_t* buffer, uint32_t count) override {
#if defined(_WIN32)
        if (_fseeki64(file_, static_cast<long long>(position), SEEK_SET) != 0) return false;
#else
        if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) return false;
#endif
        return std::fread(buffer, 1, count, file_) == count;
    }

#if defined(_WIN32)
    void Map() {
        if (length_ == 0 || length_ > SIZE_MAX) return;
        HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_)));
        if (file == INVALID_HANDLE_VALUE) return;
        mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping_ == nullptr) return;
        mapped_ = static_cast<const uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
        if (mapped_ == nullptr) {
            CloseHandle(mapping_);
            mapping_ = nullptr;
        }
    }
    void Unmap() {
        if (mapped_ != nullptr) UnmapViewOfFile(mapped_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }
    HANDLE mapping_ = nullptr;
#else
    void Map() {
        if (length_ == 0 || length_ > SIZE_MAX) return;
        void* p = mmap(nullptr, static_cast<size_t>(length_), PROT_READ, MAP_PRIVATE, fileno(file_), 0);
        if (p == MAP_FAILED) return;
        mapped_ = static_cast<const uint8_t*>(p);
        shared_->inflater.ReleaseAfterUse(&DropPages);
    }
    // The whole pages within the bytes: a page shared with the next stream
    // stays.  The mapping is private and never written, so a page dropped
    // here reads back from the file should it be wanted again.
    static void DropPages(const uint8_t* bytes, uint64_t count) {
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + count) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    void Unmap() {
        if (mapped_ != nullptr) munmap(const_cast<uint8_t*>(mapped_), static_cast<size_t>(length_));
    }
#endif

    std::FILE* file_;
    uint64_t length_;
    bool mapTried_ = false;
    const uint8_t* mapped_ = nullptr;
};

// A program's own read and seek routines over a source of a given length.
class SourceBody : public RootBody {
public:
    SourceBody(const HostStreamSource& source, std::shared_ptr<Shared> shared)
        : RootBody(std::move(shared)), source_(source) {}
    uint64_t Length() override { return source_.size; }

private:
    bool Fetch(uint64_t position, uint8_t* buffer, uint32_t count) override {
        if (position != at_) {
            if (source_.seek(source_.user, position) != 0) return false;
            at_ = position;
        }
        uint32_t done = 0;
        while (done < count) {
            size_t got = 0;
            if (source_.read(source_.user, buffer + done, count - done, &got) != 0 || got == 0 || got > count - done) {
                at_ = UINT64_MAX;  // unknown after a failed read
                return false;
            }
            done += static_cast<uint32_t>(got);
            at_ += got;
        }
        return true;
    }
    HostStreamSource source_;
    uint64_t at_ = UINT64_MAX;  // where the source stands: unknown until the first seek
};

// Kind 8: the parent from `start` to the parent's end, positions relative to
// start.  Reads go to the parent's body directly, so the parent's own
// position is not disturbed.
class RangeBody : public Body {
public:
    RangeBody(std::shared_ptr<Body> parent, uint64_t start)
        : Body(parent->shared()), parent_(std::move(parent)), start_(start) {}

    uint64_t Length() override {
        uint64_t end = parent_->Length();
        return end > start_ ? end - start_ : 0;
    }
    uint16_t Read(uint8_t* buffer, uint32_t count, uint32_t* got) override {
        *got = 0;
        uint64_t saved = parent_->position();
        parent_->MoveTo(std::min(start_ + position_, parent_->Length()));
        uint16_t status = parent_->Read(buffer, count, got);
        parent_->MoveTo(saved);
        position_ += *got;
        return status;
    }
    bool RootView(const uint8_t** root, uint64_t* rootLength, uint64_t* offset) override {
        if (!parent_->RootView(root, rootLength, offset) || start_ > parent_->Length()) return false;
        *offset += start_;
        return true;
    }

private:
    std::shared_ptr<Body> parent_;
    uint64_t start_;
};

// Kind 19: inflates a zlib stream read from the source's current position on.
//
// Where the source's bytes lie in memory in one piece (a memory stream, a
// file that could be mapped) the whole stream is inflated at the first
// request by libdeflate, which is much faster than zlib's incremental
// inflate, and reads are served from the result.  Everything libdeflate does
// not take cleanly (broken or truncated data, a header that asks for a window
// smaller than 32 KiB, which zlib would hold the data to, a source whose reads
// may fail) goes through zlib from the start, so the bytes and statuses the
// caller sees are zlib's either way.
//
// Through zlib every read loops refill and inflate until it has its count or
// the data ends, so a row never comes back short because of how the source
// delivers.  Output is inflated a slice at a time and served from there: zlib
// refreshes its copy of the last 32 KiB after every call and takes its slow
// path near the end of a small output buffer, and reads of one row of a few
// kilobytes each paid both on every row.  Reads of a slice or more go
// straight to the caller.
class InflateBody : public Body {
public:
    explicit InflateBody(std::shared_ptr<Body> source)
        : Body(source->shared()), source_(std::move(source)), origin_(source_->position()) {
        Restart();
    }
    ~InflateBody() override {
        inflateEnd(&z_);
        // The next channel of the file takes these pages as they are.
        shared_->inflater.Recycle(std::move(whole_));
    }

    bool ok() const { return initialised_; }

    uint16_t Read(uint8_t* buffer, uint32_t count, uint32_t* got) override {
        *got = 0;
        if (count == 0) return 0;
        Decide();
        if (mode_ == kWhole) {
            const uint64_t left = whole_.size > position_ ? whole_.size - position_ : 0;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
            std::memcpy(buffer, whole_.bytes.get() + position_, n);
            position_ += n;
            *got = n;
            return 0;
        }
        uint32_t done = 0;
        uint16_t status = 0;
        while (done < count) {
            if (sliceNext_ == sliceEnd_) {
                // A failure met while filling the slice belongs to the read
                // that runs into it, after the bytes that came before it.
                if (pendingStatus_ != 0) {
                    status = pendingStatus_;
                    pendingStatus_ = 0;
                    break;
                }
                if (state_ != kRunning) break;
                if (count - done >= kSliceBytes) {
                    uint32_t n = 0;
                    status = Inflate(buffer + done, count - done, &n);
                    done += n;
                    if (status != 0) break;
                    continue;
                }
                if (!slice_) slice_.reset(new uint8_t[kSliceBytes]);
                sliceNext_ = 0;
                sliceEnd_ = 0;
                pendingStatus_ = Inflate(slice_.get(), kSliceBytes, &sliceEnd_);
                continue;
            }
            const uint32_t n = std::min(count - done, sliceEnd_ - sliceNext_);
            std::memcpy(buffer + done, slice_.get() + sliceNext_, n);
            sliceNext_ += n;
            done += n;
        }
        *got = done;
        position_ += done;
        return status;
    }

    // Through zlib the length is known only by inflating everything once.
    uint64_t Length() override {
        Decide();
        if (mode_ == kWhole) return whole_.size;
        if (!lengthKnown_) {
            uint64_t saved = position_;
            Skip(UINT64_MAX);
            length_ = position_;
            lengthKnown_ = true;
            Rewind(saved);
        }
        return length_;
    }

    void MoveTo(uint64_t position) override {
        Decide();
        if (mode_ == kWhole) {
            position_ = std::min(position, whole_.size);
        } else {
            Rewind(position);
        }
    }

private:
    enum State { kRunning, kEnded, kFailed };
    enum Mode { kUndecided, kWhole, kStreaming };
    static constexpr uint32_t kSliceBytes = 256 * 1024;

    // The whole stream through libdeflate when that gives zlib's result;
    // otherwise zlib takes it piece by piece.
    void Decide() {
        if (mode_ != kUndecided) return;
        mode_ = kStreaming;
        if (!initialised_ || faults_->streamingInflateOnly) return;
        // A read failure shows only to a reader that goes piece by piece.
        if (faults_->failReadsFrom != UINT64_MAX) return;
        const uint8_t* root = nullptr;
        uint64_t rootLength = 0, offset = 0;
        if (!source_->RootView(&root, &rootLength, &offset)) return;
        bool ahead = false;
        if (!shared_->inflater.Inflate(root, rootLength, offset + origin_, &whole_, &ahead)) return;
        mode_ = kWhole;
        counters.wholeInflates = 1;
        counters.inflatedAhead = ahead ? 1 : 0;
    }

    // Inflates into `out` until `count` bytes came out or the data ended or
    // failed; returns the failure's status.
    uint16_t Inflate(uint8_t* out, uint32_t count, uint32_t* produced) {
        z_.next_out = out;
        z_.avail_out = count;
        uint16_t status = 0;
        while (z_.avail_out != 0 && state_ == kRunning) {
            if (z_.avail_in == 0) {
                uint32_t n = 0;
                uint16_t s = source_->Read(input_, sizeof input_, &n);
                if (s != 0) {
                    status = s;
                    state_ = kFailed;
                }
                if (n == 0) {
                    if (state_ == kRunning) state_ = kEnded;  // the data stops short
                    break;
                }
                z_.next_in = input_;
                z_.avail_in = n;
            }
            int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                state_ = kEnded;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0)) {
                // Anything but "give me more input" means the data is broken.
                state_ = kFailed;
                status = 1;
            }
            if (state_ == kFailed) break;
        }
        *produced = count - z_.avail_out;
        return status;
    }

    void Restart() {
        inflateEnd(&z_);
        std::memset(&z_, 0, sizeof z_);
        initialised_ = inflateInit(&z_) == Z_OK;
        state_ = initialised_ ? kRunning : kFailed;
        source_->MoveTo(std::min(origin_, source_->Length()));
        position_ = 0;
        sliceNext_ = sliceEnd_ = 0;
        pendingStatus_ = 0;
    }
    void Skip(uint64_t bytes) {
        uint8_t scratch[4096];
        while (bytes != 0) {
            uint32_t got = 0;
            uint16_t status = Read(scratch, static_cast<uint32_t>(std::min<uint64_t>(bytes, sizeof scratch)), &got);
            bytes -= got;
            if (got == 0 || status != 0) break;
        }
    }
    void Rewind(uint64_t position) {
        if (position < position_) Restart();
        Skip(position - position_);
    }

    std::shared_ptr<Body> source_;
    uint64_t origin_;
    Mode mode_ = kUndecided;
    InflatedStream whole_;  // kWhole: the stream's output
    z_stream z_{};
    bool initialised_ = false;
    State state_ = kFailed;
    uint8_t input_[16384];
    std::unique_ptr<uint8_t[]> slice_;
    uint32_t sliceNext_ = 0;  // the slice's unread bytes are [sliceNext_, sliceEnd_)
    uint32_t sliceEnd_ = 0;
    uint16_t pendingStatus_ = 0;
    bool lengthKnown_ = false;
    uint64_t length_ = 0;
};

// ---------------------------------------------------------------------------
// The objects handed to the filter: the slots first, then the body.

struct StreamObject {
    HostStream slots;
    Body* body;  // owned through `keep`
    std::shared_ptr<Body>* keep;
};
static_assert(std::is_standard_layout_v<StreamObject>, "slots must sit at the object's start");

std::mutex g_registryLock;
std::set<const HostStream*> g_live;

StreamObject* Lookup(const HostStream* stream) {
    std::lock_guard<std::mutex> lock(g_registryLock);
    if (stream == nullptr || g_live.count(stream) == 0) return nullptr;
    return reinterpret_cast<StreamObject*>(const_cast<HostStream*>(stream));
}

void VW_CALL CloseSlot(HostStream* stream);
uint16_t VW_CALL ReadSlot(HostStream* stream, void* buffer, uint32_t count, uint32_t* bytesRead);
void VW_CALL SeekSlot(HostStream* stream, uint32_t origin, int32_t offset);
void VW_CALL TellSlot(HostStream* stream, uint32_t* position);
void VW_CALL OpenDerivedSlot(HostStream** newStream, uint32_t kind, void* params, uint32_t one);

HostStream* Wrap(std::shared_ptr<Body> body) {
    auto* object = new StreamObject{};
    object->slots.close = CloseSlot;
    object->slots.read = ReadSlot;
    object->slots.seek = SeekSlot;
    object->slots.tell = TellSlot;
    object->slots.openDerived = OpenDerivedSlot;
    object->body = body.get();
    object->keep = new std::shared_ptr<Body>(std::move(body));
    std::lock_guard<std::mutex> lock(g_registryLock);
    g_live.insert(&object->slots);
    return &object->slots;
}

void VW_CALL CloseSlot(HostStream* stream) {
    StreamObject* object = Lookup(stream);
    if (object == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        g_live.erase(stream);
    }
    delete object->keep;
    delete object;
}

uint16_t VW_CALL ReadSlot(HostStream* stream, void* buffer, uint32_t count, uint32_t* bytesRead) {
    StreamObject* object = Lookup(stream);
    uint32_t got = 0;
    uint16_t status = 1;
    if (object != nullptr && (buffer != nullptr || count == 0)) {
        status = object->body->Read(static_cast<uint8_t*>(buffer), count, &got);
        object->body->counters.reads++;
        object->body->counters.bytesDelivered += got;
    }
    if (bytesRead != nullptr) *bytesRead = got;
    return status;
}

void VW_CALL SeekSlot(HostStream* stream, uint32_t origin, int32_t offset) {
    StreamObject* object = Lookup(stream);
    if (object == nullptr) return;
    Body* body = object->body;
    body->counters.seeks++;
    int64_t base;
    switch (origin) {
        case kStreamSeekSet: base = 0; break;
        case kStreamSeekCurrent: base = static_cast<int64_t>(body->position()); break;
        case kStreamSeekEnd: base = static_cast<int64_t>(body->Length()); break;
        default: return;
    }
    int64_t target = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(body->Length()));
    body->MoveTo(static_cast<uint64_t>(target));
}

void VW_CALL TellSlot(HostStream* stream, uint32_t* position) {
    StreamObject* object = Lookup(stream);
    if (object == nullptr || position == nullptr) return;
    object->body->counters.tells++;
    *position = static_cast<uint32_t>(object->body->position());
}

// Called through the slot of the stream derived from, which is not an
// argument: both parameter records name it in their first field.
void VW_CALL OpenDerivedSlot(HostStream** newStream, uint32_t kind, void* params, uint32_t) {
    if (newStream == nullptr || params == nullptr) return;
    if (kind != kDerivedRangeStream && kind != kDerivedInflateStream) return;
    HostStream* from = nullptr;
    std::memcpy(&from, params, sizeof from);
    StreamObject* parent = Lookup(from);
    if (parent == nullptr) return;
    const std::shared_ptr<Body>& parentBody = *parent->keep;
    if (parentBody->faults().refuseDerivedKind == kind) return;

    std::shared_ptr<Body> body;
    if (kind == kDerivedRangeStream) {
        const auto* range = static_cast<const RangeStreamParams*>(params);
        // A view that would begin past the parent's end has nothing to show.
        if (range->start > parentBody->Length()) return;
        body = std::make_shared<RangeBody>(parentBody, range->start);
    } else {
        auto inflater = std::make_shared<InflateBody>(parentBody);
        if (!inflater->ok()) return;
        body = std::move(inflater);
    }
    parentBody->counters.derivedOpened++;
    *newStream = Wrap(std::move(body));
}

}  // namespace

HostStream* OpenFileStream(const char* path) {
    if (path == nullptr) return nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
#if defined(_WIN32)
    bool sized = _fseeki64(file, 0, SEEK_END) == 0;
    long long length = sized ? _ftelli64(file) : -1;
#else
    bool sized = fseeko(file, 0, SEEK_END) == 0;
    long long length = sized ? static_cast<long long>(ftello(file)) : -1;
#endif
    if (length < 0 || static_cast<uint64_t>(length) > kMaxStreamLength) {
        std::fclose(file);
        return nullptr;
    }
    return Wrap(std::make_shared<FileBody>(file, static_cast<uint64_t>(length),
                                           std::make_shared<Shared>(HostStreamFaults{})));
}

HostStream* OpenMemoryStream(std::vector<uint8_t> bytes, const HostStreamFaults& faults) {
    if (bytes.size() > kMaxStreamLength) return nullptr;
    return Wrap(std::make_shared<MemoryBody>(std::move(bytes), nullptr, 0, std::make_shared<Shared>(faults)));
}

HostStream* OpenBorrowedMemoryStream(const void* data, size_t size, const HostStreamFaults& faults) {
    if (size > kMaxStreamLength || (data == nullptr && size != 0)) return nullptr;
    static const uint8_t kNothing = 0;
    const uint8_t* bytes = data != nullptr ? static_cast<const uint8_t*>(data) : &kNothing;
    return Wrap(std::make_shared<MemoryBody>(std::vector<uint8_t>(), bytes, size, std::make_shared<Shared>(faults)));
}

HostStream* OpenSourceStream(const HostStreamSource& source) {
    if (source.read == nullptr || source.seek == nullptr || source.size > kMaxStreamLength) return nullptr;
    return Wrap(std::make_shared<SourceBody>(source, std::make_shared<Shared>(HostStreamFaults{})));
}

void CloseHostStream(HostStream* stream) {
    if (stream != nullptr && stream->close != nullptr) stream->close(stream);
}

HostStreamCounters GetHostStreamCounters(const HostStream* stream) {
    StreamObject* object = Lookup(stream);
    return object != nullptr ? object->body->counters : HostStreamCounters{};
}

size_t LiveHostStreams() {
    std::lock_guard<std::mutex> lock(g_registryLock);
    return g_live.size();
}
