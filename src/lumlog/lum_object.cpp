// Lumlog's objects and classes: class registration with the default
// operations, creation of objects by name from their configuration, the
// reference-counting rules, properties, listeners and the base hook.
#include <new>

#include <vector>

#include "chain.h"
#include "element_ops.h"
#include "lum_classes.h"
#include "lum_locked.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_properties.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"

namespace {

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;

// Library messages of this module.
constexpr int kMsgNoListeners = 1;
// These constants are rows of lummsg, so they must move together with the table. The arguments
// given to report() must fit the placeholders of the row.
constexpr int kMsgOutOfMemory = 20;
constexpr int kMsgCorrupt = 60;
constexpr int kMsgWrongClass = 61;
constexpr int kMsgUnknownClass = 62;
constexpr int kMsgNoClass = 63;

constexpr int kNewLoggerLevel = LUM_LEVEL_DEBUG_MIN;
constexpr int kNewFilterLevel = LUM_LEVEL_ALL;

// Blanks that separate the names of "listenerNames".
constexpr const char* kListenerDelimiters = " \t\r\n\f\v";

// The number goes along with the text so that a translation can be looked up by it. LUM_PARM_END
// closes the variable argument list, and each overload below puts a LUM_PARM_STRING marker before
// each string, which tells the receiver how to read it.
void report(int number) {
    lumIntlLogVA(LUM_LEVEL_ERROR, number, lummsg[number], LUM_PARM_END);
}

void report(int number, const char* a) {
    lumIntlLogVA(LUM_LEVEL_ERROR, number, lummsg[number], LUM_PARM_STRING, a, LUM_PARM_END);
}

// Arguments follow the order of the placeholders: for kMsgUnknownClass that is the class first and
// then the object to be created.
void report(int number, const char* a, const char* b) {
    lumIntlLogVA(LUM_LEVEL_ERROR, number, lummsg[number], LUM_PARM_STRING, a, LUM_PARM_STRING, b,
                 LUM_PARM_END);
}

// Used for kMsgWrongClass, whose text wants the object's name, the class it has and the class that
// was asked for.
void report(int number, const char* a, const char* b, const char* c) {
    lumIntlLogVA(LUM_LEVEL_ERROR, number, lummsg[number], LUM_PARM_STRING, a, LUM_PARM_STRING, b,
                 LUM_PARM_STRING, c, LUM_PARM_END);
}

// Accepts a null object or one without a class and answers false, so callers can test the kind
// before they touch objClass.
bool hasKind(LumObject* object, LumObjKind kind) {
    return object != nullptr && object->objClass != nullptr && object->objClass->kind == kind;
}

void replaceText(char*& field, const char* text) {
    char* copy = ZelStringDup(text);
    ZelMemoryFree(field);
    field = copy;
}

// lumInitObjectClass: the record with the given operations, registered.
int initObjectClass(LumObjKind kind, const char* name, LumI18Msg* description,
                    LumAllocVarsFn allocVars, LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange,
                    const LumObjOp1& first, const LumObjOp2& second, const LumObjOp3& third,
                    LumBindFn bind) {
    // The first registration of a name stands; a second one returns 0 without a message and leaves
    // the existing class as it was.
    if (name == nullptr || lumToolkitGetClassDef(name) != nullptr) return 0;
    auto* record = new (std::nothrow) LumObjClass{};
    if (record == nullptr) {
        report(kMsgOutOfMemory);
        return 0;
    }
    record->kind = kind;
    record->name = ZelStringDup(name);
    // The record keeps its own copy of the description, so the caller's message is not tied to the
    // life of the class.
    record->description = description == nullptr ? nullptr : lumIntlCopyI18Msg(description);
    record->first = first;
    record->second = second;
    record->third = third;
    record->bind = bind;
    record->allocVars = allocVars;
    record->freeVars = freeVars;
    record->cfgChange = cfgChange;
    // A missing description is allowed, so a null copy counts as a failure just when there was
    // something to copy.
    if (record->name == nullptr || (description != nullptr && record->description == nullptr)) {
        report(kMsgOutOfMemory);
        lumFreeObjClass(record);
        return 0;
    }
    // Until the toolkit accepts the record it belongs to this function, which frees it on refusal.
    // After success it must not be freed here, because lookups by name hand it out.
    if (lumToolkitAddClassDef(name, record) == 0) {
        lumFreeObjClass(record);
        return 0;
    }
    return 1;
}

// The class of a new object: the one asked for, or its configuration's className.
LumObjClass* classForNewObject(const char* name, const char* className) {
    // Holds the text read from the configuration, if any. className may point to it, so it has to
    // live until the lookup and its error report are done.
    char* inherited = nullptr;
    if (className == nullptr) {
        LumObjCfg* cfg = lumIntlLogMgrGetCfg(name);
        bool found = false;
        inherited = lumIntlGetInheritedObjCfgProp(cfg, "className", &found);
        lumIntlReleaseObjCfg(cfg);
        if (inherited == nullptr) {
            report(kMsgNoClass, name);
            return nullptr;
        }
        className = inherited;
    }
    // An unknown class is reported and the null result passed on; the object is then not created.
    LumObjClass* objClass = lumToolkitGetClassDef(className);
    if (objClass == nullptr) report(kMsgUnknownClass, className, name);
    ZelMemoryFree(inherited);
    return objClass;
}

// What an object holds of other objects (and its open file): undone first, so
// that no object is freed while another still refers to it.
void releaseObjectLinks(LumObject* object) {
    // The order matters: the handler is closed while its listeners, private data and formatter are
    // still in place, and these are taken away afterwards.
    LumObjClass* objClass = object->objClass;
    if (objClass->kind == LUM_OBJ_HANDLER && objClass->third.close != nullptr) {
        objClass->third.close(object);
    }
    // The group is fetched first and its slot emptied before the group is freed. Freeing it can
    // release listeners and destroy them, and code reached that way then finds no half-freed group
    // on this object.
    LumListenerGroup* listeners = lumFetchListenerGroup(object, 0);
    if (objClass->kind == LUM_OBJ_HANDLER) {
        // Handlers keep their listeners in first, loggers and filters in second. A formatter has
        // none, and its second holds dateTimeFormat, so it must be left alone here.
        object->first.listeners = nullptr;
    } else if (objClass->kind != LUM_OBJ_FORMATTER) {
        object->second.listeners = nullptr;
    }
    lumIntlFreeListenerGroup(listeners);
    // A class may have freeVars without allocVars, in which case vars is null, so a freeVars
    // function must accept null.
    if (objClass->freeVars != nullptr) objClass->freeVars(object->vars);
    object->vars = nullptr;
    if (objClass->kind == LUM_OBJ_HANDLER) {
        // This is the reference that newObject obtained for the handler. The field is cleared
        // before the release for the same reason as the listener slot.
        LumObject* formatter = object->second.formatter;
        object->second.formatter = nullptr;
        lumIntlReleaseObject(formatter);
    }
}

// Reads the kind from the class to know which fields own memory, so the class record must outlive
// its objects. The formatter's separator, date format and locale are owned; a level in the same
// place on a logger or filter is a plain number and must not be freed.
void freeObjectMemory(LumObject* object) {
    lumIntlFreeStringToStringMap(object->properties);
    object->properties = nullptr;
    ZelMemoryFree(object->name);
    object->name = nullptr;
    if (object->objClass->kind == LUM_OBJ_FORMATTER) {
        ZelMemoryFree(object->first.separator);
        ZelMemoryFree(object->second.dateTimeFormat);
        pon_loc_free(object->third.locale);
    }
    delete object;
}

// While the toolkit closes, releases only count down: every object is freed
// by the close itself, after all links between objects are undone.
bool tearingDown = false;

// Ends an object that nobody outside the registry holds, or one that never got into the registry.
// The registry entry has to go first, because afterwards the name is freed and a lookup could find
// a dying object.
void destroyObject(LumObject* object) {
    if (object->registered) {
        // The registry's entry goes; its release must not come back here, so
        // the object holds one more reference through it.
        object->registered = false;
        ++object->refCount;
        // In numbers: the last outside release leaves a count of 1, the extra reference makes it
        // 2, and the registry's release brings it back to 1. With registered already false,
        // destruction would need 0, so the nested release simply returns.
        lumToolkitRemObjInstance(object->name);
    }
    releaseObjectLinks(object);
    freeObjectMemory(object);
}

// Builds the object with a count of 0; the registry and the caller add their references later in
// lumIntlGetObject. Configured properties are not applied yet, so just the defaults of the kind
// are set here.
LumObject* newObject(LumObjClass* objClass, const char* name) {
    auto* object = new (std::nothrow) LumObject{};
    if (object == nullptr) return nullptr;
    object->objClass = objClass;
    object->refCount = 0;
    object->name = ZelStringDup(name);
    if (object->name == nullptr) {
        delete object;
        return nullptr;
    }
    // The flag stands alone and publishes no other data, so relaxed ordering is enough.
    object->enabled.store(true, std::memory_order_relaxed);
    switch (objClass->kind) {
        case LUM_OBJ_LOGGER:
            object->first.level = kNewLoggerLevel;
            object->second.listeners = nullptr;
            break;
        case LUM_OBJ_FILTER:
            object->first.level = kNewFilterLevel;
            object->second.listeners = nullptr;
            break;
        case LUM_OBJ_HANDLER:
            object->first.listeners = nullptr;
            // The handler keeps the reference returned here until releaseObjectLinks. The nested
            // call ends because creating a formatter makes no further object. If it fails, the
            // handler is still created, with a null formatter.
            object->second.formatter =
                lumIntlGetObject(LUM_DEFAULT_FORMATTER_NAME, "lum_basicformatter");
            object->third.unused = nullptr;
            break;
        case LUM_OBJ_FORMATTER:
            object->first.separator = nullptr;
            object->second.dateTimeFormat = nullptr;
            object->third.locale = nullptr;
            break;
    }
    object->properties = nullptr;
    // Private data is made once per object, after the common fields are set. Without an allocVars
    // function it stays null.
    object->vars = objClass->allocVars != nullptr ? objClass->allocVars() : nullptr;
    return object;
}

LumStringToStringMap* objectMap(LumObject* object) {
    if (object->properties == nullptr) object->properties = lumIntlAllocStringToStringMap();
    return object->properties;
}

// Stores a typed value with one of the map setters, then runs the hook.
template <class T, class Store>
int setObjTyped(LumObject* object, const char* key, T value, Store store) {
    // The map is created on demand, but not before both arguments have been checked, so a rejected
    // call leaves the object unchanged.
    if (object == nullptr || key == nullptr) return 0;
    const int stored = store(objectMap(object), key, value);
    // The hook gets just the key and reads the value back from the map, so it must run after the
    // store. A failed store runs no hook.
    if (stored != 0) lumNotifyObjCfgChange(object, key);
    return stored;
}

template <class T, class Read>
T getObjTyped(LumObject* object, const char* key, bool* found, Read read) {
    // Without an object the result is the zero of the type: nullptr for text, 0 for numbers. found
    // is what tells this apart from a stored zero.
    if (object == nullptr) {
        if (found != nullptr) *found = false;
        return T{};
    }
    return read(object->properties, key, found);
}

// The class's description, made without catalogue when it has none yet.
LumI18Msg* classDescription(LumObject* object) {
    // The description belongs to the class, not to the object, so changing it through one object's
    // properties shows on all objects of that class.
    LumObjClass* objClass = object->objClass;
    if (objClass->description == nullptr) {
        objClass->description = lumIntlAllocI18Msg(nullptr, 0, 0, nullptr);
    }
    return objClass->description;
}

// Rebuilds the listeners from the blank-separated names in the property; "console file" attaches
// two. Listeners added by LumAddListener are dropped as well, and if the property is absent the
// object ends up with none.
void setListenerNames(LumObject* object) {
    bool present = false;
    char* names = lumIntlGetObjProp(object, "listenerNames", &present);
    // The new group is built before the old one goes, so a listener named
    // again is kept alive (a file handler is not closed and reopened).
    LumListenerGroup* previous = lumFetchListenerGroup(object, 0);
    // Emptying the slot makes the first lumIntlAddListener below create a new group instead of
    // adding to the old one.
    if (object->objClass->kind == LUM_OBJ_HANDLER) {
        object->first.listeners = nullptr;
    } else {
        object->second.listeners = nullptr;
    }
    if (present && names != nullptr) {
        for (LumStrTokIter it = LumStrTokIterator(names, kListenerDelimiters);
             LumStrTokIterHasNext(it) != 0; it = LumStrTokIterNext(it)) {
            char* name = LumStrTokIterGet(it);
            // No class is asked for, so an existing object of any class is accepted and a missing
            // one is created from its configuration. A name that cannot be resolved is skipped and
            // the rest are still attached.
            LumObject* listener = lumIntlGetObject(name, nullptr);
            if (listener != nullptr) {
                lumIntlAddListener(object, listener);
                // The group has its own reference, so the one from the lookup is given back.
                lumIntlReleaseObject(listener);
            }
            ZelMemoryFree(name);
        }
    }
    // For a listener in both groups, held by nothing else but the registry, the count goes 2, 3 on
    // lookup, 4 on adding, 3 on release and 2 here. It does not reach 1, the value at which a
    // registered object is destroyed.
    lumIntlFreeListenerGroup(previous);
    ZelMemoryFree(names);
}

}  // namespace

// ---- Classes ----

int lumIntlAddLoggerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                          LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn log) {
    // Operations left out by the caller get the library's basic ones, here and in the three
    // functions below, so a new class supplies just what differs.
    LumObjOp1 first{};
    first.log = log != nullptr ? log : LumBasicObjectFLog;
    return initObjectClass(LUM_OBJ_LOGGER, name, description, allocVars, freeVars, cfgChange, first,
                           LumObjOp2{}, LumObjOp3{}, nullptr);
}

int lumIntlAddFilterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                          LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                          LumEventFn isLoggable, LumEventFn logToListeners) {
    // The three operations can be replaced singly: a class may bring its own isLoggable and keep
    // the basic process and the basic passing on to listeners.
    LumObjOp1 first{};
    first.process = process != nullptr ? process : LumBasicFilterFProcess;
    LumObjOp2 second{};
    second.isLoggable = isLoggable != nullptr ? isLoggable : LumLevelFilterFIsLoggable;
    LumObjOp3 third{};
    third.logToListeners = logToListeners != nullptr ? logToListeners : LumBasicObjectFLog;
    return initObjectClass(LUM_OBJ_FILTER, name, description, allocVars, freeVars, cfgChange, first,
                           second, third, nullptr);
}

int lumIntlAddHandlerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                           LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                           LumObjectFn open, LumObjectFn close) {
    LumObjOp1 first{};
    first.process = process != nullptr ? process : LumBasicHandlerFProcess;
    LumObjOp2 second{};
    second.open = open != nullptr ? open : LumBasicHandlerFOpen;
    LumObjOp3 third{};
    third.close = close != nullptr ? close : LumBasicHandlerFClose;
    return initObjectClass(LUM_OBJ_HANDLER, name, description, allocVars, freeVars, cfgChange,
                           first, second, third, nullptr);
}

int lumIntlAddFormatterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                             LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumFormatFn format,
                             LumTextFn header, LumTextFn trailer, LumBindFn bind) {
    LumObjOp1 first{};
    first.format = format != nullptr ? format : LumBasicFormatterFFormat;
    LumObjOp2 second{};
    second.header = header != nullptr ? header : LumBasicFormatterFGetHeader;
    LumObjOp3 third{};
    third.trailer = trailer != nullptr ? trailer : LumBasicFormatterFGetTrailer;
    // Formatters are the one kind with a bind function; the other three register nullptr for it.
    return initObjectClass(LUM_OBJ_FORMATTER, name, description, allocVars, freeVars, cfgChange,
                           first, second, third, bind != nullptr ? bind : lumIntlBindI18Msg);
}

int LumAddLoggerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                      LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn log) {
    return underLock(0, [&] {
        return lumIntlAddLoggerClass(name, description, allocVars, freeVars, cfgChange, log);
    });
}

int LumAddFilterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                      LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                      LumEventFn isLoggable, LumEventFn logToListeners) {
    return underLock(0, [&] {
        return lumIntlAddFilterClass(name, description, allocVars, freeVars, cfgChange, process,
                                     isLoggable, logToListeners);
    });
}

int LumAddHandlerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                       LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                       LumObjectFn open, LumObjectFn close) {
    return underLock(0, [&] {
        return lumIntlAddHandlerClass(name, description, allocVars, freeVars, cfgChange, process,
                                      open, close);
    });
}

int LumAddFormatterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                         LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumFormatFn format,
                         LumTextFn header, LumTextFn trailer, LumBindFn bind) {
    return underLock(0, [&] {
        return lumIntlAddFormatterClass(name, description, allocVars, freeVars, cfgChange, format,
                                        header, trailer, bind);
    });
}

// Also clears up a record whose name or description could not be copied, as initObjectClass relies
// on.
void lumFreeObjClass(LumObjClass* objClass) {
    if (objClass == nullptr) return;
    ZelMemoryFree(objClass->name);
    lumIntlFreeI18Msg(objClass->description);
    delete objClass;
}

// Returns the record without counting anything: classes have no reference count and end in
// lumFreeObjClass.
LumObjClass* lumReturnObjClass(LumObjClass* objClass) {
    return objClass;
}

// The counterpart to lumReturnObjClass: since no reference was counted, there is none to give
// back.
void lumIgnoreObjClass(LumObjClass*) {}

LumStringGroupIter LumGetLoggerClasses() {
    return underLock<LumStringGroupIter>(nullptr,
                                         [] { return lumToolkitFetchClassnames(LUM_OBJ_LOGGER); });
}

LumStringGroupIter LumGetFilterClasses() {
    return underLock<LumStringGroupIter>(nullptr,
                                         [] { return lumToolkitFetchClassnames(LUM_OBJ_FILTER); });
}

LumStringGroupIter LumGetHandlerClasses() {
    return underLock<LumStringGroupIter>(nullptr,
                                         [] { return lumToolkitFetchClassnames(LUM_OBJ_HANDLER); });
}

LumStringGroupIter LumGetFormatterClasses() {
    return underLock<LumStringGroupIter>(
        nullptr, [] { return lumToolkitFetchClassnames(LUM_OBJ_FORMATTER); });
}

// ---- Objects: internal forms ----

LumObject* lumIntlGetObject(const char* name, const char* className) {
    // Returns the object registered under the name, or creates, registers and configures it. The
    // caller gets one reference in either case and must release it. Names are unique across
    // classes, so asking for a known name with another class is an error and does not create a
    // second object.
    if (name == nullptr) return nullptr;
    // The lookup already added a reference. It passes to the caller on success and has to be given
    // back on the error paths.
    if (LumObject* existing = lumToolkitGetObjInstance(name)) {
        if (existing->objClass == nullptr) {
            report(kMsgCorrupt, name);
            lumIntlReleaseObject(existing);
            return nullptr;
        }
        // A null className means that any class will do, so the check is skipped.
        if (className != nullptr && ZelStringCmp(className, existing->objClass->name) != 0) {
            report(kMsgWrongClass, name, existing->objClass->name, className);
            lumIntlReleaseObject(existing);
            return nullptr;
        }
        return existing;
    }
    LumObjClass* objClass = classForNewObject(name, className);
    if (objClass == nullptr) return nullptr;
    LumObject* object = newObject(objClass, name);
    if (object == nullptr) {
        report(kMsgOutOfMemory);
        return nullptr;
    }
    if (lumToolkitAddObjInstance(name, object) == 0) {
        report(kMsgOutOfMemory);
        // With registered still false, destroyObject leaves the registry alone and just undoes
        // what newObject set up, including a handler's formatter.
        destroyObject(object);  // never registered
        return nullptr;
    }
    // From here on the registry's reference is discounted in lumIntlReleaseObject. Since the
    // object is registered before it is configured, a listener whose own configuration names it
    // finds this object instead of creating another.
    object->registered = true;
    // The caller's reference is taken before configuring, so that a hook that
    // gets and releases the object itself cannot destroy it half-made.
    lumIntlAcquireObject(object);
    // The count is 2 at this point, one for the registry and one for the caller. When the caller's
    // is released with no other holder, the object is destroyed and a later request for the name
    // builds it anew.
    lumIntlLogMgrApplyCfg(object, name);
    return object;
}

// Takes down objects that may refer to each other in loops, which counting alone would not free.
// All links are undone while each object's memory is still there, and the memory goes in a second
// pass.
void lumIntlDestroyAllObjects(LumStringToObjMap* registry) {
    std::vector<LumObject*> objects;
    for (LumStringToObjMapIter it = lumIntlStringToObjMapIterator(registry); it != nullptr;
         it = lumIntlStringToObjMapIterNext(it)) {
        // The pointers are collected first because the registry is freed before the objects are.
        it->element->registered = false;
        objects.push_back(it->element);
    }
    tearingDown = true;
    // Releases caused by this call and by the link pass find tearingDown set and just count down.
    // Otherwise an object could be destroyed here and again by the loops below.
    lumIntlFreeStringToObjMap(registry);
    for (LumObject* object : objects) releaseObjectLinks(object);
    for (LumObject* object : objects) freeObjectMemory(object);
    tearingDown = false;
}

LumObject* lumIntlAcquireObject(LumObject* object) {
    if (object != nullptr) ++object->refCount;
    return object;
}

void lumIntlReleaseObject(LumObject* object) {
    if (object == nullptr || object->objClass == nullptr) return;
    // Comes before the usual test, so that a count reaching its limit during the teardown destroys
    // nothing.
    if (tearingDown) {
        --object->refCount;
        return;
    }
    // The registry's own reference does not keep an object alive. A registered object is destroyed
    // when its count falls from 2 to 1, an unregistered one when it falls from 1 to 0.
    const int registryOnly = object->registered ? 1 : 0;
    if (--object->refCount != registryOnly) return;
    destroyObject(object);
}

// Compares identity, not name or properties; two null pointers count as equal.
int LumAreObjectsEqual(LumObject* a, LumObject* b) {
    return a == b ? 1 : 0;
}

// A null object counts as disabled. The flag is atomic, so this test does not depend on the lock
// that the public form takes.
int lumIntlIsObjectEnabled(LumObject* object) {
    return object != nullptr && object->enabled.load(std::memory_order_relaxed) ? 1 : 0;
}

void lumIntlSetObjectEnabled(LumObject* object, int enabled) {
    if (object != nullptr) object->enabled.store(enabled != 0, std::memory_order_relaxed);
}

// The text is the caller's to free, as the hooks below do. Objects read their own map here and do
// not climb to parents the way configurations do.
char* lumIntlGetObjProp(LumObject* object, const char* key, bool* found) {
    return getObjTyped<char*>(object, key, found, LumGetMapProp);
}

int lumIntlGetObjPropBool(LumObject* object, const char* key, bool* found) {
    return getObjTyped<int>(object, key, found, LumGetMapPropBool);
}

int lumIntlGetObjPropInt(LumObject* object, const char* key, bool* found) {
    return getObjTyped<int>(object, key, found, LumGetMapPropInt);
}

std::int64_t lumIntlGetObjPropLong(LumObject* object, const char* key, bool* found) {
    return getObjTyped<std::int64_t>(object, key, found, LumGetMapPropLong);
}

float lumIntlGetObjPropFloat(LumObject* object, const char* key, bool* found) {
    return getObjTyped<float>(object, key, found, LumGetMapPropFloat);
}

double lumIntlGetObjPropDouble(LumObject* object, const char* key, bool* found) {
    return getObjTyped<double>(object, key, found, LumGetMapPropDouble);
}

// Storing has an effect at once: the class's hook runs before this returns, so setting
// "listenerNames" can create and destroy other objects.
int lumIntlSetObjProp(LumObject* object, const char* key, const char* text) {
    return setObjTyped(object, key, text, LumSetMapProp);
}

int lumIntlSetObjPropBool(LumObject* object, const char* key, int value) {
    return setObjTyped(object, key, value, LumSetMapPropBool);
}

int lumIntlSetObjPropInt(LumObject* object, const char* key, int value) {
    return setObjTyped(object, key, value, LumSetMapPropInt);
}

int lumIntlSetObjPropLong(LumObject* object, const char* key, std::int64_t value) {
    return setObjTyped(object, key, value, LumSetMapPropLong);
}

int lumIntlSetObjPropFloat(LumObject* object, const char* key, float value) {
    return setObjTyped(object, key, value, LumSetMapPropFloat);
}

int lumIntlSetObjPropDouble(LumObject* object, const char* key, double value) {
    return setObjTyped(object, key, value, LumSetMapPropDouble);
}

// Gives the place where this kind keeps its listeners. With create set to 0 a missing group stays
// missing, so queries and removals do not allocate; adding passes 1.
LumListenerGroup* lumFetchListenerGroup(LumObject* object, int create) {
    if (object == nullptr || object->objClass == nullptr) return nullptr;
    LumListenerGroup** slot = nullptr;
    switch (object->objClass->kind) {
        case LUM_OBJ_LOGGER:
        case LUM_OBJ_FILTER:
            slot = &object->second.listeners;
            break;
        case LUM_OBJ_HANDLER:
            slot = &object->first.listeners;
            break;
        case LUM_OBJ_FORMATTER:
            return nullptr;
    }
    // The switch has no default, so a kind outside the four cases ends here with nullptr.
    if (slot == nullptr) return nullptr;
    if (*slot == nullptr && create != 0) *slot = lumIntlAllocListenerGroup();
    return *slot;
}

int lumIntlAddListener(LumObject* object, LumObject* listener) {
    // Tested before the group is fetched, so a null listener does not leave an empty group behind.
    if (listener == nullptr) return 0;
    return lumIntlListenerGroupAdd(lumFetchListenerGroup(object, 1), listener);
}

int lumIntlRemListener(LumObject* object, LumObject* listener) {
    return lumIntlListenerGroupRem(lumFetchListenerGroup(object, 0), listener);
}

// A class without a cfgChange function just stores its properties; nothing reacts to them.
void lumNotifyObjCfgChange(LumObject* object, const char* key) {
    if (object == nullptr || object->objClass == nullptr) return;
    if (object->objClass->cfgChange != nullptr) object->objClass->cfgChange(object, key);
}

// Hands an event to each listener in turn; it is the default log operation of loggers and the
// default logToListeners of filters. A disabled object stops the event for everything behind it.
// The result is 0 whether or not a listener took the event.
int LumBasicObjectFLog(LumObject* object, LumEvent* event) {
    if (lumIntlIsObjectEnabled(object) == 0) return 0;
    LumListenerGroup* listeners = lumFetchListenerGroup(object, 0);
    // Only a logger complains about having no listeners. For a filter or handler the loop below
    // simply has nothing to do.
    if (hasKind(object, LUM_OBJ_LOGGER) && (listeners == nullptr || listeners->count == 0)) {
        report(kMsgNoListeners, object->name);
        return 0;
    }
    for (LumListenerGroupIter it = lumIntlListenerGroupIterator(listeners); it != nullptr;
         it = lumIntlListenerGroupIterNext(it)) {
        // The listener is held by a reference while it processes the event, so it survives being
        // removed from the group meanwhile.
        LumObject* listener = lumIntlListenerGroupIterGet(it);
        // The kind has to be checked before first.process is used, because first holds log for a
        // logger class and format for a formatter class.
        if ((hasKind(listener, LUM_OBJ_FILTER) || hasKind(listener, LUM_OBJ_HANDLER)) &&
            listener->objClass->first.process != nullptr) {
            listener->objClass->first.process(listener, event);
        }
        lumIntlReleaseObject(listener);
    }
    return 0;
}

// Applies the properties common to all kinds and ignores other keys, which remain stored. The
// value is read from the object's map, where the setter put it before calling the hook.
void LumBasicObjectFCfgChange(LumObject* object, const char* key) {
    if (object == nullptr || object->objClass == nullptr || key == nullptr) return;
    bool found = false;
    if (ZelStringCmp(key, "description") == 0) {
        char* text = lumIntlGetObjProp(object, key, &found);
        if (LumI18Msg* description = classDescription(object)) replaceText(description->text, text);
        ZelMemoryFree(text);
    } else if (ZelStringCmp(key, "descriptionFile") == 0) {
        char* text = lumIntlGetObjProp(object, key, &found);
        if (LumI18Msg* description = classDescription(object)) {
            replaceText(description->catalog, text);
        }
        ZelMemoryFree(text);
    } else if (ZelStringCmp(key, "descriptionSet") == 0 ||
               ZelStringCmp(key, "descriptionKey") == 0) {
        // Set and key are numbers, so they are assigned just when the property could be read;
        // otherwise the description keeps its former value.
        const int value = lumIntlGetObjPropInt(object, key, &found);
        LumI18Msg* description = classDescription(object);
        if (found && description != nullptr) {
            (ZelStringCmp(key, "descriptionSet") == 0 ? description->set : description->key) =
                value;
        }
    } else if (ZelStringCmp(key, "logging") == 0) {
        char* text = lumIntlGetObjProp(object, key, &found);
        // Case does not matter: "On" enables and "FALSE" disables. Any other text, such as "yes",
        // leaves the switch where it was.
        if (ZelStringICmp(text, "on") == 0 || ZelStringICmp(text, "true") == 0) {
            lumIntlSetObjectEnabled(object, 1);
        } else if (ZelStringICmp(text, "off") == 0 || ZelStringICmp(text, "false") == 0) {
            lumIntlSetObjectEnabled(object, 0);
        }
        ZelMemoryFree(text);
    } else if (ZelStringCmp(key, "listenerNames") == 0) {
        // Formatters have no place for listeners, and setListenerNames would write to the field
        // that holds their date format.
        if (!hasKind(object, LUM_OBJ_FORMATTER)) setListenerNames(object);
    }
}

// ---- Objects: public forms ----

LumObject* LumGetObject(const char* name, const char* className) {
    // The public forms from here on take the lock around the matching internal form. What is
    // returned with a reference, as here, must go back through LumReleaseObject.
    return underLock<LumObject*>(nullptr, [&] { return lumIntlGetObject(name, className); });
}

LumObject* LumAcquireObject(LumObject* object) {
    return underLock<LumObject*>(nullptr, [&] { return lumIntlAcquireObject(object); });
}

void LumReleaseObject(LumObject* object) {
    underLockVoid([&] { lumIntlReleaseObject(object); });
}

char* LumGetObjectName(LumObject* object) {
    return underLock<char*>(
        nullptr, [&] { return object == nullptr ? nullptr : ZelStringDup(object->name); });
}

// The description is that of the class, so two objects of one class give the same text.
char* LumGetObjectDesc(LumObject* object) {
    return underLock<char*>(nullptr, [&]() -> char* {
        if (object == nullptr || object->objClass == nullptr) return nullptr;
        return lumIntlBindI18Msg(object->objClass->description);
    });
}

int LumIsObjectEnabled(LumObject* object) {
    return underLock(0, [&] { return lumIntlIsObjectEnabled(object); });
}

void LumSetObjectEnabled(LumObject* object, int enabled) {
    underLockVoid([&] { lumIntlSetObjectEnabled(object, enabled); });
}

// Asks the filter's own test without sending the event on. It answers 0 for a null event or an
// object that is not a filter, and it does not look at whether the filter is enabled.
int LumIsLoggableByFilter(LumObject* filter, LumEvent* event) {
    return underLock(0, [&] {
        if (event == nullptr || !hasKind(filter, LUM_OBJ_FILTER)) return 0;
        LumEventFn isLoggable = filter->objClass->second.isLoggable;
        return isLoggable == nullptr ? 0 : isLoggable(filter, event);
    });
}

int LumAddListener(LumObject* object, LumObject* listener) {
    return underLock(0, [&] { return lumIntlAddListener(object, listener); });
}

int LumRemListener(LumObject* object, LumObject* listener) {
    return underLock(0, [&] { return lumIntlRemListener(object, listener); });
}

// Looking does not create a group, so an object that never had a listener still has none
// afterwards.
LumListenerGroupIter LumGetListeners(LumObject* object) {
    return underLock<LumListenerGroupIter>(
        nullptr, [&] { return lumIntlListenerGroupIterator(lumFetchListenerGroup(object, 0)); });
}

// found is cleared ahead of the lock, here and in the typed getters below, so the caller does not
// see an old value.
char* LumGetObjProp(LumObject* object, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock<char*>(nullptr, [&] { return lumIntlGetObjProp(object, key, found); });
}

int LumGetObjPropBool(LumObject* object, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0, [&] { return lumIntlGetObjPropBool(object, key, found); });
}

int LumGetObjPropInt(LumObject* object, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0, [&] { return lumIntlGetObjPropInt(object, key, found); });
}

std::int64_t LumGetObjPropLong(LumObject* object, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock<std::int64_t>(0, [&] { return lumIntlGetObjPropLong(object, key, found); });
}

float LumGetObjPropFloat(LumObject* object, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0.0F, [&] { return lumIntlGetObjPropFloat(object, key, found); });
}

double LumGetObjPropDouble(LumObject* object, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0.0, [&] { return lumIntlGetObjPropDouble(object, key, found); });
}

// The change hook runs before the lock is given up, so other threads using these public forms do
// not see the new value without its effects.
int LumSetObjProp(LumObject* object, const char* key, const char* text) {
    return underLock(0, [&] { return lumIntlSetObjProp(object, key, text); });
}

int LumSetObjPropBool(LumObject* object, const char* key, int value) {
    return underLock(0, [&] { return lumIntlSetObjPropBool(object, key, value); });
}

int LumSetObjPropInt(LumObject* object, const char* key, int value) {
    return underLock(0, [&] { return lumIntlSetObjPropInt(object, key, value); });
}

int LumSetObjPropLong(LumObject* object, const char* key, std::int64_t value) {
    return underLock(0, [&] { return lumIntlSetObjPropLong(object, key, value); });
}

int LumSetObjPropFloat(LumObject* object, const char* key, float value) {
    return underLock(0, [&] { return lumIntlSetObjPropFloat(object, key, value); });
}

// The value type picks the map setter, and the hook then runs as for a text property.
int LumSetObjPropDouble(LumObject* object, const char* key, double value) {
    return underLock(0, [&] { return lumIntlSetObjPropDouble(object, key, value); });
}
