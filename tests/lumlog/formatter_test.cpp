// Tests of the built-in formatters: the exact bytes of basic records, XML
// records and trace lines, and the date text with its zone offset.
#include <gtest/gtest.h>

#include <string>

#include "lumlog/lum_formatter.h"
#include "output_fixture.h"

namespace {

using lumtest::Event;
using lumtest::makeEvent;
using lumtest::take;

// 2009-03-05 13:07:09.045 UTC.
constexpr std::int64_t kWinterMillis = 1236258429045;
// The same instant in Central European winter time, one hour ahead of UTC. Tests that compare with
// it and set no zone rely on the fixture having this zone in force.
constexpr const char* kWinterDate = "2009-03-05 14:07:09.045+01:00";

// Most tests here follow one path: build an event, overwrite its time with a fixed value, set
// properties, format it and compare the whole record. Without the fixed time the date in the
// record would change from run to run.
class FormatterTest : public lumtest::OutputTest {};

TEST_F(FormatterTest, DateTextCarriesMillisecondsAndTheRealZoneOffset) {
    struct Case {
        // A POSIX TZ value, where the sign counts westward: "NST+3:30" lies behind UTC and prints
        // as -03:30, while "IST-5:30" prints as +05:30.
        const char* zone;
        std::int64_t millis;
        const char* expected;
    };
    // For NST, 13:07:09 UTC less 3:30 gives 09:37:09. For -1 ms the second is rounded down, not
    // toward zero, so the text reads 23:59:59.999 of the day before.
    const Case cases[] = {
        {lumtest::kCentralEurope, kWinterMillis, kWinterDate},
        // Summer time: the offset is the zone's real one, not "standard plus one".
        {lumtest::kCentralEurope, 1246449600007, "2009-07-01 14:00:00.007+02:00"},
        {"UTC0", 0, "1970-01-01 00:00:00.000+00:00"},
        {"NST+3:30", 1236258429045, "2009-03-05 09:37:09.045-03:30"},
        // Less than an hour west keeps its sign.
        {"XXX+0:30", 1236258429045, "2009-03-05 12:37:09.045-00:30"},
        {"IST-5:30", 1236258429999, "2009-03-05 18:37:09.999+05:30"},
        // Before the epoch the milliseconds still count forward within the second.
        {"UTC0", -1, "1969-12-31 23:59:59.999+00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.millis));
        // The zone must be set before formatting, since the date text is made from the zone in
        // force at that moment.
        lumtest::setZone(c.zone);
        // Without a formatter the default layout is used.
        EXPECT_EQ(take(LumBasicFormatterFormatDate(nullptr, c.millis)), c.expected);
    }
}

TEST_F(FormatterTest, DateFormatPropertyReplacesTheWholeDate) {
    auto formatter = object("fmt.date", "lum_basicformatter");
    ASSERT_NE(formatter, nullptr);
    // The value takes strftime-style codes. Milliseconds and zone offset are not added to it, so
    // the result is just "14:07".
    LumSetObjProp(formatter.get(), "dateTimeFormat", "%H:%M");
    EXPECT_EQ(take(LumBasicFormatterFormatDate(formatter.get(), kWinterMillis)), "14:07");
}

TEST_F(FormatterTest, BasicRecords) {
    auto formatter = object("fmt.basic", "lum_basicformatter");
    ASSERT_NE(formatter, nullptr);

    // Each argument follows a tag with its type, and LUM_PARM_END closes the list; a variadic call
    // has no other way to tell where it stops.
    Event lineOnly(makeEvent(LUM_LEVEL_DEBUG_MIN, nullptr, 0, 0, "text %s", LUM_PARM_STRING, "here",
                             LUM_PARM_END));
    lineOnly->time = kWinterMillis;
    LumSetEventPropInt(lineOnly.get(), LUM_PROP_SRCLINE, 42);
    // Fields that are not set take their separator with them: between date and text there is just
    // the line number.
    EXPECT_EQ(take(LumBasicFormatterFFormat(formatter.get(), lineOnly.get())),
              std::string(kWinterDate) + " 42 text here\n");

    Event full(makeEvent(LUM_LEVEL_ERROR, nullptr, 0, 0, "done", LUM_PARM_END));
    full->time = kWinterMillis;
    // Set in another order than printed: the record has a fixed field order.
    LumSetEventProp(full.get(), "server", "host.example.com");
    LumSetEventProp(full.get(), "client", "admin");
    LumSetEventProp(full.get(), "component", "core");
    LumSetEventProp(full.get(), "product", "agent");
    LumSetEventProp(full.get(), "organization", "org");
    LumSetEventPropInt(full.get(), LUM_PROP_SRCLINE, 7);
    LumSetEventProp(full.get(), LUM_PROP_SRCFUNCTION, "run");
    LumSetEventProp(full.get(), LUM_PROP_SRCFILE, "main.cpp");
    // The basic record prints a fixed set of properties and drops others without notice.
    LumSetEventProp(full.get(), "unlisted", "never printed");
    // Set after the first record, which used the default single blank; it now stands between all
    // fields, also before the text.
    LumSetObjProp(formatter.get(), "separator", " | ");
    EXPECT_EQ(take(LumBasicFormatterFFormat(formatter.get(), full.get())),
              std::string(kWinterDate) +
                  " | main.cpp | run | 7 | org | agent | core | admin | host.example.com | done\n");
}

// An id at the start of the text selects the Message layout. Element text and attributes are
// escaped with entities, while the log text and the parameters go into CDATA sections.
TEST_F(FormatterTest, XmlMessageRecordEscapesOutsideText) {
    auto formatter = object("fmt.xml.msg", "lum_xmlformatter");
    ASSERT_NE(formatter, nullptr);
    // The text uses the first parameter alone, by position, yet all three appear as Param
    // elements, the boolean 1 as "true". The numbers 2 and 97 come out as SetId and MsgKey.
    Event event(makeEvent(LUM_LEVEL_WARN, "wexagt", 2, 97, "HALVO097E Stop <now> & %1$s ]]> end",
                          LUM_PARM_STRING, "a]]>b", LUM_PARM_BOOL, 1, LUM_PARM_INT, -5,
                          LUM_PARM_END));
    ASSERT_NE(event, nullptr);
    event->time = kWinterMillis;
    LumSetEventProp(event.get(), "server", "host\"><Evil/>");
    LumSetEventProp(event.get(), "serverFormat", "IP");
    // A property without an element of its own becomes a Key and Value pair under LogAttribs; the
    // key is escaped as well as the value.
    LumSetEventProp(event.get(), "user&key", "<v>");
    LumSetEventProp(event.get(), "client", "o'neil");
    // CDATA ends at the first "]]>", so that sequence is split over two sections: "a]]>b" is
    // written as "a]]", a section end, a new section start and ">b". A reader that joins the
    // sections gets the original text back.
    EXPECT_EQ(take(LumPDXMLFormatterFFormat(formatter.get(), event.get())),
              "<Message Id=\"HALVO097E\" Severity=\"WARN\">\n"
              " <Time Millis=\"1236258429045\">2009-03-05 14:07:09.045+01:00</Time>\n"
              " <Server Format=\"IP\">host&quot;&gt;&lt;Evil/&gt;</Server>\n"
              " <LogText><![CDATA[HALVO097E Stop <now> & a]]]]><![CDATA[>b ]]]]><![CDATA[> "
              "end]]></LogText>\n"
              " <LogAttribs><Key>user&amp;key</Key><Value>&lt;v&gt;</Value></LogAttribs>\n"
              " <TranslationInfo Type=\"XPG4\" Catalog=\"wexagt\" MsgKey=\"97\" SetId=\"2\">"
              "<Param><![CDATA[a]]]]><![CDATA[>b]]></Param><Param><![CDATA[true]]></Param>"
              "<Param><![CDATA[-5]]></Param></TranslationInfo>\n"
              " <Principal>o&apos;neil</Principal>\n"
              "</Message>\n");
}

// Text without an id gives the Trace layout. It has no severity of its own for FATAL, which
// appears as ERROR.
TEST_F(FormatterTest, XmlTraceRecords) {
    auto formatter = object("fmt.xml.trace", "lum_xmlformatter");
    ASSERT_NE(formatter, nullptr);

    Event fatal(makeEvent(LUM_LEVEL_FATAL, nullptr, 0, 0, "boom", LUM_PARM_END));
    fatal->time = kWinterMillis;
    LumSetEventProp(fatal.get(), LUM_PROP_SRCFILE, "a.cpp");
    LumSetEventProp(fatal.get(), LUM_PROP_SRCFUNCTION, "f");
    LumSetEventPropInt(fatal.get(), LUM_PROP_SRCLINE, 12);
    // The largest unsigned 64-bit value, set as text so that it reaches the record without passing
    // through a signed integer.
    LumSetEventProp(fatal.get(), "threadId", "18446744073709551615");
    LumSetEventPropInt(fatal.get(), "processId", 1234);
    LumSetEventProp(fatal.get(), "correlationId", "c<1");
    EXPECT_EQ(take(LumPDXMLFormatterFFormat(formatter.get(), fatal.get())),
              "<Trace Level=\"ERROR\">\n"
              " <Time Millis=\"1236258429045\">2009-03-05 14:07:09.045+01:00</Time>\n"
              " <LogText><![CDATA[boom]]></LogText>\n"
              " <Source FileName=\"a.cpp\" Method=\"f\" Line=\"12\"/>\n"
              " <Thread>18446744073709551615</Thread>\n"
              " <Process>1234</Process>\n"
              " <CorrelationId>c&lt;1</CorrelationId>\n"
              "</Trace>\n");

    Event plain(makeEvent(LUM_LEVEL_ALWAYS, nullptr, 0, 0, "no id here", LUM_PARM_END));
    plain->time = kWinterMillis;
    // An event at the always level gets no Level attribute. Source stays, with "None" for file and
    // method and no Line, while Thread, Process and CorrelationId are left out.
    EXPECT_EQ(take(LumPDXMLFormatterFFormat(formatter.get(), plain.get())),
              "<Trace>\n"
              " <Time Millis=\"1236258429045\">2009-03-05 14:07:09.045+01:00</Time>\n"
              " <LogText><![CDATA[no id here]]></LogText>\n"
              " <Source FileName=\"None\" Method=\"None\"/>\n"
              "</Trace>\n");
}

TEST_F(FormatterTest, XmlLayoutIdsAndSingleElements) {
    auto formatter = object("fmt.xml.layout", "lum_xmlformatter");
    ASSERT_NE(formatter, nullptr);
    // Forced message layout of a trace event without id, at the always level.
    LumSetObjProp(formatter.get(), "forceAsMessage", "TRUE");
    Event plain(makeEvent(LUM_LEVEL_ALWAYS, nullptr, 0, 0, "free text", LUM_PARM_END));
    plain->time = 0;
    // Stays in force for the rest of this test, so the time 0 prints as the start of 1970 with
    // offset +00:00.
    lumtest::setZone("UTC0");
    // The forced layout keeps its shape without data: the id becomes "None", Severity is dropped
    // for the always level, and TranslationInfo is written with no Param inside.
    EXPECT_EQ(take(LumPDXMLFormatterFFormat(formatter.get(), plain.get())),
              "<Message Id=\"None\">\n"
              " <Time Millis=\"0\">1970-01-01 00:00:00.000+00:00</Time>\n"
              " <LogText><![CDATA[free text]]></LogText>\n"
              " <TranslationInfo Type=\"XPG4\" Catalog=\"\" MsgKey=\"0\" SetId=\"0\">"
              "</TranslationInfo>\n"
              "</Message>\n");

    // Both forced: each event by its own kind.
    LumSetObjProp(formatter.get(), "forceAsTrace", "true");
    // The event has no id, so with both flags set it falls back to the Trace layout.
    const std::string traced = take(LumPDXMLFormatterFFormat(formatter.get(), plain.get()));
    EXPECT_EQ(traced.rfind("<Trace>\n", 0), 0u) << traced;

    // singleServer: the Server element once before the first record after an open.
    LumSetObjProp(formatter.get(), "singleServer", "true");
    Event withServer(makeEvent(LUM_LEVEL_INFO, nullptr, 0, 0, "x", LUM_PARM_END));
    withServer->time = 0;
    LumSetEventProp(withServer.get(), "server", "h1");
    // Asking for the header yields no text, but it marks the start of a new output: the next
    // record brings the Server element with it.
    EXPECT_EQ(take(LumPDXMLFormatterFGetHeader(formatter.get())), "<none>");
    const std::string first = take(LumPDXMLFormatterFFormat(formatter.get(), withServer.get()));
    const std::string second = take(LumPDXMLFormatterFFormat(formatter.get(), withServer.get()));
    // The Server element stands in front of the record instead of inside it; rfind with position 0
    // checks the beginning of the text.
    EXPECT_EQ(first.rfind(" <Server Format=\"\">h1</Server>\n<Trace Level=\"INFO\">\n", 0), 0u)
        << first;
    EXPECT_EQ(second.find("<Server"), std::string::npos) << second;
    // Called for its effect alone: the Server element is due again, so the next record equals the
    // first one byte for byte.
    LumPDXMLFormatterFGetHeader(formatter.get());
    EXPECT_EQ(take(LumPDXMLFormatterFFormat(formatter.get(), withServer.get())), first);
}

TEST_F(FormatterTest, TraceLines) {
    auto formatter = object("fmt.trace", "lum_mrvtraceformatter");
    ASSERT_NE(formatter, nullptr);
    // Properties change nothing on this class.
    LumSetObjProp(formatter.get(), "dateTimeFormat", "%H");

    Event bare(makeEvent(LUM_LEVEL_INFO, nullptr, 0, 0, "plain", LUM_PARM_END));
    bare->time = kWinterMillis;
    // Unset fields keep their " - " separators, so a field can be found by its position. The date
    // is still complete although dateTimeFormat was set.
    EXPECT_EQ(take(LumMrvTraceFormatterFFormat(formatter.get(), bare.get())),
              std::string("\x1e[") + kWinterDate + "] - INFO  -  -  -  -  - plain\n");

    Event full(makeEvent(LUM_LEVEL_DEBUG_MIN, nullptr, 0, 0, "LUMLG01E No listeners %d",
                         LUM_PARM_INT, 3, LUM_PARM_END));
    full->time = kWinterMillis;
    LumSetEventProp(full.get(), "server", "host.example.com");
    LumSetEventPropInt(full.get(), "processId", 12);
    LumSetEventPropInt(full.get(), "threadId", 34);
    LumSetEventProp(full.get(), LUM_PROP_SRCFILE, "a.cpp");
    LumSetEventProp(full.get(), LUM_PROP_SRCFUNCTION, "f");
    LumSetEventPropInt(full.get(), LUM_PROP_SRCLINE, 9);
    // The server name is cut at its first dot, "host.example.com" to "host". The id found in the
    // text gets its own field and also stays in the text.
    EXPECT_EQ(take(LumMrvTraceFormatterFFormat(formatter.get(), full.get())),
              std::string("\x1e[") + kWinterDate +
                  "] -  MIN  - host - p12:t34 - a.cpp:f(9) - LUMLG01E - LUMLG01E No listeners "
                  "3\n");

    struct Case {
        LumLevel level;
        const char* name;
    };
    // Names are padded to five characters, which keeps the columns aligned. 6000 and 7000 share
    // "ERROR", and an unknown level becomes "OTHER" instead of failing.
    const Case levels[] = {{1000, " MAX "}, {2000, " MID "}, {5000, "WARN "},
                           {6000, "ERROR"}, {7000, "ERROR"}, {-9999, "OTHER"}};
    for (const Case& c : levels) {
        bare->level = c.level;
        const std::string line = take(LumMrvTraceFormatterFFormat(formatter.get(), bare.get()));
        // Skips the four characters of "] - " after the date and takes the five of the level name.
        EXPECT_EQ(line.substr(line.find("] - ") + 4, 5), c.name) << c.level;
    }
}

// The id is taken from the start of the text and stored on the event. Three or four digits before
// the final letter are accepted; "ABC1234" is not taken as an id.
TEST_F(FormatterTest, CachedMessageIds) {
    struct Case {
        const char* text;
        const char* id;
    };
    const Case cases[] = {
        {"HALVO097E Stop", "HALVO097E"}, {"ABC1234 not an id", ""}, {"LUMFH0077W x", "LUMFH0077W"}};
    for (const Case& c : cases) {
        Event event(makeEvent(LUM_LEVEL_INFO, nullptr, 0, 0, c.text, LUM_PARM_END));
        // Has to run before the id is read, as it puts the id on the event; it works without a
        // formatter.
        lumPDXMLFormatterCacheMessageID(nullptr, event.get());
        EXPECT_EQ(take(LumGetEventMessageId(event.get())), c.id) << c.text;
    }
}

}  // namespace
