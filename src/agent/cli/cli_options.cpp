// The option functions that wrap scheduled commands: run at once under the
// command's task permission, or scheduled, with the command's result turned
// into a front-end result code.
#include "agent/cli/cli_options.h"

#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/params.h"
#include "agent/daemon/agent_main.h"
#include "agent/scan/invfuncs.h"
#include "agent/scan/scan_util.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/taskmgr.h"
#include "common/child_process.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "lumlog/lum_event.h"

namespace wex::agent {

// 1 while a synchronous hardware scan runs and 0 otherwise; execSyncHwScan sets and clears it.
std::atomic<int> sync_hw_scan_pending{0};

namespace {

constexpr int kCannotRunNow = 25;
// exitCodeForResult turns this value into exit code 0, so the two must be changed together.
constexpr int kScheduled = 19;
constexpr int kNotScheduled = 18;
constexpr int kScheduleDelay = 10;
constexpr std::size_t kToolCommandSize = 4096;
constexpr int kToolFailed = 47;

// One command result and the option result it gives.
using ResultMap = std::initializer_list<std::pair<int, int>>;

// Commands report success mostly as 1 and the front end as 0, so each wrapper passes its own
// pairs. With execPlugin's pairs, 9 gives 7, while 4 is not listed and gives otherwise.
int mapResult(int commandResult, ResultMap map, int otherwise) {
    for (const auto& [from, to] : map)
        if (from == commandResult) return to;
    return otherwise;
}

// Runs a command under its task permission, tracing entry and exit.
int runSerialized(const char* option, int task, CommandFunction function, void* arg) {
    // The command's own result is returned untranslated; each caller maps it, since the same
    // number means different things for different commands.
    CLI_TRACE("%s: entry", option);
    const int rc = executeSerializedCommand(task, function, arg);
    CLI_TRACE("%s: exit with command result %d", option, rc);
    return rc;
}

// Runs a scanner tool with the option's words as they were given: no word
// is joined or split again on its way to the tool.
int runNyxTool(const char* function, const char* tool, char (*params)[kCliParamSize], int count) {
    const std::string program = std::string(NyxcfgDir) + "/" + tool;
    // The first word is the program's own path, as argv[0]; with null params it is the only word.
    std::vector<std::string> words{program};
    for (int i = 0; params != nullptr && i < count; ++i)
        words.emplace_back(params[i], strnlen(params[i], kCliParamSize - 1));
    // This joined text is for the trace only and may be cut to 4095 characters. What runs is the
    // separate word list, so the cut does not affect the tool.
    std::string shown = "\"" + program + "\"";
    for (std::size_t i = 1; i < words.size(); ++i) shown += " " + words[i];
    if (shown.size() > kToolCommandSize - 1) shown.resize(kToolCommandSize - 1);
    // Called directly with the function argument, so the trace carries the name of the option
    // function, such as execNyxSwScan, and not of this helper.
    detail::trace(TRACE_SYSTEM, __FILE__, function, __LINE__, "%s - executing nyx %s: command %s",
                  function, tool, shown.c_str());
    // The pointers lead into the strings of words, so words must not be changed or destroyed
    // before the tool has been run. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = 0;
    const int ran = dov_systemv(0, argv.data(), NyxcfgDir, DOV_WAITPID, &status);
    detail::trace(TRACE_SYSTEM, __FILE__, function, __LINE__, "%s - %s executed", function, tool);
    // Two failures are told apart in the log, a tool that did not run to a normal end and one that
    // ended with a nonzero status, but both give result 47.
    if (ran != 1) {
        detail::error(TRACE_SYSTEM, __FILE__, function, __LINE__,
                      "%s execution failed - abnormal termination, (system) error code %d.", tool,
                      status);
        return kToolFailed;
    }
    if (status != 0) {
        detail::error(TRACE_SYSTEM, __FILE__, function, __LINE__,
                      "%s execution failed - status = %d", tool, status);
        return kToolFailed;
    }
    detail::trace(TRACE_SYSTEM, __FILE__, function, __LINE__,
                  "%s execution successfull - status = %d", tool, status);
    return 0;
}

}  // namespace

// The start lies kScheduleDelay seconds ahead: a time of 1000 gives a start at 1010. The caller
// learns only whether the command was queued, 19 or 18, and not how it later ends.
int scheduleCLICommands(CommandFunction function) {
    const auto now = static_cast<std::int32_t>(agentTimeNow());
    const CommandRequest request{function, now + kScheduleDelay, 0, kScheduleDelay};
    if (pushCLICommand(&request, 0) != 0) {
        CLI_ERROR("ERROR - command not scheduled");
        return kNotScheduled;
    }
    CLI_TRACE("scheduleCLICommands - command scheduled in %d seconds from now %d, start at %d",
              kScheduleDelay, now, request.Start);
    return kScheduled;
}

// The 7 is a front-end result, reported with the busy message, and scheduleInventory passes it on
// unchanged.
int execResetNyxcache() {
    if (resetNyxcache() == 0) return 0;
    CLI_ERROR("execResetNyxcache: Reset NYX cache error");
    return 7;
}

int execPlugin(char (*)[kCliParamSize], int) {
    const int rc = runSerialized("execPlugin", TASK_PLUGIN, dovAgentGetNodeCommand, nullptr);
    // Command results 1 and 2 both count as success. An unlisted one gives 25, which has no
    // message of its own and prints the general failure.
    return mapResult(rc, {{1, 0}, {2, 0}, {0, 1}, {3, 1}, {6, 39}, {7, 38}, {9, 7}, {12, 66}},
                     kCannotRunNow);
}

int scheduleInventory(char (*)[kCliParamSize], int) {
    CLI_TRACE("scheduleInventory: entry");
    // The cache must be reset before the scan is queued; if that is refused, nothing is scheduled
    // and the reset's code is returned.
    const int reset = execResetNyxcache();
    if (reset != 0) {
        CLI_ERROR(
            "scheduleInventory : nyx cache cannot be scratched, probably because probesw is "
            "running");
        return reset;
    }
    const int rc = scheduleCLICommands(dovScanInventoryCommand);
    CLI_TRACE("scheduleInventory: exit with %d", rc);
    return rc;
}

int printVersion(char (*)[kCliParamSize], int) {
    LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, kMsgVersion, wexagt[kMsgVersion],
              LUM_PARM_STRING, "wexagent", LUM_PARM_STRING, kAgentVersion, LUM_PARM_STRING,
              kAgentBuildLevel, LUM_PARM_END);
    return 0;
}

int getNewParameters(char (*params)[kCliParamSize], int count) {
    if (params == nullptr || count < 1) return 1;
    // A trailing separator is dropped from this copy for the existence check, so "/tmp/x/" is
    // looked up as "/tmp/x". The command itself receives params as given.
    char directory[kCliParamSize] = {};
    (void)copyBounded(directory, sizeof directory, params[0]);
    if (const std::size_t n = std::strlen(directory);
        n > 0 && (directory[n - 1] == '/' || directory[n - 1] == '\\'))
        directory[n - 1] = '\0';
    struct stat st {};
    if (::stat(directory, &st) != 0) {
        CLI_ERROR("the directory does not exist. Exiting...");
        return 1;
    }
    const int rc = runSerialized("getNewParameters", TASK_PARAMETERS,
                                 dovAgentDownloadParametersCommand, params);
    return mapResult(rc, {{1, 0}, {3, 4}, {6, 39}, {12, 66}}, kCannotRunNow);
}

int readParametersFile(char (*params)[kCliParamSize], int count) {
    if (params == nullptr || count < 2) return 1;
    // Holds pointers into params and lives on this stack frame, which is enough because the
    // command has finished when runSerialized returns its result.
    ReadParametersArgs args{params[0], params[1]};
    const int rc =
        runSerialized("readParametersFile", TASK_PARAMETERS, dovAgentReadParametersCommand, &args);
    // The command's failures are not told apart: anything but 1 becomes result 1.
    return rc == 1 ? 0 : 1;
}

int execSyncSwScan(char (*params)[kCliParamSize], int) {
    const int rc =
        runSerialized("execSyncSwScan", TASK_SW_SCAN, dovScanInvFunctionSynchCommand, params);
    // The pair 47, 47 is needed because an unlisted result would turn into 25. As an example of
    // the full path, command result 16 gives 50, which prints message 57.
    return mapResult(rc, {{1, 0}, {14, 47}, {16, 50}, {17, 51}, {47, 47}}, kCannotRunNow);
}

int execSyncHwScan(char (*params)[kCliParamSize], int) {
    // Tested and set in one step: a second request is refused, not queued.
    int idle = 0;
    if (!sync_hw_scan_pending.compare_exchange_strong(idle, 1)) {
        CLI_TRACE(
            "Hardware scan command is currently pending(plugin, upload_vm_hierarchies, "
            "upload_measures), cannot run another one in the same time.");
        return 63;
    }
    const int rc = runSerialized("execSyncHwScan", TASK_HW_SCAN, dovSyncHwScanCommand, params);
    // Has to run whatever the command returned, or each later request would be refused with 63. A
    // new return placed between the exchange and this line would have to clear the flag too.
    sync_hw_scan_pending.store(0);
    return mapResult(rc, {{1, 0}, {18, 48}, {19, 49}, {20, 50}, {22, 62}}, kCannotRunNow);
}

int execFullHwScan(char (*params)[kCliParamSize], int) {
    // Unlike execSyncHwScan, this scan neither tests nor sets sync_hw_scan_pending.
    const int rc = runSerialized("execFullHwScan", TASK_FULL_HW_SCAN, dovFullHwScanCommand, params);
    return mapResult(rc, {{1, 0}, {18, 48}}, kCannotRunNow);
}

int execSelfUpdate(char (*params)[kCliParamSize], int count) {
    // A null argument means the option came without its parameter. parse allows none or one for
    // "-selfupdate", which gives a count of 0 or 1.
    void* arg = count == 1 ? params : nullptr;
    const int rc =
        runSerialized("execSelfUpdate", TASK_SELF_UPDATE, dovAgentCheckForNewAgentCommand, arg);
    // Command result 1 gives 65 and not 0, so it prints message 118 and the exit code is 65.
    return mapResult(rc, {{1, 65}, {4, 64}}, kCannotRunNow);
}

int prepareUpload(char (*)[kCliParamSize], int count) {
    int rc = 0;
    // The count selects where the work runs: below 1 it goes through the task permission in the
    // daemon; processCommand passes 1 when no daemon is running, and the command is then called
    // directly.
    if (count < 1) {
        CLI_TRACE("Executing dovAgentPrepareUpload on daemon.");
        rc = executeSerializedCommand(TASK_PREPARE_UPLOAD, dovAgentPrepareUpload, nullptr);
    } else {
        CLI_TRACE("The daemon is not running. Calling dovAgentPrepareUpload locally.");
        rc = dovAgentPrepareUpload(nullptr, nullptr);
    }
    return rc == 1 ? 0 : 1;
}

int dumpCmds(char (*)[kCliParamSize], int) {
    if (dumpToCmdsCache() != 0) {
        CLI_ERROR("Error while dumping data to cmds.properties");
        return 1;
    }
    return 0;
}

// Differs from execNyxFsScan only in the tool started. Both return 0 or 47, and the words are not
// checked here before they reach the tool.
int execNyxSwScan(char (*params)[kCliParamSize], int count) {
    return runNyxTool("execNyxSwScan", "probesw", params, count);
}

int execNyxFsScan(char (*params)[kCliParamSize], int count) {
    return runNyxTool("execNyxFsScan", "probefs", params, count);
}

}  // namespace wex::agent
