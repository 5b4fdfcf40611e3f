// The host name the agent reports and the loopback filter of its fallback.
#include "agent/state/hostname.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Checks is_ip_ok on fixed addresses and dov_get_hostname against the system's own answer, both
// through buffers of a given size that must end up terminated.
TEST(Hostname, IsIpOkRefusesLoopbackPrefixAndCutsToTheBuffer) {
    struct Case {
        const char* address;
        std::size_t size;
        int result;
        const char* stored;  // buffer content after the call
    };
    const Case cases[] = {
        {"127.0.0.1", 16, -1, "untouched"},
        {"127.0.0.10", 16, -1, "untouched"},  // only nine characters compared
        {"127.0.0.2", 16, 0, "127.0.0.2"},
        {"10.1.2.3", 16, 0, "10.1.2.3"},
        {"192.168.100.200", 8, 0, "192.168"},
    };
    for (const Case& c : cases) {
        std::array<char, 16> buffer{};
        // A refused address must leave this text in place.
        std::strcpy(buffer.data(), "untouched");
        EXPECT_EQ(wex::agent::is_ip_ok(buffer.data(), c.size, c.address), c.result) << c.address;
        EXPECT_STREQ(buffer.data(), c.stored) << c.address;
    }
}

TEST(Hostname, GivesTheSystemsHostName) {
    // One byte is held back from gethostname, so the zeroed array stays terminated even if the
    // name is cut.
    std::array<char, 256> expected{};
    ASSERT_EQ(::gethostname(expected.data(), expected.size() - 1), 0);
    std::array<char, 129> buffer{};
    ASSERT_EQ(wex::agent::dov_get_hostname(buffer.data(), buffer.size()), 0);
    if (expected[0] != '\0') {
        // The 129-byte buffer holds 128 characters and the terminator, so a longer name is
        // compared by its first 128.
        EXPECT_EQ(std::string(buffer.data()), std::string(expected.data()).substr(0, 128));
    }
    EXPECT_NE(std::string(buffer.data()).rfind("127.0.0.1", 0), 0u);
}

}  // namespace
