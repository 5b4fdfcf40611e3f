// The scheduler's wall clock, replaceable as a whole.
#include "agent/schedule/time_source.h"

#include <unistd.h>

#include <atomic>

#include "common/schedule_time.h"

namespace wex::agent {

namespace {

// Answers the agent's time queries and pauses through one atomic pointer to a pair of functions,
// at first the host's. A replacement is kept by pointer, not copied, so it must outlive its use;
// null restores the host clock.
std::int64_t hostNow() {
    return getNowWithOffset(0);
}

void hostPause(int seconds) {
    if (seconds > 0) ::sleep(static_cast<unsigned>(seconds));
}

constexpr AgentTimeSource kHostClock = {hostNow, hostPause};
std::atomic<const AgentTimeSource*> source{&kHostClock};

}  // namespace

void setAgentTimeSource(const AgentTimeSource* replacement) {
    source.store(replacement != nullptr ? replacement : &kHostClock);
}

std::int64_t agentTimeNow() {
    return source.load()->now();
}

void agentTimePause(int seconds) {
    source.load()->pause(seconds);
}

}  // namespace wex::agent
