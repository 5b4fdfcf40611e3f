// The built-in filters: lum_levelfilter passes events at or above a level,
// lum_msgidfilter blocks or passes events by message identifier and can
// suppress repeats of one identifier for a while.
#include <cstring>
#include <string>
#include <string_view>

#include "element_ops.h"
#include "lum_classes.h"
#include "lum_output_util.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_filter.h"
#include "lumlog/lum_formatter.h"
#include "lumlog/lum_object.h"

using lumlog::out::OwnedText;

namespace {

constexpr int kMsgEmptyProperty = 4;
constexpr int kMsgUnknownMode = 76;
constexpr int kDescLevelFilter = 110;
constexpr const char* kMsgFormatterName = "msgFormatter";
constexpr const char* kMsgFormatterClass = "lum_xmlformatter";
constexpr const char* kWordSeparators = " \t\r\n";

bool isFilter(const LumObject* object) {
    return object != nullptr && object->objClass != nullptr &&
           object->objClass->kind == LUM_OBJ_FILTER;
}

// The check covers the object kind, not the class, so this must be called with an identifier
// filter whose vars came from LumMsgIdFilterFAllocVars. Anything that is not a filter gives null.
LumMsgIdFilterVars* msgIdVars(LumObject* filter) {
    return isFilter(filter) ? static_cast<LumMsgIdFilterVars*>(filter->vars) : nullptr;
}

const char* nameOf(const LumObject* object) {
    return object->name != nullptr ? object->name : "";
}

// Both filter classes share LumBasicFilterFProcess and LumBasicObjectFLog, so a class brings its
// own behaviour through its variables, its configuration handler and isLoggable. A descriptionKey
// of 0 registers a null description.
void registerFilter(const char* name, int descriptionKey, LumAllocVarsFn allocVars,
                    LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn isLoggable) {
    LumI18Msg* description = nullptr;
    if (descriptionKey != 0) {
        description = lumIntlAllocI18Msg(LUM_MSG_CATALOG, LUM_MSG_SET, descriptionKey,
                                         lumlog::out::msgText(descriptionKey));
    }
    lumIntlAddFilterClass(name, description, allocVars, freeVars, cfgChange, LumBasicFilterFProcess,
                          isLoggable, LumBasicObjectFLog);
    lumIntlFreeI18Msg(description);
}

// Repeat suppression: whether an id that passed the patterns may pass now.
bool passesRepeatWindow(LumMsgIdFilterVars* vars, const char* id, std::int64_t time) {
    // The map is made on first use, so a filter without a positive repeat time carries none.
    if (vars->lastPassed == nullptr) vars->lastPassed = lumIntlAllocStringToStringMap();
    // Without memory for the map the event passes: suppression is lost, not the event.
    if (vars->lastPassed == nullptr) return true;
    if (lumIntlStringToStringMapHasKey(vars->lastPassed, id) != 0) {
        const OwnedText stored(lumIntlStringToStringMapGet(vars->lastPassed, id));
        const std::int64_t last = lumlog::out::scanInt64(stored.get()).value_or(0);
        // The window runs from the last event that passed, since a suppressed one leaves the map
        // as it is. With a repeat time of 5000 and a pass at 10000, an event at 14999 is held
        // back, and one at 15000 passes and starts a new window.
        if (time < last + vars->msgIdRepeatTime) return false;
    }
    // The map holds strings, so the time is kept as decimal text and scanned back on the next
    // event with this id.
    lumIntlStringToStringMapPut(vars->lastPassed, id, std::to_string(time).c_str());
    return true;
}

}  // namespace

int LumBasicFilterFProcess(LumObject* filter, LumEvent* event) {
    if (!isFilter(filter) || lumIntlIsObjectEnabled(filter) == 0) return 0;
    const LumObjClass* objClass = filter->objClass;
    if (objClass->second.isLoggable == nullptr || objClass->third.logToListeners == nullptr) {
        return 0;
    }
    // The enabled check has to come before this call, because isLoggable can have an effect: the
    // identifier filter records the time of a pass here. A result other than 1 stops the event.
    if (objClass->second.isLoggable(filter, event) != 1) return 0;
    return objClass->third.logToListeners(filter, event);
}

void LumLevelFilterFCfgChange(LumObject* filter, const char* key) {
    if (!isFilter(filter) || key == nullptr) return;
    if (std::strcmp(key, "level") != 0) {
        LumBasicObjectFCfgChange(filter, key);
        return;
    }
    bool found = false;
    const OwnedText value(lumIntlGetObjProp(filter, key, &found));
    // A missing and an empty level are treated alike: both warn and set the level to INFO rather
    // than keep the former one.
    if (value && value.get()[0] != '\0') {
        lumObjSetLevel(filter, LumGetLevelFromString(value.get()));
        return;
    }
    lumIntlLogVA(LUM_LEVEL_WARN, kMsgEmptyProperty, lumlog::out::msgText(kMsgEmptyProperty),
                 LUM_PARM_STRING, "level", LUM_PARM_STRING, nameOf(filter), LUM_PARM_END);
    lumObjSetLevel(filter, LUM_LEVEL_INFO);
}

int LumLevelFilterFIsLoggable(LumObject* filter, LumEvent* event) {
    if (filter == nullptr || event == nullptr) return 0;
    const int level = lumObjLevel(filter);
    if (level == 0) return 1;
    // ALWAYS is tested on its own, so it passes whatever its number is. The || binds tighter than
    // the ?:, so the 1 or 0 covers both tests.
    return event->level == LUM_LEVEL_ALWAYS || event->level >= level ? 1 : 0;
}

// The caller owns the list and frees it with lumIntlFreeStringList. Null text gives an empty list,
// and null comes back only when the list could not be allocated. Runs of separators count as one,
// so "A1*  B2" gives "A1*" and "B2" with no empty word between them.
LumStringList* LumMsgIdFilterGetStringList(const char* text) {
    LumStringList* list = lumIntlAllocStringList();
    if (list == nullptr || text == nullptr) return list;
    const std::string_view view(text);
    std::size_t at = view.find_first_not_of(kWordSeparators);
    while (at != std::string_view::npos) {
        const std::size_t end = view.find_first_of(kWordSeparators, at);
        const std::string word(view.substr(at, end == std::string_view::npos ? end : end - at));
        lumIntlStringListAppend(list, word.c_str());
        at = end == std::string_view::npos ? end : view.find_first_not_of(kWordSeparators, end);
    }
    return list;
}

// The result is exactly 0 or 1, which LumMsgIdFilterFIsLoggable relies on when it computes 1 -
// match. A null list or id matches nothing.
int LumMsgIdFilterMatchMsgId(LumStringList* list, const char* id) {
    if (list == nullptr || id == nullptr) return 0;
    for (LumStringListIter it = lumIntlStringListIterator(list); lumIntlStringListIterHasNext(it);
         it = lumIntlStringListIterNext(it)) {
        const OwnedText pattern(lumIntlStringListIterGet(it));
        if (LumPatternMatch(pattern.get(), id) == 1) return 1;
    }
    return 0;
}

void* LumMsgIdFilterFAllocVars() {
    auto* vars = static_cast<LumMsgIdFilterVars*>(ZelMemoryCalloc(1, sizeof(LumMsgIdFilterVars)));
    if (vars == nullptr) return nullptr;
    vars->mode = LUM_MSGID_MODE_BLOCK;
    vars->msgIds = LumMsgIdFilterGetStringList(LUM_MSGID_DEFAULT_IDS);
    // This reference is held for the life of the variables and given back in
    // LumMsgIdFilterFFreeVars.
    vars->formatter = lumIntlGetObject(kMsgFormatterName, kMsgFormatterClass);
    vars->msgIdRepeatTime = 0;
    vars->lastPassed = nullptr;
    return vars;
}

void LumMsgIdFilterFFreeVars(void* memory) {
    auto* vars = static_cast<LumMsgIdFilterVars*>(memory);
    if (vars == nullptr) return;
    lumIntlFreeStringList(vars->msgIds);
    lumIntlFreeStringToStringMap(vars->lastPassed);
    // The pointer is saved first because vars is gone by the time the formatter is released.
    LumObject* formatter = vars->formatter;
    ZelMemoryFree(vars);
    lumIntlReleaseObject(formatter);
}

void LumMsgIdFilterFCfgChange(LumObject* filter, const char* key) {
    LumMsgIdFilterVars* vars = msgIdVars(filter);
    if (vars == nullptr || key == nullptr) {
        LumBasicObjectFCfgChange(filter, key);
        return;
    }
    const std::string_view name(key);
    if (name != "mode" && name != "msgIds" && name != "msgIdRepeatTime") {
        LumBasicObjectFCfgChange(filter, key);
        return;
    }
    bool found = false;
    const OwnedText value(lumIntlGetObjProp(filter, key, &found));
    // A missing property keeps the current setting, unlike the level filter, which falls back to
    // INFO.
    if (!found || !value) return;
    if (name == "mode") {
        if (ZelStringICmp(value.get(), "BLOCK") == 0) {
            vars->mode = LUM_MSGID_MODE_BLOCK;
        } else if (ZelStringICmp(value.get(), "PASSTHRU") == 0) {
            vars->mode = LUM_MSGID_MODE_PASSTHRU;
        } else {
            lumIntlLogVA(LUM_LEVEL_WARN, kMsgUnknownMode, lumlog::out::msgText(kMsgUnknownMode),
                         LUM_PARM_STRING, nameOf(filter), LUM_PARM_STRING, value.get(),
                         LUM_PARM_END);
            vars->mode = LUM_MSGID_MODE_BLOCK;
        }
    } else if (name == "msgIds") {
        // An empty value gives an empty list, which blocks nothing in BLOCK mode and passes
        // nothing in PASSTHRU mode.
        LumStringList* list = LumMsgIdFilterGetStringList(value.get());
        if (list == nullptr) return;  // no memory: the patterns so far stay
        lumIntlFreeStringList(vars->msgIds);
        vars->msgIds = list;
    } else if (const auto time = lumlog::out::scanInt64(value.get())) {
        // Zero or a negative number turns repeat suppression off. Text that does not scan leaves
        // the former time in place.
        vars->msgIdRepeatTime = *time;
    }
}

int LumMsgIdFilterFIsLoggable(LumObject* filter, LumEvent* event) {
    LumMsgIdFilterVars* vars = msgIdVars(filter);
    if (vars == nullptr || event == nullptr) return 0;
    OwnedText id(LumGetEventMessageId(event));
    // An event without an id gets one parsed from its message text and stored on the event, then
    // it is read again.
    if (!id) {
        lumPDXMLFormatterCacheMessageID(vars->formatter, event);
        id.reset(LumGetEventMessageId(event));
    }
    const int match = LumMsgIdFilterMatchMsgId(vars->msgIds, id.get());
    // In PASSTHRU mode a match passes, in BLOCK mode a match is dropped. An event still without an
    // id matches nothing, so it passes in BLOCK mode and is dropped in PASSTHRU mode.
    int result = vars->mode == LUM_MSGID_MODE_PASSTHRU ? match : 1 - match;
    // The repeat check comes last because it records the time: an event the patterns reject must
    // not open a window. Events with no id or an empty one are not suppressed as repeats.
    if (result == 1 && id && id.get()[0] != '\0' && vars->msgIdRepeatTime > 0 &&
        !passesRepeatWindow(vars, id.get(), event->time)) {
        result = 0;
    }
    return result;
}

void lumIntlRegisterFilterClasses() {
    // The level filter needs no variables of its own, as its level is set on the object through
    // lumObjSetLevel.
    registerFilter("lum_levelfilter", kDescLevelFilter, nullptr, nullptr, LumLevelFilterFCfgChange,
                   LumLevelFilterFIsLoggable);
    registerFilter("lum_msgidfilter", 0, LumMsgIdFilterFAllocVars, LumMsgIdFilterFFreeVars,
                   LumMsgIdFilterFCfgChange, LumMsgIdFilterFIsLoggable);
}
