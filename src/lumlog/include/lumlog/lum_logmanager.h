// Lumlog's named configurations and the log manager that keeps them in a tree
// by their dotted names, so a configuration inherits what it does not set.
//
// Public operations (Lum...) take the API mutex; the lumIntl... twins do not.
#pragma once

#include <cstdint>

#include "lumlog/containers.h"

// A named set of text properties; reference-counted, destroyed at count 0.
struct LumObjCfg {
    int refCount;
    char* name;
    char* parentName;                  // the configuration it inherits from, or none
    LumStringGroup* children;          // names, made on the first child
    LumStringToStringMap* properties;  // made on the first property
    bool fromFile;                     // made by the properties file
};

// The name of the root, which has no configuration.
inline constexpr const char* LUM_ROOT_CFG_NAME = "/";

// Configurations (lumIntlAcquireObjCfg and lumIntlReleaseObjCfg are in element_ops.h).
LumObjCfg* LumAllocObjCfg(const char* name);
LumObjCfg* LumAcquireObjCfg(LumObjCfg* cfg);
void LumReleaseObjCfg(LumObjCfg* cfg);
char* LumObjCfgGetName(LumObjCfg* cfg);
int LumObjCfgIsFromFile(LumObjCfg* cfg);
void LumObjCfgSetFromFile(LumObjCfg* cfg, int fromFile);
LumObjCfg* LumObjCfgGetParent(LumObjCfg* cfg);
void LumObjCfgSetParent(LumObjCfg* cfg, LumObjCfg* parent);
int LumObjCfgAddChild(LumObjCfg* parent, LumObjCfg* child);
int LumObjCfgRemChild(LumObjCfg* parent, LumObjCfg* child);
LumStringGroupIter LumObjCfgChildrenNames(LumObjCfg* cfg);
// Inherited lookups: the own value, else up the stored parent chain.
char* LumGetInheritedObjCfgProp(LumObjCfg* cfg, const char* key, bool* found);
char* LumGetObjCfgProp(LumObjCfg* cfg, const char* key, bool* found);
int LumGetObjCfgPropBool(LumObjCfg* cfg, const char* key, bool* found);
int LumGetObjCfgPropInt(LumObjCfg* cfg, const char* key, bool* found);
std::int64_t LumGetObjCfgPropLong(LumObjCfg* cfg, const char* key, bool* found);
float LumGetObjCfgPropFloat(LumObjCfg* cfg, const char* key, bool* found);
double LumGetObjCfgPropDouble(LumObjCfg* cfg, const char* key, bool* found);
// Stores in the configuration's own map; objects made from it are not told.
int LumSetObjCfgProp(LumObjCfg* cfg, const char* key, const char* text);
int LumSetObjCfgPropBool(LumObjCfg* cfg, const char* key, int value);
int LumSetObjCfgPropInt(LumObjCfg* cfg, const char* key, int value);
int LumSetObjCfgPropLong(LumObjCfg* cfg, const char* key, std::int64_t value);
int LumSetObjCfgPropFloat(LumObjCfg* cfg, const char* key, float value);
int LumSetObjCfgPropDouble(LumObjCfg* cfg, const char* key, double value);
LumStringToStringMapIter LumObjCfgProperties(LumObjCfg* cfg);

LumObjCfg* lumIntlAllocObjCfg(const char* name);
char* lumIntlGetInheritedObjCfgProp(LumObjCfg* cfg, const char* key, bool* found);
int lumIntlSetObjCfgProp(LumObjCfg* cfg, const char* key, const char* text);
int lumIntlObjCfgAddChild(LumObjCfg* parent, LumObjCfg* child);
int lumIntlObjCfgRemChild(LumObjCfg* parent, LumObjCfg* child);

// Log manager.
// The registered configuration, acquired; a new one is registered for a new
// name. None for none or "/".
LumObjCfg* LumLogMgrGetCfg(const char* name);
int LumLogMgrHasCfg(const char* name);
void LumLogMgrAddCfg(LumObjCfg* cfg);
void LumLogMgrRemCfg(LumObjCfg* cfg);
void LumLogMgrUpdateCfg(LumObjCfg* cfg);
LumStringGroupIter LumLogMgrConfigNames();
// Applies the configuration chain of the name to the object, ancestors first;
// 1 applied, 0 when there is none.
int LumLogMgrApplyCfg(LumObject* object, const char* name);

LumObjCfg* lumIntlLogMgrGetCfg(const char* name);
int lumIntlLogMgrHasCfg(const char* name);
void lumIntlLogMgrAddCfg(LumObjCfg* cfg);
void lumIntlLogMgrRemCfg(LumObjCfg* cfg);
void lumIntlLogMgrUpdateCfg(LumObjCfg* cfg);
int lumIntlLogMgrApplyCfg(LumObject* object, const char* name);
// The parent's name (a new text; "/" for the root), storing a found parent name.
char* lumLogMgrGetParentConfigName(LumObjCfg* cfg);
// The properties reader's emit: 1 stored, 0 for a missing or empty name.
int lumLogMgrAddCfgFromFile(const char* cfgName, const char* propName, const char* value);
// Start (once; 1 ok, 0 failure) and free everything; the toolkit calls them.
int lumInitLogMgr();
void lumCloseLogMgr();
