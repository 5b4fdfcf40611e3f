// An in-memory StreamOps for the protocol and payload tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/stream.h"

namespace nettest {

// A stream reading from fixed bytes (at most `piece` bytes per read), then
// ending with `endResult`; writes are recorded one entry per call, and the
// write numbered failAt (from 0) and later ones fail.
struct MemoryStream {
    std::string input;
    std::size_t pos = 0;
    int piece = 1;
    int endResult = STREAM_END;
    std::vector<std::string> writes;
    int failAt = -1;
    StreamOps ops{this, nullptr, &MemoryStream::read, &MemoryStream::write, nullptr, nullptr};

    std::string written() const {
        std::string all;
        for (const auto& w : writes) all += w;
        return all;
    }
    static int read(void* context, char* buffer, int length, int) {
        auto* self = static_cast<MemoryStream*>(context);
        if (self->pos >= self->input.size()) return self->endResult;
        std::size_t n =
            std::min({static_cast<std::size_t>(length), static_cast<std::size_t>(self->piece),
                      self->input.size() - self->pos});
        std::memcpy(buffer, self->input.data() + self->pos, n);
        self->pos += n;
        return static_cast<int>(n);
    }
    static int write(void* context, const char* buffer, int length, int) {
        auto* self = static_cast<MemoryStream*>(context);
        if (self->failAt >= 0 && static_cast<int>(self->writes.size()) >= self->failAt)
            return STREAM_ERROR;
        self->writes.emplace_back(buffer, static_cast<std::size_t>(length));
        return length;
    }
};

}  // namespace nettest
