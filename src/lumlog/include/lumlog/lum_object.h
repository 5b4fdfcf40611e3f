// Lumlog's objects and classes: every logger, filter, handler and formatter is
// a named, reference-counted LumObject of a registered LumObjClass.
//
// Public operations (Lum...) take the API mutex; their internal twins
// (lumIntl...) do not and are what the library's own code calls while it
// already holds the mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "lumlog/containers.h"
#include "pon/locale.h"

struct LumEvent;
struct LumI18Msg;

// Kinds of objects.
enum LumObjKind : int {
    LUM_OBJ_LOGGER = 101,
    LUM_OBJ_FILTER = 102,
    LUM_OBJ_HANDLER = 103,
    LUM_OBJ_FORMATTER = 104,
};

// Operation slots of a class.
// logger log, filter process / is-loggable / log-to-listeners, handler process.
using LumEventFn = int (*)(LumObject* object, LumEvent* event);
// handler open and close.
using LumObjectFn = int (*)(LumObject* object);
// formatter format: a new text (the caller frees it with ZelMemoryFree) or none.
using LumFormatFn = char* (*)(LumObject* formatter, LumEvent* event);
// formatter header and trailer: a new text or none.
using LumTextFn = char* (*)(LumObject* formatter);
// formatter bind-message: the message's text, new (the caller frees it).
using LumBindFn = char* (*)(LumI18Msg* message);
// private variables of an object: made at creation, freed at destruction
// (freeVars is also called with none).
using LumAllocVarsFn = void* (*)();
using LumFreeVarsFn = void (*)(void* variables);
// configuration hook, run after every property change of an object.
using LumCfgChangeFn = void (*)(LumObject* object, const char* key);

union LumObjOp1 {
    LumEventFn log;      // logger
    LumEventFn process;  // filter, handler
    LumFormatFn format;  // formatter
};

union LumObjOp2 {
    LumEventFn isLoggable;  // filter
    LumObjectFn open;       // handler
    LumTextFn header;       // formatter
};

union LumObjOp3 {
    LumEventFn logToListeners;  // filter
    LumObjectFn close;          // handler
    LumTextFn trailer;          // formatter
};

// One per registered class name; owned by the class table.
struct LumObjClass {
    LumObjKind kind;
    char* name;
    LumI18Msg* description;  // owned, or none
    LumObjOp1 first;
    LumObjOp2 second;
    LumObjOp3 third;
    LumBindFn bind;  // formatters only
    LumAllocVarsFn allocVars;
    LumFreeVarsFn freeVars;
    LumCfgChangeFn cfgChange;
};

// The three kind-specific words of an object.
union LumObjWord1 {
    int level;                    // logger, filter (read through lumObjLevel)
    LumListenerGroup* listeners;  // handler
    char* separator;              // formatter, owned
};

union LumObjWord2 {
    LumListenerGroup* listeners;  // logger, filter
    LumObject* formatter;         // handler, a held reference
    char* dateTimeFormat;         // formatter, owned
};

union LumObjWord3 {
    pon_loc_t locale;  // formatter, owned (pon_loc_free)
    void* unused;      // none for the other kinds
};

struct LumObject {
    LumObjClass* objClass;
    int refCount;
    char* name;
    std::atomic<bool> enabled;  // read without the mutex by LumIsLoggable
    LumObjWord1 first;
    LumObjWord2 second;
    LumObjWord3 third;
    LumStringToStringMap* properties;  // made on the first property
    void* vars;                        // the class's private variables, or none
    // Whether the instance registry holds one of refCount. While it does, a
    // count of 1 means nobody else holds the object; once the registry let
    // go (removal, or the toolkit's close), the object lives until 0.
    bool registered;
};

// Frees the instance registry and every object in it, those that callers
// still hold included (the toolkit's close).
void lumIntlDestroyAllObjects(LumStringToObjMap* registry);

// A logger's or filter's level. LumIsLoggable reads it without the mutex while
// hooks write it under the mutex, so both go through these atomic accessors.
inline int lumObjLevel(LumObject* object) {
    return std::atomic_ref<int>(object->first.level).load(std::memory_order_relaxed);
}
inline void lumObjSetLevel(LumObject* object, int level) {
    std::atomic_ref<int>(object->first.level).store(level, std::memory_order_relaxed);
}
inline LumObjKind lumObjKind(const LumObject* object) {
    return object->objClass->kind;
}

// Class registration: 1 registered, 0 refused (none or a taken name). An
// unset operation gets its default; allocVars, freeVars and cfgChange have none.
int LumAddLoggerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                      LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn log);
int LumAddFilterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                      LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                      LumEventFn isLoggable, LumEventFn logToListeners);
int LumAddHandlerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                       LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                       LumObjectFn open, LumObjectFn close);
int LumAddFormatterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                         LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumFormatFn format,
                         LumTextFn header, LumTextFn trailer, LumBindFn bind);
int lumIntlAddLoggerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                          LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn log);
int lumIntlAddFilterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                          LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                          LumEventFn isLoggable, LumEventFn logToListeners);
int lumIntlAddHandlerClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                           LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                           LumObjectFn open, LumObjectFn close);
int lumIntlAddFormatterClass(const char* name, LumI18Msg* description, LumAllocVarsFn allocVars,
                             LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumFormatFn format,
                             LumTextFn header, LumTextFn trailer, LumBindFn bind);
// Frees a class record with its name and description.
void lumFreeObjClass(LumObjClass* objClass);
// The class table's value "acquire" (identity) and "release" (nothing).
LumObjClass* lumReturnObjClass(LumObjClass* objClass);
void lumIgnoreObjClass(LumObjClass* objClass);

// Registered class names of one kind, in registration order.
LumStringGroupIter LumGetLoggerClasses();
LumStringGroupIter LumGetFilterClasses();
LumStringGroupIter LumGetHandlerClasses();
LumStringGroupIter LumGetFormatterClasses();

// Objects. LumGetObject hands out a reference, given back with LumReleaseObject.
LumObject* LumGetObject(const char* name, const char* className);
LumObject* LumAcquireObject(LumObject* object);
void LumReleaseObject(LumObject* object);
char* LumGetObjectName(LumObject* object);
char* LumGetObjectDesc(LumObject* object);
int LumIsObjectEnabled(LumObject* object);
void LumSetObjectEnabled(LumObject* object, int enabled);
int LumIsLoggableByFilter(LumObject* filter, LumEvent* event);
int LumAddListener(LumObject* object, LumObject* listener);
int LumRemListener(LumObject* object, LumObject* listener);
LumListenerGroupIter LumGetListeners(LumObject* object);

// Properties of an object: getters return copies (caller frees) and set found
// (may be none) to whether the key exists; setters store and run cfgChange.
char* LumGetObjProp(LumObject* object, const char* key, bool* found);
int LumGetObjPropBool(LumObject* object, const char* key, bool* found);
int LumGetObjPropInt(LumObject* object, const char* key, bool* found);
std::int64_t LumGetObjPropLong(LumObject* object, const char* key, bool* found);
float LumGetObjPropFloat(LumObject* object, const char* key, bool* found);
double LumGetObjPropDouble(LumObject* object, const char* key, bool* found);
int LumSetObjProp(LumObject* object, const char* key, const char* text);
int LumSetObjPropBool(LumObject* object, const char* key, int value);
int LumSetObjPropInt(LumObject* object, const char* key, int value);
int LumSetObjPropLong(LumObject* object, const char* key, std::int64_t value);
int LumSetObjPropFloat(LumObject* object, const char* key, float value);
int LumSetObjPropDouble(LumObject* object, const char* key, double value);

// Default log operation: hands the event to every listener's process
// operation; a logger without listeners reports message 1. Result 0.
int LumBasicObjectFLog(LumObject* object, LumEvent* event);
// Base configuration hook: description*, logging, listenerNames.
void LumBasicObjectFCfgChange(LumObject* object, const char* key);

// Internal twins (no mutex). lumIntlAcquireObject, lumIntlReleaseObject and
// LumAreObjectsEqual are declared in element_ops.h.
LumObject* lumIntlGetObject(const char* name, const char* className);
char* lumIntlGetObjProp(LumObject* object, const char* key, bool* found);
int lumIntlGetObjPropBool(LumObject* object, const char* key, bool* found);
int lumIntlGetObjPropInt(LumObject* object, const char* key, bool* found);
std::int64_t lumIntlGetObjPropLong(LumObject* object, const char* key, bool* found);
float lumIntlGetObjPropFloat(LumObject* object, const char* key, bool* found);
double lumIntlGetObjPropDouble(LumObject* object, const char* key, bool* found);
int lumIntlSetObjProp(LumObject* object, const char* key, const char* text);
int lumIntlSetObjPropBool(LumObject* object, const char* key, int value);
int lumIntlSetObjPropInt(LumObject* object, const char* key, int value);
int lumIntlSetObjPropLong(LumObject* object, const char* key, std::int64_t value);
int lumIntlSetObjPropFloat(LumObject* object, const char* key, float value);
int lumIntlSetObjPropDouble(LumObject* object, const char* key, double value);
int lumIntlAddListener(LumObject* object, LumObject* listener);
int lumIntlRemListener(LumObject* object, LumObject* listener);
int lumIntlIsObjectEnabled(LumObject* object);
void lumIntlSetObjectEnabled(LumObject* object, int enabled);
// The listener group of a logger, filter or handler (made when create is 1);
// none for formatters.
LumListenerGroup* lumFetchListenerGroup(LumObject* object, int create);
// Runs the class's cfgChange for the key, when the class has one.
void lumNotifyObjCfgChange(LumObject* object, const char* key);
