// Calls of the daemon's start, stop and clone clean-up into modules still
// to come; each declaration moves to its module's header when the module
// replaces its placeholder in stand_in_daemon.cpp.
#pragma once

#include <cstddef>

namespace wex::agent {

// Scanner tool set: the tool directory from private_nyx_path or the
// registry (0 ok, 1 failure); the registry's path into buffer (non-zero
// when found); one scan and its staging (1 done, 4 nothing to upload,
// 13 prerequisite missing, 0 failure); a stop request to a running
// asynchronous software scan.
[[nodiscard]] int initNyxinfo();
[[nodiscard]] int getNyxIni(char* buffer, int size);
[[nodiscard]] int runNyxtask(int type, int force);
void dovScanInventoryCommandStop();

// Schedules the Plug In command seconds from now: 0, or -1.
int schedulePlugin(int seconds);

// Clone clean-up: the cache and upload files (0 done), then the logs and
// first-failure data.
[[nodiscard]] int deleteCacheUploadFiles();
void deleteLogAndFfdcFiles();

}  // namespace wex::agent
