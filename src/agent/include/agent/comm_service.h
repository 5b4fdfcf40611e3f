// One service call to the management server, as the agent core makes it.
#pragma once

#include <cstdint>

namespace wex::agent {

struct ServerRecord;

// Service ids the agent core calls.
enum ServiceId : int {
    SERVICE_PING = 1,
    SERVICE_PLUGIN = 2,
    SERVICE_DOWNLOAD_PARAMETERS = 8,
    SERVICE_SELF_UPDATE = 12,
    SERVICE_UPLOAD_DATA = 25,
    SERVICE_DOWNLOAD_FILE = 26,
};

// Results the agent core tells apart.
enum ServiceResult : int {
    SERVICE_OK = 0,
    SERVICE_CONNECTION_FAILED = 1,
    SERVICE_FAILED = 2,
    SERVICE_CLOCK_SET = 8,
    SERVICE_PING_NOT_NEEDED = 16,
    SERVICE_PLUG_IN_AGAIN = 17,
};

// server: null for the configured server. For a Ping the payload is a
// pointer to an int pingNeeded; with 0 the call answers 16 at once.
int ctrlCommService(ServerRecord* server, int serviceId, void* payload, void* answer,
                    std::int16_t timeout);

}  // namespace wex::agent
