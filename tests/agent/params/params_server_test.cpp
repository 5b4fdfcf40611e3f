// The download-parameters command and the scanner file download against the
// loopback test server through the real communication layer: tables of
// server answers and the files, values and results they lead to.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "agent/commands/cmdfuncs.h"
#include "agent/state/platform_identity.h"
#include "agent/commands/command_functions.h"
#include "agent/services/comm_service.h"
#include "agent/commands/params.h"
#include "agent/state/prop_agent.h"
#include "comm_test_support.h"
#include "http_test_server.h"
#include "params_fakes.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using paramfakes::state;
using wex_test::HttpTestServer;
using wex_test::Reply;

// Runs the download-parameters command against replies queued beforehand on a loopback server,
// then checks what the command returned, stored, logged and wrote to disk. A test first puts
// versions in the cache, then queues the parameters' answer and, where a catalogue is announced,
// the Download File answer, in the order the command asks for them. Connections add up over a
// test, so the loops keep a running count to wait for the right one and pick its request. The
// recorded calls in state() are cleared between table cases, while the cache carries over unless a
// case sets it again.
constexpr const char* kOk = "<response:0,0,0:ok>\r\n";

class ParamsServerTest : public paramfakes::ParamsTest {
 protected:
    // The base set-up comes first because the communication layer is started on root_. TearDown
    // goes the other way round, so the layer has stopped before the base fixture cleans up.
    void SetUp() override {
        ParamsTest::SetUp();
        comm_.start(root_, server_.port(), 1);
    }
    void TearDown() override {
        comm_.stop();
        ParamsTest::TearDown();
    }
    // Stored local catalogue (3, 4), announced (3, 5): the parameters'
    // answer, then the Download File answer given.
    void announceCatalogue(const std::string& body, Reply::Headers headers) {
        announceCatalogueVersion();
        server_.addReply(ok(body + kOk, std::move(headers)));
    }
    // The stored and announced versions and the parameters' answer alone.
    void announceCatalogueVersion() {
        setValue(kLocalCatalogMajorId, 3);
        setValue(kLocalCatalogMinorId, 4);
        auto values = paramfakes::quietParameters();
        values["catalogMajorVersion"] = "3";
        values["catalogMinorVersion"] = "5";
        server_.addReply(ok(parameterLines(values) + kOk));
    }
    static std::string parameterLines(const std::map<std::string, std::string>& values) {
        std::string body;
        for (const auto& [k, v] : values) body += k + "=" + v + "\r\n";
        return body;
    }
    // The headers are given per reply because a Download File answer carries its version and hash
    // there, while a parameters' answer has its values in the body.
    static Reply ok(const std::string& body, Reply::Headers headers = {}) {
        return Reply::make("HTTP/1.0 200 OK", std::move(headers), body);
    }

    HttpTestServer server_;

 private:
    // Declared after server_, so it is destroyed first and the server object outlives the layer
    // that connects to it.
    agenttest::LoopbackComm comm_;
};

TEST_F(ParamsServerTest, DownloadParametersAnswers) {
    auto noGuid = paramfakes::quietParameters();
    noGuid.erase("serverGUID");
    struct Case {
        const char* what;
        std::string body;
        int expected;
        std::size_t invalidCatalog;
    } const cases[] = {
        {"applied", parameterLines(paramfakes::quietParameters()) + kOk, CMD_DONE, 0},
        {"a step refuses", parameterLines(noGuid) + kOk, CMD_FAILED, 0},
        {"invalid catalogue", "<response:0,-9,0:catalog>\r\n", CMD_DONE, 1},
        {"server busy", "<response:0,-499,0:busy>\r\n", CMD_FAILED, 0},
        {"a line that is no property", "not a property\r\n" + std::string(kOk), CMD_FAILED, 0},
    };
    // One connection per case: case n waits for n finished connections and reads request n - 1.
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded calls, otherwise the reason recorded by the invalid catalogue case
        // would be counted again in the two cases after it.
        paramfakes::reset(kT0);
        server_.addReply(ok(c.body));
        EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), c.expected);
        ASSERT_TRUE(server_.waitForDone(++index));
        EXPECT_NE(server_.request(index - 1).find("\r\nService: 8\r\n"), std::string::npos);
        EXPECT_EQ(state().invalidCatalogReasons.size(), c.invalidCatalog);
    }
    // The first case stored this value. The later ones, among them the list without serverGUID,
    // must not have cleared it.
    char guid[64] = {};
    ASSERT_EQ(getAgentCacheCharValue(AGENT_SERVER_GUID, guid, sizeof guid), 0);
    EXPECT_STREQ(guid, "guid-1");
}

// The scan reads catalogues from ZIP archives only: a catalogue redirected
// to a ".zip" is taken; one answered directly (stored ".xml") or redirected
// to a name without extension (stored ".gz") is a failed download that
// leaves nothing behind and records nothing.
TEST_F(ParamsServerTest, CatalogueTakenOnlyAsZipArchive) {
    const std::string here = "http://127.0.0.1:" + std::to_string(server_.port());
    struct Case {
        const char* what;
        const char* location;  // none: a direct answer
        bool taken;
    } const cases[] = {
        {"redirected to a ZIP archive", "/files/catalog.zip", true},
        {"answered directly", nullptr, false},
        {"redirected to a name without extension", "/files/catalog", false},
    };
    std::size_t connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paramfakes::reset(kT0);
        // Empties the directory so that the listing below shows this case's files only. The
        // command has to create it again even when it refuses the catalogue, as directory_iterator
        // throws on a missing directory.
        fs::remove_all(scanner_ / "Linux");
        const Reply::Headers headers = {{"FileVersion", "3.5"}, {"FileHash", "99"}};
        // The first case stores 99, which would hide whether a later refusal leaves the hash
        // alone. The version is put back to 3.4 by the announce helpers.
        setValue(kLocalCatalogHashId, 0);
        if (c.location == nullptr) {
            announceCatalogue("catalogue\r\n", headers);
        } else {
            announceCatalogueVersion();
            Reply redirect = Reply::redirect(302, here + c.location);
            // The reply ends with the empty line that closes the headers. Inserting two bytes
            // before the end puts the new lines ahead of that CRLF, so they still count as
            // headers.
            redirect.bytes.insert(redirect.bytes.size() - 2,
                                  "FileVersion: 3.5\r\nFileHash: 99\r\n");
            server_.addReply(redirect);
            server_.addReply(ok("zip bytes"));
        }
        agenttest::LogCapture log(logDir());
        EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), CMD_DONE);
        // A direct answer takes two connections, parameters and file. A redirect adds the one that
        // follows it, so the running count is 3, 5 and 8.
        connections += c.location == nullptr ? 2 : 3;
        ASSERT_TRUE(server_.waitForDone(connections));
        // Picks the Download File call, not the request that follows the redirect: index 1 of 3,
        // then 4 of 5, then 6 of 8.
        const std::string request = server_.request(connections - (c.location ? 2 : 1));
        EXPECT_NE(request.find("\r\nService: 26\r\n"), std::string::npos);
        EXPECT_NE(request.find("FileVersion: 3.4\r\n"), std::string::npos);
        EXPECT_NE(request.find("osName=Linux\r\nfileType=5\r\n"), std::string::npos);
        EXPECT_EQ(value(kLocalCatalogMinorId), c.taken ? 5 : 4);
        EXPECT_EQ(value(kLocalCatalogHashId), c.taken ? 99 : 0);
        EXPECT_EQ(state().pluginDelays, c.taken ? std::vector<int>{5} : std::vector<int>{});
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(scanner_ / "Linux"))
            names.insert(entry.path().filename().string());
        // The name is built from the answered version, not taken from the last part of the
        // redirect address.
        EXPECT_EQ(names, c.taken ? std::set<std::string>{"catalog_3.5.zip"}
                                 : std::set<std::string>{});
        EXPECT_EQ(log.text().find("the catalogue must come as a ZIP archive") != std::string::npos,
                  !c.taken);
    }
}

// A version that is no version never names a file; the stored one stays.
TEST_F(ParamsServerTest, AnsweredVersionThatIsNoVersionIsRefused) {
    announceCatalogue("x\r\n", {{"FileVersion", "../../3.5"}, {"FileHash", "1"}});
    EXPECT_EQ(dovAgentDownloadParametersCommand(nullptr, nullptr), CMD_DONE);
    EXPECT_EQ(value(kLocalCatalogMinorId), 4);
    EXPECT_TRUE(state().pluginDelays.empty());
    // Walks the whole scratch tree, not just the scanner directory, since the ".." parts would
    // place the file further up.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        EXPECT_EQ(entry.path().filename().string().find("3.5"), std::string::npos) << entry.path();
}

}  // namespace
