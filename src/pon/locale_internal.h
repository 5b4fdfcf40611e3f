// Text services: the locale module's internal seam, so tests can watch which
// operating-system locale names the setlocale front end tries.
#pragma once

namespace pon::detail {

using setlocale_fn = char* (*)(int category, const char* name);

// The function pon_setlocale asks the operating system through (std::setlocale
// unless replaced). Returns the previous one; null restores std::setlocale.
setlocale_fn set_setlocale_function(setlocale_fn fn);

}  // namespace pon::detail
