// The configuration store: parameters of the configuration file by number,
// with validation, defaults, reload rules and in-place changes of the file.
#include "common/config_store.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/mutex.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "lumlog/lum_event.h"
#include "pon/convert.h"
#include "pon/wchar.h"
#include "wex/unique_file.h"

namespace {

// Lets a unique_ptr own a Mutex that has to be given back through deleteMutex; a plain delete
// would bypass that call.
struct MutexFree {
    void operator()(Mutex* m) const noexcept { deleteMutex(m); }
};
using MutexPtr = std::unique_ptr<Mutex, MutexFree>;

// Holds a store mutex for a scope, so every return path releases it.
class Hold {
 public:
    // The pointer is kept as it is and locked at once, so the mutex must outlive this object. The
    // result of lockMutex is dropped.
    explicit Hold(Mutex* m) : m_(m) { (void)lockMutex(m_); }
    ~Hold() { (void)unlockMutex(m_); }
    // A copy would unlock the same mutex a second time when it went out of scope.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

 private:
    Mutex* m_;
};

// One slot for each table row, at the same position. An absent value means nothing was loaded or
// defaulted yet, which isMissingValue reports; that is a different state from a stored empty
// string. The mutex guards value.
struct KeyState {
    MutexPtr mutex;
    std::optional<std::string> value;
};

// Everything the store knows. table and keys have the same length and are addressed by the same
// number. fileName is guarded by fileMutex and stays absent until a load has opened a file. A code
// path that needs both kinds of lock takes fileMutex first and a key's mutex second.
struct StoreState {
    bool initDone = false;
    std::vector<ConfKeyDef> table;
    std::vector<KeyState> keys;
    std::optional<std::string> fileName;
    MutexPtr fileMutex;
    char defaultTempDir[kConfTempDirSize] = {};
};
StoreState g;

// Check-mode versions of agent_version (modes 4..10).
constexpr const char* kModeVersions[] = {nullptr,   nullptr,   nullptr,    nullptr,
                                         "7.2.1.0", "7.2.2.0", "7.2.2.1",  "7.2.2.12",
                                         "7.2.2.2", "7.5.0.0", "7.5.0.10", nullptr};

// Longest value a -set may give to a key of ID64 form.
constexpr std::string_view kInt64MaxText = "9223372036854775807";

LumObject* logger() {
    return traceLoggers[TRACE_SYSTEM];
}

// Debug traces with the toolkit's typed argument lists.
void traceAt(const char* function, int line, const char* format) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_END);
}
// The overloads exist because the toolkit reads a variable argument list in which a type tag comes
// before each value and LUM_PARM_END closes the list. Overload resolution picks the tags that fit
// the arguments, so a call cannot pair a number with a string tag.
void traceAt(const char* function, int line, const char* format, const char* text) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_STRING, text, LUM_PARM_END);
}
void traceAt(const char* function, int line, const char* format, int number) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_INT, number, LUM_PARM_END);
}
void traceAt(const char* function, int line, const char* format, const char* text, int number) {
    LumLogDebugMin(logger(), __FILE__, function, line, format, LUM_PARM_STRING, text, LUM_PARM_INT,
                   number, LUM_PARM_END);
}
// Has to be a macro: __func__ and __LINE__ must expand at the place of the call, not inside
// traceAt.
#define CONF_TRACE(...) traceAt(__func__, __LINE__, __VA_ARGS__)

int keyCount() {
    return static_cast<int>(g.table.size());
}

// The gate before any indexing of g.table or g.keys. With 5 rows, keys 0 to 4 pass while -1 and 5
// do not. Before set-up the table is empty, so no key passes.
bool validKey(int key) {
    return key >= 0 && key < keyCount();
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(std::string_view text) {
    std::string s(text);
    // trimString works in place on a NUL-terminated buffer and leaves the string object's size
    // alone, so the next line cuts the size to the new terminator. Text after an embedded NUL is
    // dropped by the same step.
    trimString(s.data());
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Exact and case-sensitive: a list that should take both "y" and "Y" has to name both.
bool isOneOf(const char* value, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (std::strcmp(value, w) == 0) return true;
    return false;
}

bool hasLineBreak(const char* value) {
    return std::strpbrk(value, "\r\n") != nullptr;
}

// Whether value satisfies a rule; mode matters only to AgentVersion.
bool satisfies(ConfRule rule, const char* value, int min, int max, int mode) {
    switch (rule) {
        case ConfRule::Any:
        case ConfRule::Never:
            return true;
        case ConfRule::Integer:
            return checkInteger(value, min, max) == 1;
        case ConfRule::Id64:
            return checkID64(value) == 1;
        case ConfRule::YesNo:
            return isOneOf(value, {"y", "n", "Y", "N"});
        case ConfRule::TraceLevel:
            return isOneOf(value, {"MIN", "MID", "MAX"});
        case ConfRule::AbsolutePath:
            return isAbsolutePath(value) == 1;
        case ConfRule::AutoFs:
            return isOneOf(value, {"local", "remote", "other", "none"});
        case ConfRule::AgentVersion:
            if (mode >= 4 && mode <= 10) return std::strcmp(value, kModeVersions[mode]) == 0;
            return true;
        case ConfRule::Refused:
            return false;
    }
    return false;
}

// May return null, which means the key has no default. The temporary directory is known only at
// run time, so the table carries a flag for it instead of a text.
const char* defaultOf(const ConfKeyDef& def) {
    return def.defaultIsTempDir ? g.defaultTempDir : def.defaultValue;
}

bool skipped(const ConfKeyDef& def, int mode) {
    // skipModes is a bit mask with one bit per mode: mode 5 tests bit 5, value 0x20. The bounds
    // come first because shifting a 32-bit value by a negative count or by 32 and more is
    // undefined.
    return mode >= 0 && mode < 32 && (def.skipModes & (1u << mode)) != 0;
}

// The pieces joined as C texts (each up to its first NUL, as "%s" takes them).
std::string joinTexts(std::initializer_list<const char*> pieces) {
    std::string out;
    for (const char* piece : pieces) out += piece;
    return out;
}

// Turns a result code into one message line for the sink; without a sink or callback nothing
// happens. Which of key, value and text appears depends on the code, so callers may pass empty
// strings for the others.
void report(const ConfParseSink* sink, int rc, const std::string& key, const std::string& value,
            const std::string& text) {
    if (sink == nullptr || sink->callback == nullptr) return;
    // Built whole, never cut: a long expression still gives its full message and line end.
    const char* k = key.c_str();
    const char* v = value.c_str();
    const char* t = text.c_str();
    std::string message;
    switch (rc) {
        case kConfOk:
            message =
                joinTexts({"Parameter '", k, "' successfully set to requested value '", v, "'\n"});
            break;
        case kConfNoSeparator:
        case kConfNothingToParse:
            message = joinTexts({"Missing separator in expression '", t, "'\n"});
            break;
        case kConfOutOfRange:
            message = joinTexts({"Value '", v, "' is out of range for parameter '", k, "'\n"});
            break;
        case kConfInvalidValue:
            message = joinTexts({"Value '", v, "' is not valid for parameter '", k, "'\n"});
            break;
        case kConfRefused:
            message = joinTexts({"Parameter '", k, "' is not reloadable\n"});
            break;
        case kConfEmptyValue:
            message =
                joinTexts({"Missing value for parameter '", k, "' in expression '", t, "'\n"});
            break;
        case kConfUnknownKey:
            message =
                joinTexts({"Cannot find valid configuration parameter in expression '", t, "'\n"});
            break;
        default:
            message = "Internal error while parsing\n";
            break;
    }
    // The length excludes the terminating NUL. The text belongs to the local string, so it is
    // valid only while the callback runs.
    sink->callback(sink->context, message.c_str(), static_cast<int>(message.size()), 0);
}

struct LineResult {
    int rc;
    std::string key;
    std::string value;
};

// Handles one line: split at the first '=', trim both sides, look the key up, store the value. "a
// = b=c" gives key "a" and value "b=c". The value is not checked against the table's rules here;
// after a load that is the work of checkConf.
LineResult parseLine(std::string_view line, int reload) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        const std::string t = trimmed(line);
        // Without a separator, a blank line or a comment is merely nothing to parse, while other
        // text is a missing separator.
        return {t.empty() || t[0] == '#' ? kConfNothingToParse : kConfNoSeparator, "", ""};
    }
    std::string key = trimmed(line.substr(0, eq));
    // Catches a commented-out setting such as "# port = 1", whose key part begins with '#', before
    // it is looked up.
    if (key.empty() || key[0] == '#') return {kConfNothingToParse, key, ""};
    int index = -1;
    for (const auto& def : g.table) {
        if (key == def.name) {
            index = def.index;
            break;
        }
    }
    if (!validKey(index)) return {kConfUnknownKey, key, ""};
    std::string value = trimmed(line.substr(eq + 1));
    // The index can serve as a position because dov_conf_init accepts only tables whose rows are
    // in key order.
    const ConfKeyDef& def = g.table[static_cast<std::size_t>(index)];
    if (value.empty()) {
        // An empty value never overwrites the stored one. On a reload, keys marked for it go back
        // to their default. The call stands before the Hold below because setDefaultValue locks
        // the same key's mutex itself.
        if (reload != 0 && def.resetOnEmptyReload) setDefaultValue(index);
        return {kConfEmptyValue, key, value};
    }
    KeyState& ks = g.keys[static_cast<std::size_t>(index)];
    Hold hold(ks.mutex.get());
    // Reached only with a non-blank value, so an empty value for a key that cannot be reloaded
    // yields kConfEmptyValue, not kConfRefused.
    if (reload != 0 && !def.reloadTaken) return {kConfRefused, key, value};
    // Each accepted line overwrites the one before, so with duplicates in a file the last
    // non-blank value wins. findKeyLine follows the same rule when it chooses the line to rewrite.
    ks.value = value;
    return {kConfOk, key, value};
}

// Reads the whole file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& content) {
    // Binary mode keeps line ends as they are in the file, since the buffer may be written back
    // whole by modifyParamInFile.
    const wex::UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    content.clear();
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error. Telling them apart matters: a
    // half-read buffer written back would cut off the rest of the file.
    return std::ferror(file.get()) == 0;
}

// Start of the line whose key is name and whose value the load takes: the
// last such line with a non-blank value (an empty one is skipped by the
// load), else the first such line; npos when none. The separator and line
// end are stored for the caller.
std::size_t findKeyLine(const std::string& buf, const std::string& name, std::size_t& sepOut,
                        std::size_t& endOut) {
    std::size_t first = std::string::npos;
    std::size_t firstSep = 0;
    std::size_t firstEnd = 0;
    std::size_t taken = std::string::npos;
    std::size_t p = 0;
    while (p < buf.size()) {
        // Either line-end character stops the line, so in a file with CR LF the CR is outside the
        // value and survives a rewrite. The LF then forms an empty line of its own, which matches
        // no key.
        std::size_t e = buf.find_first_of("\r\n", p);
        if (e == std::string::npos) e = buf.size();
        const std::size_t q = buf.find('=', p);
        // No '=' in the rest of the buffer means no later line can hold a key. A separator found
        // beyond e belongs to a later line, so the current one is passed over.
        if (q == std::string::npos) break;
        if (q < e) {
            std::size_t ks = p;
            while (ks < q && isCSpace(buf[ks])) ++ks;
            // Narrows [ks, ke) to the key without surrounding white space. For "  port = 80" it
            // covers just "port". A comment keeps its '#' in the range and so does not match.
            std::size_t ke = q;
            while (ke > ks && isCSpace(buf[ke - 1])) --ke;
            if (ke - ks == name.size() && buf.compare(ks, ke - ks, name) == 0) {
                if (first == std::string::npos) {
                    first = p;
                    firstSep = q;
                    firstEnd = e;
                }
                bool blank = true;
                for (std::size_t i = q + 1; i < e && blank; ++i) blank = isCSpace(buf[i]);
                if (!blank) {
                    taken = p;
                    sepOut = q;
                    endOut = e;
                }
            }
        }
        p = e + 1;
    }
    // When every matching line is blank, the first of them is given, so the new value fills an
    // existing line instead of being appended.
    if (taken != std::string::npos) return taken;
    sepOut = firstSep;
    endOut = firstEnd;
    return first;
}

// Rewrites the value of key's line: -3 when the file has no such line.
int modifyParamInFile(const ConfKeyDef& def, const char* value) {
    std::string buf;
    if (!readWholeFile(*g.fileName, buf)) return kConfError;
    std::size_t q = 0;
    std::size_t e = 0;
    if (findKeyLine(buf, def.name, q, e) == std::string::npos) return kConfKeyNotInFile;
    // Bytes between the separator and the line end, blanks included. For "port = 1918" k is 5: a
    // blank and four digits.
    const std::size_t k = e - q - 1;
    const std::size_t n = std::strlen(value);
    // The new text is a blank plus the value, n + 1 bytes, which fits when n < k. With k = 5, "80"
    // becomes " 80" and two more blanks, and the length stays 5; "12345" takes 6 bytes and moves
    // the rest of the file by one. The padding does no harm because values are trimmed on load.
    if (n < k) {
        // Shorter: pad to the old length so the rest of the file stays put.
        std::string part = " " + std::string(value);
        part.resize(k, ' ');
        buf.replace(q + 1, k, part);
    } else {
        buf.replace(q + 1, k, " " + std::string(value));
    }
    if (replaceFileAtomically(g.fileName->c_str(), buf) != 0) {
        CONF_TRACE("dov_modify_param_in_file - cannot rewrite %s (errno %d)", g.fileName->c_str(),
                   errno);
        return kConfError;
    }
    return kConfOk;
}

int addParamToFile(const ConfKeyDef& def, const char* value) {
    // The leading line break ends a last line that has none, so the new setting cannot be glued to
    // it. The table's comment is written as it stands, directly before the name, and must bring
    // its own line end.
    std::string text = "\n";
    if (def.comment != nullptr) text += def.comment;
    text += def.name;
    text += " = ";
    text += value;
    text += "\n";
    // Appended through a whole-file replacement: a full disk or a crash
    // never leaves half a line at the end.
    switch (appendFileAtomically(g.fileName->c_str(), text, 0666)) {
        case 0:
            return kConfOk;
        case -1:
            return kConfCannotOpen;
        default:
            return kConfError;
    }
}

// At most size-1 characters, the rest of the buffer zeroed (always
// terminated).
void copyPadded(char* buffer, int size, const char* text) {
    const std::size_t cap = static_cast<std::size_t>(size) - 1;
    std::size_t n = std::strlen(text);
    if (n > cap) n = cap;
    std::memcpy(buffer, text, n);
    std::memset(buffer + n, 0, static_cast<std::size_t>(size) - n);
}

// Drops the values and the file name, each under its own mutex, but keeps table, mutexes and
// initDone. No two locks are held at once here, so the order of the file lock before the key locks
// is not disturbed.
void freeAll() {
    for (auto& ks : g.keys) {
        if (ks.mutex) {
            Hold hold(ks.mutex.get());
            ks.value.reset();
        }
    }
    if (g.fileMutex) {
        Hold hold(g.fileMutex.get());
        g.fileName.reset();
    }
}

}  // namespace

namespace {

// Rows are addressed by number: each row's index must be its position.
constexpr bool inKeyOrder(std::span<const ConfKeyDef> table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].index != static_cast<int>(i)) return false;
    return true;
}
static_assert(inKeyOrder(kAgentConfKeys));

}  // namespace

// Must succeed before the store can be loaded or read. Mutexes are built in local variables and
// moved into g only after the checks, with initDone set last, so a failure leaves the store marked
// as not set up. That also holds for a second set-up that fails: the earlier contents are gone by
// then.
int dov_conf_init(const char* defaultTempDir, std::span<const ConfKeyDef> table) {
    if (g.initDone) {
        // A second set-up (tests, another program's table) starts from scratch.
        freeAll();
        g = StoreState{};
    }
    std::memset(g.defaultTempDir, 0, sizeof g.defaultTempDir);
    std::vector<KeyState> keys(table.size());
    for (auto& ks : keys) {
        ks.mutex.reset(createMutex());
        if (!ks.mutex) return kConfError;
    }
    MutexPtr fileMutex(createMutex());
    if (!fileMutex || table.empty() || !inKeyOrder(table)) return kConfError;
    g.table.assign(table.begin(), table.end());
    g.keys = std::move(keys);
    g.fileMutex = std::move(fileMutex);
    if (defaultTempDir != nullptr) {
        copyPadded(g.defaultTempDir, kConfTempDirSize, defaultTempDir);
    }
    g.initDone = true;
    return kConfOk;
}

// Parses the file line by line, then validates what the store holds. Old values are not cleared
// first, so on a reload a key that has vanished from the file keeps its former value. The return
// code is that of checkConf, or an error when the file could not be opened.
int loadConfFile(const char* path, int reload, int mode) {
    if (!g.initDone) {
        CONF_TRACE("loadConfFile: the access to the file has not been initialized.");
        return kConfError;
    }
    if (path == nullptr) return kConfCannotOpen;
    {
        // Held while the file is read, so setConfigurationValue cannot replace it meanwhile. The
        // block ends before checkConf, which needs only the key mutexes.
        Hold fileHold(g.fileMutex.get());
        wex::UniqueFile file(std::fopen(path, "r"));
        if (!file) {
            CONF_TRACE("loadConfFile: the configuration file not found.");
            return kConfCannotOpen;
        }
        std::string line;
        while (readTextLine(file.get(), line)) (void)parseBuffer(line.c_str(), reload, nullptr);
        file.reset();
        // Remembered only once the file could be opened; this is the file that later in-place
        // changes rewrite.
        g.fileName = std::string(path);
    }
    return checkConf(mode);
}

// Splits the text at line feeds and hands each line to parseLine, reporting to the sink as it
// goes. The return code is that of the last line alone: a good line after a bad one gives kConfOk.
int parseBuffer(const char* buffer, int reload, const ConfParseSink* sink) {
    if (buffer == nullptr || *buffer == '\0') {
        report(sink, kConfNothingToParse, "", "", "");
        return kConfNothingToParse;
    }
    if (!g.initDone) return kConfError;
    const std::string_view all(buffer);
    std::size_t p = 0;
    int rc = kConfNothingToParse;
    while (p < all.size()) {
        std::size_t lf = all.find('\n', p);
        const std::string_view line = all.substr(p, lf == std::string_view::npos ? lf : lf - p);
        const LineResult r = parseLine(line, reload);
        rc = r.rc;
        report(sink, rc, r.key, r.value, std::string(line));
        // After a final line feed p equals the size and the loop ends, so "a=1\n" counts as one
        // line and not as one line plus an empty one.
        p = lf == std::string_view::npos ? all.size() : lf + 1;
    }
    if (rc != kConfOk) report(sink, rc, "", "", std::string(all));
    return rc;
}

// Keeps going after a critical failure, so the remaining keys still get their defaults and their
// traces. Keys skipped for this mode are neither checked nor defaulted. An error outweighs a
// default that was used.
int checkConf(int mode) {
    if (!g.initDone) return kConfError;
    bool critical = false;
    bool defaulted = false;
    for (const auto& def : g.table) {
        if (skipped(def, mode)) continue;
        const int rc = checkValue(def.index, mode);
        if (rc == kConfError) {
            CONF_TRACE("Mandatory attribute %d not present in config file", def.index);
            critical = true;
        } else if (rc == kConfDefaultUsed) {
            CONF_TRACE("Failed loading attribute %d value. Using default", def.index);
            defaulted = true;
        }
    }
    return critical ? kConfError : defaulted ? kConfDefaultUsed : kConfOk;
}

// Decides and repairs one key. A critical key is never defaulted: missing or invalid is an error.
// For the others, missing is normal if the key is optional and otherwise gives kConfDefaultUsed;
// an invalid value gives kConfDefaultUsed even when the key is optional. No lock is held here
// because the helpers each lock the key themselves.
int checkValue(int key, int mode) {
    if (!g.initDone || !validKey(key)) return kConfError;
    const ConfKeyDef& def = g.table[static_cast<std::size_t>(key)];
    if (isMissingValue(key) == 1) {
        if (def.critical) return kConfError;
        setDefaultValue(key);
        return def.optional ? kConfOk : kConfDefaultUsed;
    }
    if (isValidValue(key, mode) == 1) return kConfOk;
    if (def.critical) return kConfError;
    setDefaultValue(key);
    return kConfDefaultUsed;
}

int isValidValue(int key, int mode) {
    if (!g.initDone || !validKey(key)) return 0;
    const ConfKeyDef& def = g.table[static_cast<std::size_t>(key)];
    KeyState& ks = g.keys[static_cast<std::size_t>(key)];
    Hold hold(ks.mutex.get());
    if (!ks.value) return 0;
    // Judges against the load rule and bounds, which may differ from those acceptReloadableVal
    // applies to a requested change.
    return satisfies(def.loadRule, ks.value->c_str(), def.loadMin, def.loadMax, mode) ? 1 : 0;
}

void setDefaultValue(int key) {
    if (!g.initDone || !validKey(key)) return;
    const char* def = defaultOf(g.table[static_cast<std::size_t>(key)]);
    // A key without a default keeps its present state, be it a value or none.
    if (def == nullptr) return;
    KeyState& ks = g.keys[static_cast<std::size_t>(key)];
    Hold hold(ks.mutex.get());
    ks.value = std::string(def);
}

// Copies under the key's lock, so a caller never sees a value half changed. A value that does not
// fit is cut to size - 1 characters and still returns kConfOk. Without a value the buffer becomes
// an empty string; the other failures leave it untouched.
int getConfigurationValue(int key, char* buffer, int size) {
    if (!g.initDone || buffer == nullptr || size <= 0) return kConfError;
    if (!validKey(key)) return kConfUnknownKey;
    KeyState& ks = g.keys[static_cast<std::size_t>(key)];
    Hold hold(ks.mutex.get());
    if (!ks.value) {
        buffer[0] = '\0';
        return kConfEmptyValue;
    }
    copyPadded(buffer, size, ks.value->c_str());
    return kConfOk;
}

int getConfigurationKey(int key, char* buffer, int size) {
    if (!g.initDone || buffer == nullptr || size <= 0) return kConfError;
    if (!validKey(key)) return kConfUnknownKey;
    // No lock is needed against value changes: names come from the table, which is written only by
    // dov_conf_init.
    copyPadded(buffer, size, g.table[static_cast<std::size_t>(key)].name);
    return kConfOk;
}

// Changes a value in the file and then in memory. It needs an earlier load, since that supplies
// the file name. The table's rules are not applied here; acceptReloadableVal is where they are
// tested.
int setConfigurationValue(int key, const char* value) {
    if (!g.initDone) return kConfError;
    // A line break would end the line early and add keys of its own.
    if (value == nullptr || hasLineBreak(value)) return kConfError;
    // File lock first, key lock second, the same order as in loadConfFile when it parses. Taking
    // them the other way round could deadlock with a running load.
    Hold fileHold(g.fileMutex.get());
    if (!g.fileName) return kConfError;
    if (!validKey(key)) return kConfUnknownKey;
    const ConfKeyDef& def = g.table[static_cast<std::size_t>(key)];
    KeyState& ks = g.keys[static_cast<std::size_t>(key)];
    Hold keyHold(ks.mutex.get());
    int rc = modifyParamInFile(def, value);
    // Only a missing line leads to an append. Any other failure is returned as it is and leaves
    // the file's setting to the caller.
    if (rc == kConfKeyNotInFile) rc = addParamToFile(def, value);
    if (rc != kConfOk) return rc;
    // Reached only after the file was written, so a failed write leaves the old value in force in
    // memory too.
    ks.value = std::string(value);
    return kConfOk;
}

// The store stays set up, but without a file name setConfigurationValue fails until the next
// successful load.
void deleteConfigurationVariables() {
    if (!g.initDone) return;
    freeAll();
}

int keyFromString(const char* name) {
    // One past the count, hence outside the valid range: with 40 rows the answer is 41, which
    // validKey refuses. Callers have to test for it, as it is not negative.
    const int unknown = (g.initDone ? keyCount() : kAgentConfKeyCount) + 1;
    if (name != nullptr) {
        const std::span<const ConfKeyDef> table =
            g.initDone ? std::span<const ConfKeyDef>(g.table) : std::span(kAgentConfKeys);
        for (const auto& def : table)
            if (std::strcmp(def.name, name) == 0) return def.index;
    }
    CONF_TRACE("key: %s is not part of the configuration.", name != nullptr ? name : "(null)");
    return unknown;
}

// Reads the live column. That is separate from reloadTaken, which parseLine obeys on a reload, and
// from setRule, which acceptReloadableVal obeys. Like its neighbours it falls back to the agent's
// built-in table before set-up.
int isKeyReloadable(int key) {
    const std::span<const ConfKeyDef> table =
        g.initDone ? std::span<const ConfKeyDef>(g.table) : std::span(kAgentConfKeys);
    if (key >= 0 && static_cast<std::size_t>(key) < table.size() &&
        table[static_cast<std::size_t>(key)].live)
        return 1;
    CONF_TRACE("the passed key %d is not reloadable.", key);
    return 0;
}

// Only tests a proposed value and stores nothing. It has to pass twice: as given against the set
// rule, and trimmed against the load rule, since that is the form the next load will see.
int acceptReloadableVal(const char* value, int key) {
    const std::span<const ConfKeyDef> table =
        g.initDone ? std::span<const ConfKeyDef>(g.table) : std::span(kAgentConfKeys);
    if (value == nullptr) {
        CONF_TRACE("the passed value for the key %d is null.", key);
        return 0;
    }
    if (key < 0 || static_cast<std::size_t>(key) >= table.size()) {
        CONF_TRACE("the passed key %d is not a possible configuration key.", key);
        return 0;
    }
    const ConfKeyDef& def = table[static_cast<std::size_t>(key)];
    if (def.setRule == ConfRule::Refused) {
        CONF_TRACE("the passed key %d is not reloadable.", key);
        return 0;
    }
    if (hasLineBreak(value)) return 0;
    if (!satisfies(def.setRule, value, def.setMin, def.setMax, kConfModeAgent)) return 0;
    // The file is read back trimmed: a value the next load would find empty
    // or invalid would stop every later start of the agent.
    const std::string stored = trimmed(value);
    // A blank value reads back as missing, which checkValue turns into an error for a critical key
    // and into the default for another.
    if (stored.empty()) return def.critical ? 0 : 1;
    return satisfies(def.loadRule, stored.c_str(), def.loadMin, def.loadMax, kConfModeAgent) ? 1
                                                                                             : 0;
}

int discardAllButUnsupported(const char* name) {
    if (name == nullptr) return 0;
    CONF_TRACE("Checking agent's configuration parameter to be set: %s", name);
    struct Name {
        const char* text;
        int key;
    };
    static constexpr Name kNames[] = {
        {"scan_group", SCAN_GROUP},
        {"trace_size", TRACE_SIZE},
        {"trace_level", TRACE_LEVEL},
        {"trace_files", TRACE_FILES},
        {"msglog_size", MSGLOG_SIZE},
        {"msglog_files", MSGLOG_FILES},
        {"morvel_common_dir", MORVEL_COMMON_DIR},
        {"server", SERVER},
        {"port", PORT},
        {"use_proxy", USE_PROXY},
        {"proxy", PROXY},
        {"proxy_port", PROXY_PORT},
        {"secure_port", SECURE_PORT},
        {"client_auth_secure_port", CLIENT_AUTH_SECURE_PORT},
        {"security_level", SECURITY_LEVEL},
        {"fips_enabled", FIPS_ENABLED},
    };
    for (const auto& n : kNames)
        if (std::strcmp(name, n.text) == 0) return n.key;
    // Only the first eight characters count, so "userdata1" and "userdata7" both give USERDATA1.
    if (std::strncmp(name, "userdata", 8) == 0) return USERDATA1;
    if (std::strcmp(name, "afs") == 0 || std::strcmp(name, "assume_auto_fs") == 0)
        return ASSUME_AUTO_FS;
    if (std::strcmp(name, "dsd") == 0 || std::strcmp(name, "dsd_enabled") == 0) return DSD_ENABLED;
    return 0;
}

// Answers 0 unless the stored value is clearly a yes; a missing or unknown value counts as no,
// with a trace. It accepts "yes" and "no" in addition to the single letters of the YesNo rule.
int agentUseProxy() {
    char value[200];
    if (getConfigurationValue(USE_PROXY, value, sizeof value) != kConfOk) {
        CONF_TRACE("agentUseProxy - Needed tag \"%s\" not found", kAgentConfKeys[USE_PROXY].name);
        return 0;
    }
    if (isOneOf(value, {"Y", "y", "yes"})) return 1;
    if (isOneOf(value, {"N", "n", "no"})) return 0;
    CONF_TRACE("agentUseProxy - Bad proxy_needed value: %s", value);
    return 0;
}

namespace {

// Bytes of text that make its first units characters; npos when the text
// has fewer.
std::size_t bytesOfUnits(pon_cs_t handle, const char* text, std::size_t length, int units) {
    if (units == 0) return 0;
    std::vector<pon_wchar_t> wide(static_cast<std::size_t>(units));
    const char* in = text;
    std::size_t inLeft = length;
    pon_wchar_t* out = wide.data();
    std::size_t outLeft = wide.size();
    (void)pon_to_ucs2_r(handle, &in, &inLeft, &out, &outLeft);
    // Back to the initial shift state for the next conversion.
    const char* none = nullptr;
    (void)pon_to_ucs2_r(handle, &none, nullptr, nullptr, nullptr);
    return outLeft == 0 ? static_cast<std::size_t>(in - text) : std::string::npos;
}

// Trims in place. White space is recognised on the wide form, then the cut is mapped back to byte
// offsets. For UTF-8 " é " first is 1 and last is 2, giving bytes 1 to 3, so "é" remains. The
// result is never longer than the input, so the caller's buffer suffices.
void trimThrough(pon_cs_t handle, char* text) {
    if (text == nullptr) return;
    const std::size_t length = std::strlen(text);
    // The conversion takes int lengths, and n + 1 must fit as well.
    if (length == 0 || length >= static_cast<std::size_t>(INT_MAX)) return;
    const int n = static_cast<int>(length);
    std::unique_ptr<pon_wchar_t[]> wide(new (std::nothrow) pon_wchar_t[length + 1]);
    if (!wide) {
        CONF_TRACE("trimString - malloc failed!");
        return;
    }
    const int units = pon_to_ucs2(handle, text, n, wide.get(), n + 1);
    int first = 0;
    int last = units;
    while (first < last && pon_iswspace(wide[static_cast<std::size_t>(first)])) ++first;
    while (last > first && pon_iswspace(wide[static_cast<std::size_t>(last - 1)])) --last;
    // Only the white space at the ends goes: the bytes between are kept as
    // they are, also those the code set cannot convert (which would come back
    // changed); an incomplete character at the very end counts as one that
    // is no white space.
    const std::size_t begin = bytesOfUnits(handle, text, length, first);
    // The end is cut only if the conversion consumed the whole text. Otherwise unconverted bytes
    // follow the last unit, and trimming before them would lose them.
    const bool cutEnd = last < units && bytesOfUnits(handle, text, length, units) == length;
    const std::size_t end = cutEnd ? bytesOfUnits(handle, text, length, last) : length;
    if (begin != std::string::npos && end != std::string::npos && begin <= end) {
        // memmove, because source and target overlap in the same buffer.
        std::memmove(text, text + begin, end - begin);
        text[end - begin] = '\0';
        return;
    }
    // Fallback for when the byte offsets could not be found: an all-blank text becomes empty, and
    // other text is written back from its wide form, limited to the original length.
    if (last == first) {
        text[0] = '\0';
        return;
    }
    int written = pon_from_ucs2(handle, wide.get() + first, last - first, text, n);
    if (written < 0) written = 0;
    if (written > n) written = n;
    text[written] = '\0';
}

}  // namespace

void trimString(char* text) {
    trimThrough(utf8_codeset, text);
}

void trimEBCDICString(char* text) {
    trimThrough(nullptr, text);
}

int isAbsolutePath(const char* text) {
    return text != nullptr && text[0] == '/' ? 1 : 0;
}

// strtol skips leading white space and takes a sign, so " 12" and "+12" pass, but "12 " and "12x"
// fail on the character left over. The comparison is made on the long, before any narrowing to
// int.
int checkInteger(const char* text, int min, int max) {
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return 0;
    return checkRange(value, min, max);
}

// Accepts either "%AGENT_ID" in any letter case or a plain decimal number without sign or blanks,
// up to the signed 64-bit maximum.
int checkID64(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    if (text[0] == '%') return strcasecmp(text + 1, "AGENT_ID") == 0 ? 1 : 0;
    std::string_view digits(text);
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    // aToDovInt64 wraps silently: a number beyond the signed 64-bit range
    // would pass as some other identifier.
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // With leading zeros gone, a longer text is a larger number, and texts of equal length compare
    // like numbers. So "9223372036854775808" is refused for its last digit, while "0009" is
    // measured as "9".
    if (digits.size() > kInt64MaxText.size() ||
        (digits.size() == kInt64MaxText.size() && digits > kInt64MaxText))
        return 0;
    const int64_t value = aToDovInt64(text);
    if (value == 0 && text[0] != '0') return 0;
    return value >= 0 ? 1 : 0;
}

int checkRange(long value, long min, long max) {
    return min <= value && value <= max ? 1 : 0;
}

int isMissingValue(int key) {
    // A key outside the table counts as missing, whereas isCriticalValue and
    // isReloadableAndOptional answer 0 for it.
    if (!g.initDone || !validKey(key)) return 1;
    KeyState& ks = g.keys[static_cast<std::size_t>(key)];
    Hold hold(ks.mutex.get());
    return ks.value ? 0 : 1;
}

int isCriticalValue(int key) {
    if (!g.initDone || !validKey(key)) return 0;
    return g.table[static_cast<std::size_t>(key)].critical ? 1 : 0;
}

int isReloadableAndOptional(int key) {
    if (!g.initDone || !validKey(key)) return 0;
    return g.table[static_cast<std::size_t>(key)].resetOnEmptyReload ? 1 : 0;
}
