// The upload of staged results against the loopback test server: which
// files go, in which order and with which companions, what each answer does
// to them, and the full hardware scan's server time stamp.
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "agent/commands/command_functions.h"
#include "agent/scan/scan_util.h"
#include "agent/commands/upload.h"
#include "command_body_support.h"
#include "common/list.h"

namespace {

using namespace wex::agent;
using cmdtest::answer;
namespace fs = std::filesystem;

class UploadTest : public cmdtest::CommandBodyTest {
 protected:
    void stage(const std::vector<std::string>& names) {
        for (const std::string& name : names) cmdtest::writeFile(upload_ / name, name + "\n");
    }
    std::set<std::string> staged() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(upload_))
            names.insert(entry.path().filename().string());
        return names;
    }
    // The file names of the next count requests, each request's in its order.
    std::vector<std::vector<std::string>> sent(std::size_t count) {
        EXPECT_TRUE(server_.waitForDone(seen_ + count));
        std::vector<std::vector<std::string>> all;
        for (std::size_t i = seen_; i < seen_ + count; ++i) {
            const std::string request = server_.request(i);
            std::vector<std::string> names;
            const std::string key = "filename=\"";
            for (auto at = request.find(key); at != std::string::npos;
                 at = request.find(key, at + 1)) {
                const auto end = request.find('"', at + key.size());
                names.push_back(request.substr(at + key.size(), end - at - key.size()));
            }
            all.push_back(names);
        }
        seen_ += count;
        return all;
    }
    std::size_t seen_ = 0;
};

TEST_F(UploadTest, AnswersDecideWhichFilesStay) {
    struct Case {
        const char* what;
        std::vector<const char*> answers;
        int result;
        std::set<std::string> left;
        std::size_t calls;
    };
    const Case cases[] = {
        {"all taken", {"<response:0,0,0:ok>"}, 0, {}, 3},
        {"wrong content and unknown are dropped",
         {"<response:0,-804,0:content>", "<response:0,-802,0:unknown>", "<response:0,0,0:ok>"},
         0,
         {},
         3},
        {"not ready keeps the file and goes on",
         {"<response:0,511,0:later>", "<response:0,0,0:ok>"},
         0,
         {"wex_local_sw_1.xml"},
         3},
        {"a failure stops the kind",
         {"<response:1,0,0:failure>"},
         SERVICE_FAILED,
         {"wex_local_sw_1.xml", "wex_local_sw_2.xml", "wex_local_sw_3.xml"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(upload_);
        fs::create_directories(upload_);
        stage({"wex_local_sw_3.xml", "wex_local_sw_1.xml", "wex_local_sw_2.xml",
               "wex_local_sw_9-.xml"});
        const std::size_t firstRequest = seen_;
        for (std::size_t i = 0; i < c.calls; ++i)
            server_.addReply(answer(c.answers[i < c.answers.size() ? i : c.answers.size() - 1]));
        EXPECT_EQ(uploadData(SCAN_LOCAL_SW, upload_.c_str(), 0), c.result);
        std::set<std::string> left = c.left;
        left.insert("wex_local_sw_9-.xml");  // no server time: never sent
        EXPECT_EQ(staged(), left);
        const auto requests = sent(c.calls);
        const std::vector<std::vector<std::string>> expected = {
            {"wex_local_sw_1.xml"}, {"wex_local_sw_2.xml"}, {"wex_local_sw_3.xml"}};
        EXPECT_EQ(requests, std::vector(expected.begin(), expected.begin() + c.calls));
        const std::string first = server_.request(firstRequest);
        EXPECT_NE(first.find("\r\nService: 25\r\n"), std::string::npos);
        EXPECT_NE(first.find("name=\"SW Scan\"; filename=\"wex_local_sw_1.xml\"\r\n"
                             "Content-Type: application/octet-stream"),
                  std::string::npos);
        EXPECT_NE(first.find("wex_local_sw_1.xml\n"), std::string::npos);  // the content
    }
}

TEST_F(UploadTest, HardwareScanTakesItsOwnSubcapacityFiles) {
    stage({"wex_hw_12_345.xml", "wex_subcapacity_12_345.cfg", "wex_subcapacity_12_999.cfg",
           "wex_hw_7-.xml"});
    server_.addReply(answer("<response:0,0,0:ok>"));
    EXPECT_EQ(uploadData(SCAN_HW, upload_.c_str(), 0), 0);
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{
                           {"wex_hw_12_345.xml", "wex_subcapacity_12_345.cfg"}}));
    EXPECT_NE(server_.request(0).find("filename=\"wex_subcapacity_12_345.cfg\"\r\n"
                                      "Content-Type: text/xml"),
              std::string::npos);
    // A sub-capacity file alone is never sent.
    EXPECT_EQ(staged(), (std::set<std::string>{"wex_subcapacity_12_999.cfg", "wex_hw_7-.xml"}));
}

TEST_F(UploadTest, FullHardwareScanGetsTheServerTime) {
    const std::int64_t agentTime = 1700001234;
    const std::int64_t serverTime = wex::serverTimeFromAgentTime(agentTime * 1000) / 1000;
    stage({"wex_fullhw_" + std::to_string(agentTime) + "-.xml", "wex_fullhw_x-.xml"});
    server_.addReply(answer("<response:0,511,0:later>"));
    EXPECT_EQ(uploadData(SCAN_FULL_HW, upload_.c_str(), 1), 0);
    const std::string renamed =
        "wex_fullhw_" + std::to_string(agentTime) + "-" + std::to_string(serverTime) + ".xml";
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{{renamed}}));
    // Kept for later under its new name; a name without an agent time stays.
    EXPECT_EQ(staged(), (std::set<std::string>{renamed, "wex_fullhw_x-.xml"}));
}

TEST_F(UploadTest, CommandWalksEveryKindAndStopsAtAFailure) {
    // Empty: every kind reports nothing to send and the command is done.
    {
        agenttest::LogCapture log(logDir());
        EXPECT_EQ(dovAgentUploadDataCommand(nullptr, nullptr), CMD_DONE);
        EXPECT_EQ(agenttest::countOf(log.text(), "DataUpload: No files to upload."), 6u);
    }
    // A failed full scan upload goes on; a failed software upload ends the
    // command before the use reports.
    stage({"wex_fullhw_1-2.xml", "wex_hw_1_1.xml", "wex_local_sw_1.xml", "wex_use_1.xml"});
    server_.addReply(answer("<response:1,0,0:failure>"));
    server_.addReply(answer("<response:0,0,0:ok>"));
    server_.addReply(answer("<response:1,0,0:failure>"));
    EXPECT_EQ(dovAgentUploadDataCommand(nullptr, nullptr), CMD_FAILED);
    EXPECT_EQ(sent(3), (std::vector<std::vector<std::string>>{
                           {"wex_fullhw_1-2.xml"}, {"wex_hw_1_1.xml"}, {"wex_local_sw_1.xml"}}));
    EXPECT_EQ(staged(),
              (std::set<std::string>{"wex_fullhw_1-2.xml", "wex_local_sw_1.xml", "wex_use_1.xml"}));
}

// The full hardware scan's pass gives every staged file its server time, so
// the later kinds send theirs, the hardware scan with its sub-capacity file.
TEST_F(UploadTest, CommandSendsStagedFilesOfEveryKind) {
    const std::string t = "1700001234";
    const std::string s = std::to_string(wex::serverTimeFromAgentTime(std::stoll(t) * 1000) / 1000);
    stage({"wex_hw_" + t + "-.gz", "wex_subcapacity_" + t + "-.cfg", "wex_local_sw_" + t + "-.gz"});
    for (int i = 0; i < 2; ++i) server_.addReply(answer("<response:0,0,0:ok>"));
    EXPECT_EQ(dovAgentUploadDataCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(sent(2),
              (std::vector<std::vector<std::string>>{
                  {"wex_hw_" + t + "-" + s + ".gz", "wex_subcapacity_" + t + "-" + s + ".cfg"},
                  {"wex_local_sw_" + t + "-" + s + ".gz"}}));
    EXPECT_TRUE(staged().empty());
}

// Many staged files of every kind: each kind's files reach the server in
// byte order of their names, the kinds in the command's order, a hardware
// scan with its own sub-capacity files, and a file that two kinds' names
// match only once.
TEST_F(UploadTest, ManyStagedFilesKeepTheOrderOfKindsAndNames) {
    struct Kind {
        std::string prefix;
        std::string suffix;
    };
    const Kind kinds[] = {{"wex_fullhw_", "-5.xml"}, {"wex_hw_a_", ".xml"},
                          {"wex_local_sw_", ".gz"},  {"wex_remote_sw_", ".gz"},
                          {"wex_use_", ".xml"},      {"wex_dep_", ".xml"}};
    constexpr int kPerKind = 40;
    std::vector<std::string> all;
    std::vector<std::vector<std::vector<std::string>>> expected(std::size(kinds));
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        std::vector<std::string> names;
        // Numbers of different lengths, so byte order differs from numeric order.
        for (int i = 0; i < kPerKind; ++i)
            names.push_back(kinds[k].prefix + std::to_string(100 + (i * 37) % 900) +
                            kinds[k].suffix);
        all.insert(all.end(), names.begin(), names.end());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) expected[k].push_back({name});
    }
    // Every third hardware scan has its sub-capacity file.
    for (auto& request : expected[1]) {
        const std::string& hw = request[0];
        const std::string number = hw.substr(hw.rfind('_') + 1, 3);
        if (std::stoi(number) % 3 != 0) continue;
        const std::string companion = "wex_subcapacity_a_" + number + ".cfg";
        all.push_back(companion);
        request.push_back(companion);
    }
    // Named for two kinds: the hardware pass takes it, the use pass no more.
    const std::string both = "wex_hw_wex_use_x.xml";
    all.push_back(both);
    auto& hw = expected[1];
    hw.insert(std::upper_bound(hw.begin(), hw.end(), std::vector<std::string>{both}),
              std::vector<std::string>{both});
    std::reverse(all.begin(), all.end());
    stage(all);

    std::vector<std::vector<std::string>> order;
    for (const auto& kind : expected) order.insert(order.end(), kind.begin(), kind.end());
    for (std::size_t i = 0; i < order.size(); ++i) server_.addReply(answer("<response:0,0,0:ok>"));
    EXPECT_EQ(dovAgentUploadDataCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(sent(order.size()), order);
    EXPECT_TRUE(staged().empty());
}

TEST(UploadOrderTest, NamesCompareByteWise) {
    char a[1024] = "wex_b";
    char b[1024] = "wex_a\xff";
    char c[1024] = "wex_a";
    EXPECT_GT(cmpListElemString(a, b), 0);
    EXPECT_GT(cmpListElemString(b, c), 0);
    EXPECT_EQ(cmpListElemString(c, c), 0);
}

TEST(UploadLocalErrorsTest, LocalFailuresEndTheKindWithZero) {
    EXPECT_EQ(uploadData(SCAN_HW, nullptr, 0), 0);
    EXPECT_EQ(uploadData(SCAN_HW, "", 0), 0);
    EXPECT_EQ(uploadData(SCAN_USE_SETUP, "/", 0), 0);  // a kind without results
    const std::string missing = wex::systemPath("/tmp") + "/no_such_upload_dir";
    EXPECT_EQ(uploadData(SCAN_HW, missing.c_str(), 0), 0);
}

}  // namespace
