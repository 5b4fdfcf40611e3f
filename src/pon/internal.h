// Text services: state and helpers shared by the library's source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pon/handle.h"

namespace pon::detail {

struct State {
    bool initialized = false;
    pon_cs_t def_cs = nullptr;     // null until set: the pass-through handle
    pon_cs_t os_loc_cs = nullptr;  // handle of the process locale's code set
    std::string nls_path;          // last "NLSPATH=..." handed to the environment
    std::string pondir;            // last "PONDIR=..." handed to the environment
};
State& state();

pon_cs_t utf8_cs();  // the built-in UTF-8 handle
pon_cs_t os_cs();    // the built-in pass-through handle, "OS"
pon_cs_t os_loc_cs();

// The handle an operation works on: a null handle is the default handle,
// after initialising the library.
pon_cs_t resolve(pon_cs_t handle);

inline bool is_ascii_based(std::uint16_t type) {
    return type == PON_CS_SBCS || type == PON_CS_DBCS || type == PON_CS_MBCS ||
           type == PON_CS_UTF8 || type == PON_CS_GB18030;
}

int get_cs_name(const char* ignored, char* buffer, std::size_t size);
int get_table_name(const char* name, char* buffer, std::size_t size);

// Copies at most size - 1 bytes and always terminates (size 0: nothing).
void copy_text(char* buffer, std::size_t size, const char* text);

// Loads of table data at any offset (table images need not be aligned).
inline std::uint16_t load_u16(const unsigned char* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline std::uint32_t load_u32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace pon::detail
