// Text services: multibyte characters and strings that never split a character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pon/handle.h"

// No size is passed for the destination, so the caller must leave room for the longest character
// of the code set, four bytes for GB18030.
int pon_wctomb(pon_cs_t handle, char* destination, pon_wchar_t c);
int pon_mbtowc(pon_cs_t handle, pon_wchar_t* wide, const char* s, std::size_t n);
// A pon_wchar_t holds one 16-bit unit, so a character such as U+10000 fits only in this 32-bit
// result.
int pon_mbtowc32(pon_cs_t handle, std::uint32_t* wide, const char* s, std::size_t n);
int pon_mblen(pon_cs_t handle, const char* s, std::size_t n);

int pon_wcstombs(pon_cs_t handle, char* destination, const pon_wchar_t* source, std::size_t n);
int pon_mbstowcs(pon_cs_t handle, pon_wchar_t* destination, const char* source, std::size_t n);

char* pon_strncpy(pon_cs_t handle, char* destination, const char* source, std::size_t n);
char* pon_strncat(pon_cs_t handle, char* destination, const char* source, std::size_t n);
// The result is an int while n is a size_t, so a length above INT_MAX cannot be represented.
int pon_strnlen(pon_cs_t handle, const char* s, std::size_t n);
const char* pon_strchr(pon_cs_t handle, const char* s, int c);
const char* pon_strrchr(pon_cs_t handle, const char* s, int c);
int pon_strspn(pon_cs_t handle, const char* s, const char* set);
int pon_strcspn(pon_cs_t handle, const char* s, const char* set);
const char* pon_strpbrk(pon_cs_t handle, const char* s, const char* set);
// The caller supplies save, so interleaved scans of different strings each need their own.
char* pon_strtok(pon_cs_t handle, char* s, const char* delimiters, char** save);
const char* pon_strstr(pon_cs_t handle, const char* s, const char* sub);
