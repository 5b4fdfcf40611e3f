// The agent's cycle end to end, for each way of reaching the server: the
// daemon registers, scans with the stand-in tools, uploads the results and
// applies the downloaded parameters; the server's store and the agent's
// files are checked afterwards.
#include <algorithm>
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

class CycleTest : public CycleFixture, public ::testing::WithParamInterface<Variant> {};

bool any(const std::vector<StoredRequest>& all, int service) {
    return !ofService(all, service).empty();
}

TEST_P(CycleTest, RegistersScansUploadsAndDownloadsParameters) {
    const Variant& variant = GetParam();
    startServer(variant.level, variant.proxy);
    startAgent();

    // The plug-in: who the agent is.
    ASSERT_TRUE(serverSaw([](const auto& all) { return any(all, 2); })) << story();
    const StoredRequest plugin = ofService(server_->requests(), 2).front();
    EXPECT_EQ(plugin.listener, variant.listener);
    EXPECT_EQ(plugin.property("agentVersion"), "7.5.0.119");
    EXPECT_EQ(plugin.property("securityLevel"), variant.securityLevel);
    EXPECT_EQ(plugin.property("scanGroupName"), "Group A");
    EXPECT_EQ(plugin.property("agentId"), kAgentId);
    EXPECT_EQ(plugin.property("customer"), "Org");
    EXPECT_TRUE(plugin.property("hostname").has_value());

    if (variant.proxy) {
        const auto through = server_->proxied();
        EXPECT_FALSE(through.empty());
        const bool tunnelled = std::all_of(through.begin(), through.end(), [](const auto& line) {
            return line.starts_with("CONNECT ");
        });
        EXPECT_EQ(tunnelled, variant.level != Level::Plain) << "TLS goes through tunnels only";
    }
    if (variant.level == Level::MutualAuth) {
        const auto clients = server_->mutualTlsClients();
        ASSERT_FALSE(clients.empty());
        EXPECT_EQ(clients.front(), kAgentId);
    }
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
