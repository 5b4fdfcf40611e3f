#!/bin/sh
# Removes the tool set's directories below the machine-wide common directory.
COMMON_DIR="$(MorvelCommonDir)"
rmdir "$COMMON_DIR/NYX/logs" "$COMMON_DIR/NYX" 2>/dev/null
exit 0
