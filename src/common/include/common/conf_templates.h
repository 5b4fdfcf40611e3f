// Writers of the configuration program: a fresh wexagent.ini from a record of
// every parameter, and the component-filtering section of wexlog.properties.
#pragma once

#include <cstdint>

inline constexpr int kConfTextSize = 1024;
inline constexpr int kConfLongTextSize = 4096;
inline constexpr int kConfFlagSize = 5;
inline constexpr int kConfShortTextSize = 8;
inline constexpr int kFileNameCount = 15;
inline constexpr int kFileNameSize = 20;

// Names of the agent's files; the first five are set, the rest empty.
extern const char filenames[kFileNameCount][kFileNameSize];

// Every parameter of wexagent.ini, in the record's fixed order.
struct MainConfFileParams {
    char agent_version[kConfTextSize];
    int64_t agentid;
    char scan_group[kConfTextSize];
    char server[kConfTextSize];
    int32_t port;
    int32_t secure_port;
    int32_t client_auth_secure_port;
    int32_t security_level;
    char fips_enabled[kConfFlagSize];
    char path[kConfTextSize];
    char organization[kConfTextSize];
    char use_proxy[kConfFlagSize];
    char proxy[kConfTextSize];
    int32_t proxy_port;
    char morvel_common_dir[kConfTextSize];
    int32_t trace_size;
    char trace_level[kConfShortTextSize];
    int32_t trace_files;
    int32_t msglog_size;
    int32_t msglog_files;
    char agent_base_dir[kConfTextSize];
    char agent_base_data_dir[kConfTextSize];
    char agent_temp_dir[kConfTextSize];
    char scan_exclude_dirs[kConfLongTextSize];
    char userdata1[kConfLongTextSize];
    char userdata2[kConfLongTextSize];
    char userdata3[kConfLongTextSize];
    char assume_auto_fs[kConfShortTextSize];
    char dsd_enabled[kConfShortTextSize];
    char private_nyx_path[kConfTextSize];
};

// One logger property of the component-filtering section; a disabled entry
// is written commented out.
struct LogFilterEntry {
    char key[kConfTextSize];
    char value[kConfTextSize];
    int32_t enabled;
};

// Writes dir + "wexagent.ini" (dir ends with "/"), creating dir when missing
// and replacing the file. 1 written; 0 when the directory or file cannot be
// made, or when a value holds a line break (it would start a key of its own).
[[nodiscard]] int writeMainConfFile(const char* dir, MainConfFileParams params);
// Appends the component-filtering section to dir + "wexlog.properties". 1,
// or 0 (also when an entry holds a line break).
[[nodiscard]] int writeLumlogConfFile(const char* dir, const LogFilterEntry* entries, int count);
