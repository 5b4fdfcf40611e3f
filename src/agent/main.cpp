// wexagent: the agent daemon and its command-line front end.
#include "agent/daemon/agent_main.h"

int main(int argc, char** argv) {
    return wex::agent::wexagentMain(argc, argv);
}
