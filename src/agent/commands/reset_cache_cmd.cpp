// The Reset Cache command: starts the agent program with -resetcache as a
// process of its own, which stops the daemon, clears its state and starts it
// again.
#include <array>
#include <string>

#include "agent/commands/command_functions.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/file_utils.h"

namespace wex::agent {

namespace {

constexpr const char* kAgentProgram = "wexagent";
constexpr const char* kResetOption = "-resetcache";

}  // namespace

int dovAgentResetCacheCommand(CommandRequest* /*request*/, void* /*arg*/) {
    std::string program = std::string(baseDir) + "/" + kAgentProgram;
    const std::string full = "\"" + program + "\" " + kResetOption;
    // A command line that does not fit its buffer is not started.
    const bool fits = full.size() < kDovPathSize;
    const std::string line = fits ? full : full.substr(0, kDovPathSize - 1);
    SERVICES_TRACE("dovAgentResetCacheCommand - cache needs to be reset -- invoking command '%s'",
                   line.c_str());
    // The program path is one argument whatever it holds (blanks, quotes).
    std::array<char*, 3> argv = {program.data(), const_cast<char*>(kResetOption), nullptr};
    int exitCode = 0;
    if (!fits || dov_systemv(0, argv.data(), nullptr, DOV_DETACH_PROCESS, &exitCode) != 1)
        SERVICES_ERROR("dovAgentResetCacheCommand - Error launching %s - Command failed.",
                       line.c_str());
    SERVICES_TRACE("dovAgentResetCacheCommand - all recovery has been done, updating agent status");
    return CMD_DONE_DEQUEUE;
}

}  // namespace wex::agent
