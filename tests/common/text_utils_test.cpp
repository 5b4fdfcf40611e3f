// 64-bit text conversions, trimming and the line stream.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/text_utils.h"
#include "scratch_dir.h"
#include "test_files.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The whole text must be one optional sign and decimal digits, with white space only around them.
// A single stray character makes the result 0 rather than the number read so far, so "12a" does
// not give 12.
TEST(AToDovInt64, ReadsTheAcceptedFormAndNothingElse) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    // Zero stands both for the number and for rejected text, so callers cannot tell them apart.
    // Too many digits are not rejected but wrap: 9223372036854775808 is 2^63 and becomes the
    // minimum, and 2^64 + 1 becomes 1.
    const Case cases[] = {
        {" -42 ", -42},
        {"+7", 7},
        {"007", 7},
        {"\t\n\v\f\r 5\r\n", 5},
        {"0", 0},
        {"-0", 0},
        {"12a", 0},
        {"1 2", 0},
        {"-", 0},
        {"+", 0},
        {"", 0},
        {"   ", 0},
        {"- 5", 0},
        {"+-1", 0},
        {"--1", 0},
        {"0x10", 0},
        {"5\xa0", 0},  // a byte above 0x7F is no white space
        {"\xa0"
         "5",
         0},
        // Limits, and texts beyond them read modulo 2^64.
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775807", kMin + 1},
        {"9223372036854775808", kMin},
        {"18446744073709551615", -1},
        {"18446744073709551616", 0},
        {"18446744073709551617", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(aToDovInt64(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(aToDovInt64(nullptr), 0);
}

// Exactly sized heap buffers, so the sanitizer build catches any overrun.
std::unique_ptr<char[]> exactBuffer(std::size_t size) {
    auto buffer = std::make_unique<char[]>(size);
    std::memset(buffer.get(), 'X', size);
    return buffer;
}

// The minimum has no positive counterpart in 64 bits, so negating it as a signed value would
// overflow; its row guards that case. With its sign it takes 20 characters plus the terminator,
// the longest text the buffer must hold.
TEST(DovInt64toA, WritesDigitsAndReturnsTheEnd) {
    struct Case {
        int64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {-1, "-1"},
        {10, "10"},
        {-1000000, "-1000000"},
        {kMax, "9223372036854775807"},
        {kMin, "-9223372036854775808"},
        {kMin + 1, "-9223372036854775807"},
    };
    for (const Case& c : cases) {
        auto buffer = exactBuffer(kDovInt64TextSize);
        char* end = dovInt64toA(buffer.get(), c.value);
        EXPECT_STREQ(buffer.get(), c.text);
        // The returned pointer stands on the terminator, so a caller can append there without
        // measuring the text.
        EXPECT_EQ(end, buffer.get() + std::strlen(c.text));
        EXPECT_EQ(*end, '\0');
        // Round trip through the reader.
        EXPECT_EQ(aToDovInt64(buffer.get()), c.value);
    }
}

// Values from 2^63 upwards would come out negative if they passed through the signed writer. The
// maximum fills 20 digits.
TEST(DovUInt64toA, WritesAllTwentyDigits) {
    struct Case {
        uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {9, "9"},
        {uint64_t{1} << 63, "9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
    };
    for (const Case& c : cases) {
        auto buffer = exactBuffer(kDovUInt64TextSize);
        char* end = dovUInt64toA(buffer.get(), c.value);
        EXPECT_STREQ(buffer.get(), c.text);
        EXPECT_EQ(end, buffer.get() + std::strlen(c.text));
    }
}

// The value is changed in place and the upper 32 bits are returned after the top bit is cleared.
// They are therefore at most 0x7FFFFFFF and never negative, which leaves -1 free to report a null
// pointer.
TEST(NormalizeUInt64, ClearsTheTopBitAndReturnsTheHighWord) {
    struct Case {
        uint64_t value;
        uint64_t normalized;
        int high;
    };
    const Case cases[] = {
        {0xFFFFFFFFFFFFFFFFu, 0x7FFFFFFFFFFFFFFFu, 0x7FFFFFFF},
        {0x8000000000000001u, 1, 0},
        {0x0000000100000000u, 0x0000000100000000u, 1},
        {0x12345678ABCDEF01u, 0x12345678ABCDEF01u, 0x12345678},
    };
    for (const Case& c : cases) {
        uint64_t value = c.value;
        EXPECT_EQ(normalizeUInt64(&value), c.high);
        EXPECT_EQ(value, c.normalized);
    }
    EXPECT_EQ(normalizeUInt64(nullptr), -1);
}

TEST(DovTrim, RemovesWhiteSpaceAtBothEnds) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    // White space inside the text stays, and the byte 0xA0 is not treated as white space, matching
    // the number reader.
    const Case cases[] = {
        {"\t a b \n", "a b"}, {"   ", ""},      {"", ""},
        {"abc", "abc"},       {"  abc", "abc"}, {"abc\r\n", "abc"},
        {"\v\fx", "x"},       {"a\tb", "a\tb"}, {"\xa0x\xa0", "\xa0x\xa0"},
    };
    for (const Case& c : cases) {
        // Trimming works in place and needs a writable copy, since the table holds literals.
        std::string text = c.text;
        dov_trim(text.data());
        // Compared as a C string because the std::string keeps its old length when the characters
        // inside it are shortened.
        EXPECT_STREQ(text.c_str(), c.trimmed) << '"' << c.text << '"';
    }
    dov_trim(nullptr);
}

// ---- Line stream ------------------------------------------------------------

class KerConfStream : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = wextest::makeScratchDir("kcf").string(); }
    // The files go first, as rmdir removes only an empty directory.
    void TearDown() override {
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(dir_.c_str());
    }
    // Records the path for TearDown; a file created in another way would keep the directory from
    // being removed.
    std::string writeFile(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        wextest::writeFile(path, content);
        files_.push_back(path);
        return path;
    }
    // Only creates the stream object. The file is opened by the stream's own open call, and the
    // caller must release the result with closeKerConfFileStream.
    static StreamOps* open(const std::string& path) {
        return newKerConfFileStream(path.c_str(), static_cast<int>(path.size()));
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// A read returns the text length plus one for the terminator, so "key=value" gives 10 and an empty
// line gives 1, which keeps it distinct from the end of the file.
TEST_F(KerConfStream, ReadsLinesWithoutAnyWhiteSpace) {
    const std::string longLine(1500, 'x');
    const std::string line999(999, 'y');
    const std::string path = writeFile(
        "lines.cfg", "key = value\n\n\t a b\tc \r\n" + longLine + "\n" + line999 + "\nlast");
    struct Expected {
        int result;
        std::string text;
    };
    // The 1500 characters arrive as 999 + 501. A line of exactly 999 fills its piece before the
    // line end is read, so one extra empty line follows. The last line counts even without a line
    // end, and reading past the end keeps giving STREAM_END.
    const Expected expected[] = {
        {10, "key=value"},
        {1, ""},
        {4, "abc"},
        {1000, std::string(999, 'x')},  // a longer line comes in pieces of 999
        {502, std::string(501, 'x')},
        {1000, line999},
        {1, ""},  // the line end left over from the 999 characters
        {5, "last"},
        {STREAM_END, ""},
        {STREAM_END, ""},
    };
    StreamOps* stream = open(path);
    ASSERT_NE(stream, nullptr);
    // The stream offers no destroy function; closeKerConfFileStream frees it instead.
    EXPECT_EQ(stream->destroy, nullptr);
    ASSERT_EQ(stream->open(stream->context), 0);
    for (const Expected& e : expected) {
        char buffer[kKerConfBufferSize];
        const int result = stream->read(stream->context, buffer, sizeof buffer, 0);
        ASSERT_EQ(result, e.result);
        // At the end of the file only the result is checked, not the buffer.
        if (result > 0) {
            EXPECT_EQ(std::string(buffer), e.text);
        }
    }
    EXPECT_EQ(stream->write(stream->context, "a", 1, 0), STREAM_ERROR);
    EXPECT_EQ(stream->close(stream->context), 0);
    closeKerConfFileStream(stream);
}

// A buffer of 4 leaves room for three characters per read. The space counts towards them before it
// is removed, so " de" yields "de" and the "f" follows by itself.
TEST_F(KerConfStream, ShortBufferGetsShorterPiecesWithNothingLost) {
    const std::string path = writeFile("short.cfg", "abc def\n");
    StreamOps* stream = open(path);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->open(stream->context), 0);
    std::vector<std::string> pieces;
    auto buffer = exactBuffer(4);
    int result = 0;
    while ((result = stream->read(stream->context, buffer.get(), 4, 0)) > 0) {
        EXPECT_EQ(result, static_cast<int>(std::strlen(buffer.get())) + 1);
        pieces.emplace_back(buffer.get());
    }
    EXPECT_EQ(result, STREAM_END);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "de", "f"}));
    // A size of 0 has no room even for the terminator and is an error, not the end.
    EXPECT_EQ(stream->read(stream->context, buffer.get(), 0, 0), STREAM_ERROR);
    stream->close(stream->context);
    closeKerConfFileStream(stream);
}

TEST_F(KerConfStream, FailuresAreReportedAsErrors) {
    // Missing file.
    StreamOps* missing = open(dir_ + "/missing.cfg");
    // Creating a stream does not look for the file, so a missing one shows up only at open.
    // Reading or closing after that failed open is an error too.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->open(missing->context), STREAM_ERROR);
    char buffer[kKerConfBufferSize];
    EXPECT_EQ(missing->read(missing->context, buffer, sizeof buffer, 0), STREAM_ERROR);
    EXPECT_EQ(missing->close(missing->context), STREAM_ERROR);
    closeKerConfFileStream(missing);

    // A directory opens but cannot be read: an error, not the end.
    StreamOps* directory = open(dir_);
    ASSERT_NE(directory, nullptr);
    ASSERT_EQ(directory->open(directory->context), 0);
    EXPECT_EQ(directory->read(directory->context, buffer, sizeof buffer, 0), STREAM_ERROR);
    directory->close(directory->context);
    closeKerConfFileStream(directory);

    // A null path or a negative length gives no stream at all.
    EXPECT_EQ(newKerConfFileStream(nullptr, 3), nullptr);
    EXPECT_EQ(newKerConfFileStream("x", -1), nullptr);
    closeKerConfFileStream(nullptr);
}

TEST_F(KerConfStream, UsesOnlyThePathLengthGivenAndFreesAnOpenFile) {
    const std::string path = writeFile("a.cfg", "one\n");
    const std::string longer = path + ".unused";
    // The text continues past the given length, so opening succeeds only if the suffix is ignored.
    StreamOps* stream = newKerConfFileStream(longer.c_str(), static_cast<int>(path.size()));
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->open(stream->context), 0);
    char buffer[kKerConfBufferSize];
    EXPECT_EQ(stream->read(stream->context, buffer, sizeof buffer, 0), 4);
    EXPECT_STREQ(buffer, "one");
    // Reopening starts again at the first line.
    ASSERT_EQ(stream->open(stream->context), 0);
    // The 4 is "one" plus its terminator again; without a restart the read would give STREAM_END,
    // as the file has a single line.
    EXPECT_EQ(stream->read(stream->context, buffer, sizeof buffer, 0), 4);
    // Freed without close: the leak checker of the sanitizer build would
    // report the file if it stayed open.
    closeKerConfFileStream(stream);
}

}  // namespace
