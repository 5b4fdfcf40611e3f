// A whole day of schedule on the scripted clock: the commands thread's passes
// with the real parameter processing behind Download Parameters (the other
// commands scripted), the server announcing periods of 0 among others.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/commands/command_functions.h"
#include "agent/commands/params.h"
#include "common/base_dir.h"
#include "scheduler_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::kT0;

// A simulated day runs in a loop of scheduler passes, each starting when the previous one asked to
// be woken. Whenever Download Parameters falls due, its hook feeds this table through the real
// processParameters(), which rewrites the periods of the queue being run. The zero periods in the
// table are the point of the test: the affected commands must keep their default periods and stay
// queued.
const std::map<std::string, std::string> kDayParameters = {
    {"catalogMajorVersion", "0"},       {"catalogMinorVersion", "0"},
    {"useSignaturesVersion", "0"},      {"hwScanConfigVersion", "0"},
    {"fullHwScanConfigVersion", "0"},   {"swScanConfigVersion", "0"},
    {"remoteSwScanConfigVersion", "0"}, {"swInvStartDate", "0"},
    {"swInvRateType", "1"},             {"swInvRateValue", "1"},
    {"hwScanEnabled", "no"},            {"serviceTimeout", "180"},
    {"sysConfUpdatePeriod", "3600"},    {"uploadDataPeriod", "7200"},
    {"pingPeriod", "0"},                {"paramPeriod", "600"},
    {"remoteScanEnabled", "0"},         {"updateEnabled", "yes"},
    {"updatePeriod", "0"},              {"updateStart", "0"},
    {"updateIntervalInHours", "1"},     {"useScanEnabled", "0"},
    {"serverGUID", "guid-day"},         {"dependencyScanEnabled", "no"},
};

// Points the global scannerDir at a directory under the test root and puts the old bytes back
// afterwards, so later tests in the process see the original path.
class ParamsDayTest : public agenttest::StartedQueueTest {
 protected:
    void SetUp() override {
        agenttest::StartedQueueTest::SetUp();
        std::memcpy(savedScannerDir_, scannerDir, sizeof savedScannerDir_);
        const std::string dir = (root_ / "scanner").string();
        std::filesystem::create_directories(dir);
        // Zeroing the whole buffer first supplies the terminator, since the copy below brings only
        // the characters of the path.
        std::memset(scannerDir, 0, sizeof scannerDir);
        std::memcpy(scannerDir, dir.data(), dir.size());
        detail::resetFullHwScanScheduled();
    }
    void TearDown() override {
        std::memcpy(scannerDir, savedScannerDir_, sizeof savedScannerDir_);
        agenttest::StartedQueueTest::TearDown();
    }

 private:
    char savedScannerDir_[kBaseDirPathSize] = {};
};

// Builds a new list for each call and frees it after processing. The null second argument stands
// for no local directory.
int applyDayParameters() {
    PropList* list = createList(sizeof(PropEntry));
    for (const auto& [key, value] : kDayParameters)
        EXPECT_EQ(addPropToList(&list, key.c_str(), value.c_str()), 0);
    const int rc = processParameters(list, nullptr);
    deletePropList(list);
    return rc;
}

TEST_F(ParamsDayTest, DayOfDownloadedParametersKeepsEveryCommandQueued) {
    int applied = 0;
    // The hook holds a reference to a local counter, so it must not run once this test has
    // returned.
    fakes::onRun(CMD_DOWNLOAD_PARAMETERS, [&applied] {
        const int rc = applyDayParameters();
        if (rc == 1) ++applied;
        return rc;
    });
    fakes::scriptPing(0);
    setAgentValue(AGENT_STATE, 1);
    agenttest::LogCapture log(logDir());
    std::int64_t t = kT0 + 1;
    int passes = 0;
    while (t < kT0 + 86400) {
        ASSERT_EQ(passAt(t), 0);
        // A wait below two seconds would mean that a zero period had reached the queue and kept a
        // command permanently due.
        ASSERT_GE(wait_, 2) << "at " << t - kT0;
        // Reads the clock again instead of adding to t, because a pass may pause and so move the
        // time.
        t = fakes::Clock::now() + wait_;
        // Bounds the loop: 5000 passes over 86400 seconds allow an average wait of about 17
        // seconds.
        ASSERT_LT(++passes, 5000) << "a command became due at every pass";
        // The slots are checked only in the normal state; passes that leave another status are
        // skipped.
        if (queue().Status == QUEUE_NORMAL) {
            ASSERT_TRUE(slot(CMD_CHECK_CONNECTION).Active) << "at " << t - kT0;
            ASSERT_TRUE(slot(CMD_DOWNLOAD_PARAMETERS).Active) << "at " << t - kT0;
        }
    }
    const std::string text = log.text();
    EXPECT_EQ(text.find("Resetting agent command file"), std::string::npos);
    EXPECT_EQ(queue().Status, QUEUE_NORMAL);
    // Every ten minutes, give or take the pass that plugs in.
    EXPECT_GE(applied, 140);
    // 86400 / 600 gives 144 runs, so the window leaves a little room on either side.
    EXPECT_LE(applied, 146);
    // The announced pingPeriod of 0 must leave the default in place, as must the updatePeriod of 0
    // checked below.
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Period, defCommands[CMD_CHECK_CONNECTION].defaultPeriod);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).Period, 3600);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Period, 7200);
    EXPECT_EQ(slot(CMD_SELF_UPDATE).Period, defCommands[CMD_SELF_UPDATE].defaultPeriod);
    // One run an hour gives 24 in the day, with slack for the start and end.
    EXPECT_GE(fakes::calls(CMD_SYSTEM_CONFIGURATION_UPDATE), 23);
    EXPECT_LE(fakes::calls(CMD_SYSTEM_CONFIGURATION_UPDATE), 26);
    EXPECT_NE(text.find("pingPeriod 0 refused"), std::string::npos);
}

}  // namespace
