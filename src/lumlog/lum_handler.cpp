// The handler base shared by every handler class (formatter binding and the
// calls that ask the bound formatter for texts) and the two console handlers.
#include <cstdio>
#include <string_view>

#include "element_ops.h"
#include "lum_classes.h"
#include "lum_locked.h"
#include "lum_output_util.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_ffdc.h"
#include "lumlog/lum_filter.h"
#include "lumlog/lum_handler.h"
#include "lumlog/lum_object.h"

using lumlog::out::OwnedText;

namespace {

// Description keys serve twice in registerHandler: as the catalogue key and as the argument of
// msgText, which supplies the default text. Key 0 is reserved there for a class without a
// description.
constexpr int kDescConsole = 120;
constexpr int kDescFile = 121;

// Once this returns true, both the object and its class pointer are non-null, which is why the
// callers below dereference them without testing again.
bool isKind(const LumObject* object, LumObjKind kind) {
    return object != nullptr && object->objClass != nullptr && object->objClass->kind == kind;
}

// The handler's bound formatter when it can make texts.
LumObject* boundFormatter(LumObject* handler) {
    // Both ends are checked: a null or non-handler object gives null, and so does a handler with
    // no formatter bound, because isKind rejects a null pointer.
    if (!isKind(handler, LUM_OBJ_HANDLER)) return nullptr;
    LumObject* formatter = handler->second.formatter;
    return isKind(formatter, LUM_OBJ_FORMATTER) ? formatter : nullptr;
}

// Checks only that the object is a handler, not which handler class it has. The cast is therefore
// valid just for handlers whose vars came from LumConsoleHandlerFAllocVars. The result is also
// null when that allocation failed.
LumConsoleHandlerVars* consoleVars(LumObject* handler) {
    if (!isKind(handler, LUM_OBJ_HANDLER)) return nullptr;
    return static_cast<LumConsoleHandlerVars*>(handler->vars);
}

void printText(std::FILE* stream, const char* text) {
    if (text != nullptr) lumI18PrintUTF8AsLocal(stream, text);
}

// Runs a public twin under the API mutex; fallback when it cannot be taken.
template <class Result, class Call>
Result locked(Result fallback, Call call) {
    return lumlog::detail::underLock(fallback, call);
}

// Builds the optional description, adds the class and then frees the description. The message
// stays owned by this function, so its lifetime ends with the call.
void registerHandler(const char* name, int descriptionKey, LumAllocVarsFn allocVars,
                     LumFreeVarsFn freeVars, LumCfgChangeFn cfgChange, LumEventFn process,
                     LumObjectFn open, LumObjectFn close) {
    LumI18Msg* description = nullptr;
    if (descriptionKey != 0) {
        description = lumIntlAllocI18Msg(LUM_MSG_CATALOG, LUM_MSG_SET, descriptionKey,
                                         lumlog::out::msgText(descriptionKey));
    }
    lumIntlAddHandlerClass(name, description, allocVars, freeVars, cfgChange, process, open, close);
    lumIntlFreeI18Msg(description);
}

}  // namespace

// The format operation is optional in a formatter class, so a null result means either no usable
// formatter or nothing to call. A text that is returned belongs to the caller, as the OwnedText in
// lumConsoleHandlerIntlProcess shows.
char* lumIntlHandlerDoFmt(LumObject* handler, LumEvent* event) {
    LumObject* formatter = boundFormatter(handler);
    if (formatter == nullptr || formatter->objClass->first.format == nullptr) return nullptr;
    return formatter->objClass->first.format(formatter, event);
}

char* lumIntlHandlerGetFmtHeader(LumObject* handler) {
    LumObject* formatter = boundFormatter(handler);
    if (formatter == nullptr || formatter->objClass->second.header == nullptr) return nullptr;
    return formatter->objClass->second.header(formatter);
}

// Follows the same pattern as the header call: null stands for "no trailer", and printText turns
// that into no output.
char* lumIntlHandlerGetFmtTrailer(LumObject* handler) {
    LumObject* formatter = boundFormatter(handler);
    if (formatter == nullptr || formatter->objClass->third.trailer == nullptr) return nullptr;
    return formatter->objClass->third.trailer(formatter);
}

// Hands out an acquired reference, so the caller must release it when done, even though the
// handler keeps its own.
LumObject* lumIntlHandlerGetFormatter(LumObject* handler) {
    if (!isKind(handler, LUM_OBJ_HANDLER)) return nullptr;
    return lumIntlAcquireObject(handler->second.formatter);
}

// The handler holds its own reference, separate from the caller's. A caller that acquired the
// formatter still has to release it afterwards, as LumBasicHandlerFCfgChange does.
void lumIntlHandlerSetFormatter(LumObject* handler, LumObject* formatter) {
    if (!isKind(handler, LUM_OBJ_HANDLER)) return;
    // Acquired first: binding the formatter already bound must not destroy it.
    LumObject* bound = lumIntlAcquireObject(formatter);
    LumObject* previous = handler->second.formatter;
    handler->second.formatter = bound;
    lumIntlReleaseObject(previous);
}

char* LumHandlerDoFmt(LumObject* handler, LumEvent* event) {
    return locked<char*>(nullptr, [&] { return lumIntlHandlerDoFmt(handler, event); });
}

char* LumHandlerGetFmtHeader(LumObject* handler) {
    return locked<char*>(nullptr, [&] { return lumIntlHandlerGetFmtHeader(handler); });
}

char* LumHandlerGetFmtTrailer(LumObject* handler) {
    return locked<char*>(nullptr, [&] { return lumIntlHandlerGetFmtTrailer(handler); });
}

LumObject* LumHandlerGetFormatter(LumObject* handler) {
    return locked<LumObject*>(nullptr, [&] { return lumIntlHandlerGetFormatter(handler); });
}

void LumHandlerSetFormatter(LumObject* handler, LumObject* formatter) {
    // The wrapper needs a result type, so the lambda returns a dummy 0. When the mutex cannot be
    // taken, the binding stays as it was.
    locked<int>(0, [&] {
        lumIntlHandlerSetFormatter(handler, formatter);
        return 0;
    });
}

// Handles the formatterName key itself and passes other keys to the base object. The handler is
// changed only after the property was found and the lookup gave a formatter, so each earlier
// return leaves the old binding in place.
void LumBasicHandlerFCfgChange(LumObject* handler, const char* key) {
    if (handler == nullptr || key == nullptr) return;
    if (std::string_view(key) != "formatterName") {
        LumBasicObjectFCfgChange(handler, key);
        return;
    }
    bool found = false;
    const OwnedText name(lumIntlGetObjProp(handler, key, &found));
    if (!found || !name) return;
    // A name that gives no formatter keeps the one bound so far (the lookup reports why).
    LumObject* formatter = lumIntlGetObject(name.get(), nullptr);
    if (formatter == nullptr) return;
    lumIntlHandlerSetFormatter(handler, formatter);
    // Gives back the reference taken by the lookup; the handler acquired its own while binding.
    lumIntlReleaseObject(formatter);
}

// Ignores the event. It is registered below as the process operation of lum_ffdc_trigger_handler,
// which thus does nothing when an event is passed to it.
int LumBasicHandlerFProcess(LumObject*, LumEvent*) {
    return 0;
}

int LumBasicHandlerFOpen(LumObject*) {
    return 0;
}

int LumBasicHandlerFClose(LumObject*) {
    return 0;
}

void* LumConsoleHandlerFAllocVars() {
    auto* vars =
        static_cast<LumConsoleHandlerVars*>(ZelMemoryCalloc(1, sizeof(LumConsoleHandlerVars)));
    if (vars != nullptr) vars->opened = false;
    return vars;
}

void LumConsoleHandlerFFreeVars(void* vars) {
    ZelMemoryFree(vars);
}

// Shared body of the stdout and stderr handlers. The tests come before the open, so a disabled
// handler or a null event does not cause the header to be printed. Without a formatted text
// nothing is printed, but the event still goes on to LumBasicObjectFLog, whose result is returned.
int lumConsoleHandlerIntlProcess(LumObject* handler, LumEvent* event, std::FILE* stream) {
    LumConsoleHandlerVars* vars = consoleVars(handler);
    if (vars == nullptr || event == nullptr || lumIntlIsObjectEnabled(handler) == 0) return 0;
    // Opens on the first accepted event, so the header precedes its text even if nobody called
    // open.
    if (!vars->opened) LumConsoleHandlerFOpen(handler);
    const OwnedText text(lumIntlHandlerDoFmt(handler, event));
    printText(stream, text.get());
    return LumBasicObjectFLog(handler, event);
}

int LumConsoleHandlerFProcess(LumObject* handler, LumEvent* event) {
    return lumConsoleHandlerIntlProcess(handler, event, stdout);
}

int LumStderrHandlerFProcess(LumObject* handler, LumEvent* event) {
    return lumConsoleHandlerIntlProcess(handler, event, stderr);
}

// Returns 1 only when the state changes from closed to open. The flag is set even if the formatter
// has no header, so the header is asked for once per open and not again for each event.
int LumConsoleHandlerFOpen(LumObject* handler) {
    LumConsoleHandlerVars* vars = consoleVars(handler);
    if (vars == nullptr || vars->opened) return 0;
    const OwnedText header(lumIntlHandlerGetFmtHeader(handler));
    printText(stdout, header.get());
    vars->opened = true;
    return 1;
}

// Prints a trailer only after an open, so a second close returns 0 and prints nothing. Clearing
// the flag means that a later event opens the handler again and repeats the header.
int LumConsoleHandlerFClose(LumObject* handler) {
    LumConsoleHandlerVars* vars = consoleVars(handler);
    if (vars == nullptr || !vars->opened) return 0;
    const OwnedText trailer(lumIntlHandlerGetFmtTrailer(handler));
    printText(stdout, trailer.get());
    vars->opened = false;
    return 1;
}

void lumIntlRegisterHandlerClasses() {
    registerHandler("lum_consolehandler", kDescConsole, LumConsoleHandlerFAllocVars,
                    LumConsoleHandlerFFreeVars, LumBasicHandlerFCfgChange,
                    LumConsoleHandlerFProcess, LumConsoleHandlerFOpen, LumConsoleHandlerFClose);
    // Differs from the console class only in its process operation and in having no description;
    // vars and the opened flag work the same way.
    registerHandler("lum_stderrhandler", 0, LumConsoleHandlerFAllocVars, LumConsoleHandlerFFreeVars,
                    LumBasicHandlerFCfgChange, LumStderrHandlerFProcess, LumConsoleHandlerFOpen,
                    LumConsoleHandlerFClose);
    registerHandler("lum_filehandler", kDescFile, LumFileHandlerFAllocVars, LumFileHandlerFFreeVars,
                    LumFileHandlerFCfgChange, LumFileHandlerFProcess, LumFileHandlerFOpen,
                    LumFileHandlerFClose);
    // Uses the same vars allocator and free function as lum_filehandler, so a change to that
    // record affects both classes.
    registerHandler("lum_multiproc_filehandler", 0, LumFileHandlerFAllocVars,
                    LumFileHandlerFFreeVars, LumMultiProcFileHandlerFCfgChange,
                    LumMultiProcFileHandlerFProcess, LumMultiProcFileHandlerFOpen,
                    LumMultiProcFileHandlerFClose);
    registerHandler("lum_ffdc_trigger_handler", 0, LumFFDCTriggerHandlerFAllocVars,
                    LumFFDCTriggerHandlerFFreeVars, LumFFDCTriggerHandlerFCfgChange,
                    LumBasicHandlerFProcess, LumFFDCTriggerHandlerFOpen,
                    LumFFDCTriggerHandlerFClose);
    // Open and close are those of the trigger handler, while the vars come from this class's own
    // allocator. Both functions must therefore be able to work with either record.
    registerHandler("lum_ffdc_filecopy_handler", 0, LumFileCopyHandlerFAllocVars,
                    LumFileCopyHandlerFFreeVars, LumFileCopyHandlerFCfgChange,
                    LumFileCopyHandlerFProcess, LumFFDCTriggerHandlerFOpen,
                    LumFFDCTriggerHandlerFClose);
}
