// The setup program installs the agent's own boot service: one init script
// and one set of links, whoever makes them.
#include "wexsetup/boot_service.h"

#include "agent/boot/boot_service.h"

namespace wex::setup {

int setAsService(const char* program, const char* dir) {
    return wex::agent::setAsService(program, dir);
}

}  // namespace wex::setup
