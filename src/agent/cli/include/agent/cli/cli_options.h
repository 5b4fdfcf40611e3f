// The front end's option functions that wrap the scheduled commands: each
// runs its command at once under a task permission, or schedules it, and
// turns the command's result into a front-end result code.
#pragma once

#include <atomic>

#include "agent/schedule/command_queue.h"

namespace wex::agent {

// One parameter of an option, with its terminator.
inline constexpr int kCliParamSize = 512;

// Synchronous hardware scan, plug-in and upload under the hardware-scan
// task: 0 done, 25 cannot run now, 48 scan failed, 49 or 50 upload failed,
// 62 not uploaded (an inventory scan ran), 63 another hardware scan
// pending. params may be null.
int execSyncHwScan(char (*params)[kCliParamSize], int count);
// Synchronous software scan and upload under the software-scan task: 0 done,
// 25 cannot run now, 47 scan failed, 50 upload failed, 51 another software
// scan pending.
int execSyncSwScan(char (*params)[kCliParamSize], int count);
// Resets the file-system scanner's cache (also before a synchronous software
// scan): 0, or 7 when the reset failed.
int execResetNyxcache();

// Set while a synchronous hardware scan runs; a second one is refused.
extern std::atomic<int> sync_hw_scan_pending;

// -p: the plug-in at once. 0, 1, 7, 38, 39, 66 or 25.
int execPlugin(char (*params)[kCliParamSize], int count);
// -s and the empty option: the scanner cache reset, then the inventory scan
// scheduled. 19 scheduled; 7 the cache cannot be reset; 18 not scheduled.
int scheduleInventory(char (*params)[kCliParamSize], int count);
// -v: the version on the console. 0.
int printVersion(char (*params)[kCliParamSize], int count);
// -param dir: the parameters downloaded at once. 0, 1, 4, 39, 66 or 25.
int getNewParameters(char (*params)[kCliParamSize], int count);
// -read_parameters file dir: the parameter file applied. 0 or 1.
int readParametersFile(char (*params)[kCliParamSize], int count);
// -fullhw: the full hardware scan, plug-in and upload. 0, 48 or 25.
int execFullHwScan(char (*params)[kCliParamSize], int count);
// -selfupdate [word]: the check for a new agent. 65, 64 or 25.
int execSelfUpdate(char (*params)[kCliParamSize], int count);
// -prepare_upload: in the daemon (count 0) under its task permission; the
// front end's fallback (count 1 or more) without one. 0 or 1.
int prepareUpload(char (*params)[kCliParamSize], int count);
// -dump_cmds: the running queue written to cmds.properties. 0 or 1.
int dumpCmds(char (*params)[kCliParamSize], int count);
// -swscan and -scanfs: probesw, resp. probefs, run with the words given.
// 0, or 47 when the tool failed.
int execNyxSwScan(char (*params)[kCliParamSize], int count);
int execNyxFsScan(char (*params)[kCliParamSize], int count);

// Schedules function once, 10 seconds from now, keeping its own schedule
// aside: 19 scheduled; 18 not.
int scheduleCLICommands(CommandFunction function);

}  // namespace wex::agent
