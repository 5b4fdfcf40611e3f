// A buffer over any StreamOps: reads served from one buffer refilled by single
// inner reads, writes collected and passed on when full or flushed.
#pragma once

#include <cstddef>
#include <vector>

#include "common/stream.h"

// Refill modes.
inline constexpr int kRefillReset = 15;    // reset, then one inner read
inline constexpr int kRefillCompact = 31;  // keep unread bytes, read behind them
// tokenizeStream mode that leaves the delimiter unread.
inline constexpr int kTokenKeepDelimiter = 63;
// writeBufferStr flag: grow the buffer instead of flushing.
inline constexpr int kBufferGrow = 1;

struct BufferedStream {
    std::vector<char> buffer;  // capacity + 1 bytes; the byte after the capacity is NUL
    std::size_t cursor = 0;    // index of the next byte to read or to fill
    int chunkCount = 0;
    int capacity = 0;
    int stored = 0;
    StreamOps* inner = nullptr;  // borrowed
    int status = 0;              // sticky: 0, or the StreamResult that ended reading
};

// A stream of chunkSize x chunkCount bytes over an inner stream, which is
// opened here; null when the open or an allocation fails.
BufferedStream* initBufferStream(int chunkSize, int chunkCount, StreamOps* inner);
// Closes the inner stream (its close entry) and frees the buffered stream; null ignored.
void closeBufferedStream(BufferedStream* stream);
int resetBufferedStream(BufferedStream* stream);
// Bytes delivered, or a negative StreamResult when none.
int readBufferStr(BufferedStream* stream, char* buffer, int length);
// Bytes taken, or the failing flush result when none. flags kBufferGrow grows
// the buffer instead of flushing.
int writeBufferStr(BufferedStream* stream, const char* bytes, int length, int flags);
// Writes every stored byte to the inner stream: the count written (0 when
// none was stored), or the failing inner result; what was not written stays stored.
int flushBufferedStream(BufferedStream* stream);
// The inner read result, -1 (compacting a full unconsumed buffer), or 0 for an unknown mode.
int refillBufferedStream(BufferedStream* stream, int mode);
int getStoredBytes(const BufferedStream* stream);
int getStreamStatus(const BufferedStream* stream);
// Reads a token up to the first of two delimiters into token (tokenSize bytes,
// terminated): 2 the first delimiter ended it, 1 the second, -1 too long, -2
// no more data, or the failing refill result.
int tokenizeStream(BufferedStream* stream, char first, char second, char* token, int tokenSize,
                   int mode);

// A table presenting the buffered stream: context the stream, read and write
// the buffered calls (flags 0), close closeBufferedStream (frees the stream),
// open a no-op (the stream is open from creation), destroy empty.
StreamOps bufferedStreamOps(BufferedStream* stream);
