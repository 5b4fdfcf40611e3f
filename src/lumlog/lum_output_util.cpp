// Helpers shared by the handler, formatter and filter sources.
#include "lum_output_util.h"

#include "lumlog/cx_stringbuff.h"
#include "lumlog/lum_handler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace lumlog::out {

// Converts texts to a handler's code set, swaps owned text fields and scans property texts
// strictly. The scanners give a value only when the whole text is one, and the 32-bit scan narrows
// the result of the 64-bit scan.
OwnedText convertForFile(const LumFileHandlerVars* vars, OwnedText text) {
    if (!text || vars->codeSet == nullptr) return text;
    CxStringBuff buff{};
    if (CxStringBuffAppendStr(&buff, text.get()) == 0 ||
        CxStringBuffChangeFromUTF8(vars->codeSet, &buff) == 0) {
        CxStringBuffDiscard(&buff);
        return text;
    }
    return OwnedText(CxStringBuffTakeStr(&buff));
}

bool replaceText(char*& field, const char* value) {
    char* copy = nullptr;
    if (value != nullptr) {
        copy = ZelStringDup(value);
        if (copy == nullptr) return false;
    }
    // The old text is freed only once the copy exists, so a failed allocation leaves field as it
    // was, and value may even point into field.
    ZelMemoryFree(field);
    field = copy;
    return true;
}

std::optional<std::int64_t> scanInt64(const char* text) {
    if (text == nullptr) return std::nullopt;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '\0') return std::nullopt;
    // strtoll reports overflow through errno but does not clear it, so a stale ERANGE would reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // "12 " is accepted, "12x" is not.
    if (*end != '\0') return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::int32_t> scanInt32(const char* text) {
    const auto value = scanInt64(text);
    // 2147483648 scans as 64 bits but gives nothing here instead of wrapping.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<bool> scanBool(const char* text) {
    if (text == nullptr) return std::nullopt;
    if (ZelStringICmp(text, "true") == 0) return true;
    if (ZelStringICmp(text, "false") == 0) return false;
    return std::nullopt;
}

}  // namespace lumlog::out
