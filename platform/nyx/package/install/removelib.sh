#!/bin/sh
# Undoes createlib.sh.
CONFIG_ROOT="$(NYX_ConfigRootDirectory)"
rm -f "$CONFIG_ROOT/config/nyx_lib.path"
