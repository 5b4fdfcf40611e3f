// Stands in for the daemon's signals-listener thread in tests that start
// children: the only thread with the child-exit signal unblocked, running the
// handler that calls the reaper.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "common/child_process.h"

namespace child_signals {

class Listener {
 public:
    static void start() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &set, &savedMask_);
        struct sigaction action {};
        action.sa_handler = [](int) { dov_child_exited(); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGCHLD, &action, &savedAction_);
        stop_ = false;
        thread_ = std::thread([] {
            sigset_t open;
            pthread_sigmask(SIG_SETMASK, nullptr, &open);
            sigdelset(&open, SIGCHLD);
            while (!stop_.load()) sigsuspend(&open);
        });
    }
    static void finish() {
        stop_ = true;
        pthread_kill(thread_.native_handle(), SIGCHLD);
        thread_.join();
        sigaction(SIGCHLD, &savedAction_, nullptr);
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }

 private:
    static inline std::thread thread_;
    static inline std::atomic<bool> stop_{false};
    static inline sigset_t savedMask_;
    static inline struct sigaction savedAction_;
};

}  // namespace child_signals
