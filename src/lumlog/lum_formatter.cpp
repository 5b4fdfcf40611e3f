// The built-in formatters: the one-line basic record, the XML record and the
// trace line, and the date text that all of them (and the agent's own
// formatters) use.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "lum_classes.h"
#include "lum_output_util.h"
#include "lumlog/cx_stringbuff.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_filter.h"
#include "lumlog/lum_formatter.h"
#include "lumlog/lum_object.h"
#include "pon/convert.h"
#include "pon/locale.h"
#include "pon/time.h"

using lumlog::out::OwnedText;

namespace {

constexpr int kMsgOutOfMemory = 20;
constexpr int kDescBasic = 130;
constexpr int kDescXml = 131;
constexpr int kMillisPerSecond = 1000;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr int kMinutesPerHour = 60;
constexpr int kTmYearBase = 1900;
constexpr int kYearDigits = 4;
constexpr int kMillisDigits = 3;
constexpr char kRecordSeparator = 30;

bool isFormatter(const LumObject* object) {
    return object != nullptr && object->objClass != nullptr &&
           object->objClass->kind == LUM_OBJ_FORMATTER;
}

// A record being built; any failed append makes the whole record none.
class Record {
 public:
    Record() = default;
    // The destructor discards the buffer, so a copy would lead to the same buffer being discarded
    // twice.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { CxStringBuffDiscard(&buff_); }

    // Null text is skipped and does not fail the record, so callers can pass a missing property or
    // an unbound text straight in.
    Record& add(const char* text) {
        if (text != nullptr && ok_) ok_ = CxStringBuffAppendStr(&buff_, text) == 1;
        return *this;
    }
    Record& add(std::string_view text) {
        // Empty text is skipped here, which also keeps the null data pointer of a default view
        // away from the buffer.
        if (ok_ && !text.empty()) {
            ok_ = CxStringBuffAppendStrN(&buff_, text.data(), static_cast<int>(text.size())) == 1;
        }
        return *this;
    }
    Record& add(char c) {
        if (ok_) ok_ = CxStringBuffAppendChar(&buff_, c) == 1;
        return *this;
    }
    Record& addInt(std::int64_t value) {
        if (ok_) ok_ = CxStringBuffAppendInt64(&buff_, value) == 1;
        return *this;
    }
    Record& addUInt(std::uint64_t value) {
        if (ok_) ok_ = CxStringBuffAppendUInt64(&buff_, value) == 1;
        return *this;
    }
    // Text of an attribute value or an element: the markup characters as references.
    Record& addEscaped(const char* text) {
        // Null adds nothing, so the element or attribute around it is written empty.
        if (text == nullptr) return *this;
        for (const char* p = text; *p != '\0' && ok_; ++p) {
            switch (*p) {
                case '&':
                    add("&amp;");
                    break;
                case '<':
                    add("&lt;");
                    break;
                case '>':
                    add("&gt;");
                    break;
                case '"':
                    add("&quot;");
                    break;
                case '\'':
                    add("&apos;");
                    break;
                default:
                    add(*p);
                    break;
            }
        }
        return *this;
    }
    // CDATA content: "]]>" would end the section early, so it is split across two.
    Record& addCData(const char* text) {
        if (text == nullptr) return *this;
        std::string_view rest(text);
        for (std::size_t at = rest.find("]]>"); at != std::string_view::npos;
             at = rest.find("]]>")) {
            // The cut falls between "]]" and ">". For "a]]>b" this writes "a]]", closes the
            // section, opens a new one and writes ">", and the last add writes "b"; a parser that
            // joins the sections reads "a]]>b" again. The caller writes the outermost opening and
            // closing marks.
            add(rest.substr(0, at + 2)).add("]]><![CDATA[").add('>');
            rest.remove_prefix(at + 3);
        }
        return add(rest);
    }
    // Null means that an append failed. A record to which nothing was added has no buffer yet and
    // gives an allocated empty string instead, so the two cases stay apart. The caller owns the
    // result.
    char* take() {
        if (!ok_) return nullptr;
        if (buff_.data == nullptr) return ZelStringDup("");
        return CxStringBuffTakeStr(&buff_);
    }

 private:
    CxStringBuff buff_{};
    bool ok_ = true;
};

// Zero-padded decimal fields into a fixed, always terminated buffer.
class DigitWriter {
 public:
    // The size must be at least 1, because the terminator is written at once.
    DigitWriter(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
        buffer_[0] = '\0';
    }
    DigitWriter& put(char c) {
        // One byte is kept back for the terminator; characters that no longer fit are dropped
        // without a sign to the caller.
        if (length_ + 1 < size_) {
            buffer_[length_++] = c;
            buffer_[length_] = '\0';
        }
        return *this;
    }
    // At least width digits; a negative value (a year before 0) gets its '-'.
    DigitWriter& number(std::int64_t value, int width) {
        // The sign does not count towards the width: -5 with width 4 gives "-0005".
        if (value < 0) {
            put('-');
            value = -value;
        }
        char digits[kMaxDigits];
        int count = 0;
        // Digits come out lowest first and are written in reverse below. The loop runs at least
        // once so that 0 gives a digit. For 7 with width 3, count is 1, two zeros are put first
        // and the result is "007".
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < kMaxDigits);
        for (int i = count; i < width; ++i) put('0');
        while (count > 0) put(digits[--count]);
        return *this;
    }

 private:
    // A 64-bit signed value has at most 19 decimal digits, so the count limit does not cut a
    // number short.
    static constexpr int kMaxDigits = 20;
    char* buffer_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// The callers do not free this text, unlike the values from lumIntlGetObjProp, which they hand to
// OwnedText. Null means the event has no such property.
const char* prop(const LumEvent* event, const char* name) {
    return lumPeekEventProp(event, name);
}

// Integer properties stored as decimal text.
std::optional<std::int64_t> signedProp(const LumEvent* event, const char* name) {
    return lumlog::out::scanInt64(prop(event, name));
}

std::optional<std::uint64_t> unsignedProp(const LumEvent* event, const char* name) {
    const char* text = prop(event, name);
    if (text == nullptr) return std::nullopt;
    // The signed scan goes first, and a negative number wraps: -1 becomes 18446744073709551615.
    // Text it does not accept goes to strtoull, whose range reaches above that of a signed 64-bit
    // value.
    if (const auto value = lumlog::out::scanInt64(text)) return static_cast<std::uint64_t>(*value);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // No character was consumed, so the text does not start with a number and the property counts
    // as absent.
    if (end == text) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// The identifier of an event: its own, else the one at the start of its text.
OwnedText messageIdOf(const LumEvent* event, const char* boundText) {
    // An empty id counts as none. lumPDXMLFormatterCacheMessageID stores one when its search finds
    // nothing, and the bound text is then searched again here.
    if (event->messageId != nullptr && event->messageId[0] != '\0') {
        return OwnedText(ZelStringDup(event->messageId));
    }
    return OwnedText(lumPDXMLGetMessageID(boundText));
}

// FATAL has no name of its own in the XML record and is written as ERROR. Levels not listed become
// OTHER.
const char* xmlLevelName(LumLevel level) {
    switch (level) {
        case LUM_LEVEL_DEBUG_MAX:
            return "MAX";
        case LUM_LEVEL_DEBUG_MID:
            return "MID";
        case LUM_LEVEL_DEBUG_MIN:
            return "MIN";
        case LUM_LEVEL_INFO:
            return "INFO";
        case LUM_LEVEL_WARN:
            return "WARN";
        case LUM_LEVEL_ERROR:
        case LUM_LEVEL_FATAL:
            return "ERROR";
        default:
            return "OTHER";
    }
}

// Each name is padded to five characters, so that the fields after it line up in the trace.
const char* traceLevelName(LumLevel level) {
    switch (level) {
        case LUM_LEVEL_DEBUG_MAX:
            return " MAX ";
        case LUM_LEVEL_DEBUG_MID:
            return " MID ";
        case LUM_LEVEL_DEBUG_MIN:
            return " MIN ";
        case LUM_LEVEL_INFO:
            return "INFO ";
        case LUM_LEVEL_WARN:
            return "WARN ";
        case LUM_LEVEL_ERROR:
        case LUM_LEVEL_FATAL:
            return "ERROR";
        default:
            return "OTHER";
    }
}

// Keys that have their own element and stay out of LogAttribs.
bool lumPDXMLCheckKey(std::string_view key) {
    // A key listed here reaches the output only through the code in LumPDXMLFormatterFFormat that
    // writes it, so add a key only together with that code. threadId and processId are written for
    // traces alone, which means a message record shows neither.
    static constexpr std::string_view kOwnElement[] = {
        "threadId",         "correlationId",    "client",
        "lum_prop_srcfile", "lum_prop_srcline", "lum_prop_srcfunction",
        "server",           "serverFormat",     "product",
        "component",        "productInstance",  "processId"};
    for (const std::string_view own : kOwnElement) {
        if (key == own) return false;
    }
    return true;
}

// Replaces an owned text word of a formatter with the property's value.
void setTextWord(LumObject* formatter, const char* key, char*& word) {
    bool found = false;
    const OwnedText value(lumIntlGetObjProp(formatter, key, &found));
    lumlog::out::replaceText(word, value.get());
}

// As only the kind is checked, the formatter must be one whose vars came from
// LumPDXMLFormatterFAllocVars. Other kinds of object give null.
LumXMLFormatterVars* xmlVars(LumObject* formatter) {
    return isFormatter(formatter) ? static_cast<LumXMLFormatterVars*>(formatter->vars) : nullptr;
}

void addServerRow(Record& record, const LumEvent* event) {
    record.add(" <Server Format=\"")
        .addEscaped(prop(event, "serverFormat"))
        .add("\">")
        .addEscaped(prop(event, "server"))
        .add("</Server>\n");
}

// The element name goes out unescaped and must be a valid XML name. The value is escaped, and a
// null one gives an empty element such as "<Component></Component>".
void addElementRow(Record& record, const char* element, const char* value) {
    record.add(" <").add(element).add('>').addEscaped(value).add("</").add(element).add(">\n");
}

void addParam(Record& record, LumParm* parm) {
    record.add("<Param><![CDATA[");
    // Booleans are written as words here and do not go through lumParmToUTF8Str.
    if (parm->type == LUM_PARM_BOOL) {
        record.add(parm->value.byteValue != 0 ? "true" : "false");
    } else {
        const OwnedText text(lumParmToUTF8Str(nullptr, parm));
        record.addCData(text.get());
    }
    record.add("]]></Param>");
}

void addTranslationInfo(Record& record, const LumI18Msg* message) {
    record.add(" <TranslationInfo Type=\"XPG4\" Catalog=\"")
        .addEscaped(message->catalog)
        .add("\" MsgKey=\"")
        .addInt(message->key)
        .add("\" SetId=\"")
        .addInt(message->set)
        .add("\">");
    // Each parameter becomes its own Param element, in list order, so that a reader can fill the
    // translated message again from the catalog, set and key.
    if (message->parms != nullptr) {
        for (LumParmListIter it = lumIntlParmListIterator(message->parms);
             lumIntlParmListIterHasNext(it) != 0; it = lumIntlParmListIterNext(it)) {
            LumParm* parm = lumIntlParmListIterGet(it);
            if (parm == nullptr) continue;
            addParam(record, parm);
            // The iterator hands out a parameter that this loop must free on each turn.
            LumFreeParm(parm);
        }
    }
    record.add("</TranslationInfo>\n");
}

void addLogAttribs(Record& record, const LumEvent* event) {
    if (event->properties == nullptr) return;
    bool any = false;
    for (LumStringToStringMapIter it = lumIntlStringToStringMapIterator(event->properties);
         lumIntlStringToStringMapIterHasNext(it) != 0; it = lumIntlStringToStringMapIterNext(it)) {
        const OwnedText key(lumIntlStringToStringMapIterGetKey(it));
        if (!key || !lumPDXMLCheckKey(key.get())) continue;
        const OwnedText value(lumIntlStringToStringMapIterGetVal(it));
        // The opening tag waits for the first key that passes the check, so an event whose keys
        // all have their own elements gets no empty LogAttribs.
        if (!any) record.add(" <LogAttribs>");
        any = true;
        record.add("<Key>").addEscaped(key.get()).add("</Key><Value>");
        record.addEscaped(value.get()).add("</Value>");
    }
    if (any) record.add("</LogAttribs>\n");
}

// The classes share lumIntlBindI18Msg as their bind function, which LumBasicFormatterFFormat later
// reads back from objClass. Variables, configuration handler, header and trailer may be null.
void registerFormatter(const char* name, int descriptionKey, LumAllocVarsFn allocVars,
                       LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumFormatFn format,
                       LumTextFn header, LumTextFn trailer) {
    LumI18Msg* description = nullptr;
    if (descriptionKey != 0) {
        description = lumIntlAllocI18Msg(LUM_MSG_CATALOG, LUM_MSG_SET, descriptionKey,
                                         lumlog::out::msgText(descriptionKey));
    }
    lumIntlAddFormatterClass(name, description, allocVars, freeVars, cfgChange, format, header,
                             trailer, lumIntlBindI18Msg);
    lumIntlFreeI18Msg(description);
}

}  // namespace

char* LumBasicFormatterFormatDate(LumObject* formatter, std::int64_t millis) {
    // Floor division, so that times before the epoch keep a positive remainder.
    std::int64_t seconds = millis / kMillisPerSecond;
    std::int64_t remainder = millis % kMillisPerSecond;
    // C++ division rounds towards zero: -1500 gives -1 second and -500, which this turns into -2
    // seconds and 500 milliseconds.
    if (remainder < 0) {
        remainder += kMillisPerSecond;
        --seconds;
    }
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Null tells the caller that the time has no local calendar date. The formatters go on and
    // write a record with an empty date.
    if (::localtime_r(&when, &local) == nullptr) return nullptr;

    char date[LUM_DATE_BUFFER_SIZE] = {};
    // A configured format takes the place of the default layout. It sees only the calendar fields,
    // so the milliseconds are not available to it. A null formatter selects the default layout.
    if (isFormatter(formatter) && formatter->second.dateTimeFormat != nullptr) {
        pon_strftime(nullptr, nullptr, date, sizeof date, formatter->second.dateTimeFormat, &local);
        char utf8[LUM_DATE_BUFFER_SIZE] = {};
        // The formatted text is converted before it joins a record, since the date may hold month
        // or day names outside ASCII. Both buffers have the same size, which bounds the length of
        // a configured date.
        pon_to_utf8(nullptr, date, -1, utf8, LUM_DATE_BUFFER_SIZE);
        return ZelStringDup(utf8);
    }
    // "%Y-%m-%d %H:%M:%S.mmm+hh:mm", written digit by digit: this runs for
    // every record. The zone is the real offset east of UTC (summer time
    // included), signed by the offset itself so that zones less than an hour
    // west keep their '-'.
    const long offset = local.tm_gmtoff;
    const long absolute = offset < 0 ? -offset : offset;
    DigitWriter out(date, sizeof date);
    out.number(local.tm_year + kTmYearBase, kYearDigits).put('-');
    out.number(local.tm_mon + 1, 2).put('-').number(local.tm_mday, 2).put(' ');
    out.number(local.tm_hour, 2).put(':').number(local.tm_min, 2).put(':');
    out.number(local.tm_sec, 2).put('.').number(remainder, kMillisDigits);
    out.put(offset < 0 ? '-' : '+').number(absolute / kSecondsPerHour, 2).put(':');
    // An offset of -12600 seconds has the absolute value 12600, which gives 3 hours and 210 % 60 =
    // 30 minutes, so the zone reads "-03:30".
    out.number((absolute / kSecondsPerMinute) % kMinutesPerHour, 2);
    return ZelStringDup(date);
}

void LumBasicFormatterFCfgChange(LumObject* formatter, const char* key) {
    if (!isFormatter(formatter) || key == nullptr) return;
    const std::string_view name(key);
    if (name == "separator") {
        setTextWord(formatter, key, formatter->first.separator);
    } else if (name == "dateTimeFormat") {
        setTextWord(formatter, key, formatter->second.dateTimeFormat);
    } else if (name == "locale") {
        bool found = false;
        const OwnedText value(lumIntlGetObjProp(formatter, key, &found));
        // The old locale is freed whether or not a new one follows. With the property missing, the
        // pointer becomes null and the format functions leave the event's locale alone.
        pon_loc_free(formatter->third.locale);
        formatter->third.locale = value ? pon_loc_new(value.get()) : nullptr;
    } else {
        LumBasicObjectFCfgChange(formatter, key);
    }
}

char* LumBasicFormatterFFormat(LumObject* formatter, LumEvent* event) {
    if (formatter == nullptr || event == nullptr || !isFormatter(formatter) ||
        formatter->objClass->bind == nullptr) {
        return nullptr;
    }
    // A formatter without a configured separator uses one space. The separator follows the date
    // and each field that is present, so the message text comes straight after the last one.
    const char* separator =
        formatter->first.separator != nullptr ? formatter->first.separator : " ";
    Record record;
    const OwnedText date(LumBasicFormatterFormatDate(formatter, event->time));
    record.add(date.get()).add(separator);
    static constexpr const char* kFields[] = {
        LUM_PROP_SRCFILE, LUM_PROP_SRCFUNCTION, LUM_PROP_SRCLINE, "organization",
        "product",        "component",          "client",         "server"};
    for (const char* field : kFields) {
        const char* value = prop(event, field);
        // A missing field drops its separator too, so a field's position in the line depends on
        // which others the event has.
        if (value == nullptr) continue;
        if (field == LUM_PROP_SRCLINE) {
            const auto line = lumlog::out::scanInt64(value);
            if (line) {
                record.addInt(*line);
            } else {
                // A source line that is not a number is written as it stands.
                record.add(value);
            }
        } else {
            record.add(value);
        }
        record.add(separator);
    }
    // The locale has to be on the event before the message is bound in the next step, or the text
    // would be made without it.
    if (formatter->third.locale != nullptr) lumSetEventLocale(event, formatter->third.locale);
    const OwnedText text(LumBindEventMsg(event, formatter->objClass->bind));
    record.add(text.get()).add('\n');
    return record.take();
}

char* LumBasicFormatterFGetHeader(LumObject*) {
    return nullptr;
}

char* LumBasicFormatterFGetTrailer(LumObject*) {
    return nullptr;
}

// The memory comes zeroed, which leaves the flags of the configuration table false. Only
// firstRecord has to start as true.
void* LumPDXMLFormatterFAllocVars() {
    auto* vars = static_cast<LumXMLFormatterVars*>(ZelMemoryCalloc(1, sizeof(LumXMLFormatterVars)));
    if (vars != nullptr) vars->firstRecord = true;
    return vars;
}

void LumPDXMLFormatterFFreeVars(void* vars) {
    ZelMemoryFree(vars);
}

void LumPDXMLFormatterFCfgChange(LumObject* formatter, const char* key) {
    LumXMLFormatterVars* vars = xmlVars(formatter);
    if (vars == nullptr || key == nullptr) {
        LumBasicFormatterFCfgChange(formatter, key);
        return;
    }
    struct Flag {
        const char* name;
        bool LumXMLFormatterVars::*field;
    };
    // Each entry ties a property name to the member it sets. A new boolean setting needs an entry
    // here, or its key falls through to the basic handler.
    static constexpr Flag kFlags[] = {
        {"singleComponent", &LumXMLFormatterVars::singleComponent},
        {"singleProduct", &LumXMLFormatterVars::singleProduct},
        {"singleProductId", &LumXMLFormatterVars::singleProductId},
        {"singleServer", &LumXMLFormatterVars::singleServer},
        {"forceAsMessage", &LumXMLFormatterVars::forceAsMessage},
        {"forceAsTrace", &LumXMLFormatterVars::forceAsTrace},
    };
    for (const Flag& flag : kFlags) {
        if (std::strcmp(key, flag.name) != 0) continue;
        bool found = false;
        const OwnedText value(lumIntlGetObjProp(formatter, key, &found));
        // A missing property or text that is not a boolean clears the flag, so taking a property
        // away restores the default.
        vars->*flag.field = lumlog::out::scanBool(value.get()).value_or(false);
        return;
    }
    LumBasicFormatterFCfgChange(formatter, key);
}

// The caller owns the returned copy; null means that the text does not start with an identifier.
char* lumPDXMLGetMessageID(const char* text) {
    const CxYMSIDInfo info = CxParseYMSID(text);
    return info.length > 0 ? ZelStringDup(info.id) : nullptr;
}

void lumPDXMLFormatterCacheMessageID(LumObject*, LumEvent* event) {
    // An id already on the event is kept, even an empty one, so the message is not bound and
    // searched again for it.
    if (event == nullptr || event->messageId != nullptr) return;
    const OwnedText text(lumIntlBindI18Msg(event->message));
    const OwnedText id(lumPDXMLGetMessageID(text.get()));
    // The empty text records that the search found nothing.
    LumSetEventMessageId(event, id ? id.get() : "");
}

char* LumPDXMLFormatterFFormat(LumObject* formatter, LumEvent* event) {
    LumXMLFormatterVars* vars = xmlVars(formatter);
    if (formatter == nullptr || event == nullptr || vars == nullptr) return nullptr;
    Record record;
    // Data marked as single is written once, ahead of the first record and outside its element,
    // and later records leave it out. The server row needs the property to be there, while the
    // other rows are written even when empty.
    if (vars->firstRecord) {
        if (vars->singleServer && prop(event, "server") != nullptr) addServerRow(record, event);
        if (vars->singleProduct) addElementRow(record, "ProductId", prop(event, "product"));
        if (vars->singleComponent) addElementRow(record, "Component", prop(event, "component"));
        if (vars->singleProductId) {
            addElementRow(record, "ProductInstance", prop(event, "productInstance"));
        }
        vars->firstRecord = false;
    }
    // When exactly one force flag is set, it decides: forceAsMessage gives true, and forceAsTrace
    // gives false because forceAsMessage is then false. With both or neither set, the event's own
    // kind counts.
    const bool asMessage =
        vars->forceAsMessage != vars->forceAsTrace ? vars->forceAsMessage : event->isMessage;
    if (formatter->third.locale != nullptr) lumSetEventLocale(event, formatter->third.locale);
    const OwnedText text(LumBindEventMsg(event, lumIntlBindI18Msg));
    const LumLevel level = event->level;

    if (asMessage) {
        const OwnedText id = messageIdOf(event, text.get());
        // The quote that ends the Id is left to the next add: the Severity text or the closing of
        // the tag begins with it. ALWAYS is no severity and gets no attribute.
        record.add("<Message Id=\"").addEscaped(id ? id.get() : "None");
        if (level != LUM_LEVEL_ALWAYS) record.add("\" Severity=\"").add(xmlLevelName(level));
        record.add("\">\n");
    } else if (level == LUM_LEVEL_ALWAYS) {
        record.add("<Trace>\n");
    } else {
        record.add("<Trace Level=\"").add(xmlLevelName(level)).add("\">\n");
    }

    const OwnedText date(LumBasicFormatterFormatDate(formatter, event->time));
    // A missing date is reported but does not stop the record. Its Time element then has an empty
    // body and still carries the raw value in Millis.
    if (!date) {
        lumIntlLogVA(LUM_LEVEL_ERROR, kMsgOutOfMemory, lumlog::out::msgText(kMsgOutOfMemory),
                     LUM_PARM_END);
    }
    record.add(" <Time Millis=\"").addInt(event->time).add("\">").addEscaped(date.get());
    record.add("</Time>\n");

    // Without the matching single flag, these rows go inside every record, but only when the event
    // has the property.
    if (!vars->singleServer && prop(event, "server") != nullptr) addServerRow(record, event);
    if (!vars->singleProduct && prop(event, "product") != nullptr) {
        addElementRow(record, "ProductId", prop(event, "product"));
    }
    if (!vars->singleComponent && prop(event, "component") != nullptr) {
        addElementRow(record, "Component", prop(event, "component"));
    }
    if (!vars->singleProductId && prop(event, "productInstance") != nullptr) {
        addElementRow(record, "ProductInstance", prop(event, "productInstance"));
    }
    record.add(" <LogText><![CDATA[").addCData(text.get()).add("]]></LogText>\n");
    addLogAttribs(record, event);

    // Method and Line are written only along with a file name. The closing quote is shared: each
    // attribute leaves its value open, and the last step ends whichever came last.
    if (const char* file = prop(event, LUM_PROP_SRCFILE)) {
        record.add(" <Source FileName=\"").addEscaped(file);
        if (const char* function = prop(event, LUM_PROP_SRCFUNCTION)) {
            record.add("\" Method=\"").addEscaped(function);
        }
        if (const char* line = prop(event, LUM_PROP_SRCLINE)) {
            record.add("\" Line=\"").addEscaped(line);
        }
        record.add("\"/>\n");
    } else if (!asMessage) {
        // A trace always has a Source element, with None for an event without a file, while a
        // message simply omits it.
        record.add(" <Source FileName=\"None\" Method=\"None\"/>\n");
    }
    if (asMessage && event->message != nullptr) addTranslationInfo(record, event->message);
    if (!asMessage) {
        // The thread is read as unsigned and the process as signed. A value that is not a number
        // leaves its element out.
        if (const auto thread = unsignedProp(event, "threadId")) {
            record.add(" <Thread>").addUInt(*thread).add("</Thread>\n");
        }
        if (const auto process = signedProp(event, "processId")) {
            record.add(" <Process>").addInt(*process).add("</Process>\n");
        }
    }
    if (const char* correlation = prop(event, "correlationId")) {
        addElementRow(record, "CorrelationId", correlation);
    }
    if (const char* client = prop(event, "client")) addElementRow(record, "Principal", client);
    // The same flag chose the start tag, so the two match even when a force flag overrides the
    // event's kind.
    record.add(asMessage ? "</Message>\n" : "</Trace>\n");
    return record.take();
}

// There is no header text. The call matters because it makes the next record write the single rows
// again, so each new output carries them.
char* LumPDXMLFormatterFGetHeader(LumObject* formatter) {
    if (LumXMLFormatterVars* vars = xmlVars(formatter)) vars->firstRecord = true;
    return nullptr;
}

char* LumPDXMLFormatterFGetTrailer(LumObject*) {
    return nullptr;
}

char* LumMrvTraceFormatterFFormat(LumObject* formatter, LumEvent* event) {
    if (formatter == nullptr || event == nullptr) return nullptr;
    Record record;
    // Null is passed instead of the formatter, so the trace keeps the default date layout even if
    // a dateTimeFormat is set.
    const OwnedText date(LumBasicFormatterFormatDate(nullptr, event->time));
    record.add(kRecordSeparator).add('[').add(date.get()).add("] - ");
    record.add(traceLevelName(event->level)).add(" - ");
    if (const char* server = prop(event, "server")) {
        const std::string_view host(server);
        // Only the part before the first dot is written: "node1.lab" gives "node1". Without a dot,
        // find returns npos and substr keeps the whole name.
        record.add(host.substr(0, host.find('.')));
    }
    // The dashes are written even when a field is empty, so each field keeps its place in the line
    // for a reader that splits on them.
    record.add(" - ");
    const auto process = unsignedProp(event, "processId");
    const auto thread = unsignedProp(event, "threadId");
    // Process 120 and thread 7 give "p120:t7". With one of them missing, the colon goes too and
    // "p120" or "t7" remains.
    if (process) record.add('p').addUInt(*process);
    if (process && thread) record.add(':');
    if (thread) record.add('t').addUInt(*thread);
    record.add(" - ");
    const char* file = prop(event, LUM_PROP_SRCFILE);
    const char* function = prop(event, LUM_PROP_SRCFUNCTION);
    // A full source reads "main.c:run(42)". The colon needs both neighbours, but the line number
    // is written even without them.
    record.add(file);
    if (file != nullptr && function != nullptr) record.add(':');
    record.add(function);
    if (const char* line = prop(event, LUM_PROP_SRCLINE)) record.add('(').add(line).add(')');
    record.add(" - ");
    // The message is bound directly and not through LumBindEventMsg, and no formatter locale is
    // put on the event first.
    const OwnedText text(lumIntlBindI18Msg(event->message));
    const OwnedText id = messageIdOf(event, text.get());
    record.add(id.get()).add(" - ").add(text.get()).add('\n');
    return record.take();
}

void lumIntlRegisterFormatterClasses() {
    registerFormatter("lum_basicformatter", kDescBasic, nullptr, nullptr,
                      LumBasicFormatterFCfgChange, LumBasicFormatterFFormat,
                      LumBasicFormatterFGetHeader, LumBasicFormatterFGetTrailer);
    registerFormatter("lum_xmlformatter", kDescXml, LumPDXMLFormatterFAllocVars,
                      LumPDXMLFormatterFFreeVars, LumPDXMLFormatterFCfgChange,
                      LumPDXMLFormatterFFormat, LumPDXMLFormatterFGetHeader,
                      LumPDXMLFormatterFGetTrailer);
    // The trace formatter keeps no state between records, so it has no variables, no configuration
    // handler and no header or trailer functions.
    registerFormatter("lum_mrvtraceformatter", 0, nullptr, nullptr, nullptr,
                      LumMrvTraceFormatterFFormat, nullptr, nullptr);
}
