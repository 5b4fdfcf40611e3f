// Helpers shared by the handler, formatter and filter sources: owned library
// texts, property scanning and the library's own reports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "lumlog/lum_event.h"
#include "lumlog/zel.h"

struct LumFileHandlerVars;

namespace lumlog::out {

struct ZelFree {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
// A text the library allocated, freed with ZelMemoryFree.
using OwnedText = std::unique_ptr<char, ZelFree>;

// The text converted for a file handler's file, when the handler has a code
// set; a text that cannot be converted is written as UTF-8 rather than lost.
OwnedText convertForFile(const LumFileHandlerVars* vars, OwnedText text);

// Replaces an owned text field with a copy of value (none stays none).
bool replaceText(char*& field, const char* value);

// Decimal integers as the typed property readers scan them: optional blanks
// and sign, digits; anything else (or overflow) gives nothing.
std::optional<std::int64_t> scanInt64(const char* text);
std::optional<std::int32_t> scanInt32(const char* text);
// "true" / "false" in any case.
std::optional<bool> scanBool(const char* text);

// The row text of a library message.
inline const char* msgText(int number) {
    const char* text = lumMsgText(number);
    return text != nullptr ? text : "";
}

}  // namespace lumlog::out
