// A configuration the store accepts, shared by the tests that load one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace conf_fixture {

// A file every check of mode 3 accepts; keys 23..29 are left out.
inline const std::vector<std::pair<std::string, std::string>> kBaseKeys = {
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

}  // namespace conf_fixture
