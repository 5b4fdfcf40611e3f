#!/bin/sh
# Makes the tool set's library directory known to the loader of this host.
NYX_HOME="$(NYX_DestinationDir)"
CONFIG_ROOT="$(NYX_ConfigRootDirectory)"
echo "$NYX_HOME/bin" > "$CONFIG_ROOT/config/nyx_lib.path"
