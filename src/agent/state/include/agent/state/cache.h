// Start and end of the agent's two state caches (agent values and commands).
#pragma once

namespace wex::agent {

// Starts the agent values cache, then the commands cache: 0, or 1.
[[nodiscard]] int createCache();
// Writes both cache files and closes both caches; the result of the last close.
int deleteCache();
// Read only: this process reads the cache files and never writes them (the
// command listing, while a daemon may own them).
void setCacheFilesReadOnly(bool readOnly);

}  // namespace wex::agent
