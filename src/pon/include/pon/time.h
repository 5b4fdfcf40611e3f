// Text services: dates in any code set, sizing conversion helpers, substitution count.
#pragma once

#include <ctime>

#include "pon/handle.h"
#include "pon/locale.h"

int pon_strftime(pon_cs_t handle, pon_loc_t locale, char* buffer, std::size_t size,
                 const char* format, const std::tm* time);
const char* pon_strptime(pon_cs_t handle, pon_loc_t locale, const char* text, const char* format,
                         std::tm* time);

// Convert into a buffer sized by the helper: *holder's buffer when it holds
// one (it must be large enough), else a new one (stored in *holder when given).
// Buffers are released with pon_free.
char* pon_s2u(pon_cs_t handle, const char* text, char** holder);
char* pon_u2s(pon_cs_t handle, const char* utf8, char** holder);
char* pon_strconv(pon_cs_t from, pon_cs_t to, const char* text, char** holder);

int pon_check_subs(pon_cs_t handle);
int pon_mbsbtype(pon_cs_t handle, const char* s, int offset);
int pon_ismbs1st(pon_cs_t handle, const char* s, const char* p);
