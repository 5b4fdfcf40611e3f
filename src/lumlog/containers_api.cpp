// Public forms of Lumlog's collections: each runs its internal twin under the
// library's API mutex and does nothing when the mutex cannot be taken.
#include "element_ops.h"
#include "lum_locked.h"
#include "lumlog/containers.h"

// Generates the public function for each collection operation: a wrapper that runs the matching
// lumIntl call as a lambda inside underLock or underLockVoid. The names come from token pasting,
// so ListenerGroup yields LumAllocListenerGroup, which calls lumIntlAllocListenerGroup. Separate
// macros shape groups, lists and maps, and all three pull in the same iterator functions. The lock
// covers one call, not a whole walk: between HasNext and IterNext these wrappers hold nothing, so
// callers that share a collection between threads must coordinate the loop themselves.
#define LUM_LOCKED(Type, failed, call) \
    return lumlog::detail::underLock<Type>(failed, [&] { return call; })
// Used where there is no result to hand back, so a call skipped for want of the mutex looks to the
// caller like one that ran. In both macros the lambda captures the wrapper's parameters by
// reference and must therefore finish before the wrapper returns.
#define LUM_LOCKED_VOID(call) lumlog::detail::underLockVoid([&] { call; })

// A lock failure gives HasNext 0 and the other two nullptr, so a loop driven by HasNext simply
// stops early; it cannot tell that from the end of the collection. The iterator type has to accept
// nullptr for this to compile.
#define LUM_DEFINE_ITER_PUBLIC(Name)                                      \
    Lum##Name##Iter Lum##Name##Iterator(Lum##Name* c) {                   \
        LUM_LOCKED(Lum##Name##Iter, nullptr, lumIntl##Name##Iterator(c)); \
    }                                                                     \
    int Lum##Name##IterHasNext(Lum##Name##Iter p) {                       \
        LUM_LOCKED(int, 0, lumIntl##Name##IterHasNext(p));                \
    }                                                                     \
    Lum##Name##Iter Lum##Name##IterNext(Lum##Name##Iter p) {              \
        LUM_LOCKED(Lum##Name##Iter, nullptr, lumIntl##Name##IterNext(p)); \
    }

// In is the type callers pass and Out the type IterGet returns; for texts they are const char* and
// char*. Rem names the element, while IterRem works from a position and returns an iterator. A 0
// from Add or Rem can also mean that the lock was not taken.
#define LUM_DEFINE_GROUP_PUBLIC(Name, In, Out)                           \
    Lum##Name* LumAlloc##Name() {                                        \
        LUM_LOCKED(Lum##Name*, nullptr, lumIntlAlloc##Name());           \
    }                                                                    \
    void LumFree##Name(Lum##Name* c) {                                   \
        LUM_LOCKED_VOID(lumIntlFree##Name(c));                           \
    }                                                                    \
    int Lum##Name##Add(Lum##Name* c, In e) {                             \
        LUM_LOCKED(int, 0, lumIntl##Name##Add(c, e));                    \
    }                                                                    \
    int Lum##Name##Rem(Lum##Name* c, In e) {                             \
        LUM_LOCKED(int, 0, lumIntl##Name##Rem(c, e));                    \
    }                                                                    \
    LUM_DEFINE_ITER_PUBLIC(Name)                                         \
    Out Lum##Name##IterGet(Lum##Name##Iter p) {                          \
        LUM_LOCKED(Out, nullptr, lumIntl##Name##IterGet(p));             \
    }                                                                    \
    Lum##Name##Iter Lum##Name##IterRem(Lum##Name##Iter p) {              \
        LUM_LOCKED(Lum##Name##Iter, nullptr, lumIntl##Name##IterRem(p)); \
    }

// Lists add by Append and remove only through an iterator, with no removal by element as groups
// have. The sort runs compare while the API mutex is held, so a slow compare holds up other
// threads' calls, and one that calls public Lum functions would ask for the same mutex again.
#define LUM_DEFINE_LIST_PUBLIC(Name, In, Out)                            \
    Lum##Name* LumAlloc##Name() {                                        \
        LUM_LOCKED(Lum##Name*, nullptr, lumIntlAlloc##Name());           \
    }                                                                    \
    void LumFree##Name(Lum##Name* c) {                                   \
        LUM_LOCKED_VOID(lumIntlFree##Name(c));                           \
    }                                                                    \
    Lum##Name* LumCopy##Name(Lum##Name* c) {                             \
        LUM_LOCKED(Lum##Name*, nullptr, lumIntlCopy##Name(c));           \
    }                                                                    \
    int Lum##Name##Append(Lum##Name* c, In e) {                          \
        LUM_LOCKED(int, 0, lumIntl##Name##Append(c, e));                 \
    }                                                                    \
    LUM_DEFINE_ITER_PUBLIC(Name)                                         \
    Out Lum##Name##IterGet(Lum##Name##Iter p) {                          \
        LUM_LOCKED(Out, nullptr, lumIntl##Name##IterGet(p));             \
    }                                                                    \
    Lum##Name##Iter Lum##Name##IterRem(Lum##Name##Iter p) {              \
        LUM_LOCKED(Lum##Name##Iter, nullptr, lumIntl##Name##IterRem(p)); \
    }                                                                    \
    void LumSort##Name(Lum##Name* c, LumListCompare compare) {           \
        LUM_LOCKED_VOID(lumIntlSort##Name(c, compare));                  \
    }

// In and Out describe the value; keys go in as const char*. There is no IterRem, so entries are
// removed by key. Rem returns nothing, and a nullptr from Get or a 0 from HasKey may stem from a
// failed lock and not from the map's content.
#define LUM_DEFINE_MAP_PUBLIC(Name, In, Out)                      \
    Lum##Name* LumAlloc##Name() {                                 \
        LUM_LOCKED(Lum##Name*, nullptr, lumIntlAlloc##Name());    \
    }                                                             \
    void LumFree##Name(Lum##Name* c) {                            \
        LUM_LOCKED_VOID(lumIntlFree##Name(c));                    \
    }                                                             \
    Lum##Name* LumCopy##Name(Lum##Name* c) {                      \
        LUM_LOCKED(Lum##Name*, nullptr, lumIntlCopy##Name(c));    \
    }                                                             \
    int Lum##Name##Put(Lum##Name* c, const char* k, In v) {       \
        LUM_LOCKED(int, 0, lumIntl##Name##Put(c, k, v));          \
    }                                                             \
    Out Lum##Name##Get(Lum##Name* c, const char* k) {             \
        LUM_LOCKED(Out, nullptr, lumIntl##Name##Get(c, k));       \
    }                                                             \
    void Lum##Name##Rem(Lum##Name* c, const char* k) {            \
        LUM_LOCKED_VOID(lumIntl##Name##Rem(c, k));                \
    }                                                             \
    int Lum##Name##HasKey(Lum##Name* c, const char* k) {          \
        LUM_LOCKED(int, 0, lumIntl##Name##HasKey(c, k));          \
    }                                                             \
    LUM_DEFINE_ITER_PUBLIC(Name)                                  \
    char* Lum##Name##IterGetKey(Lum##Name##Iter p) {              \
        LUM_LOCKED(char*, nullptr, lumIntl##Name##IterGetKey(p)); \
    }                                                             \
    Out Lum##Name##IterGetVal(Lum##Name##Iter p) {                \
        LUM_LOCKED(Out, nullptr, lumIntl##Name##IterGetVal(p));   \
    }

// Each line needs a LUM_DEFINE_..._INTERNAL partner of the same name and kind, with the same In
// and Out types, since the wrappers only forward to it. Texts and parameters go in as const and
// come out as non-const pointers; objects, configurations and classes use one type both ways.
LUM_DEFINE_GROUP_PUBLIC(ListenerGroup, LumObject*, LumObject*)
LUM_DEFINE_GROUP_PUBLIC(StringGroup, const char*, char*)
LUM_DEFINE_LIST_PUBLIC(ParmList, const LumParm*, LumParm*)
LUM_DEFINE_LIST_PUBLIC(StringList, const char*, char*)
LUM_DEFINE_MAP_PUBLIC(StringToObjCfgMap, LumObjCfg*, LumObjCfg*)
LUM_DEFINE_MAP_PUBLIC(StringToObjClassMap, LumObjClass*, LumObjClass*)
LUM_DEFINE_MAP_PUBLIC(StringToObjMap, LumObject*, LumObject*)
LUM_DEFINE_MAP_PUBLIC(StringToStringMap, const char*, char*)
