// Text services: what the table loader needs of the GB18030 converters.
#pragma once

#include <cstddef>

namespace pon::detail {

// True when every start, index entry and value list of a GB18030 table's
// section lies inside the table image.
bool gb18030_section_ok(const unsigned char* image, std::size_t size);

}  // namespace pon::detail
