// Logging events: building one from a typed argument list, its properties,
// message id, locale and message binding, and freeing it.
#include <cstdarg>
#include <cstdint>

#include "chain.h"
#include "lumlog/cx_platform.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

// Both numbers serve as the message number given to lumIntlLogVA and as the index into lummsg, so
// number and text must move together.
constexpr int kMsgListNotEnded = 70;
constexpr int kMsgListMissingMarkers = 71;

bool isLevelCode(int marker) {
    switch (marker) {
        case LUM_LEVEL_ALWAYS:
        case LUM_LEVEL_ALL:
        case LUM_LEVEL_DEBUG_MAX:
        case LUM_LEVEL_DEBUG_MID:
        case LUM_LEVEL_DEBUG_MIN:
        case LUM_LEVEL_INFO:
        case LUM_LEVEL_WARN:
        case LUM_LEVEL_ERROR:
        case LUM_LEVEL_FATAL:
        case LUM_LEVEL_OFF:
            return true;
        default:
            return false;
    }
}

// Creates the map for the first property that is set. An event without properties carries a null
// pointer, and readers must allow for that.
LumStringToStringMap* propertyMap(LumEvent* event) {
    if (event->properties == nullptr) event->properties = lumIntlAllocStringToStringMap();
    return event->properties;
}

}  // namespace

// Reads marker-led entries until LUM_PARM_END and hands the finished event to the caller, who
// releases it with LumFreeEvent. Plain values become message parameters in list order, named ones
// become properties, and a level code replaces the level argument; of two codes the later one
// wins. For example LUM_PARM_INT, 5, LUM_PARM_NAMED, "job", LUM_PARM_STRING, "nightly",
// LUM_PARM_END gives one parameter, 5, and one property, job=nightly.
LumEvent* LumVaAllocEvent(LumLevel level, const char* catalog, int set, int key, const char* text,
                          va_list list) {
    // The zeroed block leaves properties, messageId and locale null, which lets LumFreeEvent take
    // the half-built event when the message cannot be allocated.
    auto* event = static_cast<LumEvent*>(ZelMemoryCalloc(1, sizeof(LumEvent)));
    if (event == nullptr) return nullptr;
    event->time = CxSystemGetTimestamp();
    event->level = level;
    event->isMessage = catalog != nullptr;
    event->message = lumIntlAllocI18Msg(catalog, set, key, text);
    if (event->message == nullptr) {
        LumFreeEvent(event);
        return nullptr;
    }
    LumI18Msg* message = event->message;
    // The list is read here and only here, each value with its real C type.
    for (int entry = 0;; ++entry) {
        const int marker = va_arg(list, int);
        if (marker == LUM_PARM_END) return event;
        // The end marker is tested before the limit, so a list of exactly LUM_MAX_LIST_ENTRIES
        // entries followed by LUM_PARM_END passes. The limit stops a list whose end marker was
        // forgotten; what was read up to then is kept. A named property counts as one entry.
        if (entry == LUM_MAX_LIST_ENTRIES) {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgListNotEnded, lummsg[kMsgListNotEnded], LUM_PARM_END);
            return event;
        }
        if (marker == LUM_PARM_NAMED) {
            const char* name = va_arg(list, const char*);
            const int type = va_arg(list, int);
            switch (type) {
                case LUM_PARM_BOOL:
                    // Values narrower than int travel through a variable argument list as int, and
                    // float travels as double, so the wide types are read and then cut down. Here
                    // just the low byte stays: 256 becomes 0, while 1 stays 1.
                    LumSetEventPropBool(event, name, static_cast<signed char>(va_arg(list, int)));
                    break;
                case LUM_PARM_CHAR: {
                    const char value = static_cast<char>(va_arg(list, int));
                    // The value has been taken off the list before the name is tested; a null name
                    // drops it without shifting the entries behind it.
                    if (name != nullptr) LumSetMapPropChar(propertyMap(event), name, value);
                    break;
                }
                case LUM_PARM_INT:
                    LumSetEventPropInt(event, name, va_arg(list, int));
                    break;
                case LUM_PARM_LONG:
                    // Callers must pass exactly 32 bits for this marker although the property
                    // setter takes 64: a wider argument would be the wrong type for this va_arg.
                    LumSetEventPropLong(event, name, va_arg(list, std::int32_t));
                    break;
                case LUM_PARM_FLOAT:
                    LumSetEventPropFloat(event, name, static_cast<float>(va_arg(list, double)));
                    break;
                case LUM_PARM_DOUBLE:
                    LumSetEventPropDouble(event, name, va_arg(list, double));
                    break;
                case LUM_PARM_STRING:
                    LumSetEventProp(event, name, va_arg(list, const char*));
                    break;
                default:
                    // A value of unknown type has an unknown size, so the position of the next
                    // marker is lost and the rest of the list cannot be used.
                    lumIntlLogVA(LUM_LEVEL_WARN, kMsgListMissingMarkers,
                                 lummsg[kMsgListMissingMarkers], LUM_PARM_END);
                    return event;
            }
            continue;
        }
        if (isLevelCode(marker)) {
            event->level = marker;
            continue;
        }
        switch (marker) {
            case LUM_PARM_BOOL:
                lumIntlAddI18MsgParmBool(message, va_arg(list, int));
                break;
            case LUM_PARM_CHAR:
                lumIntlAddI18MsgParmChar(message, va_arg(list, int));
                break;
            case LUM_PARM_INT:
                lumIntlAddI18MsgParmInt(message, va_arg(list, int));
                break;
            case LUM_PARM_LONG:
                lumIntlAddI18MsgParmLong(message, va_arg(list, std::int32_t));
                break;
            case LUM_PARM_FLOAT:
                lumIntlAddI18MsgParmFloat(message, static_cast<float>(va_arg(list, double)));
                break;
            case LUM_PARM_DOUBLE:
                lumIntlAddI18MsgParmDouble(message, va_arg(list, double));
                break;
            case LUM_PARM_STRING:
                lumIntlAddI18MsgParmString(message, va_arg(list, const char*));
                break;
            default:
                lumIntlLogVA(LUM_LEVEL_WARN, kMsgListMissingMarkers, lummsg[kMsgListMissingMarkers],
                             LUM_PARM_END);
                return event;
        }
    }
}

// Releases the message, the properties, the message id and the event itself. The locale is left
// alone, since the event merely points at the caller's text.
void LumFreeEvent(LumEvent* event) {
    if (event == nullptr) return;
    lumIntlFreeI18Msg(event->message);
    lumIntlFreeStringToStringMap(event->properties);
    ZelMemoryFree(event->messageId);
    ZelMemoryFree(event);
}

std::int64_t LumGetEventTime(const LumEvent* event) {
    return event == nullptr ? 0 : event->time;
}

LumLevel LumGetEventLevel(const LumEvent* event) {
    return event == nullptr ? LUM_LEVEL_ALWAYS : event->level;
}

char* LumBindEventMsg(LumEvent* event, LumBindMsgFunc bind) {
    if (event == nullptr || bind == nullptr) return nullptr;
    // The locale is passed on at bind time, so one set after the event was built still reaches the
    // message. A null locale leaves the message's own setting as it is.
    if (event->locale != nullptr) lumSetI18MsgLocale(event->message, event->locale);
    return bind(event->message);
}

char* LumGetEventMessageId(const LumEvent* event) {
    return event == nullptr ? nullptr : ZelStringDup(event->messageId);
}

void LumSetEventMessageId(LumEvent* event, const char* id) {
    if (event == nullptr) return;
    char* copy = nullptr;
    if (id != nullptr) {
        copy = ZelStringDup(id);
        if (copy == nullptr) return;  // no memory: the old id stays
    }
    // The old id goes after the copy exists, so id may even point into the old text. A null id
    // arrives here with a null copy and clears the field.
    ZelMemoryFree(event->messageId);
    event->messageId = copy;
}

const char* lumGetEventLocale(const LumEvent* event) {
    return event == nullptr ? nullptr : event->locale;
}

void lumSetEventLocale(LumEvent* event, const char* locale) {
    // Keeps the pointer, not a copy: the text must outlive the event or be replaced before it
    // goes.
    if (event != nullptr) event->locale = locale;
}

int LumGetEventIsMessage(const LumEvent* event) {
    return event != nullptr && event->isMessage ? 1 : 0;
}

void LumSetEventIsMessage(LumEvent* event, int isMessage) {
    if (event != nullptr) event->isMessage = isMessage != 0;
}

char* LumGetEventProp(const LumEvent* event, const char* name, bool* found) {
    // Cleared first because a null event returns without reaching the map lookup that is given
    // found. The typed getters below do the same.
    if (found != nullptr) *found = false;
    return event == nullptr ? nullptr : LumGetMapProp(event->properties, name, found);
}

// Returns the stored text itself, so the caller must not free it, nor use it after the property
// changes or the event is freed. lumMakeFFDCDir duplicates it for that reason.
const char* lumPeekEventProp(const LumEvent* event, const char* name) {
    if (event == nullptr) return nullptr;
    LumStringToStringMapIter node = lumIntlStringToStringMapGetNode(event->properties, name);
    return node == nullptr ? nullptr : node->element;
}

int LumGetEventPropBool(const LumEvent* event, const char* name, bool* found) {
    if (found != nullptr) *found = false;
    return event == nullptr ? 0 : LumGetMapPropBool(event->properties, name, found);
}

int LumGetEventPropInt(const LumEvent* event, const char* name, bool* found) {
    if (found != nullptr) *found = false;
    return event == nullptr ? 0 : LumGetMapPropInt(event->properties, name, found);
}

std::int64_t LumGetEventPropLong(const LumEvent* event, const char* name, bool* found) {
    if (found != nullptr) *found = false;
    return event == nullptr ? 0 : LumGetMapPropLong(event->properties, name, found);
}

float LumGetEventPropFloat(const LumEvent* event, const char* name, bool* found) {
    if (found != nullptr) *found = false;
    return event == nullptr ? 0.0F : LumGetMapPropFloat(event->properties, name, found);
}

double LumGetEventPropDouble(const LumEvent* event, const char* name, bool* found) {
    if (found != nullptr) *found = false;
    return event == nullptr ? 0.0 : LumGetMapPropDouble(event->properties, name, found);
}

int LumSetEventProp(LumEvent* event, const char* name, const char* value) {
    // The null tests come before propertyMap, so a refused call does not create a map. The typed
    // setters below keep the same order.
    if (event == nullptr || name == nullptr) return 0;
    return LumSetMapProp(propertyMap(event), name, value);
}

int LumSetEventPropBool(LumEvent* event, const char* name, int value) {
    if (event == nullptr || name == nullptr) return 0;
    return LumSetMapPropBool(propertyMap(event), name, value);
}

int LumSetEventPropInt(LumEvent* event, const char* name, int value) {
    if (event == nullptr || name == nullptr) return 0;
    return LumSetMapPropInt(propertyMap(event), name, value);
}

int LumSetEventPropLong(LumEvent* event, const char* name, std::int64_t value) {
    if (event == nullptr || name == nullptr) return 0;
    return LumSetMapPropLong(propertyMap(event), name, value);
}

int LumSetEventPropFloat(LumEvent* event, const char* name, float value) {
    if (event == nullptr || name == nullptr) return 0;
    return LumSetMapPropFloat(propertyMap(event), name, value);
}

int LumSetEventPropDouble(LumEvent* event, const char* name, double value) {
    if (event == nullptr || name == nullptr) return 0;
    return LumSetMapPropDouble(propertyMap(event), name, value);
}
