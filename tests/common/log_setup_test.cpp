// Log set-up from the shipped wexlog.properties for each process kind, the
// built-in default configuration, the configuration setters and the FFDC
// file list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base_dir.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/zel.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

using wextest::readFile;

// Yields 0 for a file that can't be examined, so a missing file shows up as a wrong mode in the
// caller's check. The mask drops the file type bits: a regular file's 0100644 becomes 0644.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would match at every position and
// the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Reads one property of a named object as text. The two bracketed results tell a missing object
// from a missing value, and both differ from an empty value, which comes back as "".
std::string objectProp(const char* name, const char* className, const char* key) {
    LumObject* object = LumGetObject(name, className);
    if (object == nullptr) return "<no object>";
    bool found = false;
    char* value = LumGetObjProp(object, key, &found);
    // Copied into a string first, because the value is freed and the object released before the
    // result is used.
    std::string text = found && value != nullptr ? value : "<none>";
    ZelMemoryFree(value);
    LumReleaseObject(object);
    return text;
}

// Each test gets its own directory holding a copy of the shipped properties
// whose common directory points into it, and the cache directory there too.
class LogSetup : public ::testing::Test {
 protected:
    // The cache directory is a global array shared by the whole process, so the old contents are
    // kept for TearDown before the test's own path goes in.
    void SetUp() override {
        dir_ = wextest::makeScratchDir("wexlogsetup.");
        common_ = dir_ / "common";
        std::memcpy(savedCacheDir_, cacheDir, sizeof savedCacheDir_);
        const std::string cache = (dir_ / "cache").string();
        // The extra byte carries the terminating NUL. The copy has no length check, so the scratch
        // path must fit into the array.
        std::memcpy(cacheDir, cache.c_str(), cache.size() + 1);
    }
    // Shuts the logger down before its directory is removed. Some tests have already shut it down,
    // and one never gets a configuration, so the call has to cope with both states.
    void TearDown() override {
        shutDownLogger();
        std::memcpy(cacheDir, savedCacheDir_, sizeof savedCacheDir_);
        fs::remove_all(dir_);
    }
    // Writes the test's properties file and returns its path. The extra lines go behind the
    // shipped text, which lets a test add settings or restate one. A second call in the same test
    // overwrites the first file.
    fs::path properties(const std::string& extra = "") const {
        const std::string shipped = readFile(WEX_LOG_PROPERTIES_SOURCE);
        // If the shipped file no longer held this directory, the replacement below would change
        // nothing and the tests would log outside the scratch directory. EXPECT is used because
        // ASSERT can't stand in a function that returns a value.
        EXPECT_NE(shipped.find("/var/hollix/morvel/common/"), std::string::npos);
        const fs::path path = dir_ / "wexlog.properties";
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the path is handed out.
        std::ofstream(path) << replaceAll(shipped, "/var/hollix/morvel/common", common_.string())
                            << extra;
        return path;
    }
    fs::path dir_, common_;
    char savedCacheDir_[kBaseDirPathSize] = {};
};

// Sends the same marker once through a trace logger and once through the message logger, with
// different fixed text around it. Callers can then tell which file got which record. Each
// parameter list is type and value pairs closed by LUM_PARM_END.
void logOneOfEach(const char* marker) {
    Error(traceLoggers[TRACE_CORE], "core.cpp", "doCore", 17, "core failure %s", LUM_PARM_STRING,
          marker, LUM_PARM_END);
    LumLogMsg(messageLogger, nullptr, 2, 1, "HALVO001I Agent message %1$s", LUM_PARM_STRING, marker,
              LUM_PARM_END);
}

// Runs the whole cycle for each kind in one process: configure, set the common directory, log,
// shut down, then read the files. It therefore also shows that a new configuration can follow a
// shutdown.
TEST_F(LogSetup, EachProcessKindWritesItsOwnFiles) {
    struct Case {
        int kind;
        const char* traceName;
        const char* errorName;
        const char* messageName;
        const char* traceFile;
        const char* errorFile;  // null: no error trace in this kind
        const char* messageFile;
        const char* libraryErrors;
    };
    // The daemon and the command line differ in their file names but share one library error file.
    // The install kind passes null for the error and message names, yet its messages still land in
    // a msg.log of its own.
    const Case cases[] = {
        {LOG_KIND_DAEMON, "trace", "error", "msg", "HAL/logs/agent/trace/trace.log",
         "HAL/logs/agent/trace/error.log", "HAL/logs/agent/message/msg.log",
         "HAL/logs/agent/trace/traceLUMLOGErrs.log"},
        {LOG_KIND_CLI, "trace_CLI", "error_CLI", "msg_CLI", "HAL/logs/agent/trace/trace_CLI.log",
         "HAL/logs/agent/trace/error_CLI.log", "HAL/logs/agent/message/msg_CLI.log",
         "HAL/logs/agent/trace/traceLUMLOGErrs.log"},
        {LOG_KIND_INSTALL, "traceDeployagent", nullptr, nullptr,
         "HAL/logs/install/trace/traceDeployagent.log", nullptr, "HAL/logs/install/message/msg.log",
         "HAL/logs/install/trace/traceLUMLOGErrs.log"},
    };
    const fs::path path = properties();
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        // Clears the files of the previous kind. Otherwise the library error file left by the
        // daemon run would satisfy the check for the command line run.
        fs::remove_all(common_);
        ASSERT_EQ(loggerConfiguration(path.c_str(), c.kind), 0);
        for (LumObject* logger : traceLoggers) ASSERT_NE(logger, nullptr);
        ASSERT_NE(messageLogger, nullptr);
        setMorvelCommonDir(common_.c_str(), c.traceName, c.errorName, c.messageName, c.kind);
        // The FFDC directory is the same for every kind, the install kind included.
        EXPECT_EQ(fs::path(getMorvelCommonDirForFfdc()), common_ / "HAL/ffdc/agent");
        const std::string marker = "marker-" + std::to_string(c.kind);
        logOneOfEach(marker.c_str());
        // Comes before the files are read, so the checks see what is left on disk once logging has
        // ended. It also resets the global logger pointers to null.
        shutDownLogger();
        EXPECT_EQ(traceLoggers[TRACE_CORE], nullptr);

        const std::string trace = readFile(common_ / c.traceFile);
        EXPECT_NE(trace.find("core failure " + marker), std::string::npos) << trace;
        // Each record must be absent from the other file too; finding it only where it belongs
        // shows that the two loggers don't share a handler.
        EXPECT_EQ(trace.find("Agent message"), std::string::npos);
        const std::string messages = readFile(common_ / c.messageFile);
        EXPECT_NE(messages.find("HALVO001I Agent message " + marker), std::string::npos)
            << messages;
        EXPECT_EQ(messages.find("core failure"), std::string::npos);
        std::vector<fs::path> written = {common_ / c.traceFile, common_ / c.messageFile,
                                         common_ / c.libraryErrors};
        if (c.errorFile != nullptr) {
            EXPECT_NE(readFile(common_ / c.errorFile).find("core failure " + marker),
                      std::string::npos);
            written.push_back(common_ / c.errorFile);
        } else {
            EXPECT_FALSE(fs::exists(common_ / "HAL/logs/install/trace/error.log"));
        }
        // modeOf gives 0 for a missing file, so this also proves that the library error file
        // exists, which nothing above reads.
        for (const fs::path& file : written) EXPECT_EQ(modeOf(file), 0644u) << file;
    }
}

// Each kind wires its loggers to its own handlers (the console and the FFDC
// copier included), and the host name reaches the loggers that carry it.
TEST_F(LogSetup, EachProcessKindWiresItsListenersAndHostName) {
    // Holds the expected listener names as one string, separated by single blanks and in order. An
    // empty string means that the logger has no listener.
    struct Case {
        int kind;
        const char* components;
        const char* traceError;
        const char* message;
        const char* console;
    };
    const Case cases[] = {
        {LOG_KIND_CLI, "agentHandler.agentCliTraceHandler",
         "agentHandler.agentCliTraceErrorHandler",
         "agentHandler.agentCliMessageHandler agentHandler.agentConsoleHandler filecopyhandler",
         "agentHandler.agentConsoleHandler"},
        {LOG_KIND_DAEMON, "agentHandler.agentDaemonTraceHandler",
         "agentHandler.agentDaemonTraceErrorHandler",
         "agentHandler.agentDaemonMessageHandler filecopyhandler", ""},
        {LOG_KIND_INSTALL, "agentHandler.agentDaemonTraceHandler", "",
         "agentHandler.agentInstallMessageHandler filecopyhandler",
         "agentHandler.agentConsoleHandler"},
    };
    // The size passed is one less than the buffer, which is zeroed, so the name stays terminated
    // even if the system cuts it short.
    char host[1024] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const fs::path path = properties();
    const std::string component = "agentLogger.agentTraceLogger";
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        ASSERT_EQ(loggerConfiguration(path.c_str(), c.kind), 0);
        // Four component loggers stand for the rest; they all share the handler list and the host
        // name.
        for (const char* suffix : {".3RDPARTY", ".START_STOP", ".AGENT_CLI", ".INSTALL"}) {
            const std::string name = component + suffix;
            EXPECT_EQ(objectProp(name.c_str(), "lum_pdlogger", "listenerNames"), c.components)
                << suffix;
            EXPECT_EQ(objectProp(name.c_str(), "lum_pdlogger", "client"), host) << suffix;
        }
        EXPECT_EQ(objectProp("agentLogger.agentTraceErrorLogger", "lum_pdlogger", "listenerNames"),
                  c.traceError);
        EXPECT_EQ(objectProp("agentLogger.agentMessageLogger", "lum_pdlogger", "listenerNames"),
                  c.message);
        EXPECT_EQ(objectProp("agentLogger.agentMessageLogger", "lum_pdlogger", "client"), host);
        EXPECT_EQ(objectProp("agentLogger.agentConsoleLogger", "lum_pdlogger", "listenerNames"),
                  c.console);
        // Every named listener exists with the class the set-up relies on.
        for (LumObject* logger :
             {traceLoggers[TRACE_CORE], traceErrorLogger, messageLogger, consoleLogger}) {
            // Counts the listeners really attached, because a name in the property alone doesn't
            // prove that the handler was created.
            std::size_t listeners = 0;
            for (LumListenerGroupIter it = LumGetListeners(logger); it != nullptr;
                 it = LumListenerGroupIterNext(it)) {
                ++listeners;
            }
            const std::string names = objectProp(logger->name, nullptr, "listenerNames");
            // Names are one more than the blanks between them: the command line's message logger
            // has two blanks and three names. The empty list needs its own case, or it would count
            // as one.
            const std::size_t named =
                names.empty() ? 0 : std::count(names.begin(), names.end(), ' ') + 1;
            EXPECT_EQ(listeners, named) << logger->name;
        }
        shutDownLogger();
    }
}

// The agent's own formatter classes: the bound text alone, and the text
// below a line with the event time in milliseconds and as a date.
TEST_F(LogSetup, AgentFormattersWriteTheBoundText) {
    // Without an event, both formatters return null rather than an empty text.
    EXPECT_EQ(WexFormat(nullptr, nullptr), nullptr);
    EXPECT_EQ(WexMinimalisticFormat(nullptr, nullptr), nullptr);
    // Puts one of the two formatters on the trace handler and the other on the message handler, so
    // a single run covers both.
    const fs::path path = properties(
        "agentHandler.agentDaemonTraceHandler.formatterName=plainWex\n"
        "plainWex.className=wexFormatter\n"
        "agentHandler.agentDaemonMessageHandler.formatterName=minimalWex\n"
        "minimalWex.className=wexMinimalisticFormatter\n");
    ASSERT_EQ(loggerConfiguration(path.c_str(), LOG_KIND_DAEMON), 0);
    setMorvelCommonDir(common_.c_str(), "trace", "error", "msg", LOG_KIND_DAEMON);
    logOneOfEach("fmt");
    shutDownLogger();
    // Compares the whole file, so any time stamp or header added to the bound text would fail
    // here.
    EXPECT_EQ(readFile(common_ / "HAL/logs/agent/trace/trace.log"), "core failure fmt\n");
    const std::string messages = readFile(common_ / "HAL/logs/agent/message/msg.log");
    // "Millis=<digits> (YYYY-MM-DD hh:mm:ss.mmm+hh:mm)", then the message and an empty line.
    const std::string prefix = "Millis=";
    // A reverse search limited to position 0 succeeds only if the text begins with the prefix.
    ASSERT_EQ(messages.rfind(prefix, 0), 0u) << messages;
    const std::size_t digitsEnd = messages.find(' ');
    // Stops the test here if there is no blank, since the substr call below would throw on npos.
    ASSERT_NE(digitsEnd, std::string::npos);
    // Requires at least one digit; with none, the loop below would have nothing to check and would
    // pass.
    EXPECT_GT(digitsEnd, prefix.size());
    for (std::size_t i = prefix.size(); i < digitsEnd; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(messages[i]))) << messages;
    // A pattern for the rest of the record: D stands for any digit, + for either sign of the zone
    // offset, and other characters for themselves. The message text contains neither D nor +, so
    // it is compared literally.
    const std::string shape = " (DDDD-DD-DD DD:DD:DD.DDD+DD:DD)\nHALVO001I Agent message fmt\n\n";
    const std::string rest = messages.substr(digitsEnd);
    // Equal lengths are required first, because the loop indexes both strings by the same
    // position.
    ASSERT_EQ(rest.size(), shape.size()) << messages;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'D') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(rest[i]))) << messages;
        } else if (shape[i] == '+') {
            EXPECT_TRUE(rest[i] == '+' || rest[i] == '-') << messages;
        } else {
            EXPECT_EQ(rest[i], shape[i]) << messages;
        }
    }
}

// A null path selects the built-in configuration, which must be enough to write an install trace
// file with the right name and mode without any properties file.
TEST_F(LogSetup, DefaultConfigurationServesTheInstallKind) {
    ASSERT_EQ(loggerConfiguration(nullptr, LOG_KIND_INSTALL), 0);
    ASSERT_NE(traceLoggers[TRACE_INSTALL], nullptr);
    EXPECT_EQ(objectProp("lumlog.errorLogger", nullptr, "logging"), "FALSE");
    setMorvelCommonDir(common_.c_str(), "traceDeployagent", nullptr, nullptr, LOG_KIND_INSTALL);
    Error(traceLoggers[TRACE_INSTALL], "setup.cpp", "install", 3, "install step %d failed",
          LUM_PARM_INT, 4, LUM_PARM_END);
    shutDownLogger();
    const fs::path trace = common_ / "HAL/logs/install/trace/traceDeployagent.log";
    EXPECT_NE(readFile(trace).find("install step 4 failed"), std::string::npos);
    EXPECT_EQ(modeOf(trace), 0644u);
}

// Each setter is checked through the handler property it changes, not through a return value.
TEST_F(LogSetup, SettersFallBackToDefaultsOutsideTheirRanges) {
    ASSERT_EQ(loggerConfiguration(properties().c_str(), LOG_KIND_DAEMON), 0);
    const char* handler = "agentHandler.agentDaemonTraceHandler";
    const char* errors = "agentHandler.agentDaemonTraceErrorHandler";
    const char* messages = "agentHandler.agentDaemonMessageHandler";
    struct SizeCase {
        const char* text;
        const char* expected;
    };
    // The accepted sizes run from 65536 to 16777216, both included. One below, one above, zero and
    // a word that isn't a number all give 1048576.
    for (const SizeCase& c : {SizeCase{"0", "1048576"},
                              {"65535", "1048576"},
                              {"16777217", "1048576"},
                              {"65536", "65536"},
                              {"16777216", "16777216"},
                              {"lots", "1048576"}}) {
        confTraceSize(c.text);
        EXPECT_EQ(objectProp(handler, "lum_filehandler", "maxFileBytes"), c.expected) << c.text;
        // The error trace handler has a different class but follows the trace size; the message
        // handler has its own setter.
        EXPECT_EQ(objectProp(errors, "lum_multiproc_filehandler", "maxFileBytes"), c.expected);
        confMsgLogSize(c.text);
        EXPECT_EQ(objectProp(messages, "lum_filehandler", "maxFileBytes"), c.expected) << c.text;
    }
    struct CountCase {
        const char* text;
        int errorCount;
        const char* expected;
        const char* expectedErrors;
    };
    // The two counts are judged separately. "0" with 2 gives 6 trace files but keeps 2 error
    // files, while "11" with 0 falls back to 6 for both. 10 is still accepted.
    for (const CountCase& c : {CountCase{"0", 2, "6", "2"},
                               {"11", 0, "6", "6"},
                               {"-3", 11, "6", "6"},
                               {"10", 10, "10", "10"}}) {
        confTraceNumber(c.text, c.errorCount);
        EXPECT_EQ(objectProp(handler, "lum_filehandler", "maxFiles"), c.expected) << c.text;
        EXPECT_EQ(objectProp(errors, "lum_multiproc_filehandler", "maxFiles"), c.expectedErrors);
        confMsgLogNumber(c.text);
        EXPECT_EQ(objectProp(messages, "lum_filehandler", "maxFiles"), c.expected) << c.text;
    }
}

TEST_F(LogSetup, TraceLevelReachesComponentsThatDoNotInherit) {
    // One component configured on its own with no level: it is switched off
    // rather than left logging everything.
    const fs::path path = properties(
        "agentLogger.agentTraceLogger.CORE.isInherited=true\n"
        "agentLogger.agentTraceLogger.CORE.level=DEBUG_NULL\n");
    ASSERT_EQ(loggerConfiguration(path.c_str(), LOG_KIND_DAEMON), 0);
    // Fetched before the level changes, so the checks below also show that an existing logger
    // object picks up the new level.
    LumObject* network = traceLoggers[TRACE_NETWORK];
    const char* name = "agentLogger.agentTraceLogger.NETWORK";
    struct Case {
        const char* text;
        const char* level;
    };
    // Level names are matched with their case: "mid" is treated like the empty text and gives
    // DEBUG_MIN.
    for (const Case& c : {Case{"mid", "DEBUG_MIN"},
                          {"MID", "DEBUG_MID"},
                          {"MAX", "DEBUG_MAX"},
                          {"", "DEBUG_MIN"}}) {
        confTraceLevel(c.text);
        EXPECT_EQ(objectProp(name, "lum_pdlogger", "level"), c.level) << c.text;
    }
    // The loop ends at DEBUG_MIN, so the level is set again before the threshold is tested: MID
    // records pass and the more detailed MAX records don't.
    confTraceLevel("MID");
    EXPECT_EQ(LumIsLoggable(network, LUM_LEVEL_DEBUG_MID), 1);
    EXPECT_EQ(LumIsLoggable(network, LUM_LEVEL_DEBUG_MAX), 0);
    // CORE keeps its own DEBUG_NULL, so the calls above that changed NETWORK have not switched it
    // on.
    EXPECT_EQ(LumIsObjectEnabled(traceLoggers[TRACE_CORE]), 0);
    EXPECT_EQ(objectProp("agentLogger.agentTraceLogger.CORE", "lum_pdlogger", "level"),
              "DEBUG_NULL");
}

TEST_F(LogSetup, FfdcListNamesEveryLogCacheScannerAndUploadFile) {
    ASSERT_EQ(loggerConfiguration(properties().c_str(), LOG_KIND_DAEMON), 0);
    setMorvelCommonDir(common_.c_str(), "trace", "error", "msg", LOG_KIND_DAEMON);
    // These counts decide how many names the list holds: three trace files (trace.log, trace1.log,
    // trace2.log), two error files and one message file, for the daemon and the command line
    // alike.
    confTraceNumber("3", 2);
    confMsgLogNumber("1");
    const fs::path scanner = dir_ / "scanner", upload = dir_ / "upload";
    fs::create_directories(scanner / "sub");
    std::ofstream(scanner / "sub" / "hw.xml") << "x";
    // The link points back to a directory above itself, so a walk that followed it would come
    // round to the same files again.
    fs::create_directory_symlink(scanner, scanner / "sub" / "loop");
    fs::create_directories(upload);
    std::ofstream(upload / "up.zip") << "x";

    // The last argument already carries its quotes and is put at the end of the list as given.
    ASSERT_EQ(setFFDCProperties(upload.c_str(), scanner.c_str(), "\"/etc/wexagent.ini\""), 0);
    const std::string t = (common_ / "HAL/logs/agent/trace").string();
    const std::string m = (common_ / "HAL/logs/agent/message").string();
    const std::string c = (dir_ / "cache").string();
    const std::string s = scanner.string();
    // Each entry is a blank and a quoted path. The command line's logs and the cache files appear
    // although this test creates none of them, so these names come from the settings and not from
    // a directory search.
    const std::string head =
        " \"" + t + "/trace.log\" \"" + t + "/trace1.log\" \"" + t + "/trace2.log\" \"" + t +
        "/trace_CLI.log\" \"" + t + "/trace_CLI1.log\" \"" + t + "/trace_CLI2.log\" \"" + t +
        "/error.log\" \"" + t + "/error1.log\" \"" + t + "/error_CLI.log\" \"" + t +
        "/error_CLI1.log\" \"" + c + "/cmds.properties\" \"" + c + "/agent.properties\"";
    const std::string tail = " \"" + m + "/msg_CLI.log\" \"" + m + "/msg.log\" \"" +
                             wex::systemPath("/etc/wexsubcapacity.cfg") + "\" \"" +
                             upload.string() + "/up.zip\" \"/etc/wexagent.ini\"";
    // The scanner entries come in directory order; the link is listed, not followed.
    const std::string a = " \"" + s + "/sub/hw.xml\"", b = " \"" + s + "/sub/loop\"";
    // Directory order isn't fixed, so both orders of the two scanner entries are accepted;
    // everything around them must match exactly.
    EXPECT_TRUE(getFilesToCopy() == head + a + b + tail || getFilesToCopy() == head + b + a + tail)
        << getFilesToCopy();
}

// A list that would pass its bound keeps whole entries only: its quotes stay
// paired, and an extra text that does not fit is left out whole.
TEST_F(LogSetup, FfdcListKeepsWholeEntriesAtItsBound) {
    ASSERT_EQ(loggerConfiguration(properties().c_str(), LOG_KIND_DAEMON), 0);
    setMorvelCommonDir(common_.c_str(), "trace", "error", "msg", LOG_KIND_DAEMON);
    const fs::path upload = dir_ / "upload";
    fs::create_directories(upload);
    // Each name is over 200 characters, so the 700 paths come to more than 140000 characters,
    // meant to overrun the list's bound.
    for (int i = 0; i < 700; ++i) {
        std::ofstream(upload / (std::to_string(i) + "-" + std::string(200, 'u'))) << "x";
    }
    // A quote inside a file name would break the pairing of the quotes around the entries, so this
    // file must not be listed.
    std::ofstream(upload / "with\"quote") << "x";
    // This text has 307 characters. The list is checked to end less than 300 short of its size, so
    // the text can't fit in what is left.
    const std::string extra = "\"/etc/" + std::string(300, 'e') + "\"";
    ASSERT_EQ(setFFDCProperties(upload.c_str(), nullptr, extra.c_str()), 0);
    const std::string list = getFilesToCopy();
    // One byte of the buffer is kept for the terminating NUL.
    EXPECT_LE(list.size(), kFilesToCopySize - 1);
    // Shows that the list was filled close to its bound; a list that gave up early would pass the
    // other checks too.
    EXPECT_GT(list.size(), kFilesToCopySize - 300);
    EXPECT_EQ(std::count(list.begin(), list.end(), '"') % 2, 0);
    EXPECT_EQ(list.back(), '"');
    EXPECT_EQ(list.find(std::string(300, 'e')), std::string::npos);
    EXPECT_EQ(list.find("with"), std::string::npos);
}

// The shipped capture chain: an agent error message makes a dated capture
// directory below the FFDC directory; an informational one does not.
TEST_F(LogSetup, AgentErrorMessageTriggersACapture) {
    ASSERT_EQ(loggerConfiguration(properties().c_str(), LOG_KIND_DAEMON), 0);
    setMorvelCommonDir(common_.c_str(), "trace", "error", "msg", LOG_KIND_DAEMON);
    // Null is accepted for all three sources; the call still succeeds.
    ASSERT_EQ(setFFDCProperties(nullptr, nullptr, nullptr), 0);
    const fs::path ffdc = getMorvelCommonDirForFfdc();
    // Counts the directories directly below the FFDC directory. That directory may not exist
    // before the first capture, which counts as 0 instead of making the iterator throw.
    const auto captures = [&ffdc] {
        std::size_t n = 0;
        if (fs::is_directory(ffdc)) {
            for (const auto& entry : fs::directory_iterator(ffdc)) n += entry.is_directory();
        }
        return n;
    };
    LumLogMsg(messageLogger, nullptr, 2, 1, "HALVO001I All is well", LUM_PARM_END);
    EXPECT_EQ(captures(), 0u);
    // The count is read right after this call, with no wait and no shutdown, so the capture
    // directory must exist by the time the logging call returns.
    LumLogMsg(messageLogger, nullptr, 2, 2, "HALVO002E Something failed", LUM_PARM_END);
    EXPECT_EQ(captures(), 1u);
}

// The built-in configuration has no file copy handler to receive the list, so the call returns 1
// and the list stays an empty string, not null.
TEST_F(LogSetup, FfdcListNeedsTheFileCopyHandler) {
    ASSERT_EQ(loggerConfiguration(nullptr, LOG_KIND_DAEMON), 0);
    EXPECT_EQ(setFFDCProperties("/nonexistent", "/nonexistent", "x"), 1);
    EXPECT_STREQ(getFilesToCopy(), "");
}

// Unlike a null path, a named file that can't be read doesn't fall back to the built-in
// configuration.
TEST_F(LogSetup, UnreadablePropertiesFileFails) {
    EXPECT_EQ(loggerConfiguration((dir_ / "missing.properties").c_str(), LOG_KIND_DAEMON), -1);
}

}  // namespace
