// Lumlog's character tests, quote-aware tokenizer and array-based property list.
#include "lumlog/cx_text.h"

#include <climits>
#include <cstring>

#include "lumlog/zel.h"

// Only the low byte is tested, so a negative char such as -23 becomes 233 and is simply no digit.
// The result doesn't depend on the locale, unlike isdigit.
int CxIsASCIIDigit(int c) {
    const int b = c & 0xFF;
    return (b >= '0' && b <= '9') ? 1 : 0;
}

// The local character set of this platform is ASCII.
int CxIsLocalDigit(int c) {
    return CxIsASCIIDigit(c);
}

int CxIsASCIIAlpha(int c) {
    const int b = c & 0xFF;
    return ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ? 1 : 0;
}

// Text is already ASCII here: nothing to convert.
int CxETOA(char* /*text*/, int count) {
    return count;
}

namespace {

bool isDelimiter(const CxStringTok& t, char c) {
    // strchr also finds the terminating null of the set, so '\0' is ruled out first. Without a
    // delimiter set nothing splits, and the text is a single token.
    return t.delimiters != nullptr && c != '\0' && std::strchr(t.delimiters, c) != nullptr;
}

CxStringTok endOfWalk(CxStringTok t) {
    t.start = CX_STRING_TOK_END;
    t.end = CX_STRING_TOK_END;
    return t;
}

}  // namespace

// The returned record already stands on the first token, or on the end mark when there is none. It
// borrows text and delimiters, so both must outlive the walk.
CxStringTok CxStringTokIterator(const char* text, const char* delimiters, int quoteMode) {
    CxStringTok t{};
    t.text = text;
    t.length = text == nullptr ? 0 : static_cast<int>(strnlen(text, INT_MAX));
    t.delimiters = delimiters;
    t.quoteMode = quoteMode;
    t.start = -1;
    t.end = -1;  // so the first scan starts at end + 1 = 0
    return CxStringTokIterNext(t);
}

int CxStringTokIterHasNext(CxStringTok record) {
    return record.start == CX_STRING_TOK_END ? 0 : 1;
}

// Returns a new string that the caller frees; null means the end, no text or a failed allocation.
// The token length is an upper bound for the buffer, since dropping quotes only shortens it.
char* CxStringTokIterGet(CxStringTok record) {
    if (record.start == CX_STRING_TOK_END || record.text == nullptr) return nullptr;
    const int size = record.end - record.start;
    auto* token = static_cast<char*>(ZelMemoryMalloc(static_cast<std::size_t>(size) + 1));
    if (token == nullptr) return nullptr;
    int out = 0;
    for (int i = record.start; i < record.end; ++i) {
        const char c = record.text[i];
        // Quotes are dropped wherever they stand in the token, not just at its ends: a"b"c yields
        // abc.
        if (record.quoteMode == CX_STRING_TOK_QUOTES && c == '"') continue;
        token[out++] = c;
    }
    token[out] = '\0';
    return token;
}

// Finds the next token as the range [start, end). With ',' as delimiter and quotes on, a,"b,c"
// gives 0 to 1, then 2 to 7, which CxStringTokIterGet turns into b,c. Runs of delimiters count as
// one, so no empty token arises between them.
CxStringTok CxStringTokIterNext(CxStringTok t) {
    if (t.start == CX_STRING_TOK_END) return t;
    int pos = t.end + 1;  // the character after the delimiter that ended the token
    if (pos >= t.length) return endOfWalk(t);
    while (pos < t.length && isDelimiter(t, t.text[pos])) ++pos;
    if (pos >= t.length) return endOfWalk(t);
    const bool quotes = t.quoteMode == CX_STRING_TOK_QUOTES;
    t.start = pos;
    bool quoted = false;
    if (quotes && t.text[pos] == '"') {
        quoted = true;
        ++pos;
    }
    // A delimiter inside quotes doesn't end the token; an unclosed quote therefore carries it to
    // the end of the text.
    while (pos < t.length) {
        const char c = t.text[pos];
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (isDelimiter(t, c)) {
            break;
        } else if (quotes && c == '"') {
            quoted = true;
        }
        ++pos;
    }
    t.end = pos;
    return t;
}

namespace {

constexpr int kPropListFirstCapacity = 32;

int findKey(const CxPropList* list, const char* key) {
    for (int i = 0; i < list->count; ++i) {
        if (std::strcmp(list->pairs[i].key, key) == 0) return i;
    }
    return -1;
}

// Room for `adding` more pairs: 32 at first, then doubling past count + adding + 1.
bool ensureRoom(CxPropList* list, int adding) {
    if (list->pairs == nullptr) {
        auto* pairs =
            static_cast<CxPropPair*>(ZelMemoryMalloc(sizeof(CxPropPair) * kPropListFirstCapacity));
        if (pairs == nullptr) return false;
        list->pairs = pairs;
        list->capacity = kPropListFirstCapacity;
        list->count = 0;
    }
    if (list->capacity >= list->count + adding) return true;
    // Counted in long long so that doubling can't overflow before the INT_MAX test. With 32 pairs
    // stored and one to add, 32 is not above 34, so the capacity becomes 64.
    long long capacity = list->capacity;
    while (capacity <= static_cast<long long>(list->count) + adding + 1) capacity *= 2;
    if (capacity > INT_MAX) return false;
    auto* pairs = static_cast<CxPropPair*>(
        ZelMemoryRealloc(list->pairs, sizeof(CxPropPair) * static_cast<std::size_t>(capacity)));
    if (pairs == nullptr) return false;
    list->pairs = pairs;
    list->capacity = static_cast<int>(capacity);
    return true;
}

bool validIndex(const CxPropListIter& it) {
    return it.list != nullptr && it.index >= 0 && it.index < it.list->count;
}

}  // namespace

int CxPropListPutStr(CxPropList* list, const char* key, const char* value) {
    if (list == nullptr || key == nullptr || value == nullptr) return 0;
    // Copied before the old value is freed, because value may point at the very string stored
    // under this key. A failed copy also leaves the list as it was.
    char* copy = ZelStringDup(value);
    if (copy == nullptr) return 0;
    const int at = findKey(list, key);
    if (at >= 0) {
        ZelMemoryFree(list->pairs[at].value);
        list->pairs[at].value = copy;
        return 1;
    }
    char* keyCopy = ZelStringDup(key);
    if (keyCopy == nullptr || !ensureRoom(list, 1)) {
        ZelMemoryFree(keyCopy);
        ZelMemoryFree(copy);
        return 0;
    }
    list->pairs[list->count++] = CxPropPair{keyCopy, copy};
    return 1;
}

// Hands out the list's own string, which stays valid until the key is put again or removed, or the
// list is discarded.
const char* CxPropListPeekStr(const CxPropList* list, const char* key, bool* found) {
    const int at = (list == nullptr || key == nullptr) ? -1 : findKey(list, key);
    if (found != nullptr) *found = at >= 0;
    return at >= 0 ? list->pairs[at].value : nullptr;
}

// When found is set to true but the result is null, the key exists and the copy failed.
char* CxPropListCopyStr(const CxPropList* list, const char* key, bool* found) {
    return ZelStringDup(CxPropListPeekStr(list, key, found));
}

// Removing B from A, B, C, D leaves A, D, C. An iterator on the removed index then stands on the
// moved pair, so stepping on at once would skip it.
int CxPropListRemove(CxPropList* list, const char* key) {
    const int at = (list == nullptr || key == nullptr) ? -1 : findKey(list, key);
    if (at < 0) return 0;
    ZelMemoryFree(list->pairs[at].key);
    ZelMemoryFree(list->pairs[at].value);
    // Order is not kept: the last pair fills the hole.
    list->pairs[at] = list->pairs[list->count - 1];
    --list->count;
    return 1;
}

int CxPropListHasKey(const CxPropList* list, const char* key) {
    return (list != nullptr && key != nullptr && findKey(list, key) >= 0) ? 1 : 0;
}

// Frees the contents but not the CxPropList itself; the reset leaves it empty and ready for new
// pairs.
void CxPropListDiscard(CxPropList* list) {
    if (list == nullptr) return;
    for (int i = 0; i < list->count; ++i) {
        ZelMemoryFree(list->pairs[i].key);
        ZelMemoryFree(list->pairs[i].value);
    }
    ZelMemoryFree(list->pairs);
    *list = CxPropList{};
}

CxPropListIter CxPropListIterator(CxPropList* list) {
    return CxPropListIter{list, 0};
}

const char* CxPropListIterPeekKey(CxPropListIter iterator) {
    return validIndex(iterator) ? iterator.list->pairs[iterator.index].key : nullptr;
}

const char* CxPropListIterPeekVal(CxPropListIter iterator) {
    return validIndex(iterator) ? iterator.list->pairs[iterator.index].value : nullptr;
}

char* CxPropListIterCopyKey(CxPropListIter iterator) {
    return ZelStringDup(CxPropListIterPeekKey(iterator));
}

char* CxPropListIterCopyVal(CxPropListIter iterator) {
    return ZelStringDup(CxPropListIterPeekVal(iterator));
}

// Asks whether another pair follows the current one, whereas CxStringTokIterHasNext asks whether
// the current token exists. A loop must therefore read the pair before testing this, and on an
// empty list the first peek gives null.
int CxPropListIterHasNext(CxPropListIter iterator) {
    return (iterator.list != nullptr && iterator.index + 1 < iterator.list->count) ? 1 : 0;
}

CxPropListIter CxPropListIterNext(CxPropListIter iterator) {
    if (CxPropListIterHasNext(iterator) == 0) return CxPropListIter{nullptr, 0};
    ++iterator.index;
    return iterator;
}
