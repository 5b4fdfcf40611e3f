// The daemon's pieces in-process: the channel's checks and transfer
// primitives, the launch pipe's records, the result messages, the message
// catalogue against the built-in texts, and the first hardware scan's task
// permission.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "agent/daemon/agent_main.h"
#include "agent/cli/cli.h"
#include "agent/cli/cli_comm.h"
#include "agent/daemon/daemon_commands.h"
#include "agent/daemon/sys_service.h"
#include "agent/state/taskmgr.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/text_utils.h"
#include "common/wexagt.h"
#include "event_count.h"
#include "peer_read.h"
#include "pon/pon.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"

namespace {

using namespace wex::agent;
using namespace std::chrono_literals;

// The toolkit's prerequisite check passes with the built toolkit and fails
// when a library is missing beside it or the script itself is.
TEST(ToolkitPrerequisites, EveryLibraryBesideTheScript) {
    namespace fs = std::filesystem;
    ASSERT_EQ(dov_system_init(), 0);
    // The complete toolkit must pass first, so that the later results of 1 can be put down to what
    // the copied directory lacks.
    EXPECT_EQ(checkQorvexPrerequisites(QORVEX_TOOLKIT_DIR), 0);

    const fs::path dir = fs::path(wex::systemPath("/tmp")) / "toolkit_check";
    // A directory left by an interrupted run would already hold the script and the links, which
    // would spoil the first case and make create_symlink throw. Removing a path that does not
    // exist is no error.
    fs::remove_all(dir);
    fs::create_directories(dir / "lib");
    EXPECT_EQ(checkQorvexPrerequisites(dir.c_str()), 1) << "no script";
    fs::copy_file(fs::path(QORVEX_TOOLKIT_DIR) / "private_checkinstall",
                  dir / "private_checkinstall");
    // The script is in place now and libqor7km.so is the one library left out, so the next result
    // of 1 comes from that gap alone. Adding its link afterwards is the only change before the
    // check must return 0.
    for (const auto& entry : fs::directory_iterator(fs::path(QORVEX_TOOLKIT_DIR) / "lib"))
        if (entry.path().filename() != "libqor7km.so")
            fs::create_symlink(entry.path(), dir / "lib" / entry.path().filename());
    EXPECT_EQ(checkQorvexPrerequisites(dir.c_str()), 1) << "a library missing";
    fs::create_symlink(fs::path(QORVEX_TOOLKIT_DIR) / "lib" / "libqor7km.so",
                       dir / "lib" / "libqor7km.so");
    EXPECT_EQ(checkQorvexPrerequisites(dir.c_str()), 0);
    dov_system_shutdown();
    fs::remove_all(dir);
}

TEST(ChannelChecks, RecordsAreUsedOnlyWellFormed) {
    struct Case {
        const char* what;
        int parmNum;
        int unterminatedSlot;  // -1: none
        bool accepted;
    };
    // Ten slots are the limit, so 10 and 11 sit on either side of it. The last two cases show that
    // termination is checked whatever parm_num says: slot 9 spoils a record that uses only slots 0
    // and 1.
    const Case cases[] = {
        {"no parameters", 0, -1, true},
        {"all ten slots", 10, -1, true},
        {"one slot more than there are", 11, -1, false},
        {"a negative count", -1, -1, false},
        {"the largest count", 0x7fffffff, -1, false},
        {"a used slot without its terminator", 2, 1, false},
        {"an unused slot without its terminator", 2, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroing ends each slot with a terminator, so a slot is unterminated only where the
        // memset below fills its whole length.
        CliServiceRequest record{};
        record.parm_num = c.parmNum;
        if (c.unterminatedSlot >= 0)
            std::memset(record.parms[c.unterminatedSlot], 'p', kCliParamLength);
        EXPECT_EQ(isWellFormedRecord(record), c.accepted);
    }
}

TEST(ChannelChecks, PeersOfTheDaemonsUserOrRootOnly) {
    struct Case {
        uid_t peer;
        uid_t own;
        bool allowed;
    };
    // The rule is one-sided: root may talk to a daemon of user 1000, but a daemon running as root
    // refuses user 65534.
    const Case cases[] = {
        {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {0, 0, true}, {65534, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedPeer(c.peer, c.own), c.allowed) << c.peer << " " << c.own;
}

TEST(ChannelChecks, SocketPathMustFitTheAddress) {
    char saved[kBaseDirPathSize];
    // baseDataDir is shared by the whole process, so it is put back at the end. The loop uses
    // EXPECT rather than ASSERT, which would return early and leave the altered path to later
    // tests.
    std::memcpy(saved, baseDataDir, sizeof saved);
    struct Case {
        std::size_t dirLength;
        bool fits;
    };
    // "/" + "clisock" follow the directory; the address holds 107 characters.
    const Case cases[] = {{10, true}, {99, true}, {100, false}, {600, false}};
    // A directory of 99 characters plus the 8 of "/clisock" makes 107, which with the terminator
    // fills the 108 bytes of path exactly. With 100 the terminator no longer has room.
    for (const Case& c : cases) {
        // dirLength counts the leading slash, hence one 'b' fewer.
        const std::string dir = "/" + std::string(c.dirLength - 1, 'b');
        (void)copyBounded(baseDataDir, sizeof baseDataDir, dir);
        char path[108] = {};
        EXPECT_EQ(cliSocketPath(path, sizeof path), c.fits) << c.dirLength;
        if (c.fits) {
            EXPECT_EQ(std::string(path), dir + "/clisock");
        }
    }
    std::memcpy(baseDataDir, saved, sizeof saved);
}

TEST(ChannelTransfer, RecordsAndIntegersOverASocket) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    wex::UniqueFd a(pair[0]);
    wex::UniqueFd b(pair[1]);

    CliServiceRequest sent{};
    sent.serviceId = 22;
    sent.parm_num = 2;
    std::strcpy(sent.parms[0], "trace_level");
    std::strcpy(sent.parms[1], "MAX");
    // In two pieces, the second once the reader has taken the first alone.
    std::thread writer([&] {
        // The split needs a record of more than 1000 bytes; with a smaller one the unsigned
        // subtraction below would wrap.
        const auto* bytes = reinterpret_cast<const char*>(&sent);
        (void)::write(a.get(), bytes, 1000);
        // Without this wait both pieces could lie in the socket buffer together, and a single read
        // could return the whole record, leaving the joining of partial reads untested.
        EXPECT_TRUE(wex_test::waitUntilPeerRead(a.get()));
        (void)::write(a.get(), bytes + 1000, sizeof sent - 1000);
    });
    CliServiceRequest received{};
    // With a record pointer the call reads a record; the calls below pass null there and receive
    // an integer through the last argument. A stop descriptor of -1 means there is no stop channel
    // to watch.
    EXPECT_EQ(readWithTimeOut(b.get(), &received, -1, 5, nullptr), CLI_CHANNEL_DONE);
    writer.join();
    EXPECT_EQ(std::memcmp(&sent, &received, sizeof sent), 0);

    EXPECT_EQ(writeInt(a.get(), 58), CLI_CHANNEL_DONE);
    int value = 0;
    EXPECT_EQ(readWithTimeOut(b.get(), nullptr, -1, 1, &value), CLI_CHANNEL_DONE);
    EXPECT_EQ(value, 58);
    // Nothing is left in the stream, so a wait of 0 reports the timeout. This also shows that the
    // integer read before took no less than was sent.
    EXPECT_EQ(readWithTimeOut(b.get(), nullptr, -1, 0, &value), CLI_CHANNEL_READ_TIMEOUT);

    // A short integer, then the peer gone.
    ASSERT_EQ(::write(a.get(), "ab", 2), 2);
    // Two bytes do not make an int, so this is an error although the peer is still open. The close
    // that follows falls between integers and has its own result, CLI_CHANNEL_PEER_CLOSED.
    EXPECT_EQ(readInt(b.get(), &value), CLI_CHANNEL_ERROR);
    a.reset();
    EXPECT_EQ(readInt(b.get(), &value), CLI_CHANNEL_PEER_CLOSED);
}

TEST(ChannelTransfer, PeerClosingInsideARecordEndsAtOnce) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    wex::UniqueFd a(pair[0]);
    wex::UniqueFd b(pair[1]);
    ASSERT_EQ(::write(a.get(), "0123456789", 10), 10);
    // The ten bytes stay readable after the close, and end of file comes behind them. Because part
    // of a record has arrived, the result is CLI_CHANNEL_ERROR and not CLI_CHANNEL_PEER_CLOSED.
    a.reset();
    CliServiceRequest record{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readBuff(b.get(), &record), CLI_CHANNEL_ERROR);
    // The bound shows that the reader ends on end of file instead of waiting for bytes that cannot
    // come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
}

TEST(ChannelTransfer, StopChannelWinsOverTheClient) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    wex::UniqueFd a(pair[0]);
    wex::UniqueFd b(pair[1]);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    wex::UniqueFd stopRead(stop[0]);
    wex::UniqueFd stopWrite(stop[1]);
    // The stop integer and the client's record are both waiting before the read starts, so the
    // result depends on which one readWithTimeOut prefers and not on which arrived first.
    ASSERT_EQ(writeInt(stopWrite.get(), 1), CLI_CHANNEL_DONE);
    CliServiceRequest record{};
    // This thread is also the reader, so the whole record has to fit into the socket buffer for
    // the write to finish.
    ASSERT_EQ(writeBuff(a.get(), &record), CLI_CHANNEL_DONE);
    EXPECT_EQ(readWithTimeOut(b.get(), &record, stopRead.get(), 5, nullptr), CLI_CHANNEL_STOP);
}

// A busy daemon's descriptors may lie above what select can watch: the
// channel and the stop pipe are waited on at any number, and a record has
// one span for all its pieces.
TEST(ChannelTransfer, DescriptorsAboveTheSelectLimitAndOneSpanPerRecord) {
    // F_DUPFD_CLOEXEC fails when the requested minimum is not below the soft descriptor limit. The
    // highest minimum used here is 1505, so 1510 leaves a little room. The soft limit can be
    // raised up to the hard limit without privileges; if that is too low, the assertion below says
    // so.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    constexpr int kHigh = 1500;
    if (limit.rlim_cur < kHigh + 10) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHigh + 10);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(kHigh + 10)) << "the test needs 1510 descriptors";
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    wex::UniqueFd a(pair[0]);
    wex::UniqueFd low(pair[1]);
    // The copy gets the lowest free number from 1500 up, above the 1024 descriptors an fd_set
    // normally covers. Closing the low number afterwards leaves b as the only descriptor for this
    // end.
    wex::UniqueFd b(::fcntl(low.get(), F_DUPFD_CLOEXEC, kHigh));
    low.reset();
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    wex::UniqueFd stopLow(stop[0]);
    wex::UniqueFd stopWrite(stop[1]);
    wex::UniqueFd stopRead(::fcntl(stopLow.get(), F_DUPFD_CLOEXEC, kHigh + 5));
    stopLow.reset();
    ASSERT_GE(b.get(), kHigh);
    ASSERT_GE(stopRead.get(), kHigh);

    EXPECT_EQ(writeInt(a.get(), 7), CLI_CHANNEL_DONE);
    int value = 0;
    EXPECT_EQ(readWithTimeOut(b.get(), nullptr, stopRead.get(), 5, &value), CLI_CHANNEL_DONE);
    EXPECT_EQ(value, 7);
    CliServiceRequest record{};
    ASSERT_EQ(writeBuff(a.get(), &record), CLI_CHANNEL_DONE);
    EXPECT_EQ(readWithTimeOut(b.get(), &record, stopRead.get(), 5, nullptr), CLI_CHANNEL_DONE);

    // A byte at a time, never pausing long: dropped when its span is over,
    // though no single pause reached the pause limit.
    std::atomic<bool> done{false};
    // One byte each 200 ms makes about ten bytes in the two-second span, far short of a record, so
    // the read can end only through its time limit or the dripper giving up.
    std::thread dripper([&] {
        const char byte = 0;
        // It gives up after half a minute, so that a reader without a span
        // ends too.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < giveUp &&
               ::send(a.get(), &byte, 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(200ms);
    });
    const auto start = std::chrono::steady_clock::now();
    // An EXPECT is needed here: leaving the test before the join would destroy a running
    // std::thread, which terminates the process.
    EXPECT_EQ(readWithTimeOut(b.get(), &record, stopRead.get(), 2, nullptr), CLI_CHANNEL_ERROR);
    const auto spent = std::chrono::steady_clock::now() - start;
    // Set before the join, or the join would last until the dripper gives up by itself.
    done = true;
    dripper.join();
    // The bound lies below the dripper's 30 seconds, so a reader that ended only because the bytes
    // stopped would fail here.
    EXPECT_LT(spent, 20s) << "the record's span bounds the dripping client";
    (void)::setrlimit(RLIMIT_NOFILE, &saved);
}

// ---- Launch pipe ------------------------------------------------------------

TEST(LaunchPipe, LastRecordCountsAndTextIsShown) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    wex::UniqueFd readEnd(fds[0]);
    wex::UniqueFd writeEnd(fds[1]);
    EXPECT_EQ(put_msg(writeEnd.get(), 0, nullptr, 0), 0);
    EXPECT_EQ(put_msg(writeEnd.get(), 58, "", 0), 0);
    // get_msg sees end of file only once the last write end is closed; with it open, the loop
    // below would block after the second record.
    writeEnd.reset();
    int code = -1;
    int last = -1;
    int records = 0;
    // Each record overwrites the code, so the 0 sent first gives way to the 58 sent after it.
    while (get_msg(readEnd.get(), &code) == 0) {
        last = code;
        ++records;
    }
    EXPECT_EQ(records, 2);
    EXPECT_EQ(last, 58);
}

TEST(LaunchPipe, MalformedRecordsEndTheReading) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Builds the raw header as it travels through the pipe, so a case can state a length that its
    // text does not match.
    const auto header = [](std::int32_t code, std::int32_t length) {
        DaemonStartMessage m{code, length};
        return std::string(reinterpret_cast<const char*>(&m), sizeof m);
    };
    // The first case passes its size of 3 explicitly, since its zero bytes would otherwise end the
    // string. The second announces 10 bytes of text and supplies 3.
    const Case cases[] = {
        {"half a header", std::string("\x01\x00\x00", 3)},
        {"a text shorter than its length", header(2, 10) + "abc"},
        {"a length beyond the limit", header(2, kDaemonMessageMaxText + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        wex::UniqueFd readEnd(fds[0]);
        wex::UniqueFd writeEnd(fds[1]);
        ASSERT_EQ(::write(writeEnd.get(), c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        // Closing the write end turns the lacking bytes into end of file; otherwise get_msg could
        // wait for them forever.
        writeEnd.reset();
        // A value that none of the cases contains, so an untouched code can be told from one that
        // was stored.
        int code = -7;
        EXPECT_EQ(get_msg(readEnd.get(), &code), 1);
        EXPECT_EQ(code, -7) << "no code from a malformed record";
    }
}

// ---- Result messages ----------------------------------------------------------

TEST(ResultMessages, EachResultHasItsMessage) {
    struct Case {
        int option;
        int result;
        int message;
        int exitCode;
    };
    // The option matters as well as the result: 6 gives kMsgNotRunning for a stop but
    // kMsgAgentNotAvailable for a start. Message 0 means that nothing is shown, as for result 20.
    // Results 19 and 44 have a message yet exit with 0, while the other rows exit with the result
    // itself, even the negative one. Results without a message of their own, such as 67, fall back
    // to kMsgCommandFailed.
    const Case cases[] = {
        {CLI_OPTION_START, 0, kMsgAgentStarted, 0},
        {CLI_OPTION_STOP, 0, kMsgCommandDone, 0},
        {CLI_OPTION_START, 2, kMsgStartFailed, 2},
        {CLI_OPTION_STOP, 5, kMsgAgentStopped, 5},
        {CLI_OPTION_STOP, 6, kMsgNotRunning, 6},
        {CLI_OPTION_START, 6, kMsgAgentNotAvailable, 6},
        {CLI_OPTION_START, 12, kMsgAlreadyRunning, 12},
        {CLI_OPTION_START, 22, kMsgConfigLoadFailed, 22},
        {CLI_OPTION_START, 28, kMsgNyxInitFailed, 28},
        {CLI_OPTION_START, 58, kMsgQorvexPrereqMissing, 58},
        {CLI_OPTION_START, 20, 0, 20},
        {CLI_OPTION_START, 19, 25, 0},
        {CLI_OPTION_START, 33, 40, 33},
        {CLI_OPTION_START, 43, 50, 43},
        {CLI_OPTION_START, 46, 53, 46},
        {CLI_OPTION_START, 57, 64, 57},
        {CLI_OPTION_START, 44, 51, 0},
        {CLI_OPTION_START, 67, kMsgCommandFailed, 67},
        {CLI_OPTION_START, -3, kMsgCommandFailed, -3},
    };
    for (const Case& c : cases) {
        bool named = false;
        EXPECT_EQ(messageForResult(c.option, c.result, &named), c.message)
            << c.option << " " << c.result;
        EXPECT_EQ(exitCodeForResult(c.result), c.exitCode) << c.result;
        // Number 0 stands for no message, and wexagt[0] holds the catalogue's name, so only other
        // numbers are checked for a text.
        if (c.message != 0) {
            EXPECT_STRNE(wexagt[c.message], "") << c.message;
        }
    }
}

// ---- The catalogue ----------------------------------------------------------

TEST(MessageCatalogue, CompiledSourceHoldsTheBuiltInTexts) {
    pon_catd cat = pon_catopen(WEX_AGENT_CATALOG, 0, nullptr);
    ASSERT_NE(cat, nullptr) << "the build makes " << WEX_AGENT_CATALOG;
    pon_cs_t utf8 = pon_cs_new("utf-8");
    // pon_catgets returns this default for a number the catalogue lacks. That lets the loop
    // compare both ways: a built-in text must be in the catalogue unchanged, and a number without
    // one must be absent there too.
    constexpr const char* kMissing = "<missing>";
    for (int n = 1; n < kWexagtSize; ++n) {
        const char* text = pon_catgets(cat, kWexagtSet, n, kMissing, utf8);
        if (wexagt[n][0] == '\0')
            EXPECT_STREQ(text, kMissing) << "message " << n << " has no built-in text";
        else
            EXPECT_STREQ(text, wexagt[n]) << "message " << n;
    }
    EXPECT_STREQ(wexagt[0], "wexagt");
    (void)pon_catclose(cat);
    (void)pon_cs_free(utf8);
}

TEST(MessageCatalogue, IdentifiedMessagesHaveTheirShape) {
    for (int n = 1; n < kWexagtSize; ++n) {
        const std::string text = wexagt[n];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Texts without an identifier are skipped.
        if (text.rfind("HALVO", 0) != 0) continue;
        // The checks below index up to 9, so a shorter text has to end the test here.
        ASSERT_GE(text.size(), 10u) << n;
        for (int i = 5; i < 8; ++i) EXPECT_TRUE(std::isdigit(text[i])) << n;
        EXPECT_NE(std::string("IWE").find(text[8]), std::string::npos) << n;
        EXPECT_TRUE(text[9] == ' ') << n;
    }
    // The number in the identifier is not the index in the table: entry 14 carries 010. In
    // "HALVO010I" the digits are at 5 to 7 and the severity letter at 8.
    EXPECT_EQ(std::string(wexagt[14]).substr(0, 9), "HALVO010I");
    EXPECT_EQ(std::string(wexagt[kMsgUnmatchedQuotes]).substr(0, 9), "HALVO065E");
}

// ---- First hardware scan ------------------------------------------------------

// Every refused request of the hardware scan's permission, so a test sees the
// scan waiting (acquire_task_permissions is wrapped at link time).
wex_test::EventCount hwScanRefusals;

}  // namespace

// With the linker's --wrap option, calls to the mangled name go to the __wrap_ function, and the
// __real_ name reaches the original. The names encode the namespace and the two int parameters, so
// a change to the signature of acquire_task_permissions must be repeated here. extern "C" keeps
// the compiler from mangling them again, and they stand outside the unnamed namespace to be
// visible to the linker.
extern "C" int __real__ZN3wex5agent24acquire_task_permissionsEii(int task, int seconds);
extern "C" int __wrap__ZN3wex5agent24acquire_task_permissionsEii(int task, int seconds) {
    const int rc = __real__ZN3wex5agent24acquire_task_permissionsEii(task, seconds);
    // Only refusals of the hardware scan are counted, so the permissions the holder threads take
    // leave the count alone. The result is passed on unchanged.
    if (task == wex::agent::TASK_HW_SCAN && rc != wex::agent::TASK_GRANTED) hwScanRefusals.add();
    return rc;
}

namespace {


// Stays -1 until the scan runs, which tells "did not run" from "ran without its permission" (0).
std::atomic<int> scanSawPermission{-1};
std::atomic<bool> pluginReleased{false};
std::atomic<bool> scanSawPluginReleased{false};
// Stands in for the real scan and samples the task state while it is running. It returns 1 only
// when called with type 0 and force 0, so a 1 from runFirstHardwareScan also confirms the
// arguments.
int recordingScan(int type, int force) {
    scanSawPermission.store(is_running(TASK_HW_SCAN));
    scanSawPluginReleased.store(pluginReleased.load());
    return type == 0 && force == 0 ? 1 : 0;
}

// The recorded values live at file scope and outlast a test, so each test starts by resetting them
// along with a fresh task manager. A refusal count left over would let waitFor(1) return before
// the scan had been refused.
class FirstScanTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_EQ(init_taskmgr(), 0);
        scanSawPermission.store(-1);
        pluginReleased.store(false);
        scanSawPluginReleased.store(false);
        hwScanRefusals.reset();
    }
    void TearDown() override { (void)close_taskmgr(); }
};

TEST_F(FirstScanTest, RunsUnderItsTaskPermission) {
    EXPECT_EQ(runFirstHardwareScan(recordingScan, 5), 1);
    EXPECT_EQ(scanSawPermission.load(), 1);
    EXPECT_EQ(is_running(TASK_HW_SCAN), 0) << "the permission is given back";
}

TEST_F(FirstScanTest, WaitsForAConflictingTask) {
    wex_test::EventCount holding;
    // The two threads take turns: the holder gets the plug-in permission and signals it, the scan
    // asks and is refused, the wrapper counts the refusal, and that count lets the holder release.
    // No sleep decides the order.
    std::thread holder([&] {
        // Permissions are released on the thread that took them.
        EXPECT_EQ(acquire_task_permissions(TASK_PLUGIN, 1), TASK_GRANTED);
        holding.add();
        // Until the scan asked for its permission and was refused.
        EXPECT_TRUE(hwScanRefusals.waitFor(1));
        // Set before the release: the scan can run only after the release, so it must then find
        // the flag true. The other way round it could start in between and read false.
        pluginReleased.store(true);
        (void)release_task_permissions(TASK_PLUGIN);
    });
    ASSERT_TRUE(holding.waitFor(1));
    // The wait of 60 is a generous upper limit; the scan goes ahead once the permission is free.
    EXPECT_EQ(runFirstHardwareScan(recordingScan, 60), 1);
    EXPECT_EQ(scanSawPermission.load(), 1);
    EXPECT_TRUE(scanSawPluginReleased.load()) << "the scan ran before the plug-in gave its permission back";
    EXPECT_GE(hwScanRefusals.count(), 1) << "the scan never waited";
    holder.join();
}

TEST_F(FirstScanTest, GivesUpAfterItsWait) {
    std::atomic<bool> release{false};
    // The upload permission is held until the main thread sets release, which happens after the
    // scan has given up, so the scan cannot be granted its permission meanwhile.
    std::thread holder([&] {
        EXPECT_EQ(acquire_task_permissions(TASK_UPLOAD, 1), TASK_GRANTED);
        while (!release.load()) std::this_thread::sleep_for(10ms);
        (void)release_task_permissions(TASK_UPLOAD);
    });
    while (is_running(TASK_UPLOAD) == 0) std::this_thread::sleep_for(10ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runFirstHardwareScan(recordingScan, 2), -1);
    // Leaves some slack over the wait of 2 while still catching a call that waits much longer than
    // it was told.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(scanSawPermission.load(), -1) << "no scan without the permission";
    // Must come before the join, because the holder loops until it sees this flag.
    release.store(true);
    holder.join();
}

}  // namespace
