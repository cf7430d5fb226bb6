// Whole-stream inflating with read-ahead: see whole_inflate.h.
#include "host/whole_inflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// A stream that inflates to more than this goes piece by piece: held whole
// it would be a second copy of a picture-sized channel beside the bitmap the
// filter fills from it (a 40000 x 40000 one-bit layer's channel is 200 MB),
// and the streams inflated ahead would each be one more.
constexpr uint64_t kMaxOutput = 64ull << 20;
constexpr size_t kAhead = 2;                    // streams inflated ahead and not yet taken
constexpr uint64_t kScanBytes = 4096;           // how far past a stream's end the next one is looked for
constexpr size_t kSpareBuffers = 3;

// A zlib header that zlib itself would take with a 32 KiB window: zlib
// holds a stream to the window its header names, libdeflate allows any
// distance back, and the two agree on this one, the window every common
// encoder writes.  No preset dictionary.
bool PlausibleHeader(const uint8_t* p) {
    return p[0] == 0x78 && (p[1] & 0x20) == 0 && ((p[0] << 8) | p[1]) % 31 == 0;
}

}  // namespace

WholeInflater::~WholeInflater() {
    Stop();
    if (mine_ != nullptr) libdeflate_free_decompressor(mine_);
}

void WholeInflater::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool WholeInflater::Reserve(uint64_t bytes, InflatedStream* s) {
    if (s->bytes && s->capacity >= bytes) return true;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if (it->capacity >= bytes) {
                *s = std::move(*it);
                spare_.erase(it);
                return true;
            }
        }
    }
    s->bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    s->capacity = s->bytes ? bytes : 0;
    return s->bytes != nullptr;
}

void WholeInflater::Recycle(InflatedStream&& stream) {
    if (!stream.bytes) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (spare_.size() < kSpareBuffers) {
        spare_.push_back(std::move(stream));
    } else {
        // Keep the largest buffers: they serve every stream.
        auto smallest = std::min_element(spare_.begin(), spare_.end(),
                                         [](const InflatedStream& a, const InflatedStream& b) { return a.capacity < b.capacity; });
        if (smallest->capacity < stream.capacity) *smallest = std::move(stream);
    }
}

// libdeflate needs room for all of the output, whose size the stream does
// not say.  The file's earlier streams are the best guess (a layer's
// channels have one size); a first stream is guessed from the bytes that
// follow it, and a guess too small is doubled up to `limit`.  No stream
// inflates to more than about 1032 times its size.
bool WholeInflater::Decode(libdeflate_decompressor* d, uint64_t at, uint64_t largestGuess, uint64_t limit,
                           Result* out) {
    const uint8_t* in = data_ + at;
    const uint64_t inBytes = length_ - at;
    const uint64_t most = std::min<uint64_t>({inBytes * 1032 + 1024, kMaxOutput, uint64_t(SIZE_MAX / 2), limit});
    uint64_t capacity = largestGuess != 0 ? largestGuess : std::clamp<uint64_t>(inBytes * 4, 64 * 1024, 64 << 20);
    capacity = std::min(capacity, most);
    for (;;) {
        if (!Reserve(capacity, &out->stream)) return false;
        size_t used = 0, produced = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(d, in, static_cast<size_t>(inBytes), out->stream.bytes.get(),
                                          static_cast<size_t>(out->stream.capacity), &used, &produced);
        if (result == LIBDEFLATE_SUCCESS) {
            out->stream.size = produced;
            out->end = at + used;
            if (release_ != nullptr) release_(in, used);
            return true;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= most) return false;
        capacity = std::min(out->stream.capacity * 2, most);
    }
}

bool WholeInflater::Inflate(const uint8_t* data, uint64_t length, uint64_t at, InflatedStream* out, bool* ahead) {
    *ahead = false;
    if (at + 2 > length || !PlausibleHeader(data + at)) return false;
    uint64_t guess = 0;
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (data_ == nullptr) {
            data_ = data;
            length_ = length;
        }
        if (data_ != data || length_ != length) return false;  // one file's bytes only
        // A stream the worker is looking for, or is about to, is worth
        // waiting for.
        changed_.wait(hold, [&] {
            const bool looking = scanning_ && at >= scanFrom_ && at <= scanTo_;
            const bool about = haveNext_ && !stopping_ && ready_.size() < kAhead && at >= next_ &&
                               at <= next_ + kScanBytes;
            return !looking && !about;
        });
        auto found = ready_.find(at);
        if (found != ready_.end()) {
            InflatedStream old = std::move(*out);
            *out = std::move(found->second.stream);
            ready_.erase(found);
            *ahead = true;
            hold.unlock();
            changed_.notify_all();  // room for one more ahead
            Recycle(std::move(old));
            return true;
        }
        // Not where the read-ahead went: it starts again after this stream.
        ++generation_;
        ready_.clear();
        haveNext_ = false;
        guess = largest_;
    }
    if (mine_ == nullptr) mine_ = libdeflate_alloc_decompressor();
    if (mine_ == nullptr) return false;
    Result result;
    result.stream = std::move(*out);
    const bool ok = Decode(mine_, at, guess, UINT64_MAX, &result);
    *out = std::move(result.stream);
    if (!ok) {
        // The room grown for a stream too large to take whole is not kept
        // while the stream goes piece by piece.
        if (out->capacity >= kMaxOutput) *out = InflatedStream{};
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        largest_ = std::max(largest_, out->size);
    }
    Expect(result.end);
    return true;
}

void WholeInflater::Expect(uint64_t from) {
    if (!readAhead_) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
        haveNext_ = true;
        next_ = from;
        if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
    }
    changed_.notify_all();
}

void WholeInflater::Work() {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr) return;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stopping_ || (haveNext_ && ready_.size() < kAhead); });
        if (stopping_) break;
        const uint64_t from = next_, generation = generation_, guess = largest_;
        haveNext_ = false;
        scanning_ = true;
        scanFrom_ = from;
        scanTo_ = std::min(from + kScanBytes, length_ >= 2 ? length_ - 2 : 0);
        const uint64_t to = scanTo_;
        hold.unlock();
        // The first plausible header past the end that inflates cleanly.  A
        // false one fails within a few bytes; its output may not grow far
        // past the guess, so that garbage cannot ask for much memory.
        const uint64_t limit = std::max<uint64_t>(guess * 4, 4 << 20);
        Result result;
        bool found = false;
        uint64_t at = from;
        for (; at <= to && length_ >= 2; ++at) {
            if (PlausibleHeader(data_ + at) && Decode(d, at, guess, limit, &result)) {
                found = true;
                break;
            }
        }
        hold.lock();
        scanning_ = false;
        if (found && generation == generation_ && !stopping_) {
            largest_ = std::max(largest_, result.stream.size);
            const uint64_t end = result.end;
            ready_[at] = std::move(result);
            haveNext_ = true;
            next_ = end;
        } else if (result.stream.bytes) {
            hold.unlock();
            Recycle(std::move(result.stream));
            hold.lock();
        }
        changed_.notify_all();
    }
    hold.unlock();
    libdeflate_free_decompressor(d);
}
