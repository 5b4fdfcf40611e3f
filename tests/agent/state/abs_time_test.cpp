// The server-synchronised clock on a wall clock and a counter the tests move,
// its offset kept as agent value 146, and the connection probability.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <string>

#include "abs_time_internal.h"
#include "agent/state/abs_time_cache.h"
#include "agent/state/prop_agent.h"
#include "agent_test_support.h"
#include "common/abs_time.h"
#include "common/conn_prob.h"

namespace {

using namespace wex::agent;
using agenttest::LogCapture;

// Replaces both time sources of the clock with variables the tests set by hand, so that a reading
// can be predicted to the second. The fixture resets these variables, hooks the two source
// functions in and opens the agent cache, because initDovAbsTime takes its start offset from that
// cache. A synchronisation then ties the clock to the counter, and its new offset reaches the
// cache when saveTimeOffset or disposeAbsoluteTime runs. The last test uses none of this and
// checks plain arithmetic.
std::atomic<std::int64_t> fakeWall{1'700'000'000};
std::atomic<std::int64_t> fakeCounter{5'000};
std::atomic<bool> counterFails{false};

std::int64_t wallSource() {
    return fakeWall.load();
}
// A nonzero result means that no counter is available, and *seconds is then left unwritten.
int counterSource(std::int64_t* seconds) {
    if (counterFails.load()) return 1;
    *seconds = fakeCounter.load();
    return 0;
}

class AbsTimeTest : public agenttest::CacheDirTest {
 protected:
    void SetUp() override {
        agenttest::CacheDirTest::SetUp();
        fakeWall = 1'700'000'000;
        fakeCounter = 5'000;
        counterFails = false;
        wex::setAbsTimeSources(wallSource, counterSource);
        // The cache has to be open before a test sets the stored offset or starts the clock. A
        // fatal failure here keeps the test body from running.
        ASSERT_EQ(initAgentCache(), 0);
    }
    void TearDown() override {
        wex::setAbsTimeSources(nullptr, nullptr);
        agenttest::CacheDirTest::TearDown();
    }
    // Reads the clock with no extra seconds added. A caller that does not care about validity
    // passes nothing, and the flag goes to a local.
    static std::int64_t now(int* valid = nullptr) {
        int ignored = -1;
        return wex::getDovAbsTimeWithOffset(0, valid != nullptr ? valid : &ignored);
    }
    // Reads the offset in the agent cache, which can differ from the one getAgentServerTimeOffset
    // gives until the clock saves its own.
    static std::int64_t storedOffset() {
        std::int64_t value = 0;
        EXPECT_EQ(getAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, &value), 0);
        return value;
    }
};

TEST_F(AbsTimeTest, StartsOnThePersistedOffset) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, 120), 0);
    LogCapture log(logDir());
    ASSERT_EQ(initDovAbsTime(), 0);
    int valid = -1;
    // 1700000000 on the wall plus the stored 120 gives 1700000120. The clock runs, but its time is
    // not valid before a synchronisation.
    EXPECT_EQ(now(&valid), fakeWall + 120);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(wex::isValidTime(), 0);
    fakeCounter += 30;
    EXPECT_EQ(now(), fakeWall + 150) << "the counter, not the wall clock, moves it on";
    EXPECT_NE(
        log.text().find("initDovAbsTime - starting with absolute time: 1700000120, last saved "
                        "offset is: 120"),
        std::string::npos);
}

// Follows the offset through its two homes, the running clock and the cache, while wall clock and
// counter drift apart.
TEST_F(AbsTimeTest, FollowsTheCounterAfterASynchronisation) {
    ASSERT_EQ(initDovAbsTime(), 0);
    EXPECT_EQ(wex::getAgentServerTimeOffset(), -1) << "a fresh cache's offset";
    const std::int64_t server = 1'800'000'000;
    LogCapture log(logDir());
    ASSERT_EQ(wex::adjustDovAbsTime(server), 0);
    EXPECT_EQ(wex::isValidTime(), 1);
    // The offset is server time minus wall time, here 1800000000 - 1700000000 = 100000000.
    EXPECT_EQ(wex::getAgentServerTimeOffset(), server - fakeWall);
    EXPECT_EQ(storedOffset(), -1) << "adjusting does not store the offset";
    ASSERT_EQ(saveTimeOffset(), 0);
    EXPECT_EQ(storedOffset(), server - fakeWall);

    const std::int64_t before = storedOffset();
    fakeCounter += 10;
    fakeWall -= 3600;  // the host's clock set back an hour
    int valid = 0;
    EXPECT_EQ(now(&valid), server + 10);
    EXPECT_EQ(valid, 1);
    ASSERT_EQ(disposeAbsoluteTime(), 0);
    // Disposing works the offset out again from the current readings: the clock stands at
    // 1800000010 and the wall at 1699996400, which gives 100003610, the old offset plus 3600 for
    // the wall and 10 for the counter.
    EXPECT_EQ(storedOffset(), before + 3600 + 10 - 0);
    EXPECT_EQ(wex::getAgentServerTimeOffset(), before + 3610);
    const std::string logged = log.text();
    EXPECT_NE(logged.find("adjustDovAbsTime - agent resync with server, new absolute time: "
                          "1800000000, new offset is: 100000000"),
              std::string::npos);
    EXPECT_NE(logged.find("disposeAbsoluteTime - time offset correctly saved: 100003610"),
              std::string::npos);
}

TEST_F(AbsTimeTest, WithoutACounter) {
    counterFails = true;
    ASSERT_EQ(setAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, 120), 0);
    LogCapture log(logDir());
    ASSERT_EQ(initDovAbsTime(), 0);
    // The stored offset of 120 is left out as well, since the reading is the bare wall time.
    EXPECT_EQ(now(), fakeWall) << "no counter: the clock follows the wall clock";
    EXPECT_EQ(wex::adjustDovAbsTime(1'800'000'000), 1);
    EXPECT_EQ(now(), fakeWall) << "a failed synchronisation changes nothing";
    EXPECT_EQ(wex::isValidTime(), 0);
    // The valid flag can be set by hand, with no synchronisation behind it.
    ASSERT_EQ(wex::setValidTimeStatus(1), 0);
    EXPECT_EQ(wex::isValidTime(), 1);
    const std::string logged = log.text();
    EXPECT_NE(logged.find("initDovAbsTime - unable to retrieve internal counter, starting with "
                          "local time: 1700000000"),
              std::string::npos);
    EXPECT_NE(logged.find("adjustDovAbsTime - an error occurs while retrieving internal counter"),
              std::string::npos);

    // A counter that fails only after the start: wall clock, not valid.
    counterFails = false;
    ASSERT_EQ(initDovAbsTime(), 0);
    ASSERT_EQ(wex::adjustDovAbsTime(1'800'000'000), 0);
    counterFails = true;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    int valid = 1;
    // The synchronised time is given up for the wall clock, but the 5 seconds asked for are still
    // added.
    EXPECT_EQ(wex::getDovAbsTimeWithOffset(5, &valid), fakeWall + 5);
    EXPECT_EQ(valid, 0);
}

// With the cache closed, starting, saving and disposing each report 1, as all three need the
// stored offset.
TEST_F(AbsTimeTest, OffsetThatCannotBeReadFailsTheStart) {
    (void)closeAgentCache();
    LogCapture log(logDir());
    EXPECT_EQ(initDovAbsTime(), 1);
    EXPECT_EQ(saveTimeOffset(), 1);
    EXPECT_EQ(disposeAbsoluteTime(), 1);
    const std::string logged = log.text();
    EXPECT_NE(logged.find("initDovAbsTime - cannot get agent-server time offset from "
                          "agent.properties cache"),
              std::string::npos);
    EXPECT_NE(logged.find("adjustDovAbsTime - error saving time offset"), std::string::npos);
    EXPECT_NE(logged.find("disposeAbsoluteTime - error saving time offset"), std::string::npos);
}

// The zone of the host and the clock offset between the two time scales.
TEST_F(AbsTimeTest, ServerAndAgentTimeScales) {
    const char* saved = ::getenv("TZ");
    // The text is copied because the pointer from getenv may no longer hold the old value once
    // setenv has changed the variable.
    const std::optional<std::string> oldZone =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", "<+02>-2", 1);
    ::tzset();
    ASSERT_EQ(setAgentCacheIntValue(AGENT_SERVER_TIME_OFFSET, 120), 0);
    ASSERT_EQ(initDovAbsTime(), 0);
    const std::int64_t server = 1'700'000'000'123;
    // These times are in milliseconds. The zone is two hours east of UTC, so 7200 s are added and
    // the 120 s offset taken off: 1700000000123 + 7080000 = 1700007080123, with the 123 ms kept.
    EXPECT_EQ(wex::agentTimeFromServerTime(server), server + (7200 - 120) * 1000);
    // The two conversions must undo each other exactly, also at zero and below it.
    for (std::int64_t x : {std::int64_t{0}, server, std::int64_t{-5}})
        EXPECT_EQ(wex::agentTimeFromServerTime(wex::serverTimeFromAgentTime(x)), x);
    // An unset TZ and an empty one mean different zones, so the variable is removed again if it
    // was not there before.
    if (oldZone)
        ::setenv("TZ", oldZone->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(ConnectionProbability, UpdateProbabilityAndPeriod) {
    struct Case {
        long double p;
        std::int32_t elapsed;
        long double observation;
        long double expected;
    };
    // The result moves from p toward the observation by the elapsed share of the period, capped at
    // one. For the last row that is 0.2 + (0.6 - 0.2) * 43200 / 86400 = 0.4.
    const Case cases[] = {
        {0.25L, 0, 1.0L, 0.25L},      // no time passed: unchanged
        {0.25L, 86400, 1.0L, 1.0L},   // a whole day: the observation
        {0.25L, 100000, 0.0L, 0.0L},  // more than a day counts as a day
        {0.2L, 43200, 0.6L, 0.4L},    // half a day: the mean
    };
    for (const Case& c : cases)
        EXPECT_NEAR(
            static_cast<double>(wex::updateProbability(c.p, 86400, c.elapsed, c.observation)),
            static_cast<double>(c.expected), 1e-12)
            << c.elapsed;
    // The period is multiplied by the probability and the fraction dropped: 600 * 0.25 = 150, and
    // 7 * 0.5 = 3.5 becomes 3.
    EXPECT_EQ(wex::updatePeriod(600, 0.25L), 150);
    EXPECT_EQ(wex::updatePeriod(7, 0.5L), 3);
    EXPECT_EQ(wex::updatePeriod(-7, 0.5L), -3) << "truncated toward zero";
}

}  // namespace
