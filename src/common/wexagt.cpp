// Default texts of the agent's message catalogue.
#include "common/wexagt.h"

namespace {

constexpr std::array<const char*, kWexagtSize> makeTable() {
    std::array<const char*, kWexagtSize> t{};
    for (auto& entry : t) entry = "";
    t[0] = kWexagtCatalog;
    t[kMsgUnmatchedQuotes] =
        "HALVO065E Not matching double quotes were found for the key. %1$s. This is an error.\n";
    return t;
}

}  // namespace

const std::array<const char*, kWexagtSize> wexagt = makeTable();

pon_cs_t default_codeset = nullptr;
pon_cs_t utf8_codeset = nullptr;
