// The agent values cache: 55 persistent values by number, each under its own
// mutex, loaded from and written to agent.properties in the cache directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/prop_file.h"

namespace wex::agent {

// Ids 101..152 are signed 64-bit integers, 153..155 texts.
enum AgentValueId : int {
    AGENT_USE_SNAPSHOT_PERIOD = 101,
    AGENT_USE_REPORT_PERIOD = 102,
    AGENT_DATA_UPLOAD_PERIOD = 103,
    AGENT_SW_INVENTORY_START = 104,
    AGENT_SW_INVENTORY_TYPE = 105,
    AGENT_SW_INVENTORY_VALUE = 106,
    AGENT_HW_INVENTORY_START = 107,
    AGENT_HW_INVENTORY_TYPE = 108,
    AGENT_HW_INVENTORY_VALUE = 109,
    AGENT_SERVICE_TIMEOUT = 110,
    AGENT_CATALOG_MAJOR_VERSION_WINDOWS = 111,
    AGENT_CATALOG_MINOR_VERSION_WINDOWS = 112,
    AGENT_CATALOG_HASH_WINDOWS = 113,
    AGENT_CATALOG_MAJOR_VERSION_SOLARIS = 114,
    AGENT_CATALOG_MINOR_VERSION_SOLARIS = 115,
    AGENT_CATALOG_HASH_SOLARIS = 116,
    AGENT_CATALOG_MAJOR_VERSION_VEXA = 117,
    AGENT_CATALOG_MINOR_VERSION_VEXA = 118,
    AGENT_CATALOG_HASH_VEXA = 119,
    AGENT_CATALOG_MAJOR_VERSION_HPUX = 120,
    AGENT_CATALOG_MINOR_VERSION_HPUX = 121,
    AGENT_CATALOG_HASH_HPUX = 122,
    AGENT_CATALOG_MAJOR_VERSION_OS900 = 123,
    AGENT_CATALOG_MINOR_VERSION_OS900 = 124,
    AGENT_CATALOG_HASH_OS900 = 125,
    AGENT_CATALOG_MAJOR_VERSION_LINUX = 126,
    AGENT_CATALOG_MINOR_VERSION_LINUX = 127,
    AGENT_CATALOG_HASH_LINUX = 128,
    AGENT_USE_SIGNATURES_VERSION = 129,
    AGENT_DOWNLOAD_PARAMETERS_PERIOD = 130,
    AGENT_HW_SCAN_CONFIG_VERSION = 131,
    AGENT_FULL_HW_SCAN_CONFIG_VERSION = 132,
    AGENT_SW_SCAN_CONFIG_VERSION = 133,
    AGENT_REMOTE_SW_SCAN_CONFIG_VERSION = 134,
    AGENT_SW_SCAN_PERFORMED = 135,
    AGENT_USE_SCAN_PERFORMED = 136,
    AGENT_USE_SCAN = 137,
    AGENT_HW_SCAN_PERIOD = 138,
    AGENT_PING_PERIOD = 139,
    AGENT_STATUS = 140,
    AGENT_CERTIFICATE_START_DATE = 141,
    AGENT_CERTIFICATE_EXPIRATION_DATE = 142,
    AGENT_STATE = 143,
    AGENT_PID = 144,
    AGENT_REMOTE_SW_SCAN_ENABLED = 145,
    AGENT_SERVER_TIME_OFFSET = 146,
    AGENT_DEPENDENCY_SCAN_CONFIG_VERSION = 147,
    AGENT_DEPENDENCY_SCAN_ENABLED = 148,
    AGENT_DEPENDENCY_SCAN_PERIOD = 149,
    AGENT_DEPENDENCY_SCAN_COUNT = 150,
    AGENT_DEPENDENCY_REPORT_PERIOD = 151,
    AGENT_DEPENDENCY_SCAN_COUNTER = 152,
    AGENT_SERVER_GUID = 153,
    AGENT_HW_SCAN_CHECKSUM = 154,
    AGENT_WEX_SUBCAPACITY_CHECKSUM = 155,
};

inline constexpr int kAgentFirstValue = 101;
inline constexpr int kAgentLastIntValue = 152;
inline constexpr int kAgentFirstTextValue = 153;
inline constexpr int kAgentLastValue = 155;
inline constexpr int kAgentValueCount = kAgentLastValue - kAgentFirstValue + 1;
inline constexpr int kAgentIntValueCount = kAgentLastIntValue - kAgentFirstValue + 1;

// Key names hold at most 38 characters in a 40-character field; text values
// at most 63 characters.
inline constexpr std::size_t kAgentKeyNameSize = 40;
inline constexpr std::size_t kAgentTextValueSize = 64;

inline constexpr const char* kAgentPropertiesFile = "agent.properties";

// Results: 0 success, 1 failure unless said otherwise.
[[nodiscard]] int initAgentCache();
int closeAgentCache();

[[nodiscard]] int setAgentCacheIntValue(int id, std::int64_t value);
[[nodiscard]] int getAgentCacheIntValue(int id, std::int64_t* value);
// The service time-out for a service call: agent value serviceTimeout held
// to the 16-bit range the call takes (a larger value would wrap negative).
std::int16_t serviceTimeoutForCall();
// Stores at most 63 characters of text.
[[nodiscard]] int setAgentCacheCharValue(int id, const char* text);
// Copies at most size - 1 characters and terminates the buffer.
[[nodiscard]] int getAgentCacheCharValue(int id, char* buffer, int size);

// Rewrites the file from memory (whole, through a temporary file); a failed
// file write is logged, not reported: 0, or 1 for a lock failure.
int writeAllToAgentCache();
// Loads and validates the file: 0 loaded, 1 lock failure, 2 file unusable.
[[nodiscard]] int readAllFromAgentCache();
// One value of a read list: 0 valid, 3 invalid, 1 an id without a key name.
[[nodiscard]] int checkAgentCacheParameter(PropList* list, int id);
// The key name into a kAgentKeyNameSize buffer.
[[nodiscard]] int getAgentPropertiesKeyName(int id, char* buffer);

// Puts the default into one entry without taking its mutex (the caller
// holds it, or no other thread runs yet).
[[nodiscard]] int setAgentCacheDefaultValue(int id);
// Every entry's default, each under its mutex.
[[nodiscard]] int setAgentCacheAllDefaultValues();
// Key names, cleared values, and the entry mutexes (those of a cache started
// before are kept).
[[nodiscard]] int initAllAgentCacheValues();

[[nodiscard]] int lockMutexForParameter(int id);
int unlockMutexForParameter(int id);

}  // namespace wex::agent
