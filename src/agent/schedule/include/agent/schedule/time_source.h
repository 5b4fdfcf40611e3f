// The wall clock the agent plans its schedule with: the host's clock unless
// another source (a scripted clock) was put in its place.
#pragma once

#include <cstdint>

namespace wex::agent {

struct AgentTimeSource {
    std::int64_t (*now)();       // seconds since 1970
    void (*pause)(int seconds);  // blocks the calling thread for that long
};

// Null puts the host's clock back. The source must outlive its use.
void setAgentTimeSource(const AgentTimeSource* source);
std::int64_t agentTimeNow();
void agentTimePause(int seconds);

}  // namespace wex::agent
