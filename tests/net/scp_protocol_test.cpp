// Protocol encoding: text buffer growth, the line reader, entities,
// tokenizers, number texts, tags and the status-line parser.
#include "net/scp_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memory_stream.h"

namespace {

// Drives the protocol text layer from tables of inputs and expected results, without a network.
// Text goes in either through a StringBuffer filled by bufferWith or through a MemoryStream, whose
// input feeds the line readers and whose recorded writes show what the encoders sent. Results come
// back as return codes, buffer contents or list elements, which the tests copy into standard
// containers before comparing. BufferPtr and ListPtr give the C-style records an owner, so an
// assertion that leaves a test early still frees them.
struct BufferFree {
    void operator()(StringBuffer* b) const { freeStringBuffer(b); }
};
using BufferPtr = std::unique_ptr<StringBuffer, BufferFree>;
struct ListFree {
    void operator()(List* l) const { deleteList(l); }
};
using ListPtr = std::unique_ptr<List, ListFree>;

// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns one. The small default step makes longer texts grow the buffer while it is filled.
BufferPtr bufferWith(const std::string& text, int step = 16) {
    BufferPtr buffer(newStringBuffer(step));
    EXPECT_EQ(appendString(buffer.get(), text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    return buffer;
}

// Built from the stored size, not up to the first NUL, so a line of a, NUL, b is compared with all
// three bytes.
std::string textOf(const StringBuffer* buffer) {
    return std::string(getString(buffer), static_cast<std::size_t>(getSize(buffer)));
}

using nettest::MemoryStream;

TEST(StringBufferTest, GrowsByWholeStepsAndStaysTerminated) {
    struct Case {
        int step;
        std::vector<std::string> appends;
        // Equals step times steps in these rows. The terminator is not counted: four characters
        // fit a step of 4 with capacity 4.
        int capacity;
        int steps;
    };
    // Growth follows the total length, not the number of appends. With step 10 the lengths 1 and 9
    // fill the first step exactly, and the eleventh character adds a second one, giving 20. Empty
    // pieces add nothing.
    const Case cases[] = {
        {4, {"0123456789"}, 12, 3}, {4, {"0123"}, 4, 1},
        {4, {"012", "345"}, 8, 2},  {4, {"01234"}, 8, 2},
        {1, {"", "abc", ""}, 3, 3}, {10, {"a", "bcdefghij", "k"}, 20, 2},
    };
    for (const Case& c : cases) {
        BufferPtr buffer(newStringBuffer(c.step));
        ASSERT_NE(buffer, nullptr);
        std::string expected;
        for (const auto& piece : c.appends) {
            EXPECT_EQ(appendString(buffer.get(), piece.data(), static_cast<int>(piece.size())),
                      static_cast<int>(piece.size()));
            expected += piece;
        }
        EXPECT_EQ(buffer->capacity, c.capacity) << c.step;
        EXPECT_EQ(buffer->steps, c.steps) << c.step;
        EXPECT_EQ(getSize(buffer.get()), static_cast<int>(expected.size()));
        // The cursor has to sit on the terminator, just past the text.
        EXPECT_EQ(buffer->cursor, getString(buffer.get()) + expected.size());
        EXPECT_STREQ(getString(buffer.get()), expected.c_str());
        // A reset drops the text but keeps the memory, so the capacity checked below is still the
        // grown one.
        resetBuffer(buffer.get());
        EXPECT_EQ(getSize(buffer.get()), 0);
        EXPECT_STREQ(getString(buffer.get()), "");
        EXPECT_EQ(buffer->capacity, c.capacity);
    }
    EXPECT_EQ(newStringBuffer(0), nullptr);
    BufferPtr buffer(newStringBuffer(4));
    // A negative length is refused with -3 and leaves the buffer usable: the next append on it
    // succeeds and returns 5, without the terminator.
    EXPECT_EQ(appendString(buffer.get(), "x", -1), -3);
    EXPECT_EQ(appendStringNullTerminated(buffer.get(), "hello"), 5);
    // Called directly because unique_ptr skips its deleter for a null pointer, so BufferPtr would
    // not reach this case.
    freeStringBuffer(nullptr);
}

TEST(FetchLineTest, SplitsAtCrLfOnly) {
    struct Step {
        // 1 means a line that ended in CR LF. STREAM_END comes with whatever was left at the end
        // of input, possibly nothing.
        int result;
        // Compared after an error too, because the characters read before it stay in the buffer.
        std::string text;
    };
    struct Case {
        std::string input;
        // What the stream reports once its input is used up. The reader turns a plain 0 into
        // STREAM_END, but passes STREAM_ERROR on.
        int endResult;
        std::vector<Step> steps;
    };
    // A lone CR or LF is data. After a CR the next character is taken with it: in CR CR LF the
    // second CR is used up as the follower of the first, so the LF finds no open CR and all three
    // characters stay in the text.
    const Case cases[] = {
        {"ab\r\ncd", STREAM_END, {{1, "ab"}, {STREAM_END, "cd"}}},
        {"a\rb\r\n", STREAM_END, {{1, "a\rb"}, {STREAM_END, ""}}},
        {"\r\r\n", STREAM_END, {{STREAM_END, "\r\r\n"}}},
        {"a\nb\r\n\r\n", STREAM_END, {{1, "a\nb"}, {1, ""}, {STREAM_END, ""}}},
        {"ab\r", STREAM_END, {{STREAM_END, "ab\r"}}},
        {"ab", STREAM_ERROR, {{STREAM_ERROR, "ab"}}},
        {"ab", 0, {{STREAM_END, "ab"}}},
        {"", STREAM_END, {{STREAM_END, ""}}},
        {std::string("a\0b\r\n", 5), STREAM_END, {{1, std::string("a\0b", 3)}}},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        stream.input = c.input;
        stream.endResult = c.endResult;
        // Step 2 forces growth within short lines. The buffer is shared by the steps of a case, so
        // fetchLine has to clear it first: the second read gives "cd", not "abcd".
        BufferPtr buffer(newStringBuffer(2));
        for (const Step& step : c.steps) {
            EXPECT_EQ(fetchLine(&stream.ops, buffer.get()), step.result) << c.input;
            EXPECT_EQ(textOf(buffer.get()), step.text) << c.input;
        }
    }
}

TEST(FetchLineTest, LongLinesFailBeyondTheBound) {
    struct Case {
        std::size_t length;
        int result;
    };
    // The bound is inclusive and leaves out the closing CR LF, so exactly kScpMaxLineLength
    // characters still pass and one more fails.
    const Case cases[] = {
        {static_cast<std::size_t>(kScpMaxLineLength), 1},
        {static_cast<std::size_t>(kScpMaxLineLength) + 1, STREAM_ERROR},
        {static_cast<std::size_t>(kScpMaxLineLength) * 3, STREAM_ERROR},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        stream.input = std::string(c.length, 'x') + "\r\n";
        BufferPtr buffer(newStringBuffer(1024));
        EXPECT_EQ(fetchLine(&stream.ops, buffer.get()), c.result) << c.length;
        EXPECT_LE(getSize(buffer.get()), kScpMaxLineLength);
    }
    // A CR kept as data counts towards the bound as well.
    MemoryStream stream;
    // The data is (bound - 1) + 1 + 1 = bound + 1 characters. If the kept CR were not counted, the
    // line would be exactly at the bound and pass.
    stream.input = std::string(static_cast<std::size_t>(kScpMaxLineLength) - 1, 'x') + "\rx\r\n";
    BufferPtr buffer(newStringBuffer(1024));
    EXPECT_EQ(fetchLine(&stream.ops, buffer.get()), STREAM_ERROR);
}

TEST(ScpstrtokTest, WholeDelimiterTokens) {
    struct Case {
        std::string text;
        std::string delimiter;
        std::vector<std::string> tokens;  // until none
        std::string rest;                 // what the cursor points at at the end
    };
    // A token needs a delimiter after it. In "a|b|c" the calls give "a", "b" and then null, with
    // the cursor left on "c" for the caller to pick up. An empty delimiter hands out the whole
    // text once.
    const Case cases[] = {
        {"a|b|c", "|", {"a", "b"}, "c"},
        {"a||b", "||", {"a"}, "b"},
        {"|x|", "|", {"", "x"}, ""},
        {"abc", "", {"abc"}, ""},
        {"", "|", {}, ""},
        {"a<>b<>", "<>", {"a", "b"}, ""},
    };
    for (const Case& c : cases) {
        // scpstrtok takes a mutable char pointer, so each text is copied into writable, terminated
        // storage.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        char* cursor = nullptr;
        std::vector<std::string> tokens;
        // Only the first call passes the text; null means go on from the cursor.
        for (char* token = scpstrtok(text.data(), c.delimiter.c_str(), &cursor); token != nullptr;
             token = scpstrtok(nullptr, c.delimiter.c_str(), &cursor))
            tokens.emplace_back(token);
        EXPECT_EQ(tokens, c.tokens) << c.text;
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(std::string(cursor), c.rest) << c.text;
    }
    // With neither a text nor a saved position there is nothing to continue, and the result is
    // null.
    char* cursor = nullptr;
    EXPECT_EQ(scpstrtok(nullptr, "|", &cursor), nullptr);
}

TEST(EntitiesTest, WriteChunkEncodedProtectsEveryEntity) {
    struct Case {
        const char* text;
        std::string written;
        // Plain characters go out one write each and an entity goes out as one write: "a|b&c"
        // takes 5, for a, &vbar;, b, &amp; and c.
        int writeCalls;
    };
    // Empty and null texts get marks of their own so a reader can tell them apart. A literal
    // "&es;" has its ampersand escaped and cannot be taken for the mark. The semicolon itself is
    // not escaped.
    const Case cases[] = {
        {"a|b&c", "a&vbar;b&amp;c", 5},
        {"\n\r&<>|", "&lf;&cr;&amp;&lt;&gt;&vbar;", 6},
        {"", "&es;", 1},
        {nullptr, "&nil;", 1},
        {"plain text;", "plain text;", 11},
        {"&es;", "&amp;es;", 4},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        EXPECT_EQ(writeChunkEncoded(&stream.ops, c.text), static_cast<int>(c.written.size()));
        EXPECT_EQ(stream.written(), c.written);
        EXPECT_EQ(static_cast<int>(stream.writes.size()), c.writeCalls);

        MemoryStream line;
        EXPECT_EQ(writeLineEncoded(&line.ops, c.text), static_cast<int>(c.written.size()) + 2);
        EXPECT_EQ(line.written(), c.written + "\r\n");

        // Exactly the encoded length plus the terminator. This size succeeds with 0, and one byte
        // less is refused with 1.
        std::vector<char> escaped(c.written.size() + 1);
        EXPECT_EQ(escape(c.text, escaped.data(), static_cast<int>(escaped.size())), 0);
        EXPECT_EQ(std::string(escaped.data()), c.written);
        EXPECT_EQ(escape(c.text, escaped.data(), static_cast<int>(escaped.size()) - 1), 1);
    }
    EXPECT_EQ(escape("x", nullptr, 10), 1);

    MemoryStream raw;
    // writeLine sends the text as it is, so the bar is not escaped, and an empty text gives a bare
    // CR LF without the &es; mark.
    EXPECT_EQ(writeLine(&raw.ops, "a|b"), 5);
    EXPECT_EQ(raw.written(), "a|b\r\n");
    MemoryStream empty;
    EXPECT_EQ(writeLine(&empty.ops, ""), 2);
    EXPECT_EQ(empty.written(), "\r\n");
}

TEST(EntitiesTest, WriteFailuresStopAtTheFirst) {
    struct Case {
        // Zero-based index of the write that fails. For writeLineEncoded, 3 is the line end, after
        // a, b and c have gone out.
        int failAt;
        int (*call)(StreamOps*, const char*);
    };
    const Case cases[] = {
        {0, writeChunkEncoded}, {2, writeChunkEncoded}, {0, writeLineEncoded},
        {3, writeLineEncoded},  {0, writeLine},         {1, writeLine},
    };
    for (const Case& c : cases) {
        MemoryStream stream;
        stream.failAt = c.failAt;
        EXPECT_EQ(c.call(&stream.ops, "abc"), STREAM_ERROR) << c.failAt;
        // The failing write is not recorded, so a count equal to failAt shows that nothing was
        // sent after it.
        EXPECT_EQ(static_cast<int>(stream.writes.size()), c.failAt);
    }
}

TEST(EntitiesTest, DecodeScpToken) {
    struct Case {
        std::string token;
        // The decoded length, or -1 for a malformed token. An empty text and nil both give 0, and
        // only the token pointer tells them apart.
        int result;
        bool nil;
        std::string decoded;
    };
    // The marks &es; and &nil; stand for a whole token, so "&es;x" is refused. Decoding is a
    // single pass: "&amp;es;" becomes "&es;" and stops there. Unknown names, an empty name and a
    // missing semicolon are errors.
    const Case cases[] = {
        {"x&lt;y", 3, false, "x<y"},    {"&lf;&cr;&amp;&lt;&gt;&vbar;", 6, false, "\n\r&<>|"},
        {"&es;", 0, false, ""},         {"", 0, false, ""},
        {"&nil;", 0, true, ""},         {"plain", 5, false, "plain"},
        {"a&xx;b", -1, false, ""},      {"a&abcde;", -1, false, ""},
        {"a&lt", -1, false, ""},        {"a&", -1, false, ""},
        {"&;", -1, false, ""},          {"&es;x", -1, false, ""},
        {"&amp;es;", 4, false, "&es;"},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.token.begin(), c.token.end());
        text.push_back('\0');
        // Passed by address, because a nil token is reported by setting this pointer to null.
        char* token = text.data();
        EXPECT_EQ(decodeScpToken(&token, static_cast<int>(c.token.size())), c.result) << c.token;
        if (c.result < 0) continue;
        if (c.nil) {
            EXPECT_EQ(token, nullptr) << c.token;
        } else {
            ASSERT_NE(token, nullptr) << c.token;
            EXPECT_EQ(std::string(token), c.decoded) << c.token;
        }
    }
}

TEST(EntitiesTest, EveryByteSurvivesEncodeAndDecode) {
    std::string all;
    // Starts at 1 because writeChunkEncoded takes a NUL-terminated text, which a zero byte would
    // end.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    MemoryStream stream;
    ASSERT_GT(writeChunkEncoded(&stream.ops, all.c_str()), 0);
    BufferPtr buffer = bufferWith(stream.written());
    // Decoding shrinks the buffer in place: the six escaped characters alone take 27 bytes when
    // encoded. Size and cursor therefore have to move back to the 255 decoded bytes.
    EXPECT_EQ(decodeScpBuffer(buffer.get()), static_cast<int>(all.size()));
    EXPECT_EQ(textOf(buffer.get()), all);
    EXPECT_EQ(buffer->cursor, getString(buffer.get()) + all.size());

    // A buffer has no null state, so nil leaves it empty and looks the same as an empty text.
    BufferPtr nil = bufferWith("&nil;");
    EXPECT_EQ(decodeScpBuffer(nil.get()), 0);
    EXPECT_EQ(getSize(nil.get()), 0);
    BufferPtr bad = bufferWith("a&bad;");
    EXPECT_EQ(decodeScpBuffer(bad.get()), -1);
}

TEST(EntitiesTest, ReadLineEncoded) {
    MemoryStream stream;
    stream.input = "a&vbar;b\r\nlast&lt;";
    BufferPtr buffer(newStringBuffer(8));
    // The result here is only success or failure: 1 for a decoded line, also for the last one
    // without CR LF, where fetchLine alone would give STREAM_END.
    EXPECT_EQ(readLineEncoded(&stream.ops, buffer.get()), 1);
    EXPECT_EQ(textOf(buffer.get()), "a|b");
    EXPECT_EQ(readLineEncoded(&stream.ops, buffer.get()), 1);  // the end still delivers
    EXPECT_EQ(textOf(buffer.get()), "last<");
    MemoryStream bad;
    bad.input = "&zz;\r\n";
    // The line itself is read in full; the unknown entity in it makes the call fail.
    EXPECT_EQ(readLineEncoded(&bad.ops, buffer.get()), 0);
}

TEST(TokenizeTest, SplitsFieldsAndRejectsEmptyOnes) {
    struct Case {
        std::string line;
        int result;
        std::vector<std::string> fields;
    };
    // Unlike scpstrtok, the text after the last delimiter counts as a field, so "a|" fails because
    // its second field is empty.
    const Case cases[] = {
        {"a|b|c", 1, {"a", "b", "c"}},
        {"single", 1, {"single"}},
        {"a||b", 0, {}},
        {"|a", 0, {}},
        {"a|", 0, {}},
        {"", 0, {}},
        {"|", 0, {}},
    };
    for (const Case& c : cases) {
        BufferPtr buffer = bufferWith(c.line);
        // The elements are char pointers, so the address that getNext returns is read as a char**
        // below.
        ListPtr list(createList(sizeof(char*)));
        EXPECT_EQ(tokenizeBuffer(buffer.get(), '|', list.get()), c.result) << c.line;
        if (c.result != 1) continue;
        std::vector<std::string> fields;
        for (void* p = getNext(list.get(), nullptr); p != nullptr; p = getNext(list.get(), p))
            fields.emplace_back(*static_cast<char**>(p));
        EXPECT_EQ(fields, c.fields) << c.line;
    }
}

TEST(NumberListTest, ReadsBlankSeparatedNumbers) {
    struct Case {
        const char* text;
        int result;
        std::vector<int64_t> values;
    };
    // One blank separates two numbers, so the second blank in "1  2" leaves an empty number and
    // fails. A single blank is a valid empty list, but an empty text is not.
    const Case cases[] = {
        {" ", 1, {}},     {"1 2 3", 1, {1, 2, 3}}, {"-5 0 9000000000", 1, {-5, 0, 9000000000}},
        {"1 x 3", 0, {}}, {"1  2", 0, {}},         {"", 0, {}},
    };
    for (const Case& c : cases) {
        ListPtr list(createList(sizeof(int64_t)));
        EXPECT_EQ(readDovInt64List(c.text, list.get()), c.result) << c.text;
        if (c.result != 1) continue;
        std::vector<int64_t> values;
        for (void* p = getNext(list.get(), nullptr); p != nullptr; p = getNext(list.get(), p))
            values.push_back(*static_cast<int64_t*>(p));
        EXPECT_EQ(values, c.values) << c.text;
    }
    ListPtr ints(createList(sizeof(int)));
    EXPECT_EQ(readIntList("7 -8", ints.get()), 1);
    EXPECT_EQ(entries(ints.get()), 2);
    EXPECT_EQ(*static_cast<int*>(getNext(ints.get(), nullptr)), 7);
    // 9000000000 fits the 64-bit list above but not an int, and the reader fails instead of
    // cutting it down.
    ListPtr tooBig(createList(sizeof(int)));
    EXPECT_EQ(readIntList("1 9000000000", tooBig.get()), 0);
}

TEST(ConversionTest, TextToNumbers) {
    struct Case {
        const char* text;
        int result;
        int value;  // when converted
    };
    // Leading blanks, a sign and trailing characters are accepted, as in "+3x". Zero is the
    // special case: "0" converts, while " 0" and "-0" are refused like texts without a number.
    // Values outside the int range fail as well.
    const Case ints[] = {
        {"0", 1, 0},
        {"42", 1, 42},
        {"  -7", 1, -7},
        {"+3x", 1, 3},
        {"abc", -1, 0},
        {"", -1, 0},
        {" 0", -1, 0},
        {"-0", -1, 0},
        {"2147483647", 1, 2147483647},
        {"-2147483648", 1, -2147483647 - 1},
        {"2147483648", -1, 0},
        {"99999999999999999999", -1, 0},
    };
    for (const Case& c : ints) {
        // A start value that no row expects, so a conversion that reports success without storing
        // anything is noticed.
        int value = 12345;
        EXPECT_EQ(stringToInt(c.text, &value), c.result) << c.text;
        if (c.result == 1) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    struct Case64 {
        const char* text;
        int result;
        int64_t value;
    };
    const Case64 longs[] = {
        {"-12", 1, -12},
        {"0", 1, 0},
        {"x", -1, 0},
        {"9223372036854775807", 1, INT64_MAX},
    };
    for (const Case64& c : longs) {
        int64_t value = 77;
        EXPECT_EQ(stringToDovInt64(c.text, &value), c.result) << c.text;
        // Checked on failure too: the 64-bit version has to store 0 for "x", replacing the 77.
        EXPECT_EQ(value, c.value) << c.text;
    }
    // INT64_MIN and UINT64_MAX both need 20 characters, so the size has to allow at least 21 with
    // the terminator.
    char text[kScpInt64TextSize];
    EXPECT_EQ(dovInt64ToString(text, INT64_MIN), 1);
    EXPECT_STREQ(text, "-9223372036854775808");
    EXPECT_EQ(dovUInt64ToString(text, UINT64_MAX), 1);
    EXPECT_STREQ(text, "18446744073709551615");
    // The longest int text has 11 characters, sign included, plus the terminator.
    char small[kScpIntTextSize];
    EXPECT_EQ(intToString(small, -2147483647 - 1), 1);
    EXPECT_STREQ(small, "-2147483648");
}

TEST(TagTest, TagShapes) {
    struct Case {
        std::string line;
        int tag, endTag, startHw, endHw, trueTag;
    };
    // A tag needs both brackets and something between them. "</>" is a tag but has no name, so it
    // is not an end tag. Names are compared whole: "<hwx>" does not start "hw", and the blank in
    // "</hw >" makes it the end of another name.
    const Case cases[] = {
        {"<hw>", 1, 0, 1, 0, 0},   {"</hw>", 1, 1, 0, 1, 0}, {"<>", 0, 0, 0, 0, 0},
        {"</>", 1, 0, 0, 0, 0},    {"<hwx>", 1, 0, 0, 0, 0}, {"hw", 0, 0, 0, 0, 0},
        {"<hw", 0, 0, 0, 0, 0},    {"true", 0, 0, 0, 0, 1},  {"true ", 0, 0, 0, 0, 0},
        {"</hw >", 1, 1, 0, 0, 0}, {"", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // One buffer serves all five calls, so a check that changed the text would upset those
        // after it.
        BufferPtr buffer = bufferWith(c.line);
        EXPECT_EQ(isTag(buffer.get()), c.tag) << c.line;
        EXPECT_EQ(isEndTableTag(buffer.get()), c.endTag) << c.line;
        EXPECT_EQ(parseStartTable(buffer.get(), "hw"), c.startHw) << c.line;
        EXPECT_EQ(parseEndTable(buffer.get(), "hw"), c.endHw) << c.line;
        EXPECT_EQ(isTrueTag(buffer.get()), c.trueTag) << c.line;
    }
}

TEST(StatusLineTest, Grammar) {
    struct Case {
        std::string line;
        int result;
        // Derived from the first number of the line: 0 gives 1, and the 3 in the second row gives
        // 0.
        int ok;
        int code;
        int64_t number;
        std::string message;
    };
    // Longer than the message field keeps: the first 255 characters survive, and the line is still
    // accepted.
    const std::string longMessage(300, 'm');
    // The shape is a name, exactly three numbers and a message, split at colons. A colon inside
    // the message therefore breaks the line, and so does an empty number, while an empty message
    // is fine. The name has to match exactly, neither a letter longer nor shorter.
    const Case cases[] = {
        {"<response:0,6,1000:time>", 1, 1, 6, 1000, "time"},
        {"<response:3,17,-5:plug in again>", 1, 0, 17, -5, "plug in again"},
        {"<response:0,0,0:>", 1, 1, 0, 0, ""},
        {"<response:0,0,9223372036854775807:x>", 1, 1, 0, INT64_MAX, "x"},
        {"<response:0,0,0:" + longMessage + ">", 1, 1, 0, 0, longMessage.substr(0, 255)},
        {"<response:0,6,1000:ti:me>", 0, 0, 0, 0, ""},
        {"<response:0,6:time>", 0, 0, 0, 0, ""},
        {"<response:0,6,1,2:time>", 0, 0, 0, 0, ""},
        {"<response:x,6,1000:time>", 0, 0, 0, 0, ""},
        {"<response:0,y,1000:time>", 0, 0, 0, 0, ""},
        {"<response:0,6,z:time>", 0, 0, 0, 0, ""},
        {"<response:0,6,:time>", 0, 0, 0, 0, ""},
        {"<response:0,6,1000>", 0, 0, 0, 0, ""},
        {"<responses:0,6,1000:time>", 0, 0, 0, 0, ""},
        {"<respons:0,6,1000:time>", 0, 0, 0, 0, ""},
        {"response:0,6,1000:time", 0, 0, 0, 0, ""},
        {"<response:0,6,1000:time", 0, 0, 0, 0, ""},
        {"", 0, 0, 0, 0, ""},
        {"<>", 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        BufferPtr buffer = bufferWith(c.line);
        ServiceControlData control{};
        // Leftovers of an earlier reply. The parser has to clear them, or a caller could take the
        // old number or path for part of the new answer.
        control.number = 99;
        std::memcpy(control.path, "previous", sizeof "previous");
        EXPECT_EQ(parseServiceControlData(buffer.get(), &control), c.result) << c.line;
        if (c.result != 1) {
            // A rejected line must not leave the old 99 behind.
            EXPECT_EQ(control.number, 0) << c.line;
            continue;
        }
        EXPECT_EQ(control.ok, c.ok) << c.line;
        EXPECT_EQ(control.code, c.code) << c.line;
        EXPECT_EQ(control.number, c.number) << c.line;
        EXPECT_EQ(std::string(control.message), c.message) << c.line;
        EXPECT_STREQ(control.path, "") << c.line;
    }
}

}  // namespace
