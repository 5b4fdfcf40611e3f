# Sourced by run-local and soak: the agent's installation in the build tree's
# system root, the management server on a loopback port and the agent's
# configuration pointing at it. Needs top, build and root set.
base=$root/opt/wexagent
common=$root/var/hollix/morvel/common

# Configuration and logging in the root's /etc, installation and data
# directory, toolkit libraries and message catalogue; the scanner tool set
# (our stand-in tools) registered as the installer would, and the default
# hardware-scan configurations installed with the agent.
local_agent_install() {
    mkdir -p "$root/etc" "$base/qorvex" "$base/nls" "$common" "$root/tmp/ulvo"
    chmod 700 "$root/tmp/ulvo"
    ln -sfn "$build/qorvex/lib" "$base/qorvex/lib"
    ln -sfn "$build/qorvex/private_checkinstall" "$base/qorvex/private_checkinstall"
    cp -r "$build/nls/." "$base/nls/"
    sed "s|/var/hollix/morvel/common|$common|g" "$top/src/common/config/wexlog.properties" \
        >"$root/etc/wexlog.properties"
    mkdir -p "$root/etc/nyx" "$base/scanner_default"
    printf 'NYX_HomeDirectory=%s\nNYX_Version=local\n' "$build/nyx" >"$root/etc/nyx/nyx.ini"
    cp "$top/platform/nyx/config/"*.xml "$base/scanner_default/"
}

# The management server answering from directory $1 and keeping every request
# in $2, until its standard input closes (close_mgmt_server). Sets server_pid
# and port.
start_mgmt_server() {
    rm -rf "$2"
    coproc server { "$build/bin/wex_mgmt_server" --answers "$1" --store "$2"; }
    server_pid=$server_PID
    read -r _ port <&"${server[0]}"
    for _ in tls mtls proxy; do read -r _ _ <&"${server[0]}"; done
}

# Ends the server and prints what it received.
close_mgmt_server() {
    exec {server[1]}>&-
    cat <&"${server[0]}"
    wait "$server_pid" || true
}

# The agent's configuration for the server on $port; a fresh agent, with no
# cached state from an earlier run.
write_agent_ini() {
    cat >"$root/etc/wexagent.ini" <<INI
agent_version=7.5.0.119
agentid=%AGENT_ID
scan_group=Default
organization=Local
server=127.0.0.1
port=$port
path=/agent
security_level=0
secure_port=9999
client_auth_secure_port=9977
fips_enabled=n
use_proxy=n
proxy=none
proxy_port=3128
trace_level=MIN
trace_size=1048576
trace_files=6
msglog_size=1048576
msglog_files=6
agent_base_dir=$base
agent_base_data_dir=$base
morvel_common_dir=$common
agent_temp_dir=$root/tmp/ulvo
assume_auto_fs=none
dsd_enabled=n
INI
    rm -rf "$base/cache" "$base/upload" "$base/scanner"
}
