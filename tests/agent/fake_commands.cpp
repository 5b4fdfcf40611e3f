// The scripted command functions and ping service behind the wrapped
// symbols (the wrap list is fake_wraps.cmake).
#include "fake_commands.h"

#include <array>
#include <mutex>
#include <vector>

#include "agent/services/comm_service.h"

namespace fakes {

namespace {

using wex::agent::CommandRequest;
using wex::agent::kCommandCount;

// The __wrap_ functions at the end of the file catch calls to the command functions and the ping
// service and answer them from one process-wide table under one mutex. Tests fill the table
// through the scripting functions, run the code under test, then read back call counts and the
// latest request. The table outlives a test, so reset() has to come before the next script. Clock
// keeps its own atomics and is installed separately; reset() leaves it alone.
struct Command {
    std::vector<int> results;
    std::size_t next = 0;
    std::function<int()> hook;
    int calls = 0;
    CommandRequest request{};
};

struct State {
    std::mutex mutex;
    std::array<Command, kCommandCount> commands;
    int pingResult = wex::agent::SERVICE_PING_NOT_NEEDED;
    int pingCalls = 0;
    // -1 means that no ping has arrived since reset().
    int lastPingNeeded = -1;
};
State state;

// The script index stops at the last entry: after script(id, {0, 1}), three runs return 0, 1 and
// 1. The id indexes the table unchecked.
int run(int id, CommandRequest* request) {
    std::function<int()> hook;
    int result = wex::agent::CMD_DONE;
    {
        // The lock covers only the bookkeeping. The hook is copied out and called after the
        // release, so it may block or call these fakes itself without deadlocking on the
        // non-recursive mutex.
        const std::lock_guard hold(state.mutex);
        Command& c = state.commands[static_cast<std::size_t>(id)];
        ++c.calls;
        c.request = request != nullptr ? *request : CommandRequest{};
        hook = c.hook;
        if (!c.results.empty()) {
            result = c.results[c.next];
            if (c.next + 1 < c.results.size()) ++c.next;
        }
    }
    // The script has already moved on by one entry here, even when a hook supplies the answer.
    return hook ? hook() : result;
}

}  // namespace

void reset() {
    const std::lock_guard hold(state.mutex);
    for (Command& c : state.commands) c = Command{};
    state.pingResult = wex::agent::SERVICE_PING_NOT_NEEDED;
    state.pingCalls = 0;
    state.lastPingNeeded = -1;
}

// Restarts the script from its first entry but keeps the call count and a hook already set. An
// empty list brings back CMD_DONE.
void script(int id, std::initializer_list<int> results) {
    const std::lock_guard hold(state.mutex);
    Command& c = state.commands[static_cast<std::size_t>(id)];
    c.results = results;
    c.next = 0;
}

void onRun(int id, std::function<int()> hook) {
    const std::lock_guard hold(state.mutex);
    state.commands[static_cast<std::size_t>(id)].hook = std::move(hook);
}

int calls(int id) {
    const std::lock_guard hold(state.mutex);
    return state.commands[static_cast<std::size_t>(id)].calls;
}

CommandRequest lastRequest(int id) {
    const std::lock_guard hold(state.mutex);
    return state.commands[static_cast<std::size_t>(id)].request;
}

void scriptPing(int result) {
    const std::lock_guard hold(state.mutex);
    state.pingResult = result;
}

int pingCalls() {
    const std::lock_guard hold(state.mutex);
    return state.pingCalls;
}

int lastPingNeeded() {
    const std::lock_guard hold(state.mutex);
    return state.lastPingNeeded;
}

// Both counters are set before the source goes in, so the first reading already sees the start
// time.
void Clock::install(std::int64_t start) {
    now_.store(start);
    paused_.store(0);
    wex::agent::setAgentTimeSource(&source_);
}

void Clock::uninstall() {
    wex::agent::setAgentTimeSource(nullptr);
}

// Returns at once instead of sleeping. Only pauses add to paused_, so it tells them apart from
// advance().
void Clock::pause(int seconds) {
    now_.fetch_add(seconds);
    paused_.fetch_add(seconds);
}

}  // namespace fakes

// The wrapped symbols: the linker sends every call of the real function (and
// every use of its address) here.
#define FAKE_COMMAND(id, symbol)                                                 \
    extern "C" int __wrap_##symbol(wex::agent::CommandRequest* request, void*) { \
        return fakes::run(id, request);                                          \
    }

// The symbols are Itanium-mangled: 22 is the length of dovAgentGetNodeCommand. Renaming a command
// or changing its parameters changes its symbol, which must then change here too.
FAKE_COMMAND(1, _ZN3wex5agent22dovAgentGetNodeCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(2, _ZN3wex5agent28dovCertificatePollingCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(3, _ZN3wex5agent33dovAgentDownloadParametersCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(4, _ZN3wex5agent23dovScanInventoryCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(5, _ZN3wex5agent35dovSystemConfigurationUpdateCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(6, _ZN3wex5agent26dovSystemFullHWScanCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(7, _ZN3wex5agent25dovAgentUploadDataCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(8, _ZN3wex5agent25dovAgentResetCacheCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(9, _ZN3wex5agent27dovSystemUseSnapshotCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(10, _ZN3wex5agent25dovSystemUseReportCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(11, _ZN3wex5agent31dovAgentCheckForNewAgentCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(12, _ZN3wex5agent30dovSystemDependencyScanCommandEPNS0_14CommandRequestEPv)
FAKE_COMMAND(13, _ZN3wex5agent32dovSystemDependencyReportCommandEPNS0_14CommandRequestEPv)

extern "C" int __wrap__ZN3wex5agent15ctrlCommServiceEPNS0_12ServerRecordEiPvS3_s(
    wex::agent::ServerRecord*, int serviceId, void* payload, void*, std::int16_t) {
    const std::lock_guard hold(fakes::state.mutex);
    if (serviceId != wex::agent::SERVICE_PING) return wex::agent::SERVICE_FAILED;
    ++fakes::state.pingCalls;
    // The payload must point to an int. A flag of 0 overrides the scripted answer below.
    fakes::state.lastPingNeeded = *static_cast<int*>(payload);
    return fakes::state.lastPingNeeded == 0 ? wex::agent::SERVICE_PING_NOT_NEEDED
                                            : fakes::state.pingResult;
}
