// Typed message parameters: copying, comparing, and formatting them through
// the printf engine with positional conversions.
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "chain.h"
#include "lumlog/cx_printf.h"
#include "lumlog/cx_stringbuff.h"
#include "lumlog/lum_event.h"
#include "lumlog/zel.h"

namespace {

bool isIntegerSlot(std::uint8_t type) {
    switch (type) {
        case CX_ARG_INT:
        case CX_ARG_SHORT:
        case CX_ARG_LONG:
        case CX_ARG_LONGLONG:
        case CX_ARG_INTMAX:
        case CX_ARG_UINT:
        case CX_ARG_USHORT:
        case CX_ARG_ULONG:
        case CX_ARG_ULONGLONG:
        case CX_ARG_UINTMAX:
        case CX_ARG_CHAR:
        case CX_ARG_UCHAR:
        case CX_ARG_WCHAR:
        case CX_ARG_SSIZE:
        case CX_ARG_SIZE:
        case CX_ARG_PTRDIFF:
            return true;
        default:
            return false;
    }
}

// Fills one argument slot from a parameter; false when the parameter's type
// does not suit the C type the conversion reads (a text pointer slot meeting
// a number would be read as an address).
bool fillSlot(CxPrintfArg& slot, const LumParm& parm) {
    if (slot.type == CX_ARG_NONE) return true;  // a position no conversion reads
    std::int64_t integer = 0;
    switch (parm.type) {
        case LUM_PARM_BOOL:
        case LUM_PARM_CHAR:
            integer = parm.value.byteValue;
            break;
        case LUM_PARM_INT:
        case LUM_PARM_LONG:
            integer = parm.value.intValue;
            break;
        case LUM_PARM_FLOAT:
        case LUM_PARM_DOUBLE:
            if (slot.type != CX_ARG_DOUBLE && slot.type != CX_ARG_LONGDOUBLE) return false;
            slot.value.floating =
                parm.type == LUM_PARM_FLOAT ? parm.value.floatValue : parm.value.doubleValue;
            return true;
        case LUM_PARM_STRING:
            if (slot.type != CX_ARG_STRING || parm.value.stringValue == nullptr) return false;
            slot.value.pointer = parm.value.stringValue;
            return true;
        default:
            return false;
    }
    if (!isIntegerSlot(slot.type)) return false;
    // The parameter's own value: each conversion of the position reads it at
    // its own width (%1$lld|%1$u of -5 gives -5|4294967291).
    slot.value.integer = integer;
    return true;
}

// The kind of value a slot type is read as. The binding stores one value per
// position, so every conversion of a position must read the same kind; the
// integer types share one (each reads the stored integer at its own width).
enum class ValueKind { kNone, kInteger, kFloating, kText, kWideText, kOther };

ValueKind kindOf(std::uint8_t type) {
    if (isIntegerSlot(type)) return ValueKind::kInteger;
    switch (type) {
        case CX_ARG_NONE:
            return ValueKind::kNone;
        case CX_ARG_DOUBLE:
        case CX_ARG_LONGDOUBLE:
            return ValueKind::kFloating;
        case CX_ARG_STRING:
            return ValueKind::kText;
        case CX_ARG_WSTRING:
            return ValueKind::kWideText;
        default:
            return ValueKind::kOther;  // pointers of %p and %n
    }
}

// False when a position is read as two kinds (%1$s%1$d, %1$ls%1$s, a '*' width
// that is also a text): the slot keeps only the last type, so the other
// conversion would read an integer as an address or narrow text as wide.
bool positionsAgree(const CxPrintfFmtList& formats, const CxPrintfArgList& slots) {
    auto agrees = [&](int index, std::uint8_t type) {
        return index < 0 ||
               (index < slots.count && kindOf(slots.items[index].type) == kindOf(type));
    };
    for (int i = 0; i < formats.count; ++i) {
        const CxPrintfPiece& piece = formats.items[i];
        if (piece.kind != CX_PIECE_CONVERSION) continue;
        if (!agrees(piece.argIndex, piece.argType) || !agrees(piece.widthIndex, CX_ARG_INT) ||
            !agrees(piece.precIndex, CX_ARG_INT)) {
            return false;
        }
    }
    return true;
}

// Formats parms[0..count) with format; none on any parse, type or emit failure.
char* formatParms(const char* format, const LumParm* const* parms, int count) {
    CxPrintfLists lists;
    if (CxPrintfProcessFmts(format, &lists.formats, &lists.slots) != 0) return nullptr;
    if (!positionsAgree(lists.formats, lists.slots)) return nullptr;
    for (int i = 0; i < lists.slots.count; ++i) {
        if (i >= count || parms[i] == nullptr) return nullptr;
        if (!fillSlot(lists.slots.items[i], *parms[i])) return nullptr;
    }
    CxStringBuff buff{};
    int error = 0;
    cxPrintfEmitAll(nullptr, &buff, &lists.formats, &lists.slots, &error);
    char* text = CxStringBuffTakeStr(&buff);
    if (error != 0) {
        ZelMemoryFree(text);
        return nullptr;
    }
    return text != nullptr ? text : ZelStringDup("");
}

const char* defaultFormat(LumParmType type) {
    switch (type) {
        case LUM_PARM_BOOL:
        case LUM_PARM_CHAR:
            return "%c";
        case LUM_PARM_INT:
        case LUM_PARM_LONG:
            return "%d";
        case LUM_PARM_FLOAT:
        case LUM_PARM_DOUBLE:
            return "%f";
        case LUM_PARM_STRING:
            return "%s";
        default:
            return nullptr;
    }
}

}  // namespace

LumParm* LumCopyParm(const LumParm* parm) {
    if (parm == nullptr) return nullptr;
    auto* copy = static_cast<LumParm*>(ZelMemoryCalloc(1, sizeof(LumParm)));
    if (copy == nullptr) return nullptr;
    copy->type = parm->type;
    switch (parm->type) {
        case LUM_PARM_BOOL:
        case LUM_PARM_CHAR:
        case LUM_PARM_INT:
        case LUM_PARM_LONG:
        case LUM_PARM_FLOAT:
        case LUM_PARM_DOUBLE:
            copy->value = parm->value;
            break;
        case LUM_PARM_STRING:
            if (parm->value.stringValue != nullptr) {
                copy->value.stringValue = ZelStringDup(parm->value.stringValue);
                if (copy->value.stringValue == nullptr) {
                    ZelMemoryFree(copy);
                    return nullptr;
                }
            }
            break;
        default:
            break;  // an unknown type carries no value
    }
    return copy;
}

void LumFreeParm(LumParm* parm) {
    if (parm == nullptr) return;
    if (parm->type == LUM_PARM_STRING) ZelMemoryFree(parm->value.stringValue);
    ZelMemoryFree(parm);
}

int LumCmpParms(const LumParm* a, const LumParm* b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    if (a->type != b->type) return 0;
    switch (a->type) {
        case LUM_PARM_BOOL:
        case LUM_PARM_CHAR:
            return a->value.byteValue == b->value.byteValue ? 1 : 0;
        case LUM_PARM_INT:
        case LUM_PARM_LONG:
            return a->value.intValue == b->value.intValue ? 1 : 0;
        case LUM_PARM_FLOAT:
            return a->value.floatValue == b->value.floatValue ? 1 : 0;
        case LUM_PARM_DOUBLE:
            return a->value.doubleValue == b->value.doubleValue ? 1 : 0;
        case LUM_PARM_STRING: {
            const char* x = a->value.stringValue;
            const char* y = b->value.stringValue;
            if (x == nullptr || y == nullptr) return x == y ? 1 : 0;
            return std::strcmp(x, y) == 0 ? 1 : 0;
        }
        default:
            return 0;
    }
}

constexpr int kInPlaceParms = LUM_MAX_LIST_ENTRIES + 1;

char* LumAprintf(const char* format, LumParmList* parms) {
    // Read in place; the list stays the owner. A logged message's list fits
    // the array, which spares every record a vector.
    std::array<const LumParm*, kInPlaceParms> inPlace{};
    std::vector<const LumParm*> more;
    int count = 0;
    for (LumParmListIter at = lumIntlParmListIterator(parms); lumIntlParmListIterHasNext(at) != 0;
         at = lumIntlParmListIterNext(at)) {
        if (count < kInPlaceParms) {
            inPlace[static_cast<std::size_t>(count)] = at->element;
        } else {
            if (more.empty()) more.assign(inPlace.begin(), inPlace.end());
            more.push_back(at->element);
        }
        ++count;
    }
    return formatParms(format, more.empty() ? inPlace.data() : more.data(), count);
}

char* lumParmToUTF8Str(const char* format, const LumParm* parm) {
    if (parm == nullptr) return nullptr;
    const char* used = format != nullptr ? format : defaultFormat(parm->type);
    if (used == nullptr) return nullptr;
    const LumParm* one[] = {parm};
    return formatParms(used, one, 1);
}

char* lumParmToLocalStr(const char* format, const LumParm* parm) {
    return lumParmToUTF8Str(format, parm);
}

int lumPrintfParm() {
    return 0;
}
