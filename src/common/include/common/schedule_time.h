// Schedule time arithmetic: seconds until the next occurrence of periodic and
// dated events, time formatting and the time-zone correction.
#pragma once

#include <cstddef>
#include <cstdint>

// Times are seconds since 1970 (wall clock), 64-bit so they do not wrap in 2038.
struct AgentEvent {
    int64_t start;
    int64_t end;     // 0: no end
    int64_t period;  // 0 or less: a single occurrence
};

enum DateIntervalType : int {
    DOV_INTERVAL_ONCE = 0,
    DOV_INTERVAL_DAYS = 1,
    DOV_INTERVAL_WEEKS = 2,
    DOV_INTERVAL_MONTHS = 3,
};

struct DateInterval {
    int type;   // DateIntervalType
    int count;  // days, weeks or calendar months between occurrences
};

// Size of the default dovFormatTime text with its NUL.
inline constexpr std::size_t kDovTimeTextSize = 27;

int64_t getNowWithOffset(int64_t seconds);

// 0 when equal, 1 when a is later, 2 when a is earlier.
int compareAgentTime(int64_t a, int64_t b);

// Seconds from now until the event's next occurrence, or -1 when there is none.
int64_t giveSecondsToEventAtTime(const AgentEvent* event, int64_t now);
int64_t giveSecondsToEvent(const AgentEvent* event);

// The same for a dated event; day and week intervals store their length in
// seconds as the event's period. Months step by calendar in local time.
int64_t giveSecondsToDateEventAtTime(AgentEvent* event, const DateInterval* interval, int64_t now);
int64_t giveSecondsToDateEvent(AgentEvent* event, const DateInterval* interval);

// strftime of the local time (now when time is 0 or negative) into at most
// size - 1 bytes; a null or empty format means "%Y-%m-%d-%H.%M.%S.000000".
// Returns the character count, 0 (and an empty text) when it does not fit.
int dovFormatTime(char* buffer, std::size_t size, const char* format, int64_t time);

// Turns a local wall-clock reading into UTC: adds the zone's offset west of
// UTC, less an hour when daylight saving is in force at that time.
void correctWithTimeZone(int64_t* time);

// Decimal text of milliseconds to seconds.
int64_t serverTimeStringtoAgentTime(const char* text);
