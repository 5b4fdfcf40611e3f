// Text services: library state, code-set handles and the table search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The library's wide character: one UCS-2 code unit.
using pon_wchar_t = std::uint16_t;

inline constexpr std::size_t PON_CS_NAME_SIZE = 32;
inline constexpr std::size_t PON_TABLE_NAME_SIZE = 128;  // canonical-name work buffer

// Conversion types of a handle.
enum pon_cs_type : std::uint16_t {
    PON_CS_SBCS = 1,         // single-byte, ASCII-based
    PON_CS_DBCS = 2,         // double-byte, ASCII-based
    PON_CS_MBCS = 3,         // multi-byte, ASCII-based
    PON_CS_EBCDIC_DBCS = 4,  // EBCDIC double-byte with shift states
    PON_CS_UTF8 = 6,         // the built-in UTF-8 handle
    PON_CS_EBCDIC_SBCS = 8,  // EBCDIC single-byte
    PON_CS_OS = 9,           // pass-through: one byte is one code unit
    PON_CS_GB18030 = 10,
};

// The code-set handle. Fields keep their historical order; the table image
// is shared with duplicates made by pon_dup_handle.
struct pon_cs_rec {
    std::shared_ptr<const unsigned char[]> table;  // whole table file image, or none
    std::uint16_t type = PON_CS_OS;
    char name[PON_CS_NAME_SIZE] = {};
    std::uint16_t substitutions = 0;   // replaced characters since the last pon_check_subs
    std::uint8_t table_not_owned = 0;  // set on duplicates
    std::uint16_t header_one = 0;      // header copies, not interpreted by the library
    std::uint16_t header_word62 = 0;
    std::uint16_t header_word56 = 0;
    std::uint8_t header_bytes64[16] = {};
    std::uint8_t out_shift = 0;  // output in double-byte mode (EBCDIC double-byte)
    std::uint8_t in_shift = 0;   // input after shift-out (EBCDIC double-byte)
    std::uint32_t table_size = 0;
};
using pon_cs_t = pon_cs_rec*;

inline constexpr char PON_VERSION[] = "PON Version 2.3";

int pon_init();
int pon_uninit();

int pon_os_cs_name(char* buffer, std::size_t size);

int pon_set_nlspath(const char* path);
int pon_prepend_nlspath(const char* path);
const char* pon_get_nlspath();
int pon_set_dir(const char* directory);
const char* pon_get_dir();

// A handle for a code-set name (canonicalised) or, for a name holding '/' or
// '\', a table path; null when no table is found. Free with pon_cs_free.
pon_cs_t pon_cs_new(const char* name);
int pon_cs_free(pon_cs_t handle);
pon_cs_t pon_dup_handle(pon_cs_t handle);
const unsigned char* pon_cs_table(pon_cs_t handle, std::size_t* size);

int pon_set_def_cs(pon_cs_t handle);
pon_cs_t pon_get_def_cs();
const char* pon_get_cs_name(pon_cs_t handle);
