// The setup program's key table for the configuration store: the agent's
// keys plus "division", the name the oldest configuration generations kept
// the scan group under, so that their files can be recognised and migrated.
#pragma once

#include <array>

#include "common/config_store.h"

namespace wex::setup {

// Key numbers of this table; rows 0 to 28 are the agent's.
enum SetupConfKey : int {
    SETUP_DSD_ENABLED = DSD_ENABLED,
    SETUP_DIVISION = 29,
    SETUP_PRIVATE_NYX_PATH = 30,
};
inline constexpr int kSetupConfKeyCount = 31;
// keyFromString's answer for a name outside this table.
inline constexpr int kSetupConfKeyUnknown = kSetupConfKeyCount + 1;

// Check modes 3 to 11 ignore "division"; modes 1 and 2 require it.
inline constexpr uint32_t kSkipDivision = confModes(3, kConfModeMax);

inline constexpr std::array<ConfKeyDef, kSetupConfKeyCount> kSetupConfKeys = [] {
    std::array<ConfKeyDef, kSetupConfKeyCount> t{};
    for (int i = 0; i < SETUP_DIVISION; ++i) t[static_cast<std::size_t>(i)] = kAgentConfKeys[i];
    // Critical, no default, any text, never reloaded nor settable.
    t[SETUP_DIVISION] =
        ConfKeyDef{"division", SETUP_DIVISION,    true,   nullptr, false, ConfRule::Any, 0,
                   0,          ConfRule::Refused, 0,      0,       false, false,         false,
                   false,      kSkipDivision,     nullptr};
    t[SETUP_PRIVATE_NYX_PATH] = kAgentConfKeys[PRIVATE_NYX_PATH];
    t[SETUP_PRIVATE_NYX_PATH].index = SETUP_PRIVATE_NYX_PATH;
    return t;
}();
static_assert(kSetupConfKeys[SETUP_DIVISION].index == SETUP_DIVISION);
static_assert(kSetupConfKeys[SETUP_PRIVATE_NYX_PATH].optional);

}  // namespace wex::setup
