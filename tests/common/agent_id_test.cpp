// Agent identifier generation with injected address sources.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/agent_id.h"
#include "common/text_utils.h"

namespace {

// Fills only family and address in a zeroed sockaddr_storage, the generic type that the address
// sources hand out, so port and padding stay zero. Text that inet_pton refuses fails the running
// test.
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
    // The address is captured by value, so the source stays usable after the test's own variables
    // are gone. An empty optional answers false and leaves the output untouched, which plays a
    // host without such an address.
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
        // Shifting by 62 leaves the two top bits, and 1 means they are binary 01. The value is
        // then at least 2^62 = 4611686018427387904 and below 2^63, so its decimal text has exactly
        // 19 digits.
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
    // In the first row both sources answer and the host address wins; in the next two it is
    // loopback, so the interface address takes its place. In the last row the first byte is 1 + 5
    // + 9 + 224 = 239, and the fourth is 4 + 8 + 12 + 255 = 279, which folds to 23.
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

// Milliseconds of the epoch, wrapping at 32 bits, as the identifier takes them.
uint32_t nowMs() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_usec) / 1000u);
}

// Bytes 2..5 mix the node with the host-name hash (sums of every fourth byte
// of the whole groups of four), bytes 4..7 carry 30 bits of the time.
TEST_F(AgentIdTest, IdentifierCarriesNodeHostHashAndTime) {
    use(v4("10.1.2.3"), std::nullopt);
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    // Integer division drops an incomplete last group: a name of ten characters has two groups,
    // and its last two characters do not count. A name shorter than four characters leaves the
    // hash at zero.
    const std::size_t groups = std::strlen(name) / 4;
    unsigned char h[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t g = 0; g < groups; ++g)
            h[k] = static_cast<unsigned char>(h[k] + static_cast<unsigned char>(name[k + 4 * g]));
    }
    constexpr uint32_t kLow30 = (1u << 30) - 1;
    // Samples taken before and after the call bracket the time inside the identifier, so no exact
    // moment has to be known.
    const uint32_t before = nowMs() & kLow30;
    const auto id = static_cast<uint64_t>(createID(0));
    const uint32_t after = nowMs() & kLow30;
    auto byte = [id](int i) { return static_cast<unsigned>((id >> (8 * i)) & 0xFF); };
    EXPECT_EQ(byte(0), 10u);
    EXPECT_EQ(byte(1), 1u);
    EXPECT_EQ(byte(2), 2u ^ h[0]);
    EXPECT_EQ(byte(3), 3u ^ h[1]);
    // Undoes the mixing: bytes 4 and 5 are XORed with the second half of the hash, and byte 7
    // gives only its six low bits, which makes 8 + 8 + 8 + 6 = 30 bits of time.
    const uint32_t ms =
        (byte(4) ^ h[2]) | (byte(5) ^ h[3]) << 8 | byte(6) << 16 | (byte(7) & 0x3F) << 24;
    EXPECT_EQ(byte(7) & 0xC0, 0x40u);
    // Distances from the first sample are compared modulo 2^30, so a wrap between the samples does
    // no harm: with before at 2^30 - 2, ms at 1 and after at 3, the check is 3 <= 5.
    EXPECT_LE((ms - before) & kLow30, (after - before) & kLow30) << name;
}

TEST_F(AgentIdTest, NoUsableAddressFallsBackToRandomNodeBytes) {
    // Loopback only: never the loopback bytes themselves.
    use(v4("127.0.1.1"), std::nullopt);
    unsigned char node[kNodeIdSize] = {};
    getNodeID(node);
    // Random bytes cannot be predicted, so the test excludes just the one combination that would
    // mean the loopback address was copied.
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
    // A doubled percent sign becomes a single one. Where decoding gives up with 0, the text
    // expanded so far stays in the buffer, terminated: "12%" leaves "12".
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
        // A heap block of exactly the tested size lets a memory checker notice a write beyond its
        // end. Even 19 bytes are one too few, since the terminator needs a twentieth.
        auto out = std::make_unique<char[]>(size);
        EXPECT_EQ(decodeAgentID("%AGENT_ID", out.get(), size, 0), 0) << size;
        EXPECT_EQ(out[size - 1], '\0');
    }
    auto exact = std::make_unique<char[]>(20);
    EXPECT_EQ(decodeAgentID("%AGENT_ID", exact.get(), 20, 0), 1);
    EXPECT_EQ(std::strlen(exact.get()), 19u);
    auto small = std::make_unique<char[]>(3);
    // Three bytes hold two characters and the terminator, so "abc" is cut to "ab" and reported as
    // 0, while "ab" fits and gives 1.
    EXPECT_EQ(decodeAgentID("abc", small.get(), 3, 0), 0);
    EXPECT_STREQ(small.get(), "ab");
    EXPECT_EQ(decodeAgentID("ab", small.get(), 3, 0), 1);
    EXPECT_EQ(decodeAgentID("x", nullptr, 3, 0), 0);
}

}  // namespace
