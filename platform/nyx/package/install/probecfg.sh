#!/bin/sh
# Runs the tool set's configuration program with its libraries.
NYX_HOME="$(NYX_DestinationDir)"
LD_LIBRARY_PATH="$NYX_HOME/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH
exec "$NYX_HOME/bin/probecfg" "$@"
