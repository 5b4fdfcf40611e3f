// The agent status mask: error bits each part of the agent sets and clears,
// kept as agent value 140 and sent to the server with every request.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wex::agent {

enum AgentStatusBits : std::uint32_t {
    ERR_OK = 0,
    ERR_OTHER = 0x0001,
    ERR_SELF_UPDATE_FAILED = 0x0004,
    ERR_SCHEDULER_ERROR = 0x0008,
    ERR_FULL_HW_SCAN_FAILED = 0x0010,
    ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED = 0x0020,
    ERR_HW_SCAN_FAILED = 0x0040,
    ERR_HW_SCAN_CONF_FILE_CORRUPTED = 0x0080,
    ERR_USE_REPORT_FAILED = 0x0100,
    ERR_USE_SNAPSHOT_FAILED = 0x0200,
    ERR_USE_SETUP_FAILED = 0x0400,
    ERR_REMOTE_SW_SCAN_FAILED = 0x0800,
    ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED = 0x1000,
    ERR_LOCAL_SW_SCAN_FAILED = 0x2000,
    ERR_CATALOG_CORRUPTED = 0x4000,
    ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED = 0x8000,
};

// The buffer getAgentStatusAsText writes into (the longest text has 395
// characters).
inline constexpr std::size_t kAgentStatusTextSize = 1024;

// The mask from agent value 140 (0 when it cannot be read); returns it.
std::uint32_t initAgentStatus();
// The current mask, without a lock.
std::uint32_t getAgentStatus();
// The names of the set bits, joined by ", ", into a kAgentStatusTextSize
// buffer; "ERR_OK" for 0. Returns buffer.
char* getAgentStatusAsText(std::uint32_t mask, char* buffer);
// Set or clear bits and store the mask as agent value 140 (in memory); the
// new mask. Setting logs the mask and the bits as an error.
std::uint32_t setAgentErrors(std::uint32_t bits);
std::uint32_t unsetAgentErrors(std::uint32_t bits);

}  // namespace wex::agent
