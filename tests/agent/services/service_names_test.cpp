// The service protocol's name tables: service names, ScpCode texts, the
// HTTP-to-ScpCode mapping and the file names of downloads, scanner output
// and upload parts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/services/comm_service.h"
#include "net/http_client.h"
#include "agent/services/service_exec.h"

namespace {

// The position in the table is the service identifier, so SelfUpdate has to stay at 12 and
// Download File at 26. An entry added or dropped in the middle shifts all later names.
TEST(ServiceNamesTest, ServiceNamesByIdentifier) {
    // The array has kServiceCount elements: a larger count leaves empty strings at the end, and a
    // count below the 27 texts does not compile.
    const std::string expected[wex::agent::kServiceCount] = {
        "",         "Ping", "Plugin", "Download Catalog", "Send Parameters", "", "",
        "Upload Unknown Files", "Download Parameters", "Download System Info",
        "Download Division Info", "", "SelfUpdate", "", "", "", "", "", "",
        "Upload Inventory", "Upload HW Scan", "", "Upload Remote Inventory",
        "Download Remote Inventory", "Upload Native Inventory", "Upload Data", "Download File",
    };
    for (int id = 0; id < wex::agent::kServiceCount; ++id)
        EXPECT_EQ(wex::agent::servicesNames[id], expected[id]) << id;
}

TEST(ServiceNamesTest, ScpMessagesAndHttpCodes) {
    struct Case {
        int code;
        const char* message;
    };
    // The rows probe both ends of the table. Code 8 has the last real text, 9 and 12 still give an
    // empty one, and from 13 on, as for -1, the lookup answers with the unknown-error text.
    const Case messages[] = {
        {0, "Scp: Service OK"},        {1, "Scp: Connect error"},
        {2, "Scp: HTTP error"},        {3, "Scp: I/O error"},
        {4, "Scp: Data format error"}, {5, "Scp: Protocol not supported"},
        {6, "Scp: Internal error"},    {7, "Scp: Service redirected OK"},
        {8, "Scp: Processing error"},  {9, ""},  // the empty texts after the last code
        {12, ""},                      {13, "Scp: Unknown error"},
        {-1, "Scp: Unknown error"},    {1000, "Scp: Unknown error"},
    };
    for (const Case& c : messages) EXPECT_STREQ(getScpMessage(c.code), c.message) << c.code;

    struct Mapping {
        int http;
        int scp;
    };
    // Success and five error codes each have their own counterpart. Other values, such as 7 or -1,
    // must end as SCP_INTERNAL_ERROR and never as success.
    const Mapping mappings[] = {
        {HTTP_OK, SCP_OK},
        {HTTP_PROTOCOL_NOT_SUPPORTED, SCP_PROTOCOL_NOT_SUPPORTED},
        {HTTP_INTERNAL_ERROR, SCP_INTERNAL_ERROR},
        {HTTP_CONNECT_ERROR, SCP_CONNECT_ERROR},
        {HTTP_IO_ERROR, SCP_IO_ERROR},
        {HTTP_DATA_FORMAT_ERROR, SCP_DATA_FORMAT_ERROR},
        {HTTP_REDIRECTION, SCP_INTERNAL_ERROR},  // above 5, redirection included
        {7, SCP_INTERNAL_ERROR},
        {-1, SCP_INTERNAL_ERROR},
    };
    for (const Mapping& m : mappings) EXPECT_EQ(getScpCodeByHttpCode(m.http), m.scp) << m.http;
}

TEST(ServiceNamesTest, FileNameTablesByType) {
    using Lookup = int (*)(int, char*);
    // The columns are independent: type 4 has a download name but no output name, and type 6 is
    // the reverse. A null therefore concerns one lookup, not the type as a whole.
    struct Case {
        int type;
        const char* downloaded;  // null: unknown type
        const char* output;
        const char* content;
    };
    const Case cases[] = {
        {0, "wex_hw_config_", "wex_hw_", "HW Scan"},
        {1, "wex_fullhw_config_", "wex_fullhw_", "Full HW Scan"},
        {2, "wex_local_sw_config_", "wex_local_sw_", "SW Scan"},
        {3, "wex_remote_sw_config_", "wex_remote_sw_", "Remote SW Scan"},
        {4, "wex_use_config_", nullptr, nullptr},
        {5, "catalog_", nullptr, nullptr},
        {6, nullptr, "wex_use_", "Use Scan"},
        {7, "wex_dep_config_", nullptr, nullptr},
        {8, nullptr, nullptr, nullptr},
        {9, nullptr, "wex_dep_", "Dependency Scan"},
        {10, nullptr, nullptr, nullptr},
        {-1, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The three lookups share one signature, so a single loop can hold them all to the same
        // contract for result code, text and clearing.
        const std::pair<Lookup, const char*> lookups[] = {
            {getDownloadedFileName, c.downloaded},
            {getNyxOutputFileBaseName, c.output},
            {getUploadFileServiceContentName, c.content},
        };
        for (const auto& [lookup, expected] : lookups) {
            char buffer[kScpNameBufferSize];
            // Filling with 'x' makes untouched bytes visible. Without it the check of the last
            // byte could pass by chance on stack memory that happened to be zero.
            std::memset(buffer, 'x', sizeof buffer);
            EXPECT_EQ(lookup(c.type, buffer), expected != nullptr ? SCP_OK : SCP_INTERNAL_ERROR)
                << c.type;
            EXPECT_STREQ(buffer, expected != nullptr ? expected : "") << c.type;
            EXPECT_EQ(buffer[kScpNameBufferSize - 1], '\0') << "the whole buffer is cleared";
        }
    }
}

}  // namespace
