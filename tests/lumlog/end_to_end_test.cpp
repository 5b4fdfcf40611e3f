// End to end through the public calls: a program opens the library with a
// wexlog.properties-style file, gets loggers by name (levels, class and
// listeners inherited through dotted names), logs with every public logging
// call, and finds the records in rotating files in the basic, trace-line and
// XML formats, filtered by a level filter and a message-id filter.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumlog/cx_platform.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "scratch_dir.h"
#include "test_files.h"

// Runs the logging library from a properties file to the files on disk and compares them byte for
// byte with a model kept by the tests. For each logging call a test notes a Logged entry, the
// three record builders turn it into the text of each format, and Rotation spreads those texts
// over the expected files. Dates and times differ from run to run, so the first test checks them
// against the clock and then replaces them with zeros of equal length. Files are read after the
// toolkit is closed. The other two tests check several threads on one file and a second run on
// existing files.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// ---- files ----------------------------------------------------------------

using wextest::readFile;

Files filesIn(const fs::path& directory) {
    Files files;
    // A missing directory gives an empty map, so a handler that wrote nothing shows up as a
    // difference in the comparison and not as an exception.
    if (!fs::is_directory(directory)) return files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            // Keyed by the bare file name, the form in which the expected names are written.
            files[entry.path().filename().string()] = readFile(entry.path());
        }
    }
    return files;
}

// The files a rotating handler should leave for records written in order:
// before each record the active file rolls over when it holds maxBytes or
// more; backup 1 is the newest; maxFiles files are kept.
class Rotation {
 public:
    Rotation(std::size_t maxFiles, std::size_t maxBytes)
        : maxFiles_(maxFiles), maxBytes_(maxBytes) {}
    void add(const std::string& record) {
        // The size is tested before the record is added, so a file may end up past the limit by
        // part of one record. With a limit of 100, a file of 85 bytes still takes a 17-byte record
        // and reaches 102; the next record rolls it over.
        if (files_.front().size() >= maxBytes_) {
            // The new active file goes in at the front, which moves each older file up one index
            // and so gives it the next backup number.
            files_.insert(files_.begin(), "");
            // Past the limit the last entry is the oldest file, and its records are lost, as the
            // handler is expected to do.
            if (files_.size() > maxFiles_) files_.pop_back();
        }
        files_.front() += record;
    }
    // A new run of the program that does not append starts the active file empty.
    void truncateActive() { files_.front().clear(); }
    Files files(const std::vector<std::string>& names) const {
        Files out;
        // Names are given in the same order, active file first. More names than files is fine; too
        // few makes at throw.
        for (std::size_t i = 0; i < files_.size(); ++i) out[names.at(i)] = files_[i];
        return out;
    }

 private:
    std::size_t maxFiles_, maxBytes_;
    // Starts with one empty active file, so front is valid from the first record on.
    std::vector<std::string> files_{""};
};

Files rotated(const std::vector<std::string>& records, std::size_t maxFiles, std::size_t maxBytes,
              const std::vector<std::string>& names) {
    // Replays the whole history from an empty start; a test that spans several runs keeps its own
    // Rotation instead.
    Rotation rotation(maxFiles, maxBytes);
    for (const std::string& record : records) rotation.add(record);
    return rotation.files(names);
}

// Records of a file: each ends after the first of the terminators found.
std::vector<std::string> splitRecords(const std::string& content,
                                      const std::vector<std::string>& terminators) {
    std::vector<std::string> records;
    std::size_t from = 0;
    while (from < content.size()) {
        std::size_t to = std::string::npos;
        for (const std::string& t : terminators) {
            const std::size_t at = content.find(t, from);
            // Picks the terminator that ends first, not the one listed first. In a Trace record
            // followed by a Message record, the Trace end tag wins although the Message end tag
            // comes first in the list.
            if (at != std::string::npos && (to == std::string::npos || at + t.size() < to)) {
                to = at + t.size();
            }
        }
        // Text after the last terminator becomes a record of its own, so a cut-off record shows up
        // in the comparison instead of vanishing.
        if (to == std::string::npos) to = content.size();
        records.push_back(content.substr(from, to - from));
        from = to;
    }
    return records;
}

// ---- dates ----------------------------------------------------------------

// The date text of the default layout, all zeros: records are compared with
// their dates replaced by it (it has the same length, so sizes still add up).
const std::string kZeroDate = "0000-00-00 00:00:00.000+00:00";
// Thirteen zeros, the same number of digits as the values it replaces, so file sizes do not
// change.
const std::string kZeroMillis = "Millis=\"0000000000000\"";

// Whether a date text of the default layout in UTC starts at the position.
bool dateAt(const std::string& text, std::size_t at) {
    // In the shape a d stands for a digit and the other characters for themselves. Only the offset
    // +00:00 matches, which is why SetUp sets the time zone to UTC.
    static const std::string shape = "dddd-dd-dd dd:dd:dd.ddd+00:00";
    // Without this bound the loop would read past the end when a date is cut off or the position
    // is near the end of the text.
    if (at + shape.size() > text.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = text[at + i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    return true;
}

// The dates (at their positions) of every "prefix" directly followed by one.
std::vector<std::pair<std::size_t, std::string>> datesAfter(const std::string& text,
                                                            const std::string& prefix) {
    std::vector<std::pair<std::size_t, std::string>> dates;
    for (std::size_t at = text.find(prefix); at != std::string::npos;
         at = text.find(prefix, at + 1)) {
        const std::size_t date = at + prefix.size();
        // A prefix without a date behind it is passed over silently, so callers get dates only.
        if (dateAt(text, date)) dates.emplace_back(date, text.substr(date, kZeroDate.size()));
    }
    return dates;
}

std::string utcDate(std::int64_t millis) {
    // Whole seconds go through gmtime_r and the remainder becomes the three millisecond digits.
    // The value 1500 gives 1970-01-01 00:00:01.500+00:00. The split assumes a time not before
    // 1970.
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(millis % 1000));
    return text;
}

// The reverse of utcDate for a text that dateAt has accepted. The offset is not read, since dateAt
// lets only +00:00 through.
std::int64_t millisOfDate(const std::string& text) {
    std::tm tm{};
    int millis = 0;
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis);
    // The tm structure counts years from 1900 and months from 0, so both are shifted after
    // scanning. timegm then reads the fields as UTC.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000 + millis;
}

// Every date text and every 13-digit Millis value replaced by zeros.
std::string normalised(std::string content) {
    for (std::size_t at = 0; at < content.size(); ++at) {
        // The replacement has the same length as the date, so positions after it stay valid and
        // the content keeps its size for the rotation check.
        if (dateAt(content, at)) content.replace(at, kZeroDate.size(), kZeroDate);
    }
    const std::string millis = "Millis=\"";
    for (std::size_t at = content.find(millis); at != std::string::npos;
         at = content.find(millis, at + 1)) {
        // The value is replaced only if exactly 13 digits are followed by a quote. A value of
        // another length stays and makes the comparison fail.
        const std::size_t digits = at + millis.size();
        std::size_t end = digits;
        while (end < content.size() && content[end] >= '0' && content[end] <= '9') ++end;
        if (end - digits == 13 && end < content.size() && content[end] == '"') {
            // The replaced text still begins with the searched prefix, so the loop must go on from
            // at + 1 to get past it.
            content.replace(at, kZeroMillis.size(), kZeroMillis);
        }
    }
    return content;
}

// ---- the catalogue --------------------------------------------------------

// Compiles message source with Pon's catalogue compiler; true when it ran.
bool compileCatalogue(const fs::path& source, const fs::path& out) {
    // The program name comes first, then the output and then the source. argv points into these
    // strings, so args must not change before the spawn.
    std::vector<std::string> args{PONCATC_PATH, out.string(), source.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, PONCATC_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only for a normal exit with status 0; a compiler ended by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- what one logging call should leave in each file -----------------------

struct Source {
    std::string file, function;
    int line;
};

// The fields the problem-determination logger "wex.pd" adds from its configuration.
constexpr const char* kServer = "host.example.com";
// These three values must equal the wex.pd lines in properties, because the expected records are
// built from them and not from the file.
constexpr const char* kProduct = "Agent";
constexpr const char* kComponent = "Core";

// The expected outcome of one logging call, independent of any file format. basicRecord,
// traceRecord and xmlRecord each pick the fields their format shows, and the three flags tell
// which files should receive it.
struct Logged {
    LumLevel level;
    std::string text;  // the bound text
    // Appears in the trace field and in the XML Id attribute. It stays empty for texts that do not
    // begin with a message id.
    std::string id;    // the message id in the text, or none
    std::optional<Source> source;
    bool pd = false;
    std::vector<std::pair<std::string, std::string>> attribs;  // named values
    // Message events: catalogue, set, key and the parameters as XML writes them.
    bool message = false;
    std::string catalog;
    int set = 0, key = 0;
    // Written the way XML shows them, which can differ from the bound text: a bool of 1 is 1 in
    // the text and true here.
    std::vector<std::string> params;
    // Which files should hold it.
    bool toBasic = true, toTrace = true, toXml = true;

    Logged(LumLevel l, std::string t, std::string i = "", std::optional<Source> s = std::nullopt)
        : level(l), text(std::move(t)), id(std::move(i)), source(std::move(s)) {}
};

std::string pidText() {
    return std::to_string(CxProcessGetCurrentID());
}
std::string tidText() {
    // The id of the thread that builds the expectation. It matches the record only because the
    // same thread made the logging call.
    return std::to_string(CxThreadGetCurrentID());
}

// lum_basicformatter with separator " | " and dateTimeFormat "T".
std::string basicRecord(const Logged& e) {
    std::string s = "T | ";
    if (e.source) {
        // The source fields come first, then the fields of wex.pd, then the text. The first record
        // is T | agent.cpp | start | 10 | agent 1.2 starting.
        s += e.source->file + " | " + e.source->function + " | " + std::to_string(e.source->line) +
             " | ";
    }
    if (e.pd) s += std::string(kProduct) + " | " + kComponent + " | " + kServer + " | ";
    return s + e.text + "\n";
}

const char* traceLevel(LumLevel level) {
    // The texts are padded to five characters to keep the column width. Levels 6000 and 7000 both
    // show as ERROR, and the level used for plain messages falls to OTHER.
    switch (level) {
        case 1000:
            return " MAX ";
        case 2000:
            return " MID ";
        case 3000:
            return " MIN ";
        case 4000:
            return "INFO ";
        case 5000:
            return "WARN ";
        case 6000:
        case 7000:
            return "ERROR";
        default:
            return "OTHER";
    }
}

// lum_mrvtraceformatter, with the zero date.
std::string traceRecord(const Logged& e) {
    // A record starts with the byte 0x1E and the date in brackets. A field without a value keeps
    // its separators, so an ordinary debug record has several dashes in a row between the level
    // and the source.
    std::string s = "\x1e[" + kZeroDate + "] - " + traceLevel(e.level) + " - ";
    // Just the first part of the configured server name host.example.com is shown, unlike in the
    // other two formats.
    s += e.pd ? "host" : "";
    s += " - ";
    s += e.pd ? "p" + pidText() + ":t" + tidText() : "";
    s += " - ";
    if (e.source) {
        s += e.source->file + ":" + e.source->function + "(" + std::to_string(e.source->line) + ")";
    }
    return s + " - " + e.id + " - " + e.text + "\n";
}

// The same grouping of levels as in traceLevel, but without padding.
const char* xmlLevel(LumLevel level) {
    switch (level) {
        case 1000:
            return "MAX";
        case 2000:
            return "MID";
        case 3000:
            return "MIN";
        case 4000:
            return "INFO";
        case 5000:
            return "WARN";
        case 6000:
        case 7000:
            return "ERROR";
        default:
            return "OTHER";
    }
}

std::string escaped(const std::string& text) {
    std::string out;
    // Works character by character on the input, so the ampersand of an inserted entity is not
    // escaped a second time.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// lum_xmlformatter, with the zero date and time.
std::string xmlRecord(const Logged& e) {
    std::string s;
    if (e.message) {
        // The quote after the id is left open on purpose. Either the Severity part or the end of
        // the tag closes it, so the two appends below must stay in this order.
        s = "<Message Id=\"" + (e.id.empty() ? std::string("None") : e.id);
        if (e.level != LUM_LEVEL_ALWAYS) s += std::string("\" Severity=\"") + xmlLevel(e.level);
        s += "\">\n";
    } else if (e.level == LUM_LEVEL_ALWAYS) {
        s = "<Trace>\n";
    } else {
        s = std::string("<Trace Level=\"") + xmlLevel(e.level) + "\">\n";
    }
    s += " <Time " + kZeroMillis + ">" + kZeroDate + "</Time>\n";
    if (e.pd) {
        s += std::string(" <Server Format=\"FQDN\">") + kServer + "</Server>\n";
        s += std::string(" <ProductId>") + kProduct + "</ProductId>\n";
        s += std::string(" <Component>") + kComponent + "</Component>\n";
    }
    // The text goes into CDATA unescaped, whereas attribute values and the named values pass
    // through escaped.
    s += " <LogText><![CDATA[" + e.text + "]]></LogText>\n";
    if (!e.attribs.empty()) {
        s += " <LogAttribs>";
        for (const auto& [key, value] : e.attribs) {
            s += "<Key>" + escaped(key) + "</Key><Value>" + escaped(value) + "</Value>";
        }
        s += "</LogAttribs>\n";
    }
    if (e.source) {
        s += " <Source FileName=\"" + escaped(e.source->file) + "\" Method=\"" +
             escaped(e.source->function) + "\" Line=\"" + std::to_string(e.source->line) + "\"/>\n";
    } else if (!e.message) {
        // A trace record without a source gets a Source element that says None; a message without
        // one gets no such element.
        s += " <Source FileName=\"None\" Method=\"None\"/>\n";
    }
    if (e.message) {
        // Written for each message, even one logged without a catalogue: that one has an empty
        // Catalog and zeros for MsgKey and SetId.
        s += " <TranslationInfo Type=\"XPG4\" Catalog=\"" + escaped(e.catalog) + "\" MsgKey=\"" +
             std::to_string(e.key) + "\" SetId=\"" + std::to_string(e.set) + "\">";
        for (const std::string& p : e.params) s += "<Param><![CDATA[" + p + "]]></Param>";
        s += "</TranslationInfo>\n";
    }
    // Thread and process are added for trace records of the wex.pd logger only, not for messages.
    if (e.pd && !e.message) {
        s += " <Thread>" + tidText() + "</Thread>\n";
        s += " <Process>" + pidText() + "</Process>\n";
    }
    return s + (e.message ? "</Message>\n" : "</Trace>\n");
}

// ---- the configuration ------------------------------------------------------

constexpr std::size_t kBasicFiles = 3, kBasicBytes = 300;
// These limits repeat the values in properties. If one side changes without the other, the model
// rolls over at another point and the comparison fails.
constexpr std::size_t kTraceFiles = 5, kTraceBytes = 1500;
constexpr std::size_t kXmlFiles = 6, kXmlBytes = 3000;

std::string properties(const fs::path& dir) {
    // The test does not create these two directories itself, so the file handlers have to do it
    // when they first write.
    const std::string logs = (dir / "logs").string();
    const std::string xml = (dir / "xml").string();
    // Besides the settings, the text exercises the properties syntax: both comment signs, a CRLF
    // line end, a continued line, blanks around the equals sign, a colon as separator, escaped
    // blanks, a Unicode escape and a last line without a line end. Tidying it up would remove
    // those cases.
    return "# wexlog.properties of the end-to-end test\n"
           "\n"
           "! A child before its parent: it is adopted when the parent's lines come.\n"
           "wex.quiet.level=ERROR\r\n"
           "! Loggers: one family under wex; the dotted names refine the level,\n"
           "! and inherit the class and the listeners.\n"
           "wex.className=lum_basiclogger\n"
           "wex.level=INFO\n"
           "wex.listenerNames=fileHandler.basic \\\n"
           "                  levelGate idGate\n"
           "wex.agent.level=DEBUG_MIN\n"
           "wex.agent.net.level = DEBUG_MAX\n"
           "wex.agent.net.isInherited=true\n"
           "wex.pd.className=lum_pdlogger\n"
           "wex.pd.level=DEBUG_MID\n"
           "wex.pd.server=host.example.com\n"
           "wex.pd.serverFormat=FQDN\n"
           "wex.pd.product=Agent\n"
           "wex.pd.component=Core\n"
           "\n"
           "# Handlers: the family gives the class and the number of files.\n"
           "fileHandler.className=lum_filehandler\n"
           "fileHandler.maxFiles=3\n"
           "fileHandler.basic.fileName=" +
           logs +
           "/basic.log\n"
           "fileHandler.basic.maxFileSize=300\n"
           "fileHandler.basic.formatterName=fmt.basic\n"
           "fileHandler.trace.fileName=" +
           logs +
           "/trace1.log\n"
           "fileHandler.trace.maxFiles=5\n"
           "fileHandler.trace.maxFileBytes=1500\n"
           "fileHandler.trace.formatterName=fmt.trace\n"
           "fileHandler.xml.fileName=" +
           xml +
           "/events\n"
           "fileHandler.xml.maxFiles : 6\n"
           "fileHandler.xml.maxFileSize=3000\n"
           "fileHandler.xml.formatterName=fmt.xml\n"
           "\n"
           "# Filters in front of the trace and XML files.\n"
           "levelGate.className=lum_levelfilter\n"
           "levelGate.level=DEBUG_MID\n"
           "levelGate.listenerNames=fileHandler.trace\n"
           "idGate.className=lum_msgidfilter\n"
           "idGate.mode=block\n"
           "idGate.msgIds=*W HALVO2*\n"
           "idGate.msgIdRepeatTime=3600000\n"
           "idGate.listenerNames=fileHandler.xml\n"
           "\n"
           "# The library's own reports go to a file of their own, not to standard error.\n"
           "lumlog.errorLogger.listenerNames=fileHandler.errors\n"
           "lumlog.stderrHandler.logging=off\n"
           "fileHandler.errors.fileName=" +
           logs +
           "/errors.log\n"
           "fileHandler.errors.formatterName=fmt.basic\n"
           "solo.className=lum_basiclogger\n"
           "\n"
           "# Formatters.\n"
           "fmt.basic.className=lum_basicformatter\n"
           "fmt.basic.separator=\\ |\\ \n"
           "fmt.basic.dateTimeFormat=\\u0054\n"
           "fmt.trace.className=lum_mrvtraceformatter\n"
           "fmt.xml.className=lum_xmlformatter";  // the last line has no line end
}

// Packs its arguments into a va_list so that the VA form of the logging call is covered too. The
// list alternates type markers and values and must end with LUM_PARM_END, as for the direct calls.
void logMinVA(LumObject* logger, const char* file, const char* function, int line,
              const char* format, ...) {
    va_list list;
    va_start(list, format);
    LumLogDebugMinVA(logger, file, function, line, format, list);
    va_end(list);
}

// The same wrapper for the error call with a catalogue, set and key.
void logErrorVA(LumObject* logger, const char* catalog, int set, int key, const char* text, ...) {
    va_list list;
    va_start(list, text);
    LumLogErrorVA(logger, catalog, set, key, text, list);
    va_end(list);
}

class EndToEndTest : public ::testing::Test {
 protected:
    void SetUp() override {
        const std::string dir = wextest::makeScratchDir("lume2e-").string();
        // Checked before dir_ is set. If it fails, the test body is skipped and TearDown runs with
        // an empty path, which removes nothing.
        ASSERT_FALSE(dir.empty());
        dir_ = dir;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        // A test stopped half-way leaves the library open; close it for the next.
        if (LumIsToolkitOpen() != 0) {
            // References come back before the toolkit is closed, the order the tests themselves
            // use.
            releaseAll();
            LumCloseToolkit();
        }
        held_.clear();
        // With an error code, remove_all does not throw, so a failed cleanup does not hide the
        // test's own result.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    LumObject* logger(const char* name) {
        LumObject* object = LumGetObject(name, nullptr);
        EXPECT_NE(object, nullptr) << name;
        // Each lookup adds a reference, so the object is noted even if the same name is asked for
        // twice. releaseAll gives back one reference per entry.
        if (object != nullptr) held_.push_back(object);
        return object;
    }
    void releaseAll() {
        for (LumObject* object : held_) LumReleaseObject(object);
        // Emptying the list makes a second call harmless, as when a test has released everything
        // and TearDown follows.
        held_.clear();
    }

    fs::path dir_;
    std::vector<LumObject*> held_;
};

// These start the catalogue compiler or threads.
using EndToEndThreaded = EndToEndTest;

TEST_F(EndToEndThreaded, RecordsReachTheirRotatingFilesInEachFormat) {
    // Translations for two of the messages; the other keys fall back to the default text.
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when the compiler reads it. Set 1 has no keys 3 and 9, which lets later calls
        // fall back to their default text.
        std::ofstream(dir_ / "wexagt.msg") << "$set 1\n"
                                              "1 HALVO100E Datei %1$s hat %2$d Zeilen.\n"
                                              "2 HALVO101W Platte %s ist fast voll.\n"
                                              "$set 2\n"
                                              "1 HALVO104E Angehalten nach %d Sekunden.\n";
    }
    ASSERT_TRUE(compileCatalogue(dir_ / "wexagt.msg", dir_ / "wexagt.cat"));
    // Used for the calls and for the expected Catalog attribute, so both must be this same string.
    const std::string cat = (dir_ / "wexagt.cat").string();
    const fs::path propsPath = dir_ / "wexlog.properties";
    { std::ofstream(propsPath, std::ios::binary) << properties(dir_); }

    // Capturing starts before the toolkit opens, so that complaints about the configuration are
    // caught as well.
    testing::internal::CaptureStderr();
    // Taken before the first record, this is the lower bound for each date in the files. The upper
    // bound is taken after closing.
    const std::int64_t start = CxSystemGetTimestamp();
    ASSERT_EQ(LumOpenToolkit(propsPath.c_str()), 1);

    LumObject* root = logger("wex");
    LumObject* agent = logger("wex.agent");
    LumObject* net = logger("wex.agent.net");
    LumObject* tls = logger("wex.agent.net.tls");  // no line of its own
    LumObject* quiet = logger("wex.quiet");
    LumObject* pd = logger("wex.pd");
    ASSERT_TRUE(root && agent && net && tls && quiet && pd);
    // This logger has no configuration line, so its class and level come from wex.agent.net and
    // wex.
    EXPECT_STREQ(tls->objClass->name, "lum_basiclogger");
    EXPECT_STREQ(pd->objClass->name, "lum_pdlogger");

    // Levels by dotted name: each accepts its own level and above, messages always.
    struct Loggable {
        LumObject* logger;
        LumLevel passes, blocked;
    };
    // The pairs sit on either side of each logger's level. For wex.agent at DEBUG_MIN, 3000 passes
    // and 2000 does not; tls repeats the numbers of net, from which it inherits.
    const Loggable loggable[] = {{root, 4000, 3000}, {agent, 3000, 2000}, {net, 1000, 0},
                                 {tls, 1000, 0},     {quiet, 6000, 5000}, {pd, 2000, 1000}};
    for (const Loggable& l : loggable) {
        EXPECT_EQ(LumIsLoggable(l.logger, l.passes), 1) << l.logger->name;
        EXPECT_EQ(LumIsLoggable(l.logger, l.blocked), 0) << l.logger->name;
        EXPECT_EQ(LumIsLoggable(l.logger, LUM_LEVEL_ALWAYS), 1) << l.logger->name;
    }

    // Filled in the order of the calls. The order matters, because it decides where each expected
    // file rolls over.
    std::vector<Logged> logged;
    std::vector<std::string> dropped;  // texts no file may hold

    LumLogDebugMin(agent, "agent.cpp", "start", 10, "agent %s starting", LUM_PARM_STRING, "1.2",
                   LUM_PARM_END);
    logged.push_back({3000, "agent 1.2 starting", "", Source{"agent.cpp", "start", 10}});

    // A call refused by the logger's level returns 0 and leaves nothing in the files.
    EXPECT_EQ(
        LumLogDebugMid(agent, "agent.cpp", "start", 11, "below the agent level", LUM_PARM_END), 0);
    dropped.push_back("below the agent level");

    LumLogDebugMax(net, "net.cpp", "poll", 20, "poll %d sockets", LUM_PARM_INT, 3, LUM_PARM_END);
    {
        Logged e{1000, "poll 3 sockets", "", Source{"net.cpp", "poll", 20}};
        // The record has level 1000 and levelGate is set to DEBUG_MID, which is 2000. The basic
        // and XML files do not sit behind that filter and still receive it.
        e.toTrace = false;  // below the level filter
        logged.push_back(e);
    }

    // The logger has no level of its own, so the DEBUG_MAX of wex.agent.net lets this through.
    LumLogDebugMid(tls, "tls.cpp", "handshake", 30, "handshake with %s took %.1f ms",
                   LUM_PARM_STRING, "server", LUM_PARM_DOUBLE, 12.5, LUM_PARM_END);
    logged.push_back(
        {2000, "handshake with server took 12.5 ms", "", Source{"tls.cpp", "handshake", 30}});

    LumLogDebugMin(root, "main.cpp", "main", 1, "below the root level", LUM_PARM_END);
    dropped.push_back("below the root level");

    // Catalogue messages: translated, positional parameters.
    LumLogMsg(root, cat.c_str(), 1, 1, "HALVO100E File %1$s has %2$d lines.", LUM_PARM_STRING,
              "a.txt", LUM_PARM_INT, 3, LUM_PARM_END);
    {
        Logged e{LUM_LEVEL_ALWAYS, "HALVO100E Datei a.txt hat 3 Zeilen.", "HALVO100E"};
        e.message = true;
        // The catalogue data is needed for XML alone. Entries kept out of the XML file therefore
        // leave these fields unset.
        e.catalog = cat;
        e.set = 1;
        e.key = 1;
        e.params = {"a.txt", "3"};
        logged.push_back(e);
    }
    // The same id again within the repeat time: not in the XML file.
    LumLogMsg(root, cat.c_str(), 1, 1, "HALVO100E File %1$s has %2$d lines.", LUM_PARM_STRING,
              "b.txt", LUM_PARM_INT, 4, LUM_PARM_END);
    {
        Logged e{LUM_LEVEL_ALWAYS, "HALVO100E Datei b.txt hat 4 Zeilen.", "HALVO100E"};
        e.message = true;
        // idGate has already passed HALVO100E once, and the repeat time in the configuration is
        // far longer than the test, so the second one is held back although its text differs.
        e.toXml = false;
        logged.push_back(e);
    }
    // A warning: its id ends in W, so the message-id filter blocks it.
    LumLogWarn(root, cat.c_str(), 1, 2, "HALVO101W Disk %s is nearly full.", LUM_PARM_STRING,
               "/var", LUM_PARM_END);
    {
        Logged e{5000, "HALVO101W Platte /var ist fast voll.", "HALVO101W"};
        e.message = true;
        // The first pattern of idGate, *W, matches HALVO101W. In block mode a match keeps the
        // record out.
        e.toXml = false;
        logged.push_back(e);
    }
    // No translation for key 9: the default text, formatted; a bool parameter.
    LumLogInfo(root, cat.c_str(), 1, 9, "HALVO102I Scan %d finished (%d).", LUM_PARM_INT, 7,
               LUM_PARM_BOOL, 1, LUM_PARM_END);
    {
        Logged e{4000, "HALVO102I Scan 7 finished (1).", "HALVO102I"};
        e.message = true;
        e.catalog = cat;
        e.set = 1;
        e.key = 9;
        // The same bool parameter is printed as 1 by the %d of the text but written as true in the
        // XML parameters.
        e.params = {"7", "true"};
        logged.push_back(e);
    }
    // Blocked by the pattern HALVO2*.
    logErrorVA(root, cat.c_str(), 1, 3, "HALVO200E Upload failed: %s", LUM_PARM_STRING, "timeout",
               LUM_PARM_END);
    {
        Logged e{6000, "HALVO200E Upload failed: timeout", "HALVO200E"};
        e.message = true;
        // HALVO200E does not end in W; it is the second pattern, HALVO2*, that blocks it.
        e.toXml = false;
        logged.push_back(e);
    }

    // A warning has level 5000 and wex.quiet accepts 6000 and above, so the logger refuses it
    // before any filter is asked.
    LumLogWarn(quiet, nullptr, 0, 0, "HALVO105W below the quiet level", LUM_PARM_END);
    dropped.push_back("below the quiet level");
    LumLogError(quiet, nullptr, 0, 0, "HALVO103E quiet error %d", LUM_PARM_INT, 5, LUM_PARM_END);
    {
        Logged e{6000, "HALVO103E quiet error 5", "HALVO103E"};
        e.message = true;
        // No catalogue is named, so the default text is used and the expected Catalog, MsgKey and
        // SetId keep their initial values.
        e.params = {"5"};
        logged.push_back(e);
    }
    LumLogFatal(quiet, cat.c_str(), 2, 1, "HALVO104E Stopped after %d seconds.", LUM_PARM_INT, 2,
                LUM_PARM_END);
    {
        Logged e{7000, "HALVO104E Angehalten nach 2 Sekunden.", "HALVO104E"};
        e.message = true;
        e.catalog = cat;
        // The translation is in set 2, which shows that the set number is used and not just the
        // key: key 1 of set 1 is another text.
        e.set = 2;
        e.key = 1;
        e.params = {"2"};
        logged.push_back(e);
    }

    // The library's reports: a logger without listeners, a list with a bad marker.
    LumObject* solo = logger("solo");
    ASSERT_NE(solo, nullptr);
    // Has a class but no listeners, so the text reaches no file and the library reports LUMLG01E
    // instead.
    LumLogText(solo, "nobody hears this", LUM_PARM_END);
    dropped.push_back("nobody hears this");
    // The number 777 stands where a type marker is expected. The parameters before it are used,
    // the rest is ignored, and the library reports LUMBC0071W.
    LumLogDebugMin(agent, "agent.cpp", "parse", 13, "kept %s", LUM_PARM_STRING, "this", 777,
                   LUM_PARM_STRING, "lost", LUM_PARM_END);
    logged.push_back({3000, "kept this", "", Source{"agent.cpp", "parse", 13}});
    dropped.push_back("lost");
    // Both reports pass through the basic formatter, hence the T and the separator in front, and
    // they must appear in the order of the two calls above.
    const std::string errorsLog =
        "T | LUMLG01E No listeners are registered with the logger solo.\n"
        "T | LUMBC0071W The logging method's parameter list is missing type markers.\n";

    LumLogText(root, "plain text %s", LUM_PARM_STRING, "line", LUM_PARM_END);
    logged.push_back({LUM_LEVEL_ALWAYS, "plain text line", ""});

    // Markup in the source and the text: escaped in attributes, kept in CDATA.
    logMinVA(agent, "io<1>.cpp", "read", 77, "read \"%s\" & <%d>", LUM_PARM_STRING, "cfg",
             LUM_PARM_INT, 2, LUM_PARM_END);
    // Trace and basic files show the characters as they are. In XML the angle brackets of the file
    // name become entities, while the text keeps them inside CDATA.
    logged.push_back({3000, "read \"cfg\" & <2>", "", Source{"io<1>.cpp", "read", 77}});

    // The problem-determination logger adds its fields; a named value is an attribute.
    LumLogDebugMid(pd, "pd.cpp", "collect", 40, "HALVO300E collected %d items", LUM_PARM_INT, 9,
                   LUM_PARM_NAMED, "user", LUM_PARM_STRING, "bob", LUM_PARM_END);
    {
        Logged e{2000, "HALVO300E collected 9 items", "HALVO300E", Source{"pd.cpp", "collect", 40}};
        e.pd = true;
        // The named value has no place in the format string, so it shows up in the XML attributes
        // and not in the text.
        e.attribs = {{"user", "bob"}};
        logged.push_back(e);
    }
    LumLogDebugMax(pd, "pd.cpp", "collect", 41, "below the pd level", LUM_PARM_END);
    dropped.push_back("below the pd level");

    // Enough traffic to roll every file over a few times.
    for (int i = 0; i < 40; ++i) {
        // Forty records at level 2000 pass both filters and go to all three files. The line number
        // grows with i, so no two records are alike.
        LumLogDebugMid(net, "net.cpp", "send", 100 + i, "sent packet %d to %s", LUM_PARM_INT, i,
                       LUM_PARM_STRING, "peer", LUM_PARM_END);
        logged.push_back({2000, "sent packet " + std::to_string(i) + " to peer", "",
                          Source{"net.cpp", "send", 100 + i}});
        // True for 0, 4 and so on up to 36, which adds ten records that levelGate keeps out of the
        // trace file.
        if (i % 4 == 0) {
            LumLogDebugMax(net, "net.cpp", "poll", 200 + i, "idle poll %d", LUM_PARM_INT, i,
                           LUM_PARM_END);
            Logged e{1000, "idle poll " + std::to_string(i), "",
                     Source{"net.cpp", "poll", 200 + i}};
            e.toTrace = false;
            logged.push_back(e);
        }
    }

    // Changes made by the program: a level lowered, a logger disabled.
    LumSetObjProp(agent, "level", "DEBUG_MID");
    LumLogDebugMid(agent, "agent.cpp", "reload", 12, "now at mid level", LUM_PARM_END);
    logged.push_back({2000, "now at mid level", "", Source{"agent.cpp", "reload", 12}});
    // A disabled logger refuses even a fatal message, which its level would let through.
    LumSetObjectEnabled(quiet, 0);
    LumLogFatal(quiet, nullptr, 0, 0, "HALVO106E from a disabled logger", LUM_PARM_END);
    dropped.push_back("from a disabled logger");

    releaseAll();
    LumCloseToolkit();  // the last references go: every file is closed
    const std::int64_t end = CxSystemGetTimestamp();
    const std::string reported = testing::internal::GetCapturedStderr();
    // The library's own reports are directed to errors.log, so anything on standard error is
    // unexpected.
    EXPECT_EQ(reported, "") << "the library reported problems";

    const Files logs = filesIn(dir_ / "logs");
    const Files xml = filesIn(dir_ / "xml");

    // Every date lies within the run; the XML date text is the Millis value's date.
    for (const auto& [name, content] : logs) {
        // Only the trace records have this prefix, so the basic files and errors.log contribute no
        // dates here.
        for (const auto& [at, date] : datesAfter(content, "\x1e[")) {
            const std::int64_t millis = millisOfDate(date);
            EXPECT_GE(millis, start) << name << ": " << date;
            EXPECT_LE(millis, end) << name << ": " << date;
        }
    }
    std::size_t xmlTimes = 0;
    for (const auto& [name, content] : xml) {
        const std::string open = "<Time Millis=\"";
        for (std::size_t at = content.find(open); at != std::string::npos;
             at = content.find(open, at + 1)) {
            const std::size_t digits = at + open.size();
            const std::size_t quote = content.find("\">", digits);
            const std::size_t close = content.find("</Time>", digits);
            // Stops here if a time element is cut off, since the substr calls below would work
            // with invalid positions.
            ASSERT_NE(quote, std::string::npos) << name;
            ASSERT_NE(close, std::string::npos) << name;
            const std::int64_t millis = std::stoll(content.substr(digits, quote - digits));
            EXPECT_GE(millis, start) << name;
            EXPECT_LE(millis, end) << name;
            // The date text starts two characters after the quote, behind the closing bracket of
            // the tag. It must be the same moment as the Millis value, to the millisecond.
            EXPECT_EQ(content.substr(quote + 2, close - quote - 2), utcDate(millis)) << name;
            // Compared below with the number of expected XML records, so a file without any time
            // element cannot pass unnoticed.
            ++xmlTimes;
        }
    }

    // What each handler was given, in order.
    std::vector<std::string> basic, trace, events;
    for (const Logged& e : logged) {
        // The flags stand for the route through the filters: the basic handler hangs directly on
        // the loggers, the trace handler behind levelGate and the XML handler behind idGate.
        if (e.toBasic) basic.push_back(basicRecord(e));
        if (e.toTrace) trace.push_back(traceRecord(e));
        if (e.toXml) events.push_back(xmlRecord(e));
    }
    EXPECT_EQ(xmlTimes, events.size());

    // The files, exactly: names, rotation and content of every record.
    const Files expectedBasic =
        rotated(basic, kBasicFiles, kBasicBytes, {"basic.log", "basic1.log", "basic2.log"});
    // The configured name trace1.log ends in a digit before the extension, and the expected names
    // have an underscore there. That keeps the backup numbers apart from the 1 of the name.
    const Files expectedTrace =
        rotated(trace, kTraceFiles, kTraceBytes,
                {"trace1_.log", "trace1_1.log", "trace1_2.log", "trace1_3.log", "trace1_4.log"});
    const Files expectedXml =
        rotated(events, kXmlFiles, kXmlBytes,
                {"events", "events1", "events2", "events3", "events4", "events5"});
    // The configuration exercises what it claims: every handler rolled over,
    // the basic file dropped its oldest backups, the others kept every record.
    EXPECT_EQ(expectedBasic.size(), kBasicFiles);
    EXPECT_GE(expectedTrace.size(), 3u);
    // Staying below the limit means that no trace record was dropped, which the complete
    // comparison with trace further down relies on.
    EXPECT_LT(expectedTrace.size(), kTraceFiles);
    EXPECT_GE(expectedXml.size(), 3u);
    EXPECT_LT(expectedXml.size(), kXmlFiles);

    Files expectedLogs = expectedBasic;
    expectedLogs.insert(expectedTrace.begin(), expectedTrace.end());
    // Written by a handler of its own with a handful of bytes, so it needs no rotation model.
    expectedLogs["errors.log"] = errorsLog;
    Files actualLogs;
    // Dates are replaced only now, after they have been checked against the clock. The expected
    // records carry the same zeros.
    for (const auto& [name, content] : logs) actualLogs[name] = normalised(content);
    Files actualXml;
    for (const auto& [name, content] : xml) actualXml[name] = normalised(content);
    EXPECT_EQ(actualLogs, expectedLogs);
    EXPECT_EQ(actualXml, expectedXml);

    // Independently of the rotation model: reading the files oldest first
    // gives each handler's records once, in order (the basic files a suffix).
    auto oldestFirst = [](const Files& files, const std::vector<std::string>& names,
                          const std::vector<std::string>& terminators) {
        std::vector<std::string> records;
        // The names run from the active file to the oldest backup, so walking them backwards gives
        // the records in the order they were written.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            const auto found = files.find(*it);
            // Not every name has to exist: the trace and XML handlers did not use all the files
            // they are allowed.
            if (found == files.end()) continue;
            for (std::string& r : splitRecords(found->second, terminators)) records.push_back(r);
        }
        return records;
    };
    const std::vector<std::string> lineEnd{"\n"};
    const std::vector<std::string> xmlEnd{"</Message>\n", "</Trace>\n"};
    const std::vector<std::string> traceSeen = oldestFirst(
        actualLogs, {"trace1_.log", "trace1_1.log", "trace1_2.log", "trace1_3.log", "trace1_4.log"},
        lineEnd);
    EXPECT_EQ(traceSeen, trace);
    const std::vector<std::string> xmlSeen = oldestFirst(
        actualXml, {"events", "events1", "events2", "events3", "events4", "events5"}, xmlEnd);
    EXPECT_EQ(xmlSeen, events);
    const std::vector<std::string> basicSeen =
        oldestFirst(actualLogs, {"basic.log", "basic1.log", "basic2.log"}, lineEnd);
    // Must hold before the suffix comparison below, which steps back from the end of basic by this
    // many records.
    ASSERT_LE(basicSeen.size(), basic.size());
    ASSERT_FALSE(basicSeen.empty());
    EXPECT_LT(basicSeen.size(), basic.size());
    // Dropping whole old files can only remove records from the front, so what is left must equal
    // the end of the full list.
    EXPECT_TRUE(std::equal(basicSeen.begin(), basicSeen.end(), basic.end() - basicSeen.size()));

    // Records the loggers refused are nowhere; the filtered ones only where allowed.
    std::string everything;
    for (const auto& [name, content] : logs) everything += content;
    for (const auto& [name, content] : xml) everything += content;
    for (const std::string& text : dropped) {
        EXPECT_EQ(everything.find(text), std::string::npos) << text;
    }
    std::string allXml, allTrace;
    for (const auto& [name, content] : xml) allXml += content;
    for (const auto& [name, content] : logs) {
        // rfind with position 0 matches at the start of the name only, so this selects the trace
        // files.
        if (name.rfind("trace", 0) == 0) allTrace += content;
    }
    for (const char* blocked : {"HALVO101W", "HALVO200E", "b.txt"}) {
        EXPECT_EQ(allXml.find(blocked), std::string::npos) << blocked;
        // Finding the text in the trace files shows that the record was logged and that idGate
        // alone kept it out of the XML files.
        EXPECT_NE(allTrace.find(blocked), std::string::npos) << blocked;
    }
    // The last idle poll has level 1000: levelGate stops it, while idGate has no reason to. The
    // two checks together show that the filters work separately.
    EXPECT_EQ(allTrace.find("idle poll 36"), std::string::npos);
    EXPECT_NE(allXml.find("idle poll 36"), std::string::npos);
}

// Several threads log through the configured chain while it rolls over: every
// record lands once and whole, each thread's records in order across the
// backups, and the backups carry their numbers.
TEST_F(EndToEndThreaded, ThreadsLoggingThroughARotatingFileLoseNothing) {
    const fs::path propsPath = dir_ / "wexlog.properties";
    {
        std::ofstream(propsPath) << "app.className=lum_basiclogger\n"
                                    "app.level=DEBUG_MIN\n"
                                    "app.listenerNames=traceFile\n"
                                    "traceFile.className=lum_filehandler\n"
                                    "traceFile.fileName="
                                 << (dir_ / "mt" / "trace.log").string()
                                 << "\n"
                                    "traceFile.maxFiles=40\n"
                                    "traceFile.maxFileBytes=6000\n"
                                    "traceFile.formatterName=traceFormat\n"
                                    "traceFormat.className=lum_mrvtraceformatter\n";
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(LumOpenToolkit(propsPath.c_str()), 1);
    constexpr int kThreads = 4;
    // Four threads with 400 records each give 1600 records of at most 91 bytes, about 144 kB. At
    // 6000 bytes per file that makes some 24 files, within the bounds of 10 and 40 checked below.
    constexpr int kRecords = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value, because the loop variable changes while the threads are
        // running.
        threads.emplace_back([t] {
            // Each thread gets its logger by name; all share the handler.
            LumObject* own = LumGetObject(("app.worker" + std::to_string(t)).c_str(), nullptr);
            for (int i = 0; i < kRecords; ++i) {
                // The record number is also passed as the line number, so each record carries it
                // twice and a mixture of two records can be recognised.
                LumLogDebugMin(own, "mt.cpp", "work", i, "thread %d record %d", LUM_PARM_INT, t,
                               LUM_PARM_INT, i, LUM_PARM_END);
            }
            // Each thread returns its own reference, and all are joined before the toolkit is
            // closed.
            LumReleaseObject(own);
        });
    }
    for (std::thread& thread : threads) thread.join();
    LumCloseToolkit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const Files files = filesIn(dir_ / "mt");
    ASSERT_GE(files.size(), 10u);
    ASSERT_LT(files.size(), 40u);  // nothing was dropped
    std::vector<std::string> names{"trace.log"};
    // The names are built from the number of files, so a gap in the backup numbers leaves a name
    // that is not found.
    for (std::size_t i = 1; i < files.size(); ++i) {
        names.push_back("trace" + std::to_string(i) + ".log");
    }
    // The record number expected next from each thread. Threads may interleave freely; only the
    // order within one thread is checked.
    std::vector<int> next(kThreads, 0);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const auto found = files.find(*it);
        ASSERT_NE(found, files.end()) << *it;
        // Every backup reached the size limit; none holds more than one record past it.
        if (*it != "trace.log") {
            EXPECT_GE(found->second.size(), 6000u) << *it;
            // The limit is tested before writing, so a backup can be at most one record over. With
            // 91 bytes the most is 6090.
            EXPECT_LT(found->second.size(), 6000u + 100u) << *it;
        }
        std::istringstream in(found->second);
        for (std::string text; std::getline(in, text);) {
            // The record separator, the bracketed date, then the fixed fields.
            ASSERT_TRUE(text.size() > 2 + kZeroDate.size() && text.compare(0, 2, "\x1e[") == 0 &&
                        dateAt(text, 2))
                << *it << ": " << text;
            const std::string rest = text.substr(2 + kZeroDate.size());
            int line = -1, t = -1, i = -1;
            // Three converted values are not enough as proof, since sscanf treats blanks loosely
            // and ignores what follows the last number. The text is therefore rebuilt below and
            // compared exactly.
            ASSERT_EQ(std::sscanf(rest.c_str(),
                                  "] -  MIN  -  -  - mt.cpp:work(%d) -  - thread %d record %d",
                                  &line, &t, &i),
                      3)
                << *it << ": " << text;
            ASSERT_EQ(rest, "] -  MIN  -  -  - mt.cpp:work(" + std::to_string(i) +
                                ") -  - thread " + std::to_string(t) + " record " +
                                std::to_string(i))
                << *it;
            // Both bounds are checked with ASSERT because t is used as an index right after.
            ASSERT_GE(t, 0);
            ASSERT_LT(t, kThreads);
            EXPECT_EQ(i, next[t]) << "thread " << t << " in " << *it;
            // Continuing from the number just seen means that a gap is reported once and not again
            // for each later record.
            next[t] = i + 1;
        }
    }
    // Catches records missing at the end of a thread's sequence, which the comparison inside the
    // loop cannot see.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kRecords) << "thread " << t;
}

// A program that runs twice on the same files: the second run goes on with
// the files of the first, rolling a full active file over before its first
// record; a handler that does not append starts its active file empty at the
// new run but keeps the backups, and a property change within a run reopens
// without truncating.
TEST_F(EndToEndTest, ASecondRunGoesOnWithTheFilesOfTheFirst) {
    const fs::path propsPath = dir_ / "wexlog.properties";
    const std::string restart = (dir_ / "restart").string();
    {
        // Two handlers of one family share the limits and the formatter. They differ in appending,
        // which only files.fresh turns off.
        std::ofstream(propsPath) << "run.className=lum_basiclogger\n"
                                    "run.level=DEBUG_MIN\n"
                                    "run.listenerNames=files.keep files.fresh\n"
                                    "files.className=lum_filehandler\n"
                                    "files.maxFiles=4\n"
                                    "files.maxFileSize=100\n"
                                    "files.formatterName=plain\n"
                                    "files.keep.fileName="
                                 << restart << "/keep.log\n"
                                 << "files.fresh.fileName=" << restart << "/fresh.log\n"
                                 << "files.fresh.appending=false\n"
                                    "plain.className=lum_basicformatter\n"
                                    "plain.dateTimeFormat=R\n"
                                    "plain.separator=|\n";
    }
    // A record such as R|run 1 record 0 takes 17 bytes with its line end, so six of them make 102
    // and the seventh rolls over. Nine records leave one backup of six and an active file of
    // three. The limits must match files.maxFiles and files.maxFileSize.
    Rotation keep(4, 100);
    Rotation fresh(4, 100);
    // Both models live across the runs, as the files on disk do. The toolkit is opened and closed
    // within each run.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Loses records 6 to 8 of the first run, which were still in the active file; the backup
        // with 0 to 5 stays. The other model appends instead: its 51 bytes take three more records
        // before it rolls over.
        if (run == 2) fresh.truncateActive();
        testing::internal::CaptureStderr();
        ASSERT_EQ(LumOpenToolkit(propsPath.c_str()), 1);
        LumObject* logger = LumGetObject("run.main", nullptr);
        ASSERT_NE(logger, nullptr);
        for (int i = 0; i < 9; ++i) {
            if (i == 4) {
                // Every property change closes the file; the next record reopens it.
                for (const char* name : {"files.keep", "files.fresh"}) {
                    LumObject* handler = LumGetObject(name, nullptr);
                    ASSERT_NE(handler, nullptr);
                    // Sets the value it already has, so the limits do not change. What matters is
                    // that the file is closed and reopened in the middle of a run, which the
                    // models do not treat as a new start.
                    LumSetObjProp(handler, "maxFiles", "4");
                    LumReleaseObject(handler);
                }
            }
            // Without file and function names the formatter writes no source fields, so just the
            // date text R and the message remain.
            LumLogDebugMin(logger, nullptr, nullptr, 0, "run %d record %d", LUM_PARM_INT, run,
                           LUM_PARM_INT, i, LUM_PARM_END);
            const std::string record =
                "R|run " + std::to_string(run) + " record " + std::to_string(i) + "\n";
            keep.add(record);
            fresh.add(record);
        }
        LumReleaseObject(logger);
        LumCloseToolkit();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        // Four names are offered, but only as many are used as the model has files. Both handlers
        // write into one directory, so their files are merged before comparing.
        Files expected = keep.files({"keep.log", "keep1.log", "keep2.log", "keep3.log"});
        const Files freshFiles =
            fresh.files({"fresh.log", "fresh1.log", "fresh2.log", "fresh3.log"});
        expected.insert(freshFiles.begin(), freshFiles.end());
        EXPECT_EQ(filesIn(restart), expected);
    }
}

}  // namespace
