// Lumlog's collections of texts and of classes, which need nothing from the
// object records: name groups, identifier lists, property maps, the class table.
#include "chain.h"

LUM_DEFINE_GROUP_INTERNAL(StringGroup, StringGroupTraits, const char*, char*)
LUM_DEFINE_LIST_INTERNAL(StringList, StringListTraits, const char*, char*, char*)
LUM_DEFINE_MAP_INTERNAL(StringToStringMap, StringMapTraits, const char*, char*)
LUM_DEFINE_MAP_INTERNAL(StringToObjClassMap, ObjClassMapTraits, LumObjClass*, LumObjClass*)
