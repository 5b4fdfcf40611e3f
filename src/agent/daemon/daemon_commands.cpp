// The daemon's start prerequisites and stop, and the configuration reload.
#include "agent/daemon/daemon_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "agent/cli/option_table.h"
#include "agent/daemon/agent_main.h"
#include "agent/daemon/sys_service.h"
#include "agent/scan/scan_util.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/config_store.h"
#include "common/trace.h"
#include "security/download_signature.h"
#include "security/tls_env.h"

namespace wex::agent {

// Prepares the security and system environment that the agent service needs, runs the service
// inside it and then dismantles it. startServiceCMD does this in a fixed order: system
// initialization, the FIPS and security-level settings, the Qorvex check and environment where the
// level asks for them, the RSA context, the NYX information and finally serviceMain. startDaemon
// and serviceMainNotDeamon enter that same path with different notify values, while stopAgentCMD
// goes straight to serviceFinalization.
std::int32_t agent_startup_time = 0;

namespace {

constexpr std::size_t kFipsValueSize = 256;
constexpr std::size_t kLevelValueSize = 64;
constexpr std::size_t kScriptOutputBlock = 4096;
constexpr std::size_t kScriptLineSize = 1024;

// Traces one line of the prerequisite script's output, cut to the line buffer.
void traceScriptLine(std::string_view line) {
    // At most 1023 characters are traced, and the rest of a longer line is dropped. The copy into
    // a string supplies the terminator that %s needs and a view lacks.
    if (line.size() > kScriptLineSize - 1) line = line.substr(0, kScriptLineSize - 1);
    const std::string text(line);
    wex::typed::traceMax(TRACE_START_STOP, __FILE__, "checkQorvexPrerequisites", __LINE__,
                         "stdout: \"%s\"", text.c_str());
}

// Reads the script's output to its end, tracing it line by line.
void traceScriptOutput(int fd) {
    // Holds text whose line feed has not arrived yet. A block "ab" followed by a block "c\n" is
    // traced as the single line "abc".
    std::string carried;
    char block[kScriptOutputBlock];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A signal can interrupt the read without any output being lost, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            START_ERROR("Error: error reading from stdout (errno: %d)", errno);
            break;
        }
        if (n == 0) break;
        std::string_view rest(block, static_cast<std::size_t>(n));
        // Noted before the loop, which consumes the line feeds. A block "ab\ncd" gives "ab" and
        // then "cd" at once, whereas a block with no line feed stays in carried.
        const bool hadNewline = rest.find('\n') != std::string_view::npos;
        for (std::size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
            carried.append(rest.substr(0, nl));
            traceScriptLine(carried);
            carried.clear();
            rest.remove_prefix(nl + 1);
        }
        carried.append(rest);
        // Text after a block's last line feed counts as a line of its own.
        if (hadNewline && !carried.empty()) {
            traceScriptLine(carried);
            carried.clear();
        }
    }
    if (!carried.empty()) traceScriptLine(carried);
}

}  // namespace

int isQorvexRequired() {
    char value[kLevelValueSize] = {};
    if (getConfigurationValue(SECURITY_LEVEL, value, static_cast<int>(sizeof value)) != kConfOk) {
        START_ERROR("Error getting security level");
        return kQorvexRequirementError;
    }
    // Levels 1 and 2 require Qorvex and 0 does not. The unsigned cast lets one comparison reject
    // both ends, since -1 becomes a very large number.
    const auto level = static_cast<unsigned>(std::strtol(value, nullptr, 10));
    if (level >= 3) {
        START_ERROR("main - The security level is not valid");
        return kQorvexRequirementError;
    }
    return level == 0 ? kQorvexNotRequired : kQorvexRequired;
}

// Returns 0 when the script ran and approved, and 1 otherwise, including when it could not be
// started.
int checkQorvexPrerequisites(const char* toolkitDir) {
    START_TRACE("checkQorvexPrerequisites: entry");
    std::string path(toolkitDir != nullptr ? toolkitDir : "");
    path += '/';
    path += kQorvexCheckScript;
    if (path.size() > kBaseDirPathSize - 1) path.resize(kBaseDirPathSize - 1);
    START_TRACE("Executing check install script %s ...", path.c_str());
    char* const argv[] = {path.data(), nullptr};
    int outFd = -1;
    ChildProcessInfo child{};
    // dov_popen reports failure with 0, the opposite of most calls here.
    if (dov_popen(argv, nullptr, &outFd, &child, DOV_WAITPID) == 0) {
        START_ERROR("Error: dov_popen failed to exec command %s", path.c_str());
        return 1;
    }
    START_TRACE("Reading command output...");
    // The output is read to its end before the child is waited for; a script blocked on a full
    // pipe would otherwise never exit.
    traceScriptOutput(outFd);
    // Starting at -1 means that an exit code never filled in counts as a failure. The signaled
    // test also rejects a script that was killed, whatever its exit code says.
    int exitCode = -1;
    (void)dov_pclose(nullptr, &outFd, &child, &exitCode, DOV_WAITPID);
    if (exitCode == 0 && child.signaled == 0) {
        START_TRACE("Command returned 0, qorvex prerequisites are OK!!");
        return 0;
    }
    START_ERROR("Error: command %s return code is not zero (rc=%d)", path.c_str(), exitCode);
    return 1;
}

// Returns a CLI_ code when a preparation step fails, otherwise the result of serviceMain, to which
// notify is passed on unchanged.
int startServiceCMD(int notify) {
    agent_startup_time = static_cast<std::int32_t>(std::time(nullptr));
    START_TRACE("Entry");
    if (dov_system_init() != 0) {
        START_ERROR("startServiceCMD : Failed the system initialization");
        return CLI_START_FAILED;
    }
    char fipsValue[kFipsValueSize] = {};
    if (getConfigurationValue(FIPS_ENABLED, fipsValue, static_cast<int>(sizeof fipsValue)) !=
        kConfOk) {
        START_ERROR("startServiceCMD : Fips enabled tag not found.");
        return CLI_START_FAILED;
    }
    const std::string_view fipsText(fipsValue);
    // The whole value must be a single letter, so "Yes" is refused just as an empty value is.
    if (fipsText != "Y" && fipsText != "y" && fipsText != "N" && fipsText != "n") {
        START_ERROR("startServiceCMD : Bad fips enabled tag value: %s", fipsValue);
        return CLI_START_FAILED;
    }
    const int fips = fipsText == "Y" || fipsText == "y" ? 1 : 0;

    switch (isQorvexRequired()) {
        case kQorvexRequired:
            START_TRACE("Qorvex is Required");
            START_TRACE("Checking Qorvex prerequisites...");
            if (checkQorvexPrerequisites(qorvexDir) != 0) {
                START_ERROR("startServiceCMD : Failed Qorvex prerequisites checking");
                return CLI_QORVEX_PREREQUISITES;
            }
            START_TRACE("qorvex dir=%s,baseDir = %s ", qorvexDir, baseDir);
            if (initQorvexEnvironment(qorvexDir, baseDataDir, fips) == 0) {
                START_ERROR("startServiceCMD : Failed to initialize Qorvex environment");
                return CLI_START_FAILED;
            }
            break;
        case kQorvexNotRequired:
            wex::typed::traceMid(TRACE_START_STOP, __FILE__, __func__, __LINE__,
                                 "Qorvex is not required");
            break;
        default:
            return CLI_START_FAILED;
    }
    // A key file of the deployment that cannot be used fails the start
    // below: nothing downloaded could be verified.
    (void)loadDownloadPublicKey(keyDir);
    // From here on each failure undoes the earlier steps in reverse order, as the normal end does
    // after serviceMain. A step added between these needs its release in every later exit.
    if (initDovRSAContext(qorvexDir, fips) != 0) {
        START_ERROR("startServiceCMD : Failed to initialize RSA context... ");
        closeQorvexEnvironment();
        return CLI_START_FAILED;
    }
    if (initNyxinfo() == 1) {
        START_ERROR("ERROR - Failure initialzing NYX information");
        disposeDovRSAContext();
        closeQorvexEnvironment();
        return CLI_NYX_INIT_FAILED;
    }
    const int rc = serviceMain(notify);
    START_TRACE("startServiceCMD : service main returned with exit code: %d", rc);
    disposeDovRSAContext();
    closeQorvexEnvironment();
    START_TRACE("Build level is: %s", kAgentBuildLevel);
    START_TRACE("exit");
    return rc;
}

int startDaemon() {
    START_TRACE("startDaemon: entry");
    const int rc = startServiceCMD(1);
    START_TRACE("startDaemon: exit with %d", rc);
    return rc;
}

int serviceMainNotDeamon(char (*)[512], int) {
    return startServiceCMD(0);
}

// Reports CLI_STOPPED in every case, because the result of serviceFinalization is ignored.
int stopAgentCMD(char (*)[512], int) {
    START_TRACE("stopAgentCMD: entry");
    (void)serviceFinalization();
    START_TRACE("stopAgentCMD: exit");
    return CLI_STOPPED;
}

}  // namespace wex::agent
