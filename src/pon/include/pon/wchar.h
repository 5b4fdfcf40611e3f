// Text services: UCS-2 wide strings, character classes and case.
#pragma once

#include <cstddef>

#include "pon/handle.h"

std::size_t pon_wcslen(const pon_wchar_t* s);
