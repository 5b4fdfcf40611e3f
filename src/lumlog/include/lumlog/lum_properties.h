// Lumlog's properties file reader, the conversions between property texts
// and typed values, and the token iterator that splits lists of names.
//
// None of these take the API mutex: the map operations work on the caller's
// map, so objects, configurations and events use them under the mutex.
#pragma once

#include <cstdint>

#include "lumlog/containers.h"
#include "lumlog/cx_text.h"

// Reads a properties file into the log manager, or into target when given.
// 1 when the whole file was read, 0 otherwise (what came before an error stays).
int lumDoReadProps(const char* path, CxPropList* target);
// lumDoReadProps into the log manager, under the API mutex.
int LumLogMgrReadProps(const char* path);

// Typed reads of a map; found (may be none) tells whether a usable value was there.
char* LumGetMapProp(LumStringToStringMap* map, const char* key, bool* found);
int LumGetMapPropBool(LumStringToStringMap* map, const char* key, bool* found);
char LumGetMapPropChar(LumStringToStringMap* map, const char* key, bool* found);
int LumGetMapPropInt(LumStringToStringMap* map, const char* key, bool* found);
std::int64_t LumGetMapPropLong(LumStringToStringMap* map, const char* key, bool* found);
float LumGetMapPropFloat(LumStringToStringMap* map, const char* key, bool* found);
double LumGetMapPropDouble(LumStringToStringMap* map, const char* key, bool* found);
// Typed stores: 1 stored, 0 for a missing map or key or no memory.
int LumSetMapProp(LumStringToStringMap* map, const char* key, const char* text);
int LumSetMapPropBool(LumStringToStringMap* map, const char* key, int value);
int LumSetMapPropChar(LumStringToStringMap* map, const char* key, char value);
int LumSetMapPropInt(LumStringToStringMap* map, const char* key, int value);
int LumSetMapPropLong(LumStringToStringMap* map, const char* key, std::int64_t value);
int LumSetMapPropFloat(LumStringToStringMap* map, const char* key, float value);
int LumSetMapPropDouble(LumStringToStringMap* map, const char* key, double value);

// The same conversions on a text (none gives 0 and not found).
int lumPropStrToBool(const char* text, bool* found);
char lumPropStrToChar(const char* text, bool* found);
std::int32_t lumPropStrToInt32(const char* text, bool* found);
std::int64_t lumPropStrToInt64(const char* text, bool* found);
float lumPropStrToFloat32(const char* text, bool* found);
double lumPropStrToFloat64(const char* text, bool* found);
// The stored forms of typed values: "true"/"false", "%c", "%d", "%lld", "%f".
// New texts (caller frees), none when memory runs out.
char* lumPropBoolToStr(int value);
char* lumPropCharToStr(char value);
char* lumPropInt32ToStr(std::int32_t value);
char* lumPropInt64ToStr(std::int64_t value);
char* lumPropFloat64ToStr(double value);

// Token walk over a text that is not copied; handled by value.
struct LumStrTokIter {
    const char* position;    // the rest of the text, or none
    const char* delimiters;  // none: every byte is a token
};

LumStrTokIter LumStrTokIterator(const char* text, const char* delimiters);
int LumStrTokIterHasNext(LumStrTokIter iterator);
// The next token as a new text (caller frees); none at the end.
char* LumStrTokIterGet(LumStrTokIter iterator);
LumStrTokIter LumStrTokIterNext(LumStrTokIter iterator);
