// Lumlog's growable, always terminated text buffer; its text is handed out
// with CxStringBuffTakeStr and freed by the caller with ZelMemoryFree.
#pragma once

#include <cstdint>

#include "pon/handle.h"

// Capacity of a buffer's first allocation; it then grows by doubling.
inline constexpr int CX_STRING_BUFF_FIRST_CAPACITY = 1024;

// A zeroed record is an empty buffer; no creation call is needed.
struct CxStringBuff {
    int length;    // bytes of text, without the terminating NUL
    int capacity;  // allocated size of data, 0 when none
    char* data;
};

// Results: 1 success, 0 failure (a missing buffer or text, no memory, an
// unconvertible character). A failed append leaves the earlier text.
int cxStringBuffHasCapacity(CxStringBuff* buff, int n);
int CxStringBuffAppendChar(CxStringBuff* buff, int ch);
int CxStringBuffAppendStr(CxStringBuff* buff, const char* text);
int CxStringBuffAppendStrN(CxStringBuff* buff, const char* text, int n);
int CxStringBuffAppendWStrN(CxStringBuff* buff, pon_cs_t codeSet, const pon_wchar_t* wideText,
                            int maxBytes);
int CxStringBuffAppendUTF32Char(CxStringBuff* buff, std::int32_t codePoint);
int CxStringBuffAppendUCS2Char(CxStringBuff* buff, pon_wchar_t ch);
int CxStringBuffAppendInt32(CxStringBuff* buff, std::int32_t value);
int CxStringBuffAppendInt64(CxStringBuff* buff, std::int64_t value);
int CxStringBuffAppendUInt64(CxStringBuff* buff, std::uint64_t value);
int CxStringBuffAppendEBCDICInt64(CxStringBuff* buff, std::int64_t value);
int CxStringBuffInsertStr(CxStringBuff* buff, const char* text, int position);
char* CxStringBuffTakeStr(CxStringBuff* buff);
char* CxStringBuffPeekStr(CxStringBuff* buff);
char* CxStringBuffCopyStr(CxStringBuff* buff);
char* CxStringBuffRestart(CxStringBuff* buff);
CxStringBuff* CxStringBuffDiscard(CxStringBuff* buff);
int CxStringBuffPack(CxStringBuff* buff);
int CxStringBuffChangeFromUTF8(pon_cs_t codeSet, CxStringBuff* buff);
int CxStringBuffChangeToUTF8(pon_cs_t codeSet, CxStringBuff* buff);

// Appends count copies of one byte (padding of the printf engine).
int cxStringBuffAppendRepeat(CxStringBuff* buff, char ch, std::int64_t count);
