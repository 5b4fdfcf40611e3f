// The use and dependency cycles run with the stand-in tools: set-up,
// snapshots and a staged report, and a host that lacks what the tools look
// at (a missing prerequisite) delaying the commands without moving the cycle.
#include "agent/commands/cmdfuncs.h"
#include "scan_test_support.h"

namespace {

using namespace wex::agent;
using scantest::ScanTest;
namespace fs = std::filesystem;

class ScanCyclesToolsTest : public ScanTest {
 protected:
    // A host root without the tables the tools read: their prerequisite is missing.
    void hostWithoutTables(const char* tool) {
        const fs::path empty = root_ / "empty_host";
        fs::create_directories(empty);
        setSwitch(tool, "root=" + empty.string() + "\n");
    }
};

TEST_F(ScanCyclesToolsTest, UseCycle) {
    writeConfig(scanner_ / "wex_use_config_5.0.xml");
    setInt(AGENT_USE_SIGNATURES_VERSION, 5);
    setInt(AGENT_USE_SCAN_PERFORMED, 0);
    // Set-up, a snapshot and the report staged for upload.
    EXPECT_EQ(dovSystemUseReportCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(intValue(AGENT_USE_SCAN_PERFORMED), 2);
    EXPECT_EQ(staged().size(), 1u);
    // Without the host's tables no snapshot is taken: delayed, the state kept.
    setInt(AGENT_USE_SCAN_PERFORMED, 1);
    hostWithoutTables("probeuse");
    EXPECT_EQ(dovSystemUseSnapshotCommand(nullptr, nullptr), CMD_PREREQUISITE_MISSING);
    EXPECT_EQ(intValue(AGENT_USE_SCAN_PERFORMED), 1);
    EXPECT_EQ(dovSystemUseReportCommand(nullptr, nullptr), CMD_PREREQUISITE_MISSING);
    EXPECT_EQ(intValue(AGENT_USE_SCAN_PERFORMED), 1);
    EXPECT_EQ(staged().size(), 1u);
}

TEST_F(ScanCyclesToolsTest, DependencyCycle) {
    writeConfig(scanner_ / "wex_dep_config_2.0.xml");
    setInt(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 2);
    setInt(AGENT_DEPENDENCY_SCAN_COUNT, 2);
    setInt(AGENT_DEPENDENCY_SCAN_ENABLED, 1);
    ASSERT_EQ(resetDependencyCounter(), 1);
    EXPECT_EQ(dovSystemDependencyScanCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(intValue(AGENT_DEPENDENCY_SCAN_COUNTER), 1);
    EXPECT_EQ(dovSystemDependencyReportCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(staged().size(), 1u);
    // The tool exits 55 without the host's connection table.
    hostWithoutTables("probenet");
    EXPECT_EQ(dovSystemDependencyScanCommand(nullptr, nullptr), CMD_PREREQUISITE_MISSING);
    EXPECT_EQ(intValue(AGENT_DEPENDENCY_SCAN_COUNTER), 1);
    ASSERT_EQ(resetDependencyCounter(), 1);
    EXPECT_EQ(dovSystemDependencyReportCommand(nullptr, nullptr), CMD_PREREQUISITE_MISSING);
    EXPECT_EQ(intValue(AGENT_DEPENDENCY_SCAN_COUNTER), 0);
    EXPECT_EQ(staged().size(), 1u);
}

}  // namespace
