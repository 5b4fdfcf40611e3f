// The agent's cycle end to end, for each way of reaching the server: the
// daemon registers, scans with the stand-in tools and uploads the results;
// the server's store and the agent's files are checked afterwards.
#include <algorithm>
#include <ostream>
#include <string>

#include "cycle_support.h"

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

bool any(const std::vector<StoredRequest>& all, int service) {
    return !ofService(all, service).empty();
}

bool uploaded(const std::vector<StoredRequest>& all, const char* part, const char* prefix) {
    for (const StoredRequest& request : ofService(all, 25))
        for (const auto& file : request.parts)
            if (file.name == part && file.fileName.starts_with(prefix) && file.size > 0) return true;
    return false;
}

// The plug-in (who the agent is) and the upload of the first hardware scan
// of the stand-in tools after it, all over the variant's way.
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
    EXPECT_TRUE(daemontest::eventually([&] { return !fs::exists(staged); })) << staged;
    // The plug-in's success is kept.
    EXPECT_TRUE(daemontest::eventually([&] { return agentValue("agentState") == "1"; }))
        << story();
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

}  // namespace
}  // namespace e2e
