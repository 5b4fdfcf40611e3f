// Time-zone corrections and monthly schedules computed on several threads at
// once, as the scans and the scheduler do: the same answers as on one thread,
// and (under ThreadSanitizer) no race on the C library's zone state.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/schedule_time.h"

namespace {

TEST(TimeZoneThreaded, CorrectionsAndMonthlyEventsAgreeAcrossThreads) {
    constexpr int64_t kReading = 1721044800;  // 2024-07-15 12:00 counted as UTC
    const AgentEvent monthly{1704067200, 0, 0};
    const DateInterval months{DOV_INTERVAL_MONTHS, 1};
    constexpr int64_t kNow = 1718000000;

    int64_t corrected = kReading;
    correctWithTimeZone(&corrected);
    AgentEvent event = monthly;
    const int64_t toNextMonth = giveSecondsToDateEventAtTime(&event, &months, kNow);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                int64_t time = kReading;
                correctWithTimeZone(&time);
                AgentEvent e = monthly;
                if (time != corrected || giveSecondsToDateEventAtTime(&e, &months, kNow) != toNextMonth)
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
