// The boot service: the init script written at installation, the run-level
// links that -i makes and -r removes.
#include "agent/boot/boot_service.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/boot/daemon_lock.h"
#include "agent/state/agent_trace.h"
#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/file_utils.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "wex/system_root.h"

namespace wex::agent {

namespace {

constexpr std::size_t kProgramPathSize = 128;
constexpr std::size_t kCommandSize = 512;
constexpr mode_t kScriptMode = 0700;
const std::string kRule(79, '#');

// The program's name also appears outside quotes (comments, messages): only
// characters that mean nothing to a shell.
bool isSafeScriptText(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::strchr("/._+-,:@", c) != nullptr;
        if (!safe || c == '\0') return false;
    }
    return true;
}

// Directories appear only inside single quotes, where nothing but the quote
// itself is special; control characters are refused as well.
bool isSafeQuotedPath(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// The header Debian's boot tools read to order and enable the script.
std::string scriptInitInfo() {
    return "### BEGIN INIT INFO\n"
           "# Provides:          wex\n"
           "# Required-Start:    $local_fs $remote_fs $network\n"
           "# Required-Stop:     $local_fs $remote_fs $network\n"
           "# Default-Start:     2 3 4 5\n"
           "# Default-Stop:      0 1 6\n"
           "# Short-Description: Software inventory agent\n"
           "### END INIT INFO\n";
}

std::string checkedExit(const char* comparison, int code) {
    return std::string("\t if [ $? ") + comparison + " " + std::to_string(code) +
           " ] ; then\n\t\t exit 1\n\t fi\n";
}

// One case of the script that runs the program with an option.
std::string optionCase(const std::string& name, const std::string& label,
                       const std::string& program, const std::string& run, const char* option) {
    return "'" + name + "')\n\t # " + program + " " + label + " Command\n\t " + run + " " + option +
           "\n" + checkedExit("-ne", 0) + "\t ;;\n\n";
}

// Runs the link commands of makeLinks or removeLinks in order, stopping at
// the first failure.
template <typename Step>
int runLinkSteps(Step step) {
    int rc = 1;
    std::size_t index = 0;
    for (; index < kRunLevelLinks.size(); ++index) {
        rc = step(kRunLevelLinks[index]);
        if (rc != 1) break;
    }
    if (index == kRunLevelLinks.size()) index = kRunLevelLinks.size() - 1;
    SYSTEM_TRACE("agt_service: return rc = %d on step %d", rc, static_cast<int>(index));
    return rc;
}

// -i and -r: refused while a daemon holds the pid lock.
int changeService(int (*change)(), const char* traceName) {
    if (dov_system_init() == -1) {
        SYSTEM_ERROR("agt_service - error on dov_system_init()");
        return 1;
    }
    const int running = isDaemonRunning();
    SYSTEM_TRACE("agt_service: rc = %d from isDaemonRunning", running);
    if (running == 1) {
        SYSTEM_TRACE("agt_service: the daemon is running, cannot go on.");
        dov_system_shutdown();
        return 12;
    }
    if (running != 0) {
        SYSTEM_TRACE("agt_service: error on the pid file, cannot go on.");
        dov_system_shutdown();
        return 1;
    }
    SYSTEM_TRACE("agt_service: the daemon is not running, go on...");
    const int rc = change();
    SYSTEM_TRACE("agt_service: rc = %d from %s", rc, traceName);
    dov_system_shutdown();
    return rc == 1 ? 0 : 1;
}

}  // namespace

std::string initScriptText(const char* program, const char* dir) {
    if (program == nullptr || dir == nullptr) return {};
    const std::string name(program);
    const std::string directory(dir);
    // The data directory holds the pid lock that names the daemon to stop.
    std::string data(baseDataDir, strnlen(baseDataDir, kBaseDirPathSize - 1));
    if (data.empty()) data = directory;
    if (!isSafeScriptText(name) || !isSafeQuotedPath(directory) || !isSafeQuotedPath(data))
        return {};
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    const std::string run = quoted(directory + name);
    std::string s = "#!/bin/sh\n\n" + kRule + "\n";
    s += "#\n# Starts and stops the " + name + " agent daemon.\n#\n";
    s += scriptInitInfo();
    s += kRule + "\n";
    s += "PATH=" + quoted("/usr:/usr/bin:/sbin:/usr/sbin:/bin:" + directory) + "; export PATH\n\n";
    s += "[ -f " + run + " ] || exit 1\n\n";
    // The daemon is the process holding the write lock on its pid file.
    s += "pidfile=" + quoted(data + "/.agentpid.dat") + "\n";
    // A lock is named by device and inode: the same inode number on another
    // file system is another file. The device number is split as the kernel
    // prints it (major:minor in hex).
    s += "lockholder() {\n"
         "\t [ -f \"$pidfile\" ] || return 0\n"
         "\t id=`stat -L -c '%d %i' \"$pidfile\" 2>/dev/null`\n"
         "\t [ -n \"$id\" ] || return 0\n"
         "\t awk -v id=\"$id\" 'BEGIN { split(id, s, \" \"); d = s[1]; "
         "want = sprintf(\"%02x:%02x:%s\", int(d / 256) % 4096, "
         "d % 256 + (int(d / 1048576) % 4096) * 256, s[2]) } "
         "$2 == \"POSIX\" && $4 == \"WRITE\" && $6 == want { print $5; exit }' /proc/locks\n"
         "}\n\n";
    s += "case \"$*\" in\n";
    s += "'start')\n\t # " + name + " Start Command\n\t " + run + " -g 1>&0 2>&0\n" +
         checkedExit("-ne", 0) + "\t ;;\n\n";
    s += optionCase("reload", "Reload", name, run, "-reload");
    s += "'stop')\n\t # " + name + " Stop Command\n\t " + run + " -e\n\n";
    s += "\t # If " + name + " was not running exit now\n" + checkedExit("-eq", 6) + "\n";
    s += "\t # Wait until the daemon ends\n"
         "\t i=\".\"\n"
         "\t while [ $i != \"...........\" ]\n"
         "\t do\n"
         "\t\t pid=`lockholder`\n"
         "\t\t if [ -n \"$pid\" ] ; then\n"
         "\t\t\t sleep 3\n"
         "\t\t\t i=${i}\".\"\n"
         "\t\t else\n\t\t\t break\n"
         "\t\t fi\n"
         "\t done\n\n"
         "\t # If 30 seconds have elapsed kill the daemon\n"
         "\t if [ $i = \"...........\" ] ; then\n"
         "\t\t pid=`lockholder`\n"
         "\t\t [ -n \"$pid\" ] && kill -9 \"$pid\" >/dev/null 2>&1\n"
         "\t fi\n"
         "\t ;;\n\n";
    s += optionCase("capture", "Capture", name, run, "-capture");
    s += "*)\n\t echo \"Usage: $0 { start | stop | reload | capture }\"\n\t exit 1\n\t ;;\n\n";
    s += "esac\nexit 0\n";
    return s;
}

int setAsService(const char* program, const char* dir) {
    if (program == nullptr || dir == nullptr) return 0;
    const std::string path = std::string(dir) + program;
    // Only the mode change takes the program path in a bounded buffer; the
    // script itself carries directories of any length it can quote.
    if (path.size() > kProgramPathSize - 1)
        SYSTEM_ERROR("The program path %s is too long to set its mode", path.c_str());
    else
        (void)dov_chmod(path.c_str(), kScriptMode);
    const std::string text = initScriptText(program, dir);
    if (text.empty()) {
        SYSTEM_ERROR("The installation directory %s cannot be written into a script", dir);
        SYSTEM_ERROR("Cannot create auto startup file.");
        return 0;
    }
    const std::string script = wex::systemPath(kInitScript);
    if (replaceFileWithMode(script.c_str(), text, kScriptMode) != 0) {
        detail::error(TRACE_INSTALL, __FILE__, __func__, __LINE__,
                      "Cannot create auto startup file.");
        return 0;
    }
    (void)dov_chmod(script.c_str(), kScriptMode);
    (void)makeLinks();
    return 1;
}

int dov_execute(const char* command, int logger, const char* function) {
    char line[kCommandSize] = {};
    (void)copyBounded(line, sizeof line, command != nullptr ? command : "");
    SYSTEM_TRACE("agt_service: executing command %s ", line);
    int status = 0;
    if (dov_system(0, line, nullptr, DOV_WAITPID, &status) != 1 || status != 0) {
        detail::error(logger, __FILE__, function, __LINE__, "Error while executing command %s",
                      line);
        return 0;
    }
    SYSTEM_TRACE("success: returning 1");
    return 1;
}

int makeLinks() {
    const std::string script = wex::systemPath(kInitScript);
    return runLinkSteps([&](const RunLevelLink& link) {
        const std::string path = wex::systemPath(link.path);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return 1;  // made before
        // Made directly: a command line would be cut for long paths. An
        // entry already there (a dangling link) is not replaced.
        SYSTEM_TRACE("agt_service: linking %s to %s", path.c_str(), script.c_str());
        if (::symlink(script.c_str(), path.c_str()) != 0) {
            SYSTEM_ERROR("Error while linking %s to %s - errno = %d", path.c_str(), script.c_str(),
                         errno);
            return 0;
        }
        return 1;
    });
}

int removeLinks() {
    return runLinkSteps([](const RunLevelLink& link) {
        const std::string path = wex::systemPath(link.path);
        SYSTEM_TRACE("agt_service: removing %s", path.c_str());
        // An absent link is no failure.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            SYSTEM_ERROR("Error while removing %s - errno = %d", path.c_str(), errno);
            return 0;
        }
        return 1;
    });
}

int fillRandomData(RandomSeed* record) {
    if (record == nullptr) return -1;
    timeval now{};
    (void)::gettimeofday(&now, nullptr);
    record->seconds = static_cast<std::int32_t>(now.tv_sec);
    record->microseconds = static_cast<std::int32_t>(now.tv_usec);
    std::memset(record->host, 0, sizeof record->host);
    // The last byte stays zero: gethostname need not terminate a cut name.
    return ::gethostname(record->host, sizeof record->host - 1);
}

int enableService() {
    const int rc = makeLinks();
    SYSTEM_TRACE("rc = %d", rc);
    return rc;
}

int installService() {
    SYSTEM_TRACE("agt_service: not Vexa. Invoking enableService");
    return enableService();
}

int disableService() {
    return removeLinks();
}

int removeService() {
    SYSTEM_TRACE("agt_service: invoking disableService");
    return disableService();
}

int serviceInstall(char (*)[512], int) {
    return changeService(installService, "installService");
}

int serviceRemove(char (*)[512], int) {
    return changeService(removeService, "serviceRemove");
}

}  // namespace wex::agent
