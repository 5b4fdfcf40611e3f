// Lumlog's toolkit: opening and closing the library, the class table, the
// registry of named objects, the error logger and the API mutex.
#pragma once

#include "lumlog/containers.h"
#include "lumlog/lum_object.h"

// Names of the library's own objects.
inline constexpr const char* LUM_ERROR_LOGGER_NAME = "lumlog.errorLogger";
inline constexpr const char* LUM_STDERR_HANDLER_NAME = "lumlog.stderrHandler";
inline constexpr const char* LUM_DEFAULT_FORMATTER_NAME = "lumlog.defaultFormatter";

// 1 open (also when it was open already; the file is then not read), 0 failure
// (the toolkit is closed again).
int LumOpenToolkit(const char* path);
// Reads one more properties file (opening the toolkit with it when closed).
int LumLoadAdditionalProperties(const char* path);
int LumCloseToolkit();
int LumIsToolkitOpen();
// Makes sure the class table exists; legal before the toolkit is open.
void LumInitFFDCExtensions();

// Class table (under the mutex). Adding makes the table (with the built-in
// classes) first; a name already held has its record replaced. 1 added.
int lumToolkitAddClassDef(const char* name, LumObjClass* objClass);
LumObjClass* lumToolkitGetClassDef(const char* name);
LumStringGroupIter lumToolkitFetchClassnames(LumObjKind kind);
// Makes the class table and registers the built-in classes; nothing when it exists.
void lumToolkitInitObjClasses();

// Instance registry (under the mutex); the registry holds one reference each.
int lumToolkitAddObjInstance(const char* name, LumObject* object);
// The registered object, acquired, or none.
LumObject* lumToolkitGetObjInstance(const char* name);
void lumToolkitRemObjInstance(const char* name);

// The error logger while the toolkit is open, else none.
LumObject* lumToolkitLogger();

// lumAPIMutexLock / lumAPIMutexUnlock are declared in element_ops.h. The
// mutex lives for the whole process, so calls made while the library is
// closed stay legal; it is not recursive.

// The non-none texts joined by the separator (none: nothing between); a new
// text, none when memory runs out.
char* LumStrACat(int count, const char* const* texts, const char* separator);
