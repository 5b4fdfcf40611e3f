// 64-bit integers as decimal text, white-space trimming in place and the
// read-only line stream over a text file.
#include "common/text_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "wex/unique_file.h"

namespace {

// The C library's space class in the C locale, independent of the current
// locale and safe for bytes above 0x7F.
bool isDovSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDovDigit(char c) {
    return c >= '0' && c <= '9';
}

// Writes the digits of magnitude most significant first, then a NUL.
char* writeDigits(char* out, uint64_t magnitude) {
    char reversed[kDovUInt64TextSize];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *out++ = reversed[--count];
    *out = '\0';
    return out;
}

}  // namespace

int64_t aToDovInt64(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (isDovSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDovDigit(*p)) return 0;
    // Out-of-range texts read modulo 2^64; unsigned arithmetic wraps without
    // undefined behaviour.
    uint64_t value = 0;
    while (isDovDigit(*p)) value = value * 10 + static_cast<uint64_t>(*p++ - '0');
    while (isDovSpace(*p)) ++p;
    if (*p != '\0') return 0;
    if (negative) value = 0 - value;
    return static_cast<int64_t>(value);
}

char* dovInt64toA(char* buffer, int64_t value) {
    if (buffer == nullptr) return nullptr;
    char* out = buffer;
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *out++ = '-';
        // Negating in unsigned arithmetic covers the most negative value.
        magnitude = 0 - magnitude;
    }
    return writeDigits(out, magnitude);
}

char* dovUInt64toA(char* buffer, uint64_t value) {
    if (buffer == nullptr) return nullptr;
    return writeDigits(buffer, value);
}

int normalizeUInt64(uint64_t* value) {
    if (value == nullptr) return -1;
    *value &= ~(uint64_t{1} << 63);
    return static_cast<int>(*value >> 32);
}

std::size_t copyBounded(char* target, std::size_t size, std::string_view text) {
    if (target == nullptr || size == 0) return 0;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
    return n;
}

bool readTextLine(std::FILE* file, std::string& line) {
    line.clear();
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

void dov_trim(char* text) {
    if (text == nullptr) return;
    if (isDovSpace(text[0])) {
        const char* first = text;
        while (isDovSpace(*first)) ++first;
        std::memmove(text, first, std::strlen(first) + 1);
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && isDovSpace(text[length - 1])) --length;
    text[length] = '\0';
}

// ---- Line stream ------------------------------------------------------------

namespace {

struct KerConfContext {
    std::string path;
    wex::UniqueFile file;
};

KerConfContext* kerConfContext(void* context) {
    return static_cast<KerConfContext*>(context);
}

int kerConfOpen(void* context) {
    KerConfContext* stream = kerConfContext(context);
    if (stream == nullptr) return STREAM_ERROR;
    // Close-on-exec: the agent starts children while streams are open.
    stream->file.reset(std::fopen(stream->path.c_str(), "re"));
    return stream->file ? 0 : STREAM_ERROR;
}

int kerConfRead(void* context, char* buffer, int length, int /*flags*/) {
    KerConfContext* stream = kerConfContext(context);
    if (stream == nullptr || !stream->file || buffer == nullptr || length < 1) return STREAM_ERROR;
    // A piece never holds more than the buffer can take with its NUL, so a
    // short buffer gets shorter pieces instead of losing characters.
    const int piece = std::min(kKerConfMaxLine, length - 1);
    std::FILE* file = stream->file.get();
    int consumed = 0;
    int kept = 0;
    while (consumed < piece) {
        const int c = std::getc(file);
        if (c == EOF) break;
        ++consumed;
        if (!isDovSpace(static_cast<char>(c))) buffer[kept++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // A read error is not the end of the file.
    if (std::ferror(file)) return STREAM_ERROR;
    if (consumed == 0) return STREAM_END;
    buffer[kept] = '\0';
    return kept + 1;
}

int kerConfWrite(void* /*context*/, const char* /*buffer*/, int /*length*/, int /*flags*/) {
    return STREAM_ERROR;
}

int kerConfClose(void* context) {
    KerConfContext* stream = kerConfContext(context);
    if (stream == nullptr || !stream->file) return STREAM_ERROR;
    return stream->file.close();
}

}  // namespace

StreamOps* newKerConfFileStream(const char* path, int pathLength) {
    if (path == nullptr || pathLength < 0) return nullptr;
    try {
        auto context = std::make_unique<KerConfContext>();
        context->path.assign(path, strnlen(path, static_cast<std::size_t>(pathLength)));
        auto stream = std::make_unique<StreamOps>();
        stream->open = kerConfOpen;
        stream->read = kerConfRead;
        stream->write = kerConfWrite;
        stream->close = kerConfClose;
        stream->destroy = nullptr;
        stream->context = context.release();
        return stream.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void closeKerConfFileStream(StreamOps* stream) {
    if (stream == nullptr) return;
    // A file the caller did not close is closed here rather than leaked.
    std::unique_ptr<KerConfContext> context(kerConfContext(stream->context));
    std::unique_ptr<StreamOps> record(stream);
}
