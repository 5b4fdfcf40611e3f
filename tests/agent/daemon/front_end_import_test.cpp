// -impcert as a user runs it, against the agent's key store in the test's
// base directory: the import re-executed as -innerimpcert, the reload the
// front end asks of the daemon afterwards, and a refusal's message.
#include <array>
#include <string>

#include "agent_pki.h"
#include "daemon_process_support.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"

namespace daemontest {
namespace {

using agentpki::clientSpec;
using agentpki::Db;
using agentpki::makeCert;
using agentpki::TestCert;

class ImportProcessTest : public DaemonFixture {
 protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        fs::create_symlink(WEXAGENT_PATH, base_ / "wexagent");
        std::array<char, 256> version{};
        ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
        fs::create_directories(base_ / kKeystoreDirName);
        fs::permissions(base_ / kKeystoreDirName, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(setupKeystore(base_.c_str()), KEYSTORE_OK);
    }
    void TearDown() override {
        unloadQorvex();
        DaemonFixture::TearDown();
    }

    // A key database holding the agent's certificate for this configuration
    // (organization "Org", agent id 1234567890).
    std::string source() {
        const std::string path = (root_ / "in.kdb").string();
        auto spec = clientSpec("1234567890", 7);
        spec.o = "Org";
        const TestCert client = makeCert(spec, &ca_);
        Db db(path, "source-pw", true);
        db.addCa(ca_, "ca");
        db.addPrivate(client);
        return path;
    }

    int64_t storedId() {
        EXPECT_EQ(initKeystoreManager(base_.c_str()), KEYSTORE_OK);
        return agentpki::storedClientId();
    }

    TestCert ca_ = makeCert({.cn = "Agent CA", .ca = true, .serial = 1});
};

TEST_F(ImportProcessTest, ImportedWithoutADaemonCountsAsDone) {
    const std::string path = source();
    const RunResult wrong = agent({"-impcert", path, "wrong-pw"});
    EXPECT_EQ(wrong.exitCode, 32) << wrong.output;
    EXPECT_NE(wrong.output.find("HALVO035E"), std::string::npos) << wrong.output;
    EXPECT_TRUE(fs::exists(path));

    const RunResult run = agent({"-impcert", path, "source-pw"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(agenttest::countOf(run.output, "HALVO010I"), 1u) << run.output;
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(storedId(), 1234567890);
}

TEST_F(ImportProcessTest, DaemonThatCannotReloadIsReported) {
    const RunResult start = agent({"-g"});
    ASSERT_EQ(start.exitCode, 0) << start.output;
    const pid_t pid = daemonPid();
    // Plain communication: the daemon refuses the reload (59).
    const RunResult run = agent({"-impcert", source(), "source-pw"});
    EXPECT_EQ(run.exitCode, 59) << run.output;
    EXPECT_NE(run.output.find("HALVO033E"), std::string::npos) << run.output;
    EXPECT_EQ(storedId(), 1234567890) << "the import itself stays";
    const RunResult stop = agent({"-e"});
    EXPECT_EQ(stop.exitCode, 5) << stop.output;
    EXPECT_EQ(reapDaemon(pid), 20);
}

}  // namespace
}  // namespace daemontest
