// Lumlog's growable text buffer.
#include "lumlog/cx_stringbuff.h"

#include <climits>
#include <cstring>

#include "lumlog/zel.h"
#include "pon/convert.h"
#include "pon/mbstring.h"

namespace {

// Builds text in a heap block that grows on demand and keeps it zero-terminated once storage
// exists. A zeroed buffer owns no storage; the first request through cxStringBuffHasCapacity
// allocates it. Length leaves out the terminator while capacity includes it, so a write of n bytes
// needs length + n + 1. Appends and inserts reserve room first, then write, then update the
// length, while code-set changes fill a second buffer and swap it in. The storage belongs to the
// buffer until it is taken or discarded.
constexpr int kWideCharBytes = 4;   // room pon_wctomb may use for one character
constexpr int kUtf8MaxBytes = 6;    // longest sequence of the six-byte form
constexpr int kDecimalDigits = 20;  // digits of the largest unsigned 64-bit value
constexpr char kEbcdicZero = static_cast<char>(0xF0);
constexpr char kEbcdicMinus = static_cast<char>(0x60);
// Output room per input byte of the code-set changes.
constexpr int kFromUtf8Factor = 2;
constexpr int kToUtf8Factor = 3;
// Retries with doubled room when a conversion filled its whole output limit.
constexpr int kChangeRetries = 3;

void terminate(CxStringBuff* buff) {
    buff->data[buff->length] = '\0';
}

// Room comes first because growing may move the block, so the destination is computed only
// afterwards. For the same reason the source bytes must not lie inside this buffer. With n of 0 a
// fresh buffer still gets storage and holds an empty string.
int appendBytes(CxStringBuff* buff, const char* bytes, int n) {
    if (cxStringBuffHasCapacity(buff, n) == 0) return 0;
    std::memcpy(buff->data + buff->length, bytes, static_cast<std::size_t>(n));
    buff->length += n;
    terminate(buff);
    return 1;
}

// Decimal digits of a magnitude, most significant first, with an optional sign.
int appendDecimal(CxStringBuff* buff, std::uint64_t magnitude, bool negative, char zero,
                  char minus) {
    if (buff == nullptr) return 0;
    // Digits are filled from the right, since the remainders yield the lowest digit first. For
    // -305 the loop stores 5, 0 and 3, the sign goes in front, and the index ends at 17 of 21,
    // leaving 4 bytes to append. The extra byte is for the sign.
    char digits[kDecimalDigits + 1];
    int at = static_cast<int>(sizeof digits);
    // Testing after the body makes a magnitude of 0 produce one digit rather than nothing.
    do {
        digits[--at] = static_cast<char>(zero + static_cast<char>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[--at] = minus;
    return appendBytes(buff, digits + at, static_cast<int>(sizeof digits) - at);
}

// For a negative value, inverting the bits and adding 1 gives the distance from zero: -5 inverts
// to 4 and becomes 5.
std::uint64_t magnitudeOf(std::int64_t value) {
    // Unsigned arithmetic, so the most negative value keeps all its digits.
    return value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
}

using Converter = int (*)(pon_cs_t, const char*, int, char*, int);

// Converts into a separate buffer, so a failed conversion leaves the caller's text and storage as
// they were. Length bounds the input, so zero bytes inside the text are passed on too.
int changeCodeSet(pon_cs_t codeSet, CxStringBuff* buff, Converter convert, int factor) {
    if (buff == nullptr) return 0;
    if (buff->data == nullptr) return 1;  // nothing to convert
    // Computed in a wider type because length times factor can exceed the range of int.
    long long room = static_cast<long long>(buff->length) * factor;
    for (int attempt = 0;; ++attempt) {
        if (room > INT_MAX - 2) return 0;
        CxStringBuff next{};
        if (cxStringBuffHasCapacity(&next, static_cast<int>(room)) == 0) return 0;
        // One byte is held back from the converter so that the terminator always fits.
        const int limit = next.capacity - 1;
        const int written = convert(codeSet, buff->data, buff->length, next.data, limit);
        if (written < 0 || written >= next.capacity) {
            CxStringBuffDiscard(&next);
            return 0;
        }
        if (written == limit && buff->length > 0) {
            // The output may have been cut at the limit: try again with more room
            // rather than lose the end of the text.
            CxStringBuffDiscard(&next);
            if (attempt == kChangeRetries) return 0;
            room = static_cast<long long>(next.capacity) * 2;
            continue;
        }
        next.length = written;
        terminate(&next);
        // The old block is released only once the new text is complete; the assignment then hands
        // over the new block, so next must not be discarded after it.
        ZelMemoryFree(buff->data);
        *buff = next;
        return 1;
    }
}

}  // namespace

// Ensures space for n more bytes plus the terminator, allocating on first use. On failure,
// existing text stays valid. Pointers obtained earlier may dangle after a successful call, because
// the block can move.
int cxStringBuffHasCapacity(CxStringBuff* buff, int n) {
    if (buff == nullptr || n < 0) return 0;
    if (buff->data == nullptr) {
        auto* data = static_cast<char*>(ZelMemoryMalloc(CX_STRING_BUFF_FIRST_CAPACITY));
        if (data == nullptr) return 0;
        buff->data = data;
        buff->capacity = CX_STRING_BUFF_FIRST_CAPACITY;
        buff->length = 0;
        data[0] = '\0';
    }
    const long long needed = static_cast<long long>(buff->length) + n + 1;
    if (buff->capacity >= needed) return 1;
    // Doubling continues until the capacity is strictly above the need. A buffer packed to 10
    // bytes with 9 characters, asked for 10 more, needs 20 and goes from 10 through 20 to 40.
    long long capacity = buff->capacity;
    while (capacity <= needed) capacity *= 2;
    if (capacity > INT_MAX) return 0;
    auto* data =
        static_cast<char*>(ZelMemoryRealloc(buff->data, static_cast<std::size_t>(capacity)));
    // A failed reallocation leaves the old block allocated, so the buffer's fields are changed
    // only after this check.
    if (data == nullptr) return 0;
    buff->data = data;
    buff->capacity = static_cast<int>(capacity);
    return 1;
}

// Only the low eight bits count: 0x141 appends 0x41. A zero byte is stored and counted in the
// length.
int CxStringBuffAppendChar(CxStringBuff* buff, int ch) {
    const char byte = static_cast<char>(ch & 0xFF);
    return buff == nullptr ? 0 : appendBytes(buff, &byte, 1);
}

int CxStringBuffAppendStr(CxStringBuff* buff, const char* text) {
    if (buff == nullptr || text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT_MAX)) return 0;
    return appendBytes(buff, text, static_cast<int>(length));
}

// Takes at most n bytes, stopping early at a terminator; -1 means the whole string. Room for all n
// bytes is reserved before the text is measured, so a large n can fail even for a short text.
int CxStringBuffAppendStrN(CxStringBuff* buff, const char* text, int n) {
    if (buff == nullptr || text == nullptr || n < -1) return 0;
    if (n == -1) return CxStringBuffAppendStr(buff, text);
    if (cxStringBuffHasCapacity(buff, n) == 0) return 0;
    const auto length = static_cast<int>(strnlen(text, static_cast<std::size_t>(n)));
    return appendBytes(buff, text, length);
}

// A negative maxBytes means no limit. The limit covers only bytes added by this call, and reaching
// it still returns 1. If a character fails to convert, those before it remain appended.
int CxStringBuffAppendWStrN(CxStringBuff* buff, pon_cs_t codeSet, const pon_wchar_t* wideText,
                            int maxBytes) {
    if (buff == nullptr || wideText == nullptr) return 0;
    long long appended = 0;
    for (const pon_wchar_t* p = wideText; *p != 0; ++p) {
        char bytes[kWideCharBytes];
        const int n = pon_wctomb(codeSet, bytes, *p);
        if (n < 0 || n > kWideCharBytes) return 0;
        // Stops before a character that would not fit whole, so none is split: with a limit of 5
        // and three-byte characters, one is kept.
        if (maxBytes >= 0 && appended + n > maxBytes) break;
        if (appendBytes(buff, bytes, n) == 0) return 0;
        appended += n;
    }
    return 1;
}

// Accepts each non-negative value, including those above 0x10FFFF, which is why five- and six-byte
// forms occur. Zero becomes a single zero byte.
int CxStringBuffAppendUTF32Char(CxStringBuff* buff, std::int32_t codePoint) {
    if (buff == nullptr || codePoint < 0) return 0;
    const auto cp = static_cast<std::uint32_t>(codePoint);
    char bytes[kUtf8MaxBytes];
    int n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        return appendBytes(buff, bytes, 1);
    }
    if (cp < 0x800) {
        n = 2;
    } else if (cp < 0x10000) {
        n = 3;
    } else if (cp < 0x200000) {
        n = 4;
    } else if (cp < 0x4000000) {
        n = 5;
    } else {
        n = 6;
    }
    static constexpr unsigned char kLead[kUtf8MaxBytes + 1] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    std::uint32_t rest = cp;
    // Fills continuation bytes from the last, six bits at a time, leaving the top bits for the
    // lead byte. For 0x20AC, n is 3: the loop stores 0xAC, then 0x82, and the remaining 2 joins
    // 0xE0 as 0xE2.
    for (int i = n - 1; i > 0; --i) {
        bytes[i] = static_cast<char>(0x80 | (rest & 0x3F));
        rest >>= 6;
    }
    bytes[0] = static_cast<char>(kLead[n] | rest);
    return appendBytes(buff, bytes, n);
}

int CxStringBuffAppendUCS2Char(CxStringBuff* buff, pon_wchar_t ch) {
    return CxStringBuffAppendUTF32Char(buff, static_cast<std::int32_t>(ch));
}

int CxStringBuffAppendInt32(CxStringBuff* buff, std::int32_t value) {
    return CxStringBuffAppendInt64(buff, value);
}

int CxStringBuffAppendInt64(CxStringBuff* buff, std::int64_t value) {
    return appendDecimal(buff, magnitudeOf(value), value < 0, '0', '-');
}

int CxStringBuffAppendUInt64(CxStringBuff* buff, std::uint64_t value) {
    return appendDecimal(buff, value, false, '0', '-');
}

// Only the number is written in EBCDIC; text already in the buffer is not converted. 42 appends
// 0xF4 0xF2.
int CxStringBuffAppendEBCDICInt64(CxStringBuff* buff, std::int64_t value) {
    return appendDecimal(buff, magnitudeOf(value), value < 0, kEbcdicZero, kEbcdicMinus);
}

int CxStringBuffInsertStr(CxStringBuff* buff, const char* text, int position) {
    if (buff == nullptr || text == nullptr || position < 0 || position > buff->length) return 0;
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT_MAX)) return 0;
    const int n = static_cast<int>(length);
    if (cxStringBuffHasCapacity(buff, n) == 0) return 0;
    char* at = buff->data + position;
    // The tail overlaps its destination, hence memmove, and the extra byte carries the terminator
    // along. Inserting "XY" at 1 in "abcd" moves "bcd" and its terminator to offset 3, giving
    // "aXYbcd".
    std::memmove(at + n, at, static_cast<std::size_t>(buff->length - position) + 1);
    std::memcpy(at, text, length);
    buff->length += n;
    return 1;
}

// Ownership of the block passes to the caller, and the buffer becomes empty and reusable. Returns
// null if nothing was ever allocated.
char* CxStringBuffTakeStr(CxStringBuff* buff) {
    if (buff == nullptr) return nullptr;
    char* data = buff->data;
    *buff = CxStringBuff{};
    return data;
}

// The buffer keeps ownership, so the pointer holds only until the storage is moved or released.
char* CxStringBuffPeekStr(CxStringBuff* buff) {
    return buff == nullptr ? nullptr : buff->data;
}

char* CxStringBuffCopyStr(CxStringBuff* buff) {
    return buff == nullptr ? nullptr : ZelStringDup(buff->data);
}

// Empties the text but keeps the capacity, so refilling can avoid a new allocation.
char* CxStringBuffRestart(CxStringBuff* buff) {
    if (buff == nullptr) return nullptr;
    buff->length = 0;
    if (buff->data != nullptr) buff->data[0] = '\0';
    return buff->data;
}

// Returns the buffer itself when storage was released and null when there was none, so null is not
// an error here.
CxStringBuff* CxStringBuffDiscard(CxStringBuff* buff) {
    if (buff == nullptr) return nullptr;
    const bool freed = buff->data != nullptr;
    ZelMemoryFree(buff->data);
    *buff = CxStringBuff{};
    return freed ? buff : nullptr;
}

// Trims storage to the text plus terminator, or releases it when the text is empty. A result of 0
// also covers a buffer that is already tight, and in each 0 case the text is unchanged.
int CxStringBuffPack(CxStringBuff* buff) {
    if (buff == nullptr) return 0;
    if (buff->length == 0) {
        CxStringBuffDiscard(buff);
        return 1;
    }
    if (buff->capacity == buff->length + 1) return 0;
    auto* data = static_cast<char*>(
        ZelMemoryRealloc(buff->data, static_cast<std::size_t>(buff->length) + 1));
    if (data == nullptr) return 0;
    buff->data = data;
    buff->capacity = buff->length + 1;
    return 1;
}

int CxStringBuffChangeFromUTF8(pon_cs_t codeSet, CxStringBuff* buff) {
    return changeCodeSet(codeSet, buff, &pon_from_utf8, kFromUtf8Factor);
}

int CxStringBuffChangeToUTF8(pon_cs_t codeSet, CxStringBuff* buff) {
    return changeCodeSet(codeSet, buff, &pon_to_utf8, kToUtf8Factor);
}

int cxStringBuffAppendRepeat(CxStringBuff* buff, char ch, std::int64_t count) {
    // The range is checked in 64 bits, before the narrowing below could alter the count.
    if (buff == nullptr || count < 0 || count > INT_MAX) return 0;
    const int n = static_cast<int>(count);
    if (cxStringBuffHasCapacity(buff, n) == 0) return 0;
    std::memset(buff->data + buff->length, ch, static_cast<std::size_t>(n));
    buff->length += n;
    terminate(buff);
    return 1;
}
