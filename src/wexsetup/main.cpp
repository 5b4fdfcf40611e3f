// wexsetup: writes the agent's configuration and deploys it.
#include "wexsetup/deploy.h"

int main(int argc, char** argv) {
    return wex::setup::wexsetupMain(argc, argv);
}
