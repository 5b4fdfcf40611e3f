// Tests of the named configurations and the log manager: the tree by dotted
// names, inherited lookups, moving children, and applying a chain to objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "lumlog/lum_logmanager.h"

namespace {

using coretest::record;
using coretest::take;

// Starts each test with an empty tree of configurations and no open toolkit. The helpers release
// each configuration they fetch, which leaves it registered with the manager.
class LogManagerTest : public ::testing::Test {
 protected:
    void SetUp() override { ASSERT_EQ(lumInitLogMgr(), 1); }
    void TearDown() override { lumCloseLogMgr(); }

    // A failed assertion here returns from this helper but does not stop the calling test.
    static void set(const char* cfgName, const char* key, const char* value) {
        ASSERT_EQ(lumLogMgrAddCfgFromFile(cfgName, key, value), 1);
    }
    // Fetching a name registers it if it is new, so asking for a parent also adds the name to the
    // tree.
    static std::string parentOf(const char* name) {
        LumObjCfg* cfg = lumIntlLogMgrGetCfg(name);
        std::string parent = take(lumLogMgrGetParentConfigName(cfg));
        lumIntlReleaseObjCfg(cfg);
        return parent;
    }
    static std::string lookup(const char* name, const char* key) {
        LumObjCfg* cfg = lumIntlLogMgrGetCfg(name);
        bool found = false;
        std::string value = take(lumIntlGetInheritedObjCfgProp(cfg, key, &found));
        lumIntlReleaseObjCfg(cfg);
        // The found flag, not the text, decides the result, so an empty stored value stays
        // distinct from a missing key.
        return found ? value : "(not found)";
    }
};

TEST_F(LogManagerTest, InheritsThroughDottedNames) {
    set("agentHandler", "formatterName", "agentFormatter");
    set("agentHandler", "appending", "true");
    set("agentHandler.agentCliTraceHandler", "appending", "false");
    set("agentHandler.agentCliTraceHandler.deeper", "own", "1");
    EXPECT_EQ(lookup("agentHandler.agentCliTraceHandler", "formatterName"), "agentFormatter");
    EXPECT_EQ(lookup("agentHandler.agentCliTraceHandler", "appending"), "false");
    EXPECT_EQ(lookup("agentHandler.agentCliTraceHandler.deeper", "formatterName"),
              "agentFormatter");
    // Lookups climb towards the root and do not descend, so a key set on a descendant stays
    // invisible here.
    EXPECT_EQ(lookup("agentHandler", "own"), "(not found)");
    // Sharing the last part of a name is not enough; inheritance follows the leading parts.
    EXPECT_EQ(lookup("unrelated.agentCliTraceHandler", "formatterName"), "(not found)");
}

TEST_F(LogManagerTest, FindsTheNearestRegisteredAncestor) {
    struct Case {
        std::vector<const char*> registered;
        const char* name;
        const char* parent;
    };
    // Gaps are skipped: with just "a.b" registered, "a.b.c.d" hangs from "a.b" although "a.b.c"
    // does not exist. With no ancestor the parent is the root "/", and "ab" is no ancestor of
    // "a.b" because names are compared by dotted parts.
    const Case cases[] = {
        {{"a", "a.b"}, "a.b.c", "a.b"}, {{"a"}, "a.b.c", "a"}, {{}, "a.b.c", "/"},
        {{"a.b"}, "a.b.c.d", "a.b"},    {{"ab"}, "a.b", "/"},
    };
    for (const Case& c : cases) {
        // Rebuilds the tree for each row, since names registered by an earlier row, including the
        // one asked for, would change the answer.
        lumCloseLogMgr();
        ASSERT_EQ(lumInitLogMgr(), 1);
        for (const char* name : c.registered) lumIntlReleaseObjCfg(lumIntlLogMgrGetCfg(name));
        EXPECT_EQ(parentOf(c.name), c.parent) << c.name;
    }
}

TEST_F(LogManagerTest, RootAndNoneHaveNoConfiguration) {
    // The root serves as a parent name but has no configuration object to fetch.
    EXPECT_EQ(lumIntlLogMgrGetCfg("/"), nullptr);
    EXPECT_EQ(lumIntlLogMgrGetCfg(nullptr), nullptr);
    EXPECT_EQ(lumLogMgrAddCfgFromFile("", "k", "v"), 0);
    EXPECT_EQ(lumLogMgrAddCfgFromFile("a", "", "v"), 0);
    EXPECT_EQ(lumLogMgrAddCfgFromFile("a", "k", nullptr), 0);
}

TEST_F(LogManagerTest, AnAncestorRegisteredLaterAdoptsItsDescendants) {
    // a.b.x comes before any line of a, and a.b.c hangs from a before a.b exists.
    set("a.b", "x", "1");
    set("a", "level", "INFO");
    EXPECT_EQ(parentOf("a.b"), "a");
    EXPECT_EQ(lookup("a.b", "level"), "INFO");

    set("p", "k", "from p");
    set("p.q.r", "own", "1");
    EXPECT_EQ(parentOf("p.q.r"), "p");
    set("p.q", "k", "from p.q");
    // Registering "p.q" moves "p.q.r" from "p" to the nearer ancestor, so lookups of k now stop at
    // "p.q".
    EXPECT_EQ(parentOf("p.q.r"), "p.q");
    EXPECT_EQ(lookup("p.q.r", "k"), "from p.q");
}

TEST_F(LogManagerTest, RemovalMovesChildrenToTheParent) {
    set("a", "k", "from a");
    set("a.b", "k", "from a.b");
    set("a.b.c", "own", "1");
    set("a.b.d", "own", "1");
    // This reference keeps the configuration alive while it is out of the tree, so the same object
    // can be added again below. It is released after that.
    LumObjCfg* middle = lumIntlLogMgrGetCfg("a.b");
    lumIntlLogMgrRemCfg(middle);
    EXPECT_EQ(lumIntlLogMgrHasCfg("a.b"), 0);
    EXPECT_EQ(parentOf("a.b.c"), "a");
    EXPECT_EQ(lookup("a.b.d", "k"), "from a");
    // Adding it again puts it back between them.
    lumIntlLogMgrAddCfg(middle);
    EXPECT_EQ(lumIntlLogMgrHasCfg("a.b"), 1);
    lumIntlReleaseObjCfg(middle);

    std::vector<std::string> names;
    LumObjCfg* top = lumIntlLogMgrGetCfg("a");
    for (LumStringGroupIter it = lumIntlStringGroupIterator(top->children); it != nullptr;
         it = lumIntlStringGroupIterNext(it)) {
        names.push_back(take(lumIntlStringGroupIterGet(it)));
    }
    lumIntlReleaseObjCfg(top);
    // Full equality shows that "a.b.c" and "a.b.d", which moved up to "a" on removal, were handed
    // back to "a.b" and left no entry behind.
    EXPECT_EQ(names, (std::vector<std::string>{"a.b"}));
    EXPECT_EQ(parentOf("a.b.c"), "a.b");
}

TEST_F(LogManagerTest, ALoopOfParentNamesEndsTheLookup) {
    set("x", "k", "1");
    set("y", "other", "2");
    LumObjCfg* x = lumIntlLogMgrGetCfg("x");
    LumObjCfg* y = lumIntlLogMgrGetCfg("y");
    // The parent name belongs to the configuration, so the old text is freed and the new one comes
    // from the library's own allocator.
    ZelMemoryFree(x->parentName);
    x->parentName = ZelStringDup("y");
    ZelMemoryFree(y->parentName);
    y->parentName = ZelStringDup("x");
    // With x pointing to y and y to x, a missing key would send an unguarded climb round forever.
    // The lookup must end and report nothing found.
    EXPECT_EQ(lookup("x", "missing"), "(not found)");
    lumIntlReleaseObjCfg(x);
    lumIntlReleaseObjCfg(y);
}

TEST(ObjCfgPublic, CountsReferencesAndStoresTypedValues) {
    LumObjCfg* cfg = LumAllocObjCfg("solo");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(LumAllocObjCfg(nullptr), nullptr);
    // The count goes from 1 to 2 here and back to 1 with the release below, so cfg stays usable
    // until the last release.
    EXPECT_EQ(LumAcquireObjCfg(cfg)->refCount, 2);
    LumReleaseObjCfg(cfg);
    EXPECT_EQ(LumSetObjCfgPropInt(cfg, "n", 42), 1);
    EXPECT_EQ(LumSetObjCfgPropBool(cfg, "b", 1), 1);
    bool found = false;
    EXPECT_EQ(LumGetObjCfgPropInt(cfg, "n", &found), 42);
    EXPECT_TRUE(found);
    EXPECT_EQ(LumGetObjCfgPropBool(cfg, "b", &found), 1);
    // A missing key gives 0, which could also be a stored value; the flag is what tells them
    // apart.
    EXPECT_EQ(LumGetObjCfgPropLong(cfg, "missing", &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(take(LumObjCfgGetName(cfg)), "solo");
    EXPECT_EQ(LumObjCfgGetParent(cfg), nullptr);
    LumReleaseObjCfg(cfg);
}

// Applying goes through objects and their hooks: an open toolkit is needed.
class ApplyTest : public coretest::CoreTest {};

TEST_F(ApplyTest, AppliesAncestorsFirstRunningTheHookForEverySet) {
    LumObjCfg* top = LumLogMgrGetCfg("app");
    LumSetObjCfgProp(top, "className", "test_logger");
    LumSetObjCfgProp(top, "level", "INFO");
    LumObjCfg* child = LumLogMgrGetCfg("app.trace");
    LumSetObjCfgProp(child, "level", "DEBUG_MAX");
    LumReleaseObjCfg(child);
    LumReleaseObjCfg(top);

    // Creating the object is what applies the chain. Both references were released above, so the
    // manager must still hold the configurations.
    LumObject* logger = LumGetObject("app.trace", nullptr);
    ASSERT_NE(logger, nullptr);
    EXPECT_STREQ(logger->objClass->name, "test_logger");
    // Values are set from the top down, with the hook run for each one. The level is therefore set
    // twice, INFO and then DEBUG_MAX, and the nearer configuration wins because it comes last.
    EXPECT_EQ(record().hooks,
              (std::vector<std::string>{"app.trace:className=test_logger", "app.trace:level=INFO",
                                        "app.trace:level=DEBUG_MAX"}));
    bool found = false;
    EXPECT_EQ(take(LumGetObjProp(logger, "level", &found)), "DEBUG_MAX");
    // A later change of the configuration does not reach the existing object.
    LumObjCfg* again = LumLogMgrGetCfg("app.trace");
    LumSetObjCfgProp(again, "level", "FATAL");
    LumReleaseObjCfg(again);
    EXPECT_EQ(take(LumGetObjProp(logger, "level", &found)), "DEBUG_MAX");
    // Releasing a null configuration must be accepted.
    LumReleaseObjCfg(nullptr);
    LumReleaseObject(logger);
}

}  // namespace
