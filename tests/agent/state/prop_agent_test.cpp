// The agent values cache: loading agent.properties with its repairs, the file
// it writes, and the get and set calls with their bounds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/state/prop_agent.h"
#include "agent/state/prop_utils.h"
#include "agent_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::countOf;
using agenttest::LogCapture;
using agenttest::readFile;
using agenttest::writeFile;

// A fresh agent.properties, line by line.
constexpr const char* kFreshAgentFile =
    "\n"
    "useSnapshotPeriod=0\nuseReportPeriod=0\ndataUploadPeriod=0\nswInventoryStart=0\n"
    "swInventoryType=0\nswInventoryValue=0\nhwInventoryStart=0\nhwInventoryType=0\n"
    "hwInventoryValue=0\nserviceTimeout=30\ncatalogMajorVersionWindows=0\n"
    "catalogMinorVersionWindows=0\ncatalogHashWindows=0\ncatalogMajorVersionSolaris=0\n"
    "catalogMinorVersionSolaris=0\ncatalogHashSolaris=0\ncatalogMajorVersionVexa=0\n"
    "catalogMinorVersionVexa=0\ncatalogHashVexa=0\ncatalogMajorVersionHPUX=0\n"
    "catalogMinorVersionHPUX=0\ncatalogHashHPUX=0\ncatalogMajorVersionOS900=0\n"
    "catalogMinorVersionOS900=0\ncatalogHashOS900=0\ncatalogMajorVersionLinux=0\n"
    "catalogMinorVersionLinux=0\ncatalogHashLinux=0\nuseSignaturesVersion=0\n"
    "downloadParametersPeriod=0\nhwScanConfigVersion=0\nfullHwScanConfigVersion=0\n"
    "swScanConfigVersion=0\nremoteSwScanConfigVersion=0\nswScanPerformed=0\n"
    "useScanPerformed=0\nuseScan=0\nhwScanPeriod=0\npingPeriod=0\nagentStatus=0\n"
    "certificateStartDate=0\ncertificateExpirationDate=0\nagentState=0\nagentPid=0\n"
    "remoteSwScaneEnabled=0\nagentServerTimeOffset=-1\ndependencyScanConfigVersion=0\n"
    "dependencyScanEnabled=0\ndependencyScanPeriod=0\ndependencyScanCount=0\n"
    "dependencyReportPeriod=0\ndependencyScanCounter=0\nserverGUID=\nhwScanChecksum=\n"
    "wexSubcapacityChecksum=\n";

// Takes the key names from the code under test. The literal text of the fresh file is what pins
// their spelling.
std::string keyOf(int id) {
    char key[kAgentKeyNameSize];
    EXPECT_EQ(getAgentPropertiesKeyName(id, key), 0) << id;
    return key;
}

// The start value is not 0, so a getter that reported success without writing could not pass for
// one of the many zero defaults.
std::int64_t intValue(int id) {
    std::int64_t value = 0x5A5A;
    EXPECT_EQ(getAgentCacheIntValue(id, &value), 0) << id;
    return value;
}

std::string textValue(int id) {
    char text[kAgentTextValueSize];
    EXPECT_EQ(getAgentCacheCharValue(id, text, sizeof text), 0) << id;
    return text;
}

// A file of every key with a distinct good value, changed by the case: a
// value per key (nullopt drops the line) and extra lines at the end.
std::string agentFileText(const std::map<int, std::optional<std::string>>& changes,
                          const std::vector<std::string>& extra = {}) {
    // Starts with a blank line like the file the cache writes. It is not counted as an entry.
    std::string text = "\n";
    for (int id = kAgentFirstValue; id <= kAgentLastValue; ++id) {
        // Integer keys get ten times their id, so 139 holds 1390 and a value loaded under the
        // wrong key shows up. Text keys are left empty, which is a good value for them.
        std::string value = id <= kAgentLastIntValue ? std::to_string(id * 10) : "";
        if (const auto it = changes.find(id); it != changes.end()) {
            // A dropped line lowers the entry count, while an empty string keeps the key with
            // nothing after the equals sign. The loader treats the two differently.
            if (!it->second) continue;
            value = *it->second;
        }
        text += keyOf(id) + "=" + value + "\n";
    }
    // Extra lines come after all regular keys, so a repeated key is second in the file.
    for (const auto& line : extra) text += line + "\n";
    return text;
}

// Does not start the cache, so a test can first put a file in place, or check the calls made
// before any start.
class AgentCacheTest : public agenttest::CacheDirTest {};

TEST_F(AgentCacheTest, MissingFileIsWrittenFromTheDefaults) {
    LogCapture log(logDir());
    ASSERT_EQ(initAgentCache(), 0);
    // Compared byte for byte, which fixes the order of the keys, their defaults and the leading
    // blank line.
    EXPECT_EQ(readFile(agentFile()), kFreshAgentFile);
    EXPECT_EQ(intValue(AGENT_SERVICE_TIMEOUT), 30);
    EXPECT_EQ(intValue(AGENT_SERVER_TIME_OFFSET), -1);
    EXPECT_EQ(intValue(AGENT_STATUS), 0);
    EXPECT_EQ(textValue(AGENT_SERVER_GUID), "");
    EXPECT_NE(log.text().find("does not exists, creating one"), std::string::npos);
}

// One file per case; what the named values load as, whether the file was
// replaced by the defaults, and what must have been logged.
TEST_F(AgentCacheTest, LoadRepairsWhatIsBad) {
    const std::string upperSum = "0123456789ABCDEF0123456789ABCDEF";
    // Differs from the good checksum only in four lower-case letters.
    const std::string lowerSum = "0123456789abcdEF0123456789ABCDEF";
    const std::string longGuid(70, 'g');
    // ints and texts list just the values worth checking in a case, and logged holds pieces of
    // text that must each appear in the log.
    struct Case {
        const char* what;
        std::string file;
        std::map<int, std::int64_t> ints;
        std::map<int, std::string> texts;
        bool rewritten;
        std::vector<std::string> logged;
    };
    // Damage is handled at two levels. A bad value costs only its own key, which takes its
    // default, and the file is left alone: serviceTimeout=abc loads as 30 while pingPeriod keeps
    // 1390. A file that cannot be parsed, or that does not have exactly 55 entries, is dropped
    // whole and replaced by the defaults. In the case of the repeated key the count is still 55,
    // so the file is kept: agentPid stays at its first value 1440, not 77, and the missing
    // pingPeriod becomes 0.
    const std::vector<Case> cases = {
        {"every value good",
         agentFileText({{AGENT_SERVER_GUID, "guid-1"}, {AGENT_HW_SCAN_CHECKSUM, upperSum}}),
         {{101, 1010}, {AGENT_SERVICE_TIMEOUT, 1100}, {152, 1520}},
         {{AGENT_SERVER_GUID, "guid-1"}, {AGENT_HW_SCAN_CHECKSUM, upperSum}},
         false,
         {"PropCache: Cache file", "already exists"}},
        {"letters are not a number",
         agentFileText({{AGENT_SERVICE_TIMEOUT, "abc"}}),
         {{AGENT_SERVICE_TIMEOUT, 30}, {AGENT_PING_PERIOD, 1390}},
         {},
         false,
         {"PropCache: Error on validation check: serviceTimeout=abc"}},
        {"trailing letter",
         agentFileText({{AGENT_SERVICE_TIMEOUT, "12a"}}),
         {{AGENT_SERVICE_TIMEOUT, 30}},
         {},
         false,
         {"PropCache: Error on validation check: serviceTimeout=12a"}},
        {"empty value reads as 0",
         agentFileText({{AGENT_SERVICE_TIMEOUT, ""}}),
         {{AGENT_SERVICE_TIMEOUT, 0}},
         {},
         false,
         {"PropCache: Validation check ok: serviceTimeout="}},
        {"plus sign",
         agentFileText({{AGENT_SERVICE_TIMEOUT, "+45"}}),
         {{AGENT_SERVICE_TIMEOUT, 45}},
         {},
         false,
         {}},
        {"negative offset",
         agentFileText({{AGENT_SERVER_TIME_OFFSET, "-5"}}),
         {{AGENT_SERVER_TIME_OFFSET, -5}},
         {},
         false,
         {}},
        {"sign without digits",
         agentFileText({{AGENT_PID, "-"}}),
         {{AGENT_PID, 0}},
         {},
         false,
         {"PropCache: Error on validation check: agentPid=-"}},
        {"blank inside the number",
         agentFileText({{AGENT_PID, "1 2"}}),
         {{AGENT_PID, 0}},
         {},
         false,
         {"PropCache: Error on validation check: agentPid=1 2"}},
        {"beyond 64 bits wraps",
         agentFileText({{AGENT_PID, "18446744073709551615"}}),
         {{AGENT_PID, -1}},
         {},
         false,
         {}},
        {"lower-case checksum",
         agentFileText({{AGENT_HW_SCAN_CHECKSUM, lowerSum}}),
         {},
         {{AGENT_HW_SCAN_CHECKSUM, ""}},
         false,
         {"PropCache: Error on validation check: hwScanChecksum=" + lowerSum}},
        {"short checksum",
         agentFileText({{AGENT_WEX_SUBCAPACITY_CHECKSUM, "ABC"}}),
         {},
         {{AGENT_WEX_SUBCAPACITY_CHECKSUM, ""}},
         false,
         {"PropCache: Error on validation check: wexSubcapacityChecksum=ABC"}},
        {"long server id is cut to its field",
         agentFileText({{AGENT_SERVER_GUID, longGuid}}),
         {},
         {{AGENT_SERVER_GUID, longGuid.substr(0, 63)}},
         false,
         {}},
        {"server id whose kept part ends in a quote",
         agentFileText({{AGENT_SERVER_GUID, std::string(62, 'g') + "\"h"}}),
         {{AGENT_PID, 1440}},
         {{AGENT_SERVER_GUID, ""}},
         false,
         {"PropCache: Error on validation check: serverGUID=" + std::string(62, 'g') + "\"h"}},
        {"a key twice leaves another missing",
         agentFileText({{AGENT_PING_PERIOD, std::nullopt}}, {"agentPid=77"}),
         {{AGENT_PING_PERIOD, 0}, {AGENT_PID, 1440}},
         {},
         false,
         {"PropCache: Error on validation check: pingPeriod="}},
        {"54 entries",
         agentFileText({{AGENT_PID, std::nullopt}}),
         {{AGENT_SERVICE_TIMEOUT, 30}},
         {},
         true,
         {"PropCache: Too few or too many parameters (no=54) in agent.properties file, cache "
          "corrupted"}},
        {"56 entries",
         agentFileText({}, {"unknownKey=1"}),
         {{AGENT_SERVICE_TIMEOUT, 30}},
         {},
         true,
         {"(no=56)"}},
        {"a line without =",
         agentFileText({}, {"garbage"}),
         {{AGENT_SERVER_TIME_OFFSET, -1}},
         {},
         true,
         {"PropCache: Cannot read properties from agent.properties file! File seems corrupted!"}},
        {"unpaired quote",
         agentFileText({{AGENT_PID, "\"12"}}),
         {{AGENT_PID, 0}},
         {},
         true,
         {"File seems corrupted!"}},
        {"empty file", "", {{AGENT_SERVICE_TIMEOUT, 30}}, {}, true, {"(no=0)"}},
        {"quotes and comments are the reader's",
         agentFileText({{AGENT_PID, "\"42\" # pid"}}),
         {{AGENT_PID, 42}},
         {},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file must be there before the start, which is when it is loaded. The close at the
        // end of the loop makes the next case load its own file.
        writeFile(agentFile(), c.file);
        LogCapture log(logDir());
        ASSERT_EQ(initAgentCache(), 0);
        for (const auto& [id, value] : c.ints) EXPECT_EQ(intValue(id), value) << id;
        for (const auto& [id, value] : c.texts) EXPECT_EQ(textValue(id), value) << id;
        // Loading repairs values in memory only, so even a file with a bad value must still have
        // its original bytes here.
        EXPECT_EQ(readFile(agentFile()), c.rewritten ? std::string(kFreshAgentFile) : c.file)
            << "a loaded file is left as it is, a replaced one has the defaults";
        const std::string logged = log.text();
        for (const auto& text : c.logged) EXPECT_NE(logged.find(text), std::string::npos) << text;
        (void)closeAgentCache();
    }
}

TEST_F(AgentCacheTest, WrittenValuesLoadAgain) {
    ASSERT_EQ(initAgentCache(), 0);
    // Gives each integer its own power of two, negative for even ids: 101 gets 2^11 and 152 gets
    // -2^62, which still fits in 64 signed bits.
    for (int id = kAgentFirstValue; id <= kAgentLastIntValue; ++id)
        ASSERT_EQ(
            setAgentCacheIntValue(id, (id % 2 == 0 ? -1 : 1) * (std::int64_t{1} << (id - 90))), 0);
    // Two ids are then overwritten with the ends of the 64-bit range, which is why the loop after
    // the reload skips them.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_PID, INT64_MIN), 0);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_STATE, INT64_MAX), 0);
    // 63 characters is the longest text a field keeps, so nothing may be lost here.
    const std::string guid(63, 'x');
    ASSERT_EQ(setAgentCacheCharValue(AGENT_SERVER_GUID, guid.c_str()), 0);
    ASSERT_EQ(setAgentCacheCharValue(AGENT_HW_SCAN_CHECKSUM, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"),
              0);
    ASSERT_EQ(writeAllToAgentCache(), 0);
    const std::string written = readFile(agentFile());
    // 55 entries and the leading blank line make 56 line ends.
    EXPECT_EQ(countOf(written, "\n"), 56u);
    EXPECT_NE(written.find("\nagentPid=-9223372036854775808\n"), std::string::npos);
    (void)closeAgentCache();

    ASSERT_EQ(initAgentCache(), 0);
    for (int id = kAgentFirstValue; id <= kAgentLastIntValue; ++id) {
        if (id == AGENT_PID || id == AGENT_STATE) continue;
        EXPECT_EQ(intValue(id), (id % 2 == 0 ? -1 : 1) * (std::int64_t{1} << (id - 90))) << id;
    }
    EXPECT_EQ(intValue(AGENT_PID), INT64_MIN);
    EXPECT_EQ(intValue(AGENT_STATE), INT64_MAX);
    EXPECT_EQ(textValue(AGENT_SERVER_GUID), guid);
    EXPECT_EQ(textValue(AGENT_HW_SCAN_CHECKSUM), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    // Was not set above, so its empty default must come through the file as well.
    EXPECT_EQ(textValue(AGENT_WEX_SUBCAPACITY_CHECKSUM), "");
    ASSERT_EQ(writeAllToAgentCache(), 0);
    EXPECT_EQ(readFile(agentFile()), written) << "a second write changes nothing";
}

// The cache directory is gone: the write fails, is logged, and the values
// stay in memory; the callers are not told.
TEST_F(AgentCacheTest, FailedWriteIsLoggedAndValuesStay) {
    ASSERT_EQ(initAgentCache(), 0);
    // Removed while the cache is open, so the values in memory are all that is left.
    agenttest::fs::remove_all(cache_);
    ASSERT_EQ(setAgentCacheIntValue(AGENT_PID, 4242), 0);
    LogCapture log(logDir());
    EXPECT_EQ(writeAllToAgentCache(), 0);
    EXPECT_EQ(intValue(AGENT_PID), 4242);
    EXPECT_FALSE(agenttest::fs::exists(agentFile()));
    EXPECT_NE(log.text().find("PropCache: Cannot write cache file " + agentFile().string()),
              std::string::npos);
    (void)closeAgentCache();

    // The directory is still gone, so this start finds no file, takes the defaults and fails to
    // write them out.
    LogCapture start(logDir());
    EXPECT_EQ(initAgentCache(), 0) << "a start without its directory still runs on the defaults";
    EXPECT_EQ(intValue(AGENT_SERVICE_TIMEOUT), 30);
    EXPECT_NE(start.text().find("PropCache: Cannot write cache file"), std::string::npos);
}

TEST_F(AgentCacheTest, ValuesStayInsideTheirFields) {
    ASSERT_EQ(initAgentCache(), 0);
    // Not a valid checksum, yet the setter accepts it: it cuts the text to 63 characters and does
    // not check its form, which is done on loading.
    const std::string seventy(70, 'A');
    ASSERT_EQ(setAgentCacheCharValue(AGENT_HW_SCAN_CHECKSUM, seventy.c_str()), 0);
    EXPECT_EQ(textValue(AGENT_HW_SCAN_CHECKSUM), seventy.substr(0, 63));

    ASSERT_EQ(setAgentCacheCharValue(AGENT_WEX_SUBCAPACITY_CHECKSUM, "0123456789ABCDEF"), 0);
    char small[12];
    std::memset(small, '#', sizeof small);
    // A size of 10 leaves room for nine characters and the terminator at index 9, so index 10 must
    // still hold its filler.
    ASSERT_EQ(getAgentCacheCharValue(AGENT_WEX_SUBCAPACITY_CHECKSUM, small, 10), 0);
    EXPECT_STREQ(small, "012345678");
    EXPECT_EQ(small[10], '#') << "nothing past the given size";
    char one = '#';
    // With a size of 1 only the terminator fits, and the call still succeeds.
    ASSERT_EQ(getAgentCacheCharValue(AGENT_WEX_SUBCAPACITY_CHECKSUM, &one, 1), 0);
    EXPECT_EQ(one, '\0');

    // Wrong kinds and unknown ids are refused.
    LogCapture log(logDir());
    std::int64_t value = 7;
    char text[kAgentTextValueSize] = "unchanged";
    // An id of a text value is refused by the integer getter, and the caller's variable keeps its
    // 7.
    EXPECT_EQ(getAgentCacheIntValue(AGENT_SERVER_GUID, &value), 1);
    EXPECT_EQ(value, 7);
    // Valid ids run from 101 to 155, so 100 and 156 are the nearest ones outside.
    EXPECT_EQ(setAgentCacheIntValue(100, 1), 1);
    EXPECT_EQ(setAgentCacheIntValue(156, 1), 1);
    EXPECT_EQ(setAgentCacheCharValue(AGENT_PID, "1"), 1);
    EXPECT_EQ(getAgentCacheCharValue(AGENT_PID, text, sizeof text), 1);
    // A size of 0 has no room even for the terminator, so it is refused and not treated as an
    // empty result.
    EXPECT_EQ(getAgentCacheCharValue(AGENT_SERVER_GUID, text, 0), 1);
    EXPECT_EQ(setAgentCacheCharValue(AGENT_SERVER_GUID, nullptr), 1);
    EXPECT_STREQ(text, "unchanged");
    char key[kAgentKeyNameSize] = "";
    EXPECT_EQ(getAgentPropertiesKeyName(156, key), 1);
    EXPECT_EQ(lockMutexForParameter(100), 1);
    const std::string logged = log.text();
    // 153 is the server id, a known value but not an integer, so the integer getter logs it just
    // as it logs an id that does not exist.
    EXPECT_NE(logged.find("PropCache: Unknown parameterId: 153"), std::string::npos);
    EXPECT_NE(logged.find("PropCache: Unknown parameterId: 156"), std::string::npos);
    // The key name lookup has a message of its own, different from that of the value calls.
    EXPECT_NE(logged.find("PropCache: Unknown agent.properties parameter: 156"), std::string::npos);
}

// Service calls take the time-out as 16 signed bits: a larger stored value
// is held at the largest one instead of wrapping negative.
TEST_F(AgentCacheTest, ServiceTimeoutIsHeldToSixteenBits) {
    ASSERT_EQ(initAgentCache(), 0);
    // Plain truncation would turn 32768 into -32768 and 65576 into 40. Both are held at 32767, and
    // -100000 is held at -32768 in the same way, while a small negative value passes unchanged.
    const std::pair<std::int64_t, std::int16_t> cases[] = {
        {30, 30}, {32767, 32767}, {32768, 32767}, {65536 + 40, 32767}, {-5, -5},
        {-100000, -32768}};
    for (const auto& [stored, expected] : cases) {
        ASSERT_EQ(setAgentCacheIntValue(AGENT_SERVICE_TIMEOUT, stored), 0);
        EXPECT_EQ(serviceTimeoutForCall(), expected) << stored;
    }
}

// Texts that would break agent.properties are refused and the old value
// kept: a line break (no later write of the file would succeed) or a quote
// at one end of the kept part (the file would not load again).
TEST_F(AgentCacheTest, TextsTheFileCannotHoldAreRefused) {
    ASSERT_EQ(initAgentCache(), 0);
    ASSERT_EQ(setAgentCacheCharValue(AGENT_SERVER_GUID, "server-1"), 0);
    LogCapture log(logDir());
    // The quote is character 63, the last one kept. The whole text ends in a plain letter, so the
    // check has to look at the text after the cut.
    const std::string cutAtQuote = std::string(62, 's') + "\"tail";
    // Covers a quote at the end, a quote at the start, both kinds of line break, and a quote that
    // comes last only through the cut.
    for (const std::string& text : {std::string("abc\""), std::string("\"abc"), std::string("a\nb"),
                                    std::string("a\rb"), cutAtQuote}) {
        EXPECT_EQ(setAgentCacheCharValue(AGENT_SERVER_GUID, text.c_str()), 1) << text;
        EXPECT_EQ(textValue(AGENT_SERVER_GUID), "server-1");
    }
    // The message names the key and shows the refused text.
    EXPECT_NE(log.text().find(
                  "PropCache: Value not stored, agent.properties cannot hold it: serverGUID=abc\""),
              std::string::npos);
    // Only quotes at the ends matter to the reader of the file, so this one is stored and must
    // survive the write and the reload below.
    ASSERT_EQ(setAgentCacheCharValue(AGENT_SERVER_GUID, "in\"side"), 0) << "an inner quote is fine";
    ASSERT_EQ(writeAllToAgentCache(), 0);
    (void)closeAgentCache();
    ASSERT_EQ(initAgentCache(), 0);
    EXPECT_EQ(textValue(AGENT_SERVER_GUID), "in\"side");
}

// No start has run, so reads, writes and file transfers all return 1, and the refused write must
// not create a file.
TEST_F(AgentCacheTest, CallsBeforeTheCacheStartsFail) {
    std::int64_t value = 0;
    EXPECT_EQ(getAgentCacheIntValue(AGENT_PID, &value), 1);
    EXPECT_EQ(setAgentCacheIntValue(AGENT_PID, 1), 1);
    EXPECT_EQ(writeAllToAgentCache(), 1);
    EXPECT_EQ(readAllFromAgentCache(), 1);
    EXPECT_FALSE(agenttest::fs::exists(agentFile()));
}

TEST(AgentCacheChecks, IntegerTexts) {
    struct Case {
        const char* text;
        int valid;
        std::int64_t value;
    };
    // Blanks are skipped before the number but refused after it or inside it. A sign needs a digit
    // right behind it, an empty text counts as a valid 0, and a number too large for 64 bits wraps
    // and is not refused.
    const Case cases[] = {
        {"", 1, 0},
        {"0", 1, 0},
        {"+45", 1, 45},
        {"-5", 1, -5},
        {" \t7", 1, 7},
        {"7 ", 0, 0},
        {"12a", 0, 0},
        {"-", 0, 0},
        {"+", 0, 0},
        {" ", 0, 0},
        {"1 2", 0, 0},
        {"- 1", 0, 0},
        {"0x10", 0, 0},
        {"--1", 0, 0},
        {"18446744073709551616", 1, 0},  // 2^64 wraps to 0
        {"-9223372036854775808", 1, INT64_MIN},
    };
    for (const Case& c : cases) {
        std::int64_t value = 99;
        EXPECT_EQ(checkInt64Type(c.text, &value), c.valid) << '"' << c.text << '"';
        // The output is checked for accepted texts only. What it holds after a refusal is left
        // open.
        if (c.valid == 1) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // A null text is refused before the output pointer is needed, so both may be null.
    EXPECT_EQ(checkInt64Type(nullptr, nullptr), 0);
    // As an unsigned number -1 is the largest 64-bit value, so it lies within 0 to UINT64_MAX but
    // not within 0 to 10 in the next check.
    EXPECT_EQ(checkInt64ValueRange(-1, 0, UINT64_MAX), 1);
    EXPECT_EQ(checkInt64ValueRange(-1, 0, 10), 0) << "compared as unsigned";
    // Both bounds belong to the range.
    EXPECT_EQ(checkInt64ValueRange(5, 5, 5), 1);
    // The server id check accepts free text, in contrast to the checksum checks that follow.
    EXPECT_EQ(isValidGUID("anything at all"), 1);
    // An empty checksum is valid, so the empty defaults in a fresh file load without an error.
    EXPECT_EQ(isValidChecksum(""), 1);
    EXPECT_EQ(isValidChecksum("0123456789ABCDEF0123456789ABCDEF"), 1);
    // One character more than the required 32. The next two have the right length but a lower-case
    // last letter and a first letter outside A to F.
    EXPECT_EQ(isValidChecksum("0123456789ABCDEF0123456789ABCDEF0"), 0);
    EXPECT_EQ(isValidChecksum("0123456789ABCDEF0123456789ABCDEf"), 0);
    EXPECT_EQ(isValidChecksum("G123456789ABCDEF0123456789ABCDEF"), 0);
    EXPECT_EQ(isValidChecksum(nullptr), 0);
}

}  // namespace
