// The command-line front end of wexagent.
#include "agent/cli/cli.h"

#include <unistd.h>

#include <array>
#include <cstring>

#include "agent/cli/cli_options.h"
#include "agent/daemon/agent_main.h"
#include "agent/state/agent_trace.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "lumlog/lum_event.h"

namespace wex::agent {

namespace {

constexpr const char* kProgramName = "wexagent";

// Argument counts (the program name and the option included) of the
// options that take parameters; every other option takes none.
struct ArgumentCount {
    const char* option;
    int minArgc;
    int maxArgc;
};
// Both bounds include the program name and the option, so an option's parameters number argc minus
// 2: "-impcert" with 4, 4 takes exactly two, and "-scanfs" with 3, 10 takes one to eight.
constexpr std::array<ArgumentCount, 7> kArgumentCounts = {{
    {"-impcert", 4, 4},
    {"-innerimpcert", 4, 4},
    {"-param", 3, 3},
    {"-set", 4, 4},
    {"-scanfs", 3, 10},
    {"-swscan", 3, 10},
    {"-read_parameters", 4, 10},
}};
constexpr ArgumentCount kSelfUpdateCount{"-selfupdate", 2, 3};
constexpr ArgumentCount kNoParameters{"", 2, 2};

// An option in neither table gets kNoParameters, so an unknown word given alone passes the count
// check, and it is getCommand in parse that has to refuse it. The reference stays valid because it
// points at a namespace constant.
const ArgumentCount& argumentCountOf(const char* option) {
    if (std::strcmp(option, kSelfUpdateCount.option) == 0) return kSelfUpdateCount;
    for (const ArgumentCount& count : kArgumentCounts)
        if (std::strcmp(option, count.option) == 0) return count;
    return kNoParameters;
}

// Message of each result 0..66 (0: none); results 0 and 6 depend on the option.
constexpr int kNone = 0;
// The array is built at compile time, so an index past kCliResultMax would fail to compile. Each
// slot first gets kMsgCommandFailed, which leaves results with no line of their own, such as 3, 8
// or 25, with the general failure message.
constexpr std::array<int, kCliResultMax + 1> kResultMessages = [] {
    std::array<int, kCliResultMax + 1> t{};
    for (int& m : t) m = kMsgCommandFailed;
    t[2] = kMsgStartFailed;
    t[4] = kMsgCannotRun;
    t[5] = kMsgAgentStopped;
    t[7] = kMsgAgentBusy;
    t[9] = kMsgCannotRunTimeout;
    t[10] = kMsgStartFailed;
    t[11] = kMsgCannotStop;
    t[12] = kMsgAlreadyRunning;
    t[13] = kMsgNotInstalled;
    t[14] = 21;
    t[15] = kMsgAlreadyInstalled;
    t[16] = 22;
    t[18] = 24;
    t[19] = 25;
    // No message at all: processCommand prints nothing for result 20 but still returns 20 as the
    // exit code.
    t[20] = kNone;
    t[22] = kMsgConfigLoadFailed;
    t[26] = 29;
    t[28] = kMsgNyxInitFailed;
    t[29] = 39;
    t[30] = 34;
    t[31] = 36;
    t[32] = 37;
    // Results 33 to 43 run parallel to messages 40 to 50, so 38 gives 45.
    for (int r = 33; r <= 43; ++r) t[static_cast<std::size_t>(r)] = r + 7;
    t[44] = 51;
    t[45] = 52;
    // The same offset of 7 resumes here after 44 and 45: 46 gives 53 and 57 gives 64.
    for (int r = 46; r <= 57; ++r) t[static_cast<std::size_t>(r)] = r + 7;
    t[58] = kMsgQorvexPrereqMissing;
    t[59] = 66;
    t[60] = 67;
    t[61] = 68;
    t[62] = 108;
    t[63] = kMsgAgentBusy;
    t[64] = 117;
    t[65] = 118;
    t[66] = 119;
    return t;
}();

// Messages that name the program.
bool takesProgramName(int message) {
    // A message listed here is issued with one string argument and the others with none, so the
    // list has to agree with the placeholders in the message texts.
    return message == kMsgAlreadyInstalled || message == kMsgAlreadyRunning ||
           message == kMsgNotRunning || message == kMsgNotInstalled;
}

// The message number is also the index into wexagt, so the caller must filter out kNone first, as
// processCommand does. LUM_PARM_END closes the variable argument list and must stay last.
void issueMessage(LumObject* logger, int message) {
    if (takesProgramName(message)) {
        LumLogMsg(logger, wexagt[0], kWexagtSet, message, wexagt[message], LUM_PARM_STRING,
                  kProgramName, LUM_PARM_END);
    } else {
        LumLogMsg(logger, wexagt[0], kWexagtSet, message, wexagt[message], LUM_PARM_END);
    }
}

// Results that end the stop retries.
bool endsStopRetries(int result) {
    // Result 0 is not an ending: a daemon that answers a stop with 0 is still there to answer, so
    // retryStop asks again.
    constexpr std::array<int, 9> kEnding = {1, 2, 4, 5, 6, 7, 9, 11, 20};
    for (const int ending : kEnding)
        if (ending == result) return true;
    return false;
}

constexpr int kStopRetries = 5;
constexpr int kMsgCertNotReloaded = 35;  // HALVO033E

}  // namespace

// The two results that depend on the option are settled before the table is read, so their table
// entries are not used. A negative result or one above kCliResultMax keeps kMsgCommandFailed, and
// withProgramName may be null.
int messageForResult(int optionId, int result, bool* withProgramName) {
    int message = kMsgCommandFailed;
    if (result == 0) {
        message = optionId == CLI_OPTION_START ? kMsgAgentStarted : kMsgCommandDone;
    } else if (result == CLI_CHANNEL_NOT_RUNNING) {
        message = optionId == CLI_OPTION_STOP ? kMsgNotRunning : kMsgAgentNotAvailable;
    } else if (result > 0 && result <= kCliResultMax) {
        message = kResultMessages[static_cast<std::size_t>(result)];
    }
    if (withProgramName != nullptr) *withProgramName = takesProgramName(message);
    return message;
}

// Results 19, 44 and 45 have messages of their own but count as success for the shell: a scheduled
// command gives 19, prints message 25 and exits with 0. Other results become the exit code
// unchanged.
int exitCodeForResult(int result) {
    return result == 19 || result == 44 || result == 45 ? 0 : result;
}

// Returns nonzero for whatever cannot be run as typed, and processCommand answers that with the
// help text. The request may be partly filled by then, so it must not be used after a failure.
int parse(int argc, char** argv, CliRequest* request) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr || request == nullptr) return 1;
    const ArgumentCount& count = argumentCountOf(argv[1]);
    if (argc < count.minArgc || argc > count.maxArgc) return 1;
    // The count check above limits argc to 10, so at most eight parameters are copied. Raising a
    // maxArgc in the table needs as many slots in params.
    request->nparams = argc - 2;
    for (int i = 0; i < request->nparams; ++i) {
        // A parameter that does not fit its slot is refused, not cut.
        if (std::strlen(argv[i + 2]) >= kCliParamLength) return 1;
        (void)copyBounded(request->params[i], kCliParamLength, argv[i + 2]);
    }
    return getCommand(argv[1], request);
}

// One command uses one connection: connect, send the record, read a single integer, close. The
// return value is either the daemon's answer or a CLI_CHANNEL code, and callers get both through
// the same integer.
int runDaemonCommand(const CliRequest* request) {
    int rc = initClient();
    // Nothing needs closing on this path, since a failed initClient leaves no connection behind.
    if (rc != CLI_CHANNEL_DONE) {
        CLI_TRACE("runDaemonCommand:  failure connecting to the daemon code %d", rc);
        return rc;
    }
    rc = askService(request);
    if (rc != CLI_CHANNEL_DONE) {
        CLI_ERROR("runDaemonCommand:  failure asking daemon service code %d", rc);
        (void)closeClient();
        return rc;
    }
    int answer = 0;
    rc = getServiceAnsw(&answer);
    (void)closeClient();
    if (rc == CLI_CHANNEL_DONE) return answer;
    if (rc == CLI_CHANNEL_READ_TIMEOUT) {
        CLI_TRACE("runDaemonCommand:  timeout expired");
        return rc;
    }
    // This test must stay after the timeout test: a daemon that is silent but still connected must
    // not be reported as stopped.
    if (request->option.id == CLI_OPTION_STOP) {
        // The daemon answers no stop request: a closed connection is the stop.
        CLI_TRACE("runDaemonCommand: on STOP agent a communication error occured!");
        return CLI_STOPPED;
    }
    if (rc == CLI_CHANNEL_PEER_CLOSED)
        CLI_TRACE("runDaemonCommand:  probably agent stopped");
    else
        CLI_ERROR("runDaemonCommand:  failure asking daemon service code %d", rc);
    return rc;
}

void printHelp() {
    LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, kMsgVersion, wexagt[kMsgVersion],
              LUM_PARM_STRING, kProgramName, LUM_PARM_STRING, kAgentVersion, LUM_PARM_STRING,
              kAgentBuildLevel, LUM_PARM_END);
    LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, kMsgUsage, wexagt[kMsgUsage], LUM_PARM_STRING,
              kProgramName, LUM_PARM_END);
    LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, kMsgUsageStartStop, wexagt[kMsgUsageStartStop],
              LUM_PARM_END);
}

namespace {

// After an import the daemon switches to the new certificate; a daemon that
// is not running takes it at its next start.
int reloadAfterImport(const CliRequest& import) {
    // processCommand returns this function's result directly, skipping its own reporting, so both
    // outcomes have to issue their message here.
    CliRequest reload{};
    if (getCommand_from_id(CLI_OPTION_SSLRELOAD, &reload) != 0) return CLI_FAILED;
    // The single parameter is the name of the import option that was run, which tells the daemon
    // which import the reload follows.
    reload.nparams = 1;
    (void)copyBounded(reload.params[0], kCliParamLength, import.option.name);
    int result = runDaemonCommand(&reload);
    if (result == CLI_CHANNEL_NOT_RUNNING) result = 0;
    CLI_TRACE("processCommand:  command executed with return code: %d ", result);
    if (result != 0) {
        issueMessage(messageLogger, kMsgCertNotReloaded);
        return result;
    }
    issueMessage(messageLogger, kMsgCommandDone);
    return 0;
}

// The stop is sent again while the daemon answers something that is not an
// end, at most five times a second apart.
int retryStop(const CliRequest& request, int result) {
    // The first stop was already sent by processCommand, so attempt counts only the repeats. With
    // a daemon that keeps answering, the loop sends for attempts 1 to 5 and ends at 6, six stops
    // in all.
    int attempt = 1;
    while (!endsStopRetries(result) && attempt <= kStopRetries) {
        CLI_TRACE(
            "processCommand: Daemon returned retVal=%d when stopping the agent. Trying to "
            "stop again: iteration %d.",
            result, attempt);
        ++attempt;
        ::sleep(1);
        result = runDaemonCommand(&request);
    }
    // A daemon gone between two attempts has stopped.
    if (attempt > 1 && result == CLI_CHANNEL_NOT_RUNNING) result = CLI_STOPPED;
    return result;
}

}  // namespace

// Parses the words, runs the command in the daemon or in this process, lets a few options adjust
// the result, then reports it. The message is chosen from the raw result, and only afterwards is
// that result turned into an exit code.
int processCommand(int argc, char** argv) {
    CliRequest request{};
    if (parse(argc, argv, &request) != 0) {
        printHelp();
        return CLI_USAGE;
    }
    if (request.option.supported == 0) {
        CLI_TRACE("processCommand:  command not supported: %d ", request.option.id);
        issueMessage(messageLogger, kMsgNotSupported);
        printHelp();
        return CLI_UNSUPPORTED;
    }
    int result =
        request.option.runInDaemon != 0 ? runDaemonCommand(&request) : executeCommand(&request);
    switch (request.option.id) {
        case CLI_OPTION_IMPCERT:
        case CLI_OPTION_INNERIMPCERT:
            // A failed import leaves the switch with its result intact and is reported by the
            // common ending, without a reload.
            if (result == 0) return reloadAfterImport(request);
            break;
        // The count of 1 is not a number of parameters typed by the user; it selects the branch of
        // prepareUpload that calls the command directly, without task permission.
        case CLI_OPTION_PREPARE_UPLOAD:
            // No daemon: the upload is prepared in this process.
            if (result == CLI_CHANNEL_NOT_RUNNING) result = prepareUpload(request.params, 1);
            break;
        case CLI_OPTION_STOP:
            result = retryStop(request, result);
            break;
        default:
            break;
    }
    CLI_TRACE("processCommand:  command executed with return code: %d ", result);
    const int message = messageForResult(request.option.id, result, nullptr);
    if (message != kNone) issueMessage(messageLogger, message);
    return exitCodeForResult(result);
}

}  // namespace wex::agent
