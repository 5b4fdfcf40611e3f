// Key=value property files and the response-file value rules.
#include "common/prop_file.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/atomic_file.h"
#include "common/config_store.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "lumlog/lum_event.h"
#include "wex/unique_file.h"

namespace {

// Room a line buffer starts with.
constexpr std::size_t kPropLineChunk = 512;
// Only this many leading characters of a value take part in the quote test.
constexpr std::size_t kQuoteTestLength = 511;

LumObject* logger() {
    return traceLoggers[TRACE_SYSTEM];
}

// The variable arguments are pairs of type tag and value closed by LUM_PARM_END, so the format
// must have exactly as many string placeholders as the overload has text arguments.
void debug(const char* function, int line, const char* format, const char* a) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_END);
}
void debug(const char* function, int line, const char* format, const char* a, const char* b) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_STRING,
                   b, LUM_PARM_END);
}
void error(const char* function, int line, const char* format) {
    Error(logger(), __FILE__, function, line, format, LUM_PARM_END);
}
void error(const char* function, int line, const char* format, const char* a) {
    Error(logger(), __FILE__, function, line, format, LUM_PARM_STRING, a, LUM_PARM_END);
}

// Returns null when memory runs out. The copy comes from new[], so it must be released with
// delete[], as freeEntry does.
char* dupText(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// Either pointer may be null, which lets addPropToList use this after only one of its two copies
// succeeded.
void freeEntry(PropEntry* entry) {
    delete[] entry->key;
    delete[] entry->value;
    entry->key = nullptr;
    entry->value = nullptr;
}

// Case counts, and the first match wins: when a key was added twice, the later entry stays hidden
// until the earlier one is removed.
PropEntry* findEntry(PropList* list, const char* key) {
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        auto* entry = static_cast<PropEntry*>(p);
        if (entry->key != nullptr && std::strcmp(entry->key, key) == 0) return entry;
    }
    return nullptr;
}

bool isQuoteOrBlank(char c) {
    return c == '"' || c == ' ' || c == '\t';
}

// Removes double quotes, blanks and tabs at both ends, in place.
void stripQuotes(char* text) {
    // The tail is cut first, so n is already the shortened length when the front is scanned. Text
    // made up only of quotes and blanks ends up empty.
    std::size_t n = std::strlen(text);
    while (n > 0 && isQuoteOrBlank(text[n - 1])) --n;
    text[n] = '\0';
    std::size_t first = 0;
    while (first < n && isQuoteOrBlank(text[first])) ++first;
    // The extra byte carries the terminator along. For "a b" in double quotes, n drops from 5 to 4
    // and first is 1, so 4 bytes move: three characters and the NUL.
    if (first > 0) std::memmove(text, text + first, n - first + 1);
}

// Splits at the first "=" (which must exist) and trims both parts in place.
void splitAt(char* line, char* eq, char** key, char** value) {
    *eq = '\0';
    trimString(line);
    trimString(eq + 1);
    *key = line;
    *value = eq + 1;
}

// The third state lets callers reject an unknown word instead of taking it for a no.
enum class Bool { Yes, No, Neither };

// Compares whole words without regard to case, so "TRUE" and "y" are recognised while "1" and "on"
// give Neither.
Bool boolWord(const char* text) {
    if (text == nullptr) return Bool::Neither;
    for (const char* w : {"true", "yes", "Y"})
        if (strcasecmp(text, w) == 0) return Bool::Yes;
    for (const char* w : {"false", "no", "N"})
        if (strcasecmp(text, w) == 0) return Bool::No;
    return Bool::Neither;
}

// The whole text a base-10 number within [min, max]; empty counts as 0 when
// emptyIsZero.
bool wholeNumberIn(const char* text, long min, long max, bool emptyIsZero) {
    // Handled apart because strtol converts nothing here and the end check below would refuse it.
    // An empty port passes this way, an empty security_level does not.
    if (*text == '\0') return emptyIsZero && min <= 0 && 0 <= max;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // "80x" fails because end stops at the x, "65536" fails against a port's maximum of 65535, and
    // a number too big for long fails through errno.
    return end != text && *end == '\0' && errno == 0 && v >= min && v <= max;
}

// Property names match here without regard to case, unlike the lookup in findEntry.
bool nameIs(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (strcasecmp(name, n) == 0) return true;
    return false;
}

// The response-file rule for name; normalised gets the word a boolean value
// is to be stored as.
int checkProp(const char* name, const char* value, const char** normalised) {
    *normalised = nullptr;
    if (nameIs(name, {"port", "secure_port", "client_auth_secure_port", "proxyPort"}))
        return wholeNumberIn(value, 0, 65535, true) ? 1 : 0;
    if (nameIs(name, {"security_level"})) return wholeNumberIn(value, 0, 2, false) ? 1 : 0;
    // These switches are stored as "y" or "n", whereas installCertificate below is stored as "yes"
    // or "no".
    if (nameIs(name, {"useProxy", "fips_enabled", "Nyx_PrivateInstance", "dsd"})) {
        const Bool b = boolWord(value);
        if (b == Bool::Neither) return 0;
        *normalised = b == Bool::Yes ? "y" : "n";
        return 1;
    }
    if (nameIs(name, {"installCertificate"})) {
        const Bool b = boolWord(value);
        if (b == Bool::Neither) return 0;
        *normalised = b == Bool::Yes ? "yes" : "no";
        return 1;
    }
    // A blank or tab anywhere makes the path invalid; whether the path exists is not checked.
    if (nameIs(name, {"agt_install_path", "agt_tmp_path", "Nyx_DestinationDirectory"}))
        return std::strpbrk(value, " \t") == nullptr ? 1 : 0;
    if (nameIs(name, {"certificate_path"})) {
        // Empty text and the exact lower-case word "none" pass without a look at the disk.
        // Anything else must name something that stat can reach.
        if (std::strcmp(value, "none") == 0 || *value == '\0') return 1;
        struct stat st {};
        return ::stat(value, &st) == 0 ? 1 : 0;
    }
    if (nameIs(name, {"scanGroup"})) return isValidScanGroup(value);
    if (nameIs(name, {"server", "serverAddress", "proxyName"})) return decodable(value);
    // A name without a rule is accepted with whatever value it has.
    return 1;
}

bool hasLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

}  // namespace

// Works inside the caller's buffer: the line is cut up in place, and key and value point into it,
// so they last only as long as it does. A null, blank or comment line gives PROP_OK with both
// outputs untouched, so a caller that wants to notice this must set them to null first.
int parseln(char* line, char** key, char** value) {
    if (line == nullptr) return PROP_OK;
    char* hash = std::strchr(line, '#');
    const bool hadHash = hash != nullptr;
    // The comment is cut before quotes are considered. A value "x#y" in double quotes is thus left
    // with its opening quote alone and is refused by the quote test below.
    if (hadHash) *hash = '\0';
    trimString(line);
    if (*line == '\0') return PROP_OK;
    // Only the first "=" divides: "a=b=c" gives key "a" and value "b=c".
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) {
        // Text without "=" is forgiven when a comment followed it: "note # more" is skipped, while
        // "note" alone is an error.
        if (hadHash) return PROP_OK;
        error("parseln", __LINE__, "invalid line found [%s].", line);
        return PROP_BAD_LINE;
    }
    char* k = nullptr;
    char* v = nullptr;
    splitAt(line, eq, &k, &v);
    const std::size_t n = std::strlen(v);
    if (n > 0) {
        // For a value of 600 characters, last is 510, so the character there is tested and not the
        // true end. A value that is one lone quote matches itself and passes, then strips to
        // empty.
        const std::size_t last = (n > kQuoteTestLength ? kQuoteTestLength : n) - 1;
        if ((v[0] == '"') != (v[last] == '"')) {
            error("parseln", __LINE__,
                  "Not matching double quotes were found for key %s. This is an error.", k);
            for (LumObject* out : {consoleLogger, messageLogger})
                LumLogMsg(out, wexagt[0], kWexagtSet, kMsgUnmatchedQuotes,
                          wexagt[kMsgUnmatchedQuotes], LUM_PARM_STRING, k, LUM_PARM_END);
            return PROP_BAD_LINE;
        }
    }
    stripQuotes(v);
    if (key != nullptr) *key = k;
    if (value != nullptr) *value = v;
    return PROP_OK;
}

// Unlike parseln, this refuses null, empty and commented lines, logs nothing and does not require
// quotes to match: an opening quote alone is simply stripped.
int parselnStrict(char* line, char** key, char** value) {
    if (line == nullptr || *line == '\0' || std::strchr(line, '#') != nullptr) return PROP_BAD_LINE;
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) return PROP_BAD_LINE;
    char* k = nullptr;
    char* v = nullptr;
    splitAt(line, eq, &k, &v);
    stripQuotes(v);
    if (key != nullptr) *key = k;
    if (value != nullptr) *value = v;
    return PROP_OK;
}

// All or nothing: the entries gather in a private list, and the caller's pointer stays null unless
// the whole file was read and parsed. Each early exit after the list is built must delete it.
int createPropList(const char* path, PropList** list) {
    if (path == nullptr || list == nullptr) return PROP_NULL_ARG;
    *list = nullptr;
    PropList* built = createList(sizeof(PropEntry));
    if (built == nullptr) return PROP_NO_MEMORY;
    wex::UniqueFile file(std::fopen(path, "r"));
    if (!file) {
        deletePropList(built);
        return PROP_CANNOT_OPEN;
    }
    std::string line;
    line.reserve(kPropLineChunk);
    // A line's text ends at a NUL byte (one that starts it reads as empty).
    while (readTextLine(file.get(), line)) {
        // back() needs a non-empty string, so a true result from readTextLine has to come with at
        // least one character.
        if (line.back() == '\n') line.pop_back();
        // Reset for every line, because parseln leaves them alone on blank and comment lines; the
        // null test below then skips those.
        char* key = nullptr;
        char* value = nullptr;
        if (parseln(line.data(), &key, &value) != PROP_OK) {
            deletePropList(built);
            return PROP_LINE_ERROR;
        }
        if (key != nullptr && value != nullptr) {
            // The entry gets its own copies, so the line buffer can be reused for the next line.
            const int rc = addPropToList(&built, key, value);
            if (rc != PROP_OK) {
                deletePropList(built);
                return rc;
            }
        }
    }
    // The loop ends the same way at end of file and on a failed read; only the stream's error flag
    // tells them apart.
    if (std::ferror(file.get()) != 0) {
        deletePropList(built);
        return PROP_READ_ERROR;
    }
    *list = built;
    return PROP_OK;
}

// The result is the list's own string, not a copy. It stays valid until the entry is removed, the
// list is deleted or getAndValidatePropValue replaces the value.
char* getPropValueNoTrace(PropList* list, const char* key) {
    if (list == nullptr || key == nullptr) {
        error("getPropValue", __LINE__, "Invalid parameters");
        return nullptr;
    }
    PropEntry* entry = findEntry(list, key);
    if (entry == nullptr) return nullptr;
    debug("getPropValue", __LINE__, "Setting %s to %s", key, entry->value);
    return entry->value;
}

char* getPropValue(PropList* list, const char* key) {
    char* value = getPropValueNoTrace(list, key);
    // Null arguments were already logged by the call above, so only a key that is really absent
    // gets this message.
    if (value == nullptr && list != nullptr && key != nullptr)
        error("getPropValue", __LINE__, "Value for %s not found", key);
    return value;
}

// Creates the list when the caller's pointer is null. An existing key is not replaced: a second
// entry is added behind the first.
int addPropToList(PropList** list, const char* key, const char* value) {
    if (list == nullptr || key == nullptr || value == nullptr) return PROP_NULL_ARG;
    if (*list == nullptr) {
        *list = createList(sizeof(PropEntry));
        if (*list == nullptr) return PROP_NO_MEMORY;
    }
    // append copies the two pointers, not the text, so on success the list owns both strings and
    // this local entry must not free them.
    PropEntry entry{dupText(key), dupText(value)};
    if (entry.key == nullptr || entry.value == nullptr || append(*list, &entry) != 0) {
        freeEntry(&entry);
        return PROP_NO_MEMORY;
    }
    return PROP_OK;
}

int rmPropEntry(PropList* list, const char* key) {
    if (list == nullptr || key == nullptr) {
        error("rmPropEntry", __LINE__, "null parameter passed.");
        return PROP_LINE_ERROR;
    }
    PropEntry* entry = findEntry(list, key);
    if (entry == nullptr) {
        debug("rmPropEntry", __LINE__, "Entry to be deleted not found. Key: %s", key);
        return PROP_LINE_ERROR;
    }
    // listRemove gives the node back to the arena, after which entry must not be read. The copy
    // keeps the string pointers for freeing, and since each entry has its own strings, the byte
    // comparison finds exactly this one.
    PropEntry copy = *entry;
    if (listRemove(list, &copy) != 0) {
        error("rmPropEntry", __LINE__, "entry found but failed to remove.");
        return PROP_LINE_ERROR;
    }
    freeEntry(&copy);
    return PROP_OK;
}

void deletePropList(PropList* list) {
    if (list == nullptr) return;
    // The strings lie outside the arena, so they are freed before the nodes go. The walk can
    // continue past a freed entry because its node is still intact.
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p))
        freeEntry(static_cast<PropEntry*>(p));
    deleteList(list);
}

int writeProps(const char* path, PropList* list, int truncate) {
    if (path == nullptr || list == nullptr) return PROP_NULL_ARG;
    // The leading line break keeps an appended entry off an unfinished last line: adding a=1 to a
    // file that ends in "x=2" gives two lines, not "x=2a=1". parseln skips the blank line this can
    // leave.
    std::string text = "\n";
    // The full text is built before the file is touched, so one refused entry means that nothing
    // from the list is written.
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        const auto* entry = static_cast<const PropEntry*>(p);
        if (entry->key == nullptr || entry->value == nullptr) continue;
        // A line break would end the entry early and add lines of its own.
        if (hasLineBreak(entry->key) || hasLineBreak(entry->value)) {
            error("writeProps", __LINE__, "line break in the entry for key %s: not written",
                  entry->key);
            return PROP_NULL_ARG;
        }
        text += entry->key;
        text += '=';
        text += entry->value;
        text += '\n';
    }
    // Appending goes through a whole-file replacement too, so that a full disk
    // never leaves half an entry behind.
    const int rc = truncate != 0 ? replaceFileAtomically(path, text)
                                 : appendFileAtomically(path, text, 0666);
    if (rc != 0) {
        error("writeProps", __LINE__, "cannot write file %s", path);
        return PROP_READ_ERROR;
    }
    return PROP_OK;
}

// Returns 0 on success and 1 on failure, the reverse of the validity checks below. The buffer must
// hold the longer of the two words plus its terminator, and it is left unchanged on failure.
int get_bool_value(char* buffer, const char* text, const char* yesWord, const char* noWord) {
    if (buffer == nullptr || text == nullptr || yesWord == nullptr || noWord == nullptr) {
        error("get_bool_value", __LINE__, "null passed as an argument");
        return 1;
    }
    const Bool b = boolWord(text);
    if (b == Bool::Neither) {
        error("get_bool_value", __LINE__, "value not recognized as a boolean: '%s'", text);
        return 1;
    }
    const char* word = b == Bool::Yes ? yesWord : noWord;
    std::memcpy(buffer, word, std::strlen(word) + 1);
    return 0;
}

int isValidScanGroup(const char* name) {
    if (name == nullptr) {
        error("isValidScanGroup", __LINE__, "null passed as an argument");
        return 0;
    }
    const std::size_t n = std::strlen(name);
    if (n == 0) {
        error("isValidScanGroup", __LINE__, "Empty scan group name");
        return 0;
    }
    // strlen counts bytes, so a character encoded in several bytes uses up several of the allowed
    // length.
    if (n > static_cast<std::size_t>(kMaxScanGroupLength)) {
        error("isValidScanGroup", __LINE__, "Scan group name too long (more than 120 chars)");
        return 0;
    }
    if (std::strpbrk(name, "#&;<>") != nullptr) {
        error("isValidScanGroup", __LINE__, "Scan group contain invalid character (#&;<>)");
        return 0;
    }
    return 1;
}

int decodable(const char* text) {
    if (text == nullptr) return 0;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (const char* p = text; *p != '\0'; ++p) {
        // Admits printable ASCII only. Bytes above 127 fail whether char is signed or not, being
        // either negative or greater than '~'.
        if (*p < ' ' || *p > '~') return 0;
        if (*p == '%') {
            // The test stops at the first non-digit, so a "%" at the very end never reads past the
            // terminator. "a%2F" passes; "a%2f" fails because only upper-case digits count, and
            // "a%2" because the second digit is missing.
            if (!isHex(p[1]) || !isHex(p[2])) return 0;
            p += 2;
        }
    }
    return 1;
}

void trim_any_of(char* text, const char* characters) {
    if (text == nullptr || characters == nullptr) return;
    // strchr also finds the terminator of its own string, but both loops stay within n and never
    // test a NUL.
    std::size_t n = std::strlen(text);
    while (n > 0 && std::strchr(characters, text[n - 1]) != nullptr) --n;
    text[n] = '\0';
    std::size_t first = 0;
    while (first < n && std::strchr(characters, text[first]) != nullptr) ++first;
    if (first > 0) std::memmove(text, text + first, n - first + 1);
}

int validateProp(const char* name, char* value) {
    if (name == nullptr) {
        error("validateProp", __LINE__, "null passed as an argument");
        return 0;
    }
    if (value == nullptr) return 1;
    const char* word = nullptr;
    const int valid = checkProp(name, value, &word);
    // The size of the caller's buffer is unknown, so the word is stored only if it fits over the
    // old text. "true" for useProxy becomes "y", but "Y" for installCertificate stays as it is,
    // since "yes" is longer; the result is still 1.
    if (valid == 1 && word != nullptr && std::strlen(word) <= std::strlen(value))
        std::memcpy(value, word, std::strlen(word) + 1);
    return valid;
}

char* getAndValidatePropValue(PropList* list, const char* name, int* valid) {
    if (name == nullptr || valid == nullptr) {
        error("getAndValidatePropValue", __LINE__, "null passed as an argument");
        return nullptr;
    }
    // A property that is not there counts as valid, with null returned; only a value that is
    // present can fail.
    char* value = getPropValue(list, name);
    if (value == nullptr) {
        *valid = 1;
        return nullptr;
    }
    const char* word = nullptr;
    *valid = checkProp(name, value, &word);
    if (*valid == 1 && word != nullptr && std::strcmp(word, value) != 0) {
        // The normalised word may be longer than the value it replaces.
        PropEntry* entry = findEntry(list, name);
        // The copy is made before the old value is freed, so when memory runs out the list still
        // holds a usable value. After the swap, pointers to the old value obtained earlier are
        // dead.
        char* copy = dupText(word);
        if (copy == nullptr) return value;
        delete[] entry->value;
        entry->value = copy;
        value = copy;
    }
    return value;
}
