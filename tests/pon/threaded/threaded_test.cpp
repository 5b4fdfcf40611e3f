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

// GB18030 handles made, used and freed by several threads at once: the
// lookup tables made for a table image are shared and dropped with it, and
// every thread gets the bytes a lone handle gives, there and back.
TEST(ThreadedGb18030, HandlesOfManyThreadsShareNothingTheyShouldNot) {
    // CJK, a symbol, a four-byte BMP character and one beyond the BMP.
    const char* const text = "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC \xC2\x80 \xF0\x9F\x98\x80 ok";
    char expected[64] = {};
    {
        pon_cs_t lone = pon_cs_new("GB18030");
        ASSERT_NE(lone, nullptr) << "no GB18030 table (PONDIR)";
        ASSERT_GT(pon_from_utf8(lone, text, -1, expected, sizeof expected), 0);
        pon_cs_free(lone);
    }
    constexpr int kGbThreads = 4;
    constexpr int kGbRounds = 3;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kGbThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kGbRounds; ++r) {
                pon_cs_t h = pon_cs_new("GB18030");
                if (h == nullptr) {
                    ++wrong;
                    continue;
                }
                char encoded[64] = {};
                char decoded[64] = {};
                if (pon_from_utf8(h, text, -1, encoded, sizeof encoded) <= 0 ||
                    std::strcmp(encoded, expected) != 0 ||
                    pon_to_utf8(h, encoded, -1, decoded, sizeof decoded) <= 0 ||
                    std::strcmp(decoded, text) != 0) {
                    ++wrong;
                }
                pon_cs_free(h);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
