// Bounded waits of the tests: a condition that another thread or process
// makes true soon is polled until it holds or the limit has passed, so that
// a hang fails the test instead of blocking the run.
#pragma once

#include <chrono>
#include <thread>

namespace wextest {

// True as soon as predicate() holds; false once limit has passed without it.
// step is the pause between two looks.
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace wextest
