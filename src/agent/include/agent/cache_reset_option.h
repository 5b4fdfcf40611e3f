// The front end's scanner-cache reset, also run before a synchronous
// software scan.
#pragma once

namespace wex::agent {

// Resets the file-system scanner's cache: 0, or 7 when the reset failed.
int execResetNyxcache();

}  // namespace wex::agent
