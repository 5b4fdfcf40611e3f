// The key-management library's handle table used from several threads at once.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qorvex/qorvex.h"
#include "qorvex_test_support.h"

namespace {

using qorvex_test::makeCert;
using qorvex_test::ScratchDir;

// Four threads open the same database file at once and look up one entry, each through its own
// handle. The main thread then joins them, checks that the handles differ, and closes them.
TEST(KeyManagementThreads, HandlesStayDistinctAcrossThreads) {
    ASSERT_EQ(QORKM_Init(), QORKM_OK);
    ScratchDir dir("kmthreads");
    const std::string path = dir.path("key.kdb");
    uint32_t h = 0;
    ASSERT_EQ(QORKM_CreateNewKeyDb(path.c_str(), "pw", 0, &h), QORKM_OK);
    const auto root = makeCert({.cn = "Test Root CA", .ca = true, .serial = 1});
    ASSERT_EQ(
        QORKM_StoreCACert(h, root.der.data(), static_cast<uint32_t>(root.der.size()), "root"),
        QORKM_OK);
    // Zero stands for a failed open or lookup. Each thread writes only its own element and the
    // vector is not resized meanwhile, so no lock is needed.
    std::vector<uint32_t> got(4, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            uint32_t mine = 0;
            if (QORKM_OpenKeyDb(path.c_str(), "pw", &mine) != QORKM_OK) return;
            _qorkm_keyrecord* rec = nullptr;
            if (QORKM_GetKeyItemByLabel(mine, "root", &rec) == QORKM_OK) got[i] = mine;
            QORKM_FreeKeyItem(rec);
        });
    }
    for (auto& t : threads) t.join();
    std::set<uint32_t> unique(got.begin(), got.end());
    // Two equal handles, or two failures, would shrink the set below four; a single failure shows
    // up as the zero checked next.
    EXPECT_EQ(unique.size(), got.size());
    EXPECT_EQ(unique.count(0), 0u);
    for (uint32_t mine : got) EXPECT_EQ(QORKM_CloseKeyDb(mine), QORKM_OK);
    EXPECT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);
}

}  // namespace
