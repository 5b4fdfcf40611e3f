// The agent's component trace loggers, error reporting and log set-up over
// the logging library. The loggers stay null until the log set-up fetches
// them, and a null logger logs nothing.
#include "common/trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/base_dir.h"
#include "common/file_utils.h"
#include "common/list.h"
#include "lumlog/lum_event.h"
#include "lumlog/lum_formatter.h"
#include "lumlog/lum_handler.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"
#include "wex/system_root.h"

// Connects the process to the logging library and keeps the shared state of that link: these
// global logger pointers and the setup record further down. loggerConfiguration opens the toolkit,
// fetches the loggers and attaches the listeners of the process kind. setMorvelCommonDir then
// points the file handlers at real paths and records those paths, while the conf functions adjust
// levels, sizes and file counts. setFFDCProperties reads the recorded paths and counts to list the
// files to copy, so it has to come after them. shutDownLogger closes the toolkit and clears the
// pointers again.
LumObject* traceLoggers[kTraceLoggerCount] = {};
LumObject* traceErrorLogger = nullptr;
LumObject* messageLogger = nullptr;
LumObject* consoleLogger = nullptr;

namespace {

constexpr char kLoggerClass[] = "lum_pdlogger";
// Serves both as the name of a default logger and as the prefix of the component loggers, as in
// agentLogger.agentTraceLogger.NETWORK.
constexpr char kTraceLoggerName[] = "agentLogger.agentTraceLogger";
// Counts the terminating NUL, so a composed name is cut to 1023 characters.
constexpr std::size_t kObjectNameSize = 1024;

// Object-name suffixes of the component loggers, in index order.
constexpr std::array<const char*, kTraceLoggerCount> kComponentSuffixes = {
    ".3RDPARTY",  ".NETWORK", ".SERVICES", ".START_STOP", ".CATALOG",   ".LICENSE",
    ".INVENTORY", ".SYSTEM",  ".CORE",     ".MESSAGE",    ".AGENT_CLI", ".INSTALL",
};

}  // namespace

const char* traceComponentSuffix(int index) {
    // The range check comes first because the array does not check its index. The null given for a
    // bad index is refused by initComponentTrace, so the two can be chained.
    return index >= 0 && index < kTraceLoggerCount ? kComponentSuffixes[index] : nullptr;
}

void initComponentTrace(int index, const char* suffix) {
    if (index < 0 || index >= kTraceLoggerCount || suffix == nullptr) return;
    std::string name = std::string(kTraceLoggerName) + suffix;
    if (name.size() >= kObjectNameSize) name.resize(kObjectNameSize - 1);
    traceLoggers[index] = LumGetObject(name.c_str(), kLoggerClass);
}

// Needs an open toolkit, and the default objects made beforehand when there is no properties file.
// A logger that cannot be got stays null and is skipped by the functions that set logger
// properties.
void assignAgentComponentHandlers() {
    consoleLogger = LumGetObject("agentLogger.agentConsoleLogger", kLoggerClass);
    messageLogger = LumGetObject("agentLogger.agentMessageLogger", kLoggerClass);
    traceErrorLogger = LumGetObject("agentLogger.agentTraceErrorLogger", kLoggerClass);
    for (int i = 0; i < kTraceLoggerCount; ++i) initComponentTrace(i, kComponentSuffixes[i]);
}

// Drops the pointers without releasing the objects, because shutDownLogger calls it when the
// toolkit has already been closed.
void forgetAgentComponentHandlers() {
    consoleLogger = nullptr;
    messageLogger = nullptr;
    traceErrorLogger = nullptr;
    for (LumObject*& logger : traceLoggers) logger = nullptr;
}

int Error(LumObject* logger, const char* file, const char* function, int line, const char* format,
          ...) {
    va_list arguments;
    va_start(arguments, format);
    // The typed list is read twice: once for the component, once for the error trace.
    va_list again;
    // The copy has to be taken before the first logging call, since a va_list that a callee has
    // walked through cannot be read again.
    va_copy(again, arguments);
    (void)LumLogDebugMinVA(logger, file, function, line, format, arguments);
    // Only the outcome of the error trace is returned; that of the component logger is dropped.
    const int result = LumLogDebugMinVA(traceErrorLogger, file, function, line, format, again);
    va_end(again);
    va_end(arguments);
    return result;
}

// ---- Log set-up ----------------------------------------------------------------

namespace {

constexpr char kFileHandlerClass[] = "lum_filehandler";
// repointHandler compares a handler's class with this text to choose between the two families of
// open and close functions.
constexpr char kMultiProcClass[] = "lum_multiproc_filehandler";
constexpr char kFileCopyHandler[] = "filecopyhandler";
constexpr char kErrorTraceHandler[] = "agentErrorHandler.agentErrorTraceHandler";
constexpr char kLogFilePermission[] = "0644";

constexpr char kDaemonTrace[] = "agentHandler.agentDaemonTraceHandler";
constexpr char kDaemonMessage[] = "agentHandler.agentDaemonMessageHandler";
constexpr char kDaemonTraceError[] = "agentHandler.agentDaemonTraceErrorHandler";
constexpr char kInstallMessage[] = "agentHandler.agentInstallMessageHandler";
constexpr char kCliTrace[] = "agentHandler.agentCliTraceHandler";
constexpr char kCliMessage[] = "agentHandler.agentCliMessageHandler";
constexpr char kCliTraceError[] = "agentHandler.agentCliTraceErrorHandler";

// Listener texts of each process kind, by logger.
struct KindListeners {
    const char* components;
    const char* traceError;
    const char* message;
    const char* console;
};
// The row is picked directly by the process kind number, so the order here must follow the
// LOG_KIND values. The last row shares the daemon's trace handler but has its own message handler,
// matching the default branch in setMorvelCommonDir.
constexpr std::array<KindListeners, 3> kListeners = {{
    {"agentHandler.agentCliTraceHandler", "agentHandler.agentCliTraceErrorHandler",
     "agentHandler.agentCliMessageHandler agentHandler.agentConsoleHandler filecopyhandler",
     "agentHandler.agentConsoleHandler"},
    {"agentHandler.agentDaemonTraceHandler", "agentHandler.agentDaemonTraceErrorHandler",
     "agentHandler.agentDaemonMessageHandler filecopyhandler", ""},
    {"agentHandler.agentDaemonTraceHandler", "",
     "agentHandler.agentInstallMessageHandler filecopyhandler", "agentHandler.agentConsoleHandler"},
}};

struct NamedHandler {
    const char* name;
    const char* className;
};
// Covers the CLI and the daemon handlers together, so a size change needs no process kind. The
// class beside each name is the one the object is requested with and must agree with the default
// set-up.
constexpr std::array<NamedHandler, 4> kTraceSizeHandlers = {{
    {kDaemonTrace, kFileHandlerClass},
    {kCliTrace, kMultiProcClass},
    {kCliTraceError, kMultiProcClass},
    {kDaemonTraceError, kMultiProcClass},
}};
constexpr std::array<NamedHandler, 3> kMessageHandlers = {{
    {kDaemonMessage, kFileHandlerClass},
    {kCliMessage, kMultiProcClass},
    {kInstallMessage, kFileHandlerClass},
}};

// One configuration of the built-in default set-up.
struct DefaultObject {
    const char* name;
    const char* className;  // class the object is got with
    // Up to four key and value pairs. Pairs left out of an initializer are null, and
    // makeDefaultObject skips a pair whose key is null.
    std::array<std::array<const char*, 2>, 4> properties;
};
// Handlers refer to their formatters by name, so setDefaultFormatterProps runs before this table
// is used.
constexpr std::array<DefaultObject, 8> kDefaultHandlers = {{
    {"agentErrorHandler",
     kFileHandlerClass,
     {{{"className", kFileHandlerClass}, {"formatterName", "agentFormatter"}}}},
    {"agentHandler",
     kFileHandlerClass,
     {{{"className", kFileHandlerClass},
       {"formatterName", "agentFormatter"},
       {"appending", "true"}}}},
    {kDaemonTrace, kFileHandlerClass, {{{"className", kFileHandlerClass}}}},
    {kDaemonMessage, kFileHandlerClass, {{{"className", kFileHandlerClass}}}},
    {kInstallMessage, kFileHandlerClass, {{{"className", kFileHandlerClass}}}},
    {kCliTrace, kMultiProcClass, {{{"className", kMultiProcClass}}}},
    {kCliMessage, kMultiProcClass, {{{"className", kMultiProcClass}}}},
    {"agentHandler.agentConsoleHandler",
     "lum_consolehandler",
     {{{"className", "lum_consolehandler"}, {"formatterName", "agentConsoleFormatter"}}}},
}};
// The component loggers are not in this table; assignAgentComponentHandlers gets them later by
// name below the trace logger.
constexpr std::array<DefaultObject, 4> kDefaultLoggers = {{
    {"agentLogger",
     kLoggerClass,
     {{{"className", kLoggerClass},
       {"description", "ULVO agent logger"},
       {"organization", "HOLLIX"},
       {"product", "HAL"}}}},
    {kTraceLoggerName,
     kLoggerClass,
     {{{"className", kLoggerClass}, {"level", "DEBUG_MIN"}, {"isInherited", "false"}}}},
    {"agentLogger.agentMessageLogger",
     kLoggerClass,
     {{{"className", kLoggerClass}, {"level", "INFO"}}}},
    {"agentLogger.agentConsoleLogger",
     kLoggerClass,
     {{{"className", kLoggerClass}, {"level", "INFO"}}}},
}};

// Texts handed out by the logging library go back through its own release function, not through
// delete or free.
struct LumText {
    void operator()(char* text) const { ZelMemoryFree(text); }
};
using OwnedLumText = std::unique_ptr<char, LumText>;

// Filled by setMorvelCommonDir and the conf functions and read by setFFDCProperties. The getters
// hand out pointers into it, so a later set-up call changes the text a caller is still holding.
struct SetupState {
    // Holds the full path of the trace file, not a directory; directoryOf strips the last part
    // when the backups are listed. The message and error fields work the same way, while ffdcDir
    // really is a directory.
    char traceDir[kLogPathSize] = {};
    char messageDir[kLogPathSize] = {};
    char traceErrorDir[kLogPathSize] = {};
    char ffdcDir[kLogPathSize] = {};
    int traceNumberOfFiles = kDefaultLogFiles;
    int traceErrorNumberOfFiles = kDefaultLogFiles;
    int messageNumberOfFiles = kDefaultLogFiles;
    char filesToCopy[kFilesToCopySize] = {};
    // Length of filesToCopy without its NUL. Both append functions write at this offset, so it
    // must change together with the text.
    std::size_t filesToCopyLength = 0;
};
SetupState setup;

// Bounded copy that always terminates; false when the text does not fit.
bool copyText(char* buffer, std::size_t size, std::string_view text) {
    // Equal sizes are refused too, because the NUL needs a byte: a buffer of 4 takes at most 3
    // characters.
    if (text.size() >= size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

// A plain decimal reading: leading digits after an optional sign; anything
// else counts as 0.
long decimalValue(const char* text) {
    if (text == nullptr) return 0;
    // strtol sets errno only on failure, so a value left by an earlier call would otherwise look
    // like an overflow.
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    // On overflow strtol returns the nearest limit of long; reading it as 0 keeps that limit from
    // passing for a real setting. A text such as 12abc still reads as 12.
    return errno == ERANGE ? 0 : value;
}

// Both bounds are inclusive, and the result fits an int only while callers pass bounds that do.
// With a low bound of 1, a null, empty or non-numeric text reads as 0 and so gives the fallback.
int inRangeOr(const char* text, long low, long high, int fallback) {
    const long value = decimalValue(text);
    return value >= low && value <= high ? static_cast<int>(value) : fallback;
}

void setIntOn(const NamedHandler& handler, const char* key, int value) {
    LumObject* object = LumGetObject(handler.name, handler.className);
    // A handler that cannot be got is passed over silently, so the other handlers of a table are
    // still set.
    if (object == nullptr) return;
    (void)LumSetObjPropInt(object, key, value);
    LumReleaseObject(object);
}

// False both when the property is missing and when its text differs. The library's text is owned
// here and freed on return.
bool propertyIs(LumObject* object, const char* key, std::string_view expected) {
    bool found = false;
    OwnedLumText value(LumGetObjProp(object, key, &found));
    return found && value && expected == value.get();
}

// Re-points one file handler: close it, name the file, open it again.
void repointHandler(const NamedHandler& handler, const char* path) {
    LumObject* object = LumGetObject(handler.name, handler.className);
    if (object == nullptr) return;
    // The class text decides which open and close pair fits the object, and the same choice must
    // serve both calls. File name and permission are set between them, so that the new open uses
    // them.
    const bool multi = std::string_view(handler.className) == kMultiProcClass;
    (void)(multi ? LumMultiProcFileHandlerFClose(object) : LumFileHandlerFClose(object));
    (void)LumSetObjProp(object, "fileName", path);
    (void)LumSetObjProp(object, "filePermission", kLogFilePermission);
    (void)(multi ? LumMultiProcFileHandlerFOpen(object) : LumFileHandlerFOpen(object));
    LumReleaseObject(object);
}

// Appends one quoted entry when it fits whole: a cut entry would leave an
// open quote for the capture to read on into the next one.
void appendEntry(std::string_view path) {
    // A quote inside a path would end its entry early, so such a path is left out.
    if (path.empty() || path.find('"') != std::string_view::npos) return;
    const std::size_t needed = path.size() + 3;  // blank and two quotes
    // One byte stays reserved for the NUL. A path of 10 characters needs 13 bytes; if they do not
    // fit, the entry is dropped and the list stays as it was, so a shorter later path may still go
    // in.
    if (setup.filesToCopyLength + needed > kFilesToCopySize - 1) return;
    char* at = setup.filesToCopy + setup.filesToCopyLength;
    at[0] = ' ';
    at[1] = '"';
    std::memcpy(at + 2, path.data(), path.size());
    at[path.size() + 2] = '"';
    setup.filesToCopyLength += needed;
    setup.filesToCopy[setup.filesToCopyLength] = '\0';
}

// Adds the text as it stands, so the caller supplies the separating blank and any quotes.
void appendRaw(std::string_view text) {
    if (setup.filesToCopyLength + text.size() > kFilesToCopySize - 1) return;
    std::memcpy(setup.filesToCopy + setup.filesToCopyLength, text.data(), text.size());
    setup.filesToCopyLength += text.size();
    setup.filesToCopy[setup.filesToCopyLength] = '\0';
}

std::string directoryOf(const char* path) {
    const std::string_view text(path);
    const auto slash = text.rfind('/');
    // A path without a slash is returned whole. For example, /a/b/trace.log gives /a/b.
    return std::string(slash == std::string_view::npos ? text : text.substr(0, slash));
}

// name.log, then the backups name1.log .. name<count-1>.log.
void computeLoggerFiles(int count, const char* path, const char* name) {
    if (count < 1) return;
    const std::string dir = directoryOf(path);
    appendEntry(dir + "/" + name + ".log");
    for (int i = 1; i < count; ++i) appendEntry(dir + "/" + name + std::to_string(i) + ".log");
}

struct ListDeleter {
    void operator()(List* list) const { deleteList(list); }
};

// Every file below dir. Symbolic links are listed, never followed, so a link
// back up the tree cannot send the walk round for ever.
void computeDirFiles(const char* dir) {
    constexpr std::size_t kEntryPathSize = 512;
    if (dir == nullptr || dir[0] == '\0') return;
    std::unique_ptr<List, ListDeleter> names(createList(kDovPathSize));
    if (!names || listDirectory(dir, names.get()) != 1) return;
    for (void* record = getNext(names.get(), nullptr); record != nullptr;
         record = getNext(names.get(), record)) {
        const char* name = static_cast<const char*>(record);
        // Following these two names would walk the same directory or its parent again.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const std::string path = std::string(dir) + "/" + name;
        // Skipping a long directory path drops everything below it. The limit also bounds the
        // recursion, since each level adds at least two characters to the path.
        if (path.size() >= kEntryPathSize) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            computeDirFiles(path.c_str());
        } else {
            // Whatever is not a directory lands here, symbolic links included, because lstat
            // describes the link and not its target.
            appendEntry(path);
        }
    }
}

// Makes a default configuration, sets its properties and gets its object,
// which stays held for the life of the toolkit.
int makeDefaultObject(const DefaultObject& d) {
    LumObjCfg* cfg = LumLogMgrGetCfg(d.name);
    if (cfg == nullptr) return 1;
    for (const auto& property : d.properties) {
        if (property[0] != nullptr) (void)LumSetObjCfgProp(cfg, property[0], property[1]);
    }
    // The object is requested only after the properties are in the configuration, and before the
    // configuration handle is released.
    LumObject* object = LumGetObject(d.name, d.className);
    LumReleaseObjCfg(cfg);
    return object != nullptr ? 0 : 1;
}

// The formatter's bound text of the event, or null when the formatter cannot bind.
bool canBind(LumObject* formatter, LumEvent* event) {
    return formatter != nullptr && event != nullptr && formatter->objClass != nullptr &&
           formatter->objClass->kind == LUM_OBJ_FORMATTER && formatter->objClass->bind != nullptr;
}

// Copies the text into a string allocated by the library, because the std::string it was built in
// ends with the callback.
char* newLumText(const std::string& text) {
    return ZelStringDup(text.c_str());
}

}  // namespace

char* WexFormat(LumObject* formatter, LumEvent* event) {
    if (!canBind(formatter, event)) return nullptr;
    // When no message can be bound, the result is still a line holding just the newline.
    OwnedLumText message(LumBindEventMsg(event, formatter->objClass->bind));
    std::string text = message ? message.get() : "";
    text += '\n';
    return newLumText(text);
}

char* WexMinimalisticFormat(LumObject* formatter, LumEvent* event) {
    if (!canBind(formatter, event)) return nullptr;
    const std::int64_t millis = LumGetEventTime(event);
    OwnedLumText date(LumBasicFormatterFormatDate(nullptr, millis));
    OwnedLumText message(LumBindEventMsg(event, formatter->objClass->bind));
    // An event at 1500 starts with Millis=1500 and its date in brackets, then comes the message on
    // the next line and two newlines. A missing date leaves the brackets empty, and a missing
    // message is left out.
    std::string text = "Millis=" + std::to_string(static_cast<long long>(millis)) + " (" +
                       (date ? date.get() : "") + ")\n";
    if (message) text += message.get();
    text += "\n\n";
    return newLumText(text);
}

// A kind outside the table leaves the present listeners alone. The loggers must have been fetched
// first, since null ones are skipped.
void setAgentLoggerListeners(int kind) {
    if (kind < 0 || kind >= static_cast<int>(kListeners.size())) return;
    const KindListeners& l = kListeners[kind];
    for (LumObject* logger : traceLoggers) {
        if (logger != nullptr) (void)LumSetObjProp(logger, "listenerNames", l.components);
    }
    if (traceErrorLogger != nullptr) {
        (void)LumSetObjProp(traceErrorLogger, "listenerNames", l.traceError);
    }
    if (messageLogger != nullptr) (void)LumSetObjProp(messageLogger, "listenerNames", l.message);
    if (consoleLogger != nullptr) (void)LumSetObjProp(consoleLogger, "listenerNames", l.console);
}

int setDefaultFormatterProps() {
    LumObject* xml = LumGetObject("agentFormatter", "lum_xmlformatter");
    // The wexFormatter class must already be registered, which loggerConfiguration does before it
    // opens the toolkit.
    LumObject* console = LumGetObject("agentConsoleFormatter", "wexFormatter");
    return xml != nullptr && console != nullptr ? 0 : 1;
}

// Stops at the first failure; the objects made up to then remain.
int setDefaultHandlersProps() {
    for (const DefaultObject& d : kDefaultHandlers) {
        if (makeDefaultObject(d) != 0) return 1;
    }
    return 0;
}

int setDefaultLoggersProps() {
    for (const DefaultObject& d : kDefaultLoggers) {
        if (makeDefaultObject(d) != 0) return 1;
    }
    // This logger is only adjusted, so its reference is released again, unlike the default
    // objects, which stay held.
    LumObject* errors = LumGetObject(LUM_ERROR_LOGGER_NAME, nullptr);
    if (errors == nullptr) return 1;
    (void)LumSetObjProp(errors, "level", "ERROR");
    (void)LumSetObjProp(errors, "logging", "FALSE");
    LumReleaseObject(errors);
    return 0;
}

// Returns 0 on success and -1 when the toolkit does not open or a default object cannot be made.
// The formatter classes are registered first because the default console formatter is an object of
// one of them.
int loggerConfiguration(const char* propertiesPath, int kind) {
    LumI18Msg* description = LumAllocI18Msg(nullptr, 0, 0, "wexformatterclass");
    // A second registration of a name is refused, so a repeated set-up changes nothing.
    (void)LumAddFormatterClass("wexMinimalisticFormatter", nullptr, nullptr, nullptr, nullptr,
                               WexMinimalisticFormat, nullptr, nullptr, nullptr);
    (void)LumAddFormatterClass("wexFormatter", description, nullptr, nullptr, nullptr, WexFormat,
                               nullptr, nullptr, nullptr);
    LumFreeI18Msg(description);
    LumInitFFDCExtensions();

    if (LumOpenToolkit(propertiesPath) != 1) return -1;
    // The built-in set-up is used only without a properties file. The order goes from formatters
    // to the handlers that name them and then to the loggers, and the first failure ends it.
    if (propertiesPath == nullptr &&
        (setDefaultFormatterProps() != 0 || setDefaultHandlersProps() != 0 ||
         setDefaultLoggersProps() != 0)) {
        return -1;
    }
    // The loggers must be fetched before the listeners are set and before Error is called below,
    // since those steps work on the global pointers.
    assignAgentComponentHandlers();
    setAgentLoggerListeners(kind);

    char host[kLogPathSize] = {};
    // The last byte is kept back because gethostname need not terminate a name it cuts. A failure
    // is only reported: the client property becomes empty and the set-up still succeeds.
    if (::gethostname(host, sizeof host - 1) != 0) {
        Error(traceLoggers[TRACE_START_STOP], __FILE__, "unknown", 1216,
              "Trace initialization: Impossible to identify the hostname. Trace files will miss a "
              "parameter.",
              0);
        host[0] = '\0';
    }
    host[sizeof host - 1] = '\0';
    for (LumObject* logger : traceLoggers) {
        if (logger != nullptr) (void)LumSetObjProp(logger, "client", host);
    }
    if (messageLogger != nullptr) (void)LumSetObjProp(messageLogger, "client", host);
    return 0;
}

// Builds the paths for one process kind, records them and moves that kind's handlers to them. With
// base /opt, the daemon kind and no names given, the trace goes to
// /opt/HAL/logs/agent/trace/trace.log.
void setMorvelCommonDir(const char* dir, const char* traceName, const char* errorName,
                        const char* messageName, int kind) {
    if (dir == nullptr || kind < LOG_KIND_CLI || kind > LOG_KIND_INSTALL) return;
    const std::string base(dir);
    const std::string traceFile = traceName != nullptr ? traceName : "trace";
    const std::string errorFile = errorName != nullptr ? errorName : "error";
    const std::string messageFile = messageName != nullptr ? messageName : "msg";
    const std::string area = kind == LOG_KIND_INSTALL ? "/HAL/logs/install" : "/HAL/logs/agent";

    const std::string ffdc = base + "/HAL/ffdc/agent";
    const std::string trace = base + area + "/trace/" + traceFile + ".log";
    const std::string message = base + area + "/message/" + messageFile + ".log";
    const std::string traceError =
        kind == LOG_KIND_INSTALL ? "" : base + area + "/trace/" + errorFile + ".log";
    const std::string libraryErrors = base + area + "/trace/traceLUMLOGErrs.log";
    // A path that does not fit its buffer is not cut into another file's name.
    for (const std::string* p : {&ffdc, &trace, &message, &traceError, &libraryErrors}) {
        if (p->size() >= kLogPathSize) return;
    }
    (void)copyText(setup.ffdcDir, sizeof setup.ffdcDir, ffdc);
    (void)copyText(setup.traceDir, sizeof setup.traceDir, trace);
    (void)copyText(setup.messageDir, sizeof setup.messageDir, message);
    (void)copyText(setup.traceErrorDir, sizeof setup.traceErrorDir, traceError);

    switch (kind) {
        case LOG_KIND_CLI:
            repointHandler({kCliTrace, kMultiProcClass}, trace.c_str());
            repointHandler({kCliMessage, kMultiProcClass}, message.c_str());
            repointHandler({kCliTraceError, kMultiProcClass}, traceError.c_str());
            break;
        case LOG_KIND_DAEMON:
            repointHandler({kDaemonTrace, kFileHandlerClass}, trace.c_str());
            repointHandler({kDaemonMessage, kFileHandlerClass}, message.c_str());
            repointHandler({kDaemonTraceError, kMultiProcClass}, traceError.c_str());
            break;
        // The install kind writes its trace through the daemon's handler, and no error trace
        // handler is moved for it.
        default:
            repointHandler({kDaemonTrace, kFileHandlerClass}, trace.c_str());
            repointHandler({kInstallMessage, kFileHandlerClass}, message.c_str());
            break;
    }

    LumObject* errors = LumGetObject(kErrorTraceHandler, kFileHandlerClass);
    if (errors == nullptr) return;
    bool enabled = false;
    // The text is taken only so that it gets freed; the flag tells whether the property was found.
    OwnedLumText ignored(LumGetObjProp(errors, "fileEnabled", &enabled));
    if (enabled) {
        (void)LumFileHandlerFClose(errors);
        (void)LumSetObjProp(errors, "fileName", libraryErrors.c_str());
        (void)LumSetObjProp(errors, "filePermission", kLogFilePermission);
        (void)LumFileHandlerFOpen(errors);
    }
    LumReleaseObject(errors);
}

// Empty until setMorvelCommonDir has stored a path.
const char* getMorvelCommonDirForFfdc() {
    return setup.ffdcDir;
}

void confTraceLevel(const char* level) {
    const std::string_view text = level != nullptr ? level : "";
    // The match is exact and in capitals; every other text, and null, selects DEBUG_MIN.
    const char* lumLevel = text == "MID" ? "DEBUG_MID" : text == "MAX" ? "DEBUG_MAX" : "DEBUG_MIN";
    for (LumObject* logger : traceLoggers) {
        if (logger == nullptr) continue;
        // Only loggers that do not inherit get the level directly. The others keep theirs, apart
        // from the DEBUG_NULL case, which is turned into switched-off logging.
        if (propertyIs(logger, "isInherited", "false")) {
            (void)LumSetObjProp(logger, "level", lumLevel);
        } else if (propertyIs(logger, "level", "DEBUG_NULL")) {
            // "DEBUG_NULL" names no level, which would let everything through.
            (void)LumSetObjProp(logger, "logging", "FALSE");
        }
    }
}

void confTraceSize(const char* size) {
    const int bytes = inRangeOr(size, kMinLogFileBytes, kMaxLogFileBytes, kDefaultLogFileBytes);
    for (const NamedHandler& h : kTraceSizeHandlers) setIntOn(h, "maxFileBytes", bytes);
}

// The trace count arrives as text and the error count as a number, but both fall back to the same
// default outside 1 to kMaxLogFiles.
void confTraceNumber(const char* count, int errorFileCount) {
    const int files = inRangeOr(count, 1, kMaxLogFiles, kDefaultLogFiles);
    const int errorFiles =
        errorFileCount >= 1 && errorFileCount <= kMaxLogFiles ? errorFileCount : kDefaultLogFiles;
    setIntOn({kDaemonTrace, kFileHandlerClass}, "maxFiles", files);
    setIntOn({kCliTrace, kMultiProcClass}, "maxFiles", files);
    setIntOn({kCliTraceError, kMultiProcClass}, "maxFiles", errorFiles);
    setIntOn({kDaemonTraceError, kMultiProcClass}, "maxFiles", errorFiles);
    // Remembered because setFFDCProperties needs the counts to work out the backup names; a count
    // set after that call does not reach the list already built.
    setup.traceNumberOfFiles = files;
    setup.traceErrorNumberOfFiles = errorFiles;
}

void confMsgLogSize(const char* size) {
    const int bytes = inRangeOr(size, kMinLogFileBytes, kMaxLogFileBytes, kDefaultLogFileBytes);
    for (const NamedHandler& h : kMessageHandlers) setIntOn(h, "maxFileBytes", bytes);
}

void confMsgLogNumber(const char* count) {
    const int files = inRangeOr(count, 1, kMaxLogFiles, kDefaultLogFiles);
    for (const NamedHandler& h : kMessageHandlers) setIntOn(h, "maxFiles", files);
    setup.messageNumberOfFiles = files;
}

int setFFDCProperties(const char* uploadDirectory, const char* scannerDirectory,
                      const char* extra) {
    // Text and length are reset together before the first early return, so a failed call leaves an
    // empty list rather than the one from an earlier call.
    setup.filesToCopy[0] = '\0';
    setup.filesToCopyLength = 0;
    LumObject* copier = LumGetObject(kFileCopyHandler, nullptr);
    if (copier == nullptr) return 1;
    (void)LumSetObjProp(copier, "baseDir", setup.ffdcDir);
    LumObject* trace = LumGetObject(kTraceLoggerName, kLoggerClass);
    if (trace == nullptr) return 1;

    // Daemon and CLI names are both listed from the same directory, whichever process runs this.
    // The order of these calls is also a priority: once the buffer is nearly full, later entries
    // are the ones left out.
    computeLoggerFiles(setup.traceNumberOfFiles, setup.traceDir, "trace");
    computeLoggerFiles(setup.traceNumberOfFiles, setup.traceDir, "trace_CLI");
    computeLoggerFiles(setup.traceErrorNumberOfFiles, setup.traceDir, "error");
    computeLoggerFiles(setup.traceErrorNumberOfFiles, setup.traceDir, "error_CLI");
    appendEntry(std::string(cacheDir) + "/cmds.properties");
    appendEntry(std::string(cacheDir) + "/agent.properties");
    computeDirFiles(scannerDirectory);
    // The fetched logger pointers decide whether the message files are listed, so this relies on
    // assignAgentComponentHandlers having run.
    if (consoleLogger != nullptr) {
        computeLoggerFiles(setup.messageNumberOfFiles, setup.messageDir, "msg_CLI");
    }
    if (messageLogger != nullptr) {
        computeLoggerFiles(setup.messageNumberOfFiles, setup.messageDir, "msg");
    }
    appendEntry(wex::systemPath("/etc/wexsubcapacity.cfg"));
    computeDirFiles(uploadDirectory);
    // The extra text may hold several entries: it goes in whole or not at all.
    if (extra != nullptr) appendRaw(std::string(" ") + extra);
    return 0;
}

// Points into the shared buffer, which the next setFFDCProperties call rewrites in place.
const char* getFilesToCopy() {
    return setup.filesToCopy;
}

void shutDownLogger() {
    (void)LumCloseToolkit();
    // Clearing the pointers keeps later trace calls from using objects of the closed toolkit.
    forgetAgentComponentHandlers();
}

// A shorter set-up than loggerConfiguration: it registers no formatter classes, makes no default
// objects and sets no client name. The listeners are those of the daemon kind whatever the process
// is.
int loggerCustomConfiguration(const char* propertiesPath) {
    LumInitFFDCExtensions();
    if (LumOpenToolkit(propertiesPath) != 1) return -1;
    assignAgentComponentHandlers();
    setAgentLoggerListeners(LOG_KIND_DAEMON);
    return 0;
}

// The logger is not kept in the global pointers, so shutDownLogger does not clear the caller's
// copy.
LumObject* logCustomComponent(const char* name) {
    return LumGetObject(name, kLoggerClass);
}

// Applies new levels and sizes to the running set-up. File counts and paths stay as they were, and
// the handlers are not reopened here.
int loggerReload(const char* level, const char* size, const char* messageSize) {
    confTraceLevel(level);
    confTraceSize(size);
    confMsgLogSize(messageSize);
    return 0;
}
