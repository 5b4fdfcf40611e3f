// Calls of the daemon's start and clone clean-up into modules still
// to come; each declaration moves to its module's header when the module
// replaces its placeholder in stand_in_daemon.cpp.
#pragma once

#include <cstddef>

namespace wex::agent {

// Schedules the Plug In command seconds from now: 0, or -1.
int schedulePlugin(int seconds);

// Clone clean-up: the cache and upload files (0 done), then the logs and
// first-failure data.
[[nodiscard]] int deleteCacheUploadFiles();
void deleteLogAndFfdcFiles();

}  // namespace wex::agent
