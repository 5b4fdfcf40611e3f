// Text services Pon: code-set handles, conversions, locale names, wide and
// multibyte strings, dates, formatted printing, message catalogues.
#pragma once

#include "pon/catalog.h"
#include "pon/convert.h"
#include "pon/handle.h"
#include "pon/locale.h"
#include "pon/mbstring.h"
#include "pon/print.h"
#include "pon/time.h"
#include "pon/wchar.h"
