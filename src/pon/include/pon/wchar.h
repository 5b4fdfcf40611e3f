// Text services: UCS-2 wide strings, character classes and case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pon/handle.h"
#include "pon/locale.h"

// Class bits of a character's class mask.
enum pon_uni_class : std::uint16_t {
    PON_UNI_UPPER = 1,
    PON_UNI_LOWER = 2,
    PON_UNI_DIGIT = 4,
    PON_UNI_SPACE = 8,
    PON_UNI_PUNCT = 16,
    PON_UNI_CNTRL = 32,
    PON_UNI_BLANK = 64,
    PON_UNI_XDIGIT = 128,
    PON_UNI_ALPHA = 256,
    PON_UNI_ALNUM = 512,
    PON_UNI_GRAPH = 1024,
    PON_UNI_PRINT = 2048,
};

// Bits of a character's extended mask.
enum pon_uni_extended : std::uint16_t {
    PON_UNI_EXT_MIRRORED = 0x0001,   // mirrored in right-to-left text
    PON_UNI_EXT_COMBINING = 0x0002,  // combining class other than 0
    PON_UNI_EXT_CANONICAL = 0x0004,  // has a canonical decomposition
    PON_UNI_EXT_COMPAT = 0x0008,     // has a compatibility decomposition
};

// First 8-bit code of a record: the Unicode general category.
enum pon_uni_category : std::uint8_t {
    PON_UNI_Cn,
    PON_UNI_Lu,
    PON_UNI_Ll,
    PON_UNI_Lt,
    PON_UNI_Lm,
    PON_UNI_Lo,
    PON_UNI_Mn,
    PON_UNI_Mc,
    PON_UNI_Me,
    PON_UNI_Nd,
    PON_UNI_Nl,
    PON_UNI_No,
    PON_UNI_Pc,
    PON_UNI_Pd,
    PON_UNI_Ps,
    PON_UNI_Pe,
    PON_UNI_Pi,
    PON_UNI_Pf,
    PON_UNI_Po,
    PON_UNI_Sm,
    PON_UNI_Sc,
    PON_UNI_Sk,
    PON_UNI_So,
    PON_UNI_Zs,
    PON_UNI_Zl,
    PON_UNI_Zp,
    PON_UNI_Cc,
    PON_UNI_Cf,
    PON_UNI_Cs,
    PON_UNI_Co,
};

// Second 8-bit code of a record: the bidirectional class (0: none).
enum pon_uni_bidi : std::uint8_t {
    PON_UNI_BIDI_NONE,
    PON_UNI_BIDI_L,
    PON_UNI_BIDI_LRE,
    PON_UNI_BIDI_LRO,
    PON_UNI_BIDI_R,
    PON_UNI_BIDI_AL,
    PON_UNI_BIDI_RLE,
    PON_UNI_BIDI_RLO,
    PON_UNI_BIDI_PDF,
    PON_UNI_BIDI_EN,
    PON_UNI_BIDI_ES,
    PON_UNI_BIDI_ET,
    PON_UNI_BIDI_AN,
    PON_UNI_BIDI_CS,
    PON_UNI_BIDI_NSM,
    PON_UNI_BIDI_BN,
    PON_UNI_BIDI_B,
    PON_UNI_BIDI_S,
    PON_UNI_BIDI_WS,
    PON_UNI_BIDI_ON,
};

// The 16-bit code of a record: the decimal digit value, or this.
inline constexpr std::uint16_t PON_UNI_NO_VALUE = 0xFFFF;

// Query selectors of uniQueryChar (upper 16 bits of a query with the top bit).
inline constexpr std::uint32_t PON_UNI_QUERY_CATEGORY = 0x80010000;
inline constexpr std::uint32_t PON_UNI_QUERY_BIDI = 0x80020000;
inline constexpr std::uint32_t PON_UNI_QUERY_VALUE = 0x80030000;

// One record per distinct combination of character attributes.
struct UniCharType {
    std::uint16_t classes;   // class mask (pon_uni_class)
    std::uint8_t category;   // pon_uni_category
    std::uint8_t bidi;       // pon_uni_bidi
    std::uint16_t extended;  // extended mask (pon_uni_extended)
    std::uint16_t value;     // decimal digit value or PON_UNI_NO_VALUE
};

// Classes of a character (its low 16 bits): 1 when it has the class, else 0.
int pon_iswalnum(std::uint32_t c);
int pon_iswalpha(std::uint32_t c);
int pon_iswblank(std::uint32_t c);
int pon_iswcntrl(std::uint32_t c);
int pon_iswdigit(std::uint32_t c);
int pon_iswgraph(std::uint32_t c);
int pon_iswlower(std::uint32_t c);
int pon_iswprint(std::uint32_t c);
int pon_iswpunct(std::uint32_t c);
int pon_iswspace(std::uint32_t c);
int pon_iswupper(std::uint32_t c);
int pon_iswxdigit(std::uint32_t c);

const UniCharType* uniQueryCharType(std::uint32_t c);
// A query below 0x10000 is a class mask; with the top bit clear and higher
// bits set, extended mask (upper half) and class mask (lower half); with the
// top bit set, a selector (PON_UNI_QUERY_*) and a value the field must equal.
int uniQueryChar(std::uint32_t c, std::uint32_t query);

// Zero-terminated UCS-2 strings, as the like-named C functions.
std::size_t pon_wcslen(const pon_wchar_t* s);
std::size_t pon_wcsnlen(const pon_wchar_t* s, std::size_t n);
pon_wchar_t* pon_wcscpy(pon_wchar_t* d, const pon_wchar_t* s);
pon_wchar_t* pon_wcscat(pon_wchar_t* d, const pon_wchar_t* s);
// Copies at most n units and pads the rest of n with zeros: no terminator
// when s has n units or more.
pon_wchar_t* pon_wcsncpy(pon_wchar_t* d, const pon_wchar_t* s, std::size_t n);
pon_wchar_t* pon_wcsncat(pon_wchar_t* d, const pon_wchar_t* s, std::size_t n);
int pon_wcsncmp(const pon_wchar_t* a, const pon_wchar_t* b, std::size_t n);
const pon_wchar_t* pon_wcschr(const pon_wchar_t* s, pon_wchar_t c);
const pon_wchar_t* pon_wcsrchr(const pon_wchar_t* s, pon_wchar_t c);
std::size_t pon_wcsspn(const pon_wchar_t* s, const pon_wchar_t* set);
std::size_t pon_wcscspn(const pon_wchar_t* s, const pon_wchar_t* set);
const pon_wchar_t* pon_wcspbrk(const pon_wchar_t* s, const pon_wchar_t* set);
const pon_wchar_t* pon_wcswcs(const pon_wchar_t* s, const pon_wchar_t* sub);
pon_wchar_t* pon_wcstok(pon_wchar_t* s, const pon_wchar_t* delimiters, pon_wchar_t** save);

// Case of UCS-2 characters and strings; the locale is not read: the mapping
// is the same everywhere.
std::uint32_t pon_towupper(pon_loc_t locale, std::uint32_t c);
std::uint32_t pon_towlower(pon_loc_t locale, std::uint32_t c);
pon_wchar_t* pon_wcsupper(pon_loc_t locale, pon_wchar_t* s);
pon_wchar_t* pon_wcslower(pon_loc_t locale, pon_wchar_t* s);
int pon_wcsicmp(pon_cs_t handle, pon_loc_t locale, const pon_wchar_t* a, const pon_wchar_t* b);
int pon_wcsnicmp(pon_loc_t locale, const pon_wchar_t* a, const pon_wchar_t* b, std::size_t n);

// Case of strings in a code set (null handle: the default); changed in place
// or compared character by character.
char* pon_strupper(pon_cs_t handle, pon_loc_t locale, char* s);
char* pon_strlower(pon_cs_t handle, pon_loc_t locale, char* s);
int pon_stricmp(pon_cs_t handle, pon_loc_t locale, const char* a, const char* b);
int pon_strnicmp(pon_cs_t handle, pon_loc_t locale, const char* a, const char* b, std::size_t n);
