// Start-up and shutdown of wexagent.
#include "agent/daemon/agent_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/cli/cli.h"
#include "agent/cli/cli_comm.h"
#include "agent/cli/cli_options.h"
#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/plugin.h"
#include "agent/daemon/agent_threads.h"
#include "agent/daemon/sys_service.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/services/comm_service.h"
#include "agent/services/service_exec.h"
#include "agent/state/abs_time_cache.h"
#include "agent/state/agent_trace.h"
#include "agent/state/cache.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "agent/state/taskmgr.h"
#include "common/agent_id.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/config_store.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "lumlog/lum_event.h"
#include "net/server_socket.h"
#include "pon/pon.h"
#include "security/secure_socket_stream.h"

namespace wex::agent {

// Carries the agent process from its command line to its exit code, and supplies the bring-up and
// tear-down steps of the daemon. wexagentMain picks daemon or command-line mode; runMain then
// loads the configuration, sets up localization, loads the configuration again, starts logging,
// builds the directories and hands over to dispatchService or processCommand. The daemon's own
// steps, from serviceInitialization to serviceFinalization, depend on the configuration variables
// and directory buffers filled on that path.
char global_argv[kAgentPathSize];
char conf_file[kAgentPathSize];
int cloneCmdDeleteFiles = 0;
pon_catd user_msg_cat = nullptr;

namespace {

constexpr std::size_t kLogValueSize = 64;
constexpr std::size_t kAgentIdSize = 200;
constexpr std::size_t kSecurityLevelSize = 256;
constexpr std::size_t kKeyTextSize = 512;
constexpr int kNyxIniPathSize = 512;
constexpr std::int32_t kPollingDelay = 2;
constexpr std::int32_t kPollingPeriod = 3600;
constexpr int kFirstPlugInDelay = 5;
constexpr const char* kClonedAgentId = "%AGENT_ID";
// The scanner directory holds a directory per platform.
constexpr int kScannerDirDepth = 1;

// dir + "/" + name, bounded to the path buffer.
void joinPath(char (&buffer)[kAgentPathSize], const char* dir, std::string_view name) {
    // strnlen keeps the read within kAgentPathSize even when dir has no terminator there. A dir of
    // /etc/wex and a name of x.ini give /etc/wex/x.ini.
    std::string path(dir, strnlen(dir, kAgentPathSize - 1));
    path += '/';
    path += name;
    std::memset(buffer, 0, sizeof buffer);
    (void)copyBounded(buffer, sizeof buffer, path);
}

// A daemon is started with only descriptor 0: whatever it opens first must
// not become its standard output or error.
void fillStandardDescriptors() {
    // F_GETFD fails on a closed descriptor, so open ones are left alone. Since open returns the
    // lowest free number, with 0 in use and 1 and 2 closed the first pass gets 1 and the second
    // gets 2.
    for (int fd = 1; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return;
        // When open returned fd itself the slot is filled, and closing it would empty it again.
        if (null != fd) {
            (void)::dup2(null, fd);
            (void)::close(null);
        }
    }
}

// What the first and second loads of wexagent.ini lead to: true to go on.
bool loadConfiguration(int kind) {
    const int rc = loadConfFile(conf_file, 0, kConfModeAgent);
    // Falling back to defaults does not stop the start. A command-line run is told of it, while
    // the daemon goes on without a message.
    if (rc == kConfDefaultUsed) {
        if (kind != AGENT_EXEC_DAEMON) printEarlyMessage(kMsgConfigCorrupted);
        return true;
    }
    if (rc == kConfOk) return true;
    if (kind == AGENT_EXEC_DAEMON)
        notifyFatherProc(kExitConfiguration);
    else
        printEarlyMessage(kMsgConfigLoadFailed);
    deleteConfigurationVariables();
    return false;
}

// Hands the logging values of the loaded configuration to the logger. A key that is missing or
// empty leaves the logger's present setting alone.
void applyLogSettings() {
    struct Setting {
        int key;
        void (*apply)(const char*);
    };
    // confTraceNumber takes a second argument, fixed here at 2 to fit the table. The lambda
    // captures nothing, which is what lets it convert to a plain function pointer.
    static void (*const traceNumber)(const char*) = [](const char* v) { confTraceNumber(v, 2); };
    const Setting settings[] = {
        {TRACE_LEVEL, confTraceLevel},    {TRACE_SIZE, confTraceSize},   {TRACE_FILES, traceNumber},
        {MSGLOG_FILES, confMsgLogNumber}, {MSGLOG_SIZE, confMsgLogSize},
    };
    for (const Setting& s : settings) {
        char value[kLogValueSize] = {};
        if (getConfigurationValue(s.key, value, static_cast<int>(sizeof value)) == kConfOk)
            s.apply(value);
    }
}

// The FFDC list's extra files: the scanner registry (when there is one) and
// the configuration file, each quoted after a blank.
void setFirstFailureFiles() {
    std::string extra;
    char nyxIni[kNyxIniPathSize] = {};
    // With /a/n.ini found and /c/w.ini as conf_file, the list is "/a/n.ini" "/c/w.ini"; the quotes
    // hold a path with blanks together.
    if (getNyxIni(nyxIni, kNyxIniPathSize) != 0) extra += std::string(" \"") + nyxIni + "\"";
    extra += std::string(" \"") + conf_file + "\"";
    char list[kAgentPathSize] = {};
    (void)copyBounded(list, sizeof list, extra);
    (void)setFFDCProperties(uploadDir, scannerDir, list);
}

// The command line, for the trace, without the key-database password.
void traceCommandLine(int argc, char** argv) {
    std::string text;
    // Both import commands carry the password at index 3, so wexagent -impcert a b is traced as
    // wexagent -impcert a ********. A change in their argument order must be followed here.
    const bool hidesPassword = argc > 1 && (std::strcmp(argv[1], "-impcert") == 0 ||
                                            std::strcmp(argv[1], "-innerimpcert") == 0);
    for (int i = 0; i < argc; ++i) {
        if (i > 0) text += ' ';
        text += hidesPassword && i == 3 ? "********" : argv[i];
    }
    wex::typed::traceMin(TRACE_AGENT_CLI, __FILE__, "main", __LINE__,
                         "Run the following command: %s", text.c_str());
}

// After -clone: the clone's files removed and the agent id back to its
// template. True when the program ends here (*rc its exit code).
bool cloneCleanUp(int* rc) {
    // On this failure nothing has been released yet: false sends runMain on to its normal release
    // steps, and it then returns the code set in *rc.
    if (deleteCacheUploadFiles() != 0) {
        LumLogMsg(messageLogger, wexagt[0], kWexagtSet, kMsgCommandFailed,
                  wexagt[kMsgCommandFailed], LUM_PARM_END);
        *rc = kExitNoDirectory;
        return false;
    }
    LumLogMsg(messageLogger, wexagt[0], kWexagtSet, kMsgCommandDone, wexagt[kMsgCommandDone],
              LUM_PARM_END);
    (void)dovLocalizationFree();
    // The logger is shut before its files are deleted, as an open one could still write to them.
    // The completion message therefore has to be logged earlier.
    shutDownLogger();
    (void)deleteLogAndFfdcFiles();
    // The template id is stored while the configuration variables still exist. A failure changes
    // the exit code, but the program ends here all the same.
    if (setConfigurationValue(AGENTID, kClonedAgentId) != kConfOk) *rc = kExitNoDirectory;
    deleteConfigurationVariables();
    return true;
}

// A directory of the agent that cannot be made or used: the message, and
// the directory on a line of its own.
void printDirectoryMessage(const char* dir) {
    printEarlyMessage(kMsgDirectoryUnusable);
    (void)pon_printf(default_codeset, nullptr, "\n%s\n", dir);
    (void)std::fflush(stdout);
}

// Returns the process exit code. On failures before the hand-over the daemon informs its parent
// through notifyFatherProc, while a command-line run prints a message, except for a missing
// configuration directory, which shows only in the exit code.
int runMain(int argc, char** argv, int kind) {
    if (getConfDir(confDir, sizeof confDir) != 0) {
        if (kind == AGENT_EXEC_DAEMON) notifyFatherProc(CLI_START_FAILED);
        return kExitNoDirectory;
    }
    joinPath(conf_file, confDir, kConfFileName);

    char temp[kConfTempDirSize] = {};
    (void)defaultTempDir(temp, sizeof temp);
    if (dov_conf_init(temp) != kConfOk) {
        if (kind == AGENT_EXEC_DAEMON)
            notifyFatherProc(kExitConfiguration);
        else
            printEarlyMessage(kMsgConfigLoadFailed);
        return kExitConfiguration;
    }
    if (!loadConfiguration(kind)) return kExitConfiguration;

    // The directories are copied to global buffers because the configuration is deleted before the
    // second load. If only AGENT_BASE_DIR is set, to /opt/w, the data directory becomes /opt/w
    // too.
    std::memset(baseDir, 0, sizeof baseDir);
    (void)getConfigurationValue(AGENT_BASE_DIR, baseDir, static_cast<int>(sizeof baseDir));
    std::memset(baseDataDir, 0, sizeof baseDataDir);
    if (getConfigurationValue(AGENT_BASE_DATA_DIR, baseDataDir,
                              static_cast<int>(sizeof baseDataDir)) != kConfOk)
        (void)copyBounded(baseDataDir, sizeof baseDataDir, baseDir);
    (void)setPonDir();
    (void)setNlsDir();
    (void)dovLocalizationInit();
    // The first load served to find the directories that localization needs. Its values are
    // dropped so that none trimmed without the code set remain under the second load.
    deleteConfigurationVariables();
    // Again, now that trimming knows the code set.
    if (!loadConfiguration(kind)) return kExitConfiguration;

    char logProperties[kAgentPathSize];
    joinPath(logProperties, confDir, kLogPropertiesName);
    const bool daemon = kind == AGENT_EXEC_DAEMON;
    if (loggerConfiguration(logProperties, daemon ? LOG_KIND_DAEMON : LOG_KIND_CLI) != 0) {
        if (daemon)
            notifyFatherProc(kExitConfiguration);
        else
            printEarlyMessage(kMsgLoggerLoadFailed);
        deleteConfigurationVariables();
        (void)dovLocalizationFree();
        return kExitLogging;
    }
    char common[kAgentPathSize] = {};
    // Command-line runs get names ending in _CLI, which keeps their output apart from that of a
    // daemon running at the same time.
    if (getConfigurationValue(MORVEL_COMMON_DIR, common, static_cast<int>(sizeof common)) ==
        kConfOk) {
        if (daemon)
            setMorvelCommonDir(common, "trace", "error", "msg", LOG_KIND_DAEMON);
        else
            setMorvelCommonDir(common, "trace_CLI", "error_CLI", "msg_CLI", LOG_KIND_CLI);
    }
    applyLogSettings();
    START_TRACE("Agent version is: %s (build level %s)", kAgentVersion, kAgentBuildLevel);

    if (buildDirs() != 0) {
        if (daemon)
            notifyFatherProc(CLI_START_FAILED);
        else
            printDirectoryMessage(unusableAgentDir());
        // The logging and configuration are given back as on every other end.
        (void)dovLocalizationFree();
        shutDownLogger();
        deleteConfigurationVariables();
        return kExitNoDirectory;
    }
    setFirstFailureFiles();

    int rc = 0;
    if (daemon) {
        rc = dispatchService();
        if (rc != 0 && rc != kServiceMainStopped) notifyFatherProc(rc);
    } else {
        traceCommandLine(argc, argv);
        rc = processCommand(argc, argv);
    }
    // A true result means that localization, logger and configuration are already released, so
    // going on would release them twice.
    if (cloneCmdDeleteFiles != 0 && cloneCleanUp(&rc)) return rc;
    (void)dovLocalizationFree();
    shutDownLogger();
    deleteConfigurationVariables();
    return rc;
}

}  // namespace

// Opens the catalogue for this one call, so it works before localization is set up. The built-in
// text is passed as the default, so message must be a valid index of wexagt. The handle is cleared
// afterwards so that no closed one stays in user_msg_cat.
void printEarlyMessage(int message) {
    user_msg_cat = pon_catopen(kWexagtCatalog, 0, nullptr);
    const char* text =
        pon_catgets(user_msg_cat, kWexagtSet, message, wexagt[message], default_codeset);
    (void)pon_printf(default_codeset, nullptr, "%s", text);
    if (user_msg_cat != nullptr) (void)pon_catclose(user_msg_cat);
    user_msg_cat = nullptr;
    (void)std::fflush(stdout);
}

// Standard input decides: a terminal on descriptor 0 means a typed command, while a pipe, a file
// or /dev/null there means a daemon start.
int getAgentExecType() {
    return ::isatty(0) != 0 ? AGENT_EXEC_TERMINAL : AGENT_EXEC_DAEMON;
}

void installAgentCalls() {
    // Static storage is needed because setAgentCalls receives the table's address, which must stay
    // valid after this function returns.
    static constexpr AgentCalls kCalls{
        [] { return execSyncHwScan(nullptr, 0); },
        [] { return execSyncSwScan(nullptr, 0); },
        pluginUnknownAgent,
    };
    setAgentCalls(&kCalls);
    installSecureSocketStream();
}

// With arguments the kind is AGENT_EXEC_TERMINAL even when no terminal is attached. The daemon
// kind needs both an empty command line and a standard input that is not a terminal.
int wexagentMain(int argc, char** argv) {
    installAgentCalls();
    std::memset(global_argv, 0, sizeof global_argv);
    if (argc > 0 && argv[0] != nullptr) (void)copyBounded(global_argv, sizeof global_argv, argv[0]);
    int kind = AGENT_EXEC_TERMINAL;
    static char startOption[] = "-g";
    // Declared outside the block below because argv may point to it for the whole of runMain. The
    // closing nullptr is not counted, hence argc is 2.
    char* startArgv[] = {argc > 0 ? argv[0] : global_argv, startOption, nullptr};
    if (argc <= 1) {
        kind = getAgentExecType();
        if (kind == AGENT_EXEC_TERMINAL) {
            // A bare wexagent typed at a terminal starts the daemon.
            argv = startArgv;
            argc = 2;
        }
    }
    if (kind == AGENT_EXEC_DAEMON) fillStandardDescriptors();
    return runMain(argc, argv, kind);
}

// ---- The daemon's initialisation and shutdown ---------------------------------

void printConfigurationParameters() {
    for (int key = 0; key < kAgentConfKeyCount; ++key) {
        char name[kKeyTextSize] = {};
        char value[kKeyTextSize] = {};
        if (getConfigurationKey(key, name, static_cast<int>(sizeof name)) != kConfOk) continue;
        const int rc = getConfigurationValue(key, value, static_cast<int>(sizeof value));
        if (rc == kConfEmptyValue) {
            detail::trace(TRACE_CORE, __FILE__, __func__, __LINE__,
                          "printConfigurationParameters: value related to key %s not found in "
                          "file.",
                          name);
        } else if (rc == kConfOk) {
            wex::typed::traceMid(TRACE_START_STOP, __FILE__, __func__, __LINE__,
                                 " - wexagent configuration key %s: %s", name, value);
        }
    }
}

// Returns 1 on success and 0 on failure, unlike serviceInitialization, where 0 is success. The
// cache must exist already, and each return path writes it out, failures included.
int initAgentInfo() {
    (void)setAgentCacheIntValue(AGENT_STATE, 0);
    (void)setAgentCacheIntValue(AGENT_CERTIFICATE_START_DATE, 0);
    (void)setAgentCacheIntValue(AGENT_CERTIFICATE_EXPIRATION_DATE, 0);
    char id[kAgentIdSize] = {};
    if (getConfigurationValue(AGENTID, id, static_cast<int>(sizeof id)) != kConfOk) {
        START_ERROR("ERROR - needed agentid not found");
        (void)writeAllToAgentCache();
        return 0;
    }
    // Upper case before decoding makes the case used in the file irrelevant. The cast is needed
    // because toupper is undefined for negative char values other than EOF.
    for (char* c = id; *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    char levelText[kSecurityLevelSize] = {};
    (void)getConfigurationValue(SECURITY_LEVEL, levelText, static_cast<int>(sizeof levelText));
    const int level = static_cast<int>(std::strtol(levelText, nullptr, 10));
    char decoded[kAgentIdSize] = {};
    // The decoded id replaces the encoded one in the configuration, so later readers of AGENTID
    // get the decoded form.
    if (decodeAgentID(id, decoded, sizeof decoded, level) == 1) {
        (void)setConfigurationValue(AGENTID, decoded);
        START_TRACE("OK - Agent codeset: %s", pon_get_cs_name(default_codeset));
        START_TRACE("initAgentInfo(), exit with DOV_AGENT_OK");
        (void)writeAllToAgentCache();
        return 1;
    }
    START_ERROR("ERROR - decoding the agentid");
    LumLogWarn(messageLogger, wexagt[0], kWexagtSet, kMsgConfigLoadFailed,
               wexagt[kMsgConfigLoadFailed], LUM_PARM_STRING, conf_file, LUM_PARM_END);
    (void)writeAllToAgentCache();
    return 0;
}

// Returns 0 on success, -1 when the cache cannot be created and 1 on other failures. The cache
// comes before initAgentInfo, which writes to it. Once communication is up, a failing step must
// stop it and delete the configuration variables before it returns.
int serviceInitialization() {
    START_TRACE(" - Loading agent properties");
    printConfigurationParameters();
    START_TRACE(" - Creating agent cache");
    if (createCache() == 1) {
        START_ERROR("ERROR - Main during cache creation");
        return -1;
    }
    if (initDovAbsTime() != 0) {
        START_ERROR("Problems init wex clock");
        return 1;
    }
    (void)initAgentStatus();
    if (initAgentInfo() == 0) {
        START_ERROR("ERROR - Init the agent info");
        return 1;
    }
    // Downloads cut by an earlier end of the daemon left their partial files;
    // nothing else would ever remove them.
    START_TRACE(" - Removing stale partial downloads");
    (void)removeStaleDownloads(scannerDir, kScannerDirDepth);
    (void)removeStaleDownloads(tempDir, 0);
    START_TRACE(" - Init communication");
    int pollingFlag = 0;
    if (initCommunication(&pollingFlag) != 0) {
        START_ERROR("ERROR - Main during communication init");
        deleteConfigurationVariables();
        return 1;
    }
    if (initServerSocketIF() != 0) {
        START_ERROR("Cannot init server socket interface");
        (void)stopCommunication();
        deleteConfigurationVariables();
        return 1;
    }
    if (init_taskmgr() != 0) {
        START_ERROR("ERROR - Initialization of task manager ");
        (void)stopCommunication();
        deleteConfigurationVariables();
        return 1;
    }
    if (dovAgentInitThreads() != 0) {
        START_ERROR("ERROR - Init the agent threads");
        (void)dovAgentStopThreads();
        (void)stopCommunication();
        deleteConfigurationVariables();
        return 1;
    }
    // initCommunication sets the flag. With now at 1000, the pushed request carries 1002 as its
    // time and 3600 as its period. With the flag at 0, a polling command already queued is taken
    // out instead.
    if (pollingFlag != 0) {
        const auto now = static_cast<std::int32_t>(agentTimeNow());
        const CommandRequest polling{dovCertificatePollingCommand, now + kPollingDelay, 0,
                                     kPollingPeriod};
        if (pushCommand(&polling, 0) != 0) {
            START_ERROR("polling command not pushed");
            (void)stopCommunication();
            deleteConfigurationVariables();
            return 1;
        }
        START_TRACE("polling command pushed");
    } else {
        (void)dequeueCommand(dovCertificatePollingCommand, nullptr);
    }
    return 0;
}

// Returns what scan returns, or -1 when the permission was not granted. With waitSeconds at 3
// there are tries at waited 0, 1 and 2, and the third refusal gives up; a value of 0 still allows
// one try.
int runFirstHardwareScan(int (*scan)(int type, int force), int waitSeconds) {
    // One second at a time, so that a stop asked meanwhile is seen.
    for (int waited = 0;; ++waited) {
        if (acquire_task_permissions(TASK_HW_SCAN, 1) == TASK_GRANTED) break;
        if (stopRequested() != 0 || waited + 1 >= waitSeconds) {
            START_ERROR("The hardware scan at start cannot run: its task permission was not had");
            return -1;
        }
    }
    // The result is held until the permission is given back; returning straight from the call
    // would keep TASK_HW_SCAN taken.
    const int rc = scan(0, 0);
    (void)release_task_permissions(TASK_HW_SCAN);
    return rc;
}

// Returns 0 whatever the scan did: a failed or skipped scan is only traced, and the first plugin
// is scheduled regardless.
int startAgent() {
    // The threads were started by the service main loop, before the
    // launcher was told of the start.
    START_TRACE("Run 1st HW scan after start of the Agent");
    // A positive result is success and 0 is failure. The -1 for a refused permission gets no trace
    // here because runFirstHardwareScan has already written one.
    const int rc = runFirstHardwareScan(runNyxtask, kFirstScanTaskWait);
    if (rc > 0)
        START_TRACE("The hardware scan was successful.");
    else if (rc == 0)
        START_ERROR("The hardware scan has failed.");
    START_TRACE("Schedule 1st plugin after start of the Agent");
    (void)schedulePlugin(kFirstPlugInDelay);
    return 0;
}

// Takes down what serviceInitialization set up, ignoring the results so that one failed stop does
// not prevent the next. The clock and the cache go last, after the threads that might use them
// have been told to stop.
int serviceFinalization() {
    dov_system_shutdown();
    // Raised before the stops below, so that code watching the flag sees the shutdown while they
    // are still in progress.
    stopping_agent.store(1);
    (void)stopServerSocketIF();
    (void)stopCommunication();
    (void)stop_taskmgr();
    (void)dovAgentStopThreads();
    (void)close_taskmgr();
    (void)closeCommunication();
    (void)disposeAbsoluteTime();
    (void)deleteCache();
    START_TRACE("Agent stopped.");
    return 0;
}

}  // namespace wex::agent
