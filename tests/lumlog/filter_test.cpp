// Tests of the level and message-id filters: levels, block and pass-through
// lists, repeat suppression, and the filter's place in a logging chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumlog/lum_filter.h"
#include "output_fixture.h"

namespace {

using lumtest::Event;
using lumtest::makeEvent;

// Builds events whose id stands in the text, not in a field of the event, so the filters have to
// find it there. Tests that need an id on the event itself add it with LumSetEventMessageId.
class FilterTest : public lumtest::OutputTest {
 protected:
    // An event whose text starts with the id (none: a text without id).
    static Event idEvent(const char* id, std::int64_t time = 0, LumLevel level = LUM_LEVEL_INFO) {
        const std::string text = std::string(id != nullptr ? id : "no identifier") + " text";
        Event event(makeEvent(level, nullptr, 0, 0, text.c_str(), LUM_PARM_END));
        // Replaces the event's time with the test's own, in milliseconds, so that repeat checks
        // don't depend on the clock.
        event->time = time;
        return event;
    }
};

// Runs the same levels through three filters: one untouched, one given a value that is reported as
// ignored, and one set to "warning". The untouched filter passes even the debug levels.
TEST_F(FilterTest, LevelFilter) {
    auto fresh = object("flt.level.fresh", "lum_levelfilter");
    auto empty = object("flt.level.empty", "lum_levelfilter");
    auto warn = object("flt.level.warn", "lum_levelfilter");
    ASSERT_TRUE(fresh && empty && warn);
    // Capturing starts after the objects are made, so the text holds just what setting this
    // property reports.
    testing::internal::CaptureStderr();
    LumSetObjProp(empty.get(), "level", "");
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("LUMBC04E Property 'level' will be ignored for 'flt.level.empty'"),
              std::string::npos)
        << reported;
    LumSetObjProp(warn.get(), "level", "warning");

    struct Case {
        LumLevel level;
        // Expected result for each filter. The threshold itself passes: "warning" stops INFO but
        // lets WARN through.
        int fresh, empty, warn;
    };
    const Case cases[] = {
        {LUM_LEVEL_DEBUG_MAX, 1, 0, 0}, {LUM_LEVEL_DEBUG_MIN, 1, 0, 0}, {LUM_LEVEL_INFO, 1, 1, 0},
        {LUM_LEVEL_WARN, 1, 1, 1},      {LUM_LEVEL_FATAL, 1, 1, 1},     {LUM_LEVEL_ALWAYS, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Event event = idEvent(nullptr, 0, c.level);
        EXPECT_EQ(LumIsLoggableByFilter(fresh.get(), event.get()), c.fresh);
        EXPECT_EQ(LumIsLoggableByFilter(empty.get(), event.get()), c.empty);
        EXPECT_EQ(LumIsLoggableByFilter(warn.get(), event.get()), c.warn);
    }
}

// Sends the same ids through a fresh filter, a pass-through list and a block list. The fresh
// filter already blocks the ids here that end in W or I, and passes text without an id.
TEST_F(FilterTest, MessageIdListsInBothModes) {
    auto fresh = object("flt.id.fresh", "lum_msgidfilter");
    auto only = object("flt.id.only", "lum_msgidfilter");
    auto block = object("flt.id.block", "lum_msgidfilter");
    ASSERT_TRUE(fresh && only && block);
    LumSetObjProp(only.get(), "mode", "passthru");
    // Blanks, tabs and line ends all separate words. The '*' stands for any ending, so LUMFH* lets
    // LUMFH0077W through; text without an id matches nothing and is stopped in this mode.
    LumSetObjProp(only.get(), "msgIds", " HALVO097E\tLUMFH*\r\n");
    LumSetObjProp(block.get(), "mode", "Block");
    // This list replaces the default one instead of adding to it: HALVO098W passes here, though
    // the fresh filter blocks it.
    LumSetObjProp(block.get(), "msgIds", "*FH* LUMLG01E");

    struct Case {
        const char* id;
        int fresh, only, block;
    };
    const Case cases[] = {
        {"HALVO097E", 1, 1, 1},  {"HALVO098W", 0, 0, 1}, {"HALVO099I", 0, 0, 1},
        {"LUMFH0077W", 0, 1, 0}, {"LUMLG01E", 1, 0, 0},  {nullptr, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(no id)");
        EXPECT_EQ(LumIsLoggableByFilter(fresh.get(), idEvent(c.id).get()), c.fresh);
        EXPECT_EQ(LumIsLoggableByFilter(only.get(), idEvent(c.id).get()), c.only);
        EXPECT_EQ(LumIsLoggableByFilter(block.get(), idEvent(c.id).get()), c.block);
    }

    // The event's own id wins over its text.
    Event own = idEvent("HALVO097E");
    // The text alone would pass, as HALVO097E does in the table. The result 0 therefore comes from
    // the id set here, which ends in W.
    LumSetEventMessageId(own.get(), "LUMFH0001W");
    EXPECT_EQ(LumIsLoggableByFilter(fresh.get(), own.get()), 0);
}

TEST_F(FilterTest, UnknownModeIsReportedAndBlocks) {
    auto filter = object("flt.id.mode", "lum_msgidfilter");
    ASSERT_NE(filter, nullptr);
    // Starts from pass-through so that the fallback shows: in that mode the two results at the end
    // would be the other way round.
    LumSetObjProp(filter.get(), "mode", "PASSTHRU");
    LumSetObjProp(filter.get(), "msgIds", "HALVO097E");
    testing::internal::CaptureStderr();
    LumSetObjProp(filter.get(), "mode", "sometimes");
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("LUMFF0020W The property 'mode' for message ID filter flt.id.mode "
                            "was set to unknown value sometimes."),
              std::string::npos)
        << reported;
    // Back in BLOCK mode: the listed id is blocked, others pass.
    EXPECT_EQ(LumIsLoggableByFilter(filter.get(), idEvent("HALVO097E").get()), 0);
    EXPECT_EQ(LumIsLoggableByFilter(filter.get(), idEvent("HALVO098E").get()), 1);
}

// A repeat is blocked until 60000 ms after the last event with that id that passed; blocked
// repeats do not extend the wait. HALVO097E passes at 0 s and 61 s, is blocked at 120 s (59 s
// later) and passes at 121 s, exactly 60 s later.
TEST_F(FilterTest, RepeatSuppressionWindowStartsAtTheLastPass) {
    auto filter = object("flt.id.repeat", "lum_msgidfilter");
    ASSERT_NE(filter, nullptr);
    LumSetObjProp(filter.get(), "msgIdRepeatTime", "60000");
    LumSetObjProp(filter.get(), "msgIdRepeatTime", "not a number");  // keeps 60000

    struct Step {
        std::int64_t seconds;
        const char* id;
        int expected;
    };
    // HALVO098E passes at 30 s because each id has its own window. Events without an id are not
    // held back, and HALVO099W is blocked on its first appearance by the default list.
    const Step steps[] = {
        {0, "HALVO097E", 1},  {30, "HALVO097E", 0}, {30, "HALVO098E", 1},  {59, "HALVO097E", 0},
        {61, "HALVO097E", 1}, {90, "HALVO097E", 0}, {120, "HALVO097E", 0}, {121, "HALVO097E", 1},
        {121, nullptr, 1},    {122, nullptr, 1},    {122, "HALVO099W", 0}, {200, "HALVO098E", 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.seconds) + " s " + (s.id != nullptr ? s.id : "(no id)"));
        // Steps are in seconds, event times in milliseconds.
        EXPECT_EQ(LumIsLoggableByFilter(filter.get(), idEvent(s.id, s.seconds * 1000).get()),
                  s.expected);
    }

    // Zero turns suppression off: this event comes 1 ms after the one that passed at 121 s.
    LumSetObjProp(filter.get(), "msgIdRepeatTime", "0");
    EXPECT_EQ(LumIsLoggableByFilter(filter.get(), idEvent("HALVO097E", 121001).get()), 1);
}

TEST_F(FilterTest, WordLists) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"*W *I", {"*W", "*I"}},
        {"  a\t\tb\r\nc  ", {"a", "b", "c"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        LumStringList* list = LumMsgIdFilterGetStringList(c.text);
        // A list comes back even for null text, so callers can iterate without a check of their
        // own.
        ASSERT_NE(list, nullptr);
        std::vector<std::string> words;
        for (LumStringListIter it = LumStringListIterator(list); LumStringListIterHasNext(it);
             it = LumStringListIterNext(it)) {
            words.push_back(lumtest::take(LumStringListIterGet(it)));
        }
        EXPECT_EQ(words, c.words) << (c.text != nullptr ? c.text : "(none)");
        // Of these lists just "*W *I" matches the id, and it is also the one with two words, so
        // the word count serves as the expected result. Another two-word case would need its own
        // expectation.
        EXPECT_EQ(LumMsgIdFilterMatchMsgId(list, "LUMFH0077W"), c.words.size() == 2 ? 1 : 0);
        // The caller owns the list and frees it once the iterator is no longer needed.
        LumFreeStringList(list);
    }
    EXPECT_EQ(LumMsgIdFilterMatchMsgId(nullptr, "X"), 0);
}

}  // namespace
