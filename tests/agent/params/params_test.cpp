// The parameter processing: value reading, the refusal of older versions, the
// order of the steps, schedules, catalogues, configurations, use and
// dependency scans; the server's file answers are scripted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/state/platform_identity.h"
#include "agent/commands/command_functions.h"
#include "agent/services/comm_service.h"
#include "agent/commands/params.h"
#include "agent/state/prop_agent.h"
#include "agent/schedule/queue_ops.h"
#include "params_fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using paramfakes::FileAnswer;
using paramfakes::state;
using Values = std::map<std::string, std::string>;

// Feeds key/value lists to the parameter readers, checkOldVersions and processParameters, and
// checks the cache values, queue slots and recorded calls that result. A test starts from the
// quiet list, changes a few keys through with() and hands the result to process(), which builds
// the native list and frees it after the call. Stored values have to be set and file answers
// scripted before process() runs, because the steps compare with the cache and take the answers in
// order. Cache and queue live through a whole test, so a second process() call sees what the first
// one left.
struct ListFree {
    void operator()(PropList* list) const { deletePropList(list); }
};
using List = std::unique_ptr<PropList, ListFree>;

List listOf(const Values& values) { return List(paramfakes::makeList(values)); }

// Takes the base by value, so a shared list stays as it was. The value "<missing>" removes the
// key, which differs from an empty value: {"hwScanConfigVersion", "<missing>"} yields a list
// without that key.
Values with(Values base, const Values& changes) {
    for (const auto& [k, v] : changes) {
        if (v == "<missing>")
            base.erase(k);
        else
            base[k] = v;
    }
    return base;
}

// Booleans are judged by their beginning, so "yesterday" reads as yes and "nothing" as no.
// Integers must be whole numbers, though blanks around them are accepted: " -5 " gives -5 while
// "12abc" is refused. The positive reader accepts 0 and refuses only what is below it.
TEST(ParamReaders, TablesOfValues) {
    struct Case {
        const char* value;  // null: missing
        int boolResult, boolValue;
        int intResult;
        std::int64_t intValue;
        int positiveResult;
    } const cases[] = {
        {"yes", 1, 1, 0, 0, 0},       {"yesterday", 1, 1, 0, 0, 0},
        {"no", 1, 0, 0, 0, 0},        {"nothing", 1, 0, 0, 0, 0},
        {"maybe", 0, 0, 0, 0, 0},     {nullptr, 0, 0, 0, 0, 0},
        {"12", 0, 0, 1, 12, 1},       {" -5 ", 0, 0, 1, -5, 0},
        {"0", 0, 0, 1, 0, 1},         {"12abc", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},          {"abc", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(missing)");
        // A missing key is tested with a list that holds some other key, so the lookup itself has
        // to fail rather than meet an empty list.
        List list = c.value != nullptr ? listOf({{"k", c.value}}) : listOf({{"other", "1"}});
        int b = -1;
        EXPECT_EQ(getAndValidateBooleanProperty(list.get(), "k", &b), c.boolResult);
        if (c.boolResult == 1) {
            EXPECT_EQ(b, c.boolValue);
        }
        std::int64_t i = -1;
        EXPECT_EQ(getAndValidateIntProperty(list.get(), "k", &i), c.intResult);
        if (c.intResult == 1) {
            EXPECT_EQ(i, c.intValue);
        }
        // The start value -1 occurs nowhere in the table, so a refused " -5 " that was written all
        // the same would show up as -5.
        std::int64_t p = -1;
        EXPECT_EQ(getAndValidatePositiveIntProperty(list.get(), "k", &p), c.positiveResult);
        if (c.positiveResult == 1) {
            EXPECT_EQ(p, c.intValue);
        }
        if (c.positiveResult == 0) {
            EXPECT_EQ(p, -1);
        }  // nothing written on a refusal
    }
    // Null for list, key and target must give a refusal, not a crash.
    EXPECT_EQ(getAndValidateIntProperty(nullptr, nullptr, nullptr), 0);
}

class ProcessTest : public paramfakes::ParamsTest {
 protected:
    // The list is freed when this returns, so the checks afterwards can rely only on what was
    // copied to the cache, the queue or the recorded state. With local left null, catalogue and
    // configuration files come from the scripted server answers.
    int process(const Values& values, const char* local = nullptr) {
        List list = listOf(values);
        return processParameters(list.get(), local);
    }
};

// The three results are 1 for nothing older, -1 for an older version and 0 for a key that is
// missing or unreadable. Catalogue versions compare by major first: against the stored 3.4, an
// announced 4.0 is newer although its minor is lower, while 3.3 is older.
TEST_F(ProcessTest, OldVersionsAreRefused) {
    setValue(kLocalCatalogMajorId, 3);
    setValue(kLocalCatalogMinorId, 4);
    setValue(AGENT_HW_SCAN_CONFIG_VERSION, 5);
    struct Case {
        const char* what;
        Values changes;
        int expected;
    } const cases[] = {
        {"none older", {{"catalogMajorVersion", "3"}, {"catalogMinorVersion", "4"},
                        {"hwScanConfigVersion", "5"}}, 1},
        {"older catalogue minor", {{"catalogMajorVersion", "3"}, {"catalogMinorVersion", "3"},
                                   {"hwScanConfigVersion", "5"}}, -1},
        {"newer major, lower minor", {{"catalogMajorVersion", "4"}, {"catalogMinorVersion", "0"},
                                      {"hwScanConfigVersion", "5"}}, 1},
        {"older hw configuration", {{"catalogMajorVersion", "3"}, {"catalogMinorVersion", "4"},
                                    {"hwScanConfigVersion", "4"}}, -1},
        {"missing key", {{"catalogMajorVersion", "3"}, {"catalogMinorVersion", "4"},
                         {"hwScanConfigVersion", "<missing>"}}, 0},
        {"not a number", {{"catalogMajorVersion", "3x"}}, 0},
    };
    for (const Case& c : cases) {
        List list = listOf(with(paramfakes::quietParameters(), c.changes));
        EXPECT_EQ(checkOldVersions(list.get()), c.expected) << c.what;
    }
}

// An older version is not a failure: processing returns 1 but applies nothing from the list. Here
// configuration 4 against the stored 5 schedules the cache reset with delay 5, and the 999 sent
// along never replaces the stored timeout of 180.
TEST_F(ProcessTest, OldVersionOnlySchedulesResetCache) {
    setValue(AGENT_HW_SCAN_CONFIG_VERSION, 5);
    setValue(AGENT_SERVICE_TIMEOUT, 180);
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"hwScanConfigVersion", "4"}, {"serviceTimeout", "999"}})),
              1);
    EXPECT_EQ(state().resetCacheDelays, std::vector<int>{5});
    EXPECT_EQ(value(AGENT_SERVICE_TIMEOUT), 180);
}

// The quiet list announces no version that needs a file, so nothing is requested. The identity
// must still reach the cache, and the agent file must exist on disk afterwards.
TEST_F(ProcessTest, QuietListApplies) {
    EXPECT_EQ(process(paramfakes::quietParameters()), 1);
    char guid[64] = {};
    ASSERT_EQ(getAgentCacheCharValue(AGENT_SERVER_GUID, guid, sizeof guid), 0);
    EXPECT_STREQ(guid, "guid-1");
    EXPECT_TRUE(fs::exists(agentFile()));
    EXPECT_TRUE(state().fileRequests.empty());
}

// A refused value makes the whole call return 0. In the rate type row the period 99 is valid in
// itself, yet it must not be stored when the rate type beside it is refused. The last row shows
// that updatePeriod is required even when updates are switched off.
TEST_F(ProcessTest, RefusedValueFailsItsStepAndKeepsStored) {
    setValue(AGENT_HW_SCAN_PERIOD, 1800);
    setValue(AGENT_SERVICE_TIMEOUT, 180);
    struct Case {
        const char* what;
        Values changes;
    } const cases[] = {
        {"trailing letters", {{"sysConfUpdatePeriod", "12abc"}}},
        {"negative", {{"sysConfUpdatePeriod", "-5"}}},
        {"missing", {{"sysConfUpdatePeriod", "<missing>"}}},
        {"rate type 4", {{"swInvRateType", "4"}, {"sysConfUpdatePeriod", "99"}}},
        {"no serverGUID", {{"serverGUID", "<missing>"}}},
        {"bad updateEnabled", {{"updateEnabled", "sometimes"}}},
        {"updateEnabled no without updatePeriod", {{"updatePeriod", "<missing>"}}},
    };
    // The rows run on one cache without a reset, so the stored 1800 has to survive them one after
    // the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(process(with(paramfakes::quietParameters(), c.changes)), 0);
        EXPECT_EQ(value(AGENT_HW_SCAN_PERIOD), 1800);
    }
}

// Rate type 4 lies just past the accepted range. The log has to name the refused number, because
// the result 0 alone does not tell which step gave up.
TEST_F(ProcessTest, RateTypeOutOfRangeIsLogged) {
    agenttest::LogCapture log(logDir());
    EXPECT_EQ(process(with(paramfakes::quietParameters(), {{"swInvRateType", "4"}})), 0);
    EXPECT_NE(log.text().find("SW_INV_RATE_TYPE_PROPERTY(4) != DOV_INTERVAL_ONCE"),
              std::string::npos);
}

// Values below 30 are raised to 30 and the call still succeeds. A paramPeriod of 0 is raised too,
// unlike the other periods, where 0 keeps the old one. Both the cache and the queue slot must hold
// the raised value.
TEST_F(ProcessTest, ServiceTimeoutAndDownloadPeriodAreRaised) {
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"serviceTimeout", "10"}, {"paramPeriod", "0"}})),
              1);
    EXPECT_EQ(value(AGENT_SERVICE_TIMEOUT), 30);
    EXPECT_EQ(value(AGENT_DOWNLOAD_PARAMETERS_PERIOD), 30);
    EXPECT_EQ(slot(CMD_DOWNLOAD_PARAMETERS).Period, 30);
}

// A period lives in two places, the cache value and the queue slot that times the command. Both
// are checked, since updating one alone would leave them apart.
TEST_F(ProcessTest, PeriodsFollowTheServer) {
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"sysConfUpdatePeriod", "900"}, {"uploadDataPeriod", "7200"},
                            {"pingPeriod", "120"}, {"paramPeriod", "300"}})),
              1);
    const std::pair<int, int> expected[] = {{CMD_SYSTEM_CONFIGURATION_UPDATE, 900},
                                            {CMD_UPLOAD_DATA, 7200},
                                            {CMD_CHECK_CONNECTION, 120},
                                            {CMD_DOWNLOAD_PARAMETERS, 300}};
    for (auto [id, period] : expected) {
        EXPECT_TRUE(queued(id)) << id;
        EXPECT_EQ(slot(id).Period, period) << id;
    }
    EXPECT_EQ(value(AGENT_HW_SCAN_PERIOD), 900);
    EXPECT_EQ(value(AGENT_DATA_UPLOAD_PERIOD), 7200);
    EXPECT_EQ(value(AGENT_PING_PERIOD), 120);
}

// A re-registration puts the commands back at their table periods while the
// stored values keep the server's: the same announced periods restore the
// queue.
TEST_F(ProcessTest, SamePeriodsRestoreTheQueueAfterReRegistration) {
    const Values periods = {{"sysConfUpdatePeriod", "900"}, {"uploadDataPeriod", "7200"},
                            {"pingPeriod", "120"}, {"paramPeriod", "300"}};
    ASSERT_EQ(process(with(paramfakes::quietParameters(), periods)), 1);
    const int ids[] = {CMD_SYSTEM_CONFIGURATION_UPDATE, CMD_UPLOAD_DATA, CMD_CHECK_CONNECTION,
                       CMD_DOWNLOAD_PARAMETERS};
    // Changes the queue only and leaves the cache at the server's periods. A step that compared
    // the announced period with the stored value alone would see no change and leave the slots at
    // 50400.
    for (int id : ids) ASSERT_EQ(setCommandPeriod(defCommands[static_cast<std::size_t>(id)].execute, 50400), 0) << id;
    EXPECT_EQ(process(with(paramfakes::quietParameters(), periods)), 1);
    const std::pair<int, int> expected[] = {{CMD_SYSTEM_CONFIGURATION_UPDATE, 900},
                                            {CMD_UPLOAD_DATA, 7200},
                                            {CMD_CHECK_CONNECTION, 120},
                                            {CMD_DOWNLOAD_PARAMETERS, 300}};
    for (auto [id, period] : expected) EXPECT_EQ(slot(id).Period, period) << id;
    EXPECT_EQ(value(AGENT_DATA_UPLOAD_PERIOD), 7200);
}

// A period of 0 would make the command due at every pass: the old one stays.
TEST_F(ProcessTest, PeriodZeroKeepsOldPeriod) {
    // Gives the three commands periods that can be told apart from their defaults, so that keeping
    // the old period differs from falling back to the table.
    ASSERT_EQ(process(with(paramfakes::quietParameters(),
                           {{"sysConfUpdatePeriod", "900"}, {"uploadDataPeriod", "7200"},
                            {"pingPeriod", "120"}})),
              1);
    // Opened after the first processing, so the refusal it finds belongs to the list with the
    // zeros.
    agenttest::LogCapture log(logDir());
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"sysConfUpdatePeriod", "0"}, {"uploadDataPeriod", "0"},
                            {"pingPeriod", "0"}})),
              1);
    EXPECT_EQ(slot(CMD_SYSTEM_CONFIGURATION_UPDATE).Period, 900);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Period, 7200);
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Period, 120);
    EXPECT_EQ(value(AGENT_PING_PERIOD), 120);
    EXPECT_NE(log.text().find("pingPeriod 0 refused"), std::string::npos);
}

// The queue's 32-bit period holds a larger server value at its limit; 2^32
// must not wrap to 0.
TEST_F(ProcessTest, PeriodBeyondThirtyTwoBitsIsHeldAtTheLimit) {
    // Cut to 32 bits, 4294967296 becomes 0 and 4294967297 becomes 1, which would make the commands
    // due all the time or every second. Both must end up at 2147483647 instead.
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"pingPeriod", "4294967296"}, {"uploadDataPeriod", "4294967297"}})),
              1);
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Period, INT32_MAX);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Period, INT32_MAX);
}

// With the command out of the queue and a stored period of 0 there is no old period to keep. The
// announced 0 then falls back to the command's table default, and the command is queued again.
TEST_F(ProcessTest, PeriodZeroForUnqueuedCommandTakesTableDefault) {
    (void)dequeueCommand(dovAgentCheckConnCommand, nullptr);
    setValue(AGENT_PING_PERIOD, 0);
    EXPECT_EQ(process(with(paramfakes::quietParameters(), {{"pingPeriod", "0"}})), 1);
    EXPECT_TRUE(queued(CMD_CHECK_CONNECTION));
    EXPECT_EQ(slot(CMD_CHECK_CONNECTION).Period, defCommands[CMD_CHECK_CONNECTION].defaultPeriod);
}

// The server sends dates in milliseconds while the clock and the queue count seconds, hence the
// factor 1000: one day after kT0 is sent as 1700086400000. A slot's 32-bit start could not hold
// that number.
TEST_F(ProcessTest, InventoryScanPlacement) {
    const std::int64_t future = (kT0 + 86400) * 1000;
    const std::int64_t past = (kT0 - 86400) * 1000;
    (void)dequeueCommand(dovScanInventoryCommand, nullptr);
    // A single run in the past is dropped; its type and value are stored.
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"swInvStartDate", std::to_string(past)}, {"swInvRateType", "0"},
                            {"swInvRateValue", "3"}})),
              1);
    EXPECT_FALSE(queued(CMD_INVENTORY_SCAN));
    EXPECT_EQ(value(AGENT_SW_INVENTORY_TYPE), 0);
    EXPECT_EQ(value(AGENT_SW_INVENTORY_VALUE), 3);
    // The same command with a start one day ahead and rate type 1 does get queued. The cached
    // start must equal the slot's start, so it is kept in the queue's unit and not as the number
    // sent.
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"swInvStartDate", std::to_string(future)}, {"swInvRateType", "1"}})),
              1);
    EXPECT_TRUE(queued(CMD_INVENTORY_SCAN));
    EXPECT_EQ(value(AGENT_SW_INVENTORY_START), slot(CMD_INVENTORY_SCAN).Start);
}

// The first processing places the full hardware scan 10 seconds after the clock. A repeat of the
// same list must not add a second one, so the count stays at 1. Switching hwScanEnabled to "no"
// takes the hardware scan out of the queue.
TEST_F(ProcessTest, FirstProcessingPushesOneFullHwScan) {
    const Values hw = with(paramfakes::quietParameters(),
                           {{"hwScanEnabled", "yes"}, {"hwInvStartDate", "0"},
                            {"hwInvRateType", "1"}, {"hwInvRateValue", "1"}});
    EXPECT_EQ(process(hw), 1);
    EXPECT_EQ(detail::fullHwScanScheduled(), 1);
    EXPECT_EQ(slot(CMD_INVENTORY_HW_SCAN).Start, kT0 + 10);
    EXPECT_EQ(process(hw), 1);
    EXPECT_EQ(detail::fullHwScanScheduled(), 1);
    EXPECT_EQ(process(with(hw, {{"hwScanEnabled", "no"}})), 1);
    EXPECT_FALSE(queued(CMD_INVENTORY_HW_SCAN));
}

TEST_F(ProcessTest, SelfUpdateSchedules) {
    const Values base = paramfakes::quietParameters();
    EXPECT_EQ(process(with(base, {{"updateEnabled", "yes"}, {"updatePeriod", "7200"}})), 1);
    EXPECT_TRUE(queued(CMD_SELF_UPDATE));
    EXPECT_EQ(slot(CMD_SELF_UPDATE).Period, 7200);
    // The start may fall anywhere within the first period, so the test checks the range from kT0
    // up to but not including kT0 + 7200 rather than one value.
    EXPECT_GE(slot(CMD_SELF_UPDATE).Start, kT0);
    EXPECT_LT(slot(CMD_SELF_UPDATE).Start, kT0 + 7200);
    // 0 keeps the period it has.
    EXPECT_EQ(process(with(base, {{"updateEnabled", "yes"}, {"updatePeriod", "0"}})), 1);
    EXPECT_EQ(slot(CMD_SELF_UPDATE).Period, 7200);
    EXPECT_EQ(process(base), 1);  // "no" with all three numbers
    EXPECT_FALSE(queued(CMD_SELF_UPDATE));
    // A window that has passed is not queued, an open one is, retrying hourly.
    const std::string passed = std::to_string((kT0 - 3 * 86400) * 1000);
    // This window began three days before the clock and lasted two hours, so it is long over.
    // Processing still returns 1, as a passed window is no fault in the list.
    EXPECT_EQ(process(with(base, {{"updateEnabled", "tw"}, {"updateStart", passed},
                                  {"updateIntervalInHours", "2"}})),
              1);
    EXPECT_FALSE(queued(CMD_SELF_UPDATE));
    // Open here means not yet over: the window begins one day after the clock and ends two hours
    // later.
    const std::string open = std::to_string((kT0 + 86400) * 1000);
    EXPECT_EQ(process(with(base, {{"updateEnabled", "tw"}, {"updateStart", open},
                                  {"updateIntervalInHours", "2"}})),
              1);
    EXPECT_TRUE(queued(CMD_SELF_UPDATE));
    EXPECT_EQ(slot(CMD_SELF_UPDATE).Period, 3600);
    // The start lies within the first hour of the two-hour window.
    EXPECT_GT(slot(CMD_SELF_UPDATE).End - slot(CMD_SELF_UPDATE).Start, 3600);
    // A start right at the window's opening leaves 7200 seconds and one at second 3599 leaves
    // 3601. With an hourly period there is thus room for at least one retry before the end.
    EXPECT_LE(slot(CMD_SELF_UPDATE).End - slot(CMD_SELF_UPDATE).Start, 7200);
    // An empty window (0 hours) leaves the queued one as it is.
    const std::int32_t end = slot(CMD_SELF_UPDATE).End;
    EXPECT_EQ(process(with(base, {{"updateEnabled", "tw"}, {"updateStart", open},
                                  {"updateIntervalInHours", "0"}})),
              1);
    EXPECT_TRUE(queued(CMD_SELF_UPDATE));
    EXPECT_EQ(slot(CMD_SELF_UPDATE).End, end);
}

// Here no earlier update period exists that the 0 could keep, so the table default is used. After
// a processing that had set 7200, the same 0 would leave 7200 in place.
TEST_F(ProcessTest, SelfUpdateWithoutPeriodStartsWithTableDefault) {
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"updateEnabled", "yes"}, {"updatePeriod", "0"}})),
              1);
    EXPECT_EQ(slot(CMD_SELF_UPDATE).Period, defCommands[CMD_SELF_UPDATE].defaultPeriod);
}

// From 3.4 to 3.6 takes two downloads. The version and hash of one answer go into the next
// request, so the second asks from 3.5 with hash 11, and the cache ends with 3.6 and hash 12. The
// plugin command is scheduled once for the whole run, not once per file.
TEST_F(ProcessTest, CataloguesStepThroughMinors) {
    setValue(kLocalCatalogMajorId, 3);
    setValue(kLocalCatalogMinorId, 4);
    state().fileAnswers = {{SERVICE_OK, "3.5", "11"}, {SERVICE_OK, "3.6", "12"}};
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"catalogMajorVersion", "3"}, {"catalogMinorVersion", "6"}})),
              1);
    ASSERT_EQ(state().fileRequests.size(), 2U);
    EXPECT_EQ(state().fileRequests[0].version, "3.4");
    EXPECT_EQ(state().fileRequests[1].version, "3.5");
    EXPECT_EQ(state().fileRequests[1].hash, "11");
    EXPECT_EQ(value(kLocalCatalogMajorId), 3);
    EXPECT_EQ(value(kLocalCatalogMinorId), 6);
    EXPECT_EQ(value(kLocalCatalogHashId), 12);
    EXPECT_EQ(state().pluginDelays, std::vector<int>{5});
    EXPECT_TRUE(fs::exists(scanner_ / "Linux/catalog_3.6.zip"));
    EXPECT_TRUE(fs::exists(scanner_ / "Linux/catalog_3.5.zip"));  // older minors stay
}

// The single scripted answer repeats, so the server keeps offering 3.4. An answer that is no newer
// than the version asked from has to end the stepping, or the requests would never stop.
// Processing still returns 1, but the remote scan is stored as 0 although the server sent 1.
TEST_F(ProcessTest, CatalogueNotObtainedKeepsStoredAndDisablesRemote) {
    setValue(kLocalCatalogMajorId, 3);
    setValue(kLocalCatalogMinorId, 4);
    state().fileAnswers = {{SERVICE_OK, "3.4"}};  // the version it was given
    agenttest::LogCapture log(logDir());
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"catalogMajorVersion", "3"}, {"catalogMinorVersion", "6"},
                            {"remoteScanEnabled", "1"}})),
              1);
    EXPECT_EQ(value(kLocalCatalogMinorId), 4);
    EXPECT_EQ(value(AGENT_REMOTE_SW_SCAN_ENABLED), 0);
    EXPECT_TRUE(state().pluginDelays.empty());
    // HPUX, Vexa, Solaris (each got 3.4 for 0.0, then nothing newer; Linux
    // later in the list is the local platform, passed over), then the local
    // platform once.
    std::vector<std::string> platforms;
    for (const auto& r : state().fileRequests) platforms.push_back(r.osName);
    // The order also shows that the remote platforms are handled before the local one.
    EXPECT_EQ(platforms, (std::vector<std::string>{"HPUX", "HPUX", "Vexa", "Vexa", "Solaris",
                                                   "Solaris", "Linux"}));
    EXPECT_NE(log.text().find("Error while updating catalog."), std::string::npos);
}

TEST_F(ProcessTest, NewCatalogueMajorFromLocalDirectoryStartsAtMinorZero) {
    setValue(kLocalCatalogMajorId, 3);
    setValue(kLocalCatalogMinorId, 7);
    // The comma expression creates the directory before the file path is used, and repeating it is
    // harmless because create_directories accepts an existing one.
    for (const char* name : {"catalog_4.0.zip", "catalog_4.1.zip", "catalog_4.2.zip"})
        agenttest::writeFile((fs::create_directories(local_ / "Linux"), local_ / "Linux" / name), "c");
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"catalogMajorVersion", "4"}, {"catalogMinorVersion", "2"}}),
                      local_.c_str()),
              1);
    EXPECT_EQ(value(kLocalCatalogMajorId), 4);
    EXPECT_EQ(value(kLocalCatalogMinorId), 2);
    EXPECT_TRUE(fs::exists(scanner_ / "Linux/catalog_4.0.zip"));
    EXPECT_TRUE(fs::exists(scanner_ / "Linux/catalog_4.2.zip"));
    EXPECT_TRUE(state().fileRequests.empty());
}

// The answers are used in the order of the steps, so the hardware configuration gets 2.0 and the
// full one gets the failure. The failed download leaves version 0 stored, not the announced 3, and
// does not fail the processing.
TEST_F(ProcessTest, ScannerConfigurationsTakeTheVersionObtained) {
    state().fileAnswers = {{SERVICE_OK, "2.0", "0", "xml"}, {SERVICE_FAILED}};
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"hwScanConfigVersion", "2"}, {"fullHwScanConfigVersion", "3"}})),
              1);
    EXPECT_EQ(value(AGENT_HW_SCAN_CONFIG_VERSION), 2);
    EXPECT_EQ(value(AGENT_FULL_HW_SCAN_CONFIG_VERSION), 0);  // not obtained
    EXPECT_TRUE(fs::exists(scanner_ / "wex_hw_config_2.0.xml"));
}

// A new signatures version is fetched and followed by one set-up call. The first report is due one
// report period after the clock, at kT0 + 3600, so that there are snapshots to report.
TEST_F(ProcessTest, UseScanSetUp) {
    const Values use = with(paramfakes::quietParameters(),
                            {{"useScanEnabled", "1"}, {"useSnapshotPeriod", "600"},
                             {"useReportPeriod", "3600"}, {"useSignaturesVersion", "2"}});
    state().fileAnswers = {{SERVICE_OK, "2.0", "0", "xml"}};
    EXPECT_EQ(process(use), 1);
    EXPECT_EQ(state().useSetupCalls, 1);
    EXPECT_EQ(value(AGENT_USE_SIGNATURES_VERSION), 2);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Period, 600);
    EXPECT_EQ(slot(CMD_USE_REPORT).Period, 3600);
    EXPECT_EQ(slot(CMD_USE_REPORT).Start, kT0 + 3600);
    // The same version: no set-up; periods of 0 keep the old ones.
    EXPECT_EQ(process(with(use, {{"useSnapshotPeriod", "0"}, {"useReportPeriod", "0"}})), 1);
    EXPECT_EQ(state().useSetupCalls, 1);
    EXPECT_EQ(slot(CMD_USE_SNAPSHOT).Period, 600);
    EXPECT_EQ(slot(CMD_USE_REPORT).Period, 3600);
    // Disabled: no other use key needed, both commands leave the queue.
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"useScanEnabled", "0"}, {"useSignaturesVersion", "2"}})),
              1);
    EXPECT_FALSE(queued(CMD_USE_SNAPSHOT));
    EXPECT_FALSE(queued(CMD_USE_REPORT));
}

// The signatures file arrives but the set-up after it fails. Neither use command may then be in
// the queue, while the processing as a whole still returns 1.
TEST_F(ProcessTest, FailedUseSetUpDropsUseCommands) {
    state().fileAnswers = {{SERVICE_OK, "2.0", "0", "xml"}};
    state().useSetupResult = -1;
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"useScanEnabled", "1"}, {"useSnapshotPeriod", "600"},
                            {"useReportPeriod", "3600"}, {"useSignaturesVersion", "2"}})),
              1);
    EXPECT_FALSE(queued(CMD_USE_SNAPSHOT));
    EXPECT_FALSE(queued(CMD_USE_REPORT));
}

class DependencyTest : public ProcessTest {
 protected:
    // The changes are applied last, so a test can override any of the dependency keys as well as
    // the quiet ones, or remove a key with "<missing>".
    Values dependency(const Values& changes) {
        return with(with(paramfakes::quietParameters(),
                         {{"dependencyScanEnabled", "yes"}, {"dependencyScanConfigVersion", "3"},
                          {"dependencySnapshotPeriod", "3600"}, {"dependencyReportPeriod", "30"},
                          {"dependencySnapshotCount", "4"}}),
                    changes);
    }
};

// The stored version is the one held, the announced one the one wanted.
TEST_F(DependencyTest, DownloadAsksFromTheStoredVersion) {
    // The stored number 2 is sent as version "2.0". Had the announced 3 been sent instead, the
    // server would be told that the agent already has the version it is about to ask for.
    setValue(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 2);
    state().fileAnswers = {{SERVICE_OK, "3.0", "0", "xml"}};
    EXPECT_EQ(process(dependency({})), 1);
    ASSERT_EQ(state().fileRequests.size(), 1U);
    EXPECT_EQ(state().fileRequests[0].version, "2.0");
    EXPECT_EQ(state().fileRequests[0].fileType, "7");
    EXPECT_EQ(value(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION), 3);
    EXPECT_EQ(state().dependencySetupCalls, 1);
    EXPECT_EQ(value(AGENT_DEPENDENCY_SCAN_PERIOD), 3600);
    EXPECT_EQ(value(AGENT_DEPENDENCY_SCAN_COUNT), 4);
    EXPECT_EQ(slot(CMD_DEPENDENCY_SCAN).Start, kT0);
    EXPECT_EQ(slot(CMD_DEPENDENCY_SCAN).Period, 3600);
    EXPECT_EQ(slot(CMD_DEPENDENCY_REPORT).Start, kT0 + 30);
}

// A failed download keeps version 2 and skips the set-up, and processing goes on to return 1. The
// single scripted failure repeats for the second call, where the stored version is 0 and the scan
// is switched off in the cache.
TEST_F(DependencyTest, NotObtainedKeepsStoredVersionAndRunsNoSetUp) {
    setValue(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 2);
    state().fileAnswers = {{SERVICE_CONNECTION_FAILED}};
    EXPECT_EQ(process(dependency({})), 1);
    EXPECT_EQ(value(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION), 2);
    EXPECT_EQ(state().dependencySetupCalls, 0);
    // Nothing held and nothing obtained disables the scan.
    setValue(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 0);
    EXPECT_EQ(process(dependency({})), 1);
    EXPECT_EQ(value(AGENT_DEPENDENCY_SCAN_ENABLED), 0);
}

// The first report starts after the report period but at most 60 seconds after the clock: 30 gives
// kT0 + 30 and 86400 gives kT0 + 60. A count of 0 schedules no scan, though the set-up still runs.
TEST_F(DependencyTest, ReportStartAndCount) {
    struct Case {
        const char* what;
        Values changes;
        bool scheduled;
        std::int64_t reportStart;
        std::int32_t snapshotPeriod;
    } const cases[] = {
        {"short report period", {{"dependencyReportPeriod", "30"}}, true, kT0 + 30, 3600},
        {"long report period", {{"dependencyReportPeriod", "86400"}}, true, kT0 + 60, 3600},
        {"count 0", {{"dependencySnapshotCount", "0"}}, false, 0, 0},
        {"snapshot period 0", {{"dependencySnapshotPeriod", "0"}}, true, kT0 + 30,
         static_cast<std::int32_t>(defCommands[CMD_DEPENDENCY_SCAN].defaultPeriod)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the answers are scripted, as they are part of the state it resets. It
        // also restarts the set-up count, which is expected to be 1 in each row.
        paramfakes::reset(kT0);
        (void)dequeueCommand(dovSystemDependencyScanCommand, nullptr);
        (void)dequeueCommand(dovSystemDependencyReportCommand, nullptr);
        // With version 0 stored, the announced 3 is fetched and set up again in each row. The
        // stored period is cleared as well, so a snapshot period of 0 finds no old value and takes
        // the table default.
        setValue(AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, 0);
        setValue(AGENT_DEPENDENCY_SCAN_PERIOD, 0);
        state().fileAnswers = {{SERVICE_OK, "3.0", "0", "xml"}};
        EXPECT_EQ(process(dependency(c.changes)), 1);
        EXPECT_EQ(state().dependencySetupCalls, 1);
        EXPECT_EQ(queued(CMD_DEPENDENCY_SCAN), c.scheduled);
        // The start and period in an unscheduled row are mere placeholders and are not compared.
        if (!c.scheduled) continue;
        EXPECT_EQ(slot(CMD_DEPENDENCY_REPORT).Start, c.reportStart);
        EXPECT_EQ(slot(CMD_DEPENDENCY_SCAN).Period, c.snapshotPeriod);
    }
}

// Unlike the use scan, which takes its commands out of the queue when disabled, a disabled
// dependency scan leaves them there. The odd period 99 proves that the slot is the one pushed here
// and was not queued anew.
TEST_F(DependencyTest, DisabledLeavesCommandsAlone) {
    const CommandRequest r{dovSystemDependencyScanCommand, static_cast<std::int32_t>(kT0), 0, 99};
    ASSERT_EQ(pushCommand(&r, 0), 0);
    EXPECT_EQ(process(dependency({{"dependencyScanEnabled", "no"}})), 1);
    EXPECT_TRUE(queued(CMD_DEPENDENCY_SCAN));
    EXPECT_EQ(slot(CMD_DEPENDENCY_SCAN).Period, 99);
    EXPECT_EQ(state().dependencySetupCalls, 0);
}

// The dependency keys are complete and would cause a download. Without serverGUID the processing
// ends with 0 before that step, so neither a file request nor a set-up call is recorded.
TEST_F(DependencyTest, MissingIdentityStopsBeforeDependencyStep) {
    EXPECT_EQ(process(dependency({{"serverGUID", "<missing>"}})), 0);
    EXPECT_EQ(state().dependencySetupCalls, 0);
    EXPECT_TRUE(state().fileRequests.empty());
}

// The announced versions equal the stored ones, so no new file is due. The catalogue and the
// software configuration are already in place under names made from version 1.0, and the scan
// taken out of the queue beforehand is queued to start 10 seconds after the clock.
TEST_F(ProcessTest, FirstSoftwareScanOnceFilesAreThere) {
    setValue(kLocalCatalogMajorId, 1);
    setValue(AGENT_SW_SCAN_CONFIG_VERSION, 1);
    agenttest::writeFile((fs::create_directories(scanner_ / "Linux"), scanner_ / "Linux/catalog_1.0.zip"), "c");
    agenttest::writeFile(scanner_ / "wex_local_sw_config_1.0.xml", "c");
    (void)dequeueCommand(dovScanInventoryCommand, nullptr);
    EXPECT_EQ(process(with(paramfakes::quietParameters(),
                           {{"catalogMajorVersion", "1"}, {"swScanConfigVersion", "1"}})),
              1);
    EXPECT_TRUE(queued(CMD_INVENTORY_SCAN));
    EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Start, kT0 + 10);
}

}  // namespace
