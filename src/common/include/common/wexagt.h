// The agent's message catalogue: the built-in default texts of set 2, looked
// up by number and issued through the logging toolkit, and the code-set
// handles the process keeps once localisation has started.
#pragma once

#include <array>

#include "pon/handle.h"

// Catalogue name and set of the agent's messages.
inline constexpr const char* kWexagtCatalog = "wexagt";
inline constexpr int kWexagtSet = 2;
inline constexpr int kWexagtSize = 135;

// Message numbers used by the common layer.
inline constexpr int kMsgUnmatchedQuotes = 70;  // HALVO065E

// Entry 0 is the catalogue name; entry n the default text of message n
// (empty where no default text is known here).
extern const std::array<const char*, kWexagtSize> wexagt;

// Null until localisation starts; a null handle means the host's default
// code set to the text services.
extern pon_cs_t default_codeset;
extern pon_cs_t utf8_codeset;
