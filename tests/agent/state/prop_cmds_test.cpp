// The commands cache: cmds.properties as written, loaded and repaired, key
// names, and the get and set calls.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/state/prop_cmds.h"
#include "agent_test_support.h"

namespace {

using namespace wex::agent;
using agenttest::countOf;
using agenttest::LogCapture;
using agenttest::readFile;
using agenttest::writeFile;

// Order matters here: a command's cache id is 207 plus its position, so CheckConnectionStatus is
// 207, UploadData at position 7 is 214 and DependencyReport is 220. A name moved or inserted would
// shift every id after it.
constexpr std::array<const char*, 14> kPrefixes = {
    "CheckConnectionStatus", "PlugIn",          "CertificatePolling",
    "DownloadParameters",    "InventoryScan",   "HardwareScan",
    "FullHardwareScan",      "UploadData",      "DeleteData",
    "UseSnapshot",           "UseReport",       "SelfUpdate",
    "DependencyScan",        "DependencyReport"};
// A parameter's number is its position plus 1, since the calls count parameters from 1: ID is 1,
// LastExec is 7 and HistLastExec is 10.
constexpr std::array<const char*, 10> kSuffixes = {
    "ID",      "Active",   "Start",         "End",         "Period",
    "LastTry", "LastExec", "CurrentPeriod", "HistLastTry", "HistLastExec"};
// These take the ids 201 to 206 in this order, just below the commands, so
// commandQueueCacheStatConnP is 204.
constexpr std::array<const char*, 6> kGeneral = {
    "commandQueueCacheStatStatus", "commandQueueCacheStatOn",
    "commandQueueCacheStatConn",   "commandQueueCacheStatConnP",
    "commandQueueCacheStatUpdate", "commandQueueCacheStatLastUpdate"};

// The file's lines as key and value, in order; a value per key changed by the
// case (nullopt drops the line).
using Lines = std::vector<std::pair<std::string, std::string>>;
// Builds the default content that a new or reset file must have: 6 general lines, then 14 commands
// of 10 lines each, 146 in all. Each value is 0 except the first general one, which is -1, and
// each command's ID, which holds its own cache id.
Lines freshLines() {
    Lines lines;
    for (std::size_t i = 0; i < kGeneral.size(); ++i)
        lines.emplace_back(kGeneral[i], i == 0 ? "-1" : "0");
    for (std::size_t c = 0; c < kPrefixes.size(); ++c)
        for (std::size_t p = 0; p < kSuffixes.size(); ++p)
            lines.emplace_back(std::string(kPrefixes[c]) + "." + kSuffixes[p],
                               p == 0 ? std::to_string(207 + c) : "0");
    return lines;
}
// The text begins with an empty line, which the cache writes too, so the result can be compared
// with the file byte for byte. A change whose key is not among the lines has no effect, so a
// misspelled key would leave the file as it was.
std::string fileOf(const Lines& lines,
                   const std::map<std::string, std::optional<std::string>>& changes = {}) {
    std::string text = "\n";
    for (const auto& [key, value] : lines) {
        // Three outcomes: no entry keeps the line's own value, nullopt leaves the line out, and an
        // empty string keeps the line as "key=" with nothing after it.
        const auto it = changes.find(key);
        if (it != changes.end() && !it->second) continue;
        text += key + "=" + (it != changes.end() ? *it->second : value) + "\n";
    }
    return text;
}
// Every value distinct, so a value read into the wrong place shows.
Lines distinctLines() {
    Lines lines = freshLines();
    // The value is 1000 plus the line's position, and for a command that position is 6 + (id -
    // 207) * 10 + (parameter - 1). Parameter 7 of 214 is thus at 6 + 70 + 6 = 82 and reads 1082.
    // IDs are replaced as well, so 207 has the ID 1006.
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].second = std::to_string(1000 + i);
    return lines;
}

std::int64_t command(int cacheId, int parameter) {
    // Preset to a value no case expects, so a call that returns 0 without storing anything fails
    // the caller's comparison.
    std::int64_t value = 0x5A5A;
    EXPECT_EQ(getCmdsCacheCommandIntValue(cacheId, parameter, &value), 0);
    return value;
}
std::int64_t general(int id) {
    std::int64_t value = 0x5A5A;
    EXPECT_EQ(getCmdsCacheGeneralIntValue(id, &value), 0);
    return value;
}

class CmdsCacheTest : public agenttest::CacheDirTest {};

TEST_F(CmdsCacheTest, FreshFile) {
    ASSERT_EQ(initCmdsCache(), 0);
    const std::string text = readFile(cmdsFile());
    EXPECT_EQ(text, fileOf(freshLines()));
    // The 146 lines plus the empty one at the top.
    EXPECT_EQ(countOf(text, "\n"), 147u);
    EXPECT_TRUE(text.starts_with("\ncommandQueueCacheStatStatus=-1\ncommandQueueCacheStatOn=0\n"));
    EXPECT_TRUE(text.ends_with("\nDependencyReport.HistLastExec=0\n"));
    EXPECT_EQ(command(214, CMDS_PARAM_ID), 214);
    EXPECT_EQ(command(215, CMDS_PARAM_ID), 215);
    EXPECT_EQ(general(CMDS_STAT_STATUS), -1);
}

TEST_F(CmdsCacheTest, LoadRepairsWhatIsBad) {
    // Two kinds of damage are told apart. A single bad value is replaced in memory while its
    // neighbours load and the file stays as it is. A wrong number of entries or a line that cannot
    // be parsed discards everything, and the file is written anew with the defaults. A case lists
    // just the values worth checking, so an empty map means none are read.
    struct Case {
        const char* what;
        std::string file;
        std::map<std::pair<int, int>, std::int64_t> commands;  // (cache id, parameter)
        std::map<int, std::int64_t> generals;
        bool rewritten;
        std::vector<std::string> logged;
    };
    const Lines distinct = distinctLines();
    const std::vector<Case> cases = {
        {"every value good",
         fileOf(distinct),
         {{{207, 1}, 1006}, {{220, 10}, 1145}, {{214, 7}, 1082}},
         {{201, 1000}, {206, 1005}},
         false,
         {}},
        {"bad period",
         fileOf(distinct, {{"PlugIn.Period", "abc"}}),
         {{{208, 5}, 0}, {{208, 4}, 1019}},
         {},
         false,
         {"PropCache: Error on validation check: PlugIn.Period=abc"}},
        {"bad ID is 0, not the cache id",
         fileOf(distinct, {{"PlugIn.ID", "abc"}}),
         {{{208, 1}, 0}},
         {},
         false,
         {"PropCache: Error on validation check: PlugIn.ID=abc"}},
        {"bad status takes its default",
         fileOf(distinct, {{"commandQueueCacheStatStatus", "x"}}),
         {},
         {{201, -1}, {202, 1001}},
         false,
         {}},
        {"negative and empty values",
         fileOf(distinct, {{"UploadData.Start", "-17"}, {"UploadData.End", ""}}),
         {{{214, 3}, -17}, {{214, 4}, 0}},
         {},
         false,
         {}},
        {"145 entries",
         fileOf(distinct, {{"UploadData.LastExec", std::nullopt}}),
         {{{214, 1}, 214}, {{214, 5}, 0}},
         {{201, -1}},
         true,
         {"PropCache: Too few parameters (no=145) in cmds.properties file, cache corrupted"}},
        {"147 entries",
         fileOf(distinct) + "extra=1\n",
         {{{207, 2}, 0}},
         {{201, -1}},
         true,
         {"(no=147)"}},
        {"a line in error",
         fileOf(distinct) + "no equals sign\n",
         {{{220, 1}, 220}},
         {},
         true,
         {"PropCache: Cannot read properties from cmds.properties file! File seems corrupted!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file has to be in place before initCmdsCache, which loads it.
        writeFile(cmdsFile(), c.file);
        LogCapture log(logDir());
        ASSERT_EQ(initCmdsCache(), 0);
        for (const auto& [at, value] : c.commands)
            EXPECT_EQ(command(at.first, at.second), value) << at.first << "/" << at.second;
        for (const auto& [id, value] : c.generals) EXPECT_EQ(general(id), value) << id;
        // Where no rewrite is expected the file must still hold the very text written above, bad
        // value included.
        EXPECT_EQ(readFile(cmdsFile()), c.rewritten ? fileOf(freshLines()) : c.file);
        const std::string logged = log.text();
        // Each text is searched for as a part of the log, so "(no=147)" is enough. An empty list
        // does not check that the log stayed empty.
        for (const auto& text : c.logged) EXPECT_NE(logged.find(text), std::string::npos) << text;
        (void)closeCmdsCache();
    }
}

TEST_F(CmdsCacheTest, WrittenValuesLoadAgain) {
    ASSERT_EQ(initCmdsCache(), 0);
    for (int id = 201; id <= 206; ++id)
        ASSERT_EQ(setCmdsCacheGeneralIntValue(id, -id * 1000003), 0);
    // The products need 64 bits: 220 and 10 give 22010 * 1000000007 = 22010000154070. As p is at
    // most 10, c * 100 + p differs for each pair, so a value stored under another key would show.
    for (int c = 207; c <= 220; ++c)
        for (int p = 1; p <= 10; ++p)
            ASSERT_EQ(setCmdsCacheCommandIntValue(c, p, (c * 100 + p) * 1000000007LL), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(215, 2, 1), 0) << "the Reset Cache position is kept too";
    ASSERT_EQ(writeAllToCmdsCache(), 0);
    // Kept to compare with the second write below: loading the file and writing it again must give
    // the same bytes.
    const std::string written = readFile(cmdsFile());
    (void)closeCmdsCache();
    ASSERT_EQ(initCmdsCache(), 0);
    for (int id = 201; id <= 206; ++id) EXPECT_EQ(general(id), -id * 1000003);
    // Parameter 2 of 215 is left out because it was overwritten with 1 after the loop that filled
    // the values; it is checked on its own afterwards.
    for (int c = 207; c <= 220; ++c)
        for (int p = 1; p <= 10; ++p)
            if (c != 215 || p != 2) {
                EXPECT_EQ(command(c, p), (c * 100 + p) * 1000000007LL) << c << "/" << p;
            }
    EXPECT_EQ(command(215, 2), 1);
    ASSERT_EQ(writeAllToCmdsCache(), 0);
    EXPECT_EQ(readFile(cmdsFile()), written);
}

TEST_F(CmdsCacheTest, FailedWriteIsLoggedAndValuesStay) {
    ASSERT_EQ(initCmdsCache(), 0);
    // Without its directory the file cannot be created, which makes the write fail. The set call
    // after it still succeeds, since it changes the value in memory.
    agenttest::fs::remove_all(cache_);
    ASSERT_EQ(setCmdsCacheCommandIntValue(214, 5, 600), 0);
    LogCapture log(logDir());
    // The result is 0 although nothing was written, so a caller learns of the failure from the log
    // alone.
    EXPECT_EQ(writeAllToCmdsCache(), 0);
    EXPECT_EQ(command(214, 5), 600);
    EXPECT_NE(log.text().find("PropCache: Cannot write cache file " + cmdsFile().string()),
              std::string::npos);
}

TEST_F(CmdsCacheTest, KeyNames) {
    struct Case {
        int cacheId;
        int parameter;
        int rc;
        const char* key;
    };
    const Case cases[] = {
        {214, 7, 0, "UploadData.LastExec"},
        {207, 1, 0, "CheckConnectionStatus.ID"},
        {220, 10, 0, "DependencyReport.HistLastExec"},
        {215, 2, 0, "DeleteData.Active"},
        {206, 1, 1, ""},  // a general id is no command
        {221, 1, 1, ""},
        {207, 0, 1, ""},
        {207, 11, 1, ""},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the comparison with "" shows that a refused id or parameter
        // leaves the buffer untouched.
        char key[kCmdsKeyNameSize] = "";
        EXPECT_EQ(getCmdsCommandPropertiesKeyName(c.cacheId, c.parameter, key), c.rc)
            << c.cacheId << "/" << c.parameter;
        EXPECT_STREQ(key, c.key);
    }
    char key[kCmdsKeyNameSize] = "";
    EXPECT_EQ(getCmdsGeneralPropertiesKeyName(204, key), 0);
    EXPECT_STREQ(key, "commandQueueCacheStatConnP");
    // The ranges meet without overlap: 207 is the first command and so no general id, just as 206
    // is refused as a command above.
    EXPECT_EQ(getCmdsGeneralPropertiesKeyName(207, key), 1);
}

TEST_F(CmdsCacheTest, ReadsAndWritesByNumber) {
    ASSERT_EQ(initCmdsCache(), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(211, CMDS_PARAM_PERIOD, 86400), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(211, CMDS_PARAM_LAST_EXEC, 1700000000), 0);
    const int parameters[] = {CMDS_PARAM_ID, CMDS_PARAM_PERIOD, CMDS_PARAM_LAST_EXEC};
    std::int64_t values[3] = {};
    EXPECT_EQ(getCmdsCacheCommandIntValues(211, parameters, 3, values), 0);
    EXPECT_EQ(values[0], 211);
    EXPECT_EQ(values[1], 86400);
    EXPECT_EQ(values[2], 1700000000);

    LogCapture log(logDir());
    const int bad[] = {CMDS_PARAM_ID, 11, CMDS_PARAM_PERIOD};
    // The preset -7 marks places that were not filled. The first value is read, parameter 11
    // fails, and the third keeps its -7 although its parameter is valid. A caller that gets 1 may
    // therefore hold a partly filled array.
    std::int64_t out[3] = {-7, -7, -7};
    EXPECT_EQ(getCmdsCacheCommandIntValues(211, bad, 3, out), 1);
    EXPECT_EQ(out[0], 211);
    EXPECT_EQ(out[2], -7) << "reading stops at the first failure";
    std::int64_t value = 0;
    // 200 and 207 lie just outside the general ids 201 to 206, and 206 just below the commands.
    EXPECT_EQ(setCmdsCacheGeneralIntValue(207, 1), 1);
    EXPECT_EQ(getCmdsCacheGeneralIntValue(200, &value), 1);
    EXPECT_EQ(setCmdsCacheCommandIntValue(206, 1, 1), 1);
    EXPECT_EQ(getCmdsCacheCommandIntValue(207, 0, &value), 1);
    // The id is judged before the key: with no key at all, 207 gives 1 for an unknown id, while
    // the valid 201 gives 3.
    EXPECT_EQ(checkCmdsCacheGeneralParameter(nullptr, 207), 1);
    EXPECT_EQ(checkCmdsCacheGeneralParameter(nullptr, 201), 3) << "a missing key is invalid";
    const std::string logged = log.text();
    EXPECT_NE(logged.find("getCmdsCacheCommandIntValues: Could not read value for key 11"),
              std::string::npos);
    EXPECT_NE(logged.find("PropCache: Unknown cmds.properties parameter: 207"), std::string::npos);
    EXPECT_NE(logged.find("PropCache: Unknown cmds.properties command 206 or its parameter 1"),
              std::string::npos);
    EXPECT_NE(logged.find("PropCache: Given parameterIf outside of range, value: 207."),
              std::string::npos);
}

// The reset after cmds.properties was removed starts the cache again over the
// same mutexes: values set before are gone, the file is new.
TEST_F(CmdsCacheTest, StartedAgainAfterTheFileWasRemoved) {
    ASSERT_EQ(initCmdsCache(), 0);
    ASSERT_EQ(setCmdsCacheCommandIntValue(214, CMDS_PARAM_PERIOD, 600), 0);
    ASSERT_EQ(setCmdsCacheGeneralIntValue(CMDS_STAT_STATUS, 3), 0);
    // Written out first, so the file really held 600 and 3 before it is removed.
    ASSERT_EQ(writeAllToCmdsCache(), 0);
    agenttest::fs::remove(cmdsFile());
    // Called without closeCmdsCache in between, so the old values are still in memory and must be
    // replaced by the defaults.
    ASSERT_EQ(initCmdsCache(), 0);
    EXPECT_EQ(command(214, CMDS_PARAM_PERIOD), 0);
    EXPECT_EQ(command(214, CMDS_PARAM_ID), 214);
    EXPECT_EQ(general(CMDS_STAT_STATUS), -1);
    EXPECT_EQ(readFile(cmdsFile()), fileOf(freshLines()));
}

}  // namespace
