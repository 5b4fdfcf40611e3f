// The self-update command against the loopback test server: each server
// answer with its downloads (signed with a key made here and given to the
// agent as its verifying key) and what the temporary directory holds, what
// the status bit says and whether the installer ran, with which words.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/commands/command_functions.h"
#include "agent/services/comm_service.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "agent_test_support.h"
#include "child_signal_listener.h"
#include "common/child_process.h"
#include "download_signer.h"
#include "eventually.h"
#include "http_test_server.h"
#include "security/download_signature.h"
#include "server_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::agent;
using wex_test::Reply;

// Each argument of the installer on a line of "ran" beside it, written whole.
const std::string kInstaller =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$dir/ran.part\" && mv \"$dir/ran.part\" \"$dir/ran\"\n";

// The body goes out exactly as given, with no line end added, because a download's bytes have to
// match the bytes that were signed.
Reply ok(const std::string& body) {
    return Reply::make("HTTP/1.0 200 OK", {}, body);
}

// One download as the server holds it.
struct Download {
    // Request path without its leading slash, so "agent/installagent" is fetched as
    // "/agent/installagent" and its signature as "/agent/installagent.sign2".
    std::string name;
    std::string content;
    // Bad sends a signature with one bit changed, Missing answers the signature request with a
    // 404. Either way the file itself is served normally.
    enum Signature { Good, Bad, Missing } signature = Good;
};

// Runs the self-update command in-process against the scripted server. A test queues its replies
// first, calls the command, then looks at the result, the log, the status bit, the temporary
// directory and the requests received.
class SelfUpdateTest : public agenttest::ServerTest {
 protected:
    // A blank in the directory: the installer's path stays one word.
    SelfUpdateTest() : ServerTest("update tmp") {}

    static void SetUpTestSuite() { child_signals::Listener::start(); }
    static void TearDownTestSuite() { child_signals::Listener::finish(); }

    // The verifying key and the RSA context are in place before the base fixture starts. A failed
    // ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(signer_.valid());
        ASSERT_TRUE(setSignaturePublicKey(signer_.publicKeyText().c_str()));
        ASSERT_EQ(initDovRSAContext(QORVEX_TOOLKIT_DIR, 0), 0);
        ServerTest::SetUp();
        ASSERT_EQ(dov_system_init(), 0);
        // The request is expected to carry these two values times 1000: 5 becomes
        // certStartDate=5000 and 9 becomes certExpDate=9000.
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CERTIFICATE_START_DATE, 5), 0);
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CERTIFICATE_EXPIRATION_DATE, 9), 0);
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, ending with the verifying key, which is process-wide and
        // would otherwise carry over into later tests.
        dov_system_shutdown();
        ServerTest::TearDown();
        disposeDovRSAContext();
        (void)setSignaturePublicKey(nullptr);
    }

    // The replies of the downloads, each file then its signature.
    void serve(const std::vector<Download>& downloads) {
        for (const Download& d : downloads) {
            server_.addReply(ok(d.content));
            // A missing signature still takes up a reply, so each download listed accounts for two
            // connections.
            if (d.signature == Download::Missing) {
                server_.addReply(Reply::make("HTTP/1.0 404 Not Found", {}, ""));
                continue;
            }
            std::string signature = signer_.sign(d.content);
            // Flips the lowest bit of the sixth byte. The length stays right, so only the
            // verification itself can reject it.
            if (d.signature == Download::Bad) signature[5] = static_cast<char>(signature[5] ^ 1);
            server_.addReply(ok(signature));
        }
    }
    std::set<std::string> namesInTemp() const {
        std::set<std::string> names;
        std::error_code ignored;
        // The directory may not exist after a refused answer, as each case removes it beforehand.
        // That counts as holding no files.
        if (!fs::exists(temp_)) return names;
        for (const auto& entry : fs::directory_iterator(temp_, ignored))
            names.insert(entry.path().filename().string());
        return names;
    }
    // The installer's record of its arguments, waited for (bounded).
    std::string waitForInstaller() const {
        // The script writes "ran.part" and renames it when done, so once "ran" exists its content
        // is complete.
        wextest::eventually([&] { return fs::exists(temp_ / "ran"); }, std::chrono::seconds(10),
                            std::chrono::milliseconds(20));
        return agenttest::readFile(temp_ / "ran");
    }

    agenttest::Signer signer_;
};

TEST_F(SelfUpdateTest, RunsOnlyASignedInstaller) {
    const std::string status = "<response:0,0,0:update>\r\n";
    const std::string files = "<files>\r\ninstallagent\r\nagent.tar\r\n</files>\r\n";
    // First line the file name, then the script's text. The text is expected on disk under that
    // name, beside the downloads.
    const std::string script = "install.sh\r\necho installing\r\n";
    const Download installer{"installagent", kInstaller};
    const Download archive{"agent.tar", "archive bytes"};
    struct Case {
        const char* what;
        const char* arg;
        std::string answer;  // the service's body
        // Just the downloads the command should get as far as requesting. With the installer's
        // signature missing, agent.tar is never asked for and is not listed.
        std::vector<Download> downloads;
        int result;
        std::set<std::string> files;  // in the temporary directory afterwards
        // Words split at blanks only: "-v  2.0 'a b'" gives -v, 2.0, 'a and b', with the quotes
        // kept. With no arguments printf still writes one empty line, hence "\n".
        std::string installerSaw;     // its arguments, one a line, when it ran
        const char* logged;
    };
    const Case cases[] = {
        {"no new agent", nullptr, "<response:0,-5,0:no new agent>\r\n", {}, CMD_DONE_NOTHING, {},
         "", "SelfUpdate - No new agent present"},
        {"no agent for this platform", nullptr, "<response:0,-6,0:invalid agent>\r\n", {},
         CMD_FAILED, {}, "", "SelfUpdate - Agent not available for this os/arch ..."},
        {"server failure", nullptr, "<response:1,0,0:failure>\r\n", {}, CMD_FAILED, {}, "",
         "SelfUpdate - Download failed"},
        {"installed, arguments as words without shell processing", "force",
         "-v  2.0 'a b' x;y $(id)\r\n" + files + script + status,
         {installer, archive},
         CMD_DONE,
         {"install.sh", "installagent", "agent.tar", "ran"},
         "-v\n2.0\n'a\nb'\nx;y\n$(id)\n",
         "SelfUpdate - command completed successfully"},
        {"installed without arguments", "other", "\r\n" + files + script + status,
         {installer, archive}, CMD_DONE, {"install.sh", "installagent", "agent.tar", "ran"}, "\n",
         "SelfUpdate - command completed successfully"},
        {"second signature fails: first file stays, second goes", nullptr,
         "1.0\r\n" + files + script + status,
         {installer, {"agent.tar", "archive bytes", Download::Bad}},
         CMD_FAILED,
         {"install.sh", "installagent"},
         "",
         "SelfUpdate - Failed downloading file agent.tar - Command failed."},
        {"installer without signature", nullptr, "1.0\r\n" + files + script + status,
         {{"installagent", kInstaller, Download::Missing}}, CMD_FAILED, {"install.sh"}, "",
         "SelfUpdate - Failed downloading file installagent - Command failed."},
        {"empty script text", nullptr, "1.0\r\n" + files + "install.sh\r\n\r\n" + status, {},
         CMD_FAILED, {}, "", "SelfUpdate - Error writing the "},
        {"server paths: each file stored under its last component", nullptr,
         "1.0\r\n<files>\r\n/agent/installagent\r\n/agent/pkg/agent.tar\r\n</files>\r\n" +
             script + status,
         {{"agent/installagent", kInstaller}, {"agent/pkg/agent.tar", "archive bytes"}},
         CMD_DONE,
         {"install.sh", "installagent", "agent.tar", "ran"},
         "1.0\n",
         "SelfUpdate - command completed successfully"},
        {"unsigned script as installer over plain HTTP", nullptr,
         "1.0\r\n<files>\r\nagent.tar\r\n</files>\r\ninstallagent\r\necho unsigned\r\n" +
             status,
         {}, CMD_FAILED, {}, "",
         "self-update needs the installer signed or a verified TLS connection"},
        {"a server path whose last component is no plain name", nullptr,
         "1.0\r\n<files>\r\ninstallagent\r\n/agent/.\r\n</files>\r\n" + script + status, {},
         CMD_FAILED, {}, "", "Self-update file name refused"},
        {"installer not among the signed files", nullptr,
         "1.0\r\n<files>\r\nagent.tar\r\n</files>\r\n" + script + status, {}, CMD_FAILED, {}, "",
         "self-update needs the installer signed or a verified TLS connection"},
        {"a file that would come without signature", nullptr,
         "1.0\r\n<files>\r\ninstallagent\r\nSagent.pem\r\n</files>\r\n" + script + status, {},
         CMD_FAILED, {}, "", "Install file name 'Sagent.pem' refused"},
    };
    // Connections used by the earlier cases. One server serves the whole table, so each case's
    // requests start at this index.
    std::size_t connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp_);
        // The bit of an earlier failure: set again by a failure, cleared otherwise.
        (void)setAgentErrors(ERR_SELF_UPDATE_FAILED);
        // Queued ahead of the downloads because the command's own request comes first.
        server_.addReply(ok(c.answer));
        serve(c.downloads);
        agenttest::LogCapture log(logDir());
        const int result = dovAgentCheckForNewAgentCommand(nullptr, const_cast<char*>(c.arg));
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged;
        EXPECT_EQ(result, c.result);
        // Ending with nothing to do must clear the bit just as a success does; of the results in
        // this table, CMD_FAILED alone leaves it set.
        const bool failed = result == CMD_FAILED;
        EXPECT_EQ((getAgentStatus() & ERR_SELF_UPDATE_FAILED) != 0, failed);
        // Has to come before the directory is listed: until the installer finishes, "ran" may be
        // absent or "ran.part" still there.
        if (c.result == CMD_DONE) {
            EXPECT_EQ(waitForInstaller(), c.installerSaw);
        }
        EXPECT_EQ(namesInTemp(), c.files);
        // The answer, then each download and its signature.
        const std::size_t expected = 1 + 2 * c.downloads.size();
        ASSERT_TRUE(server_.waitForDone(connections + expected));
        const std::string request = server_.request(connections);
        EXPECT_NE(request.find("\r\nService: 12\r\n"), std::string::npos);
        EXPECT_NE(request.find("agentVersion=7.5.0.119\r\nosName=Linux\r\nosArch=Linux_x86_64\r\n"
                               "certStartDate=5000\r\ncertExpDate=9000\r\n"),
                  std::string::npos)
            << request;
        // Any argument other than "force", such as "other", must leave the flag out.
        EXPECT_EQ(request.find("forceUpdate=1") != std::string::npos,
                  c.arg != nullptr && std::strcmp(c.arg, "force") == 0);
        for (std::size_t i = 0; i < c.downloads.size(); ++i) {
            const std::string& name = c.downloads[i].name;
            // rfind from position 0 tests for a prefix. The blank after the name keeps "agent.tar"
            // from matching the request for "agent.tar.sign2". For the second download (i = 1) the
            // file is at offset 3 and its signature at 4.
            EXPECT_EQ(server_.request(connections + 1 + 2 * i).rfind("GET /" + name + " ", 0), 0u);
            EXPECT_EQ(server_.request(connections + 2 + 2 * i).rfind("GET /" + name + ".sign2 ", 0),
                      0u);
        }
        // waitForDone only shows that enough requests arrived; the exact count rules out an extra
        // one.
        EXPECT_EQ(server_.connectionCount(), connections + expected) << "no other download";
        connections += expected;
    }
}

TEST_F(SelfUpdateTest, ConnectionFailureBacksOff) {
    Reply closed;
    // The connection ends without an answer, which gives a result of its own instead of
    // CMD_FAILED. The failure bit is set all the same, and the temporary directory is not created.
    closed.closeAfter = 0;
    server_.addReply(closed);
    EXPECT_EQ(dovAgentCheckForNewAgentCommand(nullptr, nullptr), CMD_NO_CONNECTION);
    EXPECT_NE(getAgentStatus() & ERR_SELF_UPDATE_FAILED, 0u);
    EXPECT_FALSE(fs::exists(temp_));
}

}  // namespace
