// Whole zlib streams of one file inflated in one go by libdeflate, for the
// stand-in host's decompressing streams.
//
// A file's streams are usually read one after another with little between
// them (a channel's data, a few header bytes, the next channel's data).  So
// once a stream has been inflated, a second thread looks just past its end
// for the next plausible zlib header and inflates that stream too, and the
// one after it, a couple of streams ahead of the reader: when the reader
// opens a stream where one was inflated ahead, it takes the result instead
// of waiting for it.  Results are the same either way, since a stream
// inflated ahead is kept only under the position it starts at, and only
// when libdeflate took it cleanly from there; a reader that opens a stream
// anywhere else inflates it itself and the read-ahead starts again from
// there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct libdeflate_decompressor;

struct InflatedStream {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t capacity = 0;
    uint64_t size = 0;  // of the output
};

class WholeInflater {
public:
    explicit WholeInflater(bool readAhead = true) : readAhead_(readAhead) {}
    ~WholeInflater();
    WholeInflater(const WholeInflater&) = delete;
    WholeInflater& operator=(const WholeInflater&) = delete;

    // The zlib stream that begins at data[at] (of `length` bytes, which stay
    // in place and unchanged until Stop()), when libdeflate takes it whole
    // and cleanly from a 32 KiB window header; false leaves the stream to a
    // piecewise inflater.  *ahead tells whether it had been inflated ahead.
    bool Inflate(const uint8_t* data, uint64_t length, uint64_t at, InflatedStream* out, bool* ahead);
    // A finished stream's buffer, for the next stream to fill.
    void Recycle(InflatedStream&& stream);
    // Ends the read-ahead and waits for it: the data may go away after this.
    void Stop();
    // Called with each stream's compressed bytes once they are inflated, so
    // that a file mapped into memory can let its pages go: read once, they
    // would otherwise stay counted against the process until the file is
    // closed.  Set it before the first Inflate.
    void ReleaseAfterUse(void (*release)(const uint8_t* bytes, uint64_t count)) { release_ = release; }

private:
    struct Result {
        InflatedStream stream;
        uint64_t end = 0;  // where its compressed bytes end
    };
    bool Decode(libdeflate_decompressor* d, uint64_t at, uint64_t largestGuess, uint64_t limit, Result* out);
    bool Reserve(uint64_t bytes, InflatedStream* s);
    void Expect(uint64_t from);
    void Work();

    const bool readAhead_;
    void (*release_)(const uint8_t*, uint64_t) = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    const uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
    uint64_t largest_ = 0;               // largest output so far, the guess for the next stream's room
    std::vector<InflatedStream> spare_;  // buffers to fill again
    libdeflate_decompressor* mine_ = nullptr;  // for the reader's own thread

    // The read-ahead.
    std::thread worker_;
    bool stopping_ = false;
    uint64_t generation_ = 0;          // bumped whenever the read-ahead starts again elsewhere
    bool haveNext_ = false;            // where to look for the next stream
    uint64_t next_ = 0;
    bool scanning_ = false;            // the worker is looking in [scanFrom_, scanTo_]
    uint64_t scanFrom_ = 0, scanTo_ = 0;
    std::map<uint64_t, Result> ready_;  // streams inflated ahead, by where they begin
};
