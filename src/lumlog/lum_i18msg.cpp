// Internationalised messages: the message record, its parameters, binding it
// to text through a catalogue or its default text, and the library's
// text-services handles.
#include <atomic>
#include <cstdio>

#include "lum_locked.h"
#include "lumlog/lum_event.h"
#include "lumlog/zel.h"
#include "pon/catalog.h"
#include "pon/convert.h"
#include "pon/handle.h"

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;

namespace {

// The library's code-set handles: UTF-8 made at open; the default-code-set
// and the two EBCDIC handles are never made in this system.
std::atomic<pon_cs_t> gUtf8Cs{nullptr};
std::atomic<pon_cs_t> gDefaultCs{nullptr};
std::atomic<pon_cs_t> gCs1047{nullptr};
std::atomic<pon_cs_t> gCs37{nullptr};

// The exchange detaches the handle before it is freed, so a second call finds null and cannot free
// the same handle twice.
void freeHandle(std::atomic<pon_cs_t>& handle) {
    if (pon_cs_t h = handle.exchange(nullptr)) pon_cs_free(h);
}

// Common end of the typed add functions. The parameter list is created on first use, and 0 is
// returned for a null message or when the list cannot be made; otherwise the result is that of the
// append.
int addParm(LumI18Msg* message, const LumParm& parm) {
    if (message == nullptr) return 0;
    LumParmList* list = lumGetI18MsgParmList(message);
    if (list == nullptr) return 0;
    return lumIntlParmListAppend(list, &parm);
}

// The value is narrowed to a signed char, so only its low eight bits survive: 200 is stored as
// -56.
LumParm byteParm(LumParmType type, int value) {
    LumParm parm{};
    parm.type = type;
    parm.value.byteValue = static_cast<signed char>(value);
    return parm;
}

// INT and LONG both use the 32-bit intValue member; only the type tag tells them apart later.
LumParm intParm(LumParmType type, std::int32_t value) {
    LumParm parm{};
    parm.type = type;
    parm.value.intValue = value;
    return parm;
}

// Replaces an owned text with a copy; the old text stays when memory fails.
void replaceText(char*& field, const char* text) {
    // The copy is made before the old text is freed, so the new text may even point into the field
    // being replaced. A null text skips the copy and clears the field.
    char* copy = nullptr;
    if (text != nullptr) {
        copy = ZelStringDup(text);
        if (copy == nullptr) return;
    }
    ZelMemoryFree(field);
    field = copy;
}

// Converts through a handle that may never have been made.
char* convertThrough(pon_cs_t handle, const char* text, bool toUtf8) {
    // The 1047 and 37 handles are only ever set to null in this code, so the four converters that
    // come through here return null at this test.
    if (handle == nullptr || text == nullptr) return nullptr;
    char* converted = toUtf8 ? pon_tou_alloc(handle, text, -1, nullptr)
                             : pon_fromu_alloc(handle, text, -1, nullptr);
    char* copy = ZelStringDup(converted);  // the library's texts are freed with ZelMemoryFree
    pon_free(converted);
    return copy;
}

}  // namespace

// Copies both texts, so the caller keeps its own. The record is zeroed first, which leaves parms
// and locale null and lets lumIntlFreeI18Msg take a half-built message.
LumI18Msg* lumIntlAllocI18Msg(const char* catalog, int set, int key, const char* text) {
    auto* message = static_cast<LumI18Msg*>(ZelMemoryCalloc(1, sizeof(LumI18Msg)));
    if (message == nullptr) return nullptr;
    message->set = set;
    message->key = key;
    if (catalog != nullptr) message->catalog = ZelStringDup(catalog);
    if (text != nullptr) message->text = ZelStringDup(text);
    // A null catalogue or text is a valid request and stays null. Only a copy that was asked for
    // and failed makes the whole allocation fail.
    if ((catalog != nullptr && message->catalog == nullptr) ||
        (text != nullptr && message->text == nullptr)) {
        lumIntlFreeI18Msg(message);
        return nullptr;
    }
    return message;
}

// The public twins take the API mutex like every public operation.
LumI18Msg* LumAllocI18Msg(const char* catalog, int set, int key, const char* text) {
    return underLock<LumI18Msg*>(nullptr,
                                 [&] { return lumIntlAllocI18Msg(catalog, set, key, text); });
}

// The copy is all or nothing: if the parameter list cannot be duplicated, the partial message is
// freed and null is returned. Texts and parameters become independent of the source.
LumI18Msg* lumIntlCopyI18Msg(const LumI18Msg* message) {
    if (message == nullptr) return nullptr;
    LumI18Msg* copy =
        lumIntlAllocI18Msg(message->catalog, message->set, message->key, message->text);
    if (copy == nullptr) return nullptr;
    // Only the pointer is copied, so source and copy share one locale string that neither of them
    // owns.
    copy->locale = message->locale;
    if (message->parms != nullptr) {
        copy->parms = lumIntlCopyParmList(message->parms);
        if (copy->parms == nullptr) {
            lumIntlFreeI18Msg(copy);
            return nullptr;
        }
    }
    return copy;
}

LumI18Msg* LumCopyI18Msg(const LumI18Msg* message) {
    return underLock<LumI18Msg*>(nullptr, [&] { return lumIntlCopyI18Msg(message); });
}

// The locale is deliberately absent from the frees, because the message only borrows that pointer.
void lumIntlFreeI18Msg(LumI18Msg* message) {
    if (message == nullptr) return;
    ZelMemoryFree(message->catalog);
    ZelMemoryFree(message->text);
    lumIntlFreeParmList(message->parms);
    ZelMemoryFree(message);
}

void LumFreeI18Msg(LumI18Msg* message) {
    underLockVoid([&] { lumIntlFreeI18Msg(message); });
}

// Creates the list on demand, so a message without parameters carries none. The message keeps
// ownership, and null means a null message or a failed allocation.
LumParmList* lumGetI18MsgParmList(LumI18Msg* message) {
    if (message == nullptr) return nullptr;
    if (message->parms == nullptr) message->parms = lumIntlAllocParmList();
    return message->parms;
}

// The lumIntl add functions take no lock themselves. Each one tags a parameter with its type and
// sends it through addParm.
int lumIntlAddI18MsgParmBool(LumI18Msg* message, int value) {
    return addParm(message, byteParm(LUM_PARM_BOOL, value));
}
int lumIntlAddI18MsgParmChar(LumI18Msg* message, int value) {
    return addParm(message, byteParm(LUM_PARM_CHAR, value));
}
int lumIntlAddI18MsgParmInt(LumI18Msg* message, int value) {
    return addParm(message, intParm(LUM_PARM_INT, value));
}
int lumIntlAddI18MsgParmLong(LumI18Msg* message, std::int32_t value) {
    return addParm(message, intParm(LUM_PARM_LONG, value));
}
int lumIntlAddI18MsgParmFloat(LumI18Msg* message, float value) {
    LumParm parm{};
    parm.type = LUM_PARM_FLOAT;
    parm.value.floatValue = value;
    return addParm(message, parm);
}
int lumIntlAddI18MsgParmDouble(LumI18Msg* message, double value) {
    LumParm parm{};
    parm.type = LUM_PARM_DOUBLE;
    parm.value.doubleValue = value;
    return addParm(message, parm);
}
int lumIntlAddI18MsgParmString(LumI18Msg* message, const char* value) {
    LumParm parm{};
    parm.type = LUM_PARM_STRING;
    parm.value.stringValue = const_cast<char*>(value);  // the list stores a copy
    return addParm(message, parm);
}

// The public add functions return 0 when the mutex cannot be taken, the same value addParm gives
// for a failure, so a caller cannot tell the two apart.
int LumAddI18MsgParmBool(LumI18Msg* message, int value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmBool(message, value); });
}
int LumAddI18MsgParmChar(LumI18Msg* message, int value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmChar(message, value); });
}
int LumAddI18MsgParmInt(LumI18Msg* message, int value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmInt(message, value); });
}
int LumAddI18MsgParmLong(LumI18Msg* message, std::int32_t value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmLong(message, value); });
}
int LumAddI18MsgParmFloat(LumI18Msg* message, float value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmFloat(message, value); });
}
int LumAddI18MsgParmDouble(LumI18Msg* message, double value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmDouble(message, value); });
}
int LumAddI18MsgParmString(LumI18Msg* message, const char* value) {
    return underLock(0, [&] { return lumIntlAddI18MsgParmString(message, value); });
}

// Produces a new text that the caller must free with ZelMemoryFree. The default text is used in
// two ways: as the fallback format handed to the catalogue lookup, and unformatted if applying the
// parameters fails. Null remains possible, for example when the message has no default text and
// nothing could be formatted.
char* lumIntlBindI18Msg(LumI18Msg* message) {
    if (message == nullptr) return nullptr;
    char* text = nullptr;
    if (message->catalog != nullptr) {
        pon_catd catalogue = pon_catopen(message->catalog, 0, message->locale);
        pon_cs_t utf8 = lumI18GetUTF8Cs();
        const char* format =
            pon_catgets(catalogue, message->set, message->key, message->text, utf8);
        text = LumAprintf(format, message->parms);
        // Closed only after formatting, because the format may still point into the open
        // catalogue.
        if (catalogue != nullptr) pon_catclose(catalogue);
    } else {
        // Messages without a catalogue, such as those made by the debug calls, use their own text
        // as the format and skip the lookup.
        text = LumAprintf(message->text, message->parms);
    }
    // A format that cannot be applied to the parameters gives the default text as it is.
    if (text == nullptr && message->text != nullptr) text = ZelStringDup(message->text);
    return text;
}

char* LumBindI18Msg(LumI18Msg* message) {
    return underLock<char*>(nullptr, [&] { return lumIntlBindI18Msg(message); });
}

// The setters from here on take no API mutex, unlike the add functions, so a caller sharing a
// message between threads has to serialise them. If the copy fails, the old catalogue name stays
// without any sign to the caller.
void LumSetI18MsgCat(LumI18Msg* message, const char* catalog) {
    if (message != nullptr) replaceText(message->catalog, catalog);
}
void LumSetI18MsgSet(LumI18Msg* message, int set) {
    if (message != nullptr) message->set = set;
}
void LumSetI18MsgKey(LumI18Msg* message, int key) {
    if (message != nullptr) message->key = key;
}
void LumSetI18MsgTxt(LumI18Msg* message, const char* text) {
    if (message != nullptr) replaceText(message->text, text);
}
// Stores the pointer without copying it. The string must outlive this message and the copies made
// from it.
void lumSetI18MsgLocale(LumI18Msg* message, const char* locale) {
    if (message != nullptr) message->locale = locale;
}

// The text library is initialised before the first handle is requested from it; lumI18UninitPon
// goes the other way and frees the handles before shutting the library down.
void lumI18InitPon() {
    pon_init();
    gUtf8Cs.store(pon_cs_new("UTF8"));
    gDefaultCs.store(nullptr);
    gCs1047.store(nullptr);
    gCs37.store(nullptr);
}

void lumI18UninitPon() {
    freeHandle(gUtf8Cs);
    freeHandle(gDefaultCs);
    freeHandle(gCs1047);
    freeHandle(gCs37);
    pon_uninit();
}

pon_cs_t lumI18GetUTF8Cs() {
    pon_cs_t handle = gUtf8Cs.load();
    // Before the toolkit opens, the built-in handle (never freed) serves.
    return handle != nullptr ? handle : pon_cs_new("UTF8");
}

void lumI18PrintUTF8AsLocal(std::FILE* stream, const char* text) {
    if (stream == nullptr || text == nullptr) return;
    // The converted text must fit this fixed buffer, so at most LUM_LOCAL_TEXT_MAX bytes are
    // printed and a longer text is cut.
    char local[LUM_LOCAL_TEXT_MAX + 1] = {};
    pon_from_utf8(nullptr, text, -1, local, static_cast<int>(sizeof local));
    local[LUM_LOCAL_TEXT_MAX] = '\0';
    // The text is passed as an argument and not as the format, so a percent sign in a log text is
    // printed as it stands.
    std::fprintf(stream, "%s", local);
}

// This converter and the three after it return null as long as their handle is null, so callers
// must expect no text. A text that is returned is to be freed with ZelMemoryFree.
char* lumI18Str1047ToUTF8(const char* text) {
    return convertThrough(gCs1047.load(), text, true);
}
char* lumI18Str37ToUTF8(const char* text) {
    return convertThrough(gCs37.load(), text, true);
}
char* lumI18StrUTF8To1047(const char* text) {
    return convertThrough(gCs1047.load(), text, false);
}
char* lumI18StrUTF8To37(const char* text) {
    return convertThrough(gCs37.load(), text, false);
}
pon_cs_t lumI18GetCs1047() {
    return gCs1047.load();
}
pon_cs_t lumI18GetCs37() {
    return gCs37.load();
}
