// Text services: state and helpers shared by the library's source files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pon/handle.h"

namespace pon::detail {

struct State {
    // Set once pon_init has finished; lets later callers skip the lock.
    std::atomic<bool> ready{false};
    bool initialized = false;  // under the init lock: set when pon_init starts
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

// Counts one replaced character on the handle. Handles (the default one
// above all) are shared between threads, so the count is atomic; the
// calling thread's own tally lets a caller tell whether its conversion
// replaced something whatever other threads do with the same handle.
void count_substitution(pon_cs_t h);
std::uint32_t thread_substitutions();
int take_substitutions(pon_cs_t h);  // reads and clears the handle's count

// Clears a shift state. Built-in kinds keep none, but every thread resets
// them on a shared handle, so the store is atomic.
inline void clear_shift(std::uint8_t& state) {
    std::atomic_ref<std::uint8_t>(state).store(0, std::memory_order_relaxed);
}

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
