// Buffered stream over any StreamOps: one buffer for reads refilled by single
// inner reads, and for writes passed on when full or flushed.
#include "net/buffered_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace {

// Moves bytes between a caller and an inner StreamOps through one buffer described by stored, the
// end of the data, and cursor, the next byte to hand out. A read drains the bytes between the two
// and refills by an inner read once none is left; a write appends at stored and passes the buffer
// on when it is full or flushed. Both directions share these fields, so pending writes must be
// flushed before the first read, whose refill clears the buffer, and before the close, which sends
// nothing.
LumObject* net() {
    return traceLoggers[TRACE_NETWORK];
}

// Maps a negative int to 0, since a plain conversion would turn it into a huge size.
std::size_t unsignedOf(int value) {
    return static_cast<std::size_t>(value < 0 ? 0 : value);
}

// Zero after a write as well, because writeBufferStr moves the cursor up to stored.
int unread(const BufferedStream* stream) {
    return stream->stored - static_cast<int>(stream->cursor);
}

int readSlot(void* context, char* buffer, int length, int /*flags*/) {
    return readBufferStr(static_cast<BufferedStream*>(context), buffer, length);
}

// The caller's flags are dropped and 0 is passed, so a user of the StreamOps cannot choose between
// growing and flushing.
int writeSlot(void* context, const char* buffer, int length, int /*flags*/) {
    return writeBufferStr(static_cast<BufferedStream*>(context), buffer, length, 0);
}

// This frees the BufferedStream itself, so the StreamOps holding it as context must not be used
// afterwards.
int closeSlot(void* context) {
    closeBufferedStream(static_cast<BufferedStream*>(context));
    return 0;
}

// The stream is open from its creation.
int openSlot(void* /*context*/) {
    return 0;
}

}  // namespace

BufferedStream* initBufferStream(int chunkSize, int chunkCount, StreamOps* inner) {
    LumLogDebugMid(net(), __FILE__, "initBufferStream", __LINE__, "initBufferStream()", 0);
    // Dividing first keeps the check itself from overflowing. With chunkCount 2 the largest
    // chunkSize is 1073741822, and the product plus the extra byte still fits an int.
    if (chunkSize <= 0 || chunkCount <= 0 || inner == nullptr ||
        chunkSize > INT32_MAX / chunkCount - 1) {
        return nullptr;
    }
    std::unique_ptr<BufferedStream> stream(new (std::nothrow) BufferedStream{});
    if (!stream) return nullptr;
    try {
        // The extra byte lies beyond capacity, so a read that fills the buffer still leaves a NUL
        // behind the data.
        stream->buffer.resize(unsignedOf(chunkSize * chunkCount) + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    stream->chunkCount = chunkCount;
    stream->capacity = chunkSize * chunkCount;
    resetBufferedStream(stream.get());
    stream->inner = inner;
    // A failed open frees the new buffer alone; the inner stream stays with the caller, unclosed.
    if (inner->open != nullptr && inner->open(inner->context) != 0) {
        LumLogDebugMin(net(), __FILE__, "initBufferStream", __LINE__, "ERROR - Init stream", 0);
        return nullptr;
    }
    return stream.release();
}

void closeBufferedStream(BufferedStream* stream) {
    LumLogDebugMid(net(), __FILE__, "closeBufferedStream", __LINE__, "closeBufferedStream()", 0);
    if (stream == nullptr) return;
    std::unique_ptr<BufferedStream> owned(stream);
    if (owned->inner != nullptr && owned->inner->close != nullptr) {
        owned->inner->close(owned->inner->context);
    }
}

// Also clears status, so a stream that had ended or failed asks its inner stream again.
int resetBufferedStream(BufferedStream* stream) {
    std::fill(stream->buffer.begin(), stream->buffer.end(), '\0');
    stream->stored = 0;
    stream->cursor = 0;
    stream->status = 0;
    return 0;
}

// Returns the inner read's result and leaves status to the caller; an unknown mode reads nothing
// and gives 0.
int refillBufferedStream(BufferedStream* stream, int mode) {
    if (mode == kRefillReset) {
        resetBufferedStream(stream);
        const int rc =
            stream->inner->read(stream->inner->context, stream->buffer.data(), stream->capacity, 0);
        // The limit keeps stored within the buffer even if the inner stream reports more than was
        // asked for.
        if (rc > 0) stream->stored = std::min(rc, stream->capacity);
        return rc;
    }
    if (mode == kRefillCompact) {
        // Nothing can be added to a full buffer of which nothing was consumed.
        if (stream->cursor == 0 && stream->stored >= stream->capacity) return -1;
        // With capacity 8, stored 8 and cursor 5, the 3 unread bytes move to the front and 5 more
        // may be read behind them. The ranges can overlap, hence memmove.
        const int left = unread(stream);
        std::memmove(stream->buffer.data(), stream->buffer.data() + stream->cursor,
                     unsignedOf(left));
        stream->stored = left;
        stream->cursor = 0;
        stream->buffer[unsignedOf(left)] = '\0';
        const int room = stream->capacity - left;
        const int rc =
            stream->inner->read(stream->inner->context, stream->buffer.data() + left, room, 0);
        if (rc > 0) stream->stored += std::min(rc, room);
        return rc;
    }
    return 0;
}

// Loops until length is filled or the inner stream stops. Bytes already delivered win over an end
// or error, which status keeps for the next call: asking for 10 when 4 remain gives 4, then
// STREAM_END.
int readBufferStr(BufferedStream* stream, char* buffer, int length) {
    if (stream == nullptr || buffer == nullptr || length < 0) return STREAM_ERROR;
    int delivered = 0;
    while (delivered < length) {
        if (unread(stream) == 0) {
            if (stream->status != 0) break;
            const int rc = refillBufferedStream(stream, kRefillReset);
            if (rc <= 0) {
                stream->status = rc < 0 ? rc : STREAM_END;
                break;
            }
        }
        const int take = std::min(length - delivered, unread(stream));
        std::memcpy(buffer + delivered, stream->buffer.data() + stream->cursor, unsignedOf(take));
        stream->cursor += unsignedOf(take);
        delivered += take;
    }
    if (delivered == 0 && length > 0) return stream->status;
    return delivered;
}

int writeBufferStr(BufferedStream* stream, const char* bytes, int length, int flags) {
    if (stream == nullptr || bytes == nullptr || length < 0) return STREAM_ERROR;
    int taken = 0;
    while (taken < length) {
        int room = stream->capacity - stream->stored;
        if (room == 0) {
            if (flags == kBufferGrow) {
                // Leaves room for twice the capacity plus the NUL in an int. The capacity changes
                // after the resize succeeded, so a failure leaves the stream as it was.
                if (stream->capacity > INT32_MAX / 2 - 1) return taken > 0 ? taken : STREAM_ERROR;
                try {
                    stream->buffer.resize(unsignedOf(stream->capacity) * 2 + 1, '\0');
                } catch (const std::bad_alloc&) {
                    return taken > 0 ? taken : STREAM_ERROR;
                }
                stream->capacity *= 2;
            } else {
                const int rc = flushBufferedStream(stream);
                if (rc <= 0) return taken > 0 ? taken : rc;
            }
            room = stream->capacity - stream->stored;
        }
        const int take = std::min(length - taken, room);
        std::memcpy(stream->buffer.data() + stream->stored, bytes + taken, unsignedOf(take));
        stream->stored += take;
        // Keeps written bytes from counting as unread, so a read never returns them.
        stream->cursor = unsignedOf(stream->stored);
        taken += take;
    }
    return taken;
}

// Sends everything from the start of the buffer up to stored, whatever the cursor, so it belongs
// to the writing phase. With nothing stored it returns 0.
int flushBufferedStream(BufferedStream* stream) {
    if (stream == nullptr) return STREAM_ERROR;
    // An inner write may take part of the data: write until all is out, and
    // keep what a failing write left so a later flush sends it.
    int written = 0;
    while (written < stream->stored) {
        const int rc = stream->inner->write(stream->inner->context, stream->buffer.data() + written,
                                            stream->stored - written, 0);
        if (rc <= 0) {
            const int left = stream->stored - written;
            std::memmove(stream->buffer.data(), stream->buffer.data() + written, unsignedOf(left));
            stream->stored = left;
            stream->cursor = unsignedOf(left);
            return rc;
        }
        written += std::min(rc, stream->stored - written);
    }
    resetBufferedStream(stream);
    return written;
}

int getStoredBytes(const BufferedStream* stream) {
    return stream->stored;
}

int getStreamStatus(const BufferedStream* stream) {
    return stream->status;
}

// Returns 2 when first ended the token, 1 for second, -2 once status is set, otherwise the
// refill's result or -1. On "ab;cd" with ';' the token is "ab" and the cursor 3, or 2 with
// kTokenKeepDelimiter. Text without a delimiter stays unread.
int tokenizeStream(BufferedStream* stream, char first, char second, char* token, int tokenSize,
                   int mode) {
    LumLogDebugMax(net(), __FILE__, "tokenizeStream", __LINE__, "tokenizeStream()", 0);
    if (stream == nullptr || token == nullptr || tokenSize <= 0) return -1;
    std::memset(token, 0, unsignedOf(tokenSize));
    std::size_t scan = stream->cursor;
    for (;;) {
        while (scan < unsignedOf(stream->stored)) {
            const char byte = stream->buffer[scan];
            if (byte == first || byte == second) {
                const std::size_t size = scan - stream->cursor;
                // Equality is refused too, as the token needs its NUL.
                if (size >= unsignedOf(tokenSize)) return -1;
                std::memcpy(token, stream->buffer.data() + stream->cursor, size);
                stream->cursor = mode == kTokenKeepDelimiter ? scan : scan + 1;
                return byte == first ? 2 : 1;
            }
            ++scan;
        }
        if (stream->status != 0) return -2;
        // Compacting moves the cursor to 0, so the scan position is kept relative to it and
        // searched bytes are not searched again.
        const std::size_t scanned = scan - stream->cursor;
        const int rc = refillBufferedStream(stream, kRefillCompact);
        if (rc <= 0) {
            stream->status = rc < 0 ? rc : STREAM_END;
            return rc;
        }
        scan = scanned;
    }
}

// The result borrows the stream until its close slot frees it.
StreamOps bufferedStreamOps(BufferedStream* stream) {
    return StreamOps{stream, openSlot, readSlot, writeSlot, closeSlot, nullptr};
}
