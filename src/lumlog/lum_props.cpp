// Typed property values of Lumlog (texts in maps read and written as bool,
// char, integers and floating values) and the token iterator over name lists.
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "chain.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

// Turns property texts into typed values and back, and walks delimited name lists. Typed reads
// look up the map's own text without copying it and parse it, with found telling a real zero from
// a missing or malformed value. Typed stores format a temporary text, put it in the map and free
// it. The token iterator is a small value passed by copy: reading a token does not advance it, so
// callers loop over has-next, get and next, and free each token.
const char* skipBlanks(const char* text) {
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)) != 0) ++text;
    return text;
}

// A leading decimal integer as scanf's %d / %lld read it: blanks, an optional
// sign, digits; what follows is ignored. Out of range is not a number.
template <class T>
T parseInteger(const char* text, bool* found) {
    // Cleared first so that each early return reports failure; found itself may be null.
    if (found != nullptr) *found = false;
    if (text == nullptr) return 0;
    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* end = p + std::strlen(p);
    // Parse the magnitude as unsigned so that the most negative value fits.
    unsigned long long magnitude = 0;
    // from_chars takes no sign for an unsigned type, so "--5" fails here after the first sign was
    // consumed. "12abc" stops after 12 and succeeds.
    const auto [stop, error] = std::from_chars(p, end, magnitude);
    if (error != std::errc{} || stop == p) return 0;
    using U = unsigned long long;
    // The negative side reaches one further: for 32 bits the limit is 2147483647, or 2147483648
    // after a minus sign.
    const U limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1U
                             : static_cast<U>(std::numeric_limits<T>::max());
    if (magnitude > limit) return 0;
    if (found != nullptr) *found = true;
    if (!negative) return static_cast<T>(magnitude);
    // The minimum is returned directly because its magnitude has no positive counterpart in T. For
    // 64 bits, 9223372036854775808 does not fit long long, so negating it below would not work.
    if (magnitude == limit) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<long long>(magnitude));
}

// Shares the found handling between float and double; convert is strtof or strtod, so float texts
// are rounded once, straight to float.
template <class T, class Convert>
T parseFloating(const char* text, bool* found, Convert convert) {
    if (found != nullptr) *found = false;
    if (text == nullptr) return 0;
    char* stop = nullptr;
    const T value = convert(text, &stop);
    // An unmoved stop means no number was read. Trailing text is ignored, so "1.5x" gives 1.5.
    if (stop == text) return 0;
    if (found != nullptr) *found = true;
    return value;
}

// A new text made by snprintf, sized exactly.
__attribute__((format(printf, 1, 2))) char* formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char* text = nullptr;
    if (length >= 0) {
        // The length excludes the terminator: "42" measures 2 and needs 3 bytes.
        text = static_cast<char*>(ZelMemoryMalloc(static_cast<std::size_t>(length) + 1));
        if (text != nullptr) {
            std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
        }
    }
    va_end(again);
    return text;
}

// Stores a text made by the library and frees it.
int putOwned(LumStringToStringMap* map, const char* key, char* text) {
    // A failed allocation in the formatter arrives here as null and is reported as not stored.
    if (text == nullptr) return 0;
    const int stored = LumSetMapProp(map, key, text);
    ZelMemoryFree(text);
    return stored;
}

// Returns the map's own text, not a copy, so it must be neither freed nor kept past a change to
// the entry.
const char* peek(LumStringToStringMap* map, const char* key) {
    LumStringToStringMapIter node = lumIntlStringToStringMapGetNode(map, key);
    return node == nullptr ? nullptr : node->element;
}

bool isDelimiter(const char* delimiters, char c) {
    // strchr also finds the terminator of delimiters, so without the first test the skipping loop
    // would run past the end of the text.
    return c != '\0' && std::strchr(delimiters, c) != nullptr;
}

bool hasDelimiters(const char* delimiters) {
    return delimiters != nullptr && *delimiters != '\0';
}

const char* skipDelimiters(LumStrTokIter it) {
    const char* p = it.position;
    if (hasDelimiters(it.delimiters)) {
        while (isDelimiter(it.delimiters, *p)) ++p;
    }
    return p;
}

std::size_t tokenLength(LumStrTokIter it, const char* start) {
    // With no delimiters each character is a token of its own: "abc" gives "a", "b" and "c".
    if (!hasDelimiters(it.delimiters)) return *start == '\0' ? 0 : 1;
    std::size_t n = 0;
    while (start[n] != '\0' && !isDelimiter(it.delimiters, start[n])) ++n;
    return n;
}

}  // namespace

// ---- Conversions of texts ----

int lumPropStrToBool(const char* text, bool* found) {
    if (found != nullptr) *found = false;
    if (text == nullptr) return 0;
    if (ZelStringICmp(text, "true") == 0) {
        if (found != nullptr) *found = true;
        return 1;
    }
    // "false" and an unknown text both return 0; only found tells them apart.
    if (ZelStringICmp(text, "false") == 0) {
        if (found != nullptr) *found = true;
    }
    return 0;
}

char lumPropStrToChar(const char* text, bool* found) {
    // An empty text counts as found and gives '\0'.
    if (found != nullptr) *found = text != nullptr;
    return text == nullptr ? '\0' : text[0];
}

std::int32_t lumPropStrToInt32(const char* text, bool* found) {
    return parseInteger<std::int32_t>(text, found);
}

std::int64_t lumPropStrToInt64(const char* text, bool* found) {
    return parseInteger<std::int64_t>(text, found);
}

float lumPropStrToFloat32(const char* text, bool* found) {
    return parseFloating<float>(text, found,
                                [](const char* t, char** e) { return std::strtof(t, e); });
}

double lumPropStrToFloat64(const char* text, bool* found) {
    return parseFloating<double>(text, found,
                                 [](const char* t, char** e) { return std::strtod(t, e); });
}

char* lumPropBoolToStr(int value) {
    // Only 1 gives "true"; another nonzero value such as 2 is stored as "false".
    return ZelStringDup(value == 1 ? "true" : "false");
}

char* lumPropCharToStr(char value) {
    const char text[2] = {value, '\0'};
    return ZelStringDup(text);
}

char* lumPropInt32ToStr(std::int32_t value) {
    return formatText("%d", value);
}

char* lumPropInt64ToStr(std::int64_t value) {
    return formatText("%lld", static_cast<long long>(value));
}

char* lumPropFloat64ToStr(double value) {
    // %f writes six decimals, so 0.5 becomes "0.500000".
    return formatText("%f", value);
}

// ---- Typed map reads and stores ----

char* LumGetMapProp(LumStringToStringMap* map, const char* key, bool* found) {
    LumStringToStringMapIter node = lumIntlStringToStringMapGetNode(map, key);
    // found reports that the key exists, even if copying its text then fails; the caller frees the
    // copy.
    if (found != nullptr) *found = node != nullptr;
    return node == nullptr ? nullptr : ZelStringDup(node->element);
}

int LumGetMapPropBool(LumStringToStringMap* map, const char* key, bool* found) {
    return lumPropStrToBool(peek(map, key), found);
}

char LumGetMapPropChar(LumStringToStringMap* map, const char* key, bool* found) {
    return lumPropStrToChar(peek(map, key), found);
}

int LumGetMapPropInt(LumStringToStringMap* map, const char* key, bool* found) {
    return lumPropStrToInt32(peek(map, key), found);
}

std::int64_t LumGetMapPropLong(LumStringToStringMap* map, const char* key, bool* found) {
    return lumPropStrToInt64(peek(map, key), found);
}

float LumGetMapPropFloat(LumStringToStringMap* map, const char* key, bool* found) {
    return lumPropStrToFloat32(peek(map, key), found);
}

double LumGetMapPropDouble(LumStringToStringMap* map, const char* key, bool* found) {
    return lumPropStrToFloat64(peek(map, key), found);
}

int LumSetMapProp(LumStringToStringMap* map, const char* key, const char* text) {
    if (map == nullptr || key == nullptr) return 0;
    return lumIntlStringToStringMapPut(map, key, text);
}

int LumSetMapPropBool(LumStringToStringMap* map, const char* key, int value) {
    return putOwned(map, key, lumPropBoolToStr(value));
}

int LumSetMapPropChar(LumStringToStringMap* map, const char* key, char value) {
    return putOwned(map, key, lumPropCharToStr(value));
}

int LumSetMapPropInt(LumStringToStringMap* map, const char* key, int value) {
    return putOwned(map, key, lumPropInt32ToStr(value));
}

int LumSetMapPropLong(LumStringToStringMap* map, const char* key, std::int64_t value) {
    return putOwned(map, key, lumPropInt64ToStr(value));
}

int LumSetMapPropFloat(LumStringToStringMap* map, const char* key, float value) {
    return putOwned(map, key, lumPropFloat64ToStr(static_cast<double>(value)));
}

int LumSetMapPropDouble(LumStringToStringMap* map, const char* key, double value) {
    return putOwned(map, key, lumPropFloat64ToStr(value));
}

// ---- Token iterator ----

LumStrTokIter LumStrTokIterator(const char* text, const char* delimiters) {
    // Only the pointers are stored, so both texts must outlive the iterator.
    return LumStrTokIter{text, delimiters};
}

int LumStrTokIterHasNext(LumStrTokIter iterator) {
    if (iterator.position == nullptr || *iterator.position == '\0') return 0;
    // Looks past delimiters first, so the trailing comma in "a,b," does not announce an empty
    // token.
    return *skipDelimiters(iterator) != '\0' ? 1 : 0;
}

// Returns a new copy of the current token. Runs of delimiters count as one, so empty tokens do not
// occur.
char* LumStrTokIterGet(LumStrTokIter iterator) {
    if (iterator.position == nullptr || *iterator.position == '\0') return nullptr;
    const char* start = skipDelimiters(iterator);
    const std::size_t n = tokenLength(iterator, start);
    if (n == 0) return nullptr;
    auto* token = static_cast<char*>(ZelMemoryMalloc(n + 1));
    if (token == nullptr) return nullptr;
    std::memcpy(token, start, n);
    token[n] = '\0';
    return token;
}

LumStrTokIter LumStrTokIterNext(LumStrTokIter iterator) {
    if (iterator.position == nullptr || *iterator.position == '\0') return iterator;
    const char* start = skipDelimiters(iterator);
    // Stops right after the token, on its delimiter; the next call skips that. With "a, b" and
    // delimiters ", " the position moves to index 1, and the following get skips two characters to
    // return "b".
    iterator.position = start + tokenLength(iterator, start);
    return iterator;
}
