// Text services: UCS-2 wide strings, character classes and case.
#include "pon/wchar.h"

std::size_t pon_wcslen(const pon_wchar_t* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
