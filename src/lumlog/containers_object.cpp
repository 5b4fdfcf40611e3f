// Lumlog's collections of reference-counted records: listener groups, the
// object registry and the configuration map hold one reference per element.
#include "chain.h"

LUM_DEFINE_GROUP_INTERNAL(ListenerGroup, ListenerGroupTraits, LumObject*, LumObject*)
LUM_DEFINE_MAP_INTERNAL(StringToObjMap, ObjMapTraits, LumObject*, LumObject*)
LUM_DEFINE_MAP_INTERNAL(StringToObjCfgMap, ObjCfgMapTraits, LumObjCfg*, LumObjCfg*)
