// cmds.properties as any bytes, read back as the command queue: the init
// hook refuses a status it cannot work with or plans with whatever the file
// holds; then scheduling passes on a scripted clock never fail, never wait
// less than 2 seconds and keep the queue's flags and probability in range,
// and the queue stored again loads back unchanged.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "agent/state/cache.h"
#include "agent/schedule/command_queue.h"
#include "agent/state/prop_agent.h"
#include "agent/state/prop_cmds.h"
#include "agent/schedule/scheduler.h"
#include "agent/state/taskmgr.h"
#include "agent/schedule/time_source.h"
#include "command_queue_internal.h"
#include "fuzz_cache_support.h"
#include "fuzz_queue_support.h"

namespace {

using namespace wex::agent;

using wex::fuzz::clockNow;
using wex::fuzz::forgetQueue;
constexpr std::int64_t kStart = wex::fuzz::kQueueStart;
constexpr int kPasses = 8;

std::string agentPath;

void checkInRange(const CommandQueueBlock& q) {
    FUZZ_CHECK(q.Status == QUEUE_PLUGIN || q.Status == QUEUE_NORMAL);
    FUZZ_CHECK(q.ConnP >= 0.0L && q.ConnP <= 1.0L);
    FUZZ_CHECK(q.Conn == 0 || q.Conn == 1);
    FUZZ_CHECK(q.On == 0 || q.On == 1);
    for (const CommandSlot& s : q.slots) {
        FUZZ_CHECK(s.Active == 0 || s.Active == 1);
        FUZZ_CHECK(s.CurrentPeriod >= 0);
    }
}

// What was stored loads back as it was (the probability to the stored
// billionth; Reset Cache is not stored).
void checkRoundTrip(const CommandQueueBlock& q) {
    (void)updateToCmdsCache(q);
    CommandQueueBlock back{};
    back.slots[CMD_RESET_CACHE] = q.slots[CMD_RESET_CACHE];
    FUZZ_CHECK(updateFromCmdsCache(&back) == 0);
    FUZZ_CHECK(back.Status == q.Status && back.On == q.On && back.Conn == q.Conn);
    FUZZ_CHECK(back.Update == q.Update && back.LastUpdate == q.LastUpdate);
    FUZZ_CHECK(std::fabs(static_cast<double>(back.ConnP - q.ConnP)) < 2e-9);
    for (int id = 0; id < kCommandCount; ++id) {
        const CommandSlot& a = q.slots[static_cast<std::size_t>(id)];
        const CommandSlot& b = back.slots[static_cast<std::size_t>(id)];
        FUZZ_CHECK(a.ID == b.ID && a.Active == b.Active && a.Start == b.Start && a.End == b.End &&
                   a.Period == b.Period && a.LastTry == b.LastTry && a.LastExec == b.LastExec &&
                   a.CurrentPeriod == b.CurrentPeriod && a.HistLastTry == b.HistLastTry &&
                   a.HistLastExec == b.HistLastExec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string cmdsPath = wex::fuzz::useScratchCacheDir(kCmdsPropertiesFile);
    agentPath = cmdsPath.substr(0, cmdsPath.rfind('/') + 1) + kAgentPropertiesFile;
    setAgentTimeSource(&wex::fuzz::kScriptedClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input starts as a new process with fresh agent values.
    (void)::unlink(agentPath.c_str());
    (void)wex::fuzz::writeScratch(kCmdsPropertiesFile, data, size);
    clockNow = kStart;
    forgetQueue();
    FUZZ_CHECK(init_taskmgr() == 0);
    FUZZ_CHECK(createCache() == 0);

    const int rc = dovAgentInitCommands();
    FUZZ_CHECK(rc == 0 || rc == -1);
    if (rc == 0) {
        checkInRange(detail::commandQueue.block);
        checkRoundTrip(detail::commandQueue.block);
        for (int i = 0; i < kPasses; ++i) {
            int wait = -1;
            FUZZ_CHECK(detail::scheduleCommands(&wait) == 0);  // placeholders never stop it
            FUZZ_CHECK(wait >= 2);
            checkInRange(detail::commandQueue.block);
            clockNow += wait;
        }
        FUZZ_CHECK(dovAgentCleanCommands() == 0);
    }
    forgetQueue();
    FUZZ_CHECK(deleteCache() == 0);
    return 0;
}
