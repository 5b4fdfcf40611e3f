// The configuration and maintenance options: -set (in the daemon), and in the
// front end -resetcache, -clone, -capture and -cmds.
#include "agent/cli/maintenance_options.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "agent/cli/cli.h"
#include "agent/cli/cli_options.h"
#include "agent/commands/command_functions.h"
#include "agent/daemon/agent_main.h"
#include "agent/daemon/daemon_commands.h"
#include "agent/schedule/command_queue.h"
#include "agent/schedule/queue_ops.h"
#include "agent/schedule/time_source.h"
#include "agent/state/agent_trace.h"
#include "agent/state/cache.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/config_store.h"
#include "common/file_utils.h"
#include "common/install_helpers.h"
#include "common/schedule_time.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "common/wexagt.h"
#include "lumlog/lum_event.h"
#include "pon/convert.h"
#include "pon/mbstring.h"

namespace wex::agent {

namespace {

// Results of setConfigValue besides 0 and the codes it hands on from the reload or the hardware
// scan. The front end picks its message by them.
constexpr int kUnknownKey = 52;
constexpr int kKeyNotAccepted = 53;
constexpr int kBadValue = 54;
constexpr int kPlugInNotScheduled = 57;
constexpr int kEditFailed = 25;
constexpr std::size_t kUtf8ValueSize = 2048;
constexpr std::size_t kDsdValueSize = 8;
constexpr int kPlugInDelay = 30;
constexpr std::size_t kFfdcPathSize = 512;
constexpr std::size_t kTimeTextSize = 256;
constexpr int kMsgFfdcDone = 33;        // HALVO031I
constexpr int kMsgScheduleTimes = 112;  // next, last success, last failure
constexpr int kMsgPeriodSeconds = 113;
constexpr int kMsgPeriodDays = 114;
constexpr int kMsgPeriodWeeks = 115;
constexpr int kMsgPeriodMonths = 116;

// Runs an option of this program again from inside the front end, as a
// nested request that prints its own message.
int nestedCommand(const char* option) {
    // processCommand takes writable arguments, so the option text is copied into a local buffer
    // first.
    char word[32] = {};
    (void)copyBounded(word, sizeof word, option);
    // The count of 2 covers the empty program name and the option; the last null ends the list as
    // in main.
    char* argv[] = {nullptr, word, nullptr};
    return processCommand(2, argv);
}

// The value converted from the host's code set to UTF-8 in place; false
// when it does not fit or the conversion changed it.
bool valueToUtf8(char* value) {
    // UTF-8 may need more bytes than the host's code set, so the text goes to a larger buffer and
    // is measured before the slot is touched: 300 accented Latin-1 letters become 600 bytes and
    // are refused. The value must be a whole 512-byte parameter slot.
    char converted[kUtf8ValueSize] = {};
    const int n = pon_to_utf8(default_codeset, value, -1, converted, sizeof converted);
    const std::size_t length = strnlen(converted, sizeof converted);
    // A converted text that would be cut is refused, not stored short.
    if (n <= 0 || length >= sizeof converted - 1 || length >= kCliParamSize) return false;
    // A byte the code set cannot hold comes out dropped or as '?': converted
    // back, the text is no longer the one given, and it is refused rather
    // than stored altered.
    char back[kUtf8ValueSize] = {};
    if (pon_from_utf8(default_codeset, converted, -1, back, sizeof back) <= 0 ||
        std::strcmp(back, value) != 0) {
        CLI_ERROR("The value %s cannot be converted to UTF-8 unchanged.", value);
        return false;
    }
    // Only now is the caller's slot changed; on the refusals above it keeps the original text.
    std::memset(value, 0, kCliParamSize);
    (void)pon_strncpy(utf8_codeset, value, converted, kCliParamSize - 1);
    // length is below 512 here, so the terminator falls inside the slot.
    value[length] = '\0';
    return true;
}

// The time text of the listing, or "-" for never.
std::string listedTime(std::int32_t time, bool dashWhenZero) {
    // Zero stands for never only where the caller says so; listCommand does for the last success
    // and failure, but not for the next run.
    if (dashWhenZero && time == 0) return "-";
    char text[kTimeTextSize] = {};
    (void)dovFormatTime(text, sizeof text, "%x, %X", time);
    return text;
}

// Kinds 1, 2 and 3 are days, weeks and months, and any other is shown as seconds. listCommand does
// not call this for kind 0.
int periodMessage(std::int32_t kind) {
    switch (kind) {
        case 1:
            return kMsgPeriodDays;
        case 2:
            return kMsgPeriodWeeks;
        case 3:
            return kMsgPeriodMonths;
        default:
            return kMsgPeriodSeconds;
    }
}

// One command of the listing on the console; false when the locale cannot
// be saved.
bool listCommand(const CommandSchedulingInfo& row) {
    // With a null name setlocale only reports the current setting.
    const char* current = std::setlocale(LC_TIME, nullptr);
    if (current == nullptr) {
        CLI_ERROR("%s: failed malloc for the current locale saving", "execCmds");
        return false;
    }
    // The text belongs to the C library and a later setlocale may overwrite it, so it is copied
    // before the locale changes.
    const std::string saved(current);
    (void)std::setlocale(LC_TIME, "");
    // All three times are formatted while the user's own time locale is set, since %x and %X
    // follow LC_TIME; the former locale is put back right after.
    const std::string next = listedTime(row.nextRun, false);
    const std::string success = listedTime(row.lastSuccess, true);
    const std::string failure = listedTime(row.lastFailure, true);
    (void)std::setlocale(LC_TIME, saved.c_str());
    // A command without a name message is logged and its times are still listed, so it does not
    // end the listing.
    const int nameKey = command_id_to_pon_key(row.id);
    if (nameKey < 0) {
        CLI_ERROR("%s: Error while getting pon key for command_id == %d", "execCmds", row.id);
    } else {
        LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, nameKey,
                  wexagt[static_cast<std::size_t>(nameKey)], LUM_PARM_END);
    }
    LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, kMsgScheduleTimes, wexagt[kMsgScheduleTimes],
              LUM_PARM_STRING, next.c_str(), LUM_PARM_STRING, success.c_str(), LUM_PARM_STRING,
              failure.c_str(), LUM_PARM_END);
    // A row with period type 0 gets no period line.
    if (row.periodType != 0) {
        const int message = periodMessage(row.periodType);
        LumLogMsg(consoleLogger, wexagt[0], kWexagtSet, message,
                  wexagt[static_cast<std::size_t>(message)], LUM_PARM_INT, row.period,
                  LUM_PARM_END);
    }
    return true;
}

// The date directory of a capture: base + "/" + yyyy.mm.dd (UTC) + "/".
std::string ffdcTarget(const char* base) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // The ten characters of the date and the terminator fit. When the time cannot be split the
    // date stays empty. The date is in UTC, so captures of one UTC day share a directory.
    char date[16] = {};
    if (::gmtime_r(&now, &parts) != nullptr)
        (void)std::strftime(date, sizeof date, "%Y.%m.%d", &parts);
    std::string target = std::string(base != nullptr ? base : "") + "/" + date + "/";
    if (target.size() > kFfdcPathSize - 1) target.resize(kFfdcPathSize - 1);
    return target;
}

}  // namespace

// The key is classified, the value converted and checked, then stored, and only after that come
// the reload and the follow-up work. Failures before the store leave the configuration as it was;
// later ones do not take the stored value back. Key and value are rewritten in place, so both must
// be 512-byte slots.
int setConfigValue(char (*params)[512], int nparams) {
    if (params == nullptr || nparams < 2) return kEditFailed;
    char* key = params[0];
    char* value = params[1];
    CLI_TRACE("Entering. Num of parms: %d , %s %s", nparams, key, value);
    // The number returned is compared with the configuration key constants below; 0 means the key
    // is refused.
    const int index = discardAllButUnsupported(key);
    if (index == 0) {
        CLI_ERROR("The passed key: %s cannot be accepted.", key);
        return kKeyNotAccepted;
    }
    // For these two keys the caller's spelling is replaced by the fixed name, which keyFromString
    // then looks up.
    if (index == ASSUME_AUTO_FS) (void)copyBounded(key, kCliParamSize, "assume_auto_fs");
    if (index == DSD_ENABLED) (void)copyBounded(key, kCliParamSize, "dsd_enabled");
    // Only these two values are converted, and before the check, so that acceptReloadableVal and
    // the store both see the UTF-8 text.
    if ((index == SCAN_GROUP || index == USERDATA1) && !valueToUtf8(value)) return kBadValue;
    const int confKey = keyFromString(key);
    if (confKey == kConfKeyUnknown) return kUnknownKey;
    // The value is judged before it is written, so a bad one never reaches the configuration.
    if (acceptReloadableVal(value, confKey) != 1) return kBadValue;
    if (setConfigurationValue(confKey, value) != kConfOk) return kEditFailed;
    if (isKeyReloadable(confKey) == 1) {
        // A reload failure is returned with its own code and skips the follow-up work below,
        // though the value is already stored.
        const int rc = reload_configuration_file(nullptr, 0);
        if (rc != 0) {
            CLI_ERROR("error %d occurred on reloading the agent config file.", rc);
            return rc;
        }
        CLI_TRACE("Agent's config file reloaded for given key %s.", key);
    } else {
        CLI_TRACE("Given key %s is not reloadable. Agent's config file reloading skipped.", key);
    }
    // A change of this key schedules the plug-in again. The dequeue comes first and its result is
    // ignored, so the push happens whether or not an entry was waiting.
    if (index == USERDATA1) {
        CLI_TRACE("Plugin command to be eventually dequeued and then pushed");
        (void)dequeueCommand(dovAgentGetNodeCommand, nullptr);
        const auto now = static_cast<std::int32_t>(agentTimeNow());
        // With an agent time of 1000 the start is 1030, and the period is 0.
        const CommandRequest plugin{dovAgentGetNodeCommand, now + kPlugInDelay, 0, 0};
        // The code 57 concerns the scheduling alone: the new value is stored by then.
        if (pushCommand(&plugin, 0) != 0) {
            CLI_ERROR("ERROR! Plugin command not pushed. go ahead and issue a warning");
            return kPlugInNotScheduled;
        }
        CLI_TRACE("Plugin command pushed");
        CLI_TRACE("a new Plugin will start at %lu with period: %d", detail::traceLong(plugin.Start),
                  plugin.Period);
    }
    // The setting is read back from the configuration instead of taken from the parameter, so the
    // stored text decides, and only by its first letter.
    if (confKey == DSD_ENABLED) {
        char dsd[kDsdValueSize] = {};
        (void)getConfigurationValue(DSD_ENABLED, dsd, static_cast<int>(sizeof dsd));
        if (dsd[0] == 'y' || dsd[0] == 'Y') {
            CLI_TRACE("Executing hw scan and server update as a result of modifying dsd option.");
            (void)copyBounded(params[0], kCliParamSize, "hw");
            // The first slot, which held the key, now carries the scan's option word, and the
            // count of 1 leaves the old value in the second slot out. The scan's result becomes
            // the result of the whole option.
            const int rc = execSyncHwScan(params, 1);
            CLI_TRACE("hw scan executed with return code: %d", rc);
            return rc;
        }
    }
    CLI_TRACE("exit OK.");
    return 0;
}

int execResetCache(char (*)[512], int) {
    CLI_TRACE("execResetCache - entry");
    if (dov_system_init() == -1) {
        CLI_ERROR("execResetCache - error during system init");
        return 1;
    }
    char installDir[kInstallPathSize] = {};
    if (getAgentInstallDir(installDir, sizeof installDir) != 0) {
        CLI_ERROR("Error while reading agent installation dir");
        return 1;
    }
    // The program is looked for as the directory's text followed by its name.
    std::string dir(installDir);
    // A directory such as /opt/agent becomes /opt/agent/, while one that already ends in a slash
    // is left alone.
    if (dir.empty() || dir.back() != '/') dir += '/';
    // The directories are removed only once the stop succeeded; otherwise a running agent could
    // still be using them.
    if (stopService(dir.c_str()) != 0) {
        CLI_TRACE("execResetCache - exit");
        return 1;
    }
    // A directory that cannot be removed is only traced, and the next one is still tried.
    for (const char* removed : {cacheDir, scannerDir, uploadDir}) {
        CLI_TRACE("Removing %s", removed);
        if (dov_rmdir(removed) != 0) CLI_TRACE("Warning - dir %s not removed", removed);
    }
    // The start runs as a nested request, after the removal. Its failure is logged but does not
    // change the result, which stays 0.
    if (nestedCommand("-g") != 0)
        CLI_ERROR("execResetCache - error while starting agent after cache reset");
    dov_system_shutdown();
    CLI_TRACE("execResetCache - exit");
    return 0;
}

int prepareAgentClone(char (*)[512], int) {
    const int rc = nestedCommand("-e");
    // The exit code of the nested stop decides: 5, stopped, and 6, not running, both mean that no
    // agent is left running.
    if (rc == CLI_STOPPED || rc == CLI_CHANNEL_NOT_RUNNING) {
        // This only sets a flag for main; nothing is deleted here. On any other result the flag is
        // left as it was.
        cloneCmdDeleteFiles = 1;
        return 0;
    }
    CLI_ERROR("Error while trying to stop the agent. No cleanup done.");
    return 1;
}

int captureCoreData(char (*)[512], int) {
    CLI_TRACE("Data capture, command invoked");
    if (dov_system_init() != 0) {
        CLI_ERROR("captureCoreData : Failed the system initialization");
        return 1;
    }
    // The length is bounded by the buffer's size, so the directory text is copied without relying
    // on a terminator.
    std::string path(confDir, strnlen(confDir, kBaseDirPathSize - 1));
    path += '/';
    path += kConfFileName;
    (void)copyBounded(conf_file, sizeof conf_file, path);
    // The configuration is loaded before the files are gathered. Falling back to the defaults is
    // good enough for a capture; any other result ends it.
    const int rc = loadConfFile(conf_file, 0, kConfModeAgent);
    if (rc != kConfOk && rc != kConfDefaultUsed) {
        CLI_ERROR("ERROR - captureCoreData: loading the configuration file.");
        return 1;
    }
    // execFFDC answers with 3 for success, not 0, so the result is mapped to 0 or 1 here.
    if (execFFDC() != 3) {
        CLI_ERROR("ERROR - captureCoreData: executing FFDC");
        return 1;
    }
    return 0;
}

// Files that do not exist are passed over, but the first failed copy ends the capture with 4, and
// the files copied before it remain in the directory.
int execFFDC() {
    const char* list = getFilesToCopy();
    const char* base = getMorvelCommonDirForFfdc();
    const std::string target = ffdcTarget(base);
    if (dov_mkdir(target.c_str()) != 0) {
        CLI_ERROR("Error during creating directory %s ", target.c_str());
        return 4;
    }
    // The list is a blank and a quoted path, again and again: the pieces
    // between double quotes alternate blank and path.
    const std::string_view all(list != nullptr ? list : "");
    std::size_t begin = 0;
    // For the list  "/a" "/b" the pieces are a blank, /a, a blank, /b and an empty end, so the odd
    // ones, 1 and 3, are the paths. Without a further quote, stop is the list's end and begin
    // moves one past it, which ends the loop.
    for (int piece = 0; begin <= all.size(); ++piece) {
        const std::size_t quote = all.find('"', begin);
        const std::size_t stop = quote == std::string_view::npos ? all.size() : quote;
        std::string path(all.substr(begin, stop - begin));
        begin = stop + 1;
        if (piece % 2 == 0) continue;
        trimString(path.data());
        // trimString works on the C string and cannot change the std::string's length, so the
        // length is set again from the terminator.
        path.resize(std::strlen(path.c_str()));
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
        const std::size_t slash = path.rfind('/');
        // Only the last part of the path is kept: /etc/a.conf goes to a.conf in the dated
        // directory. Files of the same name from different directories therefore share one target.
        const std::string copy =
            target + (slash == std::string::npos ? path : path.substr(slash + 1));
        if (copyFile(path.c_str(), copy.c_str()) != 0) {
            CLI_ERROR("Error copying file %s to %s", path.c_str(), copy.c_str());
            return 4;
        }
    }
    // The message names the base directory, not the dated one beneath it.
    LumLogMsg(messageLogger, wexagt[0], kWexagtSet, kMsgFfdcDone, wexagt[kMsgFfdcDone],
              LUM_PARM_STRING, base != nullptr ? base : "", LUM_PARM_END);
    return 3;
}

// The nested request asks for the running queue to be written out before the stored schedule is
// read. Its result is ignored, so without an answer the listing shows what was stored earlier.
int execCmds(char (*)[512], int) {
    (void)nestedCommand("-dump_cmds");
    // The daemon may own the cache files: this process only reads them.
    setCacheFilesReadOnly(true);
    // Even after a failed creation the cache is deleted and the read-only setting taken back, as
    // on the normal way out.
    if (createCache() != 0) {
        CLI_ERROR("%s: error while initializing cmds cache", "execCmds");
        (void)deleteCache();
        setCacheFilesReadOnly(false);
        return 1;
    }
    (void)restoreFromCmdsCache();
    std::unique_ptr<CommandSchedulingInfo[]> rows;
    int count = 0;
    getActiveCmdsSchedulingInfo(&rows, &count);
    // The rows are adjusted in place before any is printed; the unique_ptr keeps owning them.
    refineInventorySchedulingInfo(rows.get(), count);
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        // The first row that cannot be listed ends the loop with 1. It is a break and not a
        // return, so the clean-up below still runs.
        if (!listCommand(rows[static_cast<std::size_t>(i)])) {
            rc = 1;
            break;
        }
    }
    rows.reset();
    (void)deleteCache();
    // Switched back only after deleteCache, so the deletion too runs under the read-only setting.
    setCacheFilesReadOnly(false);
    return rc;
}

int command_id_to_pon_key(int id) {
    CLI_TRACE("%s: Entry, command_id == %d", "command_id_to_pon_key", id);
    // The range check matters because listCommand uses the result as an index into the message
    // table: id 5 gives 125, and the -1 for an unknown id makes it leave out the name.
    if (id >= 0 && id < kCommandCount) return kMsgCommandNameFirst + id;
    CLI_ERROR("%s: No mapping found for command_id == %d", "command_id_to_pon_key", id);
    return -1;
}

void getDirFromPath(char* path) {
    if (path == nullptr) return;
    char* slash = std::strrchr(path, '/');
    // A bare file name has no directory part and becomes the empty string.
    if (slash == nullptr) {
        path[0] = '\0';
    } else if (slash == path && path[1] != '\0') {
        // For an entry directly under the root the slash itself is the directory: /a becomes /,
        // while /a/b becomes /a in the last branch. The test on path[1] makes sure that byte
        // belongs to the text.
        path[1] = '\0';
    } else {
        *slash = '\0';
    }
}

}  // namespace wex::agent
