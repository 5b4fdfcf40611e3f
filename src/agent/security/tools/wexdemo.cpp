// Walks through the agent's start-up pieces built so far, on the build's
// system root: configuration file and store, directory layout, logging and
// the security toolkit. One line per step; exits non-zero at the first failure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "common/base_dir.h"
#include "common/conf_templates.h"
#include "common/config_store.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "security/download_signature.h"
#include "security/file_hash.h"
#include "security/qorvex_loader.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

// The common log directory the shipped logging configuration names.
constexpr std::string_view kShippedCommonDir = "/var/hollix/morvel/common";

// Hands ok back unchanged, so a step can print its line and return its outcome in one statement.
bool report(const char* step, bool ok, const std::string& detail) {
    std::printf("[%s] %-9s %s\n", ok ? " ok " : "FAIL", step, detail.c_str());
    return ok;
}

// Bounded, always terminated copy into a fixed text field.
template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    (void)copyBounded(field, N, text);
}

// A key that cannot be read gives an empty string, so callers cannot tell it from a value that is
// set but empty.
std::string confValue(int key) {
    char buffer[kConfTextSize] = {};
    return getConfigurationValue(key, buffer, sizeof buffer) == kConfOk ? buffer : "";
}

// A file that cannot be opened yields an empty string; setUpLogging relies on this to detect a
// missing properties source.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing file counts as 0 bytes, so a log that is created between two measurements shows up as
// growth.
std::uintmax_t sizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// An existing file is left untouched and counts as success, so the values below matter just for
// the first run on a system root.
bool writeConfiguration(const std::string& confFile) {
    if (fs::exists(confFile)) return report("config", true, confFile + " exists, kept");
    std::string temp = wex::systemPath("/tmp/ulvo");
    // The directory has to exist or be creatable before its name goes into agent_temp_dir. Finding
    // it already there is as good as making it.
    const int made = makeRecursiveDir(temp.data(), 0700);
    if (made != MAKE_DIR_CREATED && made != MAKE_DIR_EXISTED) {
        return report("config", false, "cannot make temporary directory " + temp);
    }
    // Large enough to stay off the stack; make_unique zero-fills it.
    auto p = std::make_unique<MainConfFileParams>();
    setText(p->agent_version, "0.1");
    setText(p->scan_group, "Default");
    setText(p->server, "127.0.0.1");
    p->port = 9090;
    p->secure_port = 9999;
    p->client_auth_secure_port = 9977;
    p->security_level = 0;
    setText(p->fips_enabled, "n");
    setText(p->path, "/agent");
    setText(p->organization, "Local");
    setText(p->use_proxy, "n");
    setText(p->proxy, "none");
    p->proxy_port = 3128;
    setText(p->morvel_common_dir, wex::systemPath(kShippedCommonDir));
    p->trace_size = kDefaultLogFileBytes;
    setText(p->trace_level, "MIN");
    p->trace_files = kDefaultLogFiles;
    p->msglog_size = kDefaultLogFileBytes;
    p->msglog_files = kDefaultLogFiles;
    setText(p->agent_base_dir, wex::systemPath("/opt/wexagent"));
    setText(p->agent_base_data_dir, wex::systemPath("/opt/wexagent"));
    setText(p->agent_temp_dir, temp);
    setText(p->assume_auto_fs, "none");
    setText(p->dsd_enabled, "n");
    // The writer takes the directory, not the file name, and reports success with 1 where most
    // calls here use 0.
    const bool ok = writeMainConfFile(wex::systemPath("/etc/").c_str(), *p) == 1;
    return report("config", ok, (ok ? "wrote " : "cannot write ") + confFile);
}

bool loadConfiguration(const std::string& confFile) {
    char temp[kConfTempDirSize] = {};
    (void)defaultTempDir(temp, sizeof temp);
    // The store has to be initialised before loadConfFile can fill it, and confValue reads from it
    // afterwards.
    if (dov_conf_init(temp) != kConfOk) return report("store", false, "cannot initialise");
    const int rc = loadConfFile(confFile.c_str(), 0, kConfModeAgent);
    // A load that had to fall back on defaults still passes; the rc in the printed line tells the
    // two outcomes apart.
    return report("store", rc == kConfOk || rc == kConfDefaultUsed,
                  "load rc=" + std::to_string(rc) + ": server=" + confValue(SERVER) +
                      " port=" + confValue(PORT) + " agent_base_dir=" + confValue(AGENT_BASE_DIR));
}

bool buildLayout() {
    (void)getConfDir(confDir, sizeof confDir);
    // The directory globals are filled from the store before buildDirs runs, and the report then
    // prints the paths found in them. This step therefore needs loadConfiguration to have
    // succeeded.
    setText(baseDir, confValue(AGENT_BASE_DIR));
    const std::string data = confValue(AGENT_BASE_DATA_DIR);
    // Without a data directory of its own the agent keeps its data under the base directory.
    setText(baseDataDir, data.empty() ? std::string_view(baseDir) : std::string_view(data));
    (void)setPonDir();
    (void)setNlsDir();
    const bool ok = buildDirs() == 0;
    return report("dirs", ok,
                  std::string(ok ? "made" : "cannot make") + " temp=" + tempDir +
                      " cache=" + cacheDir + " scanner=" + scannerDir + " upload=" + uploadDir +
                      " qorvex=" + qorvexDir);
}

bool setUpLogging() {
    std::string common = confValue(MORVEL_COMMON_DIR);
    if (common.empty()) common = wex::systemPath(kShippedCommonDir);
    // The shipped file names the installed common directory; the agent's copy
    // names this root's, so nothing is written outside it even before the
    // set-up re-points the files.
    std::string text = readFile(WEX_LOG_PROPERTIES_SOURCE);
    // The search resumes behind the inserted text because common can itself contain the shipped
    // name. With a root of "/r", the replacement "/r/var/hollix/morvel/common" would otherwise be
    // found again inside itself and the loop would never end.
    for (auto at = text.find(kShippedCommonDir); at != std::string::npos;
         at = text.find(kShippedCommonDir, at + common.size())) {
        text.replace(at, kShippedCommonDir.size(), common);
    }
    const std::string properties = std::string(confDir) + "/wexlog.properties";
    // The stream is a temporary that is destroyed at the end of this condition, so the file is
    // closed before loggerConfiguration reads it.
    if (text.empty() || !(std::ofstream(properties, std::ios::trunc) << text)) {
        return report("logging", false, "cannot write " + properties);
    }
    if (loggerConfiguration(properties.c_str(), LOG_KIND_DAEMON) != 0) {
        return report("logging", false, "cannot open the logging toolkit with " + properties);
    }
    setMorvelCommonDir(common.c_str(), nullptr, nullptr, nullptr, LOG_KIND_DAEMON);

    const std::string trace = common + "/HAL/logs/agent/trace/trace.log";
    const std::string error = common + "/HAL/logs/agent/trace/error.log";
    // The sizes are taken before the two sample messages because the logs may already hold text
    // from earlier runs; growth, not existence, shows that the messages arrived.
    const std::uintmax_t traceBefore = sizeOf(trace);
    const std::uintmax_t errorBefore = sizeOf(error);
    LumLogDebugMin(traceLoggers[TRACE_START_STOP], __FILE__, "setUpLogging", __LINE__,
                   "wexdemo: logging is set up", LUM_PARM_END);
    Error(traceLoggers[TRACE_START_STOP], __FILE__, "setUpLogging", __LINE__,
          "wexdemo: a sample error (nothing is wrong)", LUM_PARM_END);
    // Both files have to grow: the trace message and the error message each test their own
    // destination.
    const bool ok = sizeOf(trace) > traceBefore && sizeOf(error) > errorBefore;
    return report(
        "logging", ok,
        std::string(ok ? "" : "nothing logged to ") + "trace=" + trace + " error=" + error);
}

bool useToolkit(const std::string& confFile) {
    char version[256] = {};
    if (loadQorvex(QORVEX_TOOLKIT_DIR, version, sizeof version) != 0) {
        return report("toolkit", false, std::string("cannot load from ") + QORVEX_TOOLKIT_DIR);
    }
    report("toolkit", true, std::string("version ") + version + " from " + QORVEX_TOOLKIT_DIR);
    // The crypto context depends on the loaded toolkit, so it starts after loadQorvex and is
    // disposed of before unloadQorvex. FIPS mode is requested for the exact value "y"; other text
    // gives 0.
    bool ok = initDovRSAContext(QORVEX_TOOLKIT_DIR, confValue(FIPS_ENABLED) == "y" ? 1 : 0) == 0;
    if (!ok) {
        report("crypto", false, "cannot start the crypto context");
    } else {
        char hash[kCalculatedHashLength] = {};
        std::size_t length = 0;
        ok = calculateHash(readFile(confFile).c_str(), &length, hash) == 0;
        // The hash is cut to the returned length rather than read up to a terminator, and a failed
        // calculation prints an empty one.
        report("hash", ok, "MD5/Base64 of " + confFile + ": " + std::string(hash, ok ? length : 0));
        disposeDovRSAContext();
    }
    // Reached on success and on failure of the crypto steps alike, so a loaded toolkit is unloaded
    // either way.
    unloadQorvex();
    return ok;
}

}  // namespace

int main() {
    const std::string confFile = wex::systemPath("/etc/wexagent.ini");
    std::printf("agent pieces on system root \"%s\"\n", std::string(wex::kSystemRoot).c_str());
    // The && chain stops at the first failing step, which matters because each step uses what the
    // previous one left: the file, then the store, then the directory globals.
    bool ok = writeConfiguration(confFile) && loadConfiguration(confFile) && buildLayout();
    if (ok) {
        ok = setUpLogging();
        if (ok) ok = useToolkit(confFile);
        // Runs even when setUpLogging or useToolkit failed, since logging may be partly set up by
        // then.
        shutDownLogger();
    }
    deleteConfigurationVariables();
    report("done", ok, ok ? "every step passed" : "a step failed");
    return ok ? 0 : 1;
}
