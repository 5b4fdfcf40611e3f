// A StreamOps over the fuzz input for the stream parsers: reads hand out at
// most a chosen number of bytes each (so buffered readers refill at every
// boundary), then the end of the stream; writes are taken and dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/stream.h"

namespace wex::fuzz {

class MemoryStream {
 public:
    MemoryStream(const uint8_t* data, size_t size, int piece)
        : data_(data), size_(size), piece_(piece < 1 ? 1 : piece) {
        ops_ = StreamOps{this, open, read, write, close, nullptr};
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    StreamOps* ops() { return &ops_; }
    size_t consumed() const { return at_; }
    bool closed() const { return closed_; }

 private:
    static MemoryStream* self(void* context) { return static_cast<MemoryStream*>(context); }
    static int open(void*) { return 0; }
    static int read(void* context, char* buffer, int length, int) {
        MemoryStream* s = self(context);
        if (length < 0 || buffer == nullptr) return STREAM_ERROR;
        if (s->at_ == s->size_) return STREAM_END;
        const size_t n = std::min(
            {static_cast<size_t>(length), static_cast<size_t>(s->piece_), s->size_ - s->at_});
        if (n == 0) return STREAM_ERROR;  // a read of 0 bytes asked
        std::memcpy(buffer, s->data_ + s->at_, n);
        s->at_ += n;
        return static_cast<int>(n);
    }
    static int write(void*, const char*, int length, int) { return length; }
    static int close(void* context) {
        self(context)->closed_ = true;
        return 0;
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    int piece_;
    bool closed_ = false;
    StreamOps ops_{};
};

}  // namespace wex::fuzz
