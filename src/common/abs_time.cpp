// The server-synchronised clock over a sequence-counter protocol: readers
// retry when a write overlapped their read, writers hold one lock.
#include "common/abs_time.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "abs_time_internal.h"
#include "common/schedule_time.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace wex {

namespace {

// No monotonic counter in use: the clock follows the wall clock.
constexpr std::int64_t kNoCounter = -1;

// Every field is atomic, so a reader that overlaps a write reads whole
// values and the sequence test tells it to start again.
struct AbsTimeData {
    // Runs one ahead of endSequence while a write is in progress and equals it otherwise. Readers
    // load endSequence first and this one last, so equal values prove that no write overlapped the
    // fields read in between.
    std::atomic<std::uint32_t> startSequence{0};
    std::atomic<std::int64_t> counterAtSync{kNoCounter};
    // Absolute seconds that belong to counterAtSync: the two are meaningful only as a pair from
    // the same write.
    std::atomic<std::int64_t> absoluteAtSync{0};
    std::atomic<std::int32_t> valid{0};
    std::atomic<std::uint32_t> endSequence{0};
};
AbsTimeData data;
// Server time minus agent time, in seconds. It lies outside the sequence protocol, since a single
// atomic value needs no retry.
std::atomic<std::int64_t> agentServerTimeOffset{0};
// Service calls on two threads may both set the clock: one writer at a time.
std::mutex writers;

std::int64_t hostWallClock() {
    return static_cast<std::int64_t>(std::time(nullptr));
}
int hostCounter(std::int64_t* seconds) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 1;
    *seconds = static_cast<std::int64_t>(now.tv_sec);
    return 0;
}
std::atomic<WallClockSource> wallSource{hostWallClock};
std::atomic<CounterSource> counterSource{hostCounter};

std::int64_t wallNow() {
    return wallSource.load()();
}

// A write: the start sequence before the fields, the end sequence after
// them, also when the write fails, so readers never wait for ever.
class WriteSection {
 public:
    // hold_ is initialised before this body runs and destroyed after the destructor's body, so
    // both increments happen under the lock and the two sequences never differ by more than one.
    WriteSection() : hold_(writers) { data.startSequence.fetch_add(1); }
    ~WriteSection() { data.endSequence.fetch_add(1); }
    WriteSection(const WriteSection&) = delete;
    WriteSection& operator=(const WriteSection&) = delete;

 private:
    std::lock_guard<std::mutex> hold_;
};

LumObject* logger() {
    return traceLoggers[TRACE_CORE];
}

std::int32_t traceLong(std::int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace

void setAbsTimeSources(WallClockSource wall, CounterSource counter) {
    wallSource.store(wall != nullptr ? wall : hostWallClock);
    counterSource.store(counter != nullptr ? counter : hostCounter);
}

int getCurrentCounterValue(std::int64_t* seconds) {
    if (seconds == nullptr) return 1;
    return counterSource.load()(seconds) == 0 ? 0 : 1;
}

// Starts from the wall clock plus a saved offset and marks the time not valid until a
// synchronisation. With wall time 1000, offset 30 and counter 500, the pair (500, 1030) is stored;
// at counter 510 readers get 1040, whatever happened to the wall clock since.
int startDovAbsTime(std::int64_t offset) {
    const WriteSection write;
    agentServerTimeOffset.store(offset);
    data.valid.store(0);
    std::int64_t counter = 0;
    if (getCurrentCounterValue(&counter) == 0) {
        const std::int64_t absolute = wallNow() + offset;
        data.counterAtSync.store(counter);
        data.absoluteAtSync.store(absolute);
        LumLogDebugMin(
            logger(), __FILE__, "initDovAbsTime", __LINE__,
            "initDovAbsTime - starting with absolute time: %lu, last saved offset is: %ld",
            LUM_PARM_LONG, traceLong(absolute), LUM_PARM_LONG, traceLong(offset), LUM_PARM_END);
    } else {
        const std::int64_t now = wallNow();
        data.counterAtSync.store(kNoCounter);
        data.absoluteAtSync.store(now);
        LumLogDebugMin(logger(), __FILE__, "initDovAbsTime", __LINE__,
                       "initDovAbsTime - unable to retrieve internal counter, starting with local "
                       "time: %lu",
                       LUM_PARM_LONG, traceLong(now), LUM_PARM_END);
    }
    return 0;
}

std::int64_t getDovAbsTimeWithOffset(std::int64_t offset, int* valid) {
    for (;;) {
        // The end sequence must be read before the fields: loaded after them, it could already
        // count a write that changed them half way through the read.
        const std::uint32_t end = data.endSequence.load();
        const std::int64_t counterAtSync = data.counterAtSync.load();
        const std::int64_t absoluteAtSync = data.absoluteAtSync.load();
        int isValid = data.valid.load();
        std::int64_t result = 0;
        std::int64_t counter = 0;
        if (counterAtSync == kNoCounter) {
            result = wallNow() + offset;
        } else if (getCurrentCounterValue(&counter) != 0) {
            // A counter that worked at synchronisation but fails now leaves no elapsed time to
            // add, so the wall clock serves and this result is reported as not valid, though the
            // stored flag stays.
            result = wallNow() + offset;
            isValid = 0;
        } else {
            result = absoluteAtSync + (counter - counterAtSync) + offset;
        }
        // A writer inside its section has raised this to 4, say, while endSequence was still 3:
        // the values differ and the whole read starts again. The flag and the time thus come from
        // the same write.
        if (data.startSequence.load() == end) {
            if (valid != nullptr) *valid = isValid;
            return result;
        }
        std::this_thread::yield();
    }
}

int adjustDovAbsTime(std::int64_t serverTime) {
    const WriteSection write;
    std::int64_t counter = 0;
    if (getCurrentCounterValue(&counter) != 0) {
        Error(logger(), __FILE__, "adjustDovAbsTime", __LINE__,
              "adjustDovAbsTime - an error occurs while retrieving internal counter", LUM_PARM_END);
        return 1;
    }
    data.counterAtSync.store(counter);
    data.absoluteAtSync.store(serverTime);
    data.valid.store(1);
    const std::int64_t offset = serverTime - wallNow();
    agentServerTimeOffset.store(offset);
    char text[kDovInt64TextSize];
    (void)dovInt64toA(text, offset);
    LumLogDebugMin(logger(), __FILE__, "adjustDovAbsTime", __LINE__,
                   "adjustDovAbsTime - agent resync with server, new absolute time: %lu, new "
                   "offset is: %s",
                   LUM_PARM_LONG, traceLong(serverTime), LUM_PARM_STRING, text, LUM_PARM_END);
    return 0;
}

int isValidTime() {
    for (;;) {
        const std::uint32_t end = data.endSequence.load();
        const int valid = data.valid.load();
        if (data.startSequence.load() == end) return valid;
        std::this_thread::yield();
    }
}

int setValidTimeStatus(int flag) {
    const WriteSection write;
    data.valid.store(flag);
    return 0;
}

std::int64_t getAgentServerTimeOffset() {
    return agentServerTimeOffset.load();
}

std::int64_t refreshAgentServerTimeOffset() {
    // With the writers held, no synchronisation changes the offset meanwhile.
    const std::lock_guard hold(writers);
    // Only the lock is taken, not a WriteSection: that would raise startSequence, and the read
    // here would retry for ever. Since the clock runs on the counter, a wall clock moved forward
    // by 60 seconds lowers the offset by 60.
    const std::int64_t offset = getDovAbsTimeWithOffset(0, nullptr) - wallNow();
    agentServerTimeOffset.store(offset);
    return offset;
}

namespace {

// The host's offset from UTC in seconds, east positive, daylight saving included.
std::int64_t zoneOffset() {
    const std::int64_t now = wallNow();
    std::int64_t utc = now;
    correctWithTimeZone(&utc);
    return now - utc;
}

}  // namespace

// The offsets are in seconds, hence the factor 1000: with a zone offset of 3600 and an agent
// server offset of 30, 3570000 is added. The zone offset is the one in force now, not at serverMs.
std::int64_t agentTimeFromServerTime(std::int64_t serverMs) {
    return serverMs + (zoneOffset() - agentServerTimeOffset.load()) * 1000;
}

std::int64_t serverTimeFromAgentTime(std::int64_t agentMs) {
    return agentMs - (zoneOffset() - agentServerTimeOffset.load()) * 1000;
}

}  // namespace wex
