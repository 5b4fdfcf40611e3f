// The plug-in cycle of an agent the server does not know.
#pragma once

namespace wex::agent {

// Once per plug-in cycle: resets the agent state, writes the agent values
// and schedules a plug-in in three seconds.
void pluginUnknownAgent();

}  // namespace wex::agent
