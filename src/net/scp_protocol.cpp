// The service protocol's text buffer, line reader, entities, tokenizers,
// number texts, tags and status-line parser.
#include "net/scp_protocol.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "common/text_utils.h"

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
// A null text and an empty text need spellings of their own, since neither leaves a byte on the
// line that could tell them apart.
constexpr std::string_view kEmptyEntity = "&es;";
constexpr std::string_view kNilEntity = "&nil;";
// Longest entity name between '&' and ';'.
constexpr int kMaxEntityName = 4;

// Decoding looks names up in this table while encoding uses the switch in entityOf, so a new
// protected character has to go into both. A name longer than four characters also needs a larger
// kMaxEntityName, or decodeScpToken refuses it.
struct Entity {
    char character;
    std::string_view name;  // between '&' and ';'
};
constexpr Entity kEntities[] = {
    {'\n', "lf"}, {'\r', "cr"}, {'&', "amp"}, {'<', "lt"}, {'>', "gt"}, {'|', "vbar"},
};

// The entity text of a protected character, or empty for any other.
std::string_view entityOf(char c) {
    switch (c) {
        case '\n':
            return "&lf;";
        case '\r':
            return "&cr;";
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '|':
            return "&vbar;";
        default:
            return {};
    }
}

// The view spans size bytes and does not stop at a NUL, so the tag checks compare the whole line.
// A null buffer gives an empty view, which is why those checks need no null test of their own. The
// view is valid only until the buffer changes.
std::string_view viewOf(const StringBuffer* buffer) {
    if (buffer == nullptr || buffer->data == nullptr) return {};
    return {buffer->data.get(), static_cast<std::size_t>(buffer->size)};
}

// A length of 0 never reaches the stream, so bytes may be null then; writeLine relies on this for
// a null text.
int writeAll(StreamOps* stream, const char* bytes, int length) {
    if (length <= 0) return 0;
    return stream->write(stream->context, bytes, length, 0);
}

int writeCrLf(StreamOps* stream) {
    return writeAll(stream, "\r\n", 2);
}

// Skips leading spaces, takes one optional sign and stops at the first character that is not a
// digit. Text without digits still gives 1 with the value 0, so the caller has to tell a real zero
// from no number.
int convertDigits(const char* text, int* value) {
    const char* p = text;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t result = 0;
    // The limit is one above the largest int because the digits are gathered without their sign:
    // "-2147483648" reaches 2147483648 here and is valid once negated, while the same digits
    // without the minus are refused by the check after the loop. Testing after every digit also
    // keeps the 64-bit sum from overflowing on long input.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int>::max()) + 1;
    while (*p >= '0' && *p <= '9') {
        result = result * 10 + (*p - '0');
        // Out of the 32-bit range is not a number rather than a wrapped value.
        if (result > kLimit) return -1;
        ++p;
    }
    if (negative) result = -result;
    if (result > std::numeric_limits<int>::max()) return -1;
    *value = static_cast<int>(result);
    return 1;
}

}  // namespace

StringBuffer* newStringBuffer(int step) {
    // The largest int is refused because the capacity must stay below it, leaving room for the
    // NUL.
    if (step < 1 || step == std::numeric_limits<int>::max()) return nullptr;
    auto* buffer = new (std::nothrow) StringBuffer{};
    if (buffer == nullptr) return nullptr;
    buffer->data.reset(static_cast<char*>(std::malloc(static_cast<std::size_t>(step) + 1)));
    if (buffer->data == nullptr) {
        delete buffer;
        return nullptr;
    }
    buffer->data.get()[0] = '\0';
    buffer->cursor = buffer->data.get();
    buffer->capacity = step;
    buffer->step = step;
    buffer->steps = 1;
    buffer->size = 0;
    return buffer;
}

void freeStringBuffer(StringBuffer* buffer) {
    delete buffer;
}

// Keeps the allocated capacity, so a buffer reused line after line settles at the size of its
// longest line. Pointers to earlier text stay valid but now see the new content.
void resetBuffer(StringBuffer* buffer) {
    if (buffer == nullptr) return;
    buffer->size = 0;
    buffer->cursor = buffer->data.get();
    buffer->data.get()[0] = '\0';
}

// The bytes must not lie inside the buffer itself, because growing may move the block while they
// are still being copied. Size, cursor and the closing NUL are brought up to date before each
// return that follows a copy, so a failed growth leaves a usable buffer.
int appendString(StringBuffer* buffer, const char* bytes, int length) {
    if (buffer == nullptr || length < 0 || (bytes == nullptr && length > 0)) return -3;
    int appended = 0;
    int freeSpace = buffer->capacity - buffer->size;
    if (length > freeSpace) {
        // Fill what is free, then grow by the whole steps the rest needs.
        std::memcpy(buffer->cursor, bytes, static_cast<std::size_t>(freeSpace));
        buffer->size += freeSpace;
        buffer->cursor += freeSpace;
        buffer->data.get()[buffer->size] = '\0';
        appended = freeSpace;
        int remaining = length - freeSpace;
        // Rounds up without adding step to remaining first, which could overflow an int. With step
        // 8, size 5 and capacity 8, appending 20 bytes fills 3, leaves 17 and needs 3 more steps,
        // giving a capacity of 32.
        int64_t moreSteps = remaining / buffer->step + (remaining % buffer->step != 0 ? 1 : 0);
        int64_t newSteps = buffer->steps + moreSteps;
        int64_t newCapacity = newSteps * buffer->step;
        if (newCapacity >= std::numeric_limits<int>::max()) return -3;
        char* grown = static_cast<char*>(
            std::realloc(buffer->data.get(), static_cast<std::size_t>(newCapacity) + 1));
        // A failed realloc leaves the old block allocated, and data still owns it.
        if (grown == nullptr) return -3;
        // realloc has already taken over the old block, so ownership is dropped first; a plain
        // reset would free it a second time.
        static_cast<void>(buffer->data.release());
        buffer->data.reset(grown);
        buffer->steps = static_cast<int>(newSteps);
        buffer->capacity = static_cast<int>(newCapacity);
        buffer->cursor = grown + buffer->size;
    }
    int rest = length - appended;
    if (rest > 0) std::memcpy(buffer->cursor, bytes + appended, static_cast<std::size_t>(rest));
    buffer->size += rest;
    buffer->cursor += rest;
    buffer->data.get()[buffer->size] = '\0';
    return length;
}

int appendStringNullTerminated(StringBuffer* buffer, const char* text) {
    if (text == nullptr) return -3;
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return -3;
    return appendString(buffer, text, static_cast<int>(length));
}

int getSize(const StringBuffer* buffer) {
    return buffer == nullptr ? 0 : buffer->size;
}

char* getString(const StringBuffer* buffer) {
    return buffer == nullptr ? nullptr : buffer->data.get();
}

int stringToInt(const char* text, int* value) {
    if (text == nullptr || value == nullptr) return -1;
    int converted = 0;
    if (convertDigits(text, &converted) != 1) return -1;
    *value = converted;
    // Text without digits also converts to 0, so a zero counts only when the text starts with '0'.
    // This refuses "" and "abc", but also "-0" and " 0".
    if (converted == 0 && text[0] != '0') return -1;
    return 1;
}

int intToString(char* buffer, int value) {
    std::string text = std::to_string(value);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Applies the same zero rule as stringToInt. The value is overwritten even when the result is -1.
int stringToDovInt64(const char* text, int64_t* value) {
    if (text == nullptr || value == nullptr) return -1;
    *value = aToDovInt64(text);
    if (*value == 0 && text[0] != '0') return -1;
    return 1;
}

int dovInt64ToString(char* buffer, int64_t value) {
    dovInt64toA(buffer, value);
    return 1;
}

int dovUInt64ToString(char* buffer, uint64_t value) {
    dovUInt64toA(buffer, value);
    return 1;
}

// Cuts at the whole delimiter string, not at any one of its characters, and returns empty tokens
// instead of skipping them. Pass the text on the first call and null afterwards; the position
// lives in cursor, and the text is modified.
char* scpstrtok(char* text, const char* delimiter, char** cursor) {
    if (cursor == nullptr || delimiter == nullptr) return nullptr;
    if (text != nullptr) *cursor = text;
    char* rest = *cursor;
    if (rest == nullptr || *rest == '\0') return nullptr;
    // An empty delimiter hands out all that is left and moves the cursor to the end, so the next
    // call returns null.
    if (*delimiter == '\0') {
        *cursor = rest + std::strlen(rest);
        return rest;
    }
    char* found = std::strstr(rest, delimiter);
    // Text with no delimiter after it is not returned, and the cursor stays on it. For "ab, cd"
    // and ", " the first call gives "ab" and the second null; a call with an empty delimiter then
    // fetches "cd".
    if (found == nullptr) return nullptr;
    *found = '\0';
    *cursor = found + std::strlen(delimiter);
    return rest;
}

// Reads one byte at a time so that nothing after the CR LF is taken from the stream, leaving what
// follows for the next reader. A CR is held back until the next byte shows whether it ends the
// line: "ab", CR, "c", CR, LF gives "ab", CR, "c". A lone LF is ordinary data.
int fetchLine(StreamOps* stream, StringBuffer* buffer) {
    if (stream == nullptr || buffer == nullptr) return STREAM_ERROR;
    resetBuffer(buffer);
    char byte = 0;
    bool heldCr = false;
    for (;;) {
        int got = stream->read(stream->context, &byte, 1, 0);
        // A read of nothing breaks the stream contract; taken as the end so
        // that the loop cannot spin.
        if (got == 0) got = STREAM_END;
        if (got < 0) {
            // The held CR had no LF after it, so it joins the partial line, which stays in the
            // buffer when the stream's result is returned.
            if (heldCr && appendString(buffer, &kCr, 1) != 1) return 0;
            return got;
        }
        if (heldCr) {
            heldCr = false;
            if (byte == kLf) return 1;
            // The CR was data; the byte after it is not the start of a CR LF.
            if (buffer->size + 2 > kScpMaxLineLength) return STREAM_ERROR;
            if (appendString(buffer, &kCr, 1) != 1) return 0;
            if (appendString(buffer, &byte, 1) != 1) return 0;
            continue;
        }
        if (byte == kCr) {
            heldCr = true;
            continue;
        }
        if (buffer->size + 1 > kScpMaxLineLength) return STREAM_ERROR;
        if (appendString(buffer, &byte, 1) != 1) return 0;
    }
}

int readLineEncoded(StreamOps* stream, StringBuffer* buffer) {
    if (fetchLine(stream, buffer) == 0) return 0;
    return decodeScpBuffer(buffer) < 0 ? 0 : 1;
}

// Empty fields are refused before anything is changed, so a leading, trailing or doubled separator
// leaves the buffer and the list untouched. The tokens point into the buffer and stay usable only
// until it is reset, refilled or grown.
int tokenizeBuffer(StringBuffer* buffer, char separator, List* list) {
    if (buffer == nullptr || list == nullptr || buffer->size == 0) return 0;
    char* data = buffer->data.get();
    int size = buffer->size;
    if (data[0] == separator || data[size - 1] == separator) return 0;
    for (int i = 1; i < size; ++i) {
        if (data[i] == separator && data[i - 1] == separator) return 0;
    }
    char* start = data;
    // Runs one past the last byte so that the final token, which has no separator behind it, is
    // added too. For "a|b" the cuts fall at 1 and 3, the latter on the existing NUL.
    for (int i = 0; i <= size; ++i) {
        if (i == size || data[i] == separator) {
            data[i] = '\0';
            if (append(list, &start) != 0) return 0;
            start = data + i + 1;
        }
    }
    return 1;
}

namespace {

// Fields are separated by exactly one space: an empty text or a doubled space yields an empty
// field, which fails to convert. Values added before a failing field stay in the list.
template <typename Value, typename Convert>
int readNumberList(const char* text, List* list, Convert convert) {
    if (text == nullptr || list == nullptr) return 0;
    // A single space stands for an empty list.
    if (std::strcmp(text, " ") == 0) return 1;
    std::string copy(text);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = copy.find(' ', start);
        std::string field = copy.substr(start, end == std::string::npos ? end : end - start);
        Value value{};
        if (convert(field.c_str(), &value) != 1) return 0;
        if (append(list, &value) != 0) return 0;
        if (end == std::string::npos) return 1;
        start = end + 1;
    }
}

}  // namespace

int readDovInt64List(const char* text, List* list) {
    return readNumberList<int64_t>(text, list, stringToDovInt64);
}

int readIntList(const char* text, List* list) {
    return readNumberList<int>(text, list, stringToInt);
}

// Returns the encoded length, so "a<" counts 5. Each character is a separate write, and a failure
// midway leaves the earlier ones already written.
int writeChunkEncoded(StreamOps* stream, const char* text) {
    if (stream == nullptr) return STREAM_ERROR;
    if (text == nullptr) return writeAll(stream, kNilEntity.data(), kNilEntity.size());
    if (*text == '\0') return writeAll(stream, kEmptyEntity.data(), kEmptyEntity.size());
    int total = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        std::string_view entity = entityOf(*p);
        int written = entity.empty() ? writeAll(stream, p, 1)
                                     : writeAll(stream, entity.data(), entity.size());
        if (written < 0) return written;
        total += written;
    }
    return total;
}

int writeLineEncoded(StreamOps* stream, const char* text) {
    int written = writeChunkEncoded(stream, text);
    if (written < 0) return written;
    int end = writeCrLf(stream);
    if (end < 0) return end;
    return written + end;
}

// Sends the text as it is, so a CR LF inside it would end the line early for the reader; use
// writeLineEncoded for free text.
int writeLine(StreamOps* stream, const char* text) {
    if (stream == nullptr) return STREAM_ERROR;
    std::size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return STREAM_ERROR;
    int written = writeAll(stream, text, static_cast<int>(length));
    if (written < 0) return written;
    int end = writeCrLf(stream);
    if (end < 0) return end;
    return written + end;
}

// Returns 0 on success and 1 when the result does not fit. For example, "a|b" becomes the 8
// characters "a&vbar;b" and needs a size of 9.
int escape(const char* text, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 1;
    // Zeroing the whole buffer supplies the closing NUL for the copy below and leaves an empty
    // string when the text does not fit.
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    std::string encoded;
    if (text == nullptr) {
        encoded = kNilEntity;
    } else if (*text == '\0') {
        encoded = kEmptyEntity;
    } else {
        for (const char* p = text; *p != '\0'; ++p) {
            std::string_view entity = entityOf(*p);
            if (entity.empty()) {
                encoded += *p;
            } else {
                encoded += entity;
            }
        }
    }
    if (encoded.size() + 1 > static_cast<std::size_t>(size)) return 1;
    std::memcpy(buffer, encoded.data(), encoded.size());
    return 0;
}

// Decoding in place works because an entity is longer than the character it stands for, so the
// write position never passes the read position. The byte at index length must be writable, as the
// NUL lands there when nothing was shortened. After -1 the text may already be partly decoded.
int decodeScpToken(char** token, int length) {
    if (token == nullptr || *token == nullptr || length < 0) return -1;
    char* text = *token;
    auto uLength = static_cast<std::size_t>(length);
    // A length of 0 also ends here, since comparing no bytes counts as equal.
    if (uLength <= kEmptyEntity.size() && std::memcmp(text, kEmptyEntity.data(), uLength) == 0) {
        text[0] = '\0';
        return 0;
    }
    if (uLength <= kNilEntity.size() && std::memcmp(text, kNilEntity.data(), uLength) == 0) {
        *token = nullptr;
        return 0;
    }
    int out = 0;
    for (int in = 0; in < length;) {
        if (text[in] != '&') {
            text[out++] = text[in++];
            continue;
        }
        int nameStart = in + 1;
        int end = nameStart;
        while (end < length && text[end] != ';') {
            // Four characters have passed without a ';', so no known name can match; stopping here
            // avoids scanning the rest of the text for a stray '&'.
            if (end - nameStart == kMaxEntityName) return -1;
            ++end;
        }
        if (end == length) return -1;
        std::string_view name(text + nameStart, static_cast<std::size_t>(end - nameStart));
        const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                          [&](const Entity& e) { return e.name == name; });
        if (entity == std::end(kEntities)) return -1;
        // The entity shrinks to one byte: "a&lt;b" with length 6 becomes "a<b" and returns 3.
        text[out++] = entity->character;
        in = end + 1;
    }
    text[out] = '\0';
    return out;
}

int decodeScpBuffer(StringBuffer* buffer) {
    if (buffer == nullptr) return -1;
    char* token = buffer->data.get();
    int decoded = decodeScpToken(&token, buffer->size);
    if (decoded < 0) return -1;
    // A buffer cannot hold a null text, so "&nil;" leaves it empty, just as "&es;" does.
    if (token == nullptr) {
        resetBuffer(buffer);
        return 0;
    }
    buffer->size = decoded;
    buffer->cursor = buffer->data.get() + decoded;
    buffer->data.get()[decoded] = '\0';
    return decoded;
}

// Needs at least one character between the brackets, so "<>" is no tag. End tags such as "</x>"
// pass as well.
int isTag(const StringBuffer* buffer) {
    std::string_view line = viewOf(buffer);
    return line.size() > 2 && line.front() == '<' && line.back() == '>' ? 1 : 0;
}

int isEndTableTag(const StringBuffer* buffer) {
    std::string_view line = viewOf(buffer);
    return line.size() > 3 && line.starts_with("</") && line.back() == '>' ? 1 : 0;
}

int parseStartTable(const StringBuffer* buffer, const char* name) {
    if (name == nullptr) return 0;
    std::string_view line = viewOf(buffer);
    std::string_view wanted(name);
    // The length is compared first, so front, back and substr are never used on a line too short
    // for them. The name must match exactly, including case.
    return line.size() == wanted.size() + 2 && line.front() == '<' && line.back() == '>' &&
                   line.substr(1, wanted.size()) == wanted
               ? 1
               : 0;
}

int parseEndTable(const StringBuffer* buffer, const char* name) {
    if (name == nullptr) return 0;
    std::string_view line = viewOf(buffer);
    std::string_view wanted(name);
    return line.size() == wanted.size() + 3 && line.starts_with("</") && line.back() == '>' &&
                   line.substr(2, wanted.size()) == wanted
               ? 1
               : 0;
}

// Compares with the bare word, without angle brackets.
int isTrueTag(const StringBuffer* buffer) {
    return viewOf(buffer) == "true" ? 1 : 0;
}

// Takes a line such as "<response:0,12,345:done>" apart at its two colons and two commas, giving
// ok 1, code 12, number 345 and message "done". Apart from number, which is cleared at the start,
// the record changes only once every part has been accepted.
int parseServiceControlData(const StringBuffer* buffer, ServiceControlData* control) {
    if (control == nullptr) return 0;
    control->number = 0;
    if (isTag(buffer) != 1) return 0;
    // A NUL inside the line ends the text, as for any C text.
    std::string line(viewOf(buffer).substr(1));
    line.resize(std::strlen(line.c_str()));
    std::size_t first = line.find(':');
    if (first == std::string::npos || line.compare(0, first, "response") != 0 ||
        first != std::strlen("response"))
        return 0;
    std::size_t second = line.find(':', first + 1);
    if (second == std::string::npos) return 0;
    std::string numbers = line.substr(first + 1, second - first - 1);
    std::size_t comma1 = numbers.find(',');
    if (comma1 == std::string::npos) return 0;
    std::size_t comma2 = numbers.find(',', comma1 + 1);
    // Exactly three numbers are required, so a third comma fails the line just as a missing one
    // does.
    if (comma2 == std::string::npos || numbers.find(',', comma2 + 1) != std::string::npos) return 0;
    std::string rcText = numbers.substr(0, comma1);
    std::string statusText = numbers.substr(comma1 + 1, comma2 - comma1 - 1);
    std::string numberText = numbers.substr(comma2 + 1);
    int rc = 0;
    int status = 0;
    int64_t number = 0;
    if (stringToInt(rcText.c_str(), &rc) != 1 || stringToInt(statusText.c_str(), &status) != 1 ||
        stringToDovInt64(numberText.c_str(), &number) != 1)
        return 0;
    std::string rest = line.substr(second + 1);
    // The message may not contain a colon. The closing '>' is tested again because cutting the
    // line at a NUL may have removed the one isTag saw.
    if (rest.find(':') != std::string::npos || rest.empty() || rest.back() != '>') return 0;
    rest.pop_back();
    // A longer message is cut to 255 bytes instead of failing the line, which leaves room for the
    // NUL copied with it.
    if (rest.size() > static_cast<std::size_t>(kScpMessageSize - 1))
        rest.resize(kScpMessageSize - 1);
    control->ok = rc == 0 ? 1 : 0;
    control->code = status;
    control->number = number;
    std::memcpy(control->message, rest.c_str(), rest.size() + 1);
    control->path[0] = '\0';
    return 1;
}
