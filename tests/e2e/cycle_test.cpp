// The agent's cycle end to end, for each way of reaching the server: the
// daemon registers, scans with the stand-in tools and uploads the results;
// the server's store and the agent's files are checked afterwards. The
// self-update runs against the same server, its installer really started.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "cycle_support.h"
#include "download_signer.h"
#include "eventually.h"
#include "security/download_signature.h"

namespace e2e {
namespace {

struct Variant {
    const char* name;
    Level level;
    bool proxy;
    const char* securityLevel;  // as the plug-in reports it
    const char* listener;       // where the server must have seen the requests
};

// Test listings show the variant's name, not its bytes.
void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class CycleTest : public CycleFixture, public ::testing::WithParamInterface<Variant> {
 protected:
    // Everything went the variant's way: through the proxy (tunnels for
    // TLS), with the agent's client certificate, and whole.
    void checkWay(const Variant& variant) const {
        if (variant.proxy) {
            const auto through = server_->proxied();
            const bool tunnelled = std::all_of(through.begin(), through.end(),
                                               [](const auto& line) { return line.starts_with("CONNECT "); });
            EXPECT_EQ(tunnelled, variant.level != Level::Plain) << "TLS goes through tunnels only";
            EXPECT_GE(through.size(), server_->requests().size()) << "every request went through it";
        }
        if (variant.level == Level::MutualAuth) {
            const auto clients = server_->mutualTlsClients();
            ASSERT_FALSE(clients.empty());
            for (const auto& name : clients) EXPECT_EQ(name, kAgentId);
        }
        for (const StoredRequest& request : server_->requests())
            EXPECT_TRUE(request.complete) << request.number << " " << request.target;
    }
};

// The use and dependency scans' cycle, over fewer ways.
class ScanCycleTest : public CycleTest {};

bool any(const std::vector<StoredRequest>& all, int service) {
    return !ofService(all, service).empty();
}

bool uploaded(const std::vector<StoredRequest>& all, const char* part, const char* prefix) {
    for (const StoredRequest& request : ofService(all, 25))
        for (const auto& file : request.parts)
            if (file.name == part && file.fileName.starts_with(prefix) && file.size > 0) return true;
    return false;
}

// The content of a gzip file ("" when it cannot be read).
std::string gunzipped(const fs::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string text;
    std::array<char, 4096> piece{};
    int got = 0;
    while ((got = gzread(file, piece.data(), static_cast<unsigned>(piece.size()))) > 0)
        text.append(piece.data(), static_cast<std::size_t>(got));
    gzclose(file);
    return text;
}

// The uploaded part of that name, its file named with the prefix, whose
// (compressed) file's content holds text.
bool uploadedWith(const std::vector<StoredRequest>& all, const char* part,
                  const std::string& text, const char* prefix = "") {
    for (const StoredRequest& request : ofService(all, 25))
        for (const auto& file : request.parts)
            if (file.name == part && file.fileName.starts_with(prefix) && file.size > 0 &&
                gunzipped(file.path).find(text) != std::string::npos)
                return true;
    return false;
}

// The plug-in (who the agent is), the upload of the first hardware scan of
// the stand-in tools after it, and the software inventory made with the
// catalogue the parameters brought, all over the variant's way.
TEST_P(CycleTest, RegistersAndUploadsItsFirstScan) {
    const Variant& variant = GetParam();
    startServer(variant.level, variant.proxy);
    startAgent();

    ASSERT_TRUE(serverSaw([](const auto& all) { return any(all, 2); })) << story();
    const StoredRequest plugin = ofService(server_->requests(), 2).front();
    EXPECT_EQ(plugin.listener, variant.listener);
    EXPECT_EQ(plugin.property("agentVersion"), "7.5.0.119");
    EXPECT_EQ(plugin.property("osName"), "Linux_x86_64");
    EXPECT_EQ(plugin.property("securityLevel"), variant.securityLevel);
    EXPECT_EQ(plugin.property("scanGroupName"), "Group A");
    EXPECT_EQ(plugin.property("forceDeniedPlugin"), "false");
    EXPECT_EQ(plugin.property("agentId"), kAgentId);
    EXPECT_EQ(plugin.property("customer"), "Org");
    EXPECT_FALSE(plugin.property("hostname").value_or("").empty());

    ASSERT_TRUE(serverSaw([](const auto& all) { return uploaded(all, "HW Scan", "wex_hw_"); }))
        << story();
    const auto upload = ofService(server_->requests(), 25).front();
    EXPECT_GT(upload.number, plugin.number);
    EXPECT_EQ(upload.parts.front().contentType, "application/octet-stream");
    EXPECT_EQ(upload.listener, variant.listener);
    // A file the server took leaves the upload directory.
    const fs::path staged = base_ / "upload" / upload.parts.front().fileName;
    EXPECT_TRUE(wextest::eventually([&] { return !fs::exists(staged); },
                                    daemontest::kDaemonPatience, daemontest::kDaemonLook))
        << staged;
    // The plug-in's success is kept.
    EXPECT_TRUE(wextest::eventually([&] { return agentValue("agentState") == "1"; },
                                    daemontest::kDaemonPatience, daemontest::kDaemonLook))
        << story();

    // The catalogue (redirected to its archive) lands in the local
    // platform's directory, and the software scan that reads it is uploaded
    // naming it.
    ASSERT_TRUE(serverSaw([](const auto& all) {
        return uploadedWith(all, "SW Scan", "catalog_1.0.zip");
    })) << story();
    EXPECT_TRUE(fs::exists(base_ / "scanner" / "Linux" / "catalog_1.0.zip"));
    EXPECT_EQ(agentValue("catalogMajorVersionLinux"), "1");
    EXPECT_EQ(agentValue("catalogMajorVersionSolaris"), "0");
    const auto catalogue = ofService(server_->requests(), 26);
    EXPECT_TRUE(std::any_of(catalogue.begin(), catalogue.end(), [](const StoredRequest& r) {
        return r.property("fileType") == "5" && r.property("osName") == "Linux";
    })) << story();
    EXPECT_EQ(ofService(server_->requests(), 25).back().listener, variant.listener);
    stopAgent();
    checkWay(variant);
}

// The answer text with from replaced by to (a failure when it has no from).
void change(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The parameters switch the use and dependency scans on, with their
// configurations and periods of seconds: each set-up, snapshot and report
// runs, and both reports reach the server under the agent's names, holding
// what the stand-in tools saw on the host they were shown (a program
// running, an established connection).
TEST_P(ScanCycleTest, UploadsTheUseAndDependencyScans) {
    const Variant& variant = GetParam();
    const fs::path answers = ownAnswers();
    std::string fast = agenttest::readFile(answers / "8.answer");
    const std::array<std::array<const char*, 2>, 10> kFast = {{
        {"useSignaturesVersion=0", "useSignaturesVersion=1"},
        {"useScanEnabled=0", "useScanEnabled=1"},
        {"useSnapshotPeriod=3600", "useSnapshotPeriod=10"},
        {"useReportPeriod=86400", "useReportPeriod=10"},
        {"dependencyScanEnabled=no", "dependencyScanEnabled=yes"},
        {"dependencyScanConfigVersion=0", "dependencyScanConfigVersion=1"},
        {"dependencySnapshotPeriod=3600", "dependencySnapshotPeriod=10"},
        {"dependencyReportPeriod=86400", "dependencyReportPeriod=10"},
        {"dependencySnapshotCount=0", "dependencySnapshotCount=1"},
        {"uploadDataPeriod=30", "uploadDataPeriod=10"},
    }};
    for (const auto& [from, to] : kFast) change(fast, from, to);
    agenttest::writeFile(answers / "8.answer", fast);
    // The host the monitors look at.
    const fs::path host = root_ / "host";
    fs::create_directories(host / "proc" / "4242");
    fs::create_directories(host / "proc" / "net");
    agenttest::writeFile(host / "proc" / "4242" / "comm", "e2e-watched\n");
    agenttest::writeFile(host / "proc" / "net" / "tcp",
                         "  sl  local_address rem_address   st\n"
                         "   0: 0100007F:9C40 0A01A8C0:01BB 01\n");
    for (const char* tool : {"probeuse", "probenet"}) {
        fs::create_directories(nyx_ / "bin" / "etc" / tool);
        agenttest::writeFile(nyx_ / "bin" / "etc" / tool / "test.switch",
                             "root=" + host.string() + "\n");
    }
    startServer(variant.level, variant.proxy);
    startAgent();

    ASSERT_TRUE(serverSaw([](const auto& all) {
        return uploadedWith(all, "Use Scan", "<program name=\"e2e-watched\"/>", "wex_use_");
    })) << story();
    ASSERT_TRUE(serverSaw([](const auto& all) {
        return uploadedWith(all, "Dependency Scan", "<connection name=\"192.168.1.10:443\"/>",
                            "wex_dep_");
    })) << story();
    EXPECT_TRUE(fs::exists(base_ / "scanner" / "wex_use_config_1.0.xml"));
    EXPECT_TRUE(fs::exists(base_ / "scanner" / "wex_dep_config_1.0.xml"));
    const auto files = ofService(server_->requests(), 26);
    for (const char* type : {"4", "7"})
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const StoredRequest& r) {
            return r.property("fileType") == type;
        })) << type << story();
    stopAgent();
    checkWay(variant);
}

const Variant kVariants[] = {
    {"PlainHttp", Level::Plain, false, "0", "plain"},
    {"Tls", Level::ServerAuth, false, "1", "tls"},
    {"MutualTls", Level::MutualAuth, false, "2", "mtls"},
    {"PlainHttpThroughProxy", Level::Plain, true, "0", "plain"},
    {"TlsThroughProxy", Level::ServerAuth, true, "1", "tls"},
};

std::string variantName(const ::testing::TestParamInfo<Variant>& variant) {
    return variant.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, CycleTest, ::testing::ValuesIn(kVariants), variantName);
// The scans' cycle takes a minute and a half a way: plain HTTP and the
// farthest way, TLS through the proxy.
INSTANTIATE_TEST_SUITE_P(Ways, ScanCycleTest, ::testing::Values(kVariants[0], kVariants[4]),
                         variantName);

// The installer the server ships: each argument on a line of "ran" beside it.
const std::string kInstaller =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$dir/ran.part\" && mv \"$dir/ran.part\" \"$dir/ran\"\n";

// The same script as one protocol line.
std::string asLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        switch (c) {
            case '\n': line += "&lf;"; break;
            case '&': line += "&amp;"; break;
            case '<': line += "&lt;"; break;
            case '>': line += "&gt;"; break;
            case '|': line += "&vbar;"; break;
            default: line += c;
        }
    }
    return line;
}

// The self-update against a server that follows the protocol: the files
// are server paths, the verifying key is the deployment's (download.pub).
class SelfUpdateCycleTest : public CycleFixture {
 protected:
    void SetUp() override {
        CycleFixture::SetUp();
        ASSERT_TRUE(signer_.valid());
        answers_ = ownAnswers();
        agenttest::writeFile(keyStoreDir() / kDownloadKeyFileName, signer_.publicKeyPem());
    }

    // The answer of service 12: installer arguments, files, script.
    void offer(const std::vector<std::string>& files, const std::string& scriptName,
               const std::string& scriptText) {
        std::string text = "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n--from-e2e\n<files>\n";
        for (const std::string& file : files) text += file + "\n";
        text += "</files>\n" + scriptName + "\n" + asLine(scriptText) +
                "\n<response:0,0,0:new agent>\n";
        agenttest::writeFile(answers_ / "12.answer", text);
    }
    // A file below files/ with its detached signature.
    void publish(const std::string& path, const std::string& content) {
        const fs::path file = answers_ / "files" / path;
        fs::create_directories(file.parent_path());
        agenttest::writeFile(file, content);
        agenttest::writeFile(fs::path(file.string() + ".sign2"), signer_.sign(content));
    }
    void startPlugged(Level level) {
        startServer(level, false);
        startAgent();
        ASSERT_TRUE(serverSaw([](const auto& all) { return any(all, 8); })) << story();
    }
    // The front end's self-update and whether the installer ran (bounded).
    bool updateRanInstaller(int expectedExit) {
        fs::remove(temp_ / "ran");
        const daemontest::RunResult run = agent({"-selfupdate"});
        EXPECT_EQ(run.exitCode, expectedExit) << run.output << story();
        return wextest::eventually([&] { return fs::exists(temp_ / "ran"); },
                                   expectedExit == kInstalled ? 20s : 2s, daemontest::kDaemonLook);
    }

    static constexpr int kInstalled = 65;
    static constexpr int kRefused = 25;
    agenttest::Signer signer_;
};

// Over plain HTTP the installer must be a signed download; the server's
// paths are fetched and each file is stored under its last name. A script
// meant as the installer without signature is refused, and nothing runs.
TEST_F(SelfUpdateCycleTest, PlainHttpRunsOnlyASignedInstaller) {
    publish("agent/installagent", kInstaller);
    publish("agent/pkg.tar", "package bytes");
    offer({"/files/agent/installagent", "/files/agent/pkg.tar"}, "install.sh", "echo unused\n");
    startPlugged(Level::Plain);

    ASSERT_TRUE(updateRanInstaller(kInstalled));
    EXPECT_EQ(agenttest::readFile(temp_ / "ran"), "--from-e2e\n");
    EXPECT_EQ(agenttest::readFile(temp_ / "pkg.tar"), "package bytes");
    const auto all = server_->requests();
    for (const char* target : {"/files/agent/installagent", "/files/agent/installagent.sign2",
                               "/files/agent/pkg.tar", "/files/agent/pkg.tar.sign2"})
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const StoredRequest& r) {
            return r.method == "GET" && r.target == target;
        })) << target;
    const auto update = ofService(all, 12).back();
    EXPECT_EQ(update.property("osName"), "Linux");
    EXPECT_EQ(update.property("osArch"), "Linux_x86_64");
    EXPECT_TRUE(wextest::eventually(
        [&] { return (std::stoll("0" + agentValue("agentStatus")) & 0x4) == 0; },
        daemontest::kDaemonPatience, daemontest::kDaemonLook))
        << story();

    // The installer as an unsigned script over plain HTTP.
    offer({"/files/agent/pkg.tar"}, "installagent", kInstaller);
    EXPECT_FALSE(updateRanInstaller(kRefused));
    EXPECT_NE(logs().find("self-update needs the installer signed or a verified TLS connection"),
              std::string::npos);
    EXPECT_TRUE(wextest::eventually(
        [&] { return (std::stoll("0" + agentValue("agentStatus")) & 0x4) != 0; },
        daemontest::kDaemonPatience, daemontest::kDaemonLook))
        << story();

    // A signed installer whose signature is not the deployment key's.
    agenttest::Signer other;
    agenttest::writeFile(answers_ / "files/agent/installagent.sign2", other.sign(kInstaller));
    offer({"/files/agent/installagent"}, "install.sh", "echo unused\n");
    EXPECT_FALSE(updateRanInstaller(kRefused));
    EXPECT_FALSE(fs::exists(temp_ / "installagent.sign2"));
    stopAgent();
}

// The number of the last request of a service, 0 before there is one.
std::size_t lastOf(const std::vector<StoredRequest>& all, int service) {
    const auto some = ofService(all, service);
    return some.empty() ? 0 : some.back().number;
}

// A server that forgot the agent makes it register again; the parameters
// that follow, with the same upload period as before, set the upload
// command's period back to the server's.
TEST_F(CycleFixture, ReRegistrationKeepsTheServersUploadPeriod) {
    const fs::path answers = ownAnswers();
    std::string fast = agenttest::readFile(answers / "8.answer");
    // Parameters every 30 s (the least the agent takes), uploads every 1800 s.
    change(fast, "paramPeriod=3600", "paramPeriod=30");
    change(fast, "uploadDataPeriod=30", "uploadDataPeriod=1800");
    agenttest::writeFile(answers / "8.answer", fast);
    startServer(Level::Plain, false);
    startAgent();
    const fs::path cmds = base_ / "cache" / "cmds.properties";
    auto uploadPeriod = [&] { return propertyOf(cmds, "UploadData.Period"); };
    ASSERT_TRUE(serverSaw([](const auto& all) { return any(all, 8); })) << story();
    ASSERT_TRUE(
        wextest::eventually([&] { return uploadPeriod() == "1800"; }, 30s, daemontest::kDaemonLook))
        << uploadPeriod() << "\n"
        << agenttest::readFile(cmds);

    // The next parameter download finds the agent unknown.
    const std::size_t before = lastOf(server_->requests(), 8);
    agenttest::writeFile(answers / "8.answer",
                         "HTTP/1.0 200 OK\nContent-Type: text/plain\n\n"
                         "<response:0,-1,0:unknown agent>\n");
    ASSERT_TRUE(serverSaw([&](const auto& all) { return lastOf(all, 8) > before; }, 90s))
        << story();
    const std::size_t forgotten = lastOf(server_->requests(), 8);
    agenttest::writeFile(answers / "8.answer", fast);
    ASSERT_TRUE(serverSaw([&](const auto& all) { return lastOf(all, 2) > forgotten; }, 90s))
        << story();
    const std::size_t replugged = lastOf(server_->requests(), 2);
    ASSERT_TRUE(serverSaw([&](const auto& all) { return lastOf(all, 8) > replugged; }, 90s))
        << story();
    EXPECT_TRUE(
        wextest::eventually([&] { return uploadPeriod() == "1800"; }, 30s, daemontest::kDaemonLook))
        << uploadPeriod() << "\n"
        << agenttest::readFile(cmds);
    stopAgent();
}

// An agent configured for mutual TLS without a client certificate talks TLS
// and polls its drop directory: a key database dropped there (opened with
// the deployment's default password) is imported and the agent switches to
// mutual TLS, where the server sees its certificate.
TEST_F(CycleFixture, CertificatePollingImportsADroppedKeyDatabase) {
    startServer(Level::MutualAuth, false, true);
    const fs::path drop = keyStoreDir() / "private";
    fs::create_directories(drop);
    fs::permissions(drop, fs::perms::owner_all, fs::perm_options::replace);
    const std::string password = "deploy-Pw9";
    std::array<char, 256> version{};
    ASSERT_EQ(loadQorvex(QORVEX_TOOLKIT_DIR, version.data(), version.size()), 0);
    // The agent's certificate, of the organization it is configured for.
    agentpki::CertSpec spec = agentpki::clientSpec(kAgentId, 4);
    spec.o = "Org";
    const agentpki::TestCert client = agentpki::makeCert(spec, &cyclePki().root);
    {
        agentpki::Db dropped((drop / "agent.kdb").string(), password, true);
        dropped.addCa(cyclePki().root, "ULVO_Certificate_20240101000000");
        dropped.addPrivate(client);
    }
    // The deployment's default password as its stash file.
    ASSERT_EQ(qorKm.QORKM_StashKeyDbPwd((keyStoreDir() / "default.kdb").c_str(), password.c_str()),
              QORKM_OK);
    unloadQorvex();
    ASSERT_TRUE(fs::exists(keyStoreDir() / kDefaultPasswordStashName));
    startAgent();

    ASSERT_TRUE(serverSaw([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const StoredRequest& r) {
            return r.complete && r.listener == "mtls";
        });
    })) << story();
    for (const auto& name : server_->mutualTlsClients()) EXPECT_EQ(name, kAgentId);
    EXPECT_FALSE(fs::exists(drop / "agent.kdb")) << "an imported database leaves the drop";
    EXPECT_EQ(logs().find(password), std::string::npos) << "the password is never logged";
    stopAgent();
}

// Over TLS with the server verified, the answer's script is the installer.
TEST_F(SelfUpdateCycleTest, VerifiedTlsRunsTheAnswersScript) {
    offer({}, "installagent", kInstaller);
    startPlugged(Level::ServerAuth);
    ASSERT_TRUE(updateRanInstaller(kInstalled)) << story();
    EXPECT_EQ(agenttest::readFile(temp_ / "ran"), "--from-e2e\n");
    EXPECT_EQ(ofService(server_->requests(), 12).back().listener, "tls");
    stopAgent();
}

}  // namespace
}  // namespace e2e
