// The problem-determination logger class: adds who logged an event, for whom,
// where, and the process and thread to every event before its listeners see it.
#include <cstring>

#include "element_ops.h"
#include "lum_classes.h"
#include "lumlog/cx_platform.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_formatter.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_properties.h"
#include "lumlog/zel.h"

namespace {

// Keeps a set of texts per logger and stamps them on each event it logs, together with the process
// and thread ids. One table ties property names to fields, and allocation, configuration changes,
// logging and cleanup all work on those same fields. Logging stamps the event first, then passes
// it to the message id formatter, and last to the basic object's log function.
constexpr int kMsgNoHostName = 35;
constexpr std::size_t kHostNameBufferSize = 256;
constexpr const char* kMsgIdFormatterName = "lumlog.pdMsgIdFormatter";
constexpr const char* kMsgIdFormatterClass = "lum_xmlformatter";

}  // namespace

// The class's private variables, in their fixed order.
struct LumPDLoggerVars {
    char* organization;
    char* product;
    char* component;
    char* client;
    char* server;
    char* serverFormat;
    char* productInstance;
    LumObject* msgIdFormatter;
};

namespace {

struct TextField {
    const char* name;
    // A member pointer lets one loop reach each text field, so a new field needs a table row to be
    // configured, logged and freed.
    char* LumPDLoggerVars::*field;
};

// The text fields with the event property each one sets, in event order.
constexpr TextField kTextFields[] = {
    {"organization", &LumPDLoggerVars::organization},
    {"product", &LumPDLoggerVars::product},
    {"component", &LumPDLoggerVars::component},
    {"client", &LumPDLoggerVars::client},
    {"server", &LumPDLoggerVars::server},
    {"serverFormat", &LumPDLoggerVars::serverFormat},
    {"productInstance", &LumPDLoggerVars::productInstance},
};

LumPDLoggerVars* pdVars(LumObject* logger) {
    return logger == nullptr ? nullptr : static_cast<LumPDLoggerVars*>(logger->vars);
}

}  // namespace

void* LumPDLoggerFAllocVars() {
    // Zeroed memory makes each field start as null, which the log loop reads as unset.
    auto* vars = static_cast<LumPDLoggerVars*>(ZelMemoryCalloc(1, sizeof(LumPDLoggerVars)));
    if (vars == nullptr) return nullptr;
    char host[kHostNameBufferSize] = {};
    if (CxStatusOk(CxSystemGetFQHostname(host, sizeof host))) {
        // Guarantees termination before the copy, even if the call filled the whole buffer.
        host[kHostNameBufferSize - 1] = '\0';
        vars->server = ZelStringDup(host);
    } else {
        lumIntlLogVA(LUM_LEVEL_WARN, kMsgNoHostName, lummsg[kMsgNoHostName], LUM_PARM_STRING,
                     "lum_pdlogger", LUM_PARM_END);
    }
    vars->serverFormat = ZelStringDup("IP");
    vars->msgIdFormatter = lumIntlGetObject(kMsgIdFormatterName, kMsgIdFormatterClass);
    return vars;
}

void LumPDLoggerFFreeVars(void* variables) {
    auto* vars = static_cast<LumPDLoggerVars*>(variables);
    if (vars == nullptr) return;
    for (const TextField& f : kTextFields) ZelMemoryFree(vars->*f.field);
    // The formatter pointer is saved because vars is gone by the time it is released.
    LumObject* formatter = vars->msgIdFormatter;
    ZelMemoryFree(vars);
    lumIntlReleaseObject(formatter);
}

// Refreshes the one field whose name matches key; other keys go on to the basic logger.
void LumPDLoggerFCfgChange(LumObject* logger, const char* key) {
    if (logger == nullptr || key == nullptr) return;
    for (const TextField& f : kTextFields) {
        if (std::strcmp(key, f.name) != 0) continue;
        LumPDLoggerVars* vars = pdVars(logger);
        if (vars == nullptr) return;
        bool found = false;
        char* value = LumGetMapProp(logger->properties, key, &found);
        ZelMemoryFree(vars->*f.field);
        // LumGetMapProp returns a fresh copy, so the field takes ownership of it. A missing
        // property leaves the field null, so a removed "server" does not bring back the host name.
        vars->*f.field = found ? value : nullptr;
        if (!found) ZelMemoryFree(value);
        return;
    }
    LumBasicLoggerFCfgChange(logger, key);
}

int LumPDLoggerFLog(LumObject* logger, LumEvent* event) {
    if (logger == nullptr || event == nullptr) return 0;
    LumPDLoggerVars* vars = pdVars(logger);
    if (vars != nullptr) {
        for (const TextField& f : kTextFields) {
            // A null field sets no property on the event.
            if (const char* value = vars->*f.field) LumSetEventProp(event, f.name, value);
        }
    }
    LumSetEventPropLong(event, "processId", CxProcessGetCurrentID());
    LumSetEventPropLong(event, "threadId", CxThreadGetCurrentID());
    // Runs before the event is handed on, so whatever is cached is in place when the basic log
    // function runs.
    if (vars != nullptr) lumPDXMLFormatterCacheMessageID(vars->msgIdFormatter, event);
    return LumBasicObjectFLog(logger, event);
}
