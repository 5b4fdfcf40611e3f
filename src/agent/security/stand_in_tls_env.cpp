// Placeholder for the TLS environments, which replace it: the toolkit is not
// started and there is no client certificate.
#include <cstring>

#include "security/tls_env.h"

namespace {

void copyText(const char* text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    std::strncpy(buffer, text, static_cast<std::size_t>(size) - 1);
    buffer[size - 1] = '\0';
}

}  // namespace

int getQorvexStatus() {
    return QORVEX_NOT_WORKING;
}

int getQorvexInfo(int* status, char* version, int size, int* caStart, int* caEnd) {
    if (status != nullptr) *status = QORVEX_NOT_WORKING;
    copyText("-1", version, size);
    if (caStart != nullptr) *caStart = 0;
    if (caEnd != nullptr) *caEnd = 0;
    return QORVEX_NOT_WORKING;
}

int getClientCertInfo(int* present, int64_t* agentId, char* organization, int size, int* start,
                      int* end) {
    if (present != nullptr) *present = 0;
    if (agentId != nullptr) *agentId = 0;
    copyText("", organization, size);
    if (start != nullptr) *start = 0;
    if (end != nullptr) *end = 0;
    return 0;
}
