// Walking paths below an installation directory without following links.
#pragma once

#include <string>
#include <string_view>

namespace wex::nyxinst {

class Installer;

// Doubled '/' collapsed and a trailing '/' dropped ("/" stays).
std::string normalisedPath(std::string_view path);
// Whether path lies strictly below dir; both normalised.
bool isBelow(std::string_view path, std::string_view dir);
// The installer's home (normalised) when path lies at or below it, else fallback.
std::string boundaryFor(const Installer& installer, std::string_view path,
                        std::string_view fallback = {});
// Whether every component of path strictly below root is a directory and no
// link; the last may be any other kind but a link when lastMayBeFile. Both
// normalised; true when root is empty or path does not lie below it.
bool linkFreeBelow(std::string_view root, std::string_view path, bool lastMayBeFile);
// Whether an entry name (the part after the package prefix) is safe to join
// to a target: no ".." component and no control character.
bool isSafeEntryName(std::string_view name);

}  // namespace wex::nyxinst
