// Operations of other modules on the command queue: pushes with the front
// end's schedule backups, dequeue, periods and ends, serialized runs, the
// command listing and the connection flag.
#include <gtest/gtest.h>

#include <string>

#include "agent/commands/command_functions.h"
#include "agent/state/prop_agent.h"
#include "agent/schedule/queue_ops.h"
#include "scheduler_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::kT0;

// The tests set slots up directly in memory, then check both the live queue and the command file,
// because most of these operations have to change both.
class QueueOpsTest : public agenttest::StartedQueueTest {
 protected:
    // Reads the file anew on each call, so it shows what was stored and not what is in memory. The
    // key must begin a line, since the search includes the newline before it. A missing key gives
    // "?", which no expected number equals.
    std::string storedValue(const std::string& key) {
        const std::string text = agenttest::readFile(cmdsFile());
        const auto at = text.find("\n" + key + "=");
        if (at == std::string::npos) return "?";
        // Skips the newline, the key and the equals sign: for "UseSnapshot.Start", 17 characters,
        // the value begins at + 19.
        const auto from = at + key.size() + 2;
        // On a last line without a newline, find gives npos and the length becomes huge; substr
        // then cuts it at the end of the text.
        return text.substr(from, text.find('\n', from) - from);
    }
};

TEST_F(QueueOpsTest, PushSchedulesFromTheRequestAndStores) {
    // Both fields are set beforehand to tell apart what a push resets (CurrentPeriod) from what it
    // leaves alone (HistLastExec).
    slot(CMD_USE_SNAPSHOT).HistLastExec = 55;
    slot(CMD_USE_SNAPSHOT).CurrentPeriod = 900;
    // The helper takes the period before the end, as the checks on End and Period below show.
    const CommandRequest r = request(dovSystemUseSnapshotCommand, kT0 + 30, 300, kT0 + 9000);
    EXPECT_EQ(pushCommand(&r, 0), 0);
    const CommandSlot& s = slot(CMD_USE_SNAPSHOT);
    EXPECT_EQ(s.Active, 1);
    EXPECT_EQ(s.Start, kT0 + 30);
    EXPECT_EQ(s.End, kT0 + 9000);
    EXPECT_EQ(s.Period, 300);
    EXPECT_EQ(s.CurrentPeriod, 0);
    EXPECT_EQ(s.HistLastExec, 55) << "the listing's history stays";
    EXPECT_EQ(storedValue("UseSnapshot.Start"), std::to_string(kT0 + 30));
    // A function outside the table changes nothing.
    const CommandRequest stray = request(nullptr, kT0, 10);
    EXPECT_EQ(pushCommand(&stray, 0), -1);
    EXPECT_EQ(pushCLICommand(&stray, 0), -1);
    EXPECT_EQ(restoreCMDstatus(nullptr), 0) << "no backups at all";
}

// The normal schedule (T0+5000, 86400) is saved by the first front-end push. If the second push
// saved the live slot again, T0+10 with period 10 would come back after the run instead.
TEST_F(QueueOpsTest, FrontEndRunPutsTheScheduleBack) {
    const CommandRequest normal = request(dovSystemUseReportCommand, kT0 + 5000, 86400);
    ASSERT_EQ(pushCommand(&normal, 0), 0);
    // Two front-end pushes before the run: the first saved schedule is the one kept.
    const CommandRequest soon = request(dovSystemUseReportCommand, kT0 + 10, 10);
    ASSERT_EQ(pushCLICommand(&soon, 0), 0);
    const CommandRequest sooner = request(dovSystemUseReportCommand, kT0 + 5, 10);
    ASSERT_EQ(pushCLICommand(&sooner, 0), 0);
    EXPECT_EQ(slot(CMD_USE_REPORT).Start, kT0 + 5);
    ASSERT_EQ(passAt(kT0 + 5), 0);
    EXPECT_EQ(fakes::calls(CMD_USE_REPORT), 1);
    // The run itself sees the front end's request; the saved schedule returns to the slot
    // afterwards.
    EXPECT_EQ(fakes::lastRequest(CMD_USE_REPORT).Period, 10);
    const CommandSlot& s = slot(CMD_USE_REPORT);
    EXPECT_EQ(s.Start, kT0 + 5000);
    EXPECT_EQ(s.Period, 86400);
    EXPECT_EQ(s.LastExec, kT0 + 5) << "the front-end run counts as the latest success";
    // The backup is used up by the restore. One left behind would keep diverting later pushes away
    // from the live slot.
    EXPECT_EQ(detail::commandQueue.backups, nullptr);
}

// While a backup exists, it is what pushCommand and setCommandPeriod change. It takes T0+7000 with
// period 3600, then period 7200, and the run at T0+10 puts the result into the slot.
TEST_F(QueueOpsTest, PushWhileAFrontEndRunIsPendingTakesEffectAfterIt) {
    const CommandRequest soon = request(dovSystemUseReportCommand, kT0 + 10, 10);
    ASSERT_EQ(pushCLICommand(&soon, 0), 0);
    const CommandRequest pushed = request(dovSystemUseReportCommand, kT0 + 7000, 3600);
    EXPECT_EQ(pushCommand(&pushed, 0), 0);
    EXPECT_EQ(slot(CMD_USE_REPORT).Start, kT0 + 10) << "the live slot is left alone";
    EXPECT_EQ(setCommandPeriod(dovSystemUseReportCommand, 7200), 0) << "so is the period";
    EXPECT_EQ(slot(CMD_USE_REPORT).Period, 10);
    ASSERT_EQ(passAt(kT0 + 10), 0);
    EXPECT_EQ(fakes::calls(CMD_USE_REPORT), 1);
    // The command was not scheduled before the front-end push, so its saved state was inactive;
    // the push in between made it active.
    EXPECT_EQ(slot(CMD_USE_REPORT).Active, 1);
    EXPECT_EQ(slot(CMD_USE_REPORT).Start, kT0 + 7000);
    EXPECT_EQ(slot(CMD_USE_REPORT).Period, 7200);
}

TEST_F(QueueOpsTest, DequeueAndTheScheduleQueries) {
    CommandRequest out{};
    const std::string before = agenttest::readFile(cmdsFile());
    EXPECT_EQ(dequeueCommand(dovSystemUseSnapshotCommand, &out), -1) << "not scheduled";
    EXPECT_EQ(agenttest::readFile(cmdsFile()), before) << "nothing stored";
    // A value no schedule holds, to prove that the failing queries leave the caller's variable
    // untouched.
    std::int32_t value = -7;
    EXPECT_EQ(getCommandPeriod(dovSystemUseSnapshotCommand, &value), -1);
    // An unscheduled command gives 1 here, while the period functions give -1. For getCommandEnd,
    // -1 is kept for a function outside the table, as checked at the end.
    EXPECT_EQ(getCommandEnd(dovSystemUseSnapshotCommand, &value), 1);
    EXPECT_EQ(setCommandPeriod(dovSystemUseSnapshotCommand, 60), -1);
    EXPECT_EQ(isCommandScheduled(dovSystemUseSnapshotCommand), 0);
    EXPECT_EQ(value, -7);

    const CommandRequest r = request(dovSystemUseSnapshotCommand, kT0 + 30, 300, kT0 + 900);
    ASSERT_EQ(pushCommand(&r, 0), 0);
    // Stands for a retry period in force; a new Period must not cut it short or stretch it.
    slot(CMD_USE_SNAPSHOT).CurrentPeriod = 150;
    EXPECT_EQ(setCommandPeriod(dovSystemUseSnapshotCommand, 600), 0);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).CurrentPeriod, 150) << "only Period changes";
    EXPECT_EQ(getCommandPeriod(dovSystemUseSnapshotCommand, &value), 0);
    EXPECT_EQ(value, 600);
    EXPECT_EQ(getCommandEnd(dovSystemUseSnapshotCommand, &value), 0);
    EXPECT_EQ(value, kT0 + 900);
    EXPECT_EQ(isCommandScheduled(dovSystemUseSnapshotCommand), 1);

    // The caller gets the schedule as it stood, with the period changed to 600 and not the pushed
    // 300, so it can be pushed again later.
    EXPECT_EQ(dequeueCommand(dovSystemUseSnapshotCommand, &out), 0);
    EXPECT_EQ(out.execute, dovSystemUseSnapshotCommand);
    EXPECT_EQ(out.Start, kT0 + 30);
    EXPECT_EQ(out.End, kT0 + 900);
    EXPECT_EQ(out.Period, 600);
    EXPECT_EQ(storedValue("UseSnapshot.Active"), "0");

    // Outside the table.
    EXPECT_EQ(dequeueCommand(nullptr, nullptr), -1);
    EXPECT_EQ(getCommandEnd(nullptr, &value), -1);
    EXPECT_EQ(isCommandScheduled(nullptr), -1);
    EXPECT_EQ(setCommandPeriod(nullptr, 5), -1);
}

TEST_F(QueueOpsTest, ListingShowsWhatIsScheduled) {
    fakes::Clock::set(kT0 + 2);
    const CommandRequest once = request(dovSystemUseSnapshotCommand, kT0, 0);
    ASSERT_EQ(pushCommand(&once, 0), 0);
    // A single run (period 0) whose last success lies after its start has nothing left to do, so
    // the listing omits it although the slot is still active.
    slot(CMD_USE_SNAPSHOT).LastExec = static_cast<std::int32_t>(kT0 + 1);  // it ran
    const CommandRequest scan = request(dovSystemFullHWScanCommand, kT0 + 100, 0);
    ASSERT_EQ(pushCommand(&scan, 0), 0);
    // With CurrentPeriod set, the row shows 90 and not the Period of 180. The next run stays at
    // T0+60, the start, because the command has not run yet.
    slot(CMD_PLUG_IN).CurrentPeriod = 90;
    slot(CMD_PLUG_IN).HistLastTry = 1234;

    std::unique_ptr<CommandSchedulingInfo[]> rows;
    int count = -1;
    getActiveCmdsSchedulingInfo(&rows, &count);
    ASSERT_EQ(count, 5) << "check connection, plug-in, polling, HW scan, upload";
    // Rows come in order of command id without gaps for the inactive ones, so a row's index is not
    // its id: row 3 holds command 6.
    const int ids[] = {0, 1, 2, 6, 7};
    for (int i = 0; i < count; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)].id, ids[i]);
    // Refers into the array that rows owns, so it must not be used once the listing is fetched
    // again below.
    const CommandSchedulingInfo& plugIn = rows[1];
    EXPECT_STREQ(plugIn.name, "Plug In");
    EXPECT_EQ(plugIn.periodType, kPeriodTypeSeconds);
    EXPECT_EQ(plugIn.period, 90);
    EXPECT_EQ(plugIn.nextRun, kT0 + 60);
    EXPECT_EQ(plugIn.lastFailure, 1234);
    EXPECT_EQ(rows[0].period, 360);

    setAgentValue(AGENT_HW_INVENTORY_VALUE, 2);
    setAgentValue(AGENT_HW_INVENTORY_TYPE, 3);
    // Rewrites the hardware scan's row from the agent values, to 2 units of type 3; the plug-in
    // row must keep its seconds.
    refineInventorySchedulingInfo(rows.get(), count);
    EXPECT_EQ(rows[3].period, 2);
    EXPECT_EQ(rows[3].periodType, 3);
    EXPECT_EQ(rows[1].periodType, kPeriodTypeSeconds);

    for (CommandSlot& s : queue().slots) s.Active = 0;
    // The pointer still holds five rows here. An empty listing has to clear it as well as the
    // count, or the caller would keep old rows.
    getActiveCmdsSchedulingInfo(&rows, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rows, nullptr);
}

TEST_F(QueueOpsTest, SerializedRunHoldsItsTaskPermission) {
    int seen = -1;
    // The permission is sampled inside the run, since it is given back before
    // executeSerializedCommand returns.
    fakes::onRun(CMD_SYSTEM_CONFIGURATION_UPDATE, [&seen] {
        seen = is_running(TASK_HW_SCAN);
        return 7;
    });
    int argument = 0;
    EXPECT_EQ(
        executeSerializedCommand(TASK_HW_SCAN, dovSystemConfigurationUpdateCommand, &argument), 7);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(is_running(TASK_HW_SCAN), 0);
    EXPECT_EQ(fakes::lastRequest(CMD_SYSTEM_CONFIGURATION_UPDATE).execute, nullptr) << "no request";
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).LastExec, 0) << "not recorded in the queue";
    // The scripted function would answer 7, so -1 shows that the task id was refused and not the
    // command's own result passed on.
    EXPECT_EQ(executeSerializedCommand(99, dovSystemConfigurationUpdateCommand, nullptr), -1);
}

TEST_F(QueueOpsTest, ConnectionUp) {
    queue().Conn = 0;
    setConnectionUp();
    EXPECT_EQ(queue().Conn, 1);
    AnsPair pair{};
    EXPECT_EQ(setAnsdata(&pair, 3, 4), &pair);
    // The sum is 7 whichever field takes which value; the order is left open.
    EXPECT_EQ(pair.first + pair.second, 7);
}

}  // namespace
