// The front end's option functions that other modules call.
#pragma once

namespace wex::agent {

// One parameter of an option, with its terminator.
inline constexpr int kCliParamSize = 512;

// Synchronous hardware scan, plug-in and upload under the hardware-scan
// task: 0 done, 25 cannot run now, 48 scan failed, 49 or 50 upload failed,
// 61 mobility pending, 62 not uploaded (an inventory scan ran), 63 another
// hardware scan pending. params may be null.
int execSyncHwScan(char (*params)[kCliParamSize], int count);
// Synchronous software scan and upload under the software-scan task: 0 done,
// 25 cannot run now, 47 scan failed, 49 or 50 upload failed, 51 another
// software scan pending, 61 mobility pending, 62 not uploaded.
int execSyncSwScan(char (*params)[kCliParamSize], int count);
// Resets the file-system scanner's cache (also before a synchronous software
// scan): 0, or 7 when the reset failed.
int execResetNyxcache();

}  // namespace wex::agent
