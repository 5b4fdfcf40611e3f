// Lumlog's toolkit: the process-wide frame of the library (open and close,
// the class table, the registry of named objects, the error logger), the API
// mutex and the text joiner.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "chain.h"
#include "element_ops.h"
#include "lum_classes.h"
#include "lum_locked.h"
#include "lumlog/cx_platform.h"
#include "lumlog/lum_logmanager.h"
#include "lumlog/lum_properties.h"
#include "lumlog/lum_toolkit.h"
#include "lumlog/zel.h"

namespace {

using lumlog::detail::underLock;
using lumlog::detail::underLockVoid;

constexpr int kMsgToolkitInitFailed = 50;
constexpr int kMsgPropertiesUnreadable = 51;
constexpr int kKindCount = 4;

// The API mutex lives for the whole process: it is constant-initialised (no
// creation race on the first call) and never destroyed, so calls that are
// legal while the library is closed stay safe from any thread.
std::mutex apiMutex;

// The open flag is read without the mutex (LumIsToolkitOpen); everything else
// here changes only under it.
std::atomic<bool> toolkitOpen{false};

struct ToolkitState {
    LumObject* errorLogger;  // the toolkit's reference, valid while open
    LumStringToObjClassMap* classes;
    LumStringGroup* classNames[kKindCount];  // per kind, registration order
    LumStringToObjMap* registry;
};

ToolkitState toolkit{};

int kindIndex(LumObjKind kind) {
    const int index = static_cast<int>(kind) - static_cast<int>(LUM_OBJ_LOGGER);
    return index >= 0 && index < kKindCount ? index : -1;
}

// A library message bound with one text parameter, on standard error in the
// local code set and followed by a line feed.
void printMessage(int number, const char* parameter) {
    LumI18Msg* message = lumIntlAllocI18Msg(LUM_MSG_CATALOG, LUM_MSG_SET, number, lummsg[number]);
    if (parameter != nullptr) lumIntlAddI18MsgParmString(message, parameter);
    char* text = lumIntlBindI18Msg(message);
    lumI18PrintUTF8AsLocal(stderr, text != nullptr ? text : lummsg[number]);
    std::fputc('\n', stderr);
    ZelMemoryFree(text);
    lumIntlFreeI18Msg(message);
}

// The registered object of the name, else a new one of the class; created
// tells which.
LumObject* registeredOrNew(const char* name, const char* className, bool& created) {
    created = false;
    if (LumObject* existing = lumToolkitGetObjInstance(name)) return existing;
    created = true;
    return lumIntlGetObject(name, className);
}

void makeErrorLogger() {
    bool created = false;
    LumObject* logger = registeredOrNew(LUM_ERROR_LOGGER_NAME, "lum_basiclogger", created);
    if (logger != nullptr && created) {
        bool handlerCreated = false;
        LumObject* handler =
            registeredOrNew(LUM_STDERR_HANDLER_NAME, "lum_stderrhandler", handlerCreated);
        if (handler != nullptr && handlerCreated) {
            bool formatterCreated = false;
            LumObject* formatter =
                registeredOrNew(LUM_DEFAULT_FORMATTER_NAME, "lum_basicformatter", formatterCreated);
            if (formatter != nullptr) lumIntlHandlerSetFormatter(handler, formatter);
            lumIntlReleaseObject(formatter);
        }
        if (handler != nullptr) lumIntlAddListener(logger, handler);
        lumIntlReleaseObject(handler);
    }
    toolkit.errorLogger = logger;
}

// Frees the private variables of every registered object and unbinds the
// handlers' formatters, so that files are closed before the registry goes.
// The walk goes over a copy of the names: each step may destroy objects and
// so change the registry.
void releaseObjectResources() {
    LumStringGroup* names = lumIntlAllocStringGroup();
    for (LumStringToObjMapIter it = lumIntlStringToObjMapIterator(toolkit.registry); it != nullptr;
         it = lumIntlStringToObjMapIterNext(it)) {
        lumIntlStringGroupAdd(names, it->key);
    }
    for (LumStringGroupIter it = lumIntlStringGroupIterator(names); it != nullptr;
         it = lumIntlStringGroupIterNext(it)) {
        LumObject* object = lumToolkitGetObjInstance(it->element);
        if (object == nullptr) continue;
        LumObjClass* objClass = object->objClass;
        if (objClass != nullptr && object->vars != nullptr && objClass->freeVars != nullptr) {
            void* vars = object->vars;
            object->vars = nullptr;
            objClass->freeVars(vars);
        }
        if (objClass != nullptr && objClass->kind == LUM_OBJ_HANDLER) {
            LumObject* formatter = object->second.formatter;
            object->second.formatter = nullptr;
            lumIntlReleaseObject(formatter);
        }
        lumIntlReleaseObject(object);
    }
    lumIntlFreeStringGroup(names);
}

void freeClassTable() {
    for (LumStringToObjClassMapIter it = lumIntlStringToObjClassMapIterator(toolkit.classes);
         it != nullptr; it = lumIntlStringToObjClassMapIterNext(it)) {
        lumFreeObjClass(it->element);
    }
    lumIntlFreeStringToObjClassMap(toolkit.classes);
    toolkit.classes = nullptr;
    for (LumStringGroup*& group : toolkit.classNames) {
        lumIntlFreeStringGroup(group);
        group = nullptr;
    }
}

int openLocked(const char* path, bool& closeAgain) {
    closeAgain = false;
    if (toolkitOpen.load()) return 1;
    lumI18InitPon();
    lumInitLogMgr();
    lumToolkitInitObjClasses();
    if (path != nullptr && lumDoReadProps(path, nullptr) == 0) {
        printMessage(kMsgPropertiesUnreadable, path);
        closeAgain = true;
        return 0;
    }
    makeErrorLogger();
    toolkitOpen.store(true);
    return 1;
}

}  // namespace

// ---- API mutex ----

int lumAPIMutexLock() {
    try {
        apiMutex.lock();
    } catch (const std::system_error& error) {
        LumReportPlatformErr(CX_STATUS_PLATFORM, error.code().value());
        return 0;
    }
    return 1;
}

void lumAPIMutexUnlock() {
    apiMutex.unlock();
}

// ---- Open and close ----

int LumOpenToolkit(const char* path) {
    bool closeAgain = false;
    const int opened = underLock(0, [&] { return openLocked(path, closeAgain); });
    if (closeAgain) LumCloseToolkit();
    return opened;
}

int LumLoadAdditionalProperties(const char* path) {
    lumlog::detail::ApiLock lock;
    if (!lock) return 0;
    if (!toolkitOpen.load()) {
        lock.unlock();
        return LumOpenToolkit(path);
    }
    return lumDoReadProps(path, nullptr);
}

int LumCloseToolkit() {
    const lumlog::detail::ApiLock lock;
    if (!lock) return 0;
    lumCloseLogMgr();
    releaseObjectResources();
    // Messages of handlers closed below must not reach a logger that the same
    // teardown destroys: from here on they are dropped.
    toolkit.errorLogger = nullptr;
    // Every object goes with the registry, also those callers still hold.
    LumStringToObjMap* registry = toolkit.registry;
    toolkit.registry = nullptr;
    lumIntlDestroyAllObjects(registry);
    freeClassTable();
    lumI18UninitPon();
    toolkitOpen.store(false);
    return 0;
}

int LumIsToolkitOpen() {
    return toolkitOpen.load() ? 1 : 0;
}

void LumInitFFDCExtensions() {
    underLockVoid([] { lumToolkitInitObjClasses(); });
}

// ---- Class table ----

void lumToolkitInitObjClasses() {
    if (toolkit.classes != nullptr) return;
    toolkit.classes = lumIntlAllocStringToObjClassMap();
    if (toolkit.classes == nullptr) {
        printMessage(kMsgToolkitInitFailed, nullptr);
        return;
    }
    for (LumStringGroup*& group : toolkit.classNames) group = lumIntlAllocStringGroup();
    lumIntlRegisterLoggerClasses();
    lumIntlRegisterFilterClasses();
    lumIntlRegisterHandlerClasses();
    lumIntlRegisterFormatterClasses();
}

int lumToolkitAddClassDef(const char* name, LumObjClass* objClass) {
    if (name == nullptr || objClass == nullptr) return 0;
    const int index = kindIndex(objClass->kind);
    if (index < 0) return 0;
    lumToolkitInitObjClasses();
    if (toolkit.classes == nullptr) return 0;
    LumObjClass* previous = lumIntlStringToObjClassMapGet(toolkit.classes, name);
    if (lumIntlStringToObjClassMapPut(toolkit.classes, name, objClass) == 0) return 0;
    if (previous != nullptr && previous != objClass) lumFreeObjClass(previous);
    lumIntlStringGroupAdd(toolkit.classNames[index], name);
    return 1;
}

LumObjClass* lumToolkitGetClassDef(const char* name) {
    return lumIntlStringToObjClassMapGet(toolkit.classes, name);
}

LumStringGroupIter lumToolkitFetchClassnames(LumObjKind kind) {
    const int index = kindIndex(kind);
    return index < 0 ? nullptr : lumIntlStringGroupIterator(toolkit.classNames[index]);
}

// ---- Instance registry ----

int lumToolkitAddObjInstance(const char* name, LumObject* object) {
    if (name == nullptr || object == nullptr) return 0;
    if (toolkit.registry == nullptr) toolkit.registry = lumIntlAllocStringToObjMap();
    return lumIntlStringToObjMapPut(toolkit.registry, name, object);
}

LumObject* lumToolkitGetObjInstance(const char* name) {
    return lumIntlStringToObjMapGet(toolkit.registry, name);
}

void lumToolkitRemObjInstance(const char* name) {
    lumIntlStringToObjMapRem(toolkit.registry, name);
}

LumObject* lumToolkitLogger() {
    return toolkitOpen.load(std::memory_order_relaxed) ? toolkit.errorLogger : nullptr;
}

// ---- Text joiner ----

char* LumStrACat(int count, const char* const* texts, const char* separator) {
    if (count < 0 || (count > 0 && texts == nullptr)) return nullptr;
    const std::size_t separatorLength = separator == nullptr ? 0 : std::strlen(separator);
    std::size_t length = 0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (texts[i] == nullptr) continue;
        if (any) length += separatorLength;
        length += std::strlen(texts[i]);
        any = true;
    }
    auto* joined = static_cast<char*>(ZelMemoryMalloc(length + 1));
    if (joined == nullptr) return nullptr;
    std::size_t at = 0;
    any = false;
    for (int i = 0; i < count; ++i) {
        if (texts[i] == nullptr) continue;
        if (any && separatorLength > 0) {
            std::memcpy(joined + at, separator, separatorLength);
            at += separatorLength;
        }
        const std::size_t n = std::strlen(texts[i]);
        std::memcpy(joined + at, texts[i], n);
        at += n;
        any = true;
    }
    joined[at] = '\0';
    return joined;
}
