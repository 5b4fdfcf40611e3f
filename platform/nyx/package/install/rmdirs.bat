@echo off
rem Removes the tool set's directories below the machine-wide common directory.
set COMMON_DIR="$(MorvelCommonDir)"
rmdir %COMMON_DIR%\NYX\logs %COMMON_DIR%\NYX
