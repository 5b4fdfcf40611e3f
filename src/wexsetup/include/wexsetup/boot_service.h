// The agent's boot-service installation as the setup program calls it.
#pragma once

namespace wex::setup {

// Installs the boot-service script for program in dir (ending with "/"):
// 1 written, 0 failure.
[[nodiscard]] int setAsService(const char* program, const char* dir);

}  // namespace wex::setup
