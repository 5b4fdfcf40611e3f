// Scheduling passes on the scripted clock with scripted command functions:
// results and the next runs they lead to, back-off, prerequisite doubling,
// downtime, the clock set back, the plug-in switch and the mandatory-command
// check, and the connection check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/state/cache.h"
#include "agent/services/comm_service.h"
#include "agent/commands/command_functions.h"
#include "agent/state/prop_cmds.h"
#include "agent/schedule/queue_ops.h"
#include "agent/state/status.h"
#include "scheduler_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::kT0;
using agenttest::LogCapture;

// Each test drives single passes on its own thread with passAt, which makes every due time exact.
// The helpers cover the three changes between passes: a restart that keeps the files, a first
// start without them, and an accepted plug-in.
class PassTest : public agenttest::StartedQueueTest {
 protected:
    // The store, a new process's empty queue, the caches and the queue loaded again.
    void restartAt(std::int64_t t) {
        (void)dovAgentCleanCommands();
        // Has to follow the clean-up above, which stores the queue; forgotten first, there would
        // be nothing left to store.
        agenttest::forgetCommandQueue();
        (void)deleteCache();
        // The clock moves before the queue is loaded, so that loading already sees the time of the
        // restart. The scripted answers are kept, unlike in freshQueue.
        fakes::Clock::set(t);
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(dovAgentInitCommands(), 0);
    }
    // A new queue at T0, as on a first start.
    void freshQueue() {
        (void)dovAgentCleanCommands();
        agenttest::forgetCommandQueue();
        (void)deleteCache();
        // Removed after the clean-up, which would otherwise write the command file again, and
        // before createCache, which would otherwise read the old values.
        std::filesystem::remove(cmdsFile());
        std::filesystem::remove(agentFile());
        // Drops what was scripted, so a test has to script its commands and ping answers after
        // calling freshQueue.
        fakes::reset();
        fakes::Clock::set(kT0);
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(dovAgentInitCommands(), 0);
    }
    // Passes the plug-in accepted: the queue turns Normal.
    void plugIn(std::int64_t t) {
        // Setting the value does not change the queue by itself; the pass below notices it and
        // switches the status.
        setAgentValue(AGENT_STATE, 1);
        ASSERT_EQ(passAt(t), 0);
        ASSERT_EQ(queue().Status, QUEUE_NORMAL);
    }
};

TEST_F(PassTest, NewQueueIsSetUpForPlugIn) {
    EXPECT_EQ(queue().Status, QUEUE_PLUGIN);
    EXPECT_EQ(queue().ConnP, 1.0L);
    EXPECT_EQ(queue().On, 1);
    EXPECT_EQ(queue().Conn, 1);
    struct Expected {
        int id;
        std::int64_t start;
        std::int32_t period;
    };
    // Id, start and period of the commands a new queue schedules. Some starts lie one second
    // before the queue was made.
    const Expected active[] = {
        {0, kT0 + 1, 360}, {1, kT0 + 60, 180}, {2, kT0 - 1, 3600}, {7, kT0 - 1, 50400}};
    for (const Expected& e : active) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(slot(e.id).Active, 1);
        EXPECT_EQ(slot(e.id).Start, e.start);
        EXPECT_EQ(slot(e.id).Period, e.period);
        EXPECT_EQ(slot(e.id).End, 0);
    }
    // Inactive slots still carry their own ID, so a slot's index and its ID agree across the
    // table.
    for (int id : {3, 4, 5, 6, 8, 9, 10, 11, 12, 13}) {
        EXPECT_EQ(slot(id).Active, 0) << id;
        EXPECT_EQ(slot(id).ID, id);
    }
    // Not plugged in, a daily software and hardware inventory.
    const std::pair<int, std::int64_t> values[] = {{AGENT_STATE, 0},
                                                   {AGENT_SW_INVENTORY_START, -1},
                                                   {AGENT_SW_INVENTORY_TYPE, 1},
                                                   {AGENT_SW_INVENTORY_VALUE, 1},
                                                   {AGENT_HW_INVENTORY_START, -1},
                                                   {AGENT_HW_INVENTORY_TYPE, 1},
                                                   {AGENT_HW_INVENTORY_VALUE, 1}};
    for (const auto& [id, value] : values) EXPECT_EQ(agentValue(id), value) << id;
    EXPECT_NE(agenttest::readFile(cmdsFile()).find("commandQueueCacheStatStatus=1\n"),
              std::string::npos);
}

// A command that needs no connection (Use Snapshot, period 300) answers one
// result at T0+10; then where it runs next.
struct ResultCase {
    int result;
    // What the pass itself returns: 4 when the commands thread has to end, otherwise 0, even for a
    // failed command.
    int passResult;
    bool active;
    std::int64_t nextRun;  // seconds after the run; -1 none
    // The slot's Period right after the run. Result 13 alone changes it, from 300 to 600; a
    // dequeued slot keeps its 300.
    std::int32_t period;
    const char* what;
};
const ResultCase kResultCases[] = {
    {1, 0, true, 300, 300, "done"},
    {4, 0, true, 300, 300, "done, nothing to upload"},
    {2, 0, false, -1, 300, "done and dequeued"},
    {0, 0, true, 300, 300, "failed: retried one period later"},
    {6, 0, true, 300, 300, "failed"},
    {7, 0, true, 300, 300, "failed"},
    {9, 0, true, 300, 300, "failed"},
    {10, 0, true, 300, 300, "no task permission"},
    {12, 0, true, 300, 300, "failed"},
    {3, 0, true, 300, 300, "no connection, for a command without one: a failure"},
    {13, 0, true, 600, 600, "prerequisite missing: period doubled"},
    {5, 4, false, -1, 300, "stops the commands thread"},
    {8, 4, false, -1, 300, "stops the commands thread"},
    {11, 4, false, -1, 300, "asks the commands thread to stop"},
    {-1, 0, true, 300, 300, "outside the contract: retried, the thread goes on"},
    {14, 0, true, 300, 300, "outside the contract"},
    {99, 0, true, 300, 300, "outside the contract"},
};

TEST_F(PassTest, ResultsDecideTheNextRun) {
    for (const ResultCase& c : kResultCases) {
        SCOPED_TRACE(std::string(c.what) + ", result " + std::to_string(c.result));
        // Each case needs a new queue, since the one before leaves its slot, clock and call count
        // behind.
        freshQueue();
        // The first run answers the case's result and the second answers 1, so the second run does
        // not depend on the case.
        fakes::script(CMD_USE_SNAPSHOT, {c.result, 1});
        const std::int64_t t = kT0 + 10;
        push(dovSystemUseSnapshotCommand, t, 300);
        EXPECT_EQ(passAt(t), c.passResult);
        EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 1);
        EXPECT_EQ(fakes::lastRequest(CMD_USE_SNAPSHOT).Period, 300);
        EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Active, c.active ? 1 : 0);
        EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Period, c.period);
        if (c.nextRun > 0) {
            // Two seconds before the due time is the latest moment at which a command is not yet
            // taken; one second before, it would run. For result 13 the two passes are at T0+608
            // and T0+610.
            EXPECT_EQ(passAt(t + c.nextRun - 2), 0);
            EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 1) << "ran early";
            EXPECT_EQ(passAt(t + c.nextRun), 0);
            EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 2) << "did not run again";
        } else {
            // 600 seconds are two full periods, so a slot wrongly left active would have run by
            // now.
            EXPECT_EQ(passAt(t + 600), 0);
            EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 1) << "ran after leaving the queue";
        }
    }
}

TEST_F(PassTest, UnknownResultIsLoggedAndRetried) {
    fakes::script(CMD_DOWNLOAD_PARAMETERS, {-1});
    plugIn(kT0 + 5);
    {
        LogCapture log(logDir());
        EXPECT_EQ(passAt(kT0 + 5 + 60), 0) << "Download Parameters is due 60 s after the switch";
        const std::string text = log.text();
        EXPECT_NE(text.find("returned the unknown result -1, retry scheduled"), std::string::npos)
            << text;
        // An unknown result must not be taken for one of those that end the thread.
        EXPECT_EQ(text.find("queue stop"), std::string::npos);
    }
    EXPECT_EQ(fakes::calls(CMD_DOWNLOAD_PARAMETERS), 1);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Active, 1);
    // A failure moves LastTry to the time of the pass and leaves LastExec at 0, which keeps
    // "tried" and "succeeded" apart.
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).LastTry, kT0 + 65);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).LastExec, 0);
}

// Network failures while disconnected stretch the retry period by the
// connection probability, never below 360 s and never beyond Period.
struct BackOffCase {
    long double connP;
    std::int32_t period;
    // One entry for each failing pass in turn; 0 means that no shorter period was set and Period
    // applies.
    std::vector<std::int32_t> currentPeriods;
};
// With probability 0.5, 3600 becomes 1800, 900 and 450; the next step would be 225, below 360, so
// 450 stays. With 0.05 the first step is already too short, at 180, so CurrentPeriod stays 0. With
// 1.0 nothing shrinks.
const BackOffCase kBackOffCases[] = {
    {0.5L, 3600, {1800, 900, 450, 450}},
    {0.05L, 3600, {0, 0}},  // 180 is below 360: the period stays
    {1.0L, 3600, {3600, 3600}},
};

TEST_F(PassTest, ConnectionFailuresBackOff) {
    fakes::scriptPing(SERVICE_CONNECTION_FAILED);  // the connection check keeps it down
    for (const BackOffCase& c : kBackOffCases) {
        SCOPED_TRACE(static_cast<double>(c.connP));
        freshQueue();
        // Scripted again because freshQueue has just reset the fakes.
        fakes::scriptPing(SERVICE_CONNECTION_FAILED);
        std::int64_t t = kT0 + 100;
        // dovAgentGetNodeCommand belongs to the slot CMD_PLUG_IN, so this push replaces the
        // schedule the new queue gave it.
        push(dovAgentGetNodeCommand, t, c.period);
        for (const std::int32_t expected : c.currentPeriods) {
            // Set before every pass, because a pass may change the connection flag and the
            // probability, and each step must start from the case's own values.
            queue().Conn = 0;
            queue().ConnP = c.connP;
            queue().On = 0;  // keeps ConnP as it is for this pass
            ASSERT_EQ(passAt(t), 0);
            // The attempt is recorded although the command function is never called: without a
            // connection the scheduler counts the failure itself.
            EXPECT_EQ(slot(CMD_PLUG_IN).LastTry, t);
            EXPECT_EQ(slot(CMD_PLUG_IN).CurrentPeriod, expected);
            // Moves to the next due time. Where no shorter period was set, that is one whole
            // Period later.
            t += expected != 0 ? expected : c.period;
        }
        EXPECT_EQ(fakes::calls(CMD_PLUG_IN), 0) << "run while disconnected";
    }
}

TEST_F(PassTest, PrerequisiteMissingDoublesUpToTwoDays) {
    fakes::script(CMD_DEPENDENCY_SCAN, {13});
    std::int64_t t = kT0 + 100;
    push(dovSystemDependencyScanCommand, t, 50400);
    // 50400 doubles to 100800; doubling again gives 201600, which is cut to two days, 172800, and
    // stays there. Period itself grows along with CurrentPeriod.
    for (const std::int32_t expected : {100800, 172800, 172800}) {
        ASSERT_EQ(passAt(t), 0);
        EXPECT_EQ(slot(CMD_DEPENDENCY_SCAN).Period, expected);
        EXPECT_EQ(slot(CMD_DEPENDENCY_SCAN).CurrentPeriod, expected);
        t += expected;
    }
    EXPECT_EQ(fakes::calls(CMD_DEPENDENCY_SCAN), 3);
}

TEST_F(PassTest, DueWithinTwoSecondsOfThePassRunsNow) {
    // Moves the queue's last update to T0+1000, so both starts below still lie ahead of it.
    ASSERT_EQ(passAt(kT0 + 1000), 0);
    // Due one second after the pass at T0+1100, so it runs in it. The other command is due exactly
    // two seconds after and has to wait: the limit itself is not included.
    push(dovSystemUseSnapshotCommand, kT0 + 1000 + 101, 3600);
    push(dovSystemUseReportCommand, kT0 + 1000 + 102, 3600);
    ASSERT_EQ(passAt(kT0 + 1000 + 100), 0);
    EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 1);
    EXPECT_EQ(fakes::calls(CMD_USE_REPORT), 0);
}

TEST_F(PassTest, RunMissedWhileDownIsSpreadAfterTheRestart) {
    const std::int64_t stop = kT0 + 50;
    ASSERT_EQ(passAt(stop), 0);
    // Due between the stop and the restart, ten hours after the stop, so the run is missed while
    // the agent is down.
    push(dovSystemUseSnapshotCommand, stop + 1800, 3600);
    const std::int64_t restart = stop + 10 * 3600;
    restartAt(restart);
    ASSERT_EQ(passAt(restart), 0);
    EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 0);
    // LastTry is set back so that the ordinary rule gives the new time: restart - 1800 plus the
    // period of 3600 is restart + 1800. That is as long after the restart as the run was due after
    // the stop.
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).LastTry, restart - 1800);
    ASSERT_EQ(passAt(restart + 1798), 0);
    EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 0);
    ASSERT_EQ(passAt(restart + 1800), 0);
    EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 1);
}

TEST_F(PassTest, FirstPassAfterRestartKeepsTheProbability) {
    ASSERT_EQ(passAt(kT0 + 10), 0);
    // Set after the pass, so restartAt stores these values and loads them again.
    queue().ConnP = 0.5L;
    queue().Conn = 0;
    fakes::scriptPing(SERVICE_CONNECTION_FAILED);
    restartAt(kT0 + 2 * 86400);
    // A loaded queue starts with On at 0, a new one with 1. While it is 0, the pass leaves ConnP
    // alone, so the two days of downtime do not count as time without a connection.
    EXPECT_EQ(queue().On, 0);
    ASSERT_EQ(passAt(kT0 + 2 * 86400), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(queue().ConnP), 0.5);
    // Now the time between the two passes counts: 43200 seconds disconnected bring 0.5 down to
    // 0.25.
    ASSERT_EQ(passAt(kT0 + 2 * 86400 + 43200), 0);
    EXPECT_DOUBLE_EQ(static_cast<double>(queue().ConnP), 0.25) << "half a day disconnected";
}

TEST_F(PassTest, ClockSetBackMovesEveryRecordedTime) {
    ASSERT_EQ(passAt(kT0 + 10), 0);  // the connection check runs
    CommandSlot& snapshot = slot(CMD_USE_SNAPSHOT);
    // Filled by position, so the values must follow the order of the struct's fields. It mixes
    // times before and after T0 with zeros, to show that the first two move and zeros stay.
    snapshot = CommandSlot{CMD_USE_SNAPSHOT,
                           1,
                           static_cast<std::int32_t>(kT0 - 500),
                           static_cast<std::int32_t>(kT0 + 90000),
                           600,
                           static_cast<std::int32_t>(kT0 + 5),
                           0,
                           0,
                           0,
                           77,
                           {}};
    // A copy and not a reference, since the pass changes the queue in place.
    const CommandQueueBlock before = queue();
    const int pings = fakes::pingCalls();
    const long double connP = queue().ConnP;
    // One hour before the last pass at T0+10. The queue's last update lies ahead of the clock by
    // 3600, and that is the amount each time moves.
    const std::int64_t back = kT0 + 10 - 3600;
    ASSERT_EQ(passAt(back), 0);
    for (int id = 0; id < kCommandCount; ++id) {
        SCOPED_TRACE(id);
        const CommandSlot& was = before.slots[static_cast<std::size_t>(id)];
        const CommandSlot& now = slot(id);
        // Zero means no time is recorded; moving it would turn "never" into a wrong date. A time
        // of T0+5 becomes T0-3595.
        const auto moved = [](std::int32_t t) { return t > 0 ? t - 3600 : t; };
        EXPECT_EQ(now.Start, moved(was.Start));
        EXPECT_EQ(now.End, moved(was.End));
        EXPECT_EQ(now.LastExec, moved(was.LastExec));
        EXPECT_EQ(now.LastTry, moved(was.LastTry));
        // Where a time was recorded, the history the listing shows has to take the moved value
        // too, or it would show a run in the future.
        if (was.LastExec > 0) {
            EXPECT_EQ(now.HistLastExec, now.LastExec);
        }
        if (was.LastTry > 0) {
            EXPECT_EQ(now.HistLastTry, now.LastTry);
        }
    }
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).LastExec, kT0 + 10 - 3600);
    // The connection check ran at T0+10 and was due 360 seconds later. Its last run has moved to
    // the new present, so it is still 360 seconds away.
    EXPECT_EQ(fakes::pingCalls(), pings) << "nothing counts as missed";
    EXPECT_EQ(fakes::calls(CMD_USE_SNAPSHOT), 0);
    EXPECT_EQ(queue().LastUpdate, back);
    // The negative time between the passes must not be counted into the probability.
    EXPECT_EQ(queue().ConnP, connP);
}

TEST_F(PassTest, IdleAndShortWaits) {
    ASSERT_EQ(passAt(kT0 + 2), 0);
    // The connection check due at T0+1 has run, so the plug-in at T0+60 is next: 60 - 2 = 58.
    EXPECT_EQ(wait_, 58) << "Plug In is due at T0+60";
    // A command that runs longer than the time to the next due command.
    fakes::onRun(CMD_USE_SNAPSHOT, [] {
        fakes::Clock::advance(1000);
        return 1;
    });
    push(dovSystemUseSnapshotCommand, kT0 + 3, 300);
    ASSERT_EQ(passAt(kT0 + 3), 0);
    // The clock stands at T0+1003 after the run, while the plug-in was due at T0+60. The
    // difference is -943, so the wait takes its lower limit of 2.
    EXPECT_EQ(wait_, 2);
}

TEST_F(PassTest, MandatoryCommandMissingResetsTheQueue) {
    // Without the connection check in the queue, the agent would have no way to notice that the
    // server is back.
    for (CommandSlot& s : queue().slots) s.Active = 0;
    LogCapture log(logDir());
    ASSERT_EQ(passAt(kT0 + 100), 0);
    EXPECT_EQ(wait_, 10) << "nothing was due";
    // The pass itself waits these 10 seconds on the scripted clock, which is why the new queue
    // counts from T0+110.
    EXPECT_EQ(fakes::Clock::paused(), 10);
    EXPECT_NE(log.text().find("Error - found critical commands not being scheduled! Resetting "
                              "agent command file."),
              std::string::npos);
    // The queue starts over as a new one, 10 seconds later.
    EXPECT_EQ(queue().Status, QUEUE_PLUGIN);
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Active, 1);
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Start, kT0 + 110 + 1);
    EXPECT_EQ(queue().LastUpdate, kT0 + 110);
}

TEST_F(PassTest, PlugInAcceptedDuringAPassSwitchesToNormal) {
    fakes::onRun(CMD_PLUG_IN, [] {
        // EXPECT and not ASSERT, because a lambda that returns a value cannot be left by a failed
        // ASSERT.
        EXPECT_EQ(setAgentCacheIntValue(AGENT_STATE, 1), 0);
        return 1;
    });
    ASSERT_EQ(passAt(kT0 + 60), 0);
    EXPECT_EQ(fakes::calls(CMD_PLUG_IN), 1);
    EXPECT_EQ(queue().Status, QUEUE_PLUGIN) << "the switch waits for the next pass";
    EXPECT_EQ(wait_, 2);
    ASSERT_EQ(passAt(kT0 + 62), 0);
    EXPECT_EQ(queue().Status, QUEUE_NORMAL);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Active, 1);
    // The 60 seconds count from the pass before, at T0+60, and not from the one that switches, at
    // T0+62. The plug-in start at the end follows the same rule: T0+62+60 for a switch at T0+70.
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Start, kT0 + 60 + 60);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Period, 600);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).Start, kT0 + 60 + 1800);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Start, kT0 - 1) << "kept across the switch";
    // Unplugged again: the PlugIn commands start over.
    setAgentValue(AGENT_STATE, 0);
    ASSERT_EQ(passAt(kT0 + 70), 0);
    EXPECT_EQ(queue().Status, QUEUE_PLUGIN);
    EXPECT_EQ(slot(CMD_PLUG_IN).Start, kT0 + 62 + 60);
}

TEST_F(PassTest, SelfUpdatePastItsEndLeavesWithoutARun) {
    plugIn(kT0 + 5);
    // Pushed after plugIn, whose pass at T0+5 still lies before the end at T0+6. By the pass at
    // T0+10 the end has passed, and the slot leaves the queue with its End cleared.
    push(dovAgentCheckForNewAgentCommand, kT0 - 100, 21600, kT0 + 6);
    ASSERT_EQ(passAt(kT0 + 10), 0);
    EXPECT_EQ(fakes::calls(CMD_SELF_UPDATE), 0);
    EXPECT_EQ(slot(CMD_SELF_UPDATE).Active, 0);
    EXPECT_EQ(slot(CMD_SELF_UPDATE).End, 0);
}

TEST_F(PassTest, SingleRunLeavesAfterSuccessAndRetriesEvery360Seconds) {
    fakes::script(CMD_USE_REPORT, {0, 0, 1});
    // Period 0 asks for a single run, so there is no period to retry by and 360 seconds are used
    // instead: T0+100, T0+460 and T0+820.
    push(dovSystemUseReportCommand, kT0 + 100, 0);
    std::int64_t t = kT0 + 100;
    for (int run = 1; run <= 3; ++run, t += 360) {
        ASSERT_EQ(passAt(t), 0);
        EXPECT_EQ(fakes::calls(CMD_USE_REPORT), run);
    }
    EXPECT_EQ(slot(CMD_USE_REPORT).Active, 0);
}

TEST_F(PassTest, RunOnceAtStartIsRetriedPastItsEnd) {
    fakes::script(CMD_PLUG_IN, {0, 0, 1});
    // An end equal to the start means "run once at that time". The end does not stop the retries
    // at T0+185 and T0+365, unlike the self-update's end, which lies after its start.
    push(dovAgentGetNodeCommand, kT0 + 5, 180, kT0 + 5);
    std::int64_t t = kT0 + 5;
    for (int run = 1; run <= 3; ++run, t += 180) {
        ASSERT_EQ(passAt(t), 0);
        EXPECT_EQ(fakes::calls(CMD_PLUG_IN), run);
    }
    EXPECT_EQ(slot(CMD_PLUG_IN).Active, 0) << "its first success takes it off";
}

TEST_F(PassTest, UploadStopValueResetsTheFileAndEndsThePass) {
    // Makes the queue Normal first; otherwise the PlugIn status checked below would prove nothing.
    plugIn(kT0 + 5);
    fakes::script(CMD_UPLOAD_DATA, {11});
    push(dovAgentUploadDataCommand, kT0 + 10, 50400);
    EXPECT_EQ(passAt(kT0 + 10), 4);
    // The same result 11 just takes Use Snapshot out of the queue; from the upload it also resets
    // the command file.
    EXPECT_EQ(fakes::calls(CMD_UPLOAD_DATA), 1);
    EXPECT_EQ(queue().Status, QUEUE_PLUGIN) << "the command file was reset";
    EXPECT_NE(agenttest::readFile(cmdsFile()).find("commandQueueCacheStatStatus=1\n"),
              std::string::npos);
}

TEST_F(PassTest, SchedulerErrorBitFollowsThePasses) {
    (void)setAgentErrors(ERR_SCHEDULER_ERROR);
    ASSERT_EQ(passAt(kT0 + 1), 0);
    EXPECT_EQ(getAgentStatus() & ERR_SCHEDULER_ERROR, 0u);
    // Without its lock the queue cannot be read, so the next pass fails with -1 and has to set the
    // bit the good pass cleared.
    agenttest::forgetCommandQueue();  // no lock any more
    EXPECT_EQ(pass(), -1);
    EXPECT_NE(getAgentStatus() & ERR_SCHEDULER_ERROR, 0u);
    (void)unsetAgentErrors(ERR_SCHEDULER_ERROR);
}

// The inventory scans follow their date interval from the agent values.
TEST_F(PassTest, InventoryScanRunsDaily) {
    // Period 0 would mean a single run for another command. Here the daily interval a new queue
    // puts into the agent values decides, so the scan stays scheduled after its success.
    push(dovScanInventoryCommand, kT0 + 100, 0);
    ASSERT_EQ(passAt(kT0 + 100), 0);
    EXPECT_EQ(fakes::calls(CMD_INVENTORY_SCAN), 1);
    EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Period, 86400) << "the interval's length";
    ASSERT_EQ(passAt(kT0 + 100 + 86398), 0);
    EXPECT_EQ(fakes::calls(CMD_INVENTORY_SCAN), 1);
    ASSERT_EQ(passAt(kT0 + 100 + 86400), 0);
    EXPECT_EQ(fakes::calls(CMD_INVENTORY_SCAN), 2);
}

// Command 0 keeps the connection flag right; it pings only when needed.
struct PingCase {
    int conn;
    // Set while the queue has not yet been checked since loading; the connection flag is not
    // relied on until then.
    int startup;
    int answer;
    int pingNeeded;
    int connAfter;
};
// A ping is needed when the flag is down or the start-up check is outstanding. SERVICE_CLOCK_SET
// counts as reached, like SERVICE_OK; the other answers here take the flag down, even from 1.
const PingCase kPingCases[] = {
    {1, 0, SERVICE_OK, 0, 1},  // believed up: no traffic
    {0, 0, SERVICE_OK, 1, 1},
    {0, 0, SERVICE_CLOCK_SET, 1, 1},
    {1, 1, SERVICE_CONNECTION_FAILED, 1, 0},  // the start-up check reaches the server
    {0, 0, SERVICE_FAILED, 1, 0},
    {1, 1, SERVICE_PLUG_IN_AGAIN, 1, 0},
};

TEST_F(PassTest, ConnectionCheck) {
    for (const PingCase& c : kPingCases) {
        SCOPED_TRACE(c.answer);
        queue().Conn = c.conn;
        wex::agent::detail::commandQueue.startup = c.startup;
        fakes::scriptPing(c.answer);
        // Answers 1 even when the server is not reached: the check did its work, and its finding
        // goes into Conn. A failure here would start the retry rules for the check itself.
        EXPECT_EQ(dovAgentCheckConnCommand(nullptr, nullptr), 1);
        EXPECT_EQ(fakes::lastPingNeeded(), c.pingNeeded);
        EXPECT_EQ(queue().Conn, c.connAfter);
        // The start-up check is used up whatever the answer, so later checks go by the flag again.
        EXPECT_EQ(wex::agent::detail::commandQueue.startup, 0);
    }
}

TEST_F(PassTest, NormalQueueChecksTheServerAtStart) {
    plugIn(kT0 + 5);
    fakes::scriptPing(SERVICE_CONNECTION_FAILED);
    restartAt(kT0 + 100);
    // No pass runs after the restart, so this ping and the flag come from loading the queue.
    EXPECT_EQ(fakes::lastPingNeeded(), 1);
    EXPECT_EQ(queue().Conn, 0);
    // A server that cannot be reached does not undo the plug-in; the queue stays Normal.
    EXPECT_EQ(agentValue(AGENT_STATE), 1);
    EXPECT_EQ(queue().Status, QUEUE_NORMAL);
}

}  // namespace
