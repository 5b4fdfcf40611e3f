// Scripted stand-ins for the command functions and the ping service, linked
// in place of the real ones (the test binaries wrap their symbols), and a
// scripted wall clock for the scheduler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "agent/schedule/command_queue.h"
#include "agent/schedule/time_source.h"

namespace fakes {

// Every command answers its scripted results in order, then repeats the last
// one; unscripted commands answer 1 (done).
void reset();
void script(int id, std::initializer_list<int> results);
// Runs instead of the script while set (threaded tests block in it).
void onRun(int id, std::function<int()> hook);
int calls(int id);
// The request of the latest run (Start, End, Period), and whether it had one.
wex::agent::CommandRequest lastRequest(int id);

// The ping service: its scripted answer, how often it was called, and the
// pingNeeded flag of the latest call.
void scriptPing(int result);
int pingCalls();
int lastPingNeeded();

// A wall clock that moves only when told (pauses move it too).
class Clock {
 public:
    static void install(std::int64_t start);
    static void uninstall();
    static std::int64_t now() { return now_.load(); }
    static void set(std::int64_t t) { now_.store(t); }
    static void advance(std::int64_t seconds) { now_.fetch_add(seconds); }
    static std::int64_t paused() { return paused_.load(); }

 private:
    static std::int64_t read() { return now_.load(); }
    static void pause(int seconds);
    static inline std::atomic<std::int64_t> now_{0};
    static inline std::atomic<std::int64_t> paused_{0};
    static inline const wex::agent::AgentTimeSource source_ = {read, pause};
};

}  // namespace fakes
