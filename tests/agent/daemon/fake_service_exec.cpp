// Service execution as seen by a daemon under test while the service layer
// is not in this tree: every call fails as an unreachable server would.
#include "net/service_exec.h"

int initServices(const Url*, const Proxy*, int64_t, const char*, const char*, const char*) {
    return 1;
}

int changeDefaultSettings(const Url*, const Proxy*, const int64_t*, const char*, const char*,
                          const char*) {
    return 0;
}

void closeServices() {}

int executeService(const Url*, const Proxy*, int, void*, List*, void*, ServiceControlData*,
                   uint16_t) {
    return SCP_CONNECT_ERROR;
}

int retrieveFile(const Url*, const Proxy*, char*, int, uint16_t, int) {
    return SCP_CONNECT_ERROR;
}
