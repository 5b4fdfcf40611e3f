// Lumlog's log manager: the registered configurations by name, kept in a tree
// by their dotted names, and the application of a configuration chain to an
// object, ancestors first.
#include <cstring>

#include "chain.h"
#include "element_ops.h"
#include "lum_locked.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;

// See lum_objcfg.cpp: a parent chain this long is a loop made by hand.
constexpr int kMaxApplyDepth = 1000;

// State shared by the whole file. `configurations` finds a configuration by its exact name, while
// `names` holds the same names for LumLogMgrConfigNames to hand out. lumIntlLogMgrAddCfg and
// lumIntlLogMgrRemCfg change both, so a name must enter or leave them together. The tree itself is
// not stored here: it lives in each configuration's `parentName` and `children`.
struct LogManagerState {
    bool initialised;
    LumStringGroup* names;  // registration order
    LumStringToObjCfgMap* configurations;
};

LogManagerState manager{};

bool isRoot(const char* name) {
    return std::strcmp(name, LUM_ROOT_CFG_NAME) == 0;
}

// The registered configuration of the name (acquired), without making one.
LumObjCfg* registered(const char* name) {
    return lumIntlStringToObjCfgMapGet(manager.configurations, name);
}

// True when name lies below ancestor in the dotted tree ("a.b.c" below "a.b").
bool isBelow(const char* name, const char* ancestor) {
    // The dot test keeps siblings with a common prefix apart: for ancestor "a.b", n is 3, so
    // "a.b.c" passes but "a.bc" fails on its 'c'. A name is not below itself, since name[n] is
    // then the terminator.
    const std::size_t n = std::strlen(ancestor);
    return std::strncmp(name, ancestor, n) == 0 && name[n] == '.';
}

// A newly registered configuration takes over the configurations that lie
// below it but hang from its parent (or from the root), so that every
// configuration inherits from its nearest registered ancestor whatever order
// the configurations were made in.
void adoptDescendants(LumObjCfg* cfg, LumObjCfg* parent) {
    // Names are collected first because the second loop moves children out of `parent->children`,
    // the very group the first loop walks.
    LumStringGroup* candidates = lumIntlAllocStringGroup();
    if (parent != nullptr) {
        for (LumStringGroupIter it = lumIntlStringGroupIterator(parent->children); it != nullptr;
             it = lumIntlStringGroupIterNext(it)) {
            lumIntlStringGroupAdd(candidates, it->element);
        }
    } else {
        for (LumStringToObjCfgMapIter it = lumIntlStringToObjCfgMapIterator(manager.configurations);
             it != nullptr; it = lumIntlStringToObjCfgMapIterNext(it)) {
            // A null `parentName` marks a configuration that hangs from the root, which has no
            // entry of its own to list its children.
            if (it->element != cfg && it->element->parentName == nullptr) {
                lumIntlStringGroupAdd(candidates, it->key);
            }
        }
    }
    for (LumStringGroupIter it = lumIntlStringGroupIterator(candidates); it != nullptr;
         it = lumIntlStringGroupIterNext(it)) {
        // With "a" and "a.b.c" registered, adding "a.b" finds "a.b.c" among the children of "a"
        // and moves it here. Siblings, and `cfg` itself, are passed over.
        if (!isBelow(it->element, cfg->name)) continue;
        LumObjCfg* child = registered(it->element);
        if (child == nullptr) continue;
        lumIntlObjCfgRemChild(parent, child);
        lumIntlObjCfgAddChild(cfg, child);
        lumIntlReleaseObjCfg(child);
    }
    lumIntlFreeStringGroup(candidates);
}

// Copies of the names and values of a property map, so that hooks run while
// applying cannot disturb the walk.
void applyOwnProperties(LumObject* object, LumObjCfg* cfg) {
    LumStringToStringMap* snapshot = lumIntlCopyStringToStringMap(cfg->properties);
    for (LumStringToStringMapIter it = lumIntlStringToStringMapIterator(snapshot); it != nullptr;
         it = lumIntlStringToStringMapIterNext(it)) {
        lumIntlSetObjProp(object, it->key, it->element);
    }
    lumIntlFreeStringToStringMap(snapshot);
}

// Recurses to the top of the chain before setting anything, so for "a.b" the properties of "a" are
// set first and those of "a.b" can replace them. The result speaks for `name` alone; what the
// recursion returns for ancestors is ignored.
int applyChain(LumObject* object, const char* name, int depth) {
    if (name == nullptr || isRoot(name) || depth >= kMaxApplyDepth) return 0;
    // This lookup registers a configuration when the name has none, so applying an unknown name
    // adds it to the manager and still picks up its ancestors' properties.
    LumObjCfg* cfg = lumIntlLogMgrGetCfg(name);
    if (cfg == nullptr) return 0;
    char* parentName = lumLogMgrGetParentConfigName(cfg);
    if (parentName != nullptr) applyChain(object, parentName, depth + 1);
    ZelMemoryFree(parentName);
    applyOwnProperties(object, cfg);
    lumIntlReleaseObjCfg(cfg);
    return 1;
}

}  // namespace

// ---- Internal forms ----

int lumInitLogMgr() {
    if (manager.initialised) return 1;
    manager.names = lumIntlAllocStringGroup();
    manager.configurations = lumIntlAllocStringToObjCfgMap();
    if (manager.names == nullptr || manager.configurations == nullptr) {
        // Closing also clears the state, so that a later call starts from scratch.
        lumCloseLogMgr();
        return 0;
    }
    manager.initialised = true;
    return 1;
}

// The state is reset before the containers are freed, so code reached during the freeing sees an
// uninitialised manager and not pointers to half-freed containers.
void lumCloseLogMgr() {
    LumStringToObjCfgMap* configurations = manager.configurations;
    LumStringGroup* names = manager.names;
    manager = LogManagerState{};
    lumIntlFreeStringToObjCfgMap(configurations);
    lumIntlFreeStringGroup(names);
}

// Finds or creates. The caller holds a reference to the result and releases it, as applyChain
// does. The root name yields null because the root is never kept as a configuration.
LumObjCfg* lumIntlLogMgrGetCfg(const char* name) {
    if (name == nullptr || isRoot(name)) return nullptr;
    if (LumObjCfg* cfg = registered(name)) return cfg;
    LumObjCfg* cfg = lumIntlAllocObjCfg(name);
    // Without memory to register it the configuration stays the caller's alone.
    lumIntlLogMgrAddCfg(cfg);
    return cfg;
}

int lumIntlLogMgrHasCfg(const char* name) {
    return lumIntlStringToObjCfgMapHasKey(manager.configurations, name);
}

void lumIntlLogMgrAddCfg(LumObjCfg* cfg) {
    if (cfg == nullptr || !manager.initialised) return;
    // The first configuration of a name wins; a second one is ignored, not merged. To re-register
    // one, use lumIntlLogMgrUpdateCfg.
    if (lumIntlLogMgrHasCfg(cfg->name) != 0) return;
    if (lumIntlStringToObjCfgMapPut(manager.configurations, cfg->name, cfg) == 0) return;
    char* parentName = lumLogMgrGetParentConfigName(cfg);
    LumObjCfg* parent =
        parentName == nullptr || isRoot(parentName) ? nullptr : registered(parentName);
    // Attaching to the parent comes before adoptDescendants, which then shifts deeper names from
    // that parent to `cfg`.
    if (parent != nullptr) lumIntlObjCfgAddChild(parent, cfg);
    adoptDescendants(cfg, parent);
    lumIntlReleaseObjCfg(parent);
    ZelMemoryFree(parentName);
    lumIntlStringGroupAdd(manager.names, cfg->name);
}

void lumIntlLogMgrRemCfg(LumObjCfg* cfg) {
    if (cfg == nullptr || lumIntlLogMgrHasCfg(cfg->name) == 0) return;
    // The map may hold the last reference, and `cfg` is used until the end of this function, so
    // one is kept here.
    lumIntlAcquireObjCfg(cfg);
    lumIntlStringToObjCfgMapRem(manager.configurations, cfg->name);
    LumObjCfg* parent = cfg->parentName == nullptr ? nullptr : registered(cfg->parentName);
    lumIntlObjCfgRemChild(parent, cfg);
    for (LumStringGroupIter it = lumIntlStringGroupIterator(cfg->children); it != nullptr;
         it = lumIntlStringGroupIterNext(it)) {
        LumObjCfg* child = registered(it->element);
        if (child == nullptr) continue;
        // Children move up one level: removing "a.b" between "a" and "a.b.c" hangs "a.b.c" from
        // "a".
        if (parent != nullptr) {
            lumIntlObjCfgAddChild(parent, child);
        } else {
            // Clearing the name makes the child a root-level one again:
            // lumLogMgrGetParentConfigName searches afresh, and adoptDescendants can find it as a
            // candidate later.
            ZelMemoryFree(child->parentName);
            child->parentName = nullptr;
        }
        lumIntlReleaseObjCfg(child);
    }
    lumIntlFreeStringGroup(cfg->children);
    // `cfg` may outlive its registration in a caller's hands, so it must not keep a pointer to the
    // freed group.
    cfg->children = nullptr;
    lumIntlReleaseObjCfg(parent);
    lumIntlStringGroupRem(manager.names, cfg->name);
    lumIntlReleaseObjCfg(cfg);
}

// Removing and adding again works out the place in the tree anew; children handed to the parent on
// removal come back through adoptDescendants. The extra reference keeps `cfg` alive between the
// two steps.
void lumIntlLogMgrUpdateCfg(LumObjCfg* cfg) {
    if (cfg == nullptr || lumIntlLogMgrHasCfg(cfg->name) == 0) return;
    lumIntlAcquireObjCfg(cfg);
    lumIntlLogMgrRemCfg(cfg);
    lumIntlLogMgrAddCfg(cfg);
    lumIntlReleaseObjCfg(cfg);
}

int lumIntlLogMgrApplyCfg(LumObject* object, const char* name) {
    if (object == nullptr) return 0;
    return applyChain(object, name, 0);
}

// Returns a copy that the caller frees, or null without a configuration or memory. A known
// `parentName` is used as it is; otherwise the name is shortened from the right, so "a.b.c" tries
// "a.b", then "a".
char* lumLogMgrGetParentConfigName(LumObjCfg* cfg) {
    if (cfg == nullptr) return nullptr;
    if (cfg->parentName != nullptr) return ZelStringDup(cfg->parentName);
    char* candidate = ZelStringDup(cfg->name);
    if (candidate == nullptr) return nullptr;
    while (char* dot = std::strrchr(candidate, '.')) {
        *dot = '\0';
        if (lumIntlLogMgrHasCfg(candidate) != 0) {
            // Ownership of `candidate` passes to `cfg`, which is why the caller gets a separate
            // copy.
            cfg->parentName = candidate;
            return ZelStringDup(candidate);
        }
    }
    ZelMemoryFree(candidate);
    // The root fallback is not stored in `cfg`, so an ancestor registered later can still be
    // found.
    return ZelStringDup(LUM_ROOT_CFG_NAME);
}

int lumLogMgrAddCfgFromFile(const char* cfgName, const char* propName, const char* value) {
    if (cfgName == nullptr || propName == nullptr || value == nullptr) return 0;
    if (*cfgName == '\0' || *propName == '\0') return 0;
    // Must be asked before lumIntlLogMgrGetCfg, which would register the name and make every
    // configuration look known. Only those created here are marked `fromFile`.
    const bool known = lumIntlLogMgrHasCfg(cfgName) != 0;
    LumObjCfg* cfg = lumIntlLogMgrGetCfg(cfgName);
    if (cfg == nullptr) return 0;
    const int stored = lumIntlSetObjCfgProp(cfg, propName, value);
    if (!known) cfg->fromFile = true;
    lumIntlReleaseObjCfg(cfg);
    return stored;
}

// ---- Public forms ----

LumObjCfg* LumLogMgrGetCfg(const char* name) {
    // The public forms take the lock around a whole internal operation; internal forms call one
    // another directly, so nested steps do not take it again.
    return underLock<LumObjCfg*>(nullptr, [&] { return lumIntlLogMgrGetCfg(name); });
}

int LumLogMgrHasCfg(const char* name) {
    return underLock(0, [&] { return lumIntlLogMgrHasCfg(name); });
}

void LumLogMgrAddCfg(LumObjCfg* cfg) {
    underLockVoid([&] { lumIntlLogMgrAddCfg(cfg); });
}

void LumLogMgrRemCfg(LumObjCfg* cfg) {
    underLockVoid([&] { lumIntlLogMgrRemCfg(cfg); });
}

void LumLogMgrUpdateCfg(LumObjCfg* cfg) {
    underLockVoid([&] { lumIntlLogMgrUpdateCfg(cfg); });
}

LumStringGroupIter LumLogMgrConfigNames() {
    return underLock<LumStringGroupIter>(nullptr,
                                         [&] { return lumIntlStringGroupIterator(manager.names); });
}

int LumLogMgrApplyCfg(LumObject* object, const char* name) {
    return underLock(0, [&] { return lumIntlLogMgrApplyCfg(object, name); });
}
