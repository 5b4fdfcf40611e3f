// The use and dependency scan cycles as tables: the stored state before, the
// scanner's scripted answers, the scans run, the state after and the result.
// The scanner runs are linked to the scripted answers (the binary wraps
// invokeNyxscanner and runNyxtask).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/state/prop_agent.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "agent_test_support.h"

namespace {

using namespace wex::agent;

// What the scanner answers per scan type, in order, and the types it ran.
struct ScannerScript {
    // Each type has its own queue, so the script does not say how runs of different types are
    // ordered. That order is recorded in ran and checked by the tests against their tables.
    std::map<int, std::deque<int>> answers;
    std::vector<int> ran;

    // Notes the type before looking for an answer, so a run nobody scripted still shows up in ran.
    // Looking up an unknown type creates an empty queue, which leads into the failure branch.
    int answer(int type) {
        ran.push_back(type);
        auto& queue = answers[type];
        if (queue.empty()) {
            // ADD_FAILURE marks the test as failed but does not return, which a function with an
            // int result needs; the fatal ASSERT forms work only in void functions. The -1 then
            // lets the cycle carry on as after a failed scan.
            ADD_FAILURE() << "unscripted scanner run of type " << type;
            return -1;
        }
        const int result = queue.front();
        queue.pop_front();
        return result;
    }
};

// Global because the wrapped functions below are free functions and cannot reach the fixture.
// SetUp, TearDown and scriptAnswers each replace it whole.
ScannerScript script;

}  // namespace

extern "C" {
// The linker's wrap option sends calls of a symbol to the same name with __wrap_ in front. The
// symbol here is the mangled form of wex::agent::invokeNyxscanner(int), and extern "C" keeps the
// compiler from mangling it a second time. A change to the namespace, name or parameters changes
// the mangled form, and this definition and the link option must follow.
int __wrap__ZN3wex5agent16invokeNyxscannerEi(int type) {
    return script.answer(type);
}
// Both ways of starting the scanner share one script, so a table need not say which of them a scan
// type takes. The force argument is not checked.
int __wrap__ZN3wex5agent10runNyxtaskEii(int type, int /*force*/) {
    return script.answer(type);
}
}

namespace {

using Answers = std::vector<std::pair<int, int>>;  // scan type, answer

// Runs the real cycle code on a real agent cache in the test's directory; only the scanner runs
// are replaced. Each test sets the stored state, scripts the answers, calls a command, and then
// compares the runs, the state and the result.
class ScanCyclesTest : public agenttest::CacheDirTest {
 protected:
    void SetUp() override {
        CacheDirTest::SetUp();
        // The cache must be open before set and get can work on it.
        ASSERT_EQ(initAgentCache(), 0);
        script = {};
    }
    void TearDown() override {
        script = {};
        CacheDirTest::TearDown();
    }

    // An ASSERT in a helper leaves only the helper: the test is marked as failed but goes on with
    // the old value.
    static void set(int id, std::int64_t value) { ASSERT_EQ(setAgentCacheIntValue(id, value), 0); }
    static std::int64_t get(int id) {
        // No table expects -99, so a read that leaves the value untouched cannot pass for a right
        // one.
        std::int64_t value = -99;
        EXPECT_EQ(getAgentCacheIntValue(id, &value), 0);
        return value;
    }
    static void scriptAnswers(const Answers& answers) {
        // Starting from an empty script drops answers the previous row left unused, along with its
        // list of runs.
        script = {};
        for (const auto& [type, result] : answers) script.answers[type].push_back(result);
    }
    // The scan types in table order, which is the order the runs must take place in.
    static std::vector<int> typesOf(const Answers& answers) {
        std::vector<int> types;
        for (const auto& entry : answers) types.push_back(entry.first);
        return types;
    }
    // The stored agent.properties holds the key with this value.
    void expectStored(const char* key, std::int64_t value) {
        // The line breaks on both sides make the match exact: a stored 10 does not pass for 1, and
        // the key does not match the tail of a longer one. It also means the key cannot be found
        // on the file's first line.
        const std::string text = agenttest::readFile(agentFile());
        EXPECT_NE(text.find(std::string("\n") + key + "=" + std::to_string(value) + "\n"),
                  std::string::npos)
            << key << " in\n" << text;
    }
};

// Use cycle: useScanPerformed 0 set-up needed, 1 snapshots allowed, 2 reports allowed.
struct UseCase {
    const char* what;
    int command;  // 9 snapshot, 10 report
    std::int64_t performed;
    std::int64_t version;
    Answers answers;  // in the order the scans run
    // Together with versionAfter this tells a failed set-up, which clears the version to 0, from a
    // failed snapshot or report, which leaves both values as they were.
    std::int64_t performedAfter;
    std::int64_t versionAfter;
    int result;
};

TEST_F(ScanCyclesTest, UseCommandsFollowTheCycle) {
    // The success codes differ by scan: the set-up succeeds with 0, the snapshot and the report
    // with 1. In the second row state 0 with version 3 runs the set-up (0 to 1), then the snapshot
    // (1 to 2). A failed set-up clears the version, so the command is dequeued until a new
    // configuration arrives. A report in state 1 takes a snapshot first; if that fails, the state
    // stays 1 and the report is refused.
    const UseCase cases[] = {
        {"snapshot: no configuration, set-up refused", 9, 0, 0, {}, 0, 0, CMD_DONE_DEQUEUE},
        {"snapshot: set-up then snapshot",
         9, 0, 3, {{SCAN_USE_SETUP, 0}, {SCAN_USE_SNAPSHOT, 1}}, 2, 3, CMD_DONE},
        {"snapshot: failed set-up waits for a new configuration",
         9, 0, 3, {{SCAN_USE_SETUP, -1}}, 0, 0, CMD_DONE_DEQUEUE},
        {"snapshot: set-up missing a prerequisite",
         9, 0, 3, {{SCAN_USE_SETUP, 2}}, 0, 0, CMD_DONE_DEQUEUE},
        {"snapshot: after the set-up", 9, 1, 3, {{SCAN_USE_SNAPSHOT, 1}}, 2, 3, CMD_DONE},
        {"snapshot: failed", 9, 1, 3, {{SCAN_USE_SNAPSHOT, 0}}, 1, 3, CMD_FAILED},
        {"snapshot: missing prerequisite takes no snapshot",
         9, 1, 3, {{SCAN_USE_SNAPSHOT, 13}}, 1, 3, CMD_PREREQUISITE_MISSING},
        {"snapshot: another after one taken", 9, 2, 3, {{SCAN_USE_SNAPSHOT, 1}}, 2, 3, CMD_DONE},
        {"report: a snapshot first after the set-up",
         10, 1, 3, {{SCAN_USE_SNAPSHOT, 1}, {SCAN_USE_REPORT, 1}}, 2, 3, CMD_DONE},
        {"report: set-up, snapshot and report",
         10, 0, 3, {{SCAN_USE_SETUP, 0}, {SCAN_USE_SNAPSHOT, 1}, {SCAN_USE_REPORT, 1}}, 2, 3,
         CMD_DONE},
        {"report: without a new snapshot", 10, 2, 3, {{SCAN_USE_REPORT, 1}}, 2, 3, CMD_DONE},
        {"report: failed", 10, 2, 3, {{SCAN_USE_REPORT, 0}}, 2, 3, CMD_FAILED},
        {"report: missing prerequisite stages nothing",
         10, 2, 3, {{SCAN_USE_REPORT, 13}}, 2, 3, CMD_PREREQUISITE_MISSING},
        {"report: no configuration", 10, 0, 0, {}, 0, 0, CMD_DONE_DEQUEUE},
        {"report: snapshot failed, report not allowed",
         10, 1, 3, {{SCAN_USE_SNAPSHOT, 0}}, 1, 3, CMD_DONE_DEQUEUE},
        {"report: snapshot missing a prerequisite delays the report",
         10, 1, 3, {{SCAN_USE_SNAPSHOT, 13}}, 1, 3, CMD_PREREQUISITE_MISSING},
    };
    for (const UseCase& c : cases) {
        SCOPED_TRACE(c.what);
        set(AGENT_USE_SCAN_PERFORMED, c.performed);
        set(AGENT_USE_SIGNATURES_VERSION, c.version);
        // Must come after the row before has been checked, since it also clears ran.
        scriptAnswers(c.answers);
        const int result = c.command == 9 ? dovSystemUseSnapshotCommand(nullptr, nullptr)
                                          : dovSystemUseReportCommand(nullptr, nullptr);
        EXPECT_EQ(result, c.result);
        // Comparing whole lists catches an extra run, a missing one and a wrong order at once.
        EXPECT_EQ(script.ran, typesOf(c.answers));
        EXPECT_EQ(get(AGENT_USE_SCAN_PERFORMED), c.performedAfter);
        EXPECT_EQ(get(AGENT_USE_SIGNATURES_VERSION), c.versionAfter);
    }
}

TEST_F(ScanCyclesTest, UseSetupStoresItsOutcome) {
    struct Case {
        const char* what;
        std::int64_t version;
        Answers answers;
        int result;
        std::int64_t performedAfter;
        std::int64_t versionAfter;
    };
    // The function returns the scanner's own answer, so 2 comes back as 2, and -1 if there is no
    // configuration to run with. Anything but 0 leaves the performed state at 0 and clears the
    // version.
    const Case cases[] = {
        {"no configuration: nothing run", 0, {}, -1, 0, 0},
        {"done", 4, {{SCAN_USE_SETUP, 0}}, 0, 1, 4},
        {"failed", 4, {{SCAN_USE_SETUP, -1}}, -1, 0, 0},
        {"missing prerequisite: the scanner's answer", 4, {{SCAN_USE_SETUP, 2}}, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(AGENT_USE_SCAN_PERFORMED, 0);
        set(AGENT_USE_SIGNATURES_VERSION, c.version);
        scriptAnswers(c.answers);
        EXPECT_EQ(useSetupExecute(), c.result);
        EXPECT_EQ(script.ran, typesOf(c.answers));
        EXPECT_EQ(get(AGENT_USE_SCAN_PERFORMED), c.performedAfter);
        EXPECT_EQ(get(AGENT_USE_SIGNATURES_VERSION), c.versionAfter);
    }
}

// The cycle's state is written to agent.properties, so it survives a restart.
TEST_F(ScanCyclesTest, UseStateIsStoredInTheFile) {
    set(AGENT_USE_SIGNATURES_VERSION, 3);
    set(AGENT_USE_SCAN_PERFORMED, 0);
    scriptAnswers({{SCAN_USE_SETUP, 0}});
    EXPECT_EQ(useSetupExecute(), 0);
    // The file is read while the cache is still open, so each step must be written at once and not
    // only on closing.
    expectStored("useScanPerformed", 1);
    // Replaces the used-up script but not the stored state: the snapshot goes on from the 1 the
    // set-up left and raises it to 2.
    scriptAnswers({{SCAN_USE_SNAPSHOT, 1}});
    EXPECT_EQ(dovSystemUseSnapshotCommand(nullptr, nullptr), CMD_DONE);
    expectStored("useScanPerformed", 2);
}

// Dependency cycle: counter -1 set-up needed, then one more per snapshot.
struct DependencyCase {
    const char* what;
    int command;  // 12 snapshot, 13 report
    std::int64_t counter;
    // The length of a cycle in snapshots, against which the counter is compared.
    std::int64_t count;
    std::int64_t version;
    Answers answers;
    std::int64_t counterAfter;
    // Every row starts with the scan enabled, so a 0 here means the command itself switched it
    // off, which happens only without a configuration.
    std::int64_t enabledAfter;
    int result;
};

TEST_F(ScanCyclesTest, DependencyCommandsFollowTheCycle) {
    // Here set-up and snapshot both succeed with 0, the report with 1. A good set-up puts the
    // counter at 0 and each good snapshot adds one; reports leave it alone. Reaching the count
    // gives CMD_DONE_DEQUEUE: 2 becomes 3 of 3. The first row is the exception: it goes from -1 to
    // 1 of 1, yet answers CMD_DONE because the set-up ran in the same command. A report has no
    // such exception, so after the same two scans it answers CMD_DONE_DEQUEUE at 1 of 1.
    const DependencyCase cases[] = {
        {"scan: set-up and first snapshot never end the cycle",
         12, -1, 1, 5, {{SCAN_DEP_SETUP, 0}, {SCAN_DEP_SNAPSHOT, 0}}, 1, 1, CMD_DONE},
        {"scan: second snapshot of a cycle of one", 12, 1, 1, 5, {{SCAN_DEP_SNAPSHOT, 0}}, 2, 1,
         CMD_DONE_DEQUEUE},
        {"scan: last snapshot of three", 12, 2, 3, 5, {{SCAN_DEP_SNAPSHOT, 0}}, 3, 1,
         CMD_DONE_DEQUEUE},
        {"scan: first snapshot after the set-up", 12, 0, 3, 5, {{SCAN_DEP_SNAPSHOT, 0}}, 1, 1,
         CMD_DONE},
        {"scan: no configuration", 12, -1, 3, 0, {}, -1, 0, CMD_DONE_DEQUEUE},
        {"scan: set-up failed", 12, -1, 3, 5, {{SCAN_DEP_SETUP, -1}}, -1, 1, CMD_FAILED},
        {"scan: snapshot missing a prerequisite", 12, 1, 3, 5, {{SCAN_DEP_SNAPSHOT, 2}}, 1, 1,
         CMD_PREREQUISITE_MISSING},
        {"scan: snapshot failed", 12, 1, 3, 5, {{SCAN_DEP_SNAPSHOT, -1}}, 1, 1, CMD_FAILED},
        {"report: the cycle's last report", 13, 3, 3, 5, {{SCAN_DEP_REPORT, 1}}, 3, 1,
         CMD_DONE_DEQUEUE},
        {"report: within the cycle", 13, 1, 3, 5, {{SCAN_DEP_REPORT, 1}}, 1, 1, CMD_DONE},
        {"report: failed", 13, 1, 3, 5, {{SCAN_DEP_REPORT, 0}}, 1, 1, CMD_FAILED},
        {"report: delayed", 13, 1, 3, 5, {{SCAN_DEP_REPORT, 13}}, 1, 1,
         CMD_PREREQUISITE_MISSING},
        {"report: no configuration", 13, -1, 3, 0, {}, -1, 0, CMD_DONE_DEQUEUE},
        {"report: set-up and snapshot first",
         13, -1, 2, 5, {{SCAN_DEP_SETUP, 0}, {SCAN_DEP_SNAPSHOT, 0}, {SCAN_DEP_REPORT, 1}}, 1, 1,
         CMD_DONE},
        {"report: set-up and snapshot first, cycle of one",
         13, -1, 1, 5, {{SCAN_DEP_SETUP, 0}, {SCAN_DEP_SNAPSHOT, 0}, {SCAN_DEP_REPORT, 1}}, 1, 1,
         CMD_DONE_DEQUEUE},
        {"report: snapshot missing a prerequisite",
         13, -1, 2, 5, {{SCAN_DEP_SETUP, 0}, {SCAN_DEP_SNAPSHOT, 2}}, 0, 1,
         CMD_PREREQUISITE_MISSING},
        {"report: snapshot failed, no report", 13, 0, 1, 5, {{SCAN_DEP_SNAPSHOT, -1}}, 0, 1,
         CMD_DONE},
    };
    for (const DependencyCase& c : cases) {
        SCOPED_TRACE(c.what);
        set(AGENT_DEPENDENCY_SCAN_COUNTER, c.counter);
        set(AGENT_DEPENDENCY_SCAN_COUNT, c.count);
        set(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, c.version);
        set(AGENT_DEPENDENCY_SCAN_ENABLED, 1);
        scriptAnswers(c.answers);
        const int result = c.command == 12 ? dovSystemDependencyScanCommand(nullptr, nullptr)
                                           : dovSystemDependencyReportCommand(nullptr, nullptr);
        EXPECT_EQ(result, c.result);
        // When a snapshot fails or lacks a prerequisite, no report may follow, and its absence
        // from this list is the proof.
        EXPECT_EQ(script.ran, typesOf(c.answers));
        // A failed snapshot must not raise the counter, or the cycle would end with fewer
        // snapshots than its count.
        EXPECT_EQ(get(AGENT_DEPENDENCY_SCAN_COUNTER), c.counterAfter);
        EXPECT_EQ(get(AGENT_DEPENDENCY_SCAN_ENABLED), c.enabledAfter);
    }
}

TEST_F(ScanCyclesTest, DependencySetupStartsANewCycle) {
    struct Case {
        const char* what;
        std::int64_t version;
        Answers answers;
        int result;
        std::int64_t counterAfter;
        std::int64_t enabledAfter;
    };
    // The result is 1 for success and 0 for failure, the reverse of the scanner's answer and of
    // useSetupExecute. Both failures put the counter back to -1, but only the missing
    // configuration also switches the scan off; after a failed run it stays enabled, so the set-up
    // can be tried again.
    const Case cases[] = {
        {"done", 5, {{SCAN_DEP_SETUP, 0}}, 1, 0, 1},
        {"no configuration: switched off", 0, {}, 0, -1, 0},
        {"failed: set-up needed again", 5, {{SCAN_DEP_SETUP, -1}}, 0, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(AGENT_DEPENDENCY_SCAN_COUNTER, 4);
        set(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, c.version);
        set(AGENT_DEPENDENCY_SCAN_ENABLED, 1);
        // The counter was set to 4 just before, a value no row expects afterwards, so the test
        // sees that both success and failure write it.
        scriptAnswers(c.answers);
        EXPECT_EQ(dependencySetupExecute(), c.result);
        EXPECT_EQ(script.ran, typesOf(c.answers));
        EXPECT_EQ(get(AGENT_DEPENDENCY_SCAN_COUNTER), c.counterAfter);
        EXPECT_EQ(get(AGENT_DEPENDENCY_SCAN_ENABLED), c.enabledAfter);
    }
}

TEST_F(ScanCyclesTest, DependencyCounterReadsRaisesAndResets) {
    std::int64_t counter = 0;
    // These helpers answer 1 for success and 0 for failure, unlike the cache functions, which
    // return 0 for success.
    EXPECT_EQ(resetDependencyCounter(), 1);
    ASSERT_EQ(getDependencyCounter(&counter), 1);
    EXPECT_EQ(counter, -1);
    // From the reset value -1, the first raise gives 0, the same value a set-up leaves, and the
    // second gives 1.
    EXPECT_EQ(incDependencyCounter(), 1);
    EXPECT_EQ(incDependencyCounter(), 1);
    ASSERT_EQ(getDependencyCounter(&counter), 1);
    EXPECT_EQ(counter, 1);
    // A null target is answered with a failure and not written through.
    EXPECT_EQ(getDependencyCounter(nullptr), 0);
    // A closed cache answers failures.
    EXPECT_EQ(closeAgentCache(), 0);
    // All three calls must report the failure, so a command can tell an unreadable counter from a
    // real value.
    EXPECT_EQ(getDependencyCounter(&counter), 0);
    EXPECT_EQ(incDependencyCounter(), 0);
    EXPECT_EQ(resetDependencyCounter(), 0);
}

}  // namespace
