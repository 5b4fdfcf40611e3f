// Tests of objects and classes: the counting rules, creation from the
// configuration, class mismatches and their messages, listeners and the base
// configuration hook.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_properties.h"

namespace {

using coretest::record;
using coretest::take;

// Drives the object registry through its calls and checks the outcome in reference counts,
// listener lists and the shared record(), which collects messages, closes, hook calls and
// processed events. Tests get objects by name and class, change them through properties, and
// release the references they took, since a handler is closed when its last holder lets go. Where
// a configuration is used, it is stored before the object is made, because a new object takes its
// class and properties from it. Direct log calls are made between lumAPIMutexLock and
// lumAPIMutexUnlock.
class ObjectTest : public coretest::CoreTest {
 protected:
    // The reference from LumLogMgrGetCfg is given back at once, yet a later LumGetObject of the
    // same name still sees the property, so the configuration outlives this call.
    static void configure(const char* cfgName, const char* key, const char* value) {
        LumObjCfg* cfg = LumLogMgrGetCfg(cfgName);
        LumSetObjCfgProp(cfg, key, value);
        LumReleaseObjCfg(cfg);
    }
    static std::vector<std::string> listenerNames(LumObject* object) {
        std::vector<std::string> names;
        for (LumListenerGroupIter it = LumGetListeners(object); LumListenerGroupIterHasNext(it);
             it = LumListenerGroupIterNext(it)) {
            LumObject* listener = LumListenerGroupIterGet(it);
            // The name is copied before the release, and the release balances the reference that
            // the iterator's get hands out. Without it the close counts checked by the tests would
            // be wrong.
            names.push_back(listener->name);
            LumReleaseObject(listener);
        }
        return names;
    }
};

TEST_F(ObjectTest, GettingARegisteredNameCountsAndReleasingGivesItBack) {
    LumObject* first = LumGetObject("h", "test_handler_a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->refCount, 2);  // the registry's and ours
    // With a null class the name alone finds the registered object. The get adds one count, from 2
    // to 3.
    LumObject* second = LumGetObject("h", nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refCount, 3);
    LumReleaseObject(second);
    EXPECT_EQ(first->refCount, 2);
    EXPECT_EQ(LumAcquireObject(nullptr), nullptr);
    // The reference behind second is already released, but the pointer is still valid because
    // first holds the same object.
    EXPECT_EQ(LumAreObjectsEqual(first, second), 1);
    LumReleaseObject(first);
}

TEST_F(ObjectTest, ReleasingTheLastHolderDestroysTheObjectAndClosesAHandler) {
    LumObject* handler = LumGetObject("lonely", "test_handler_a");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(LumSetObjProp(handler, "anything", "lost"), 1);
    // The registry's own count does not keep an object alive. Once the test's reference goes, only
    // the registry's is left, and the handler is closed and destroyed.
    LumReleaseObject(handler);
    EXPECT_EQ(record().closes, 1);
    EXPECT_EQ(record().freedVars, 1);
    // Made again from its (empty) configuration: the change is gone.
    LumObject* again = LumGetObject("lonely", "test_handler_a");
    // Starts as true so that the check below proves the lookup itself cleared the flag.
    bool found = true;
    EXPECT_EQ(LumGetObjProp(again, "anything", &found), nullptr);
    EXPECT_FALSE(found);
    LumReleaseObject(again);
    EXPECT_EQ(record().closes, 2);
}

// The lookup is kept as a callable so that the loop can empty the message record just before
// running it.
struct MessageCase {
    const char* what;
    std::function<LumObject*()> call;
    const char* message;
};

TEST_F(ObjectTest, RefusedLookupsReportTheirMessages) {
    // Held for the whole test so that "console" stays registered with test_handler_a. Otherwise
    // the mismatch case would simply make a new object.
    LumObject* existing = LumGetObject("console", "test_handler_a");
    ASSERT_NE(existing, nullptr);
    configure("unknown.class", "className", "no_such_class");
    const MessageCase cases[] = {
        {"class mismatch", [] { return LumGetObject("console", "test_handler_b"); },
         "LUMBC0061W Object 'console' exists but is of class 'test_handler_a' instead of "
         "'test_handler_b' ."},
        {"class not registered", [] { return LumGetObject("x", "no_such_class"); },
         "LUMBC0062W Class 'no_such_class' must be defined before object 'x' can be created."},
        {"class from the configuration not registered",
         [] { return LumGetObject("unknown.class", nullptr); },
         "LUMBC0062W Class 'no_such_class' must be defined before object 'unknown.class' can "
         "be created."},
        {"no class at all", [] { return LumGetObject("y", nullptr); },
         "LUMBC0063W A class must be specified before object 'y' can be created."},
    };
    for (const MessageCase& c : cases) {
        // Emptied for each case, so comparing the whole vector proves that the refused lookup
        // reported exactly one message.
        record().messages.clear();
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(record().messages, (std::vector<std::string>{c.message})) << c.what;
    }
    // The mismatch left the existing object as it was.
    EXPECT_EQ(existing->refCount, 2);
    EXPECT_STREQ(existing->objClass->name, "test_handler_a");
    LumReleaseObject(existing);
}

TEST_F(ObjectTest, ALoggerWithoutListenersReportsMessage1) {
    LumObject* logger = LumGetObject("quiet", "test_logger");
    ASSERT_EQ(lumAPIMutexLock(), 1);
    LumBasicObjectFLog(logger, nullptr);
    lumAPIMutexUnlock();
    EXPECT_EQ(record().messages,
              (std::vector<std::string>{"LUMLG01E No listeners are registered with the logger "
                                        "quiet."}));
    LumReleaseObject(logger);
}

TEST_F(ObjectTest, NewObjectsTakeTheirClassAndPropertiesFromInheritedConfiguration) {
    configure("agentHandler", "className", "test_handler_b");
    configure("agentHandler", "shared", "from parent");
    // Only "own" is stored under the full name. The class and "shared" are found under
    // "agentHandler", the part before the dot.
    configure("agentHandler.agentCliTraceHandler", "own", "mine");
    LumObject* handler = LumGetObject("agentHandler.agentCliTraceHandler", nullptr);
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(handler->objClass->name, "test_handler_b");
    bool found = false;
    EXPECT_EQ(take(LumGetObjProp(handler, "shared", &found)), "from parent");
    EXPECT_EQ(take(LumGetObjProp(handler, "own", &found)), "mine");
    LumReleaseObject(handler);
}

TEST_F(ObjectTest, NewObjectsStartWithTheirKindsDefaults) {
    LumObject* logger = LumGetObject("l", "test_logger");
    LumObject* filter = LumGetObject("f", "test_filter");
    ASSERT_NE(logger, nullptr);
    ASSERT_NE(filter, nullptr);
    // The starting level depends on the kind of object: 3000 for a logger, 0 for a filter.
    EXPECT_EQ(lumObjLevel(logger), 3000);
    EXPECT_EQ(lumObjLevel(filter), 0);
    EXPECT_EQ(LumIsObjectEnabled(logger), 1);
    // What a slot holds depends on the kind of class: "first" is read as process for a filter but
    // as log for a logger. LumBasicObjectFLog therefore appears in "third" of the filter and in
    // "first" of the logger.
    EXPECT_EQ(filter->objClass->first.process, LumBasicFilterFProcess);
    EXPECT_EQ(filter->objClass->second.isLoggable, LumLevelFilterFIsLoggable);
    EXPECT_EQ(filter->objClass->third.logToListeners, LumBasicObjectFLog);
    EXPECT_EQ(logger->objClass->first.log, LumBasicObjectFLog);
    LumReleaseObject(filter);
    LumReleaseObject(logger);
}

TEST_F(ObjectTest, ListenerNamesReplaceTheListeners) {
    LumObject* logger = LumGetObject("main", "test_logger");
    // Both handlers are held by the test, so they survive each replacement of the list and can be
    // found again by name.
    LumObject* h1 = LumGetObject("h1", "test_handler_a");
    LumObject* h2 = LumGetObject("h2", "test_handler_b");
    struct Case {
        const char* names;
        std::vector<std::string> expected;
    };
    // Spaces, tabs and newlines all separate names, and the order of the text is kept. A name with
    // neither object nor configuration is skipped and a repeated one is entered once, so "h1
    // nobody h1" leaves just h1. An empty text clears the list.
    const Case cases[] = {
        {"h1 h2", {"h1", "h2"}},
        {" h2\th1\n h2 ", {"h2", "h1"}},
        {"h1 nobody h1", {"h1"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LumSetObjProp(logger, "listenerNames", c.names), 1);
        EXPECT_EQ(listenerNames(logger), c.expected) << c.names;
    }
    // The last case emptied the logger's list, so these two releases drop the last holders and
    // each one closes its handler.
    LumReleaseObject(h1);
    LumReleaseObject(h2);
    // Now only the logger's group could hold them: none left, both destroyed.
    EXPECT_EQ(record().closes, 2);
    LumReleaseObject(logger);
}

TEST_F(ObjectTest, RenamingTheSameListenerKeepsItOpen) {
    LumObject* logger = LumGetObject("keeper", "test_logger");
    // A listener list carries names only, so the class of "file" has to come from its
    // configuration when the property below makes the object.
    configure("file", "className", "test_handler_a");
    LumSetObjProp(logger, "listenerNames", "file");
    ASSERT_EQ(listenerNames(logger), (std::vector<std::string>{"file"}));
    // Only the logger holds this listener now. If the old list were released before the new names
    // were looked up, the handler would be closed and made again, and the close count would show
    // it.
    LumSetObjProp(logger, "listenerNames", "file");
    LumSetObjProp(logger, "listenerNames", " file ");
    EXPECT_EQ(record().closes, 0);
    LumReleaseObject(logger);
}

TEST_F(ObjectTest, LoggingPassesEventsToListenersInOrder) {
    LumObject* logger = LumGetObject("chain", "test_logger");
    // The configurations are stored in the opposite order to the listener list, so the recorded
    // order can only follow the list.
    configure("second", "className", "test_handler_b");
    configure("first", "className", "test_handler_a");
    LumSetObjProp(logger, "listenerNames", "first second");
    ASSERT_EQ(lumAPIMutexLock(), 1);
    LumBasicObjectFLog(logger, nullptr);
    // The second log call must add nothing: the record below still holds one entry for each
    // listener.
    lumIntlSetObjectEnabled(logger, 0);
    LumBasicObjectFLog(logger, nullptr);
    lumAPIMutexUnlock();
    EXPECT_EQ(record().processed, (std::vector<std::string>{"first", "second"}));
    LumReleaseObject(logger);
}

TEST_F(ObjectTest, LoggingPropertyEnablesOrDisablesOnlyForItsWords) {
    LumObject* logger = LumGetObject("switch", "test_logger");
    struct Case {
        const char* value;
        int enabled;
    };
    // The cases share one logger, so their order matters. An unknown word keeps the state before
    // it: "yes" stays at 0 after "off", and "nonsense" stays at 1 after "TRUE". Letter case is
    // ignored.
    const Case cases[] = {{"off", 0},      {"yes", 0},   {"TRUE", 1},
                          {"nonsense", 1}, {"False", 0}, {"On", 1}};
    for (const Case& c : cases) {
        LumSetObjProp(logger, "logging", c.value);
        EXPECT_EQ(LumIsObjectEnabled(logger), c.enabled) << c.value;
    }
    LumReleaseObject(logger);
}

TEST_F(ObjectTest, DescriptionPropertiesChangeTheClassDescription) {
    LumObject* a = LumGetObject("d1", "test_handler_a");
    LumObject* b = LumGetObject("d2", "test_handler_a");
    EXPECT_EQ(LumGetObjectDesc(a), nullptr);
    // Set through one object and read through the other, which works because the description
    // belongs to the class they share.
    LumSetObjProp(a, "description", "Test handler");
    LumSetObjPropInt(a, "descriptionKey", 7);
    EXPECT_EQ(take(LumGetObjectDesc(b)), "Test handler");
    EXPECT_EQ(a->objClass->description->key, 7);
    EXPECT_EQ(take(LumGetObjectName(b)), "d2");
    LumReleaseObject(a);
    LumReleaseObject(b);
}

TEST_F(ObjectTest, TypedPropertiesOfObjects) {
    LumObject* h = LumGetObject("typed", "test_handler_a");
    bool found = false;
    EXPECT_EQ(LumSetObjPropInt(h, "maxFiles", 4), 1);
    EXPECT_EQ(LumGetObjPropInt(h, "maxFiles", &found), 4);
    EXPECT_TRUE(found);
    // The hook sees this value as the text "true", although it was set as 1.
    EXPECT_EQ(LumSetObjPropBool(h, "appending", 1), 1);
    EXPECT_EQ(LumGetObjPropBool(h, "appending", &found), 1);
    // 1LL << 40 is 1099511627776, too big for 32 bits, so a value cut to an int on the way would
    // fail here.
    EXPECT_EQ(LumSetObjPropLong(h, "big", 1LL << 40), 1);
    EXPECT_EQ(LumGetObjPropLong(h, "big", &found), 1LL << 40);
    // A missing key and a null object both give zero, so only the found flag tells them from a
    // stored zero.
    EXPECT_EQ(LumGetObjPropDouble(h, "none", &found), 0.0);
    EXPECT_FALSE(found);
    EXPECT_EQ(LumGetObjPropInt(nullptr, "maxFiles", &found), 0);
    EXPECT_FALSE(found);
    // Every store ran the hook with its key.
    EXPECT_EQ(record().hooks, (std::vector<std::string>{"typed:maxFiles=4", "typed:appending=true",
                                                        "typed:big=1099511627776"}));
    LumReleaseObject(h);
}

// A hook that looks its own object up while the object is being configured.
void selfLookupHook(LumObject* object, const char* key) {
    // Takes and returns a reference while LumGetObject is still setting the object up. If the
    // unfinished object had no count of its own, this release would bring it to zero and destroy
    // it.
    if (ZelStringCmp(key, "self") == 0)
        lumIntlReleaseObject(lumIntlGetObject(object->name, nullptr));
    coretest::recordingHook(object, key);
}

TEST_F(ObjectTest, AHookThatGetsTheObjectItselfDoesNotDestroyItHalfMade) {
    ASSERT_EQ(LumAddHandlerClass("test_self", nullptr, nullptr, nullptr, selfLookupHook, nullptr,
                                 nullptr, coretest::recordingClose),
              1);
    configure("selfish", "className", "test_self");
    // "after" is stored behind "self" to show that the set-up carries on once the hook has made
    // its lookup.
    configure("selfish", "self", "1");
    configure("selfish", "after", "2");
    LumObject* object = LumGetObject("selfish", nullptr);
    ASSERT_NE(object, nullptr);
    // The registry's count and the test's. The hook's get and release cancel out.
    EXPECT_EQ(object->refCount, 2);
    EXPECT_EQ(record().closes, 0);
    EXPECT_EQ(record().hooks, (std::vector<std::string>{"selfish:className=test_self",
                                                        "selfish:self=1", "selfish:after=2"}));
    LumReleaseObject(object);
    EXPECT_EQ(record().closes, 1);
}

TEST_F(ObjectTest, ClassRegistrationRefusesTakenAndMissingNames) {
    EXPECT_EQ(LumAddHandlerClass("test_handler_a", nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              0);
    EXPECT_EQ(LumAddLoggerClass(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> handlers;
    for (LumStringGroupIter it = LumGetHandlerClasses(); LumStringGroupIterHasNext(it);
         it = LumStringGroupIterNext(it)) {
        handlers.push_back(take(LumStringGroupIterGet(it)));
    }
    // Must stop the test when it fails, because stepping back three places from the end of a
    // shorter vector is undefined.
    ASSERT_GE(handlers.size(), 3U);
    // Only the tail is compared, so handler classes listed before these three do not matter.
    EXPECT_EQ(std::vector<std::string>(handlers.end() - 3, handlers.end()),
              (std::vector<std::string>{"test_handler_a", "test_handler_b", "test_capture"}));
}

}  // namespace
