// Text services: conversions between a handle's code set and UTF-8 or UCS-2.
#pragma once

#include <cstddef>

#include "pon/handle.h"

// Results of the restartable conversions.
enum pon_conv_result : int {
    PON_CONV_DONE = 0,        // input consumed (or reset)
    PON_CONV_OUTPUT_FULL = 1, // the next character does not fit
    PON_CONV_INCOMPLETE = 2,  // the input ends inside a character
};

// Whole-string conversions. A length of -1 means a NUL-terminated input; the
// output is then terminated within size and the terminator counted. The
// result is the number of output units written, never more than size.
int pon_to_utf8(pon_cs_t handle, const char* input, int length, char* output, int size);
int pon_from_utf8(pon_cs_t handle, const char* input, int length, char* output, int size);
int pon_to_ucs2(pon_cs_t handle, const char* input, int length, pon_wchar_t* output, int size);
int pon_from_ucs2(pon_cs_t handle, const pon_wchar_t* input, int length, char* output, int size);

// Allocating forms; release with pon_free.
char* pon_fromu_alloc(pon_cs_t handle, const char* utf8, int length, int* outLength);
char* pon_tou_alloc(pon_cs_t handle, const char* text, int length, int* outLength);
void pon_free(void* buffer);

// Restartable conversions: positions and remaining counts are advanced past
// what was consumed and produced. A null *input position is a reset request.
[[nodiscard]] int pon_to_ucs2_r(pon_cs_t handle, const char** input, std::size_t* inputLeft,
                                pon_wchar_t** output, std::size_t* outputLeft);
[[nodiscard]] int pon_from_ucs2_r(pon_cs_t handle, const pon_wchar_t** input,
                                  std::size_t* inputLeft, char** output, std::size_t* outputLeft);
[[nodiscard]] int pon_to_utf8_r(pon_cs_t handle, const char** input, std::size_t* inputLeft,
                                char** output, std::size_t* outputLeft);
[[nodiscard]] int pon_from_utf8_r(pon_cs_t handle, const char** input, std::size_t* inputLeft,
                                  char** output, std::size_t* outputLeft);
