// Lumlog's first-failure data capture: the trigger handler that both FFDC
// classes share (trigger filter, repeat time, disk quota, dated capture
// directories, clean-up of old captures) and the file-copy handler that
// copies or zips configured files into a capture directory.
#pragma once

#include <cstdint>

struct LumObject;
struct LumEvent;

// Longest base directory and file entry accepted (characters).
inline constexpr int LUM_FFDC_MAX_PATH = 255;
// Defaults of a fresh FFDC handler.
inline constexpr std::int64_t LUM_FFDC_DEFAULT_MAX_DISK = 10485760;
inline constexpr double LUM_FFDC_DEFAULT_FIRST_WARNING = 0.75;
inline constexpr double LUM_FFDC_DEFAULT_SECOND_WARNING = 0.9;
inline constexpr int LUM_FFDC_DIR_PERMISSION = 0771;
inline constexpr const char* LUM_FFDC_QUOTA_AUTODELETE = "QUOTA_AUTODELETE";
inline constexpr const char* LUM_FFDC_QUOTA_IGNORE = "QUOTA_IGNORE";
inline constexpr const char* LUM_FFDC_QUOTA_SUSPEND = "QUOTA_SUSPEND";
// Event property naming the capture directory every FFDC handler of the event uses.
inline constexpr const char* LUM_FFDC_DIR_PROP = "ffdcDir";
// Block size of a file copy.
inline constexpr std::size_t LUM_FFDC_COPY_BLOCK = 8192;

struct LumFileCopyVars {
    char* filesToCopy;
    char* zipFileName;
    char* zipCmdPath;
};

// Private variables of both FFDC classes.
struct LumFFDCTriggerVars {
    bool open;
    char* baseDir;
    std::int64_t maxDiskSpace;
    char* triggerFilterName;
    LumObject* triggerFilter;  // a held reference
    std::int64_t triggerRepeatTime;
    std::int64_t lastAction;
    char* quotaPolicy;
    double firstWarning;
    double secondWarning;
    LumFileCopyVars* fileCopy;  // file-copy handler only
    std::int8_t warnOnDiskSpace;
};

// One file of the clean-up list; sizes in 64 bits so that large captures
// are counted whole.
struct LumFileData {
    std::int64_t size;
    std::int64_t modifyTime;  // seconds since the epoch
    char path[LUM_FFDC_MAX_PATH + 1];
};

// ---- Trigger handler ----
void* LumFFDCTriggerHandlerFAllocVars();
void LumFFDCTriggerHandlerFFreeVars(void* vars);
void LumFFDCTriggerHandlerFCfgChange(LumObject* handler, const char* key);
int LumFFDCTriggerHandlerFOpen(LumObject* handler);
int LumFFDCTriggerHandlerFClose(LumObject* handler);

char* LumFFDCTriggerHandlerGetBaseDir(LumObject* handler);
void LumFFDCTriggerHandlerSetBaseDir(LumObject* handler, const char* baseDir);
std::int64_t LumFFDCTriggerHandlerGetMaxDisk(LumObject* handler);
void LumFFDCTriggerHandlerSetMaxDisk(LumObject* handler, std::int64_t bytes);
LumObject* LumFFDCTriggerHandlerGetFilter(LumObject* handler);
void LumFFDCTriggerHandlerSetFilter(LumObject* handler, LumObject* filter);
char* LumFFDCTriggerHandlerGetFilterName(LumObject* handler);
void LumFFDCTriggerHandlerSetFilterName(LumObject* handler, const char* name);
std::int64_t LumFFDCTriggerHandlerGetInterval(LumObject* handler);
void LumFFDCTriggerHandlerSetInterval(LumObject* handler, std::int64_t milliseconds);
char* LumFFDCTriggerHandlerGetQuotaPolicy(LumObject* handler);
void LumFFDCTriggerHandlerSetQuotaPolicy(LumObject* handler, const char* policy);
double LumFFDCTriggerHandlerGetFirstWarning(LumObject* handler);
void LumFFDCTriggerHandlerSetFirstWarning(LumObject* handler, double fraction);
double LumFFDCTriggerHandlerGetSecondWarning(LumObject* handler);
void LumFFDCTriggerHandlerSetSecondWarning(LumObject* handler, double fraction);

void lumIntlFFDCTriggerHandlerSetBaseDir(LumObject* handler, const char* baseDir);
void lumIntlFFDCTriggerHandlerSetMaxDisk(LumObject* handler, std::int64_t bytes);
void lumIntlFFDCTriggerHandlerSetFilter(LumObject* handler, LumObject* filter);
void lumIntlFFDCTriggerHandlerSetFilterName(LumObject* handler, const char* name);
void lumIntlFFDCTriggerHandlerSetInterval(LumObject* handler, std::int64_t milliseconds);
void lumIntlFFDCTriggerHandlerSetQuotaPolicy(LumObject* handler, const char* policy);
void lumIntlFFDCTriggerHandlerSetFirstWarning(LumObject* handler, double fraction);
void lumIntlFFDCTriggerHandlerSetSecondWarning(LumObject* handler, double fraction);
void lumIntlFFDCTriggerHandlerSetWarnOnDiskSpace(LumObject* handler, double value);

// The filter's answer for the event; 0 unless it is a filter with an is-loggable operation.
int lumIntlIsTriggerLoggable(LumObject* filter, LumEvent* event);
// 1 when the event triggers a capture now.
int lumShouldFFDCActionOccur(LumObject* handler, LumEvent* event);
// 1 when a capture of needed bytes may proceed.
int lumIsFFDCSpaceAvailable(LumObject* handler, std::int64_t needed);
// The capture directory of the event (new text, freed with ZelMemoryFree), or none.
char* lumMakeFFDCDir(LumObject* handler, LumEvent* event);
// Bytes used below the directory (symbolic links are neither followed nor counted).
std::int64_t lumCountFFDCSpaceUsed(const char* directory);
// Removes the oldest captured files down to the first warning level; 1 when reached.
int lumFFDCCleanup(LumObject* handler);
// 1 when the name is a dated capture directory name ("YYYY.MM.DD").
int lumIsFFDCDateDir(const char* name);

// ---- FFDC messages (catalogue "lumffdcmsg", set 1) ----
inline constexpr const char* LUM_FFDC_MSG_CATALOG = "lumffdcmsg";
inline constexpr int LUM_FFDC_MSG_SET = 1;
inline constexpr int LUM_FFDC_MSG_OUT_OF_MEMORY = 10;
inline constexpr const char* LUM_FFDC_MSG_OUT_OF_MEMORY_TEXT = "LUMFF0010E Out of memory.";
// Logs the message on the toolkit's error logger when it accepts the level;
// the typed list ends with LUM_PARM_END. Takes no lock.
void lumffdcIntlLogVA(int level, int number, const char* text, ...);
// The pointer; a missing one is reported as out of memory.
void* lumFFDCCheckPtr(void* pointer);
// The toolkit's error logger while the toolkit is open (not acquired), else none.
LumObject* lumFFDCLogger();

// ---- File-copy handler ----
void* LumFileCopyHandlerFAllocVars();
void LumFileCopyHandlerFFreeVars(void* vars);
void LumFileCopyHandlerFCfgChange(LumObject* handler, const char* key);
int LumFileCopyHandlerFProcess(LumObject* handler, LumEvent* event);

char* LumFileCopyHandlerGetFiles(LumObject* handler);
void LumFileCopyHandlerSetFiles(LumObject* handler, const char* files);
char* LumFileCopyHandlerGetZipFile(LumObject* handler);
void LumFileCopyHandlerSetZipFile(LumObject* handler, const char* name);
char* LumFileCopyHandlerGetZipCmdPath(LumObject* handler);
void LumFileCopyHandlerSetZipCmdPath(LumObject* handler, const char* path);
void lumIntlFileCopyHandlerSetFiles(LumObject* handler, const char* files);
void lumIntlFileCopyHandlerSetZipFile(LumObject* handler, const char* name);
void lumIntlFileCopyHandlerSetZipCmdPath(LumObject* handler, const char* path);

// 1 when the name holds a character outside the safe set, else 0.
int lumIsFilenameUnsafe(const char* name);
// The argument handed to the zip program for a path: "./" in front of a
// name beginning with '-', so that it is never read as an option.
char* lumFCHZipArgument(const char* path);
void lumFileCopyHandlerCopyToDir(const char* files, const char* directory, const char* handlerName);
void lumFileCopyHandlerCopyToZip(const char* zipProgram, const char* files, int entryCount,
                                 const char* directory, const char* archiveName,
                                 const char* handlerName);
