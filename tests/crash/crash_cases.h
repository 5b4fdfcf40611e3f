// What the crash-write driver and its walks agree on: file names, the key
// database password and the configuration the store must accept.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace crash {

inline constexpr char kConfFile[] = "wexagent.ini";
inline constexpr char kPropFile[] = "state.properties";
inline constexpr char kLumlogFile[] = "wexlog.properties";
inline constexpr char kKeyDbFile[] = "key.kdb";
inline constexpr char kStashFile[] = "key.sth";
inline constexpr char kCertFile[] = "added.der";
inline constexpr char kSourceDbFile[] = "source.kdb";
inline constexpr char kDbPassword[] = "crash walk password";

// Every key a load in mode 3 checks, valid; userdata1 is left out so that a
// change of it appends a line.
inline const std::vector<std::pair<std::string, std::string>> kConfKeys = {
    {"agent_version", "7.5.0.10"},
    {"agentid", "1234567890"},
    {"scan_group", "Group A"},
    {"organization", "Org"},
    {"server", "srv.example"},
    {"port", "9988"},
    {"path", "/wex"},
    {"security_level", "1"},
    {"secure_port", "9999"},
    {"client_auth_secure_port", "9977"},
    {"fips_enabled", "n"},
    {"use_proxy", "n"},
    {"proxy", "none"},
    {"proxy_port", "3128"},
    {"trace_level", "MIN"},
    {"trace_size", "1000000"},
    {"trace_files", "6"},
    {"msglog_size", "1000000"},
    {"msglog_files", "6"},
    {"agent_base_dir", "/opt/wex"},
    {"agent_base_data_dir", "/var/wex"},
    {"morvel_common_dir", "/var/morvel"},
    {"agent_temp_dir", "/tmp/wex"},
};

}  // namespace crash
