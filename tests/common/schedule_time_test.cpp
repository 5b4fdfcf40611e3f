// Schedule time arithmetic: one table of periodic and dated events, time
// formatting and the time-zone correction, in named zones.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "common/schedule_time.h"

namespace {

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTimeZone {
 public:
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    // tzset makes the C library take up the new zone.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // An unset TZ is removed again rather than set to an empty text, which would be a different
    // state for the C library.
    ~ScopedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore TZ a second time, possibly in the middle of another zone's scope.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
    // Empty when TZ was not set before the constructor ran.
    std::optional<std::string> saved_;
};

// A moment given as raw seconds or as a local wall-clock date and time.
struct Moment {
    // Read by toSeconds only when year is 0; otherwise the calendar fields count.
    int64_t raw;
    int year, month, day, hour, minute, second;
};
// The zero year marks the value as raw seconds, so at(0) stays 0 in any zone and can stand for "no
// end".
constexpr Moment at(int64_t raw) {
    return {raw, 0, 0, 0, 0, 0, 0};
}
// Keeps the fields unconverted. The table is built before a test sets its zone, so turning them
// into seconds here would use the wrong TZ.
constexpr Moment local(int year, int month, int day, int hour, int minute = 0) {
    return {0, year, month, day, hour, minute, 0};
}
// The year -1 is the mark the table test looks for. It differs from the 0 of at() and from real
// years, so the value never reaches toSeconds there.
constexpr Moment kNever = {-1, -1, 0, 0, 0, 0, 0};

// The result depends on the TZ in force at the call, so a ScopedTimeZone must already exist when a
// local moment is converted. In Berlin, 15 January 2024 10:00 becomes 09:00 UTC, but 15 April 2024
// 10:00 becomes 08:00 UTC.
int64_t toSeconds(const Moment& m) {
    if (m.year == 0) return m.raw;
    std::tm t{};
    t.tm_year = m.year - 1900;
    t.tm_mon = m.month - 1;
    t.tm_mday = m.day;
    t.tm_hour = m.hour;
    t.tm_min = m.minute;
    t.tm_sec = m.second;
    // With -1 mktime works out itself whether daylight saving applies. A fixed 0 would shift
    // summer times by an hour.
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

// UTC seconds of a date and time, independent of TZ.
int64_t utc(int year, int month, int day, int hour, int minute = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<int64_t>(timegm(&t));
}

constexpr int kPeriodic = -1;  // a plain periodic event, no date interval
// Same value as kMin, so a row cannot use it as a real expected period.
constexpr int64_t kUnchanged = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One row serves both kinds of event: type selects the function to call, and count matters only
// for dated events. next is an absolute moment, which the test turns into a distance from now.
struct ScheduleCase {
    const char* name;
    int type;  // kPeriodic or a DateIntervalType (or an unknown value)
    int count;
    Moment start;
    Moment end;  // at(0): no end
    int64_t period;
    Moment now;
    Moment next;          // the next occurrence, or kNever
    int64_t periodAfter;  // the event's period afterwards, or kUnchanged
};

// With start 1000 and period 600, asking at 1001 gives 1600; an end of 1600 still allows it, an
// end of 1500 does not. Two days become a period of 2 * 86400 = 172800 seconds. A month step into
// a day that does not exist gives the 1st of the following month, so 31 January 2023 leads to 1
// March. The next step starts from that 1st and gives 1 April, not 31 March. By contrast, two
// months from 31 January reach 31 March directly, with no stop in February.
const ScheduleCase kScheduleCases[] = {
    // Periodic events.
    {"due exactly at start", kPeriodic, 0, at(1000), at(0), 600, at(1000), at(1000), kUnchanged},
    {"one second after start", kPeriodic, 0, at(1000), at(0), 600, at(1001), at(1600), kUnchanged},
    {"due exactly one period later", kPeriodic, 0, at(1000), at(0), 600, at(1600), at(1600),
     kUnchanged},
    {"before start", kPeriodic, 0, at(1000), at(0), 600, at(999), at(1000), kUnchanged},
    {"next instant past the end", kPeriodic, 0, at(1000), at(1500), 600, at(1300), kNever,
     kUnchanged},
    {"end has passed", kPeriodic, 0, at(1000), at(1500), 600, at(1501), kNever, kUnchanged},
    {"next instant exactly at the end", kPeriodic, 0, at(1000), at(1600), 600, at(1300), at(1600),
     kUnchanged},
    {"single event started is due now", kPeriodic, 0, at(1000), at(0), 0, at(1010), at(1010),
     kUnchanged},
    {"negative period is a single event", kPeriodic, 0, at(1000), at(0), -5, at(1010), at(1010),
     kUnchanged},
    {"single event after its end", kPeriodic, 0, at(1000), at(1005), 0, at(1010), kNever,
     kUnchanged},
    {"elapsed time beyond 64 bits", kPeriodic, 0, at(kMin + 1), at(0), 600, at(kMax), kNever,
     kUnchanged},
    {"time to start beyond 64 bits", kPeriodic, 0, at(kMax), at(0), 600, at(kMin + 1), kNever,
     kUnchanged},

    // Dated events whose start is ahead: the start, whatever the interval.
    {"once, start ahead", DOV_INTERVAL_ONCE, 1, at(5060), at(0), 0, at(5000), at(5060), kUnchanged},
    {"days, start ahead", DOV_INTERVAL_DAYS, 1, at(5060), at(0), 0, at(5000), at(5060), kUnchanged},
    {"weeks, start ahead", DOV_INTERVAL_WEEKS, 1, at(5060), at(0), 0, at(5000), at(5060),
     kUnchanged},
    {"months, start ahead", DOV_INTERVAL_MONTHS, 1, at(5060), at(0), 0, at(5000), at(5060),
     kUnchanged},
    {"unknown type, start ahead", 9, 1, at(5060), at(0), 0, at(5000), at(5060), kUnchanged},
    {"once, start passed", DOV_INTERVAL_ONCE, 1, at(5000), at(0), 0, at(5060), kNever, kUnchanged},
    {"unknown type, start passed", 9, 1, at(5000), at(0), 0, at(5060), kNever, kUnchanged},

    // Day and week intervals are fixed periods in seconds.
    {"every two days", DOV_INTERVAL_DAYS, 2, local(2024, 3, 1, 8), at(0), 0, local(2024, 3, 2, 9),
     local(2024, 3, 3, 8), 172800},
    {"every week", DOV_INTERVAL_WEEKS, 1, local(2024, 1, 1, 0), at(0), 0, local(2024, 1, 9, 0),
     local(2024, 1, 15, 0), 604800},
    {"days past the end", DOV_INTERVAL_DAYS, 1, local(2024, 3, 1, 8), local(2024, 3, 5, 0), 0,
     local(2024, 3, 6, 9), kNever, 86400},
    {"daily over the spring change moves an hour", DOV_INTERVAL_DAYS, 1, local(2024, 3, 30, 10),
     at(0), 0, local(2024, 3, 30, 12), local(2024, 3, 31, 11), 86400},

    // Calendar months.
    {"31 January, asked mid-February", DOV_INTERVAL_MONTHS, 1, local(2023, 1, 31, 10), at(0), 0,
     local(2023, 2, 15, 12), local(2023, 3, 1, 10), kUnchanged},
    {"31 January, asked mid-March keeps the 1st", DOV_INTERVAL_MONTHS, 1, local(2023, 1, 31, 10),
     at(0), 0, local(2023, 3, 15, 12), local(2023, 4, 1, 10), kUnchanged},
    {"31 January of a leap year", DOV_INTERVAL_MONTHS, 1, local(2024, 1, 31, 10), at(0), 0,
     local(2024, 2, 10, 0), local(2024, 3, 1, 10), kUnchanged},
    {"30 January of a leap year", DOV_INTERVAL_MONTHS, 1, local(2024, 1, 30, 10), at(0), 0,
     local(2024, 2, 10, 0), local(2024, 3, 1, 10), kUnchanged},
    {"31 March into April", DOV_INTERVAL_MONTHS, 1, local(2023, 3, 31, 10), at(0), 0,
     local(2023, 4, 5, 0), local(2023, 5, 1, 10), kUnchanged},
    {"15 March every two months", DOV_INTERVAL_MONTHS, 2, local(2023, 3, 15, 10), at(0), 0,
     local(2023, 4, 20, 0), local(2023, 5, 15, 10), kUnchanged},
    {"29 February yearly", DOV_INTERVAL_MONTHS, 12, local(2024, 2, 29, 10), at(0), 0,
     local(2024, 3, 1, 0), local(2025, 3, 1, 10), kUnchanged},
    {"exactly at an occurrence gives the next", DOV_INTERVAL_MONTHS, 1, local(2023, 1, 15, 10),
     at(0), 0, local(2023, 2, 15, 10), local(2023, 3, 15, 10), kUnchanged},
    {"the end is not consulted for months", DOV_INTERVAL_MONTHS, 1, local(2024, 1, 15, 10),
     local(2024, 2, 1, 0), 0, local(2024, 2, 20, 0), local(2024, 3, 15, 10), kUnchanged},
    {"zero months", DOV_INTERVAL_MONTHS, 0, local(2024, 1, 15, 10), at(0), 0, local(2024, 2, 20, 0),
     kNever, kUnchanged},
    {"negative months", DOV_INTERVAL_MONTHS, -1, local(2024, 1, 15, 10), at(0), 0,
     local(2024, 2, 20, 0), kNever, kUnchanged},

    // Months across daylight-saving changes keep the wall-clock time.
    {"winter start, summer occurrence", DOV_INTERVAL_MONTHS, 1, local(2024, 1, 15, 10), at(0), 0,
     local(2024, 3, 20, 0), local(2024, 4, 15, 10), kUnchanged},
    {"summer start, winter occurrence", DOV_INTERVAL_MONTHS, 3, local(2024, 7, 15, 10), at(0), 0,
     local(2024, 10, 20, 0), local(2025, 1, 15, 10), kUnchanged},
    {"on the spring change day", DOV_INTERVAL_MONTHS, 2, local(2024, 1, 31, 10), at(0), 0,
     local(2024, 2, 1, 0), local(2024, 3, 31, 10), kUnchanged},
    {"on the autumn change day", DOV_INTERVAL_MONTHS, 2, local(2024, 8, 27, 10), at(0), 0,
     local(2024, 9, 1, 0), local(2024, 10, 27, 10), kUnchanged},
    {"a step into the skipped hour keeps later times", DOV_INTERVAL_MONTHS, 2,
     local(2024, 1, 31, 2, 30), at(0), 0, local(2024, 4, 1, 0), local(2024, 5, 31, 2, 30),
     kUnchanged},
};

// Runs each row in Berlin time, whose clock changes on 31 March and 27 October 2024 are what the
// daylight-saving rows depend on.
TEST(ScheduleTime, NextOccurrenceTable) {
    ScopedTimeZone zone("Europe/Berlin");
    for (const ScheduleCase& c : kScheduleCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row because day and week intervals write their period into the
        // event; a shared one would carry it into the next row.
        AgentEvent event{toSeconds(c.start), toSeconds(c.end), c.period};
        const int64_t now = toSeconds(c.now);
        // The functions return a distance, not a moment: asked at 1001 with the next occurrence at
        // 1600, the answer is 599. An event due now gives 0, which stays distinct from the -1 for
        // none.
        const int64_t expected = c.next.year == -1 ? -1 : toSeconds(c.next) - now;
        if (c.type == kPeriodic) {
            EXPECT_EQ(giveSecondsToEventAtTime(&event, now), expected);
        } else {
            const DateInterval interval{c.type, c.count};
            EXPECT_EQ(giveSecondsToDateEventAtTime(&event, &interval, now), expected);
        }
        // Checks the side effect: days and weeks store their length in seconds, while plain,
        // monthly, single and unknown events leave the period as it was.
        EXPECT_EQ(event.period, c.periodAfter == kUnchanged ? c.period : c.periodAfter);
    }
}

// Extreme counts must not overflow into a negative or false answer, and missing arguments must
// give -1 like an event that never comes.
TEST(ScheduleTime, LimitsGiveAnAnswerOrNone) {
    ScopedTimeZone zone("Europe/Berlin");
    const int64_t now = toSeconds(local(2024, 2, 1, 0));
    AgentEvent event{toSeconds(local(2024, 1, 15, 10)), 0, 0};
    const DateInterval manyMonths{DOV_INTERVAL_MONTHS, INT_MAX};
    // Only the sign is checked, since INT_MAX months lie more than 178 million years ahead.
    EXPECT_GT(giveSecondsToDateEventAtTime(&event, &manyMonths, now), 0);
    const DateInterval manyWeeks{DOV_INTERVAL_WEEKS, INT_MAX};
    EXPECT_GT(giveSecondsToDateEventAtTime(&event, &manyWeeks, now), 0);
    // The factor is widened before multiplying, because 2147483647 * 604800 does not fit in 32
    // bits. The value comes from the weekly call just above; the monthly call before it leaves the
    // period alone.
    EXPECT_EQ(event.period, int64_t{INT_MAX} * 604800);
    // A start before 1970 steps into negative times: none.
    AgentEvent early{-400 * 86400, 0, 0};
    const DateInterval monthly{DOV_INTERVAL_MONTHS, 1};
    // The start lies 400 days before 1970, so the first monthly step is still negative and the
    // search ends with -1 although now is in 2024.
    EXPECT_EQ(giveSecondsToDateEventAtTime(&early, &monthly, now), -1);
    EXPECT_EQ(giveSecondsToEventAtTime(nullptr, now), -1);
    // A null interval is refused even though the event itself is valid.
    EXPECT_EQ(giveSecondsToDateEventAtTime(&event, nullptr, now), -1);
}

// These forms read the clock themselves, so the results can only be held between bounds, not
// compared with exact values.
TEST(ScheduleTime, CurrentTimeForms) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // The clock may tick between the calls. Reading it before and after encloses the moment used
    // inside, whatever the delay.
    const int64_t offset = getNowWithOffset(100);
    EXPECT_GE(offset, before + 100);
    EXPECT_LE(offset, static_cast<int64_t>(std::time(nullptr)) + 100);
    const AgentEvent ahead{before + 3600, 0, 0};
    const int64_t seconds = giveSecondsToEvent(&ahead);
    // The lower bound leaves about 100 seconds for a slow machine; the upper one is inclusive
    // because no second may have passed.
    EXPECT_GT(seconds, 3500);
    EXPECT_LE(seconds, 3600);
    AgentEvent dated{before + 3600, 0, 0};
    // The count of 0 does no harm here, as a start still ahead is the answer whatever the
    // interval.
    const DateInterval once{DOV_INTERVAL_ONCE, 0};
    EXPECT_GT(giveSecondsToDateEvent(&dated, &once), 3500);
}

// The comparison result is a code, not a signed difference: 0 for equal, 1 when the first time is
// later, 2 when it is earlier.
TEST(ScheduleTime, CompareAndServerTime) {
    EXPECT_EQ(compareAgentTime(5, 5), 0);
    EXPECT_EQ(compareAgentTime(6, 5), 1);
    EXPECT_EQ(compareAgentTime(4, 5), 2);
    // The low 32 bits of 2^40 are all zero, so a comparison cut to 32 bits would see 0 against 5
    // and answer 2.
    EXPECT_EQ(compareAgentTime(int64_t{1} << 40, 5), 1);
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // The text holds milliseconds and the division drops the fraction towards zero: -1999 gives
    // -1, not -2, and 999 gives 0. Text that is no number gives 0 as well, so the result alone
    // does not reveal bad input.
    const Case cases[] = {
        {"1700000000999", 1700000000},
        {"-1999", -1},
        {"999", 0},
        {"bad", 0},
        {"9223372036854775807", 9223372036854775},
    };
    for (const Case& c : cases) EXPECT_EQ(serverTimeStringtoAgentTime(c.text), c.seconds);
}

// An empty and a null format both select the default form of 26 characters, which needs 27 bytes
// with its terminator. A text that does not fit is dropped whole: "2024" needs 5 bytes, and with 4
// the result is empty.
TEST(ScheduleTime, FormatsLocalTime) {
    ScopedTimeZone zone("Europe/Berlin");
    const int64_t time = toSeconds(local(2024, 1, 31, 10));
    struct Case {
        const char* format;
        std::size_t size;
        const char* text;
    };
    const Case cases[] = {
        {"", kDovTimeTextSize, "2024-01-31-10.00.00.000000"},
        {nullptr, kDovTimeTextSize, "2024-01-31-10.00.00.000000"},
        {nullptr, kDovTimeTextSize - 1, ""},  // does not fit
        {"%Y", 5, "2024"},
        {"%Y", 4, ""},
        {"%H:%M %Z", 32, "10:00 CET"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The filler shows that a failed call really writes an empty text; in a zeroed buffer an
        // untouched result would look the same.
        std::memset(buffer, 'X', sizeof buffer);
        const int count = dovFormatTime(buffer, c.size, c.format, time);
        EXPECT_STREQ(buffer, c.text);
        // The return value excludes the terminator and is 0 when nothing fits.
        EXPECT_EQ(count, static_cast<int>(std::strlen(c.text)));
    }
    char now[kDovTimeTextSize];
    EXPECT_EQ(dovFormatTime(now, sizeof now, nullptr, 0), 26);
    EXPECT_EQ(dovFormatTime(nullptr, 10, nullptr, time), 0);
}

// The correction uses the daylight-saving flag at the reading's own time,
// so winter and summer readings are both right whenever the test runs.
TEST(ScheduleTime, TimeZoneCorrectionAtTheEventsTime) {
    // In Berlin a January reading of 12:00 loses one hour and a July reading two; in New York they
    // gain five and four. The rows for 30 and 31 March 2024 stand on either side of the change:
    // noon on the 31st is already summer time, so it becomes 10:00 UTC, while the day before gives
    // 11:00.
    struct Case {
        const char* zone;
        int64_t reading;  // a local wall-clock reading counted as if UTC
        int64_t utc;
    };
    const Case cases[] = {
        {"Europe/Berlin", utc(2024, 1, 15, 12), utc(2024, 1, 15, 11)},
        {"Europe/Berlin", utc(2024, 7, 15, 12), utc(2024, 7, 15, 10)},
        {"Europe/Berlin", utc(2024, 3, 31, 12), utc(2024, 3, 31, 10)},
        {"Europe/Berlin", utc(2024, 3, 30, 12), utc(2024, 3, 30, 11)},
        {"America/New_York", utc(2024, 1, 15, 12), utc(2024, 1, 15, 17)},
        {"America/New_York", utc(2024, 7, 15, 12), utc(2024, 7, 15, 16)},
        {"UTC", utc(2024, 7, 15, 12), utc(2024, 7, 15, 12)},
    };
    for (const Case& c : cases) {
        // Lives for one pass only, so TZ is restored before the next row sets its own zone.
        ScopedTimeZone zone(c.zone);
        int64_t time = c.reading;
        correctWithTimeZone(&time);
        EXPECT_EQ(time, c.utc) << c.zone << ' ' << c.reading;
    }
    // Passes by returning: a null pointer must be tolerated.
    correctWithTimeZone(nullptr);
}

}  // namespace
