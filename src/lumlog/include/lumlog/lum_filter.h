// Lumlog filters (level and message-id classes) and the recognition of
// message identifiers of the YMS shapes.
#pragma once

#include <cstdint>

#include "lumlog/containers.h"

struct LumObject;
struct LumEvent;

// An identifier lies within the first 10 characters of a text.
inline constexpr int CX_YMSID_MAX_LENGTH = 10;

struct CxYMSIDInfo {
    const char* formatName;  // none when no shape matched
    int formatCode;
    int length;  // 0 when no shape matched
    char id[CX_YMSID_MAX_LENGTH + 1];
};

CxYMSIDInfo CxParseYMSID(const char* text);
// 1 when the id matches the '*' pattern, else 0.
int LumPatternMatch(const char* pattern, const char* id);

// Modes of lum_msgidfilter.
inline constexpr int LUM_MSGID_MODE_BLOCK = 1;
inline constexpr int LUM_MSGID_MODE_PASSTHRU = 2;
// Patterns of a fresh message-id filter.
inline constexpr const char* LUM_MSGID_DEFAULT_IDS = "*W *I";

// Private variables of lum_msgidfilter.
struct LumMsgIdFilterVars {
    int mode;
    LumStringList* msgIds;
    LumObject* formatter;              // "msgFormatter", held for the filter's life
    std::int64_t msgIdRepeatTime;      // milliseconds; 0 or less is off
    LumStringToStringMap* lastPassed;  // id -> time of its last passing event
};

int LumBasicFilterFProcess(LumObject* filter, LumEvent* event);
void LumLevelFilterFCfgChange(LumObject* filter, const char* key);
int LumLevelFilterFIsLoggable(LumObject* filter, LumEvent* event);
void* LumMsgIdFilterFAllocVars();
void LumMsgIdFilterFFreeVars(void* vars);
void LumMsgIdFilterFCfgChange(LumObject* filter, const char* key);
int LumMsgIdFilterFIsLoggable(LumObject* filter, LumEvent* event);
// The words of the text as a new list (empty for none).
LumStringList* LumMsgIdFilterGetStringList(const char* text);
int LumMsgIdFilterMatchMsgId(LumStringList* list, const char* id);

// Registers lum_levelfilter and lum_msgidfilter, in that order.
void lumIntlRegisterFilterClasses();
