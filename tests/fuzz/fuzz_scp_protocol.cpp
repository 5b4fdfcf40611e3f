// The service protocol's line and field decoding over any answer body: lines
// from a stream read in pieces of any size, entity decoding of whole lines and
// of '|' fields, table tags, number lists and the status line.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/list.h"
#include "fuzz_memory_stream.h"
#include "fuzz_support.h"
#include "net/scp_protocol.h"

namespace {

// Lets unique_ptr release a StringBuffer through its own free function, also on an early return
// from a check.
struct BufferFree {
    void operator()(StringBuffer* b) const noexcept { freeStringBuffer(b); }
};
using Buffer = std::unique_ptr<StringBuffer, BufferFree>;
struct ListFree {
    void operator()(List* l) const noexcept { deleteList(l); }
};
using ListPtr = std::unique_ptr<List, ListFree>;

// The view covers the counted size, so zero bytes inside a line stay visible. It is valid only
// while the buffer is neither changed nor freed.
std::string_view textOf(const StringBuffer* b) {
    return {getString(b), static_cast<size_t>(getSize(b))};
}

// The invariant of a StringBuffer between calls: the size lies within the capacity, a zero byte
// follows the last byte, and the cursor points at that zero byte.
void checkTerminated(const StringBuffer* b) {
    FUZZ_CHECK(getSize(b) >= 0 && getSize(b) <= b->capacity);
    FUZZ_CHECK(getString(b)[getSize(b)] == '\0');
    FUZZ_CHECK(b->cursor == getString(b) + getSize(b));
}

// Decoding and tokenizing change their buffer, so they get a copy and the fetched line stays
// intact for the other checks. The copy starts at 64, so longer lines also exercise growth.
Buffer copyOf(std::string_view text) {
    Buffer b(newStringBuffer(64));
    FUZZ_CHECK(b != nullptr);
    FUZZ_CHECK(appendString(b.get(), text.data(), static_cast<int>(text.size())) ==
               static_cast<int>(text.size()));
    return b;
}

// A decoded text encodes and decodes back to itself.
void checkRoundTrip(const char* decoded) {
    const size_t length = std::strlen(decoded);
    // Reserves six encoded bytes for each decoded one, plus eight spare: a text of 10 bytes gets
    // 68. That fits an entity as long as &quot; for each character.
    std::vector<char> encoded(length * 6 + 8, '\0');
    FUZZ_CHECK(escape(decoded, encoded.data(), static_cast<int>(encoded.size())) == 0);
    char* again = encoded.data();
    // The decoder takes the address of the pointer and may change it, so the result is read
    // through again and not from the start of encoded.
    const int n = decodeScpToken(&again, static_cast<int>(std::strlen(encoded.data())));
    FUZZ_CHECK(n == static_cast<int>(length) && again != nullptr);
    FUZZ_CHECK(std::memcmp(again, decoded, length) == 0 && again[length] == '\0');
}

// Rebuilds the expected fields from the untouched line and compares them with the tokenizer's
// list. A refused line ends the check early.
void checkFields(std::string_view line) {
    Buffer b = copyOf(line);
    ListPtr fields(createList(sizeof(char*)));
    FUZZ_CHECK(fields != nullptr);
    const int rc = tokenizeBuffer(b.get(), '|', fields.get());
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc != 1) return;
    // The fields are the line's bytes between the separators, none empty; each
    // is a C text, so it ends at a zero byte of its own.
    std::vector<std::string_view> expected;
    // Splits at each bar and keeps empty pieces: "a||b" gives "a", "" and "b". As an accepted line
    // may have no empty field, such a line, or an empty one, has to be refused by the tokenizer.
    for (size_t at = 0;;) {
        const size_t bar = line.find('|', at);
        expected.push_back(line.substr(at, bar == std::string_view::npos ? bar : bar - at));
        if (bar == std::string_view::npos) break;
        at = bar + 1;
    }
    FUZZ_CHECK(entries(fields.get()) == static_cast<int64_t>(expected.size()));
    size_t i = 0;
    for (void* p = getNext(fields.get(), nullptr); p != nullptr; p = getNext(fields.get(), p)) {
        // The list stores char pointers, so p is the address of a slot and has to be dereferenced
        // once to reach the text.
        char* field = *static_cast<char**>(p);
        const size_t length = std::strlen(field);
        const std::string_view bytes = expected[i++];
        FUZZ_CHECK(!bytes.empty());
        FUZZ_CHECK(bytes.substr(0, bytes.find('\0')) == std::string_view(field, length));
        char* token = field;
        const int decoded = decodeScpToken(&token, static_cast<int>(length));
        FUZZ_CHECK(decoded >= -1 && decoded <= static_cast<int>(length));
        if (decoded >= 0 && token != nullptr) {
            FUZZ_CHECK(std::strlen(token) <= static_cast<size_t>(decoded));
            // A decoded length above strlen means that the decoded text holds a zero byte. escape
            // reads a C text and would stop there, so only texts without one are sent through the
            // round trip.
            if (std::strlen(token) == static_cast<size_t>(decoded)) checkRoundTrip(token);
        }
    }
}

void checkStatusLine(const StringBuffer* line) {
    ServiceControlData control{};
    // The fill pattern exposes members the parser forgets to set: ok would be neither 0 nor 1,
    // message would have no terminator, and path would not be empty. On failure, number must have
    // been reset to 0.
    std::memset(&control, 0x5a, sizeof control);
    const int rc = parseServiceControlData(line, &control);
    FUZZ_CHECK(rc == 0 || rc == 1);
    FUZZ_CHECK(rc == 1 || control.number == 0);
    if (rc != 1) return;
    const std::string_view text = textOf(line);
    FUZZ_CHECK(text.starts_with("<response:") && text.ends_with(">"));
    FUZZ_CHECK(control.ok == 0 || control.ok == 1);
    FUZZ_CHECK(std::memchr(control.message, '\0', sizeof control.message) != nullptr);
    FUZZ_CHECK(std::strchr(control.message, ':') == nullptr);
    FUZZ_CHECK(control.path[0] == '\0');
}

void checkLine(const StringBuffer* line) {
    const std::string_view text = textOf(line);
    // A tag needs at least one character between the brackets, so "<a>" is one and "<>" is not.
    FUZZ_CHECK(isTag(line) == (text.size() > 2 && text.front() == '<' && text.back() == '>'));
    if (isEndTableTag(line) == 1) FUZZ_CHECK(isTag(line) == 1 && text.starts_with("</"));
    // The name is cut from the line itself, so the start-table test must agree with isTag:
    // "<rows>" is tested against "rows" and matches, while plain "rows" is tested against "ow" and
    // does not. Lines with a zero byte are left out because the name is passed as a C text.
    if (text.size() > 2 && text.find('\0') == std::string_view::npos) {
        const std::string name(text.substr(1, text.size() - 2));
        FUZZ_CHECK(parseStartTable(line, name.c_str()) == isTag(line));
    }
    checkStatusLine(line);
    checkFields(text);

    Buffer decoded = copyOf(text);
    const int n = decodeScpBuffer(decoded.get());
    FUZZ_CHECK(n >= -1 && n <= static_cast<int>(text.size()));
    if (n >= 0) {
        FUZZ_CHECK(getSize(decoded.get()) == n);
        checkTerminated(decoded.get());
    }

    const std::string copy(text);
    ListPtr numbers(createList(sizeof(int64_t)));
    ListPtr ints(createList(sizeof(int)));
    FUZZ_CHECK(numbers != nullptr && ints != nullptr);
    const int asNumbers = readDovInt64List(copy.c_str(), numbers.get());
    const int asInts = readIntList(copy.c_str(), ints.get());
    FUZZ_CHECK((asNumbers == 0 || asNumbers == 1) && (asInts == 0 || asInts == 1));
    // A single blank is the empty list; any other list has one number per
    // blank-separated field.
    const std::string_view asC(copy.c_str());
    // Counts blanks plus one, up to the first zero byte: "1 2 3" has two blanks and three fields.
    // Two blanks in a row add an empty field, which an accepted list would have to count too.
    const auto fields = static_cast<int64_t>(std::count(asC.begin(), asC.end(), ' ') + 1);
    if (asC == " ") {
        FUZZ_CHECK(asNumbers == 1 && asInts == 1);
        FUZZ_CHECK(entries(numbers.get()) == 0 && entries(ints.get()) == 0);
    } else {
        if (asNumbers == 1) FUZZ_CHECK(entries(numbers.get()) == fields);
        if (asInts == 1) FUZZ_CHECK(entries(ints.get()) == fields);
    }
    int value = 0;
    const int converted = stringToInt(copy.c_str(), &value);
    FUZZ_CHECK(converted == 1 || converted == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the size of each read of the stream.
    wex::fuzz::MemoryStream stream(data + 1, size - 1, data[0] % 16 + 1);
    // The same first byte sets the initial buffer size, 1 to 64, so long lines force it to grow.
    // For 69 the stream gives 69 % 16 + 1 = 6 bytes a read and the buffer starts at 1 + 69 % 64 =
    // 6.
    Buffer line(newStringBuffer(1 + data[0] % 64));
    FUZZ_CHECK(line != nullptr);
    size_t lines = 0;
    for (;;) {
        const int rc = fetchLine(stream.ops(), line.get());
        FUZZ_CHECK(rc == 1 || rc == STREAM_END || rc == STREAM_ERROR);
        checkTerminated(line.get());
        FUZZ_CHECK(getSize(line.get()) <= kScpMaxLineLength);
        // A last line without CR LF is still handed over with the end of the stream.
        if (rc == 1 || getSize(line.get()) > 0) checkLine(line.get());
        if (rc != 1) {
            // The end of the stream may be reported only once all bytes after the first have been
            // taken; a stream error may stop earlier.
            FUZZ_CHECK(rc != STREAM_END || stream.consumed() == size - 1);
            break;
        }
        // Each complete line uses up input, so more lines than bytes would mean that fetchLine no
        // longer advances. This turns an endless loop into a failure.
        FUZZ_CHECK(++lines <= size);
    }
    return 0;
}
