// Lumlog formatters: the one-line basic record, the XML record and the trace
// line, and the date text they share.
#pragma once

#include <cstdint>

struct LumObject;
struct LumEvent;

// Size of the date text buffers.
inline constexpr int LUM_DATE_BUFFER_SIZE = 128;

// Private variables of lum_xmlformatter.
struct LumXMLFormatterVars {
    bool firstRecord;
    bool singleComponent;
    bool singleProduct;
    bool singleProductId;
    bool singleServer;
    bool forceAsMessage;
    bool forceAsTrace;
};

void LumBasicFormatterFCfgChange(LumObject* formatter, const char* key);
char* LumBasicFormatterFFormat(LumObject* formatter, LumEvent* event);
char* LumBasicFormatterFGetHeader(LumObject* formatter);
char* LumBasicFormatterFGetTrailer(LumObject* formatter);
// The date text of a time in milliseconds (new text; the formatter may be none).
char* LumBasicFormatterFormatDate(LumObject* formatter, std::int64_t millis);

void* LumPDXMLFormatterFAllocVars();
void LumPDXMLFormatterFFreeVars(void* vars);
void LumPDXMLFormatterFCfgChange(LumObject* formatter, const char* key);
char* LumPDXMLFormatterFFormat(LumObject* formatter, LumEvent* event);
char* LumPDXMLFormatterFGetHeader(LumObject* formatter);
char* LumPDXMLFormatterFGetTrailer(LumObject* formatter);
// The identifier at the start of the text (new text), or none.
char* lumPDXMLGetMessageID(const char* text);
// Stores the identifier found in the bound message ("" when none) on an event without one.
void lumPDXMLFormatterCacheMessageID(LumObject* formatter, LumEvent* event);

char* LumMrvTraceFormatterFFormat(LumObject* formatter, LumEvent* event);

// Registers lum_basicformatter, lum_xmlformatter and lum_mrvtraceformatter, in that order.
void lumIntlRegisterFormatterClasses();
