// Several threads converting through the default handle at once, the
// library initialised lazily by whichever thread comes first: no data race,
// every replaced character counted, and each thread's results its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pon/convert.h"
#include "pon/handle.h"
#include "pon/mbstring.h"
#include "pon/print.h"
#include "pon/time.h"
#include "pon/wchar.h"
#include "table_builder.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

TEST(ThreadedDefaultHandle, ConcurrentConversionsAndLazyInit) {
    pontest::EnvVar codeset("PON_CODESET");
    codeset.set("ISO88591");
    pon_uninit();  // the threads below race to initialise

    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < kRounds; ++r) {
                // U+0100 has no byte in ISO 8859-1: one replacement per call.
                const pon_wchar_t wide[] = {'a', 0x0100, 0xE9, 0};
                char narrow[8] = {};
                if (pon_from_ucs2(nullptr, wide, -1, narrow, sizeof narrow) != 4 ||
                    std::strcmp(narrow, "a?\xE9") != 0)
                    ++wrong;
                char utf8[16] = {};
                if (pon_to_utf8(nullptr, "\xE9x", -1, utf8, sizeof utf8) != 4 ||
                    std::strcmp(utf8, "\xC3\xA9x") != 0)
                    ++wrong;
                pon_wchar_t back[8] = {};
                if (pon_mbstowcs(nullptr, back, "\xE9z", 8) != 2 || back[0] != 0xE9) ++wrong;
                char copy[4] = {};
                pon_strncpy(nullptr, copy, "ab\xE9", 3);
                if (std::memcmp(copy, "ab\xE9", 3) != 0) ++wrong;
                // Case-insensitive comparison tells a replaced character from
                // a real '?' by this thread's own conversions only.
                if (pon_strnicmp(nullptr, nullptr, "\xC9t\xE9", "\xE9T\xC9", 3) != 0) ++wrong;
                char printed[32] = {};
                if (pon_sprintf(nullptr, nullptr, printed, "%S|%d", wide, r) < 0 ||
                    std::strncmp(printed, "a?\xE9|", 4) != 0)
                    ++wrong;
            }
        });
    }
    go.store(true);
    for (std::thread& th : threads) th.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_STREQ(pon_get_cs_name(nullptr), "ISO88591");
    // Two replacements per round ('%S' converts the same text again).
    EXPECT_EQ(pon_check_subs(nullptr), 2 * kThreads * kRounds);
    pon_uninit();
}

}  // namespace
