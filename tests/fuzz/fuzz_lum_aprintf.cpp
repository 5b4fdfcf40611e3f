// Message binding over any format (a catalogue text) and typed parameters:
// parameters built from the parsed format so every position gets a value of
// the kind its conversions read, or deliberately of other types, too few or
// too many. A format whose conversions disagree with the parameters must be
// refused; one that agrees must give what the engine gives for the same values.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lumlog/containers.h"
#include "lumlog/cx_printf.h"
#include "lumlog/cx_stringbuff.h"
#include "lumlog/lum_event.h"
#include "lumlog/zel.h"

namespace {

constexpr int kMaxEmittedWidth = 4096;  // wider literal paddings are parsed only

// The kind of value a slot type is read as (one per position may be bound).
enum Kind { kUnused = 0, kInteger, kFloating, kText, kOther, kMixed };

Kind kindOf(std::uint8_t t) {
    switch (t) {
        case CX_ARG_DOUBLE:
        case CX_ARG_LONGDOUBLE:
            return kFloating;
        case CX_ARG_STRING:
            return kText;
        case CX_ARG_WSTRING:
        case CX_ARG_POINTER:
        case CX_ARG_COUNT_INT:
        case CX_ARG_COUNT_SHORT:
        case CX_ARG_COUNT_LONG:
        case CX_ARG_COUNT_LONGLONG:
            return kOther;
        default:
            return kInteger;
    }
}

bool fits(Kind kind, const LumParm& parm) {
    switch (kind) {
        case kUnused:
            return true;
        case kInteger:
            return parm.type == LUM_PARM_BOOL || parm.type == LUM_PARM_CHAR ||
                   parm.type == LUM_PARM_INT || parm.type == LUM_PARM_LONG;
        case kFloating:
            return parm.type == LUM_PARM_FLOAT || parm.type == LUM_PARM_DOUBLE;
        case kText:
            return parm.type == LUM_PARM_STRING && parm.value.stringValue != nullptr;
        default:
            return false;
    }
}

struct ListFree {
    void operator()(LumParmList* list) const { lumIntlFreeParmList(list); }
};
struct TextFree {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
using Text = std::unique_ptr<char, TextFree>;

char kTextA[] = "alpha";
char kTextB[] = "";
char kTextC[] = "\xE2\x82\xAC uro";

LumParm makeParm(LumParmType type, std::uint64_t r, bool small) {
    LumParm p{};
    p.type = type;
    switch (type) {
        case LUM_PARM_BOOL:
        case LUM_PARM_CHAR:
            p.value.byteValue = static_cast<signed char>(small ? r % 64 : r);
            break;
        case LUM_PARM_INT:
        case LUM_PARM_LONG:
            p.value.intValue =
                small ? static_cast<std::int32_t>(r % 201) - 100 : static_cast<std::int32_t>(r);
            break;
        case LUM_PARM_FLOAT:
            p.value.floatValue = static_cast<float>(static_cast<std::int32_t>(r)) / 7.0F;
            break;
        case LUM_PARM_DOUBLE:
            p.value.doubleValue = static_cast<double>(static_cast<std::int64_t>(r)) / 3.0;
            break;
        case LUM_PARM_STRING: {
            char* const texts[] = {kTextA, kTextB, kTextC, nullptr};
            p.value.stringValue = texts[r % 4];
            break;
        }
        default:
            break;
    }
    return p;
}

// The engine's value for a parameter, as the binding is specified to fill it.
CxPrintfValue valueOf(const LumParm& p) {
    CxPrintfValue v{};
    switch (p.type) {
        case LUM_PARM_BOOL:
        case LUM_PARM_CHAR:
            v.integer = p.value.byteValue;
            break;
        case LUM_PARM_INT:
        case LUM_PARM_LONG:
            v.integer = p.value.intValue;
            break;
        case LUM_PARM_FLOAT:
            v.floating = p.value.floatValue;
            break;
        case LUM_PARM_DOUBLE:
            v.floating = p.value.doubleValue;
            break;
        case LUM_PARM_STRING:
            v.pointer = p.value.stringValue;
            break;
        default:
            break;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First byte: bits 0-1 how the parameters are made (0, 1 matching the
    // format, 2 any types, 3 matching but one short); the rest seeds values.
    const int mode = data[0] & 3;
    std::uint64_t state = 0x243F6A8885A308D3ULL ^ (static_cast<std::uint64_t>(data[0]) << 17);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const std::string format = wex::fuzz::asText(data + 1, size - 1);

    CxPrintfLists lists;
    const bool parsed = CxPrintfProcessFmts(format.c_str(), &lists.formats, &lists.slots) == 0;
    std::vector<Kind> kinds(parsed ? static_cast<std::size_t>(lists.slots.count) : 0, kUnused);
    std::vector<bool> starred(kinds.size(), false);
    bool tooWide = false;
    bool wideChar = false;  // %C and %lc convert an integer that may have no character
    auto use = [&](int index, std::uint8_t type) {
        FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < kinds.size());
        Kind& k = kinds[static_cast<std::size_t>(index)];
        const Kind kind = kindOf(type);
        k = (k == kUnused || k == kind) ? kind : kMixed;
    };
    for (int i = 0; parsed && i < lists.formats.count; ++i) {
        const CxPrintfPiece& p = lists.formats.items[i];
        if (p.kind != CX_PIECE_CONVERSION) continue;
        for (int index : {p.widthIndex, p.precIndex}) {
            if (index < 0) continue;
            use(index, CX_ARG_INT);
            starred[static_cast<std::size_t>(index)] = true;
        }
        use(p.argIndex, p.argType);
        tooWide = tooWide || p.width > kMaxEmittedWidth || p.precision > kMaxEmittedWidth;
        wideChar = wideChar || p.argType == CX_ARG_WCHAR;
    }
    if (tooWide) return 0;

    // The parameters.
    std::size_t count = kinds.size() + (next() % 3 == 0 ? 1 : 0);
    if (mode == 3 && count > 0) --count;
    std::unique_ptr<LumParmList, ListFree> list(lumIntlAllocParmList());
    std::vector<LumParm> parms;
    const LumParmType anyType[] = {LUM_PARM_BOOL,   LUM_PARM_INT,  LUM_PARM_LONG,  LUM_PARM_FLOAT,
                                   LUM_PARM_DOUBLE, LUM_PARM_CHAR, LUM_PARM_STRING};
    for (std::size_t i = 0; i < count; ++i) {
        const Kind kind = i < kinds.size() ? kinds[i] : kUnused;
        const bool small = i < starred.size() && starred[i];
        LumParmType type = anyType[next() % 7];
        if (mode != 2) {
            if (kind == kInteger) type = anyType[(next() % 3 == 0) ? 5 : next() % 3];
            if (kind == kFloating) type = (next() & 1) ? LUM_PARM_FLOAT : LUM_PARM_DOUBLE;
            if (kind == kText) type = LUM_PARM_STRING;
        }
        parms.push_back(makeParm(type, next(), small));
        FUZZ_CHECK(lumIntlParmListAppend(list.get(), &parms.back()) == 1);
    }

    // What binding must do: refuse unless every position has a parameter
    // and is read as one kind that its parameter holds.
    bool agrees = parsed && count >= kinds.size();
    for (std::size_t i = 0; agrees && i < kinds.size(); ++i) agrees = fits(kinds[i], parms[i]);
    bool emitFails = false;  // %n: the engine never writes through an argument
    for (int i = 0; parsed && i < lists.formats.count; ++i) {
        emitFails = emitFails || (lists.formats.items[i].kind == CX_PIECE_CONVERSION &&
                                  lists.formats.items[i].conversion == 'n');
    }

    const Text bound(LumAprintf(format.c_str(), list.get()));
    if (!agrees || emitFails) {
        FUZZ_CHECK(bound == nullptr);  // never a text from a disagreeing format
    } else if (bound == nullptr) {
        FUZZ_CHECK(wideChar);  // the only emission failure left
    } else if (std::find(kinds.begin(), kinds.end(), kUnused) == kinds.end()) {
        // The same values through the engine's array form give the same text
        // (the array form refuses a position no conversion names; binding
        // leaves it unread, as a translation may drop a parameter).
        std::vector<CxPrintfValue> values;
        for (std::size_t i = 0; i < kinds.size(); ++i) values.push_back(valueOf(parms[i]));
        values.push_back(CxPrintfValue{});
        CxStringBuff buff{};
        const int n = CxStringBuffPrintfA(nullptr, &buff, format.c_str(), values.data());
        const std::size_t length = std::strlen(bound.get());
        FUZZ_CHECK(static_cast<std::size_t>(n) == length);
        FUZZ_CHECK(length == 0 || std::memcmp(buff.data, bound.get(), length) == 0);
        CxStringBuffDiscard(&buff);
    }

    // One parameter alone, by the given format and by its type's own.
    if (!parms.empty()) {
        const Text one(lumParmToUTF8Str(format.c_str(), &parms[0]));
        const bool oneAgrees =
            parsed && kinds.size() <= 1 && !emitFails && (kinds.empty() || fits(kinds[0], parms[0]));
        if (!oneAgrees) FUZZ_CHECK(one == nullptr);
        if (oneAgrees && !wideChar) FUZZ_CHECK(one != nullptr);
        if (one != nullptr && bound != nullptr) FUZZ_CHECK(std::strcmp(one.get(), bound.get()) == 0);
        const Text own(lumParmToUTF8Str(nullptr, &parms[0]));
        const bool text = parms[0].type == LUM_PARM_STRING;
        FUZZ_CHECK((own != nullptr) == (!text || parms[0].value.stringValue != nullptr));
    }
    return 0;
}
