// Agent identifier generation with injected address sources.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/agent_id.h"
#include "common/text_utils.h"

namespace {

sockaddr_storage v4(const char* text) {
    sockaddr_storage address{};
    auto& in = reinterpret_cast<sockaddr_in&>(address);
    in.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, text, &in.sin_addr), 1) << text;
    return address;
}

sockaddr_storage v6(const char* text) {
    sockaddr_storage address{};
    auto& in = reinterpret_cast<sockaddr_in6&>(address);
    in.sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &in.sin6_addr), 1) << text;
    return address;
}

// A source that gives the address, or nothing.
std::function<bool(sockaddr_storage&)> gives(std::optional<sockaddr_storage> address) {
    return [address](sockaddr_storage& out) {
        if (!address) return false;
        out = *address;
        return true;
    };
}

// Restores the host's own address sources after each test.
class AgentIdTest : public ::testing::Test {
 protected:
    void TearDown() override { setNodeAddressSource({}); }
    static void use(std::optional<sockaddr_storage> host,
                    std::optional<sockaddr_storage> interface) {
        setNodeAddressSource({gives(host), gives(interface)});
    }
    static void expectWellFormed(int64_t id) {
        EXPECT_GT(id, 0);
        EXPECT_EQ(static_cast<uint64_t>(id) >> 62, 1u) << "bit 62 set, bit 63 clear";
    }
};

TEST_F(AgentIdTest, CertificateLevelGivesZeroOthersAWellFormedId) {
    use(v4("10.1.2.3"), std::nullopt);
    EXPECT_EQ(createID(kAgentIdCertificateLevel), 0);
    for (int level : {0, 1, 3}) expectWellFormed(createID(level));
}

TEST_F(AgentIdTest, NodeBytesComeFromAHostAddressThatIsNotLoopback) {
    struct Case {
        const char* what;
        std::optional<sockaddr_storage> host;
        std::optional<sockaddr_storage> interface;
        unsigned char node[kNodeIdSize];
    };
    const Case cases[] = {
        {"host address", v4("10.1.2.3"), v4("192.168.7.9"), {10, 1, 2, 3}},
        {"loopback host address", v4("127.0.1.1"), v4("192.168.7.9"), {192, 168, 7, 9}},
        {"IPv6 loopback host address", v6("::1"), v4("172.16.0.5"), {172, 16, 0, 5}},
        // Bytes k, k+4, k+8 and k+12 folded modulo 256.
        {"IPv6 host address",
         v6("0102:0304:0506:0708:090a:0b0c:e0e0:e0ff"),
         std::nullopt,
         {1 + 5 + 9 + 0xe0, 2 + 6 + 10 + 0xe0, 3 + 7 + 11 + 0xe0, (4 + 8 + 12 + 0xff) & 0xff}},
    };
    for (const Case& c : cases) {
        use(c.host, c.interface);
        unsigned char node[kNodeIdSize] = {};
        getNodeID(node);
        EXPECT_EQ(std::memcmp(node, c.node, kNodeIdSize), 0) << c.what;
        // The two lowest identifier bytes are the first two node bytes.
        const int64_t id = createID(0);
        expectWellFormed(id);
        EXPECT_EQ(id & 0xFF, c.node[0]) << c.what;
        EXPECT_EQ((id >> 8) & 0xFF, c.node[1]) << c.what;
    }
}

TEST_F(AgentIdTest, NoUsableAddressFallsBackToRandomNodeBytes) {
    // Loopback only: never the loopback bytes themselves.
    use(v4("127.0.1.1"), std::nullopt);
    unsigned char node[kNodeIdSize] = {};
    getNodeID(node);
    EXPECT_FALSE(node[0] == 127 && node[1] == 0 && node[2] == 1 && node[3] == 1);
    use(std::nullopt, v4("10.9.9.9"));
    expectWellFormed(createID(1));
}

TEST(AgentId, LoopbackAddresses) {
    struct Case {
        sockaddr_storage address;
        bool loopback;
    };
    const Case cases[] = {
        {v4("127.0.0.1"), true},        {v4("127.0.1.1"), true},        {v4("127.255.0.9"), true},
        {v4("10.0.0.1"), false},        {v4("128.0.0.1"), false},       {v6("::1"), true},
        {v6("::ffff:127.0.1.1"), true}, {v6("::ffff:10.0.0.1"), false}, {v6("fe80::1"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLoopbackAddress(c.address), c.loopback);
    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    EXPECT_FALSE(isLoopbackAddress(other));
}

TEST_F(AgentIdTest, DecodeExpandsThePlaceholder) {
    use(v4("10.1.2.3"), std::nullopt);
    struct Case {
        const char* text;
        int level;
        int expected;
        const char* out;  // null: a generated identifier
    };
    const Case cases[] = {
        {"%AGENT_ID", 0, 1, nullptr},
        {"%AGENT_ID", kAgentIdCertificateLevel, 1, "0"},
        {"1234", 0, 1, "1234"},
        {"a%%b", 0, 1, "a%b"},
        {"a<b>c", 0, 1, "ab>c"},
        {"", 0, 1, ""},
        {"%agent_id", 0, 0, ""},  // case-sensitive
        {"%X", 0, 0, ""},
        {"12%", 0, 0, "12"},
        {"<AGENT_ID>", 0, 0, ""},
    };
    for (const Case& c : cases) {
        char out[200];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(decodeAgentID(c.text, out, sizeof out, c.level), c.expected) << c.text;
        if (c.out != nullptr) {
            EXPECT_STREQ(out, c.out) << c.text;
        } else {
            const int64_t id = aToDovInt64(out);
            expectWellFormed(id);
            EXPECT_EQ(id & 0xFF, 10) << out;
        }
    }
}

TEST_F(AgentIdTest, DecodeNeverWritesPastTheBuffer) {
    use(v4("10.1.2.3"), std::nullopt);
    // Generated identifiers have 19 digits (bit 62 set).
    for (std::size_t size : {1u, 5u, 19u}) {
        auto out = std::make_unique<char[]>(size);
        EXPECT_EQ(decodeAgentID("%AGENT_ID", out.get(), size, 0), 0) << size;
        EXPECT_EQ(out[size - 1], '\0');
    }
    auto exact = std::make_unique<char[]>(20);
    EXPECT_EQ(decodeAgentID("%AGENT_ID", exact.get(), 20, 0), 1);
    EXPECT_EQ(std::strlen(exact.get()), 19u);
    auto small = std::make_unique<char[]>(3);
    EXPECT_EQ(decodeAgentID("abc", small.get(), 3, 0), 0);
    EXPECT_STREQ(small.get(), "ab");
    EXPECT_EQ(decodeAgentID("ab", small.get(), 3, 0), 1);
    EXPECT_EQ(decodeAgentID("x", nullptr, 3, 0), 0);
}

}  // namespace
