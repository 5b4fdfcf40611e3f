// The whole agent against the management server: the real daemon in a
// scratch system root below the build tree (the daemon tests' fixture),
// the server in this process answering from the tree's answer files, and a
// key store of the test's own for the TLS levels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_pki.h"
#include "daemon_process_support.h"
#include "mgmt_server.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wex_test::MgmtServer;
using wex_test::MgmtServerOptions;
using wex_test::StoredRequest;

// The agent identifier of the base configuration, also the common name of
// its client certificate.
inline constexpr const char* kAgentId = "1234567890";

// The certificates of the TLS cycles, made once per run.
struct CyclePki {
    agentpki::TestCert root = agentpki::makeCert({.cn = "Cycle Root CA", .ca = true, .serial = 1});
    agentpki::TestCert server = agentpki::makeCert({.cn = "localhost", .serial = 2}, &root);
    agentpki::TestCert client = agentpki::makeCert(agentpki::clientSpec(kAgentId, 3), &root);
};

inline const CyclePki& cyclePki() {
    static const CyclePki pki;
    return pki;
}

inline wex_test::TlsSetup serverTls(bool demandClient) {
    wex_test::TlsSetup setup;
    setup.certificateChain = agentpki::certificatePem(cyclePki().server);
    setup.privateKey = agentpki::keyPem(cyclePki().server);
    if (demandClient) setup.clientCaCertificates = agentpki::certificatePem(cyclePki().root);
    return setup;
}

// The requests of one service, in arrival order.
inline std::vector<StoredRequest> ofService(const std::vector<StoredRequest>& all, int service) {
    std::vector<StoredRequest> some;
    for (const StoredRequest& request : all)
        if (request.service == service && request.complete) some.push_back(request);
    return some;
}

// A property-file value ("" when absent).
inline std::string propertyOf(const fs::path& file, const std::string& key) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    const std::string text = agenttest::readFile(file);
    const std::string start = key + "=";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind(start, 0) == 0) return line.substr(start.size());
        at = end + 1;
    }
    return {};
}

// How the agent reaches the server.
enum class Level { Plain, ServerAuth, MutualAuth };

class CycleFixture : public daemontest::DaemonFixture {
 protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        // The default hardware-scan configurations installed with the agent.
        fs::create_directories(base_ / "scanner_default");
        for (const auto& entry : fs::directory_iterator(WEX_NYX_CONFIG_DIR))
            fs::copy_file(entry.path(), base_ / "scanner_default" / entry.path().filename());
    }

    void TearDown() override {
        stopAgent();
        server_.reset();
        DaemonFixture::TearDown();
    }

    // The server for a level, with a proxy in front when asked; the mutual
    // level's agent may be given the TLS listener too (it falls back to it
    // while it has no client certificate).
    void startServer(Level level, bool proxy, bool withServerAuth = false) {
        MgmtServerOptions options;
        options.answers = answers_;
        options.store = root_ / "store";
        if (level == Level::ServerAuth || withServerAuth) options.tls = serverTls(false);
        if (level == Level::MutualAuth) options.mutualTls = serverTls(true);
        options.proxy = proxy;
        server_ = std::make_unique<MgmtServer>(std::move(options));
        if (level != Level::Plain) makeKeyStore(level == Level::MutualAuth && !withServerAuth);
        std::map<std::string, std::string> keys = {
            {"server", level == Level::Plain ? "127.0.0.1" : "localhost"},
            {"port", std::to_string(server_->port())},
            {"security_level", level == Level::Plain        ? "0"
                               : level == Level::ServerAuth ? "1"
                                                            : "2"},
            {"agentid", kAgentId},
        };
        if (level == Level::ServerAuth || withServerAuth)
            keys["secure_port"] = std::to_string(server_->tlsPort());
        if (level == Level::MutualAuth)
            keys["client_auth_secure_port"] = std::to_string(server_->mutualTlsPort());
        if (proxy) {
            keys["use_proxy"] = "y";
            keys["proxy"] = "127.0.0.1";
            keys["proxy_port"] = std::to_string(server_->proxyPort());
        }
        writeConfig(keys);
    }

    // The agent's key database trusting the cycle's root, with the client
    // certificate when asked; the toolkit is loaded for the set-up only.
    void makeKeyStore(bool withClient) {
        const fs::path dir = keyStoreDir();
        const std::string db = (dir / kKeyDbFileName).string();
        std::array<char, 256> version{};
        ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
        {
            agentpki::Db keys(db, kDefaultKeyDbPassword, true);
            keys.addCa(cyclePki().root, "ULVO_Certificate_20240101000000");
            if (withClient) keys.addPrivate(cyclePki().client);
        }
        ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd(db.c_str(), kDefaultKeyDbPassword), QORKM_OK);
        unloadQorvex();
        // The toolkit installation's prerequisite check, which the start runs.
        fs::copy_file(fs::path(QORVEX_TOOLKIT_DIR) / "private_checkinstall",
                      base_ / "qorvex" / "private_checkinstall",
                      fs::copy_options::overwrite_existing);
    }

    void startAgent() {
        const daemontest::RunResult run = agent({"-g"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        pid_ = daemonPid();
        ASSERT_GT(pid_, 0);
    }

    void stopAgent() {
        if (pid_ <= 0) return;
        const daemontest::RunResult run = agent({"-e"});
        EXPECT_EQ(run.exitCode, 5) << run.output;
        EXPECT_EQ(reapDaemon(pid_), 20);
        pid_ = 0;
    }

    // Waits (bounded, generously: scans run on a loaded machine) until the
    // server has answered what pred asks for.
    bool serverSaw(const std::function<bool(const std::vector<StoredRequest>&)>& pred,
                   std::chrono::milliseconds limit = 180s) {
        return server_->waitFor(pred, limit);
    }

    std::string agentValue(const std::string& key) const {
        return propertyOf(base_ / "cache" / "agent.properties", key);
    }

    // What the server and the agent have, for failure messages.
    std::string story() const {
        return server_->summary() + "\n--- agent logs ---\n" + logs().substr(0, 200000);
    }

    // A copy of the tree's answer files for this test to change; the server
    // answers from it when started afterwards.
    fs::path ownAnswers() {
        const fs::path copy = root_ / "answers";
        fs::remove_all(copy);
        fs::copy(WEX_MGMT_ANSWERS_DIR, copy, fs::copy_options::recursive);
        answers_ = copy;
        return copy;
    }

    // The key store directory as the agent keeps it (the deployment values
    // live there).
    fs::path keyStoreDir() {
        const fs::path dir = base_ / kKeystoreDirName;
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        return dir;
    }

    std::unique_ptr<MgmtServer> server_;
    fs::path answers_ = WEX_MGMT_ANSWERS_DIR;
    pid_t pid_ = 0;
};

}  // namespace e2e
