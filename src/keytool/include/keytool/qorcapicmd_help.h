// The help texts of the key tool, by help id.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace wex::keytool {

using QorHelpMap = std::map<int32_t, std::string>;

// Inserts the 34 texts (every help id but 501).
void initCapiHelpMessages(QorHelpMap& map);
// The text for the id, or the empty text.
std::string lookupHelpText(const QorHelpMap& map, int32_t id);

}  // namespace wex::keytool
