// Lumlog's events, levels, typed parameters and internationalised messages:
// the records every logging call builds and every handler and formatter reads,
// the public logging calls, message binding and the library's message table.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "lumlog/containers.h"
#include "lumlog/lum_object.h"
#include "pon/handle.h"

struct LumObject;

// Levels: higher is more severe; a logger accepts events at or above its level.
using LumLevel = int;
inline constexpr LumLevel LUM_LEVEL_FATAL = 7000;
inline constexpr LumLevel LUM_LEVEL_ERROR = 6000;
inline constexpr LumLevel LUM_LEVEL_WARN = 5000;
inline constexpr LumLevel LUM_LEVEL_INFO = 4000;
inline constexpr LumLevel LUM_LEVEL_DEBUG_MIN = 3000;
inline constexpr LumLevel LUM_LEVEL_DEBUG_MID = 2000;
inline constexpr LumLevel LUM_LEVEL_DEBUG_MAX = 1000;
inline constexpr LumLevel LUM_LEVEL_ALL = 0;
inline constexpr LumLevel LUM_LEVEL_OFF = 9999;
// Events that are always loggable (catalogue messages, plain texts), and the
// level of a logger whose level text names no level.
inline constexpr LumLevel LUM_LEVEL_ALWAYS = -9999;

// Markers of the typed argument lists of the logging calls.
using LumParmType = int;
inline constexpr LumParmType LUM_PARM_END = 0;
inline constexpr LumParmType LUM_PARM_NAMED = 201;  // the next value is a named property
inline constexpr LumParmType LUM_PARM_BOOL = 501;
inline constexpr LumParmType LUM_PARM_INT = 502;
inline constexpr LumParmType LUM_PARM_LONG = 503;  // 32 bits
inline constexpr LumParmType LUM_PARM_FLOAT = 504;
inline constexpr LumParmType LUM_PARM_DOUBLE = 505;
inline constexpr LumParmType LUM_PARM_CHAR = 506;
inline constexpr LumParmType LUM_PARM_STRING = 507;

// At most this many entries of a typed list are read.
inline constexpr int LUM_MAX_LIST_ENTRIES = 63;

// Event property names of the source position of trace events.
inline constexpr const char* LUM_PROP_SRCFILE = "lum_prop_srcfile";
inline constexpr const char* LUM_PROP_SRCLINE = "lum_prop_srcline";
inline constexpr const char* LUM_PROP_SRCFUNCTION = "lum_prop_srcfunction";

// One typed value: a byte for bool and char, 32 bits for int and long, a
// float, a double, or an owned text copy for string.
struct LumParm {
    LumParmType type;
    union {
        signed char byteValue;
        std::int32_t intValue;
        float floatValue;
        double doubleValue;
        char* stringValue;
    } value;
};

// A message's identity in a catalogue, its default text and its parameters.
struct LumI18Msg {
    char* catalog;  // owned, or none
    int set;
    int key;
    char* text;          // owned default text or format, or none
    LumParmList* parms;  // owned, made on the first parameter
    const char* locale;  // not owned; none is the process locale
};

// One logging event; lives for one logging call.
struct LumEvent {
    bool isMessage;     // catalogue message, else trace text
    std::int64_t time;  // milliseconds since the epoch
    LumLevel level;
    LumI18Msg* message;                // owned
    char* messageId;                   // owned, or none
    const char* locale;                // not owned
    LumStringToStringMap* properties;  // owned, made on first use
};

// A formatter class's bind operation: a message's text (new; caller frees).
using LumBindMsgFunc = char* (*)(LumI18Msg* message);

// ---- Logging calls (public: test loggability, then take the API lock) ----
void LumLogMsg(LumObject* logger, const char* catalog, int set, int key, const char* text, ...);
void LumLogMsgVA(LumObject* logger, const char* catalog, int set, int key, const char* text,
                 va_list list);
void LumLogInfo(LumObject* logger, const char* catalog, int set, int key, const char* text, ...);
void LumLogInfoVA(LumObject* logger, const char* catalog, int set, int key, const char* text,
                  va_list list);
void LumLogWarn(LumObject* logger, const char* catalog, int set, int key, const char* text, ...);
void LumLogWarnVA(LumObject* logger, const char* catalog, int set, int key, const char* text,
                  va_list list);
void LumLogError(LumObject* logger, const char* catalog, int set, int key, const char* text, ...);
void LumLogErrorVA(LumObject* logger, const char* catalog, int set, int key, const char* text,
                   va_list list);
void LumLogFatal(LumObject* logger, const char* catalog, int set, int key, const char* text, ...);
void LumLogFatalVA(LumObject* logger, const char* catalog, int set, int key, const char* text,
                   va_list list);
int LumLogDebugMinVA(LumObject* logger, const char* file, const char* function, int line,
                     const char* format, va_list list);
int LumLogDebugMidVA(LumObject* logger, const char* file, const char* function, int line,
                     const char* format, va_list list);
int LumLogDebugMaxVA(LumObject* logger, const char* file, const char* function, int line,
                     const char* format, va_list list);
// The debug calls behind the inline level test below; they test again.
int lumIntlLogDebugMin(LumObject* logger, const char* file, const char* function, int line,
                       const char* format, ...);
int lumIntlLogDebugMid(LumObject* logger, const char* file, const char* function, int line,
                       const char* format, ...);
int lumIntlLogDebugMax(LumObject* logger, const char* file, const char* function, int line,
                       const char* format, ...);

// A trace below its logger's level, the common case, costs the caller one
// load and a compare: the test is made in the caller, before any argument
// list is built. Always-loggable is the lowest level, so the comparison
// alone says "below".
inline bool lumLevelBelowLogger(LumObject* logger, LumLevel level) {
    return logger == nullptr || level < lumObjLevel(logger);
}

// The logging path, kept out of the caller's straight line.
template <int (*Log)(LumObject*, const char*, const char*, int, const char*, ...),
          typename... Args>
[[gnu::cold, gnu::noinline]] int lumLogDebugPassed(LumObject* logger, const char* file,
                                                   const char* function, int line,
                                                   const char* format, Args... args) {
    return Log(logger, file, function, line, format, args...);
}

template <typename... Args>
inline int LumLogDebugMin(LumObject* logger, const char* file, const char* function, int line,
                          const char* format, Args... args) {
    if (lumLevelBelowLogger(logger, LUM_LEVEL_DEBUG_MIN)) return 0;
    return lumLogDebugPassed<lumIntlLogDebugMin>(logger, file, function, line, format, args...);
}
template <typename... Args>
inline int LumLogDebugMid(LumObject* logger, const char* file, const char* function, int line,
                          const char* format, Args... args) {
    if (lumLevelBelowLogger(logger, LUM_LEVEL_DEBUG_MID)) return 0;
    return lumLogDebugPassed<lumIntlLogDebugMid>(logger, file, function, line, format, args...);
}
template <typename... Args>
inline int LumLogDebugMax(LumObject* logger, const char* file, const char* function, int line,
                          const char* format, Args... args) {
    if (lumLevelBelowLogger(logger, LUM_LEVEL_DEBUG_MAX)) return 0;
    return lumLogDebugPassed<lumIntlLogDebugMax>(logger, file, function, line, format, args...);
}
void LumLogText(LumObject* logger, const char* format, ...);
void LumLogTextVA(LumObject* logger, const char* format, va_list list);

// 1 when the logger exists, is enabled and accepts the level; no lock.
int LumIsLoggable(LumObject* logger, LumLevel level);
// Always 0; kept for the interface.
int lumIntlIsLoggable(LumObject* logger, LumLevel level);

// The logger class's log operation when the object is an enabled logger.
using LumLoggerLogFunc = int (*)(LumObject* logger, LumEvent* event);
LumLoggerLogFunc LumLoggerGetFLog(LumObject* logger);
LumLoggerLogFunc lumIntlLoggerGetFLog(LumObject* logger);

// ---- Events ----
LumEvent* LumVaAllocEvent(LumLevel level, const char* catalog, int set, int key, const char* text,
                          va_list list);
void LumFreeEvent(LumEvent* event);
std::int64_t LumGetEventTime(const LumEvent* event);
LumLevel LumGetEventLevel(const LumEvent* event);
char* LumBindEventMsg(LumEvent* event, LumBindMsgFunc bind);
char* LumGetEventMessageId(const LumEvent* event);
void LumSetEventMessageId(LumEvent* event, const char* id);
const char* lumGetEventLocale(const LumEvent* event);
void lumSetEventLocale(LumEvent* event, const char* locale);
int LumGetEventIsMessage(const LumEvent* event);
void LumSetEventIsMessage(LumEvent* event, int isMessage);

char* LumGetEventProp(const LumEvent* event, const char* name, bool* found);
// The stored text itself (not a copy), or none; valid until the property changes.
const char* lumPeekEventProp(const LumEvent* event, const char* name);
int LumGetEventPropBool(const LumEvent* event, const char* name, bool* found);
int LumGetEventPropInt(const LumEvent* event, const char* name, bool* found);
std::int64_t LumGetEventPropLong(const LumEvent* event, const char* name, bool* found);
float LumGetEventPropFloat(const LumEvent* event, const char* name, bool* found);
double LumGetEventPropDouble(const LumEvent* event, const char* name, bool* found);
int LumSetEventProp(LumEvent* event, const char* name, const char* value);
int LumSetEventPropBool(LumEvent* event, const char* name, int value);
int LumSetEventPropInt(LumEvent* event, const char* name, int value);
int LumSetEventPropLong(LumEvent* event, const char* name, std::int64_t value);
int LumSetEventPropFloat(LumEvent* event, const char* name, float value);
int LumSetEventPropDouble(LumEvent* event, const char* name, double value);

// ---- Levels and typed parameters ----
LumLevel LumGetLevelFromString(const char* text);
LumParm* LumCopyParm(const LumParm* parm);
void LumFreeParm(LumParm* parm);
int LumCmpParms(const LumParm* a, const LumParm* b);

// ---- The library's own diagnostics ----
// Logs library message number (the row text as default) to the error logger;
// typed list as the logging calls. Takes no lock (runs inside locked calls).
// A report made while this thread is already reporting goes to standard error.
void lumIntlLogVA(LumLevel level, int number, const char* text, ...);
// Reports a platform status (kind 'p') with the system's text for the code.
void LumReportPlatformErr(char kind, int code);

// ---- Logger classes ----
void LumBasicLoggerFCfgChange(LumObject* logger, const char* key);
void LumPDLoggerFCfgChange(LumObject* logger, const char* key);
void* LumPDLoggerFAllocVars();
void LumPDLoggerFFreeVars(void* vars);
int LumPDLoggerFLog(LumObject* logger, LumEvent* event);
// Registers lum_basiclogger and lum_pdlogger, in that order.
void lumIntlRegisterLoggerClasses();

// ---- Internationalised messages ----
// The Lum... forms that have a lumIntl... twin take the API mutex; the event
// operations above, the message setters and LumAprintf take none, because
// formatters call them while the mutex is held.
LumI18Msg* LumAllocI18Msg(const char* catalog, int set, int key, const char* text);
LumI18Msg* lumIntlAllocI18Msg(const char* catalog, int set, int key, const char* text);
LumI18Msg* LumCopyI18Msg(const LumI18Msg* message);
LumI18Msg* lumIntlCopyI18Msg(const LumI18Msg* message);
void LumFreeI18Msg(LumI18Msg* message);
void lumIntlFreeI18Msg(LumI18Msg* message);

// Append one parameter: 1 done, 0 without message or memory.
int LumAddI18MsgParmBool(LumI18Msg* message, int value);
int LumAddI18MsgParmChar(LumI18Msg* message, int value);
int LumAddI18MsgParmInt(LumI18Msg* message, int value);
int LumAddI18MsgParmLong(LumI18Msg* message, std::int32_t value);
int LumAddI18MsgParmFloat(LumI18Msg* message, float value);
int LumAddI18MsgParmDouble(LumI18Msg* message, double value);
int LumAddI18MsgParmString(LumI18Msg* message, const char* value);
int lumIntlAddI18MsgParmBool(LumI18Msg* message, int value);
int lumIntlAddI18MsgParmChar(LumI18Msg* message, int value);
int lumIntlAddI18MsgParmInt(LumI18Msg* message, int value);
int lumIntlAddI18MsgParmLong(LumI18Msg* message, std::int32_t value);
int lumIntlAddI18MsgParmFloat(LumI18Msg* message, float value);
int lumIntlAddI18MsgParmDouble(LumI18Msg* message, double value);
int lumIntlAddI18MsgParmString(LumI18Msg* message, const char* value);

// The bound text (new; caller frees with ZelMemoryFree), or none.
char* LumBindI18Msg(LumI18Msg* message);
char* lumIntlBindI18Msg(LumI18Msg* message);

void LumSetI18MsgCat(LumI18Msg* message, const char* catalog);
void LumSetI18MsgSet(LumI18Msg* message, int set);
void LumSetI18MsgKey(LumI18Msg* message, int key);
void LumSetI18MsgTxt(LumI18Msg* message, const char* text);
void lumSetI18MsgLocale(LumI18Msg* message, const char* locale);
LumParmList* lumGetI18MsgParmList(LumI18Msg* message);

// printf with positional conversions over a parameter list (new text) or none
// when the format cannot be parsed, a parameter is missing or its type does
// not suit its conversion.
char* LumAprintf(const char* format, LumParmList* parms);
// One parameter formatted alone (new text); format none: the type's default.
char* lumParmToUTF8Str(const char* format, const LumParm* parm);
char* lumParmToLocalStr(const char* format, const LumParm* parm);
int lumPrintfParm();

// Text services of the library (the toolkit starts and stops them).
void lumI18InitPon();
void lumI18UninitPon();
pon_cs_t lumI18GetUTF8Cs();
// Maximum bytes of converted text lumI18PrintUTF8AsLocal writes.
inline constexpr int LUM_LOCAL_TEXT_MAX = 4095;
void lumI18PrintUTF8AsLocal(std::FILE* stream, const char* text);
char* lumI18Str1047ToUTF8(const char* text);
char* lumI18Str37ToUTF8(const char* text);
char* lumI18StrUTF8To1047(const char* text);
char* lumI18StrUTF8To37(const char* text);
pon_cs_t lumI18GetCs1047();
pon_cs_t lumI18GetCs37();

// ---- The library message table ----
inline constexpr int LUM_MSG_TABLE_SIZE = 166;
inline constexpr const char* LUM_MSG_CATALOG = "lummsg";
inline constexpr int LUM_MSG_SET = 1;
// Row 0 is the catalogue name; message rows begin with their message id.
extern const char* const lummsg[LUM_MSG_TABLE_SIZE];
// The row's text, or none outside 0..165.
const char* lumMsgText(int number);
