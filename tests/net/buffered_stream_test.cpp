// Buffered stream over a scripted inner stream: reads across refills, the
// sticky end status, flushes that the inner stream takes in part or refuses.
#include "net/buffered_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// An inner stream whose reads hand out scripted pieces (then the end or a
// scripted failure) and whose writes take at most `writeCap` bytes per call.
struct ScriptedStream {
    // A piece longer than the caller's buffer is handed out over several reads, and two pieces are
    // never joined in one read.
    std::deque<std::string> pieces;
    int endResult = 0;  // read result once the pieces are used up
    int openResult = 0;
    int writeCap = 1 << 30;
    // A negative value turns failures off. With 2, calls 0 and 1 succeed and the third and later
    // ones fail until a test sets the field back.
    int failWritesFrom = -1;  // the write call (counted from 0) from which writes fail
    int reads = 0;
    int writes = 0;
    int opens = 0;
    int closes = 0;
    std::string written;
    // The table points at this very object, so a copied ScriptedStream would still drive the one
    // it was copied from. The tests therefore fill it in place and pass the address of its ops.
    StreamOps ops{this, open, read, write, close, nullptr};

    static ScriptedStream* self(void* context) { return static_cast<ScriptedStream*>(context); }
    static int open(void* context) {
        ++self(context)->opens;
        return self(context)->openResult;
    }
    static int read(void* context, char* buffer, int length, int /*flags*/) {
        ScriptedStream* s = self(context);
        ++s->reads;
        if (s->pieces.empty()) return s->endResult;
        std::string& piece = s->pieces.front();
        const int take = std::min<int>(length, static_cast<int>(piece.size()));
        piece.copy(buffer, static_cast<std::size_t>(take));
        piece.erase(0, static_cast<std::size_t>(take));
        // An emptied piece has to go at once: left in front, it would make the next read return 0,
        // which stands for the end of the stream although more pieces follow.
        if (piece.empty()) s->pieces.pop_front();
        return take;
    }
    static int write(void* context, const char* buffer, int length, int /*flags*/) {
        ScriptedStream* s = self(context);
        // The number is taken before counting, and refused calls count too, so `writes` tells how
        // often the inner stream was asked, not how often it accepted.
        const int call = s->writes++;
        if (s->failWritesFrom >= 0 && call >= s->failWritesFrom) return STREAM_ERROR;
        const int take = std::min(length, s->writeCap);
        s->written.append(buffer, static_cast<std::size_t>(take));
        return take;
    }
    static int close(void* context) {
        ++self(context)->closes;
        return 0;
    }
};

// Owns a buffered stream for the length of a test. It has to be declared after its ScriptedStream,
// so that it is destroyed first and the close reaches an inner stream that still exists.
struct Buffered {
    BufferedStream* stream;
    Buffered(int chunk, int count, ScriptedStream& inner)
        : stream(initBufferStream(chunk, count, &inner.ops)) {}
    // A copy would hold the same pointer, and both destructors would close it.
    Buffered(const Buffered&) = delete;
    Buffered& operator=(const Buffered&) = delete;
    ~Buffered() { closeBufferedStream(stream); }
    // Returns data and status as one string so that a test can compare either: four bytes give
    // "abcd", a result of -6 gives "rc-6". A short read is cut to the bytes received.
    std::string read(int length) const {
        std::string out(static_cast<std::size_t>(length), '\0');
        const int rc = readBufferStr(stream, out.data(), length);
        return rc < 0 ? "rc" + std::to_string(rc) : out.substr(0, static_cast<std::size_t>(rc));
    }
};

TEST(BufferedStream, OpensInnerAndClosesItOnce) {
    ScriptedStream inner;
    {
        // The inner block makes the destructor run before the count of closes is checked.
        Buffered b(4096, 1, inner);
        ASSERT_NE(b.stream, nullptr);
        EXPECT_EQ(inner.opens, 1);
        EXPECT_EQ(b.stream->capacity, 4096);
        EXPECT_EQ(b.stream->buffer.size(), 4097u);
    }
    EXPECT_EQ(inner.closes, 1);
    closeBufferedStream(nullptr);
}

TEST(BufferedStream, FailedOpenGivesNothing) {
    ScriptedStream inner;
    inner.openResult = STREAM_TLS_SETUP_ERROR;
    Buffered b(4096, 1, inner);
    EXPECT_EQ(b.stream, nullptr);
    // An inner stream that failed to open must not be closed. The destructor of `b` still runs
    // here with a null stream, which closeBufferedStream has to accept.
    EXPECT_EQ(inner.closes, 0);
    ScriptedStream other;
    EXPECT_EQ(initBufferStream(0, 1, &other.ops), nullptr);
    EXPECT_EQ(initBufferStream(4096, 1, nullptr), nullptr);
}

// End status and failures are sticky: no further inner reads.
TEST(BufferedStream, ShortReadThenStickyStatus) {
    struct Case {
        const char* name;
        int endResult;
        int expected;
    };
    const Case cases[] = {
        {"end of stream", 0, STREAM_END},
        {"peer ended", STREAM_END, STREAM_END},
        {"socket error", STREAM_ERROR, STREAM_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream inner;
        inner.pieces = {"abcd"};
        inner.endResult = c.endResult;
        Buffered b(4096, 1, inner);
        ASSERT_NE(b.stream, nullptr);
        // Ten bytes are asked for and four arrive: the data is handed over first, while the status
        // met behind it is already stored and becomes the result of the next read.
        EXPECT_EQ(b.read(10), "abcd");
        EXPECT_EQ(getStreamStatus(b.stream), c.expected);
        const std::string status = "rc" + std::to_string(c.expected);
        EXPECT_EQ(b.read(10), status);
        // The count is kept after the status was first returned. One more read must leave it
        // unchanged, which shows that the answer came from the stored status and not from the
        // inner stream.
        const int reads = inner.reads;
        EXPECT_EQ(b.read(1), status);
        EXPECT_EQ(inner.reads, reads);
        resetBufferedStream(b.stream);
        EXPECT_EQ(getStreamStatus(b.stream), 0);
    }
}

// Reads larger than the buffer and one-byte reads both cross refills.
TEST(BufferedStream, ReadsAcrossTheBuffer) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    struct Case {
        int chunk;
        int readSize;
    };
    // The text has 43 characters and comes in pieces of 6, so neither pieces nor buffer sizes line
    // up with the reads. With {4, 1} a piece is fetched as 4 and 2 bytes; with {3, 50} a single
    // read passes through many refills and still comes back short, with 43 bytes.
    const Case cases[] = {{4, 1}, {4, 7}, {5, 5}, {3, 50}, {64, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunk) + "/" + std::to_string(c.readSize));
        ScriptedStream inner;
        for (std::size_t i = 0; i < text.size(); i += 6) inner.pieces.push_back(text.substr(i, 6));
        Buffered b(c.chunk, 1, inner);
        ASSERT_NE(b.stream, nullptr);
        std::string got;
        // The bound ends the test if the end status never comes. The longest case, one byte per
        // read, needs 43 reads and one more for the status.
        for (int i = 0; i < 100; ++i) {
            const std::string piece = b.read(c.readSize);
            // The prefix can stand for a status because "rc" does not occur in the text.
            if (piece.rfind("rc", 0) == 0) {
                EXPECT_EQ(piece, "rc-6");
                break;
            }
            got += piece;
        }
        EXPECT_EQ(got, text);
    }
    ScriptedStream one;
    one.pieces = {std::string(4096, 'a')};
    Buffered b(4096, 1, one);
    // The whole piece fits the buffer, so 4096 one-byte reads must be served by a single inner
    // read.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(b.read(1), "a");
    EXPECT_EQ(one.reads, 1);
}

TEST(BufferedStream, WritesFlushWhenFull) {
    ScriptedStream inner;
    Buffered b(4096, 1, inner);
    const std::string data(5000, 'q');
    // Of the 5000 bytes, 4096 fill the buffer and go out in one inner write; the other 904 stay
    // stored until the flush, which makes the second write.
    EXPECT_EQ(writeBufferStr(b.stream, data.data(), 5000, 0), 5000);
    EXPECT_EQ(inner.writes, 1);
    EXPECT_EQ(inner.written.size(), 4096u);
    EXPECT_EQ(getStoredBytes(b.stream), 904);
    EXPECT_EQ(flushBufferedStream(b.stream), 904);
    EXPECT_EQ(inner.written, data);
    EXPECT_EQ(getStoredBytes(b.stream), 0);
    // Nothing stored: nothing written.
    EXPECT_EQ(flushBufferedStream(b.stream), 0);
    EXPECT_EQ(inner.writes, 2);
}

// An inner stream that takes part of each write, or refuses after some
// progress: nothing is lost or sent twice.
TEST(BufferedStream, PartialFlushesKeepData) {
    struct Case {
        int cap;
        int failFrom;
    };
    // Pairs of write cap and first failing call, for a buffer of 16 bytes. With {3, 2} two writes
    // pass 6 bytes before the third is refused; with {5000, 0} nothing gets out before the first
    // refusal.
    const Case cases[] = {{1, -1}, {3, -1}, {4095, -1}, {3, 2}, {1000, 1}, {5000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cap) + "/" + std::to_string(c.failFrom));
        ScriptedStream inner;
        inner.writeCap = c.cap;
        inner.failWritesFrom = c.failFrom;
        Buffered b(16, 1, inner);
        std::string data;
        for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
        int taken = 0;
        for (int guard = 0; taken < 100 && guard < 10; ++guard) {
            const int rc = writeBufferStr(b.stream, data.data() + taken, 100 - taken, 0);
            // An error means that none of the bytes offered in this call were taken, so the loop
            // offers the same range again. If some had been stored, they would appear twice in the
            // final comparison.
            if (rc < 0) {
                EXPECT_EQ(rc, STREAM_ERROR);
                EXPECT_EQ(getStoredBytes(b.stream), 16);
                inner.failWritesFrom = -1;  // the transport recovers
                continue;
            }
            taken += rc;
        }
        ASSERT_EQ(taken, 100);
        if (c.failFrom >= 0) inner.failWritesFrom = -1;
        int rc = flushBufferedStream(b.stream);
        // 100 is no multiple of 16, so the last bytes are still in the buffer when the loop ends
        // and need this flush.
        EXPECT_GT(rc, 0);
        EXPECT_EQ(inner.written, data);
    }

    // A failing flush keeps the unsent bytes for the next flush.
    ScriptedStream inner;
    inner.writeCap = 4;
    inner.failWritesFrom = 1;
    Buffered b(64, 1, inner);
    ASSERT_EQ(writeBufferStr(b.stream, "0123456789", 10, 0), 10);
    // The first write takes "0123" and the second is refused. The flush reports the error, not the
    // 4 bytes sent, so a caller learns what is left from getStoredBytes. The next flush returns
    // its own 6 bytes, not the total of 10.
    EXPECT_EQ(flushBufferedStream(b.stream), STREAM_ERROR);
    EXPECT_EQ(inner.written, "0123");
    EXPECT_EQ(getStoredBytes(b.stream), 6);
    inner.failWritesFrom = -1;
    EXPECT_EQ(flushBufferedStream(b.stream), 6);
    EXPECT_EQ(inner.written, "0123456789");
}

TEST(BufferedStream, GrowFlagCollectsWithoutWriting) {
    ScriptedStream inner;
    Buffered b(4096, 1, inner);
    const std::string data(10000, 'g');
    EXPECT_EQ(writeBufferStr(b.stream, data.data(), 10000, kBufferGrow), 10000);
    EXPECT_EQ(inner.writes, 0);
    // 4096 doubled once is 8192, still short of the 10000 bytes; doubled again it is 16384.
    EXPECT_EQ(b.stream->capacity, 16384);
    EXPECT_EQ(getStoredBytes(b.stream), 10000);
    EXPECT_EQ(flushBufferedStream(b.stream), 10000);
    EXPECT_EQ(inner.written, data);
}

TEST(BufferedStream, OpsTablePresentsTheStream) {
    ScriptedStream inner;
    inner.pieces = {"xyz"};
    // Held as a plain pointer and not in Buffered, because the close through the table below
    // already frees the stream and the destructor would do so again.
    BufferedStream* stream = initBufferStream(8, 2, &inner.ops);
    ASSERT_NE(stream, nullptr);
    StreamOps ops = bufferedStreamOps(stream);
    EXPECT_EQ(ops.context, stream);
    EXPECT_EQ(ops.destroy, nullptr);
    EXPECT_EQ(ops.write(ops.context, "hi", 2, 0), 2);
    EXPECT_EQ(flushBufferedStream(stream), 2);
    EXPECT_EQ(inner.written, "hi");
    char buffer[3];
    EXPECT_EQ(ops.read(ops.context, buffer, 3, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_EQ(ops.close(ops.context), 0);  // frees the stream, closes the inner one
    EXPECT_EQ(inner.closes, 1);
}

TEST(BufferedStream, Tokenize) {
    struct Case {
        const char* name;
        std::deque<std::string> pieces;
        int chunk;
        int mode;
        std::vector<std::pair<int, std::string>> expected;
    };
    const Case cases[] = {
        {"lines",
         {"key=val\nk2=v2\n"},
         64,
         0,
         {{2, "key"}, {1, "val"}, {2, "k2"}, {1, "v2"}, {0, ""}, {-2, ""}}},
        {"split pieces", {"ke", "y=v", "al\n"}, 8, 0, {{2, "key"}, {1, "val"}}},
        {"keep delimiter", {"ab=cd"}, 16, kTokenKeepDelimiter, {{2, "ab"}, {2, ""}}},
        {"too long for buffer", {"abcdefghij"}, 4, 0, {{-1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream inner;
        inner.pieces = c.pieces;
        Buffered b(c.chunk, 1, inner);
        // The calls share one stream, so the entries are consecutive results. 2 means the token
        // ended at '=', 1 at the line end, 0 that the stream ended, -2 that it was asked again
        // after that, and -1 that a token did not fit. With the delimiter kept, the second call
        // meets the same '=' at once and gives an empty token.
        for (const auto& [result, token] : c.expected) {
            char out[32];
            EXPECT_EQ(tokenizeStream(b.stream, '=', '\n', out, sizeof out, c.mode), result);
            if (result > 0) {
                EXPECT_EQ(std::string(out), token);
            }
        }
    }
    ScriptedStream inner;
    inner.pieces = {"abcdef="};
    Buffered b(64, 1, inner);
    char small[4];
    // The stream's buffer holds "abcdef" easily, but the caller's four bytes do not, so the output
    // size is checked separately from the buffer size.
    EXPECT_EQ(tokenizeStream(b.stream, '=', '\n', small, sizeof small, 0), -1);
}

TEST(BufferedStream, RefillModes) {
    ScriptedStream inner;
    inner.pieces = {"abcd", "efgh"};
    Buffered b(4, 1, inner);
    // An unknown mode returns 0 without reading: the next call still finds "abcd".
    EXPECT_EQ(refillBufferedStream(b.stream, 99), 0);
    EXPECT_EQ(refillBufferedStream(b.stream, kRefillReset), 4);
    EXPECT_EQ(refillBufferedStream(b.stream, kRefillCompact), -1);  // full, nothing read
    EXPECT_EQ(b.read(2), "ab");
    // Reading "ab" freed two bytes. Compacting keeps "cd" and makes room for "ef", so the
    // following read of four crosses the old and the new data in order.
    EXPECT_EQ(refillBufferedStream(b.stream, kRefillCompact), 2);
    EXPECT_EQ(b.read(4), "cdef");
}

}  // namespace
