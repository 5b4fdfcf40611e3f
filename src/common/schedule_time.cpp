// Schedule time arithmetic: next occurrences of periodic and dated events,
// time formatting and the time-zone correction.
#include "common/schedule_time.h"

#include <climits>
#include <ctime>
#include <mutex>

#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 604800;
constexpr int64_t kSecondsPerHour = 3600;
constexpr const char* kDefaultTimeFormat = "%Y-%m-%d-%H.%M.%S.000000";

// tzset, and mktime which calls it, re-read TZ and replace the C library's
// zone state; two threads doing that at once race on it (the scans and the
// scheduler convert times side by side), so every such call here takes one lock.
std::mutex& zoneStateLock() {
    static std::mutex lock;
    return lock;
}

LumObject* coreLogger() {
    return traceLoggers[TRACE_CORE];
}

// 32-bit trace argument of a 64-bit count of seconds.
int32_t traceInt(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Adds count calendar months to the broken-down time without int overflow;
// false when the year leaves the range of struct tm.
bool addMonths(std::tm& t, int count) {
    const int64_t months = int64_t{t.tm_mon} + count;
    int64_t years = months / 12;
    int64_t month = months % 12;
    if (month < 0) {
        month += 12;
        --years;
    }
    const int64_t year = int64_t{t.tm_year} + years;
    if (year > INT_MAX || year < INT_MIN) return false;
    t.tm_year = static_cast<int>(year);
    t.tm_mon = static_cast<int>(month);
    return true;
}

// Local time of the broken-down fields at the given time of day. The
// daylight-saving flag is left to mktime, so a step across a change keeps
// the wall-clock time instead of moving it by an hour.
std::time_t localAt(std::tm& t, const std::tm& timeOfDay) {
    t.tm_hour = timeOfDay.tm_hour;
    t.tm_min = timeOfDay.tm_min;
    t.tm_sec = timeOfDay.tm_sec;
    t.tm_isdst = -1;
    const std::lock_guard hold(zoneStateLock());
    return std::mktime(&t);
}

int64_t secondsToMonthlyEvent(const AgentEvent& event, int count, int64_t now) {
    const std::time_t start = static_cast<std::time_t>(event.start);
    std::tm startTime{};
    if (localtime_r(&start, &startTime) == nullptr) return -1;
    std::tm t = startTime;
    int64_t r = -1;
    while (count > 0) {
        const int day = t.tm_mday;
        std::time_t next = addMonths(t, count) ? localAt(t, startTime) : -1;
        if (next >= 0 && t.tm_mday != day) {
            // The target month is too short: the 1st of the month after it,
            // and every later step stays on the 1st.
            t.tm_mday = 1;
            next = localAt(t, startTime);
        }
        if (next < 0) {
            LumLogDebugMid(coreLogger(), __FILE__, "giveSecondsToDateEventAtTime", __LINE__,
                           "Next scheduled time is too late.", 0);
            return -1;
        }
        localtime_r(&next, &t);
        if (__builtin_sub_overflow(static_cast<int64_t>(next), now, &r)) return -1;
        if (r >= 1) break;
    }
    LumLogDebugMid(coreLogger(), __FILE__, "giveSecondsToDateEventAtTime", __LINE__,
                   "DOV_INTERVAL_MONTHS: Next scheduled date is %4i/%02i/%02i, interval=%li",
                   LUM_PARM_INT, traceInt(int64_t{t.tm_year} + 1900), LUM_PARM_INT, t.tm_mon + 1,
                   LUM_PARM_INT, t.tm_mday, LUM_PARM_LONG, traceInt(r), 0);
    return r;
}

}  // namespace

int64_t getNowWithOffset(int64_t seconds) {
    return static_cast<int64_t>(std::time(nullptr)) + seconds;
}

int compareAgentTime(int64_t a, int64_t b) {
    if (a == b) return 0;
    return a > b ? 1 : 2;
}

int64_t giveSecondsToEventAtTime(const AgentEvent* event, int64_t now) {
    if (event == nullptr) return -1;
    const bool hasEnd = event->end != 0;
    if (hasEnd && now > event->end) return -1;
    int64_t r = 0;
    // Differences that do not fit in 64 bits have no occurrence to offer.
    if (now <= event->start) return __builtin_sub_overflow(event->start, now, &r) ? -1 : r;
    if (event->period > 0) {
        int64_t elapsed = 0;
        if (__builtin_sub_overflow(now, event->start, &elapsed)) return -1;
        r = (event->period - elapsed % event->period) % event->period;
    }
    int64_t next = 0;
    if (hasEnd && (__builtin_add_overflow(now, r, &next) || next > event->end)) return -1;
    return r;
}

int64_t giveSecondsToEvent(const AgentEvent* event) {
    return giveSecondsToEventAtTime(event, static_cast<int64_t>(std::time(nullptr)));
}

int64_t giveSecondsToDateEventAtTime(AgentEvent* event, const DateInterval* interval, int64_t now) {
    if (event == nullptr || interval == nullptr) return -1;
    int64_t d = 0;
    if (__builtin_sub_overflow(event->start, now, &d)) return -1;
    if (d >= 0) return d;
    switch (interval->type) {
        case DOV_INTERVAL_DAYS:
            event->period = interval->count * kSecondsPerDay;
            LumLogDebugMid(coreLogger(), __FILE__, "giveSecondsToDateEventAtTime", __LINE__,
                           "DOVTIME - Days interval %d", LUM_PARM_INT, interval->count, 0);
            return giveSecondsToEventAtTime(event, now);
        case DOV_INTERVAL_WEEKS:
            event->period = interval->count * kSecondsPerWeek;
            LumLogDebugMid(coreLogger(), __FILE__, "giveSecondsToDateEventAtTime", __LINE__,
                           "DOVTIME - Weeks interval %d", LUM_PARM_INT, interval->count, 0);
            return giveSecondsToEventAtTime(event, now);
        case DOV_INTERVAL_MONTHS:
            return secondsToMonthlyEvent(*event, interval->count, now);
        default:  // once, or an unknown type
            return -1;
    }
}

int64_t giveSecondsToDateEvent(AgentEvent* event, const DateInterval* interval) {
    return giveSecondsToDateEventAtTime(event, interval, static_cast<int64_t>(std::time(nullptr)));
}

int dovFormatTime(char* buffer, std::size_t size, const char* format, int64_t time) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    const std::time_t when = time > 0 ? static_cast<std::time_t>(time) : std::time(nullptr);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return 0;
    if (format == nullptr || format[0] == '\0') format = kDefaultTimeFormat;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t count = std::strftime(buffer, size, format, &local);
#pragma GCC diagnostic pop
    // strftime leaves the buffer undefined when the text does not fit.
    if (count == 0) buffer[0] = '\0';
    return static_cast<int>(count);
}

void correctWithTimeZone(int64_t* time) {
    if (time == nullptr) return;
    const std::time_t reading = static_cast<std::time_t>(*time);
    int inForce = 0;
    long zone = 0;
    {
        const std::lock_guard hold(zoneStateLock());
        tzset();
        zone = timezone;
        // The reading's own wall-clock fields tell whether daylight saving is
        // in force at that time (not now).
        std::tm fields{};
        if (daylight != 0 && gmtime_r(&reading, &fields) != nullptr) {
            fields.tm_isdst = -1;
            std::mktime(&fields);
            inForce = fields.tm_isdst > 0 ? 1 : 0;
        }
    }
    LumLogDebugMid(coreLogger(), __FILE__, "correctWithTimeZone", __LINE__,
                   "DOVTIME - Timezone %d, daylight %d", LUM_PARM_INT, static_cast<int>(zone),
                   LUM_PARM_INT, inForce, 0);
    *time += static_cast<int64_t>(zone);
    if (inForce != 0) *time -= kSecondsPerHour;
}

int64_t serverTimeStringtoAgentTime(const char* text) {
    return aToDovInt64(text) / 1000;
}
