// Inventory and hardware scans: command 4 and its reused thread, the local
// and remote software scans, commands 5 and 6, and the synchronous chains
// with the plug-in, the upload and the cache reset scripted.
#include "agent/scan/invfuncs.h"

#include <gtest/gtest.h>

#include <future>

#include "agent/commands/command_functions.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "agent/scan/system_scan.h"
#include "scan_fakes.h"
#include "scan_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::LogCapture;
using agenttest::readFile;
using agenttest::writeFile;
using scantest::ScanTest;
namespace fs = std::filesystem;

// Fixture that starts each test from a state in which both software scans could succeed: a local
// configuration 2.0, a remote configuration 3.0 and catalogues for four platforms. The remote scan
// is then switched off, so a test that wants it only has to enable it, and a test that wants a
// failure takes away one piece.
class InventoryTest : public ScanTest {
 protected:
    void SetUp() override {
        // The base class goes first, because the lines below write into its scanner directory and
        // set stored properties.
        ScanTest::SetUp();
        scanfakes::reset();
        localConfig("<nyxConfig kind=\"local\"/>");
        setInt(AGENT_REMOTE_SW_SCAN_CONFIG_VERSION, 3);
        // The version in the file name must match the property set just above: 3 there, 3.0 here.
        writeConfig(scanner_ / "wex_remote_sw_config_3.0.xml", " kind=\"remote\"");
        for (const char* os : {"Linux", "HPUX", "Vexa", "Solaris"}) provideCatalogs(os, 1, 0);
        setInt(AGENT_REMOTE_SW_SCAN_ENABLED, 0);
    }
    // Runs in the reverse order of SetUp. The scripts and the agent's error bits live outside the
    // fixture object, so they are cleared here to keep one test's failures from reaching the next;
    // the base class comes last.
    void TearDown() override {
        scanfakes::reset();
        (void)unsetAgentErrors(0xFFF0);
        ScanTest::TearDown();
    }
    // Sets the version and writes the matching file together, since the scan needs both. Calling
    // it again also undoes an earlier version of 0, and the text may be deliberately invalid.
    void localConfig(const std::string& text) {
        setInt(AGENT_SW_SCAN_CONFIG_VERSION, 2);
        writeFile(scanner_ / "wex_local_sw_config_2.0.xml", text);
    }
    std::size_t stagedWith(const std::string& base) const {
        std::size_t n = 0;
        // rfind with position 0 matches only at the start of the name, so "wex_hw_" does not count
        // a "wex_fullhw_" file.
        for (const std::string& name : staged()) n += name.rfind(base, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(InventoryTest, CommandFourScansOnItsThreadOneScanAtATime) {
    // The delay keeps the first scan running long enough for the refusals below to meet it.
    setSwitch("probesw", "delay=2\n");
    LogCapture log(logDir());
    // A result of 1 means the scan was started, not that it has finished; the end has to be polled
    // for.
    EXPECT_EQ(dovScanInventoryCommand(nullptr, nullptr), 1);
    EXPECT_EQ(isInventoryRunning(), 1);
    // Kept to check later that the second scan reuses this same thread object.
    DovThread* const thread = inv_thread;
    ASSERT_NE(thread, nullptr);
    // While it runs: a second start and the front end's scan are refused.
    EXPECT_EQ(dovScanInventoryCommand(nullptr, nullptr), 0);
    EXPECT_EQ(dovScanInvFunctionSynchCommand(nullptr, nullptr), SCAN_CHAIN_SW_RUNNING);
    // The refusal must come before the cache reset, or the running scan would lose its cache under
    // its feet.
    EXPECT_EQ(scanfakes::calls().cacheReset, 0);
    // The flag and the staged file are set by the other thread, so both are polled with a time
    // limit instead of being read once.
    ASSERT_TRUE(wextest::eventually([] { return isInventoryRunning() == 0; }, kPatience));
    ASSERT_TRUE(wextest::eventually([&] { return stagedWith("wex_local_sw_") == 1; }, kPatience));
    EXPECT_EQ(intValue(AGENT_SW_SCAN_PERFORMED), 1);

    // The thread object is started again for the next scan.
    setSwitch("probesw", "");
    // The running flag drops before the thread itself has ended. The next start must reuse a
    // stopped thread, so this waits for that state as well.
    ASSERT_TRUE(wextest::eventually(
        [] {
            std::int32_t status = 0;
            return getDovThreadStatus(inv_thread, &status) == 0 && status == kDovThreadStopped;
        },
        kPatience));
    // Drops the first scan's file, so that the count of one below can only come from the second
    // scan.
    clearUploads();
    EXPECT_EQ(dovScanInventoryCommand(nullptr, nullptr), 1);
    EXPECT_EQ(inv_thread, thread);
    ASSERT_TRUE(wextest::eventually([&] { return stagedWith("wex_local_sw_") == 1; }, kPatience));
    ASSERT_TRUE(wextest::eventually([] { return isInventoryRunning() == 0; }, kPatience));
    // The thread has ended, and logs nothing more, before the capture closes.
    ASSERT_EQ(stopDovThread(inv_thread), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("Inventory Scan Command - Already scanning"), std::string::npos);
    EXPECT_NE(text.find("The software inventory is already being scanned."), std::string::npos);
    EXPECT_NE(text.find("The software inventory scan was successful."), std::string::npos);
}

TEST_F(InventoryTest, LocalAndRemoteSoftwareScans) {
    struct Case {
        const char* what;
        bool localConfigured;
        bool localCorrupted;
        std::int64_t remoteEnabled;
        std::int64_t remoteVersion;  // 0: none, skipped
        bool remoteCatalogs;         // false: a remote platform lacks its catalogue
        int expected;
        std::int64_t performed;
        const char* stagedLocal;
        const char* stagedRemote;
    };
    // The two scans are independent: a failed local scan does not hold back the remote one, nor
    // the reverse. The result is SCAN_CHAIN_DONE only if the local scan and, when enabled, the
    // remote scan both succeed; a skipped scan counts like a failed one. The performed flag needs
    // just one success, so the last row ends with 1 although its result is a failure.
    const Case cases[] = {
        {"local skipped, remote disabled", false, false, 0, 3, true, SCAN_CHAIN_SW_SKIPPED_OR_FAILED,
         0, "", ""},
        {"local done, remote disabled", true, false, 0, 3, true, SCAN_CHAIN_DONE, 1, "x", ""},
        {"both done", true, false, 1, 3, true, SCAN_CHAIN_DONE, 1, "x", "x"},
        {"local done, remote fails", true, false, 1, 3, false, SCAN_CHAIN_SW_SKIPPED_OR_FAILED, 1,
         "x", ""},
        {"local done, remote skipped", true, false, 1, 0, true, SCAN_CHAIN_SW_SKIPPED_OR_FAILED, 1,
         "x", ""},
        {"local fails, remote done", true, true, 1, 3, true, SCAN_CHAIN_SW_SKIPPED_OR_FAILED, 1, "",
         "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearUploads();
        // The flag is stored and would carry over, so a 1 left by the row before could hide a scan
        // that failed to set it.
        setInt(AGENT_SW_SCAN_PERFORMED, 0);
        if (c.localConfigured) {
            localConfig(c.localCorrupted ? "not a configuration" : "<nyxConfig kind=\"local\"/>");
        } else {
            // Version 0 means no configuration is held, even if a 2.0 file from an earlier row is
            // still on disk.
            setInt(AGENT_SW_SCAN_CONFIG_VERSION, 0);
        }
        setInt(AGENT_REMOTE_SW_SCAN_ENABLED, c.remoteEnabled);
        setInt(AGENT_REMOTE_SW_SCAN_CONFIG_VERSION, c.remoteVersion);
        // Puts back what an earlier row may have removed before this row decides whether to remove
        // it again. One platform without its catalogue is enough to fail the whole remote scan,
        // which then stages nothing although the other platforms have theirs.
        provideCatalogs("HPUX", 1, 0);
        if (!c.remoteCatalogs) fs::remove(catalog("HPUX", 1, 0));
        // Called directly, this runs on the test's own thread, so the running flag must already be
        // down on return.
        EXPECT_EQ(scanInvFunction(), c.expected);
        EXPECT_EQ(isInventoryRunning(), 0);
        EXPECT_EQ(intValue(AGENT_SW_SCAN_PERFORMED), c.performed);
        // The table's text is only a yes or no: anything that is not empty means exactly one
        // staged file.
        EXPECT_EQ(stagedWith("wex_local_sw_"), *c.stagedLocal != '\0' ? 1u : 0u);
        EXPECT_EQ(stagedWith("wex_remote_sw_"), *c.stagedRemote != '\0' ? 1u : 0u);
    }
}

TEST_F(InventoryTest, ScheduledHardwareScans) {
    struct Case {
        const char* what;
        CommandFunction command;
        const char* toolSwitch;
        int expected;
        std::size_t stagedHw;
        std::size_t stagedFull;
    };
    // The order of the rows matters. The second stages nothing because the first has already
    // recorded the same hardware, whereas the full scan stages its result every time. Exit code 55
    // is taken as a missing prerequisite and still gives CMD_DONE; other nonzero codes such as 7
    // and 3 give CMD_FAILED.
    const Case cases[] = {
        {"periodic scan, first", dovSystemConfigurationUpdateCommand, "", CMD_DONE, 1, 0},
        {"periodic scan, unchanged: done, nothing staged", dovSystemConfigurationUpdateCommand, "",
         CMD_DONE, 0, 0},
        {"periodic scan, prerequisite missing: done", dovSystemConfigurationUpdateCommand,
         "exit=55\n", CMD_DONE, 0, 0},
        {"periodic scan fails", dovSystemConfigurationUpdateCommand, "exit=7\n", CMD_FAILED, 0, 0},
        {"full scan", dovSystemFullHWScanCommand, "", CMD_DONE, 0, 1},
        {"full scan again: staged again", dovSystemFullHWScanCommand, "", CMD_DONE, 0, 1},
        {"full scan fails", dovSystemFullHWScanCommand, "exit=3\n", CMD_FAILED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the staged files only. What the periodic scan remembers of the last hardware
        // stays, and the second row depends on that.
        clearUploads();
        setSwitch("probehw", c.toolSwitch);
        EXPECT_EQ(c.command(nullptr, nullptr), c.expected);
        EXPECT_EQ(stagedWith("wex_hw_"), c.stagedHw);
        EXPECT_EQ(stagedWith("wex_fullhw_"), c.stagedFull);
    }
}

TEST_F(InventoryTest, HardwareChains) {
    struct Case {
        const char* what;
        CommandFunction chain;
        const char* toolSwitch;
        int plugin;  // scripted plug-in result
        int upload;  // the upload command's, or uploadData's for the full scan
        int expected;
        int pluginCalls;
        int uploadCalls;
    };
    // The chain runs scan, plug-in, upload, and stops at the first failure. The two call counts
    // show where: a failed scan gives 0 and 0, a failed plug-in 1 and 0, a failed upload 1 and 1.
    // For the plug-in, CMD_DONE_DEQUEUE is as good as CMD_DONE.
    const Case cases[] = {
        {"hardware: everything done", dovSyncHwScanCommand, "", CMD_DONE, CMD_DONE,
         SCAN_CHAIN_DONE, 1, 1},
        {"hardware: plug-in done and dequeued", dovSyncHwScanCommand, "", CMD_DONE_DEQUEUE,
         CMD_DONE, SCAN_CHAIN_DONE, 1, 1},
        {"hardware: scan fails", dovSyncHwScanCommand, "exit=7\n", CMD_DONE, CMD_DONE,
         SCAN_CHAIN_HW_FAILED, 0, 0},
        {"hardware: plug-in fails", dovSyncHwScanCommand, "", CMD_NO_CONNECTION, CMD_DONE,
         SCAN_CHAIN_PLUGIN_FAILED, 1, 0},
        {"hardware: upload fails", dovSyncHwScanCommand, "", CMD_DONE, CMD_FAILED,
         SCAN_CHAIN_HW_UPLOAD_FAILED, 1, 1},
        {"full: everything done", dovFullHwScanCommand, "", CMD_DONE, 0, SCAN_CHAIN_DONE, 1, 1},
        {"full: scan fails", dovFullHwScanCommand, "exit=7\n", CMD_DONE, 0, SCAN_CHAIN_HW_FAILED,
         0, 0},
        {"full: plug-in fails", dovFullHwScanCommand, "", CMD_FAILED, 0, SCAN_CHAIN_PLUGIN_FAILED,
         1, 0},
        {"full: upload fails", dovFullHwScanCommand, "", CMD_DONE, 1, SCAN_CHAIN_HW_UPLOAD_FAILED,
         1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scanfakes::reset();
        clearUploads();
        setSwitch("probehw", c.toolSwitch);
        // The lambdas refer to this row, so each pass has to script them again.
        scanfakes::scriptPlugin([&] { return c.plugin; });
        // Both upload routes are scripted with the same number but read it differently: the upload
        // command answers with CMD_ codes, while uploadData uses 0 for success and 1 for failure.
        scanfakes::scriptUploadCommand([&] { return c.upload; });
        scanfakes::scriptUploadData([&] { return c.upload; });
        EXPECT_EQ(c.chain(nullptr, nullptr), c.expected);
        const scanfakes::Calls calls = scanfakes::calls();
        EXPECT_EQ(calls.plugin, c.pluginCalls);
        // The full chain hands its own scan type straight to uploadData and must leave the general
        // upload command alone.
        if (c.chain == dovFullHwScanCommand) {
            EXPECT_EQ(calls.uploadData, c.uploadCalls);
            EXPECT_EQ(calls.uploadCommand, 0);
            if (c.uploadCalls > 0) {
                EXPECT_EQ(calls.uploadDataType, SCAN_FULL_HW);
                EXPECT_EQ(calls.uploadDataRename, 1);
            }
        } else {
            EXPECT_EQ(calls.uploadCommand, c.uploadCalls);
        }
        // A scan that ran stays staged for the next upload, whatever came after.
        const std::size_t expectedStaged = c.expected == SCAN_CHAIN_HW_FAILED ? 0u : 1u;
        // The same hardware is staged again in each row here, whereas an unchanged periodic scan
        // in the test above stages nothing.
        EXPECT_EQ(stagedWith(c.chain == dovFullHwScanCommand ? "wex_fullhw_" : "wex_hw_"),
                  expectedStaged);
    }
}

TEST_F(InventoryTest, SoftwareChain) {
    struct Case {
        const char* what;
        int cacheReset;  // scripted; -1 the real reset through the stand-in tool
        int upload;
        bool localConfigured;
        int expected;
        int uploadCalls;
    };
    // The chain runs cache reset, scan, upload. Only a failed reset stops it early. A skipped scan
    // still leads to the upload, and its own result is returned although the upload succeeded, as
    // in the second row.
    const Case cases[] = {
        {"reset, scan, upload", -1, CMD_DONE, true, SCAN_CHAIN_DONE, 1},
        {"scan skipped: its result, after the upload", -1, CMD_DONE, false,
         SCAN_CHAIN_SW_SKIPPED_OR_FAILED, 1},
        {"cache reset fails", 7, CMD_DONE, true, SCAN_CHAIN_CACHE_RESET_FAILED, 0},
        {"upload fails", -1, CMD_FAILED, true, SCAN_CHAIN_SW_UPLOAD_FAILED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scanfakes::reset();
        clearUploads();
        // With -1 nothing is scripted and the real reset runs. The last row needs this too, so the
        // reset at the top of the loop must have dropped the 7 of the row before.
        if (c.cacheReset >= 0) scanfakes::scriptCacheReset([&] { return c.cacheReset; });
        scanfakes::scriptUploadCommand([&] { return c.upload; });
        if (c.localConfigured) {
            localConfig("<nyxConfig kind=\"local\"/>");
        } else {
            setInt(AGENT_SW_SCAN_CONFIG_VERSION, 0);
        }
        // Made anew for each row, since a real reset removes it; without it the check at the end
        // would prove nothing.
        fs::create_directories(home_ / "var" / "cache" / "probeuse");
        EXPECT_EQ(dovScanInvFunctionSynchCommand(nullptr, nullptr), c.expected);
        // The call is counted whether it was scripted or went through to the real reset.
        EXPECT_EQ(scanfakes::calls().cacheReset, 1);
        EXPECT_EQ(scanfakes::calls().uploadCommand, c.uploadCalls);
        const bool scanned = c.expected != SCAN_CHAIN_CACHE_RESET_FAILED;
        EXPECT_EQ(stagedWith("wex_local_sw_"), scanned && c.localConfigured ? 1u : 0u);
        // The real reset empties the tool set's cache.
        if (c.cacheReset < 0) {
            EXPECT_FALSE(fs::exists(home_ / "var" / "cache"));
        }
    }
}

TEST_F(InventoryTest, StopCallbackLeavesAScanToItsEnd) {
    LogCapture log(logDir());
    // No scan has been started here: the callback answers 1 and logs its line all the same.
    EXPECT_EQ(dovScanInventoryCommandStop(), 1);
    EXPECT_NE(log.text().find("Inventory thread is being stopped"), std::string::npos);
}

}  // namespace
