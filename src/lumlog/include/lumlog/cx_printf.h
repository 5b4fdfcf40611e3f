// Lumlog's printf engine: formats into a CxStringBuff, with positional
// arguments, and with arguments from a variable list or an array of values.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "lumlog/cx_stringbuff.h"
#include "pon/handle.h"

// Piece kinds.
inline constexpr std::uint8_t CX_PIECE_CONVERSION = 0;
inline constexpr std::uint8_t CX_PIECE_TEXT = 1;

// Conversion flags.
inline constexpr int CX_FLAG_LEFT = 0x01;
inline constexpr int CX_FLAG_ZERO = 0x02;
inline constexpr int CX_FLAG_PLUS = 0x04;
inline constexpr int CX_FLAG_BLANK = 0x08;
inline constexpr int CX_FLAG_ALT = 0x10;
inline constexpr int CX_FLAG_GROUP = 0x20;

// Length modifiers.
enum CxLengthModifier : int {
    CX_LEN_NONE = 0,
    CX_LEN_L = 10,
    CX_LEN_LL = 11,
    CX_LEN_LONG_DOUBLE = 12,
    CX_LEN_H = 20,
    CX_LEN_HH = 21,
    CX_LEN_I64 = 30,
    CX_LEN_J = 40,
    CX_LEN_Q = 50,
    CX_LEN_T = 60,
    CX_LEN_Z = 70,
};

// Argument type codes: the C type each slot is read as.
enum CxArgType : std::uint8_t {
    CX_ARG_NONE = 0,         // a position that no conversion names
    CX_ARG_INT = 10,         // int (d i c, and '*' widths and precisions)
    CX_ARG_SHORT = 11,       // int (d i with h, printed as read)
    CX_ARG_LONG = 12,        // long
    CX_ARG_LONGLONG = 13,    // long long
    CX_ARG_INTMAX = 14,      // intmax_t
    CX_ARG_UINT = 20,        // unsigned int
    CX_ARG_USHORT = 21,      // unsigned int (h)
    CX_ARG_ULONG = 22,       // unsigned long
    CX_ARG_ULONGLONG = 23,   // unsigned long long
    CX_ARG_UINTMAX = 24,     // uintmax_t
    CX_ARG_DOUBLE = 30,      // double, kept as long double
    CX_ARG_LONGDOUBLE = 31,  // long double
    CX_ARG_CHAR = 40,        // int (d i with hh, printed as read)
    CX_ARG_UCHAR = 41,       // unsigned int (hh)
    CX_ARG_WCHAR = 42,       // a 16-bit character passed as unsigned int
    CX_ARG_POINTER = 50,     // void*
    CX_ARG_COUNT_INT = 60,   // pointers of %n (never written through)
    CX_ARG_COUNT_SHORT = 61,
    CX_ARG_COUNT_LONG = 62,
    CX_ARG_COUNT_LONGLONG = 63,
    CX_ARG_STRING = 70,   // const char* (also %hhn)
    CX_ARG_WSTRING = 71,  // const pon_wchar_t*
    CX_ARG_SSIZE = 80,    // signed size_t
    CX_ARG_SIZE = 81,     // size_t
    CX_ARG_PTRDIFF = 90,  // ptrdiff_t
};

// Positions named with n$ (arguments, widths, precisions) may not exceed this.
inline constexpr int CX_PRINTF_MAX_POSITION = 65536;

struct CxPrintfPiece {
    std::uint8_t kind;
    // Text pieces: the first and last character of the text in the format.
    const char* first;
    const char* last;
    // Conversions.
    int argIndex;
    std::uint8_t argType;
    int flags;
    int widthIndex;  // slot of a '*' width, else -1
    int width;       // -1 when none
    int precIndex;   // slot of a '*' precision, else -1
    int precision;   // -1 when none
    int lengthModifier;
    char conversion;  // 'd' also for 'i'; '?' in a fresh piece
};

struct CxPrintfFmtList {
    int nextIndex;
    int count;
    int capacity;
    CxPrintfPiece* items;
};

// One argument value: integers widened to 64 bits (signed values
// sign-extended, unsigned zero-extended), pointers, or floating values.
union CxPrintfValue {
    std::int64_t integer;
    const void* pointer;
    long double floating;
};

struct CxPrintfArg {
    std::uint8_t type;
    CxPrintfValue value;
};

struct CxPrintfArgList {
    int count;  // highest argument index used plus 1
    int capacity;
    CxPrintfArg* items;
};

// The two lists of one formatting pass, given back however the pass ends.
struct CxPrintfLists {
    CxPrintfFmtList formats{};
    CxPrintfArgList slots{};
    CxPrintfLists() = default;
    CxPrintfLists(const CxPrintfLists&) = delete;
    CxPrintfLists& operator=(const CxPrintfLists&) = delete;
    ~CxPrintfLists();
};

// Growable arrays of the engine: 1 when items has room for needed elements.
int CxListEnsureCapacity(void** items, int* capacity, int* count, int needed,
                         std::size_t elementSize);
void CxListDiscard(void** items, int* capacity, int* count);

// The bytes appended, 0 when the buffer is none or the format or its
// arguments are in error. codeSet converts wide text (none: the default).
int CxStringBuffPrintf(pon_cs_t codeSet, CxStringBuff* buff, const char* format, ...);
int CxStringBuffPrintfV(pon_cs_t codeSet, CxStringBuff* buff, const char* format,
                        va_list arguments);
// values: one per argument position, read by the types the format gives them.
int CxStringBuffPrintfA(pon_cs_t codeSet, CxStringBuff* buff, const char* format,
                        const CxPrintfValue* values);

// The three passes, for callers that fill the argument slots themselves.
int CxPrintfProcessFmts(const char* format, CxPrintfFmtList* formatList,
                        CxPrintfArgList* argumentList);
void cxPrintfCollectArgs(va_list arguments, CxPrintfArgList* argumentList, int* error);
int cxPrintfEmitAll(pon_cs_t codeSet, CxStringBuff* buff, const CxPrintfFmtList* formatList,
                    const CxPrintfArgList* argumentList, int* error);
