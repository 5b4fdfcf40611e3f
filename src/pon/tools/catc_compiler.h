// Message catalogue compiler: X/Open message source to the binary catalogue
// of pon_catopen, as a library so that the compiler's parser can be driven
// in-process (tests, fuzzing) as well as by poncatc.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace pon::catc {

using Set = std::map<std::int32_t, std::string>;    // message number -> text
using Catalogue = std::map<std::int32_t, Set>;      // set number -> messages

// Adds one source to cat (later sources override earlier ones). On a fault,
// false with "NAME:LINE: what" in error; cat then holds the source read so
// far and must not be written.
[[nodiscard]] bool compileSource(std::istream& in, const std::string& name, Catalogue& cat,
                                 std::string& error);

// The catalogue file's image; false with the reason for a catalogue without
// sets or one beyond the 32-bit offsets.
[[nodiscard]] bool layoutCatalogue(const Catalogue& cat, std::vector<char>& image,
                                   std::string& error);

}  // namespace pon::catc
