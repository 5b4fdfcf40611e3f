// The launcher, the daemon and the front end as real processes: start,
// second start, stop, stale pid and socket files, a crashed daemon, signals,
// and the early failures' messages and exit codes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "agent/cli/cli_comm.h"
#include "daemon_process_support.h"
#include "peer_read.h"

namespace daemontest {
namespace {

using wex::agent::CliServiceRequest;

using DaemonProcessTest = DaemonFixture;

// Where a descriptor of a process points.
std::string descriptorTarget(pid_t pid, int fd) {
    // The error_code overload keeps a vanished process or a closed descriptor from throwing: the
    // result is then an empty string, which fails the caller's comparison like any wrong target.
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec)
        .string();
}

// The mask is opened in the test process because the launcher and the daemon inherit it through
// fork and exec, and it is put back at once so that the test's own later files are not affected.
TEST_F(DaemonProcessTest, StartsServesAndStops) {
    const mode_t oldMask = ::umask(0);  // the daemon inherits an open mask
    const pid_t pid = startDaemon();
    ::umask(oldMask);
    // startDaemon reports its failures without leaving the test, so the pid must be checked here.
    // A 0 or -1 handed on to waitpid or kill would mean a process group or many processes, not the
    // daemon.
    ASSERT_GT(pid, 0);

    struct stat st {};
    ASSERT_EQ(::stat(socketFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Under a mask of 0 a plain bind would leave the socket at 0777, so 0600 can only come from
    // the daemon's own doing.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket must not follow the creation mask";
    // The toolkit's libraries come first on the daemon's library path.
    const std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
    // /proc/<pid>/environ shows the environment the process was executed with, so the path must
    // have been set before the daemon's exec. A change made later inside the daemon would not
    // appear there.
    const std::string libraryPath = "LD_LIBRARY_PATH=" + (base_ / "qorvex" / "lib").string();
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    // An empty inherited value counts as none. Appending it would leave a trailing colon, and the
    // dynamic linker takes an empty element as the current directory.
    const std::string expected = inherited != nullptr && *inherited != '\0'
                                     ? libraryPath + ":" + inherited
                                     : libraryPath;
    // The closing NUL is part of the search, so a value that merely begins with the expected path
    // does not match.
    EXPECT_NE(environ.find(expected + '\0'), std::string::npos) << expected;
    // Once started, the daemon's standard descriptors lead nowhere.
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(descriptorTarget(pid, fd), "/dev/null") << fd;
    // The stop has to come before the two checks below: the closing log line and the cached pid
    // are there only once the daemon has ended, and stopDaemon waits for that end.
    stopDaemon(pid);
    EXPECT_NE(logs().find("Agent stopped."), std::string::npos);
    // Its pid went into the agent cache, written at the stop.
    EXPECT_NE(readFile(base_ / "cache" / "agent.properties").find("=" + std::to_string(pid)),
              std::string::npos);
}

// The test forks and executes the front end itself rather than calling agent(), which would wait
// for the program to end. With -f it stays in this process until it is stopped.
TEST_F(DaemonProcessTest, ForegroundDaemonRunsInTheFrontEndProcess) {
    const fs::path output = root_ / "foreground.out";
    const pid_t front = ::fork();
    if (front == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(WEXAGENT_PATH, WEXAGENT_PATH, "-f", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(front, 0);
    // Record locks are not inherited through fork, so the kernel names the process that took the
    // lock. Finding the forked pid there proves that no second process was started to be the
    // daemon.
    ASSERT_TRUE(
        wextest::eventually([&] { return daemonPid() == front; }, kDaemonPatience, kDaemonLook));
    // The lock and the socket are waited for separately, since holding the lock does not yet mean
    // that the channel exists. The stop is sent when both are there.
    ASSERT_TRUE(wextest::eventually([&] { return fs::exists(socketFile()); }, kDaemonPatience,
                                    kDaemonLook));
    const RunResult stop = agent({"-e"});
    EXPECT_EQ(stop.exitCode, 5) << stop.output;
    // The foreground daemon gives the same exit code, 20, as one started through -g. Here it is a
    // direct child, so it can be reaped without the subreaper setting of the fixture.
    EXPECT_EQ(reapDaemon(front), 20);
    EXPECT_EQ(readFile(output), "") << "a daemon that ended shows no message";
}

TEST_F(DaemonProcessTest, SecondStartReportsAlreadyRunning) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    // A steady clock is used so that a change of the system time during the wait cannot alter the
    // measured span.
    const auto started = std::chrono::steady_clock::now();
    const RunResult second = agent({"-g"});
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(second.exitCode, 12) << second.output;
    EXPECT_NE(second.output.find("HALVO006W - wexagent is already running."), std::string::npos)
        << second.output;
    // The lock is tested for about 15 seconds before a daemon counts as running.
    EXPECT_GE(waited, 14s);
    // The refused start must leave the first daemon in place: the lock is still held, and by the
    // same process.
    EXPECT_EQ(daemonPid(), pid);
    stopDaemon(pid);
}

TEST_F(DaemonProcessTest, StopWithoutDaemon) {
    const RunResult run = agent({"-e"});
    EXPECT_EQ(run.exitCode, 6) << run.output;
    EXPECT_NE(run.output.find("HALVO007W - wexagent is not running and cannot be stopped."),
              std::string::npos)
        << run.output;
}

// Neither file proves a running daemon. The pid file counts through its lock, not its text, so the
// 4242 written here means nothing, and a socket file without a listener refuses connections.
TEST_F(DaemonProcessTest, StalePidAndSocketFilesDoNotBlockAStart) {
    writeFile(pidFile(), "4242\nleft by a daemon long gone\n");
    // A socket file nobody listens on.
    {
        // Closing a bound Unix socket does not remove its file, so the end of this block leaves a
        // path that exists with nobody behind it. A daemon that simply bound to it again would
        // fail with the address in use.
        const wex::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address = socketAddressOf(socketFile());
        ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // The stop gives 6, the same answer as with no files at all, so the leftovers are not mistaken
    // for a daemon that fails to respond.
    const RunResult refused = agent({"-e"});
    EXPECT_EQ(refused.exitCode, 6) << refused.output;
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    stopDaemon(pid);
}

// SIGKILL gives the daemon no chance to clean up. The kernel releases its lock, but the socket
// file stays, so both the stop and the next start meet real leftovers.
TEST_F(DaemonProcessTest, CrashedDaemonLeavesNothingThatBlocks) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The launcher has gone by now, and the daemon was handed to this process as subreaper, which
    // is why waitpid can see it. The -1 stands for an end by a signal; -2 would mean it was not
    // our child.
    EXPECT_EQ(reapDaemon(pid), -1);
    EXPECT_TRUE(fs::exists(socketFile()));
    const RunResult stop = agent({"-e"});
    EXPECT_EQ(stop.exitCode, 6) << stop.output;
    const pid_t next = startDaemon();
    ASSERT_GT(next, 0);
    stopDaemon(next);
}

TEST_F(DaemonProcessTest, TerminateSignalStopsLikeTheStopOption) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(reapDaemon(pid), 20);
    EXPECT_EQ(daemonPid(), 0);
    // The logs are read after the daemon has been reaped, so its last lines are already written.
    const std::string traced = logs();
    EXPECT_NE(traced.find("waitClientRequest : the agent has been asked to stop"),
              std::string::npos);
    EXPECT_NE(traced.find("Agent stopped."), std::string::npos);
}

TEST_F(DaemonProcessTest, TerminateSignalEndsAHangingFirstHardwareScan) {
    // The first hardware scan's tool never ends by itself.
    fs::create_directories(base_ / "scanner_default");
    // The scan's configuration has to be in place before the start, as the scan to be interrupted
    // is the first one the daemon runs.
    writeFile(base_ / "scanner_default" / "wex_hw_config_default.xml", "<nyxConfig/>\n");
    fs::create_directories(nyx_ / "bin" / "etc" / "probehw");
    // Only the tools in nyx_/bin are links; the directory itself belongs to the test. The switch
    // file therefore stays out of the build tree and goes away with root_.
    writeFile(nyx_ / "bin" / "etc" / "probehw" / "test.switch", "delay=600\n");
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    // Waiting for the trace line makes sure that the signal arrives while the tool is running.
    // Sent earlier, it would test an ordinary stop instead.
    ASSERT_TRUE(wextest::eventually(
        [&] { return logs().find("executing NYX scanner process") != std::string::npos; },
        kDaemonPatience, kDaemonLook));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // reapDaemon gives up after 30 seconds with -3, far less than the tool's delay of 600. An exit
    // code of 20 therefore shows that the scan was broken off and not waited for.
    EXPECT_EQ(reapDaemon(pid), 20);
    EXPECT_EQ(daemonPid(), 0);
    const std::string traced = logs();
    EXPECT_NE(traced.find("NYX scanner: abnormal termination"), std::string::npos);
    EXPECT_NE(traced.find("Agent stopped."), std::string::npos);
}

TEST_F(DaemonProcessTest, HangUpReloadsTheConfiguration) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    // A reload that fails (the file gone) is reported, the daemon goes on.
    fs::remove(etc_ / "wexagent.ini");
    // The failure must be seen in the log before the file is put back. Otherwise the first reload
    // could find the new file, and two hang-up signals pending together could be delivered as one.
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_TRUE(wextest::eventually(
        [&] {
            return logs().find(
                       "ERROR - reload_configuration_file: reloading the configuration "
                       "file.") != std::string::npos;
        },
        kDaemonPatience, kDaemonLook));
    // The file is needed for the stop too: the front end reads it as well and ends with 22 when it
    // is missing.
    writeConfig({});
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_TRUE(wextest::eventually(
        [&] {
            const std::string traced = logs();
            std::size_t n = 0;
            for (auto at = traced.find("Hang-up signal: reloading the configuration");
                 at != std::string::npos;
                 at = traced.find("Hang-up signal: reloading the configuration", at + 1))
                ++n;
            // The reload line is traced once for each signal, the failed reload included, so two
            // signals make exactly two. This second one shows that the daemon still handles
            // signals after the failure.
            return n == 2;
        },
        kDaemonPatience, kDaemonLook));
    stopDaemon(pid);
}

// ---- The channel's refusals, with the daemon serving on ----------------------

class ChannelProcessTest : public DaemonProcessTest {
 protected:
    // An invalid descriptor means that the connection failed. A valid one means only that the
    // kernel queued it: connect succeeds before the daemon accepts, so the client may still be
    // waiting its turn.
    wex::UniqueFd connectToDaemon() {
        wex::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address = socketAddressOf(socketFile());
        if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
        return sock;
    }

    // Seconds until the daemon closes the connection, reading what it sends.
    static double secondsUntilClosed(int fd, std::string* received) {
        const auto start = std::chrono::steady_clock::now();
        char buffer[64];
        for (;;) {
            // End of file and a read error both end the loop, so a connection reset by the daemon
            // counts as closed just like an orderly close. Whatever arrived before is kept in
            // received.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                received->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            break;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(ChannelProcessTest, BadRecordsAreRefusedAndTheDaemonServesOn) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    struct Case {
        const char* what;
        int serviceId;
        int parmNum;
        bool unterminatedSlot;
    };
    // The records carry service id 1, the stop. If one were accepted by mistake the daemon would
    // end, which the pid check at the bottom of the loop would notice.
    const Case cases[] = {
        {"a count above the ten slots", 1, 11, false},
        {"a negative count", 1, -1, false},
        {"a huge count", 1, 0x7fffffff, false},
        {"a slot without its terminator", 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wex::UniqueFd sock = connectToDaemon();
        ASSERT_TRUE(sock.valid());
        // The record starts as zeros, so its slots are empty, terminated strings and each case is
        // wrong in one respect only.
        CliServiceRequest record{};
        record.serviceId = c.serviceId;
        record.parm_num = c.parmNum;
        // The count is 1 but the damaged slot has index 3, so the refusal must also cover slots
        // beyond the count. Filling its whole size leaves no room for a terminator.
        if (c.unterminatedSlot) std::memset(record.parms[3], 'x', sizeof record.parms[3]);
        ASSERT_EQ(::write(sock.get(), &record, sizeof record), static_cast<ssize_t>(sizeof record));
        std::string answer;
        // A silent client is dropped after 5 seconds. Closing sooner shows that the record itself
        // was refused and that no deadline had to run out.
        EXPECT_LT(secondsUntilClosed(sock.get(), &answer), 5.0);
        EXPECT_EQ(answer, "") << "a refused record gets no answer";
        EXPECT_EQ(daemonPid(), pid) << "the stop in the record must not have run";
    }
    EXPECT_NE(logs().find("readService: malformed request refused"), std::string::npos);

    // An id without an option is answered with 1.
    {
        const wex::UniqueFd sock = connectToDaemon();
        CliServiceRequest record{};
        record.serviceId = 99;
        ASSERT_EQ(::write(sock.get(), &record, sizeof record), static_cast<ssize_t>(sizeof record));
        std::string answer;
        (void)secondsUntilClosed(sock.get(), &answer);
        // The size is asserted before the copy, which would otherwise read past a shorter answer.
        // The value is in the machine's own byte order, as both ends run on the same host.
        ASSERT_EQ(answer.size(), 4u);
        std::int32_t value = 0;
        std::memcpy(&value, answer.data(), sizeof value);
        EXPECT_EQ(value, 1);
    }
    stopDaemon(pid);
}

// Far beyond any channel deadline, even on a loaded machine.
constexpr double kNeverDropped = 60.0;

// The lower limits lie one second under the deadlines of 5 and 3 seconds because the clock starts
// after the connection or the write, when the daemon's own span may already be running.
TEST_F(ChannelProcessTest, HalfRecordsAndSilentClientsAreDroppedInTime) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    {
        SCOPED_TRACE("a client that sends nothing: dropped after 5 seconds");
        const wex::UniqueFd sock = connectToDaemon();
        ASSERT_TRUE(sock.valid());
        std::string answer;
        const double seconds = secondsUntilClosed(sock.get(), &answer);
        // Not earlier than its deadline; the upper limit only catches a client never dropped.
        EXPECT_GE(seconds, 4.0);
        EXPECT_LT(seconds, kNeverDropped);
        EXPECT_EQ(answer, "");
    }
    {
        SCOPED_TRACE("half a record: dropped about 3 seconds after its last bytes");
        const wex::UniqueFd sock = connectToDaemon();
        ASSERT_TRUE(sock.valid());
        CliServiceRequest record{};
        record.serviceId = 1;
        // Of the 5128 bytes of a record 2564 are sent and the connection stays open, so the daemon
        // cannot learn from an end of file that the rest will not come.
        ASSERT_EQ(::write(sock.get(), &record, sizeof record / 2),
                  static_cast<ssize_t>(sizeof record / 2));
        std::string answer;
        const double seconds = secondsUntilClosed(sock.get(), &answer);
        EXPECT_GE(seconds, 2.0);
        EXPECT_LT(seconds, kNeverDropped);
        EXPECT_EQ(answer, "");
        EXPECT_EQ(daemonPid(), pid);
    }
    {
        SCOPED_TRACE("a record in pieces is assembled");
        const wex::UniqueFd sock = connectToDaemon();
        CliServiceRequest record{};
        record.serviceId = 99;
        const auto* bytes = reinterpret_cast<const char*>(&record);
        ASSERT_EQ(::write(sock.get(), bytes, 100), 100);
        // The daemon has read the first piece on its own before the rest is sent.
        ASSERT_TRUE(wex_test::waitUntilPeerRead(sock.get()));
        // The remaining 5028 bytes complete the record. Without the wait above, both pieces could
        // reach the daemon in one read and the assembling would go untested.
        ASSERT_EQ(::write(sock.get(), bytes + 100, sizeof record - 100),
                  static_cast<ssize_t>(sizeof record - 100));
        std::string answer;
        (void)secondsUntilClosed(sock.get(), &answer);
        // Id 99 has no option, so a complete record gets the four-byte answer. A refused or
        // dropped one would have given none.
        EXPECT_EQ(answer.size(), 4u);
    }
    stopDaemon(pid);
}

// Clients that send a byte at a time get one span for their whole record:
// each is dropped, and the front end's own call comes through behind them.
TEST_F(ChannelProcessTest, DrippingClientsCannotHoldTheChannel) {
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    constexpr int kDrippers = 3;
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::atomic<int> dropped{0};
    std::vector<std::thread> drippers;
    for (int i = 0; i < kDrippers; ++i) {
        // The threads use the test's locals and the fixture by reference, so they have to be
        // joined before the test returns.
        drippers.emplace_back([&] {
            const wex::UniqueFd sock = connectToDaemon();
            if (!sock.valid()) return;
            ++connected;
            const char byte = 0;
            while (!stop) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error. A SIGPIPE would
                // end the whole test program instead of counting this client as dropped.
                if (::send(sock.get(), &byte, 1, MSG_NOSIGNAL) != 1) {
                    ++dropped;
                    return;
                }
                // The poll both paces the bytes and watches for the close: it waits 500 ms when
                // nothing happens and returns at once when the daemon hangs up. At that pace a
                // record of 5128 bytes would take about 2564 seconds, some 43 minutes, with no
                // silence long enough to look like an idle client.
                pollfd closed{sock.get(), POLLIN, 0};
                if (::poll(&closed, 1, 500) == 1) {  // the daemon closed its end
                    ++dropped;
                    return;
                }
            }
        });
    }
    // The front end must queue behind the drippers, so it is started after they have connected.
    ASSERT_TRUE(
        wextest::eventually([&] { return connected == kDrippers; }, kDaemonPatience, kDaemonLook));
    // Without a deadline the drippers would hold the channel for their
    // 5128 bytes; they give up after a minute.
    std::thread limit([&] {
        // 600 rounds of 100 ms make the minute. The flag is looked at in each round, so the join
        // below waits for about one round at most.
        for (int i = 0; i < 600 && !stop; ++i) std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = agent({"-dump_cmds"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The flag has to be read before it is set on the next line. Still false here, it means that
    // the call returned while the drippers were free to go on.
    const bool servedFirst = !stop;
    stop = true;
    limit.join();
    // A dripper looks at the flag after its poll, so these joins end within about half a second.
    for (std::thread& t : drippers) t.join();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(servedFirst) << "the front end waited until the drippers gave up";
    // Five seconds a client at the most, with room for a slow machine.
    EXPECT_LT(seconds, 40.0);
    // A dripper that left its loop because of the flag is not counted. The full number therefore
    // shows that the daemon closed every one of these connections.
    EXPECT_EQ(dropped, kDrippers) << "every dripping client is dropped";
    EXPECT_EQ(daemonPid(), pid);
    stopDaemon(pid);
}

TEST_F(ChannelProcessTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    // As if the socket had been left open to everyone: the peer check still holds.
    ASSERT_EQ(::chmod(socketFile().c_str(), 0666), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    // The child reports through its exit code: 0 refused, 2 could not change directory or user, 3
    // could not connect, 5 got an answer. It leaves by _exit so that the test framework and the
    // fixture copied by fork do not run their endings twice. The group is changed before the user,
    // since afterwards the right to do so is gone.
    if (child == 0) {
        ::close(fds[0]);
        // Relative to the base directory, so no parent directory is searched.
        if (::chdir(base_.c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The name is relative to the directory entered above, so the new user needs no search
        // permission on the scratch directories leading to it.
        sockaddr_un address = socketAddressOf("clisock");
        if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        CliServiceRequest record{};
        record.serviceId = 1;  // the stop
        // The daemon may close before the record is written: no SIGPIPE, and a
        // write that fails on the closed connection is the refusal too.
        if (::send(sock, &record, sizeof record, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof record))
            ::_exit(0);
        char answer[4];
        // Zero bytes or an error is the expected refusal. Any byte received would mean that the
        // daemon had dealt with the request.
        const ssize_t n = ::read(sock, answer, sizeof answer);
        ::_exit(n <= 0 ? 0 : 5);  // closed, or reset over the unread record
    }
    ::close(fds[1]);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, refused and closed without an answer";
    // The record asked for the stop, so a daemon still holding its lock shows that the peer was
    // judged before the request was carried out.
    EXPECT_EQ(daemonPid(), pid) << "the stop of another user must not have run";
    EXPECT_NE(logs().find("readService: request of user 65534"), std::string::npos);
    stopDaemon(pid);
}

// What cut downloads left in the download directories goes at the start;
// everything else stays.
TEST_F(DaemonProcessTest, StartRemovesWhatCutDownloadsLeft) {
    const fs::path scanner = base_ / "scanner";
    const fs::path platform = scanner / "linux";
    fs::create_directories(platform);
    // Linux gives out pids below 4194304, so no process can have this one and its partial files
    // are certain to be abandoned.
    const std::string gone = "999999999";  // above any pid this system gives out
    // The test's own pid stands for a download in progress, because this process is sure to be
    // running while the daemon starts.
    const std::string alive = std::to_string(::getpid());
    struct Case {
        fs::path file;
        bool kept;
        const char* what;
    };
    // A partial file ends in .part, a pid, an underscore and a number: catalog.zip.part999999999_1
    // is file 1 of process 999999999. Only a complete ending of that form whose process is gone is
    // removed, and a .sign2 file goes when the name without that ending does not exist.
    const Case cases[] = {
        {platform / ("catalog.zip.part" + gone + "_1"), false, "a catalogue cut mid-transfer"},
        {scanner / ("config.xml.part" + gone + "_12"), false, "a configuration cut"},
        {temp_ / ("agent.tar.part" + gone + "_2"), false, "a self-update file cut"},
        {platform / "orphan.zip.sign2", false, "a signature without its file"},
        {platform / ("catalog.zip.part" + alive + "_1"), true, "a download of a running process"},
        {platform / "kept.zip", true, "a file"},
        {platform / "kept.zip.sign2", true, "a signature beside its file"},
        {platform / "notes.part", true, "a name without process and number"},
        {platform / "notes.part12_", true, "a name without its number"},
        {platform / "a.partial1_2", true, "another name"},
    };
    for (const Case& c : cases) writeFile(c.file, "x");
    // Never through a link: a linked directory's partial files are not ours.
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    writeFile(elsewhere / ("x.part" + gone + "_1"), "x");
    // The link lies inside a directory that is cleaned, and its target holds a name that would be
    // removed there. The file's survival shows that the cleaning does not follow links.
    fs::create_directory_symlink(elsewhere, scanner / "linked");
    const pid_t pid = startDaemon();
    ASSERT_GT(pid, 0);
    // The files are checked as soon as the start is reported, so the cleaning has to be finished
    // before the daemon reports success.
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.file), c.kept) << c.what;
    EXPECT_TRUE(fs::exists(elsewhere / ("x.part" + gone + "_1")));
    stopDaemon(pid);
}

// The daemon keeps nothing of where it was started from: started by root
// from a directory anyone may write (by a name relative to it), under an
// open creation mask and an empty library path, it searches no relative
// directory for libraries, works from "/" and creates nothing others may
// write.
TEST_F(DaemonProcessTest, StartLeavesTheLaunchersSurroundingsBehind) {
    const fs::path open = root_ / "open";
    fs::create_directories(open);
    fs::permissions(open, fs::perms(01777));
    // A link in the open directory gives the program a relative name, so the launcher has to find
    // itself again from a name that depends on the current directory.
    fs::create_symlink(WEXAGENT_PATH, open / "wexagent");
    const std::string lib = (base_ / "qorvex" / "lib").string();
    struct Case {
        const char* what;
        std::optional<std::string> libraryPath;  // empty: unset
        std::string expected;
    };
    const Case cases[] = {
        {"an empty library path", std::string(), "LD_LIBRARY_PATH=" + lib},
        {"no library path", std::nullopt, "LD_LIBRARY_PATH=" + lib},
        {"a library path", std::string("/usr/local/lib"),
         "LD_LIBRARY_PATH=" + lib + ":/usr/local/lib"},
    };
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    // The value is copied because the pointer from getenv need not survive the setenv and unsetenv
    // calls in the loop.
    const std::optional<std::string> savedPath =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    const fs::path savedDir = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.libraryPath)
            ::setenv("LD_LIBRARY_PATH", c.libraryPath->c_str(), 1);
        else
            ::unsetenv("LD_LIBRARY_PATH");
        // Started by a name relative to that directory, which the daemon leaves.
        fs::current_path(open);
        const mode_t oldMask = ::umask(0);
        // runProgram is called directly, as agent() would use the program's configured path and
        // not the relative name under test.
        const RunResult run = runProgram("./wexagent", {"-g"});
        ::umask(oldMask);
        fs::current_path(savedDir);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("HALVO001I Agent started successfully."), std::string::npos)
            << run.output;
        const pid_t pid = daemonPid();
        // The environment, the directory and the mask are restored before the assertion below,
        // which leaves the test at once and would otherwise hand the changes on to later tests.
        if (savedPath)
            ::setenv("LD_LIBRARY_PATH", savedPath->c_str(), 1);
        else
            ::unsetenv("LD_LIBRARY_PATH");
        ASSERT_GT(pid, 0);
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string environ = readFile(proc + "/environ");
        EXPECT_NE(("\0" + environ).find("\0" + c.expected + '\0'), std::string::npos) << environ;
        // These are read from the running daemon, so they have to come before stopDaemon, after
        // which its /proc directory is gone.
        EXPECT_EQ(fs::read_symlink(proc + "/cwd"), "/");
        // The launch ran under a mask of 0, so 0022 shows that the daemon set its own.
        EXPECT_NE(readFile(proc + "/status").find("Umask:\t0022\n"), std::string::npos);
        stopDaemon(pid);
        // The cache is written at the stop, so its files are examined after it. lstat looks at
        // each entry itself and not at what a link points to.
        for (const auto& entry : fs::recursive_directory_iterator(base_ / "cache")) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << entry.path();
        }
    }
}

// A launch that ends without the daemon's report is a failed start, with
// its message.
TEST_F(DaemonProcessTest, StartWithoutTheDaemonsReportFails) {
    // The launcher re-executes the program it was started as: here a stand-in
    // that ends at once, reporting nothing.
    const fs::path silent = root_ / "silent-daemon";
    writeFile(silent, "#!/bin/sh\nexit 0\n");
    fs::permissions(silent, fs::perms(0755));
    const RunResult run = runProgram(
        "/bin/bash", {"-c", "exec -a '" + silent.string() + "' '" + WEXAGENT_PATH + "' -g"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("HALVO016E - An error occurred starting the agent."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("HALVO001I"), std::string::npos) << run.output;
    // A 0 says that the pid file exists and is not locked; lockHolder would give -1 if the file
    // could not be opened.
    EXPECT_EQ(daemonPid(), 0);
}

// A daemon whose threads cannot be created has no scheduler and no signal
// handling: its start fails, with its message.
TEST_F(DaemonProcessTest, StartWithoutItsThreadsFails) {
    ASSERT_TRUE(fs::exists(WEX_THREAD_FAIL_SHIM)) << WEX_THREAD_FAIL_SHIM;
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The value is copied before it is changed. It already holds the fixture's log_path, which
    // stays in force because the new option is appended, so reports of these processes are still
    // found in TearDown.
    const std::string savedAsan = asan != nullptr ? asan : "";
    // The shim comes first; the address sanitizer's runtime would rather be first.
    ::setenv("ASAN_OPTIONS", (savedAsan + ":verify_asan_link_order=0").c_str(), 1);
    ::setenv("LD_PRELOAD", WEX_THREAD_FAIL_SHIM, 1);
    ::setenv("WEX_FAIL_THREADS", "1", 1);
    // The three variables are set around this one call: the launcher and its daemon inherit them,
    // while the front ends of later tests must not.
    const RunResult run = agent({"-g"});
    ::unsetenv("WEX_FAIL_THREADS");
    ::unsetenv("LD_PRELOAD");
    ::setenv("ASAN_OPTIONS", savedAsan.c_str(), 1);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("HALVO016E - An error occurred starting the agent."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("HALVO001I"), std::string::npos) << run.output;
    // The launcher may return with the failure before the daemon has finished ending, so the lock
    // is polled until it is free.
    EXPECT_TRUE(wextest::eventually([&] { return daemonPid() == 0; }, kDaemonPatience, kDaemonLook))
        << "the daemon ended";
    EXPECT_NE(logs().find("Error starting the commands thread"), std::string::npos);
}

// ---- Early failures: message and exit code ------------------------------------

TEST_F(DaemonProcessTest, EarlyFailuresGiveTheirMessageAndExitCode) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> changes;
        bool dropConfig;
        bool breakLogProperties;
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // nullptr: no message expected
    };
    // A Unix socket address holds 108 bytes on Linux, closing NUL included. The 100 letters and
    // /clisock alone make 108 characters, so with the scratch directory in front the path cannot
    // fit.
    const std::string longDir = (root_ / std::string(100, 'd')).string();
    const fs::path openTemp = root_ / "open-temp";
    fs::create_directories(openTemp);
    fs::permissions(openTemp, fs::perms(0777));
    // The text is kept in a variable because the table stores a pointer into it; a temporary
    // string would be gone before the loop reads it.
    const std::string openTempMessage = "HALVO068E The installation files folder could not be "
                                        "prepared.\n" + openTemp.string() + "\n";
    // The exit code tells how far a run got. A bad secure_port only causes a warning, so -e goes
    // on to 6, no daemon running, while a missing server ends it with 22. The too long socket path
    // gives 2 to a start but 4 to a front end. Dropping private_nyx_path leaves no tool set
    // because SetUp has also removed the scanner registry.
    const Case cases[] = {
        {"no wexagent.ini",
         {},
         true,
         false,
         {"-e"},
         22,
         "HALVO023E An error occurred loading the wexagent.ini agent configuration file."},
        {"a critical key missing", {{"server", "<drop>"}}, false, false, {"-e"}, 22, "HALVO023E"},
        {"an invalid non-critical value",
         {{"secure_port", "none"}},
         false,
         false,
         {"-e"},
         6,
         "HALVO027W The configuration file is corrupted."},
        {"unusable logging properties",
         {},
         false,
         true,
         {"-e"},
         23,
         "HALVO024E An error occurred loading the wexlog.properties logger configuration file."},
        {"a directory that cannot be made",
         {{"agent_temp_dir", "/proc/none/temp"}},
         false,
         false,
         {"-e"},
         1,
         "HALVO068E The installation files folder could not be prepared.\n/proc/none/temp\n"},
        {"a temporary directory open to others",
         {{"agent_temp_dir", openTemp.string()}},
         false,
         false,
         {"-v"},
         1,
         openTempMessage.c_str()},
        {"an unknown option", {}, false, false, {"-nosuch"}, 25, "-g : Start agent service"},
        {"fips_enabled not a letter",
         {{"fips_enabled", "yes"}},
         false,
         false,
         {"-g"},
         2,
         "HALVO016E - An error occurred starting the agent."},
        {"toolkit prerequisites missing",
         {{"security_level", "1"}},
         false,
         false,
         {"-g"},
         58,
         "HALVO029W The agent has been successfully installed but cannot start."},
        {"no scanner tool set", {{"private_nyx_path", "<drop>"}}, false, false, {"-g"}, 28,
         "HALVO030E An error occurred during the initialization of the Nyx component."},
        {"a socket path too long for its address",
         {{"agent_base_data_dir", longDir}},
         false,
         false,
         {"-g"},
         2,
         "HALVO016E"},
        {"a front end with a socket path too long",
         {{"agent_base_data_dir", longDir}},
         false,
         false,
         {"-e"},
         4,
         "HALVO014E - The command cannot be run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew for each case, since an earlier one may have changed or
        // removed them. The damage of the current case must come after this.
        writeConfig(c.changes);
        writeLogProperties();
        if (c.dropConfig) fs::remove(etc_ / "wexagent.ini");
        if (c.breakLogProperties) {
            fs::remove(etc_ / "wexlog.properties");
            // A directory under the file's name cannot be read as a file even by root, whom mere
            // permissions would not stop.
            fs::create_directory(etc_ / "wexlog.properties");
        }
        const RunResult run = agent(c.args);
        // The directory is removed before the next case, whose writeLogProperties needs to create
        // a file of that name.
        if (c.breakLogProperties) fs::remove(etc_ / "wexlog.properties");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        if (c.message != nullptr) {
            // The message is searched for as a part of the output, so a bare message number is
            // enough where the wording is covered by another case.
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output, "");
        }
        // The test is for no positive pid and not for 0, because a run that fails before the pid
        // file is made leaves lockHolder with -1.
        EXPECT_EQ(daemonPid() > 0, false);
    }
}

}  // namespace
}  // namespace daemontest
