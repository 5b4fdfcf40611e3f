// Text services: the printf family with positional arguments ('%2$s'), wide
// arguments converted into the handle's code set, and thousands grouping.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "pon/handle.h"
#include "pon/locale.h"

// Every member takes a code-set handle (null: the default handle) and a
// second argument that is not read (callers pass 0). The result is the
// number of bytes produced, or -1 when the format or the destination is
// null, an argument position up to the highest one used is referenced by no
// conversion (or by conversions that read it as different C types), a
// number in the format does not fit an int, the result would not fit an
// int, or the output failed.
int pon_printf(pon_cs_t handle, pon_loc_t ignored, const char* format, ...);
int pon_fprintf(pon_cs_t handle, pon_loc_t ignored, std::FILE* stream, const char* format, ...);
// The buffer must hold the whole result and its terminating zero byte (not
// counted).
int pon_sprintf(pon_cs_t handle, pon_loc_t ignored, char* buffer, const char* format, ...);

int pon_vprintf(pon_cs_t handle, pon_loc_t ignored, const char* format, va_list args);
int pon_vfprintf(pon_cs_t handle, pon_loc_t ignored, std::FILE* stream, const char* format,
                 va_list args);
int pon_vsprintf(pon_cs_t handle, pon_loc_t ignored, char* buffer, const char* format,
                 va_list args);
