// Loggers: the level scale and its names, the public logging calls, the
// loggability test, the library's own diagnostics and the basic logger class.
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "element_ops.h"
#include "lum_classes.h"
#include "lum_locked.h"
#include "lumlog/cx_platform.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_properties.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"
#include "pon/convert.h"

namespace {

// Keywords must be written in upper case, since startsWithKeyword folds only the text it is given.
// No keyword is a prefix of another, and a new one should keep it so, or the table order starts to
// matter.
struct LevelName {
    const char* keyword;
    LumLevel level;
};

// Compared in order, each as a case-insensitive prefix over the keyword's length.
constexpr LevelName kLevelNames[] = {
    {"FATAL", LUM_LEVEL_FATAL},
    {"ERROR", LUM_LEVEL_ERROR},
    {"WARN", LUM_LEVEL_WARN},
    {"INFO", LUM_LEVEL_INFO},
    {"DEBUG_MIN", LUM_LEVEL_DEBUG_MIN},
    {"MIN", LUM_LEVEL_DEBUG_MIN},
    {"DEBUG_MID", LUM_LEVEL_DEBUG_MID},
    {"MID", LUM_LEVEL_DEBUG_MID},
    {"DEBUG_MAX", LUM_LEVEL_DEBUG_MAX},
    {"MAX", LUM_LEVEL_DEBUG_MAX},
    {"ALL", LUM_LEVEL_ALL},
    {"OFF", LUM_LEVEL_OFF},
};

bool startsWithKeyword(const char* text, const char* keyword) {
    for (; *keyword != '\0'; ++text, ++keyword) {
        // A text shorter than the keyword stops here, as its terminating zero differs from the
        // keyword's character, so nothing is read past its end.
        if (std::toupper(static_cast<unsigned char>(*text)) != *keyword) return false;
    }
    return true;
}

}  // namespace

// Tries a number first and a keyword second. Null, an out-of-range number and an unknown word all
// give LUM_LEVEL_ALWAYS, which acceptsLevel treats as "let everything through" when it is a
// logger's own level.
LumLevel LumGetLevelFromString(const char* text) {
    if (text == nullptr) return LUM_LEVEL_ALWAYS;
    // A leading decimal integer, read the way scanf's %d reads one.
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // The sign is stepped over by hand because std::from_chars takes no leading plus and no white
    // space. For " -3x", p stops at the minus, digits at "3x", the value read is 3 and the result
    // is -3; the trailing x is ignored.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (std::isdigit(static_cast<unsigned char>(*digits))) {
        int value = 0;
        const char* end = digits + std::strlen(digits);
        const std::from_chars_result read = std::from_chars(digits, end, value);
        if (read.ec != std::errc{}) return LUM_LEVEL_ALWAYS;  // out of range names no level
        return *p == '-' ? -value : value;
    }
    for (const LevelName& name : kLevelNames) {
        // Only the start of the text has to match, so "Warning" gives LUM_LEVEL_WARN and
        // "debug_max2" gives LUM_LEVEL_DEBUG_MAX.
        if (startsWithKeyword(text, name.keyword)) return name.level;
    }
    return LUM_LEVEL_ALWAYS;
}

namespace {

constexpr int kMsgEmptyProperty = 4;
// The system's error text converted to UTF-8 holds at most this many bytes.
constexpr int kPlatformErrorTextSize = 512;
constexpr std::size_t kSystemErrorTextSize = 256;

// Per thread: a report is being logged, and a nested report is being written
// to standard error. A handler that fails while the error logger's report
// passes through it reports again; that report must not re-enter the logger.
thread_local bool tReporting = false;
thread_local bool tWritingNested = false;

// Sets a flag for the length of a scope and clears it on every way out. It writes false and does
// not restore an earlier value, so it must be entered only when the flag is not yet set; both
// users test for that first.
struct FlagScope {
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    ~FlagScope() { flag_ = false; }
    bool& flag_;
};

struct TextFree {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
using OwnedText = std::unique_ptr<char, TextFree>;

struct EventFree {
    void operator()(LumEvent* event) const { LumFreeEvent(event); }
};
using OwnedEvent = std::unique_ptr<LumEvent, EventFree>;

// Also guards the use of objClass->first.log, which is meaningful only for the logger kind. The
// relaxed load makes the enabled flag a plain on or off switch; it orders no other memory between
// threads.
bool isEnabledLogger(LumObject* logger) {
    return logger != nullptr && logger->objClass != nullptr &&
           logger->objClass->kind == LUM_OBJ_LOGGER &&
           logger->enabled.load(std::memory_order_relaxed);
}

// The level is compared first: a trace below it, the common case, costs one load.
[[gnu::always_inline]] inline bool acceptsLevel(LumObject* logger, LumLevel level) {
    if (logger == nullptr) return false;
    const LumLevel own = lumObjLevel(logger);
    // LUM_LEVEL_ALWAYS on either side skips the comparison. Otherwise the entry's level must reach
    // the logger's: if neither is LUM_LEVEL_ALWAYS, a logger at 30 rejects 29 and accepts 30.
    if (level != LUM_LEVEL_ALWAYS && own != LUM_LEVEL_ALWAYS && level < own) return false;
    return isEnabledLogger(logger);
}

// Builds one event and hands it to the logger's log operation.
int logEntry(LumObject* logger, LumLevel level, bool isMessage, const char* catalog, int set,
             int key, const char* text, const char* file, const char* function, int line,
             va_list list) {
    // Fetching the operation repeats the enabled test, so a logger switched off since the caller's
    // check is still skipped here.
    LumLoggerLogFunc log = lumIntlLoggerGetFLog(logger);
    if (log == nullptr) return 0;
    // The event belongs to this function and is released when it returns, after the log operation
    // has run. The argument list is consumed here, so it cannot be read a second time.
    const OwnedEvent event(LumVaAllocEvent(level, catalog, set, key, text, list));
    if (!event) return 0;
    event->isMessage = isMessage;
    // The line number is recorded only together with a file name; the function name is independent
    // of both.
    if (file != nullptr) {
        LumSetEventProp(event.get(), LUM_PROP_SRCFILE, file);
        LumSetEventPropInt(event.get(), LUM_PROP_SRCLINE, line);
    }
    if (function != nullptr) LumSetEventProp(event.get(), LUM_PROP_SRCFUNCTION, function);
    log(logger, event.get());
    // Reports that the log operation was called. Its own result is dropped, so 1 does not mean
    // that a handler wrote something.
    return 1;
}

int debugCall(LumObject* logger, LumLevel level, const char* file, const char* function, int line,
              const char* format, va_list list) {
    // Tested before the mutex is requested, so a rejected debug call never waits for another
    // thread.
    if (!acceptsLevel(logger, level)) return 0;
    return lumlog::detail::underLock(0, [&] {
        return logEntry(logger, level, false, nullptr, 0, 0, format, file, function, line, list);
    });
}

// Message calls differ from debug calls in that they carry a catalogue, set and key, mark the
// event as a message and record no source position. The result of logEntry is not passed on.
void messageCall(LumObject* logger, LumLevel level, const char* catalog, int set, int key,
                 const char* text, va_list list) {
    if (!acceptsLevel(logger, level)) return;
    lumlog::detail::underLockVoid(
        [&] { logEntry(logger, level, true, catalog, set, key, text, nullptr, nullptr, 0, list); });
}

// A report made while this thread is already reporting: its text, formatted
// from the default text, goes to standard error once and nowhere else.
void writeNestedReport(const char* text, va_list list) {
    // A failure while writing the nested report would come back here through lumIntlLogVA; it is
    // dropped, which ends the recursion at this depth.
    if (tWritingNested) return;
    FlagScope nested(tWritingNested);
    // With no catalogue given, binding formats the default text directly and opens no catalogue in
    // the middle of a failing report.
    const OwnedEvent event(LumVaAllocEvent(LUM_LEVEL_ALWAYS, nullptr, 0, 0, text, list));
    if (!event) return;
    const OwnedText bound(lumIntlBindI18Msg(event->message));
    if (bound) {
        lumI18PrintUTF8AsLocal(stderr, bound.get());
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

// strerror_r comes in two shapes; both give the text.
[[maybe_unused]] const char* errorText(int result, const char* buffer) {
    // Overload for the strerror_r that returns a status and fills the buffer; the other one serves
    // the variant that returns the text, which need not be in the buffer. The compiler picks by
    // return type, so one of them is unused on a given platform.
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* errorText(const char* result, const char*) {
    return result != nullptr ? result : "Unknown error";
}

}  // namespace

int LumIsLoggable(LumObject* logger, LumLevel level) {
    return acceptsLevel(logger, level) ? 1 : 0;
}

int lumIntlIsLoggable(LumObject*, LumLevel) {
    return 0;
}

// Null means not a logger, disabled, or a class without a log operation; logEntry treats these
// alike and logs nothing.
LumLoggerLogFunc lumIntlLoggerGetFLog(LumObject* logger) {
    if (!isEnabledLogger(logger)) return nullptr;
    return logger->objClass->first.log;
}

LumLoggerLogFunc LumLoggerGetFLog(LumObject* logger) {
    return lumlog::detail::underLock<LumLoggerLogFunc>(nullptr,
                                                       [&] { return lumIntlLoggerGetFLog(logger); });
}

// Defines a pair of functions per level. The variadic one tests the level before touching its
// arguments, so a rejected call costs little, and messageCall then makes the test again for
// callers that enter through the VA form.
#define LUM_DEFINE_MESSAGE_CALL(Name, level)                                                     \
    void Name##VA(LumObject* logger, const char* catalog, int set, int key, const char* text,    \
                  va_list list) {                                                                \
        messageCall(logger, level, catalog, set, key, text, list);                               \
    }                                                                                            \
    void Name(LumObject* logger, const char* catalog, int set, int key, const char* text, ...) { \
        if (!acceptsLevel(logger, level)) return;                                                \
        va_list list;                                                                            \
        va_start(list, text);                                                                    \
        messageCall(logger, level, catalog, set, key, text, list);                               \
        va_end(list);                                                                            \
    }

// LumLogMsg uses LUM_LEVEL_ALWAYS, so no level setting of the logger holds it back; only a
// disabled or invalid logger does.
LUM_DEFINE_MESSAGE_CALL(LumLogMsg, LUM_LEVEL_ALWAYS)
LUM_DEFINE_MESSAGE_CALL(LumLogInfo, LUM_LEVEL_INFO)
LUM_DEFINE_MESSAGE_CALL(LumLogWarn, LUM_LEVEL_WARN)
LUM_DEFINE_MESSAGE_CALL(LumLogError, LUM_LEVEL_ERROR)
LUM_DEFINE_MESSAGE_CALL(LumLogFatal, LUM_LEVEL_FATAL)

#define LUM_DEFINE_DEBUG_CALL(Name, level)                                                 \
    int Lum##Name##VA(LumObject* logger, const char* file, const char* function, int line, \
                      const char* format, va_list list) {                                  \
        return debugCall(logger, level, file, function, line, format, list);               \
    }                                                                                      \
    int lumIntl##Name(LumObject* logger, const char* file, const char* function, int line, \
                      const char* format, ...) {                                           \
        /* Tested again: the caller's test read the level without the lock. */             \
        if (!acceptsLevel(logger, level)) return 0;                                        \
        va_list list;                                                                      \
        va_start(list, format);                                                            \
        const int done = debugCall(logger, level, file, function, line, format, list);     \
        va_end(list);                                                                      \
        return done;                                                                       \
    }

LUM_DEFINE_DEBUG_CALL(LogDebugMin, LUM_LEVEL_DEBUG_MIN)
LUM_DEFINE_DEBUG_CALL(LogDebugMid, LUM_LEVEL_DEBUG_MID)
LUM_DEFINE_DEBUG_CALL(LogDebugMax, LUM_LEVEL_DEBUG_MAX)

void LumLogTextVA(LumObject* logger, const char* format, va_list list) {
    debugCall(logger, LUM_LEVEL_ALWAYS, nullptr, nullptr, 0, format, list);
}

void LumLogText(LumObject* logger, const char* format, ...) {
    if (LumIsLoggable(logger, LUM_LEVEL_ALWAYS) == 0) return;
    va_list list;
    va_start(list, format);
    debugCall(logger, LUM_LEVEL_ALWAYS, nullptr, nullptr, 0, format, list);
    va_end(list);
}

// Entry point for the library's own diagnostics. The first report on a thread goes to the toolkit
// logger; one raised while that is still running goes to standard error. The argument list must
// end with LUM_PARM_END, as the callers here do. If the toolkit logger is absent or rejects the
// level, the report is dropped.
void lumIntlLogVA(LumLevel level, int number, const char* text, ...) {
    va_list list;
    va_start(list, text);
    if (tReporting) {
        writeNestedReport(text, list);
    } else if (LumObject* logger = lumToolkitLogger(); acceptsLevel(logger, level)) {
        FlagScope reporting(tReporting);
        // Calls logEntry directly and not through messageCall, so this path does not take the API
        // mutex.
        logEntry(logger, level, true, LUM_MSG_CATALOG, LUM_MSG_SET, number, text, nullptr, nullptr,
                 0, list);
    }
    va_end(list);
}

void LumReportPlatformErr(char kind, int code) {
    // Codes of any other kind are not system error numbers, so strerror_r could give no meaningful
    // text for them.
    if (kind != CX_STATUS_PLATFORM) return;
    char system[kSystemErrorTextSize] = {};
    const char* text = errorText(strerror_r(code, system, sizeof system), system);
    char utf8[kPlatformErrorTextSize] = {};
    pon_to_utf8(nullptr, text, -1, utf8, static_cast<int>(sizeof utf8));
    // Ensures a terminator even if the conversion filled the whole buffer.
    utf8[kPlatformErrorTextSize - 1] = '\0';
    lumIntlLogVA(LUM_LEVEL_WARN, 0, utf8, LUM_PARM_END);
}

// Reacts to the level key and leaves other keys to the base object. A blank or missing value gives
// a warning and LUM_LEVEL_INFO, whereas a value that is present but unknown becomes
// LUM_LEVEL_ALWAYS through LumGetLevelFromString.
void LumBasicLoggerFCfgChange(LumObject* logger, const char* key) {
    if (logger == nullptr || key == nullptr) return;
    if (std::strcmp(key, "level") != 0) {
        LumBasicObjectFCfgChange(logger, key);
        return;
    }
    bool found = false;
    const OwnedText value(LumGetMapProp(logger->properties, key, &found));
    const char* p = value.get();
    while (p != nullptr && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (found && p != nullptr && *p != '\0') {
        lumObjSetLevel(logger, LumGetLevelFromString(value.get()));
    } else {
        // Parameters are passed as pairs of type tag and value, here the key and the logger's
        // name, closed by LUM_PARM_END.
        lumIntlLogVA(LUM_LEVEL_WARN, kMsgEmptyProperty, lummsg[kMsgEmptyProperty], LUM_PARM_STRING,
                     key, LUM_PARM_STRING, logger->name, LUM_PARM_END);
        lumObjSetLevel(logger, LUM_LEVEL_INFO);
    }
}

void lumIntlRegisterLoggerClasses() {
    struct LoggerClass {
        const char* name;
        // Used both as the catalogue key and as the index into lummsg for the default text, so it
        // must be a valid position in that table.
        int descriptionKey;
        LumAllocVarsFn allocVars;
        LumFreeVarsFn freeVars;
        LumCfgChangeFn cfgChange;
        LumEventFn log;
    };
    const LoggerClass classes[] = {
        {"lum_basiclogger", 100, nullptr, nullptr, LumBasicLoggerFCfgChange, LumBasicObjectFLog},
        {"lum_pdlogger", 101, LumPDLoggerFAllocVars, LumPDLoggerFFreeVars, LumPDLoggerFCfgChange,
         LumPDLoggerFLog},
    };
    for (const LoggerClass& c : classes) {
        LumI18Msg* description = lumIntlAllocI18Msg(LUM_MSG_CATALOG, LUM_MSG_SET, c.descriptionKey,
                                                    lummsg[c.descriptionKey]);
        lumIntlAddLoggerClass(c.name, description, c.allocVars, c.freeVars, c.cfgChange, c.log);
        // The description stays owned by this loop and is freed after each class has been added.
        lumIntlFreeI18Msg(description);
    }
}
