// Tests of the file handler through the logging calls: rotation, leftover
// files, appending, permissions, failed rollovers, many threads on one file,
// and of the console handlers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumlog/lum_handler.h"
#include "output_fixture.h"

namespace {

namespace fs = std::filesystem;
using lumtest::Object;

using Files = std::map<std::string, std::string>;
using Props = std::vector<std::pair<const char*, const char*>>;

// This is the line that the layout set in chain gives for log(i): the literal "R" as date text,
// the separator, the message and a newline. The size limits in the tables are counted in these 8
// bytes, so i should stay below 10 there.
std::string rec(int i) {
    return "R|rec " + std::to_string(i) + "\n";  // 8 bytes for one digit
}

// Builds a formatter, a file handler and a logger for each test or table row. Records go from log
// through the logger to the handler, which formats them and writes the file; the tests then
// compare file contents byte for byte.
class FileHandlerTest : public lumtest::OutputTest {
 protected:
    // The references go back before the toolkit closes, which ends every object.
    void TearDown() override {
        // Released from user to used: the logger lists the handler as its listener, and the
        // handler works with the formatter.
        logger_.reset();
        handler_.reset();
        formatter_.reset();
        OutputTest::TearDown();
    }

    // A logger writing through a new file handler with a fixed record layout.
    void chain(const std::string& name, const Props& props) {
        // The date format "R" contains no conversion, so records carry no clock value and can be
        // compared exactly.
        formatter_ = object(name + ".fmt", "lum_basicformatter");
        LumSetObjProp(formatter_.get(), "separator", "|");
        LumSetObjProp(formatter_.get(), "dateTimeFormat", "R");
        handler_ = object(name + ".handler", "lum_filehandler");
        ASSERT_TRUE(formatter_ && handler_);
        LumSetObjProp(handler_.get(), "formatterName", (name + ".fmt").c_str());
        // Applied in the given order, which several tests rely on, for example to set permissions
        // before the file name or to give two file names in turn.
        for (const auto& [key, value] : props) LumSetObjProp(handler_.get(), key, value);
        logger_ = object(name + ".logger", "lum_basiclogger");
        ASSERT_NE(logger_, nullptr);
        // The handler is attached last, when all its properties are set.
        LumAddListener(logger_.get(), handler_.get());
    }
    // The parameters are type and value pairs, and LUM_PARM_END must close the list.
    void log(int i) { LumLogText(logger_.get(), "rec %d", LUM_PARM_INT, i, LUM_PARM_END); }
    // The cast is unchecked and fits only handlers of class lum_filehandler, as made by chain.
    LumFileHandlerVars* vars() { return static_cast<LumFileHandlerVars*>(handler_->vars); }
    std::string in(const char* name) { return (root_ / name).string(); }

    Object formatter_;
    Object handler_;
    Object logger_;
};

TEST_F(FileHandlerTest, RotationTable) {
    struct Case {
        const char* label;
        const char* fileName;
        Props props;
        Files before;  // files present before the first record
        int records;
        // The complete expected content of the directory, so a surplus backup fails the row as
        // well.
        Files after;
    };
    // Longer than the limit of 20 used with it and without a newline, so it must move as a block
    // and not by records.
    const std::string old30(30, 'o');
    // The size is compared before a record is written. With a limit of 20, two records make 16
    // bytes and the third still goes in; at 24 the fourth rolls first. With a limit of 8, one
    // record already fills the file. maxFiles counts the active file, so 3 means two backups and
    // the oldest is dropped. A base name ending in a digit gets an underscore, which keeps
    // trace1_.log apart from the first backup of trace.log. In the gap row only gap1.log is free,
    // so the later backups stay where they are.
    const Case cases[] = {
        {"size 20, three files",
         "trace.log",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {},
         6,
         {{"trace.log", rec(4) + rec(5) + rec(6)}, {"trace1.log", rec(1) + rec(2) + rec(3)}}},
        {"no extension, the oldest backup goes",
         "agentlog",
         {{"maxFiles", "3"}, {"maxFileBytes", "8"}},
         {},
         4,
         {{"agentlog", rec(4)}, {"agentlog1", rec(3)}, {"agentlog2", rec(2)}}},
        {"digits ending the name are kept apart",
         "trace1.log",
         {{"maxFiles", "3"}, {"maxFileBytes", "8"}},
         {},
         3,
         {{"trace1_.log", rec(3)}, {"trace1_1.log", rec(2)}, {"trace1_2.log", rec(1)}}},
        {"size 0 rolls before every record",
         "zero.log",
         {{"maxFiles", "3"}, {"maxFileSize", "0"}},
         {},
         3,
         {{"zero.log", rec(3)}, {"zero1.log", rec(2)}, {"zero2.log", rec(1)}}},
        {"size 1 rolls before every record",
         "one.log",
         {{"maxFiles", "2"}, {"maxFileSize", "1"}},
         {},
         3,
         {{"one.log", rec(3)}, {"one1.log", rec(2)}}},
        {"a negative size never rolls",
         "neg.log",
         {{"maxFiles", "3"}, {"maxFileSize", "-1"}},
         {},
         3,
         {{"neg.log", rec(1) + rec(2) + rec(3)}}},
        {"one file never rolls",
         "single.log",
         {{"maxFiles", "1"}, {"maxFileSize", "8"}},
         {},
         3,
         {{"single.log", rec(1) + rec(2) + rec(3)}}},
        {"leftover oversize file is rolled first",
         "left.log",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {{"left.log", old30}},
         2,
         {{"left.log", rec(1) + rec(2)}, {"left1.log", old30}}},
        {"leftover below the size is appended to",
         "small.log",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {{"small.log", "old\n"}},
         2,
         {{"small.log", "old\n" + rec(1) + rec(2)}}},
        {"without appending the first open truncates",
         "trunc.log",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}, {"appending", "false"}},
         {{"trunc.log", old30}},
         2,
         {{"trunc.log", rec(1) + rec(2)}}},
        {"a free backup slot stops the shift",
         "gap.log",
         {{"maxFiles", "4"}, {"maxFileSize", "8"}},
         {{"gap.log", rec(1)}, {"gap2.log", "keep\n"}, {"gap3.log", "keep too\n"}},
         1,
         {{"gap.log", rec(1)},
          {"gap1.log", rec(1)},
          {"gap2.log", "keep\n"},
          {"gap3.log", "keep too\n"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row has a directory of its own, because the final comparison covers everything in
        // it.
        const fs::path directory = root_ / ("case" + std::to_string(n));
        fs::create_directories(directory);
        for (const auto& [name, content] : c.before) lumtest::writeFile(directory / name, content);
        Props props = c.props;
        // Kept in a named string because props stores bare pointers; it has to live until chain
        // has passed the text on.
        const std::string fileName = (directory / c.fileName).string();
        // Put first, so the handler has its file name before the row's limits arrive.
        props.insert(props.begin(), {"fileName", fileName.c_str()});
        chain("rot" + std::to_string(n), props);
        for (int i = 1; i <= c.records; ++i) log(i);
        LumFileHandlerFClose(handler_.get());
        // The map comparison checks names and contents together. Leftovers from before the first
        // record appear in it too, under the name they should have by then.
        EXPECT_EQ(lumtest::filesIn(directory), c.after);
        ++n;
    }
}

TEST_F(FileHandlerTest, PropertyChangesReopenWithoutTruncating) {
    const std::string name = in("keep.log");
    // With appending off, the first open truncates. The test shows that this applies once and not
    // to later opens of the same handler.
    chain("keep", {{"fileName", name.c_str()}, {"appending", "false"}});
    log(1);
    // Every property change closes the file; the reopen must append.
    LumSetObjProp(handler_.get(), "maxFiles", "3");
    log(2);
    LumSetObjProp(handler_.get(), "maxFileBytes", "100000");
    log(3);
    // Had either reopen truncated the file, rec(1) or both earlier records would be missing.
    EXPECT_EQ(lumtest::readFile(name), rec(1) + rec(2) + rec(3));
}

TEST_F(FileHandlerTest, FileEncodingConvertsRecords) {
    const std::string name = in("encoded.log");
    chain("latin1", {{"fileName", name.c_str()}, {"fileEncoding", "ISO-8859-1"}});
    // Both the format text and the inserted string contain UTF-8 sequences of two bytes. Each must
    // become one byte: c3 a9 turns into e9, and c3 bc into fc.
    LumLogText(logger_.get(), "caf\xc3\xa9 %s", LUM_PARM_STRING, "\xc3\xbc", LUM_PARM_END);
    EXPECT_EQ(lumtest::readFile(name), "R|caf\xe9 \xfc\n");
}

TEST_F(FileHandlerTest, DeletedActiveFileIsCreatedAgain) {
    const std::string name = in("gone.log");
    chain("gone", {{"fileName", name.c_str()}});
    log(1);
    // A descriptor opened earlier would stay usable after this, and a record written through it
    // would be lost with the nameless file. The handler has to notice that the name is gone.
    fs::remove(name);
    log(2);
    EXPECT_EQ(lumtest::readFile(name), rec(2));
}

TEST_F(FileHandlerTest, MovedActiveFileIsLeftAtTheNextRecord) {
    const std::string name = in("moved.log");
    chain("moved", {{"fileName", name.c_str()}});
    log(1);
    fs::rename(name, root_ / "moved-away.log");
    log(2);
    // Writing on through the old descriptor would put the second record into moved-away.log. The
    // two checks together show that each record is in the file that had the name at the time.
    EXPECT_EQ(lumtest::readFile(name), rec(2));
    EXPECT_EQ(lumtest::readFile(root_ / "moved-away.log"), rec(1));
}

TEST_F(FileHandlerTest, Permissions) {
    // A known mask makes the expected modes independent of the environment. It is process-wide, so
    // the old one is put back at the end.
    const mode_t saved = ::umask(022);
    struct Case {
        const char* label;
        const char* filePermission;
        const char* dirPermission;
        mode_t fileMode;
        mode_t dirMode;
        const char* report;  // expected in the error output, or none
    };
    // The default directory mode 0771 keeps its group write bit although the mask 022 would clear
    // it, so the mask must not reduce the configured modes. Permission texts are read as octal
    // with or without the leading zero. A symbolic text is reported and the default stays.
    const Case cases[] = {
        {"defaults", nullptr, nullptr, 0744, 0771, nullptr},
        {"octal texts", "0644", "0700", 0644, 0700, nullptr},
        {"without a leading zero", "600", "750", 0600, 0750, nullptr},
        {"symbolic text keeps the mode", "rw-r--r--", nullptr, 0744, 0771,
         "LUMMP0074W The value rw-r--r-- is not a valid file permission mask for file handler "
         "perm3.handler."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Neither "made" nor "sub" exists yet, so the handler has to create the directories
        // itself.
        const fs::path directory = root_ / ("made" + std::to_string(n)) / "sub";
        const std::string name = (directory / "p.log").string();
        Props props;
        // Properties without a value in the row are not set at all, which leaves the defaults in
        // force. The file name follows the permissions.
        if (c.filePermission != nullptr) props.emplace_back("filePermission", c.filePermission);
        if (c.dirPermission != nullptr) props.emplace_back("dirPermission", c.dirPermission);
        props.emplace_back("fileName", name.c_str());
        // The capture starts before chain because the refused permission text is set there.
        testing::internal::CaptureStderr();
        chain("perm" + std::to_string(n), props);
        log(1);
        const std::string reported = testing::internal::GetCapturedStderr();
        if (c.report != nullptr) {
            EXPECT_NE(reported.find(c.report), std::string::npos) << reported;
        }
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // The mask 07777 drops the file type from st_mode and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.fileMode);
        ASSERT_EQ(::stat(directory.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.dirMode);
        ++n;
    }
    ::umask(saved);
}

TEST_F(FileHandlerTest, ConfigurationReports) {
    struct Case {
        Props props;
        const char* report;
    };
    // 257 characters with the slash, above the limit of 255.
    const std::string overlong = "/" + std::string(256, 'n');
    const std::string usable = in("x");
    // Several expected texts contain the handler name, which is built from the row number, so
    // moving or inserting rows changes them. In the last row a valid name is followed by the
    // overlong one. That row has to stay last, because the checks after the loop look at its
    // handler.
    const Case cases[] = {
        {{{"maxFiles", "-3"}},
         "LUMFH0077W Property 'maxFiles' will be ignored for file handler cfg0.handler, because "
         "the value -3 is not greater than zero."},
        {{{"maxFileBytes", "-5"}},
         "LUMFH0078W Property 'maxFileBytes' will be ignored for file handler 'cfg1.handler', "
         "because the value -5 is not greater than zero."},
        {{{"maxFiles", "1"}, {"maxFileBytes", "10"}},
         "LUMFH0079W Property 'maxFileBytes' will be ignored for file handler 'cfg2.handler', "
         "because property 'maxFiles' is set to 1."},
        {{{"fileName", ""}},
         "LUMBC04E Property 'fileName' will be ignored for 'cfg3.handler' because the value is "
         "empty or blank."},
        {{{"fileEncoding", "no-such-codeset"}},
         "LUMFH0036W Could not load codeset no-such-codeset. Logged text will be stored in "
         "UTF-8 encoding instead."},
        {{{"fileName", usable.c_str()}, {"fileName", overlong.c_str()}},
         "LUMBC0031E Property 'fileName' must be 255 characters or less."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        testing::internal::CaptureStderr();
        chain("cfg" + std::to_string(n), c.props);
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_NE(reported.find(c.report), std::string::npos) << reported;
        ++n;
    }
    // The handler whose name was refused has no file and writes nothing.
    EXPECT_EQ(vars()->path, nullptr);
    log(1);
}

TEST_F(FileHandlerTest, FailedRolloverKeepsEveryFileAndWaitsBeforeTrying) {
    const std::string name = in("fail.log");
    // One record fills the 8 bytes, so the second one asks for a rollover. Three files mean two
    // backup slots, fail1.log and fail2.log.
    chain("fail", {{"fileName", name.c_str()}, {"maxFiles", "3"}, {"maxFileBytes", "8"}});
    // Both backup slots are taken by directories that cannot be removed.
    fs::create_directories(root_ / "fail1.log" / "inside");
    fs::create_directories(root_ / "fail2.log" / "inside");
    log(1);
    testing::internal::CaptureStderr();
    log(2);
    log(3);
    const std::string reported = testing::internal::GetCapturedStderr();
    // The records that should have gone to a new file are appended to the old one, which may grow
    // past its limit while rollover is impossible.
    EXPECT_EQ(lumtest::readFile(name), rec(1) + rec(2) + rec(3));
    EXPECT_TRUE(fs::is_directory(root_ / "fail1.log" / "inside"));
    EXPECT_TRUE(fs::is_directory(root_ / "fail2.log" / "inside"));
    // A nonzero value marks the handler as waiting for its next attempt.
    EXPECT_GT(vars()->rolloverRetryAt, 0);
    // Reported once: the next records do not try again within the minute.
    std::size_t reports = 0;
    // Counts newlines, one for each reported line.
    for (std::size_t at = reported.find('\n'); at != std::string::npos;
         at = reported.find('\n', at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 1u) << reported;

    // A minute later, with the obstacle gone, the rollover goes ahead.
    fs::remove_all(root_ / "fail2.log");
    fs::remove_all(root_ / "fail1.log");
    // Clearing the field stands for the minute going by, so the test need not sleep.
    vars()->rolloverRetryAt = 0;
    log(4);
    EXPECT_EQ(lumtest::readFile(name), rec(4));
    // The file that grew too large moves as a whole, all 24 bytes of it, and the new one starts
    // with the current record.
    EXPECT_EQ(lumtest::readFile(root_ / "fail1.log"), rec(1) + rec(2) + rec(3));
    EXPECT_EQ(vars()->rolloverRetryAt, 0);
}

TEST_F(FileHandlerTest, HandlerThatCannotWriteAndFeedsTheErrorLoggerDoesNotRecurse) {
    // A regular file stands where a directory is needed, so opening anything below it fails
    // regardless of the user's rights.
    lumtest::writeFile(root_ / "plain-file", "x");
    const std::string name = (root_ / "plain-file" / "cannot.log").string();
    chain("reent", {{"fileName", name.c_str()}});
    Object errorLogger(LumGetObject(LUM_ERROR_LOGGER_NAME, nullptr));
    ASSERT_NE(errorLogger, nullptr);
    // Closes the loop: the handler's own failure reports go to the error logger, which passes them
    // to the same failing handler.
    LumAddListener(errorLogger.get(), handler_.get());
    testing::internal::CaptureStderr();
    log(1);
    log(2);
    const std::string reported = testing::internal::GetCapturedStderr();
    // Detached again before the expectations, so later reports do not return to this handler.
    LumRemListener(errorLogger.get(), handler_.get());
    // Each failure is told, the nested reports go to standard error once each.
    EXPECT_NE(reported.find("LUMFH0032E"), std::string::npos) << reported;
    std::size_t lines = 0;
    for (const char c : reported) lines += c == '\n' ? 1 : 0;
    EXPECT_GT(lines, 0u);
    // The exact number of lines is left open. Two records may cause a few reports, while unchecked
    // recursion would go far beyond 20 or exhaust the stack.
    EXPECT_LT(lines, 20u) << reported;
}

using FileHandlerThreaded = FileHandlerTest;

TEST_F(FileHandlerThreaded, ManyThreadsWriteEveryRecordWholeAndOnce) {
    const std::string name = in("threads.log");
    // 3200 records of about 70 bytes come to roughly 230 kB, far below this limit, so the file is
    // never rolled and one read finds them all.
    chain("threads", {{"fileName", name.c_str()}, {"maxFileBytes", "100000000"}});
    constexpr int kThreads = 8;
    constexpr int kRecords = 400;
    // Makes each record long enough for interleaved writes to show as broken lines.
    const std::string payload(60, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other captures are
        // references to objects that outlive the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRecords; ++i) {
                LumLogText(logger_.get(), "t%d r%d %s", LUM_PARM_INT, t, LUM_PARM_INT, i,
                           LUM_PARM_STRING, payload.c_str(), LUM_PARM_END);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    LumFileHandlerFClose(handler_.get());

    // A multiset keeps duplicates, so a record written twice gives a count of 2 and does not
    // vanish as it would in a set.
    std::multiset<std::string> lines;
    std::istringstream content(lumtest::readFile(name));
    for (std::string line; std::getline(content, line);) lines.insert(line);
    // The total together with a count of one for each expected line leaves no room for stray or
    // broken lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRecords; ++i) {
            const std::string expected =
                "R|t" + std::to_string(t) + " r" + std::to_string(i) + " " + payload;
            ASSERT_EQ(lines.count(expected), 1u) << expected;
        }
    }
}

// Between rounds of records from several threads and several processes the
// file is moved away or removed (its content taken first): every record is
// found whole and once, in the file that had the name when it was written.
TEST_F(FileHandlerThreaded, RemovedOrMovedFileNeverSwallowsARecord) {
    const std::string name = in("shared.log");
    chain("shared", {{"fileName", name.c_str()}, {"maxFileBytes", "100000000"}});
    constexpr int kThreads = 4;
    constexpr int kProcesses = 3;
    constexpr int kRounds = 12;
    constexpr int kRecords = 25;
    auto logRound = [this](int writer, int round) {
        for (int i = 0; i < kRecords; ++i) {
            LumLogText(logger_.get(), "w%d r%d i%d", LUM_PARM_INT, writer, LUM_PARM_INT, round,
                       LUM_PARM_INT, i, LUM_PARM_END);
        }
    };
    // The processes are forked before any thread runs; each logs one round
    // per byte it is sent and answers with a byte when the round is written.
    struct Child {
        // The parent's side of one process: go is the write end that starts a round, and done is
        // the read end that delivers the answer.
        pid_t pid;
        int go;
        int done;
    };
    std::vector<Child> children;
    for (int p = 0; p < kProcesses; ++p) {
        int go[2];
        int done[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(done), 0);
        // Only the calling thread exists in a forked child. A mutex held by any other thread at
        // this moment would stay locked there for good, which is why the threads come later.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            ::close(done[0]);
            // The earlier children's pipe ends stay with the parent alone, so
            // that each child sees the end of its own input.
            for (const Child& earlier : children) {
                ::close(earlier.go);
                ::close(earlier.done);
            }
            char round = 0;
            // The byte itself is the round number. When the parent closes its end, read returns 0
            // and the child leaves the loop.
            while (::read(go[0], &round, 1) == 1) {
                // The children take writer numbers 4 to 6, after the threads' 0 to 3, so no two
                // writers produce the same line.
                logRound(kThreads + p, round);
                // _exit ends the child without running the test framework's or the library's
                // cleanup, which belongs to the parent.
                if (::write(done[1], &round, 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(done[1]);
        children.push_back({pid, go[1], done[0]});
    }

    std::string taken;
    for (int round = 0; round < kRounds; ++round) {
        const char byte = static_cast<char>(round);
        // The children are started before the threads, so that both kinds of writer can work on
        // the file during the same round.
        for (const Child& child : children) ASSERT_EQ(::write(child.go, &byte, 1), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(logRound, t, round);
        for (auto& thread : threads) thread.join();
        for (const Child& child : children) {
            char answer = 0;
            // Once the threads are joined and all answers are in, nobody is writing. Otherwise a
            // record could arrive between reading the file and removing it below, and be lost.
            ASSERT_EQ(::read(child.done, &answer, 1), 1);
        }
        // Rounds 0, 2, 4 and so on move the file, the others remove it, so each way of losing the
        // name occurs six times. The next round has to start a new file under the old name.
        if (round % 2 == 0) {
            fs::rename(name, root_ / ("moved" + std::to_string(round) + ".txt"));
        } else {
            taken += lumtest::readFile(name);
            fs::remove(name);
        }
    }
    for (const Child& child : children) {
        ::close(child.go);
        int status = 0;
        // The child sees the end of its input because its go pipe was just closed, so this wait
        // comes to an end. A nonzero status would mean that it could not send an answer.
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::close(child.done);
    }
    // The moved files are read only now, so a record that reached one of them after the move would
    // still be counted in the total.
    for (int round = 0; round < kRounds; round += 2) {
        taken += lumtest::readFile(root_ / ("moved" + std::to_string(round) + ".txt"));
    }

    std::multiset<std::string> lines;
    std::istringstream content(taken);
    for (std::string line; std::getline(content, line);) lines.insert(line);
    // (4 + 3) writers * 12 rounds * 25 records = 2100 lines.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>((kThreads + kProcesses) * kRounds * kRecords));
    for (int writer = 0; writer < kThreads + kProcesses; ++writer) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kRecords; ++i) {
                const std::string expected = "R|w" + std::to_string(writer) + " r" +
                                             std::to_string(round) + " i" + std::to_string(i);
                ASSERT_EQ(lines.count(expected), 1u) << expected;
            }
        }
    }
}

TEST_F(FileHandlerTest, ConsoleHandlersPrintRecordsOnTheirStreams) {
    struct Case {
        const char* className;
        bool toStdout;
    };
    const Case cases[] = {{"lum_consolehandler", true}, {"lum_stderrhandler", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        const std::string prefix = "con" + std::to_string(n++);
        // Built by hand because chain makes a file handler. The second round replaces the three
        // references of the first.
        formatter_ = object(prefix + ".fmt", "lum_basicformatter");
        LumSetObjProp(formatter_.get(), "separator", "|");
        LumSetObjProp(formatter_.get(), "dateTimeFormat", "D");
        handler_ = object(prefix + ".handler", c.className);
        LumSetObjProp(handler_.get(), "formatterName", (prefix + ".fmt").c_str());
        logger_ = object(prefix + ".logger", "lum_basiclogger");
        LumAddListener(logger_.get(), handler_.get());
        // Both streams are captured in each round, so the test can also show that nothing reached
        // the other one.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LumLogText(logger_.get(), "hello %s", LUM_PARM_STRING, "there", LUM_PARM_END);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // The flag picks which captured text must hold the record; the next line requires the
        // opposite stream to be empty.
        EXPECT_EQ(c.toStdout ? out : err, "D|hello there\n");
        EXPECT_EQ(c.toStdout ? err : out, "");
    }
}

}  // namespace
