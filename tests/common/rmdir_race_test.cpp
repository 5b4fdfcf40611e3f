// dov_rmdir while another thread swaps a directory of the tree for a link to
// a directory outside it: whatever the order, nothing outside is removed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/file_utils.h"
#include "scratch_dir.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A second thread keeps swapping tree/sub while dov_rmdir walks the tree; the 16 files in outside
// are the witnesses, and a drop in their number means a link was followed.
TEST(RmdirRace, ADirectorySwappedForALinkIsNotFollowed) {
    const fs::path root = wextest::makeScratchDir("rmdir_race_");
    const fs::path outside = root / "outside";
    const fs::path tree = root / "tree";
    fs::create_directories(outside);
    constexpr int kVictims = 16;
    for (int i = 0; i < kVictims; ++i) std::ofstream(outside / ("f" + std::to_string(i))) << "x";

    std::atomic<bool> running{true};
    const std::string sub = (tree / "sub").string();
    const std::string parked = (tree / "parked").string();
    // Swaps tree/sub between the directory and a link to outside as fast as it can.
    std::thread swapper([&] {
        while (running) {
            // The rename fails while tree/sub is missing, for example after dov_rmdir has removed
            // it, and the swap is then skipped. The later calls may fail too, since the main
            // thread changes the same names.
            if (::rename(sub.c_str(), parked.c_str()) == 0) {
                (void)::symlink(outside.c_str(), sub.c_str());
                std::this_thread::yield();
                (void)::unlink(sub.c_str());
                (void)::rename(parked.c_str(), sub.c_str());
            }
            std::this_thread::yield();
        }
    });
    const auto end = std::chrono::steady_clock::now() + 3s;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end && rounds < 20000) {
        ++rounds;
        std::error_code ec;
        // The error_code form keeps a lost race from throwing. The files written next may land in
        // outside through the link, but they reuse the names f0 to f15, so the count stays at 16.
        fs::create_directories(tree / "sub", ec);
        for (int i = 0; i < kVictims; ++i)
            std::ofstream(tree / "sub" / ("f" + std::to_string(i))) << "x";
        (void)dov_rmdir(tree.c_str());
        // Counted in each round before anything is written again, because a write through the link
        // could recreate a removed file and hide the loss.
        int left = 0;
        for (int i = 0; i < kVictims; ++i) left += fs::exists(outside / ("f" + std::to_string(i)));
        if (left != kVictims) break;
    }
    running = false;
    // The thread uses locals by reference and must end before the final count and the cleanup.
    swapper.join();
    int left = 0;
    for (int i = 0; i < kVictims; ++i) left += fs::exists(outside / ("f" + std::to_string(i)));
    EXPECT_EQ(left, kVictims) << "files outside the tree were removed after " << rounds
                              << " rounds";
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
