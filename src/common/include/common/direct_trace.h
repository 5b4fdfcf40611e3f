// A small trace writer that needs no logging library: formatted entries go
// straight to a size-rotated file "<base>.log" with backups "<base>-N.log".
#pragma once

#include <cstdint>

namespace directtrace {

inline constexpr int kTraceSlots = 2;
inline constexpr int kSubComponentCount = 14;
inline constexpr int kCategoryCount = 19;
// Longest base name, and longest file path built from it.
inline constexpr int kTraceNameMax = 256;
inline constexpr int kDefaultTraceSize = 1048576;
inline constexpr int kMinTraceSize = 65536;
inline constexpr int kMaxTraceSize = 16777216;
inline constexpr int kDefaultTraceFiles = 6;
inline constexpr int kMaxTraceFiles = 10;
// Seconds a writer waits for a slot's file.
inline constexpr int kTraceLockWait = 20;
// Sub-component and category of outputTrace.
inline constexpr int kNoSubComponent = 13;
inline constexpr int kCategoryTbr = 18;

// Category and sub-component names by index (the sub-component table ends
// with an empty entry).
const char* categoryName(int category);
const char* subComponentName(int subComponent);

// Resets the slot to its defaults (closing any open file) and makes its lock.
// 0, or -1 (also for a slot outside 0..1).
[[nodiscard]] int init(int slot);
// init, then with a base name opens "<base>.log" for appending. 0, or -1 when
// the slot cannot be set up or the named file cannot be opened.
[[nodiscard]] int startTrace(int slot, const char* baseName);
// Re-opens the slot on another base name (closing the current file). 0, or -1
// when the file cannot be opened (the slot is inactive then).
int setTraceFile(int slot, const char* baseName);
// 1 selects the short header.
void setTraceFormatter(int slot, int formatter);
// Sets the slot's level; a level of 0..17 is given to every sub-component too.
int setTraceLevel(int slot, int level);
// Stores a size of kMinTraceSize..kMaxTraceSize, then rotates when the open
// file has reached it. The lock's result (0, 1 error, 2 time-out).
int setTraceSize(int slot, int bytes);
// Stores a count of 1..kMaxTraceFiles; when the backup index is past the new
// count the ring restarts with a rotation. The lock's result.
int setNumFiles(int slot, int count);

// 1 when slot 0 writes and its level is at least the given one.
int traceActive(int level);
// 1 when slot 0 writes and the sub-component's level is at least the given one.
int traceIsActive(int subComponent, int level);

// One entry on slot 0. 0, or the lock's failure.
int traceWrite(const char* file, int line, int subComponent, int category, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// One entry on slot 0 with no sub-component and category "TBR".
int outputTrace(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Closes both slots' files. The last lock or unlock result.
int stopTrace();

}  // namespace directtrace
