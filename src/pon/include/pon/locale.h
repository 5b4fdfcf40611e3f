// Text services: locale and language names.
#pragma once

#include <cstddef>

// A locale handle: an owned 32-character text holding a canonical locale name.
using pon_loc_t = char*;
inline constexpr std::size_t PON_LOC_SIZE = 32;

int pon_os_lang_name(char* buffer, std::size_t size);
int pon_canonical_loc(const char* name, char* buffer, std::size_t size);
int pon_canonical_lang(const char* name, char* buffer, std::size_t size);
pon_loc_t pon_loc_new(const char* name);
int pon_loc_free(pon_loc_t handle);
const char* pon_setlocale(int category, const char* name);
