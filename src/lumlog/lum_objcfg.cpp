// Lumlog's named configurations: reference-counted sets of text properties
// with a parent name and the names of their children.
#include <new>

#include "chain.h"
#include "element_ops.h"
#include "lum_locked.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;

// A chain of parent names longer than this can only be a loop made by hand
// (LumObjCfgSetParent); the lookup stops there instead of recursing forever.
constexpr int kMaxInheritanceDepth = 1000;

// The copy is made before the old text is freed, so text may point into field itself. The old text
// is gone afterwards in any case, and field holds whatever ZelStringDup returned.
void replaceText(char*& field, const char* text) {
    char* copy = ZelStringDup(text);
    ZelMemoryFree(field);
    field = copy;
}

// Creates the property map on the first write, so a configuration that sets nothing of its own
// keeps a null map and takes its values from its parents.
LumStringToStringMap* ownMap(LumObjCfg* cfg) {
    if (cfg->properties == nullptr) cfg->properties = lumIntlAllocStringToStringMap();
    return cfg->properties;
}

// Looks for the key in this configuration and then climbs parent by parent, so the nearest
// definition wins. If a child lacks "className" and its parent has it, the parent's text comes
// back from depth 1. The returned text belongs to the caller, who frees it with ZelMemoryFree.
char* inheritedProp(LumObjCfg* cfg, const char* key, bool* found, int depth) {
    if (found != nullptr) *found = false;
    if (cfg == nullptr || key == nullptr) return nullptr;
    // Presence of the key decides, not its value: an entry here hides the parent's entry whatever
    // it holds.
    if (lumIntlStringToStringMapHasKey(cfg->properties, key) != 0) {
        return LumGetMapProp(cfg->properties, key, found);
    }
    // Depth starts at 0 and the own map has been searched by now, so at most 1001 levels are
    // looked at. Two configurations naming each other as parent end here with nullptr.
    if (cfg->parentName == nullptr || depth >= kMaxInheritanceDepth) return nullptr;
    // Parents are linked by name and resolved at each lookup. The reference obtained here must
    // last until the recursive search is done; a null parent ends the search in that call's first
    // checks.
    LumObjCfg* parent = lumIntlLogMgrGetCfg(cfg->parentName);
    char* value = inheritedProp(parent, key, found, depth + 1);
    lumIntlReleaseObjCfg(parent);
    return value;
}

// The inherited text converted by one of the typed readers.
template <class T, class Convert>
T inheritedTyped(LumObjCfg* cfg, const char* key, bool* found, Convert convert) {
    // The lookup reports into this local, while the caller's found is handed to convert. A key
    // missing from the whole chain reaches convert as nullptr, so the converter supplies the
    // default.
    bool present = false;
    char* text = lumIntlGetInheritedObjCfgProp(cfg, key, &present);
    const T value = convert(present ? text : nullptr, found);
    ZelMemoryFree(text);
    return value;
}

// Writes go to the configuration's own map, so a value set here overrides an inherited one and
// leaves the parent unchanged.
template <class T, class Store>
int setTyped(LumObjCfg* cfg, const char* key, T value, Store store) {
    return underLock(0, [&] {
        if (cfg == nullptr || key == nullptr) return 0;
        return store(ownMap(cfg), key, value);
    });
}

}  // namespace

// ---- Internal forms ----

LumObjCfg* lumIntlAllocObjCfg(const char* name) {
    // The new configuration starts with one reference, owned by the caller, who gives it back
    // through a release.
    if (name == nullptr) return nullptr;
    auto* cfg = new (std::nothrow) LumObjCfg{};
    if (cfg == nullptr) return nullptr;
    cfg->refCount = 1;
    cfg->name = ZelStringDup(name);
    if (cfg->name == nullptr) {
        delete cfg;
        return nullptr;
    }
    return cfg;
}

LumObjCfg* lumIntlAcquireObjCfg(LumObjCfg* cfg) {
    if (cfg != nullptr) ++cfg->refCount;
    return cfg;
}

// Counts down and frees at zero: after one allocation and one acquire the count is 2, the first
// release leaves 1, and the second frees the record. Parent and children are held as names, so no
// other configuration is released with it.
void lumIntlReleaseObjCfg(LumObjCfg* cfg) {
    if (cfg == nullptr) return;
    if (--cfg->refCount > 0) return;
    ZelMemoryFree(cfg->name);
    ZelMemoryFree(cfg->parentName);
    lumIntlFreeStringGroup(cfg->children);
    lumIntlFreeStringToStringMap(cfg->properties);
    delete cfg;
}

char* lumIntlGetInheritedObjCfgProp(LumObjCfg* cfg, const char* key, bool* found) {
    return inheritedProp(cfg, key, found, 0);
}

int lumIntlSetObjCfgProp(LumObjCfg* cfg, const char* key, const char* text) {
    if (cfg == nullptr || key == nullptr) return 0;
    return LumSetMapProp(ownMap(cfg), key, text);
}

// Links both sides by name: the child's name enters the parent's group and the child takes the
// parent's name, which is what makes inheritance work. The child list of a former parent is not
// touched, so moving a child also takes a lumIntlObjCfgRemChild on that parent.
int lumIntlObjCfgAddChild(LumObjCfg* parent, LumObjCfg* child) {
    if (parent == nullptr || child == nullptr) return 0;
    if (parent->children == nullptr) parent->children = lumIntlAllocStringGroup();
    lumIntlStringGroupAdd(parent->children, child->name);
    if (ZelStringCmp(child->parentName, parent->name) != 0) {
        replaceText(child->parentName, parent->name);
    }
    return 1;
}

// Takes the name out of the parent's group and nothing more. The child keeps its parentName and so
// goes on inheriting from this parent.
int lumIntlObjCfgRemChild(LumObjCfg* parent, LumObjCfg* child) {
    if (parent == nullptr || child == nullptr) return 0;
    return lumIntlStringGroupRem(parent->children, child->name);
}

// ---- Public forms ----

LumObjCfg* LumAllocObjCfg(const char* name) {
    return underLock<LumObjCfg*>(nullptr, [&] { return lumIntlAllocObjCfg(name); });
}

LumObjCfg* LumAcquireObjCfg(LumObjCfg* cfg) {
    return underLock<LumObjCfg*>(nullptr, [&] { return lumIntlAcquireObjCfg(cfg); });
}

void LumReleaseObjCfg(LumObjCfg* cfg) {
    underLockVoid([&] { lumIntlReleaseObjCfg(cfg); });
}

// The name is returned as a copy that the caller frees, so it stays valid after the configuration
// is released.
char* LumObjCfgGetName(LumObjCfg* cfg) {
    return underLock<char*>(nullptr,
                            [&] { return cfg == nullptr ? nullptr : ZelStringDup(cfg->name); });
}

int LumObjCfgIsFromFile(LumObjCfg* cfg) {
    return underLock(0, [&] { return cfg != nullptr && cfg->fromFile ? 1 : 0; });
}

void LumObjCfgSetFromFile(LumObjCfg* cfg, int fromFile) {
    underLockVoid([&] {
        if (cfg != nullptr) cfg->fromFile = fromFile != 0;
    });
}

// The parent comes with a reference of its own, which the caller releases. The lambda spells out
// its result type because nullptr and LumObjCfg* would otherwise be conflicting return types.
LumObjCfg* LumObjCfgGetParent(LumObjCfg* cfg) {
    return underLock<LumObjCfg*>(nullptr, [&]() -> LumObjCfg* {
        if (cfg == nullptr || cfg->parentName == nullptr) return nullptr;
        return lumIntlLogMgrGetCfg(cfg->parentName);
    });
}

// Changes where the configuration inherits from, without entering it in the parent's list of
// children; LumObjCfgAddChild does both.
void LumObjCfgSetParent(LumObjCfg* cfg, LumObjCfg* parent) {
    underLockVoid([&] {
        if (cfg == nullptr || parent == nullptr) return;
        if (ZelStringCmp(cfg->parentName, parent->name) != 0) {
            replaceText(cfg->parentName, parent->name);
        }
    });
}

int LumObjCfgAddChild(LumObjCfg* parent, LumObjCfg* child) {
    return underLock(0, [&] { return lumIntlObjCfgAddChild(parent, child); });
}

int LumObjCfgRemChild(LumObjCfg* parent, LumObjCfg* child) {
    return underLock(0, [&] { return lumIntlObjCfgRemChild(parent, child); });
}

LumStringGroupIter LumObjCfgChildrenNames(LumObjCfg* cfg) {
    return underLock<LumStringGroupIter>(nullptr, [&]() -> LumStringGroupIter {
        return cfg == nullptr ? nullptr : lumIntlStringGroupIterator(cfg->children);
    });
}

// found is cleared before the lock is taken, so it has a defined value on each path, including a
// null cfg or key.
char* LumGetInheritedObjCfgProp(LumObjCfg* cfg, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock<char*>(nullptr,
                            [&] { return lumIntlGetInheritedObjCfgProp(cfg, key, found); });
}

char* LumGetObjCfgProp(LumObjCfg* cfg, const char* key, bool* found) {
    return LumGetInheritedObjCfgProp(cfg, key, found);
}

int LumGetObjCfgPropBool(LumObjCfg* cfg, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0, [&] { return inheritedTyped<int>(cfg, key, found, lumPropStrToBool); });
}

int LumGetObjCfgPropInt(LumObjCfg* cfg, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0, [&] { return inheritedTyped<int>(cfg, key, found, lumPropStrToInt32); });
}

std::int64_t LumGetObjCfgPropLong(LumObjCfg* cfg, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock<std::int64_t>(
        0, [&] { return inheritedTyped<std::int64_t>(cfg, key, found, lumPropStrToInt64); });
}

// The literal 0.0F keeps the result type float; a plain 0 would make it int and cut off the
// fraction.
float LumGetObjCfgPropFloat(LumObjCfg* cfg, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0.0F,
                     [&] { return inheritedTyped<float>(cfg, key, found, lumPropStrToFloat32); });
}

double LumGetObjCfgPropDouble(LumObjCfg* cfg, const char* key, bool* found) {
    if (found != nullptr) *found = false;
    return underLock(0.0,
                     [&] { return inheritedTyped<double>(cfg, key, found, lumPropStrToFloat64); });
}

int LumSetObjCfgProp(LumObjCfg* cfg, const char* key, const char* text) {
    return underLock(0, [&] { return lumIntlSetObjCfgProp(cfg, key, text); });
}

int LumSetObjCfgPropBool(LumObjCfg* cfg, const char* key, int value) {
    return setTyped(cfg, key, value, LumSetMapPropBool);
}

int LumSetObjCfgPropInt(LumObjCfg* cfg, const char* key, int value) {
    return setTyped(cfg, key, value, LumSetMapPropInt);
}

int LumSetObjCfgPropLong(LumObjCfg* cfg, const char* key, std::int64_t value) {
    return setTyped(cfg, key, value, LumSetMapPropLong);
}

int LumSetObjCfgPropFloat(LumObjCfg* cfg, const char* key, float value) {
    return setTyped(cfg, key, value, LumSetMapPropFloat);
}

int LumSetObjCfgPropDouble(LumObjCfg* cfg, const char* key, double value) {
    return setTyped(cfg, key, value, LumSetMapPropDouble);
}

// Walks the configuration's own entries; inherited ones do not appear, although LumGetObjCfgProp
// would find them.
LumStringToStringMapIter LumObjCfgProperties(LumObjCfg* cfg) {
    return underLock<LumStringToStringMapIter>(nullptr, [&]() -> LumStringToStringMapIter {
        return cfg == nullptr ? nullptr : lumIntlStringToStringMapIterator(cfg->properties);
    });
}
