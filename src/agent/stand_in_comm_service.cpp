// Placeholder for the service call to the management server; server
// communication replaces it. Without it no request reaches a server.
#include "agent/comm_service.h"

namespace wex::agent {

int ctrlCommService(ServerRecord* /*server*/, int serviceId, void* payload, void* /*answer*/,
                    std::int16_t /*timeout*/) {
    if (serviceId == SERVICE_PING && payload != nullptr && *static_cast<int*>(payload) == 0)
        return SERVICE_PING_NOT_NEEDED;
    return SERVICE_CONNECTION_FAILED;
}

}  // namespace wex::agent
