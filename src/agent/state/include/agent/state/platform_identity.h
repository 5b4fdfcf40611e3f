// The identity of the platform this agent is built for, as the server and
// the scanner tools know it. Every request that names the platform, and the
// catalogue the local scan uses, takes it from here.
#pragma once

#include "agent/state/prop_agent.h"

namespace wex::agent {

// The catalogue platform of the local software scan (its directory below
// the scanner directory has the same name).
inline constexpr const char kLocalCatalogPlatform[] = "Linux";
// The agent values that hold the local catalogue's version and hash.
inline constexpr int kLocalCatalogMajorId = AGENT_CATALOG_MAJOR_VERSION_LINUX;
inline constexpr int kLocalCatalogMinorId = AGENT_CATALOG_MINOR_VERSION_LINUX;
inline constexpr int kLocalCatalogHashId = AGENT_CATALOG_HASH_LINUX;
// The operating system's name, and the name with the architecture, the
// agent reports in its plug-in, download and self-update requests.
inline constexpr const char kAgentOsName[] = "Linux";
#if defined(__x86_64__)
inline constexpr const char kAgentOsArch[] = "Linux_x86_64";
#else
#error "the agent's architecture name is not known for this platform"
#endif

}  // namespace wex::agent
