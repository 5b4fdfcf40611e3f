// Small text utilities: 64-bit integers as decimal text, bounded copies,
// white-space trimming in place, and a read-only line stream over a text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/stream.h"

// Buffer sizes that hold any converted value with its sign and NUL.
inline constexpr int kDovInt64TextSize = 22;
inline constexpr int kDovUInt64TextSize = 21;

// Longest piece of a line one read of the line stream returns, and the
// buffer size its callers provide.
inline constexpr int kKerConfMaxLine = 999;
inline constexpr int kKerConfBufferSize = kKerConfMaxLine + 1;

// Optional white space, optional sign, digits, optional white space; any
// other text (or none) gives 0. Digits accumulate modulo 2^64 without a
// range check.
int64_t aToDovInt64(const char* text);

// Write the value as decimal text and return the position of the NUL.
// A buffer of kDovInt64TextSize (signed) or kDovUInt64TextSize (unsigned)
// bytes holds any value.
char* dovInt64toA(char* buffer, int64_t value);
char* dovUInt64toA(char* buffer, uint64_t value);

// Clears bit 63 of *value in place; returns the new high 32 bits, or -1
// when value is null.
int normalizeUInt64(uint64_t* value);

// Copies at most size - 1 bytes of text into target and always terminates it
// (nothing is written when size is 0); the number of bytes copied.
std::size_t copyBounded(char* target, std::size_t size, std::string_view text);

// Removes leading and trailing white space in place.
void dov_trim(char* text);

// Reads one line of any length into line, with its line feed when it has
// one. NUL bytes are kept, so that one never joins a line to the next (the
// caller's text ends at it). False at the end of the file or on an error
// (ferror tells which).
bool readTextLine(std::FILE* file, std::string& line);

// A stream whose read returns one line (at most kKerConfMaxLine characters)
// with every white-space character removed; it cannot be written. The path
// copy holds the first pathLength bytes of path. Null when memory is short
// or the arguments are unusable.
StreamOps* newKerConfFileStream(const char* path, int pathLength);
// Frees the stream record (closing a file still left open).
void closeKerConfFileStream(StreamOps* stream);
