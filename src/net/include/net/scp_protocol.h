// The service protocol's shared pieces: the growable text buffer, the line
// reader, the entity encoder and decoder, tokenizers, number texts, table
// tags and the status-line parser.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/list.h"
#include "common/stream.h"

// Longest protocol line (status, header, property) fetchLine accepts; a
// longer line fails the read so that a garbage answer cannot exhaust memory.
inline constexpr int kScpMaxLineLength = 1024 * 1024;

// Sizes of the status-line record's texts (255 characters and the NUL).
inline constexpr int kScpMessageSize = 256;
inline constexpr int kScpPathSize = 256;

// Buffer size dovInt64ToString and dovUInt64ToString need.
inline constexpr int kScpInt64TextSize = 22;
// Buffer size intToString needs ("-2147483648" and the NUL).
inline constexpr int kScpIntTextSize = 12;

struct ScpFree {
    void operator()(char* data) const noexcept { std::free(data); }
};

// A growable text that is always NUL-terminated after its last byte.
struct StringBuffer {
    std::unique_ptr<char, ScpFree> data;  // capacity + 1 bytes
    char* cursor;                         // always data + size
    int capacity;                         // step x steps
    int step;
    int steps;
    int size;
};

// The parsed status line; the caller owns it.
struct ServiceControlData {
    int ok;          // 1 when RC is 0
    int code;        // STATUS
    int64_t number;  // NUMBER
    char message[kScpMessageSize];
    char path[kScpPathSize];
};

// Text buffer. newStringBuffer gives null when memory is short or step < 1.
StringBuffer* newStringBuffer(int step);
void freeStringBuffer(StringBuffer* buffer);
void resetBuffer(StringBuffer* buffer);
// Bytes appended, or -3 when the buffer cannot grow (what fitted is kept).
int appendString(StringBuffer* buffer, const char* bytes, int length);
int appendStringNullTerminated(StringBuffer* buffer, const char* text);
int getSize(const StringBuffer* buffer);
char* getString(const StringBuffer* buffer);

// Conversions: 1 converted, -1 not a number.
int stringToInt(const char* text, int* value);
int intToString(char* buffer, int value);
int stringToDovInt64(const char* text, int64_t* value);
int dovInt64ToString(char* buffer, int64_t value);
int dovUInt64ToString(char* buffer, uint64_t value);

// Tokenizing and lines.
char* scpstrtok(char* text, const char* delimiter, char** cursor);
// 1 for a complete line, a negative StreamResult from the stream (also -3
// for a line longer than kScpMaxLineLength), or 0 when the buffer cannot grow.
int fetchLine(StreamOps* stream, StringBuffer* buffer);
int readLineEncoded(StreamOps* stream, StringBuffer* buffer);
// Splits in place; list holds char* records pointing into the buffer.
int tokenizeBuffer(StringBuffer* buffer, char separator, List* list);
// list holds int64_t records (readDovInt64List) or int records (readIntList).
int readDovInt64List(const char* text, List* list);
int readIntList(const char* text, List* list);

// Entities.
int writeChunkEncoded(StreamOps* stream, const char* text);
int writeLineEncoded(StreamOps* stream, const char* text);
int writeLine(StreamOps* stream, const char* text);
int escape(const char* text, char* buffer, int size);
// Decodes in place; *token becomes null for "&nil;". Decoded length or -1.
int decodeScpToken(char** token, int length);
int decodeScpBuffer(StringBuffer* buffer);

// Tags and the status line: 1 or 0.
int isTag(const StringBuffer* buffer);
int isEndTableTag(const StringBuffer* buffer);
int parseStartTable(const StringBuffer* buffer, const char* name);
int parseEndTable(const StringBuffer* buffer, const char* name);
int isTrueTag(const StringBuffer* buffer);
int parseServiceControlData(const StringBuffer* buffer, ServiceControlData* control);
