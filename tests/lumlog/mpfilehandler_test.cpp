// Tests of the multi-process file handler and its semaphore: rollover by
// copy, failed rollovers, semaphore keys, many processes on one file and a
// semaphore holder that never lets go.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumlog/cx_sem.h"
#include "lumlog/lum_handler.h"
#include "output_fixture.h"

namespace {

namespace fs = std::filesystem;
using lumtest::Object;
using Clock = std::chrono::steady_clock;

using Files = std::map<std::string, std::string>;
using Props = std::vector<std::pair<const char*, const char*>>;

// Far more than the children need, so that only one that hangs reaches it.
constexpr auto kChildTimeout = std::chrono::seconds(120);

// The line one call of log() leaves in the file. The "R" comes from the date format and the "|"
// from the separator, both set in chain(), so those settings and this text must change together.
std::string rec(int i) {
    return "R|rec " + std::to_string(i) + "\n";  // 8 bytes for one digit
}

// Both ends are included: recs(4, 6) is three records, 24 bytes.
std::string recs(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += rec(i);
    return text;
}

// Waits for a child within the bound; one that overstays is killed. The exit
// status, or -1 when it did not end by itself.
int waitChild(pid_t pid, Clock::duration bound = kChildTimeout) {
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child is running, which lets the loop look at the deadline
        // between polls.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal also gives -1, since it has no exit status. The stuck holder
        // test counts on this.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Children a failed assertion left running are killed and reaped.
struct Reaper {
    std::vector<pid_t> pids;
    // An ASSERT returns from the test at once, past any explicit wait; this destructor still runs
    // and leaves no child behind.
    ~Reaper() {
        for (const pid_t pid : pids) {
            // Entries already waited for hold -1, and kill() with -1 signals every process the
            // user may signal, with 0 the whole process group. Neither may ever reach the call
            // below.
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The exit status as waitChild gives it; the child is then no longer ours.
    int wait(std::size_t at) {
        const int status = waitChild(pids[at]);
        // Marks the entry as done, so the destructor cannot signal a process that has since been
        // given the same number.
        pids[at] = -1;
        return status;
    }
};

// Asks the system and not the handler, so it shows whether the set is really there. A removed id
// makes IPC_STAT fail.
bool semExists(int id) {
    semid_ds status{};
    return ::semctl(id, 0, IPC_STAT, &status) == 0;
}

// Holds one chain of formatter, handler and logger together with the semaphore key that the
// handler uses. System V semaphores outlive the process that made them, so the fixture has to
// remove the keyed set itself. The handler's variables are open to the tests, which compare them
// with what the system reports.
class MultiProcTest : public lumtest::OutputTest {
 protected:
    // The key is built from the low 16 bits of the process id, shifted by four: process 1 gets
    // 0x4D500010. The largest result, 0x4D5FFFF0, is still a positive int, so its decimal text
    // reads back as the same number.
    void SetUp() override {
        OutputTest::SetUp();
        // Keys of this test run only, so that parallel runs do not meet.
        key_ = 0x4D500000 + ((static_cast<int>(::getpid()) & 0xFFFF) << 4);
        keyText_ = std::to_string(key_);
    }
    void TearDown() override {
        // Released from the user down to what it uses, and before the base fixture tears down,
        // because the members themselves would live on until the fixture is destroyed.
        logger_.reset();
        handler_.reset();
        formatter_.reset();
        OutputTest::TearDown();
        // Without IPC_CREAT this only looks the set up, and gives a negative result when the test
        // never made one. Closing a handler leaves a keyed set in place, so this is where it goes.
        const int id = ::semget(static_cast<key_t>(key_), 0, 0);
        if (id >= 0) ::semctl(id, 0, IPC_RMID);
    }

    // A logger writing through a new multi-process handler on the test's key.
    void chain(const std::string& name, const Props& props) {
        // Object names are built from the given name, so a test that calls this repeatedly passes
        // a different one each time.
        formatter_ = object(name + ".fmt", "lum_basicformatter");
        LumSetObjProp(formatter_.get(), "separator", "|");
        // A date format of plain text makes the field constant, so whole expected files can be
        // written out in the tables.
        LumSetObjProp(formatter_.get(), "dateTimeFormat", "R");
        handler_ = object(name + ".handler", "lum_multiproc_filehandler");
        ASSERT_TRUE(formatter_ && handler_);
        // The handler is tied to its formatter by name, not by pointer, so this must match the
        // name used above.
        LumSetObjProp(handler_.get(), "formatterName", (name + ".fmt").c_str());
        LumSetObjProp(handler_.get(), "MPFileSemKey", keyText_.c_str());
        // Set after the defaults, so a test can override them; one replaces the semaphore key this
        // way.
        for (const auto& [k, value] : props) LumSetObjProp(handler_.get(), k, value);
        logger_ = object(name + ".logger", "lum_basiclogger");
        ASSERT_NE(logger_, nullptr);
        LumAddListener(logger_.get(), handler_.get());
    }
    // The variable arguments are pairs of a type tag and a value, closed by LUM_PARM_END. The tag
    // must match the C type that is passed.
    void log(int i) { LumLogText(logger_.get(), "rec %d", LUM_PARM_INT, i, LUM_PARM_END); }
    LumFileHandlerVars* vars() { return static_cast<LumFileHandlerVars*>(handler_->vars); }
    std::string in(const std::string& name) { return (root_ / name).string(); }

    int key_ = 0;
    std::string keyText_;
    Object formatter_;
    Object handler_;
    Object logger_;
};

TEST_F(MultiProcTest, RolloverCopiesIntoBackupOneAndEmptiesTheActiveFile) {
    struct Case {
        const char* label;
        Props props;
        Files before;
        int records;
        // Compared with the whole directory, so a stray or missing file fails as surely as a wrong
        // text.
        Files after;
    };
    // Thirty bytes are already past the limit of 20, so the first record has to roll the file.
    const std::string old30(30, 'o');
    // The size is checked before a record is written. With a limit of 20 and 8-byte records, two
    // make 16 and the third still goes in, making 24; the fourth finds the file full and rolls it.
    // So six records split three and three. maxFiles counts the active file too: 3 keeps two
    // backups, and 1 leaves nowhere to roll to, so the file just grows. In the last row mp1.log is
    // missing, so the active file fills that gap and the older backups stay put.
    const Case cases[] = {
        {"one rollover",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {},
         6,
         {{"mp.log", recs(4, 6)}, {"mp1.log", recs(1, 3)}}},
        {"backups shift",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {},
         9,
         {{"mp.log", recs(7, 9)}, {"mp1.log", recs(4, 6)}, {"mp2.log", recs(1, 3)}}},
        {"the oldest backup goes",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {},
         12,
         {{"mp.log", recs(10, 12)}, {"mp1.log", recs(7, 9)}, {"mp2.log", recs(4, 6)}}},
        {"size 0: a file per record, no empty backup",
         {{"maxFiles", "5"}, {"maxFileSize", "0"}},
         {},
         3,
         {{"mp.log", rec(3)}, {"mp1.log", rec(2)}, {"mp2.log", rec(1)}}},
        {"one file grows",
         {{"maxFiles", "1"}, {"maxFileSize", "20"}},
         {},
         6,
         {{"mp.log", recs(1, 6)}}},
        {"a leftover full file rolls first",
         {{"maxFiles", "3"}, {"maxFileSize", "20"}},
         {{"mp.log", old30}},
         1,
         {{"mp.log", rec(1)}, {"mp1.log", old30}}},
        {"a free slot ends the shift",
         {{"maxFiles", "4"}, {"maxFileSize", "20"}},
         {{"mp.log", old30}, {"mp2.log", "two\n"}, {"mp3.log", "three\n"}},
         1,
         {{"mp.log", rec(1)}, {"mp1.log", old30}, {"mp2.log", "two\n"}, {"mp3.log", "three\n"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own directory, so the listing at the end holds nothing from another
        // case.
        const fs::path dir = root_ / ("case" + std::to_string(n));
        fs::create_directories(dir);
        for (const auto& [file, content] : c.before) lumtest::writeFile(dir / file, content);
        Props props = c.props;
        // Props stores bare pointers, so this string has to live until chain() has set the
        // properties.
        const std::string name = (dir / "mp.log").string();
        props.emplace_back("fileName", name.c_str());
        chain("rot" + std::to_string(n), props);
        for (int i = 1; i <= c.records; ++i) log(i);
        EXPECT_EQ(lumtest::filesIn(dir), c.after);
        ++n;
    }
}

// Returns the same text for any event, so the file shows only how many records were written and
// what came between them.
char* fencedRecord(LumObject*, LumEvent*) {
    return ZelStringDup("record\n");
}
char* fencedHeader(LumObject*) {
    return ZelStringDup("HEADER\n");
}
char* fencedTrailer(LumObject*) {
    return ZelStringDup("TRAILER\n");
}

TEST_F(MultiProcTest, NeitherHeaderNorTrailerEvenAcrossPropertyChanges) {
    // Registers a formatter class whose header and trailer would be plain to see in the file if
    // the handler asked for them.
    ASSERT_EQ(LumAddFormatterClass("mptest_fenced", nullptr, nullptr, nullptr, nullptr,
                                   fencedRecord, fencedHeader, fencedTrailer, nullptr),
              1);
    const std::string name = in("fenced.log");
    chain("fenced", {{"fileName", name.c_str()}});
    Object fenced(LumGetObject("fenced.ffmt", "mptest_fenced"));
    ASSERT_NE(fenced, nullptr);
    // From here the file is opened three times and closed in three ways: by a property change, by
    // a direct call and by the end of the handler. Each is an occasion on which a header or
    // trailer could slip in.
    LumSetObjProp(handler_.get(), "formatterName", "fenced.ffmt");
    log(1);
    LumSetObjProp(handler_.get(), "maxFiles", "5");  // closes the file
    log(2);
    LumMultiProcFileHandlerFClose(handler_.get());
    log(3);
    // The end of the handler is the last chance for a trailer, so the file is read only
    // afterwards.
    handler_.reset();
    logger_.reset();
    EXPECT_EQ(lumtest::readFile(name), "record\nrecord\nrecord\n");
}

TEST_F(MultiProcTest, FailedShiftKeepsEveryFileAndWaitsBeforeTrying) {
    struct Case {
        const char* label;
        const char* maxFiles;
        Files backups;         // files before, besides the active one
        const char* obstacle;  // a directory that cannot be removed
        Files afterRetry;      // once the obstacle is gone
    };
    const std::string old30(30, 'o');
    // The shift starts at the oldest backup. With maxFiles 3, fail2.log must go before fail1.log
    // can take its name, and only then can the active file be moved. A failure at that first step
    // therefore leaves the rest untouched, and records keep going to the full active file.
    const Case cases[] = {
        {"the oldest cannot be removed",
         "3",
         {{"fail1.log", "one\n"}},
         "fail2.log",
         {{"fail.log", rec(3)}, {"fail1.log", old30 + rec(1) + rec(2)}, {"fail2.log", "one\n"}}},
        {"deeper",
         "4",
         {{"fail1.log", "one\n"}, {"fail2.log", "two\n"}},
         "fail3.log",
         {{"fail.log", rec(3)},
          {"fail1.log", old30 + rec(1) + rec(2)},
          {"fail2.log", "one\n"},
          {"fail3.log", "two\n"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path dir = root_ / ("case" + std::to_string(n));
        // A directory with something in it can be neither removed by a plain remove nor replaced
        // by a renamed file. Unlike permission bits, this stops a privileged user too.
        fs::create_directories(dir / c.obstacle / "inside");
        lumtest::writeFile(dir / "fail.log", old30);
        for (const auto& [file, content] : c.backups) lumtest::writeFile(dir / file, content);
        const std::string name = (dir / "fail.log").string();
        chain("fail" + std::to_string(n),
              {{"fileName", name.c_str()}, {"maxFiles", c.maxFiles}, {"maxFileSize", "20"}});
        testing::internal::CaptureStderr();
        log(1);
        log(2);
        const std::string reported = testing::internal::GetCapturedStderr();
        // Nothing moved, nothing lost, and tried only once.
        Files expected = c.backups;
        // The active file was full at 30 bytes from the start, yet both records are added to it,
        // since the rollover they called for could not be done.
        expected["fail.log"] = old30 + rec(1) + rec(2);
        fs::remove_all(dir / c.obstacle / "inside");
        fs::remove(dir / c.obstacle);
        EXPECT_EQ(lumtest::filesIn(dir), expected);
        EXPECT_GT(vars()->rolloverRetryAt, 0);
        // Two records met the obstacle but only one line was reported: the second came within the
        // waiting time and did not try.
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
        // A minute later, with the obstacle gone, the rollover goes ahead.
        vars()->rolloverRetryAt = 0;
        // Clearing the retry time spares the test a real wait. The record now finds the way free:
        // fail1.log moves up to fail2.log, the active file becomes fail1.log, and record 3 starts
        // a new one.
        log(3);
        EXPECT_EQ(lumtest::filesIn(dir), c.afterRetry);
        EXPECT_EQ(vars()->rolloverRetryAt, 0);
        ++n;
    }
}

TEST_F(MultiProcTest, BackupThatCannotBeCreatedLeavesTheActiveFile) {
    const std::string name = in("nofd.log");
    chain("nofd", {{"fileName", name.c_str()}, {"maxFiles", "3"}, {"maxFileSize", "20"}});
    // Three records make 24 bytes, past the limit of 20, so the fourth will call for a rollover.
    for (int i = 1; i <= 3; ++i) log(i);
    // No descriptor is left for backup 1: the open fails as a full disk or a
    // closed directory would make it fail.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup() returns the lowest free descriptor, so all numbers below it are in use. Taking that
    // number as the limit leaves none to open, while files already open keep working.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    // Both captures start before the limit is lowered, because they need descriptors of their own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    log(4);
    // Raised again before the captured text is fetched, since reading it back opens a file.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string reported = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string backup = in("nofd1.log");
    EXPECT_NE(printed.find("ERR opening " + backup + " pre rollover\n"), std::string::npos)
        << printed;
    EXPECT_NE(reported.find("LUMMP0073W Could not write to the backup log file " + backup +
                            " during log file rollover."),
              std::string::npos)
        << reported;
    // Record 4 went into the active file although it was full, and no empty backup was left
    // behind.
    EXPECT_EQ(lumtest::filesIn(root_), (Files{{"nofd.log", recs(1, 4)}}));
}

TEST_F(MultiProcTest, KeyedSemaphoreIsSharedFreeAndStays) {
    chain("keyed", {{"fileName", in("k.log").c_str()}});
    log(1);
    ASSERT_TRUE(vars()->semOpen);
    EXPECT_EQ(vars()->semKey, key_);
    // Looks the set up by key, apart from the handler, to show that both arrive at the same id.
    const int id = ::semget(static_cast<key_t>(key_), 0, 0);
    EXPECT_EQ(id, vars()->sem.id);
    semid_ds status{};
    ASSERT_EQ(::semctl(id, 0, IPC_STAT, &status), 0);
    // Reading and changing are open to owner, group and others, so processes of different users
    // can share one log.
    EXPECT_EQ(status.sem_perm.mode & 0777, 0666u);
    // This time stays 0 until the first semop on a set, so a nonzero value shows that the
    // semaphore has been used.
    EXPECT_NE(status.sem_otime, 0);
    // A count of 1 means free: the handler gave the semaphore back after writing its record.
    EXPECT_EQ(::semctl(id, 0, GETVAL), 1);
    // A second handler of the key shares the set; closing leaves it in place.
    CxSem other{-1, 0};
    ASSERT_TRUE(CxStatusOk(CxSemOpen(&other, key_)));
    EXPECT_EQ(other.id, id);
    LumMultiProcFileHandlerFClose(handler_.get());
    EXPECT_TRUE(semExists(id));
    EXPECT_EQ(CxSemOpen(nullptr, key_).code, CX_SEM_ERR_MISSING_OUTPUT);

    // A set removed from the system is made again, and no record is lost.
    log(2);
    // Removes the set while the handler still keeps its id. The next record meets an id that no
    // longer works and has to make a new set under the same key before it can be written.
    ASSERT_EQ(::semctl(id, 0, IPC_RMID), 0);
    log(3);
    EXPECT_EQ(lumtest::readFile(in("k.log")), recs(1, 3));
    const int remade = ::semget(static_cast<key_t>(key_), 0, 0);
    EXPECT_GE(remade, 0);
    EXPECT_EQ(remade, vars()->sem.id);
}

TEST_F(MultiProcTest, KeyThatIsNotANumberGivesPrivateSetsRemovedAtClose) {
    chain("priv", {{"fileName", in("p.log").c_str()}, {"MPFileSemKey", "not-a-number"}});
    log(1);
    // A key text that is not a number becomes 0, which here means a set of the handler's own and
    // not a set shared under key 0.
    EXPECT_EQ(vars()->semKey, 0);
    ASSERT_TRUE(vars()->semOpen);
    const int first = vars()->sem.id;
    ASSERT_TRUE(semExists(first));
    // Each handler gets a set of its own.
    Object second(LumGetObject("priv.second", "lum_multiproc_filehandler"));
    ASSERT_NE(second, nullptr);
    LumSetObjProp(second.get(), "MPFileSemKey", "x");
    LumSetObjProp(second.get(), "fileName", in("p.log").c_str());
    // Opened directly, without a logger, since only its semaphore matters here.
    ASSERT_EQ(LumMultiProcFileHandlerFOpen(second.get()), 1);
    // Read while the object is alive; the number is needed at the end, when the object is gone.
    const int secondId = static_cast<LumFileHandlerVars*>(second->vars)->sem.id;
    EXPECT_NE(secondId, first);

    // A direct close removes the set; the next record makes a new one.
    LumMultiProcFileHandlerFClose(handler_.get());
    // The reverse of the keyed case: nobody else could find a private set, so the handler that
    // made it has to remove it.
    EXPECT_FALSE(semExists(first));
    log(2);
    const int reopened = vars()->sem.id;
    ASSERT_TRUE(semExists(reopened));
    // So does a property change, and the end of the object.
    LumSetObjProp(handler_.get(), "maxFiles", "4");
    EXPECT_FALSE(semExists(reopened));
    log(3);
    const int last = vars()->sem.id;
    ASSERT_TRUE(semExists(last));
    EXPECT_EQ(lumtest::readFile(in("p.log")), recs(1, 3));
    logger_.reset();
    handler_.reset();
    formatter_.reset();
    second.reset();
    // Both private sets must be gone once the handles are released and the toolkit is closed.
    LumCloseToolkit();
    EXPECT_FALSE(semExists(last));
    EXPECT_FALSE(semExists(secondId));
    // Opened again so that the fixture's teardown and later tests find the toolkit as this test
    // found it.
    ASSERT_EQ(LumOpenToolkit(nullptr), 1);
}

// These fork writers and holders.
using MultiProcThreaded = MultiProcTest;

TEST_F(MultiProcThreaded, ProcessesWriteEveryRecordOnceWholeAndInOrderThroughRollovers) {
    // Records take 39 to 41 bytes, 48760 in all for the 1200 of them. At a limit of 2000 that
    // makes about 24 files, well within the 60 allowed below.
    constexpr int kProcesses = 4;
    constexpr int kRecords = 300;
    const std::string payload(30, 'x');
    const std::string name = in("shared.log");
    // Room for every backup: nothing is deleted, so every record must be found.
    chain("shared", {{"fileName", name.c_str()}, {"maxFiles", "60"}, {"maxFileSize", "2000"}});
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    Reaper children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves only through _exit. A normal return would run the destructor of its
        // copied Reaper, which would kill the siblings forked before it.
        if (pid == 0) {
            ::close(go[1]);
            // The end of the pipe is the start signal.
            char start = 0;
            // The read returns 0 only when every copy of the write end is closed, which is why
            // each child closes its own first. A result other than 0 means the start signal went
            // wrong.
            if (::read(go[0], &start, 1) != 0) ::_exit(2);
            for (int i = 0; i < kRecords; ++i) {
                LumLogText(logger_.get(), "p%d r%d %s", LUM_PARM_INT, p, LUM_PARM_INT, i,
                           LUM_PARM_STRING, payload.c_str(), LUM_PARM_END);
            }
            ::_exit(0);
        }
        children.pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every child starts at once
    for (std::size_t at = 0; at < children.pids.size(); ++at) EXPECT_EQ(children.wait(at), 0);

    // Oldest backup first: the files in order hold the records in the order written.
    std::vector<std::string> lines;
    int backups = 0;
    // With maxFiles 60 the backups run from 1 to 59, and a higher number is older. Index 0 stands
    // for the active file, the newest.
    for (int i = 59; i >= 0; --i) {
        const fs::path file =
            i == 0 ? fs::path(name) : root_ / ("shared" + std::to_string(i) + ".log");
        if (!fs::exists(file)) continue;
        backups += i > 0 ? 1 : 0;
        std::istringstream content(lumtest::readFile(file));
        for (std::string line; std::getline(content, line);) lines.push_back(line);
    }
    // Shows that the processes really met rollovers; without them the checks below would prove
    // much less.
    EXPECT_GE(backups, 5);
    // Taken with the order check below, the exact total rules out both lost and repeated records.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kRecords));
    std::vector<int> next(kProcesses, 0);
    for (const std::string& line : lines) {
        int p = -1;
        int i = -1;
        char rest[64] = {};
        // The width of 63 leaves room for the terminator in rest. A line torn or mixed by two
        // writers fails here or at the payload check.
        ASSERT_EQ(std::sscanf(line.c_str(), "R|p%d r%d %63s", &p, &i, rest), 3) << line;
        ASSERT_TRUE(p >= 0 && p < kProcesses) << line;
        ASSERT_EQ(rest, payload) << line;
        // Each process numbers its records from 0, so its next line must carry exactly the count
        // seen so far. Lines of different processes may interleave freely.
        ASSERT_EQ(i, next[p]) << "process " << p << " out of order: " << line;
        ++next[p];
    }
}

TEST_F(MultiProcThreaded, HolderThatNeverLetsGoStopsOthersOnlyForTheBound) {
    const std::string name = in("stuck.log");
    chain("stuck", {{"fileName", name.c_str()}});
    // Opens the file and the semaphore in advance, so the times taken later measure the wait for
    // the lock alone.
    log(1);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // In the child the entry is 0, which the destructor passes over.
    Reaper reaper{{holder}};
    if (holder == 0) {
        ::close(ready[0]);
        CxSem sem{-1, 0};
        // The child opens the set by key for itself, as an unrelated process would. The exit codes
        // 2 and 3 tell a failed lock from a failed report.
        if (!CxStatusOk(CxSemOpen(&sem, key_)) || !CxStatusOk(CxSemLock(&sem))) ::_exit(2);
        const char taken = 1;
        if (::write(ready[1], &taken, 1) != 1) ::_exit(3);
        for (;;) ::pause();  // holds until killed
    }
    ::close(ready[1]);
    char taken = 0;
    // Waits until the child says that it holds the semaphore. If the child dies first, its end of
    // the pipe closes and the read returns 0, so the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);

    testing::internal::CaptureStderr();
    const Clock::time_point start = Clock::now();
    log(2);
    const auto firstWait = Clock::now() - start;
    const Clock::time_point again = Clock::now();
    log(3);
    const auto secondWait = Clock::now() - again;
    const std::string reported = testing::internal::GetCapturedStderr();
    // The first record waited for the bound, the next only briefly: the
    // holder is taken to be stuck. Both are dropped.
    EXPECT_GE(firstWait, std::chrono::milliseconds(LUM_MP_SEM_WAIT_MS / 2));
    // The upper bound has 20 seconds of slack for a busy machine, and the lower one asks for just
    // half the wait.
    EXPECT_LT(firstWait, std::chrono::milliseconds(LUM_MP_SEM_WAIT_MS) + std::chrono::seconds(20));
    EXPECT_LT(secondWait, std::chrono::milliseconds(LUM_MP_SEM_WAIT_MS));
    EXPECT_EQ(lumtest::readFile(name), rec(1));
    // Two records were dropped but only the first was reported, so a stuck holder does not flood
    // the error stream.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;

    // The system gives back the semaphore of a holder that dies.
    ::kill(holder, SIGKILL);
    // A killed child has no exit status, hence -1. Waiting for it also makes sure that it is gone
    // before the next record asks for the semaphore.
    EXPECT_EQ(reaper.wait(0), -1);
    log(4);
    EXPECT_EQ(lumtest::readFile(name), rec(1) + rec(4));
}

TEST(CxSemTest, BadHandlesFail) {
    // An id of -1 marks a handle that was never opened. Locking and unlocking it must fail, but
    // closing it succeeds and leaves the id alone, so cleanup can call close without checking
    // first.
    CxSem none{-1, 0};
    EXPECT_FALSE(CxStatusOk(CxSemLock(&none)));
    EXPECT_FALSE(CxStatusOk(CxSemUnlock(&none)));
    EXPECT_FALSE(CxStatusOk(CxSemLock(nullptr)));
    EXPECT_TRUE(CxStatusOk(CxSemClose(&none)));
    EXPECT_EQ(none.id, -1);
}

}  // namespace
