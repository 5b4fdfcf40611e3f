// Placeholder of the boot-service installation until the agent core's lands:
// it reports success and writes nothing.
#include "setup_trace.h"
#include "wexsetup/boot_service.h"

namespace wex::setup {

int setAsService(const char* program, const char* dir) {
    SETUP_TRACE("Boot service for %s%s: not installed by this build", dir, program);
    return 1;
}

}  // namespace wex::setup
