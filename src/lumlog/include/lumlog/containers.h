// Lumlog's collections: small insertion-ordered chains with linear search, in
// three families (groups of distinct elements, lists, maps keyed by text),
// one template each, instantiated per element type.
//
// Every operation exists as an internal form (lumIntl..., called while the
// library holds its API mutex) and a public form (Lum..., which takes it).
// An iterator is a node position; none means the end.
#pragma once

// Element records of the library; the containers hold them by pointer.
struct LumObject;
// Shared by reference count: element_ops.h declares an acquire and release pair for it, as it does
// for LumObject.
struct LumObjCfg;
// Has no acquire and release pair, so a map entry does nothing to keep a class alive; whoever
// registers one must see that it outlives its entries.
struct LumObjClass;
// Handled by copy rather than by count: LumCopyParm duplicates a record, LumFreeParm gives it back
// and LumCmpParms compares two. Reads of a ParmList therefore hand out records that the caller has
// to free.
struct LumParm;

namespace lumlog::detail {
// Only declared here, so users of this header can hold pointers to a chain but can't create one,
// take its size or follow its links. They have to go through the Alloc and Free functions of its
// own type.
template <class Traits>
struct Chain;
// An iterator is a plain pointer to such a node, passed by value. IterNext can't move the caller's
// variable, so a loop has to store the returned position.
template <class Traits>
struct ChainNode;
// These tags tell the chains apart at compile time. ListenerGroup and StringToObjMap both hold
// LumObject pointers, yet their differing tags make them unrelated types, and passing one to the
// other's functions doesn't compile.
struct ListenerGroupTraits;
struct StringGroupTraits;
struct ParmListTraits;
struct StringListTraits;
struct ObjCfgMapTraits;
struct ObjClassMapTraits;
struct ObjMapTraits;
struct StringMapTraits;
}  // namespace lumlog::detail

// Declares the operations of one member of a family: Name, its element traits,
// how elements are passed in (In) and what reads hand out (Out).
#define LUM_DECLARE_GROUP(Name, TraitsName, In, Out)                                \
    using Lum##Name = lumlog::detail::Chain<lumlog::detail::TraitsName>;            \
    using Lum##Name##Iter = lumlog::detail::ChainNode<lumlog::detail::TraitsName>*; \
    Lum##Name* lumIntlAlloc##Name();                                                \
    void lumIntlFree##Name(Lum##Name* group);                                       \
    int lumIntl##Name##Add(Lum##Name* group, In element);                           \
    int lumIntl##Name##Rem(Lum##Name* group, In element);                           \
    Lum##Name##Iter lumIntl##Name##Iterator(Lum##Name* group);                      \
    int lumIntl##Name##IterHasNext(Lum##Name##Iter position);                       \
    Out lumIntl##Name##IterGet(Lum##Name##Iter position);                           \
    Lum##Name##Iter lumIntl##Name##IterNext(Lum##Name##Iter position);              \
    Lum##Name##Iter lumIntl##Name##IterRem(Lum##Name##Iter position);               \
    Lum##Name##Iter Lum##Name##GetLink(Lum##Name* group, In element);               \
    Lum##Name* LumAlloc##Name();                                                    \
    void LumFree##Name(Lum##Name* group);                                           \
    int Lum##Name##Add(Lum##Name* group, In element);                               \
    int Lum##Name##Rem(Lum##Name* group, In element);                               \
    Lum##Name##Iter Lum##Name##Iterator(Lum##Name* group);                          \
    int Lum##Name##IterHasNext(Lum##Name##Iter position);                           \
    Out Lum##Name##IterGet(Lum##Name##Iter position);                               \
    Lum##Name##Iter Lum##Name##IterNext(Lum##Name##Iter position);                  \
    Lum##Name##Iter Lum##Name##IterRem(Lum##Name##Iter position)

// Compare function of LumSort...: receives pointers to two element pointers.
using LumListCompare = int (*)(const void*, const void*);

// Name is pasted into each identifier, so StringList yields lumIntlAllocStringList and
// LumStringListAppend. Stored is the result type of GetIndex, kept apart from Out, the type
// IterGet returns. Lists have no removal by element as groups do: find the node with GetLink and
// pass it to RemLink, or use IterRem during a walk and go on from the position it returns.
// GetLink, GetIndex and RemLink have just the one Lum form. The last declaration lacks its
// semicolon, which the line using the macro supplies.
#define LUM_DECLARE_LIST(Name, TraitsName, In, Out, Stored)                         \
    using Lum##Name = lumlog::detail::Chain<lumlog::detail::TraitsName>;            \
    using Lum##Name##Iter = lumlog::detail::ChainNode<lumlog::detail::TraitsName>*; \
    Lum##Name* lumIntlAlloc##Name();                                                \
    void lumIntlFree##Name(Lum##Name* list);                                        \
    Lum##Name* lumIntlCopy##Name(Lum##Name* list);                                  \
    int lumIntl##Name##Append(Lum##Name* list, In element);                         \
    Lum##Name##Iter lumIntl##Name##Iterator(Lum##Name* list);                       \
    int lumIntl##Name##IterHasNext(Lum##Name##Iter position);                       \
    Out lumIntl##Name##IterGet(Lum##Name##Iter position);                           \
    Lum##Name##Iter lumIntl##Name##IterNext(Lum##Name##Iter position);              \
    Lum##Name##Iter lumIntl##Name##IterRem(Lum##Name##Iter position);               \
    Lum##Name##Iter Lum##Name##GetLink(Lum##Name* list, In element);                \
    Stored Lum##Name##GetIndex(Lum##Name* list, int index);                         \
    int Lum##Name##RemLink(Lum##Name* list, Lum##Name##Iter node);                  \
    void lumIntlSort##Name(Lum##Name* list, LumListCompare compare);                \
    void LumSort##Name(Lum##Name* list, LumListCompare compare);                    \
    Lum##Name* LumAlloc##Name();                                                    \
    void LumFree##Name(Lum##Name* list);                                            \
    Lum##Name* LumCopy##Name(Lum##Name* list);                                      \
    int Lum##Name##Append(Lum##Name* list, In element);                             \
    Lum##Name##Iter Lum##Name##Iterator(Lum##Name* list);                           \
    int Lum##Name##IterHasNext(Lum##Name##Iter position);                           \
    Out Lum##Name##IterGet(Lum##Name##Iter position);                               \
    Lum##Name##Iter Lum##Name##IterNext(Lum##Name##Iter position);                  \
    Lum##Name##Iter Lum##Name##IterRem(Lum##Name##Iter position)

// Keys are text in every map, so only the value types In and Out vary. A walk reads key and value
// through separate calls, IterGetKey and IterGetVal. Maps have no IterRem, and RemNode returns
// nothing: to remove during a walk, fetch the next position first, then remove the current node.
// GetNode and RemNode exist only in the internal form, for callers that already hold the API
// mutex. Put reports its outcome as an int, while Rem returns nothing, so a caller who must know
// whether a key was there asks HasKey beforehand.
#define LUM_DECLARE_MAP(Name, TraitsName, In, Out)                                  \
    using Lum##Name = lumlog::detail::Chain<lumlog::detail::TraitsName>;            \
    using Lum##Name##Iter = lumlog::detail::ChainNode<lumlog::detail::TraitsName>*; \
    Lum##Name* lumIntlAlloc##Name();                                                \
    void lumIntlFree##Name(Lum##Name* map);                                         \
    Lum##Name* lumIntlCopy##Name(Lum##Name* map);                                   \
    int lumIntl##Name##Put(Lum##Name* map, const char* key, In value);              \
    Out lumIntl##Name##Get(Lum##Name* map, const char* key);                        \
    void lumIntl##Name##Rem(Lum##Name* map, const char* key);                       \
    int lumIntl##Name##HasKey(Lum##Name* map, const char* key);                     \
    Lum##Name##Iter lumIntl##Name##Iterator(Lum##Name* map);                        \
    int lumIntl##Name##IterHasNext(Lum##Name##Iter position);                       \
    Lum##Name##Iter lumIntl##Name##IterNext(Lum##Name##Iter position);              \
    char* lumIntl##Name##IterGetKey(Lum##Name##Iter position);                      \
    Out lumIntl##Name##IterGetVal(Lum##Name##Iter position);                        \
    Lum##Name##Iter lumIntl##Name##GetNode(Lum##Name* map, const char* key);        \
    void lumIntl##Name##RemNode(Lum##Name* map, Lum##Name##Iter node);              \
    Lum##Name* LumAlloc##Name();                                                    \
    void LumFree##Name(Lum##Name* map);                                             \
    Lum##Name* LumCopy##Name(Lum##Name* map);                                       \
    int Lum##Name##Put(Lum##Name* map, const char* key, In value);                  \
    Out Lum##Name##Get(Lum##Name* map, const char* key);                            \
    void Lum##Name##Rem(Lum##Name* map, const char* key);                           \
    int Lum##Name##HasKey(Lum##Name* map, const char* key);                         \
    Lum##Name##Iter Lum##Name##Iterator(Lum##Name* map);                            \
    int Lum##Name##IterHasNext(Lum##Name##Iter position);                           \
    Lum##Name##Iter Lum##Name##IterNext(Lum##Name##Iter position);                  \
    char* Lum##Name##IterGetKey(Lum##Name##Iter position);                          \
    Out Lum##Name##IterGetVal(Lum##Name##Iter position)

// Listeners of a logger, filter or handler: references are taken and released.
LUM_DECLARE_GROUP(ListenerGroup, ListenerGroupTraits, LumObject*, LumObject*);
// Names: copies in, copies out (freed by the caller).
LUM_DECLARE_GROUP(StringGroup, StringGroupTraits, const char*, char*);
// Typed message parameters: copies in, copies out.
LUM_DECLARE_LIST(ParmList, ParmListTraits, const LumParm*, LumParm*, LumParm*);
// Out and Stored are both char* here, so the compiler can't tell a result of IterGet from one of
// GetIndex. Keep the two apart by hand when deciding what to free.
LUM_DECLARE_LIST(StringList, StringListTraits, const char*, char*, char*);
// Values go in as non-const pointers, which is what lumIntlAcquireObjCfg takes.
LUM_DECLARE_MAP(StringToObjCfgMap, ObjCfgMapTraits, LumObjCfg*, LumObjCfg*);
// Classes are not reference-counted: stored and returned as they are.
LUM_DECLARE_MAP(StringToObjClassMap, ObjClassMapTraits, LumObjClass*, LumObjClass*);
// Holds the same element type as ListenerGroup, but finds an object by its key instead of by the
// object itself.
LUM_DECLARE_MAP(StringToObjMap, ObjMapTraits, LumObject*, LumObject*);
// Key and value are both const char* in Put, so swapped arguments compile without complaint,
// unlike in the other maps. The key comes first.
LUM_DECLARE_MAP(StringToStringMap, StringMapTraits, const char*, char*);
