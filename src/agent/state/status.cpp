// The agent status mask and its copy in agent value 140.
#include "agent/state/status.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "common/text_utils.h"

namespace wex::agent {

namespace {

// Keeps the agent's error bits in an atomic and mirrors changes into the agent cache.
// initAgentStatus takes the mask over from that cache; setAgentErrors and unsetAgentErrors then
// add and remove bits under changeLock, while getAgentStatus reads without it. The name table
// turns a mask into text for the traces.
struct StatusName {
    std::uint32_t bit;
    const char* name;
};

// Display order; ERR_OK stands for the whole mask when no bit is set.
constexpr std::array<StatusName, 16> kStatusNames = {{
    {ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, "ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED"},
    {ERR_CATALOG_CORRUPTED, "ERR_CATALOG_CORRUPTED"},
    {ERR_LOCAL_SW_SCAN_FAILED, "ERR_LOCAL_SW_SCAN_FAILED"},
    {ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED, "ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED"},
    {ERR_REMOTE_SW_SCAN_FAILED, "ERR_REMOTE_SW_SCAN_FAILED"},
    {ERR_USE_SETUP_FAILED, "ERR_USE_SETUP_FAILED"},
    {ERR_USE_SNAPSHOT_FAILED, "ERR_USE_SNAPSHOT_FAILED"},
    {ERR_USE_REPORT_FAILED, "ERR_USE_REPORT_FAILED"},
    {ERR_HW_SCAN_CONF_FILE_CORRUPTED, "ERR_HW_SCAN_CONF_FILE_CORRUPTED"},
    {ERR_HW_SCAN_FAILED, "ERR_HW_SCAN_FAILED"},
    {ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED, "ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED"},
    {ERR_FULL_HW_SCAN_FAILED, "ERR_FULL_HW_SCAN_FAILED"},
    {ERR_SCHEDULER_ERROR, "ERR_SCHEDULER_ERROR"},
    {ERR_SELF_UPDATE_FAILED, "ERR_SELF_UPDATE_FAILED"},
    {ERR_OTHER, "ERR_OTHER"},
    {ERR_OK, "ERR_OK"},
}};

std::atomic<std::uint32_t> status_{0};
// Changes of the mask and its store in agent value 140 go together, so the
// stored value is never an older mask than the one in memory.
std::mutex changeLock;

// Must be called under changeLock. The result of the cache call is ignored, so the mask in memory
// counts even if storing fails.
std::uint32_t storeMask(std::uint32_t mask) {
    (void)setAgentCacheIntValue(AGENT_STATUS, static_cast<std::int64_t>(mask));
    return mask;
}

}  // namespace

// If the cache cannot be read, the current mask stays, which is 0 at start.
std::uint32_t initAgentStatus() {
    std::int64_t value = 0;
    if (getAgentCacheIntValue(AGENT_STATUS, &value) == 0)
        status_.store(static_cast<std::uint32_t>(value));
    return status_.load();
}

std::uint32_t getAgentStatus() {
    return status_.load();
}

char* getAgentStatusAsText(std::uint32_t mask, char* buffer) {
    std::string text;
    if (mask == ERR_OK) {
        text = kStatusNames.back().name;
    } else {
        for (const auto& entry : kStatusNames) {
            // Bits without a table entry add no text, so a mask of only such bits gives an empty
            // string.
            if (entry.bit == ERR_OK || (mask & entry.bit) == 0) continue;
            if (!text.empty()) text += ", ";
            text += entry.name;
        }
    }
    (void)copyBounded(buffer, kAgentStatusTextSize, text);
    return buffer;
}

std::uint32_t setAgentErrors(std::uint32_t bits) {
    std::uint32_t mask = 0;
    {
        const std::lock_guard hold(changeLock);
        // fetch_or returns the mask from before the change, so the bits are added again: old 1
        // with bits 4 returns 1, and 1 | 4 = 5 is stored.
        mask = storeMask(status_.fetch_or(bits) | bits);
    }
    // Two buffers, as both texts are arguments of the same trace call.
    char whole[kAgentStatusTextSize];
    char last[kAgentStatusTextSize];
    detail::error(TRACE_SYSTEM, __FILE__, __func__, __LINE__, "Agent status: %s, Last error: %s",
                  getAgentStatusAsText(mask, whole), getAgentStatusAsText(bits, last));
    return mask;
}

std::uint32_t unsetAgentErrors(std::uint32_t bits) {
    const std::lock_guard hold(changeLock);
    // The old mask comes back here too: 5 without bits 4 is 5 & ~4 = 1.
    return storeMask(status_.fetch_and(~bits) & ~bits);
}

}  // namespace wex::agent
