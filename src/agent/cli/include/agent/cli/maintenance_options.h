// The configuration and maintenance options: -set in the daemon; -resetcache,
// -clone, -capture and -cmds in the front end.
#pragma once

namespace wex::agent {

// -set key value: 0; 52 unknown key, 53 not accepted, 54 bad value, 57 the
// plug-in not scheduled, 22 or 26 from the reload, 25 the edit failed; for
// dsd_enabled set to yes, the synchronous hardware scan's result.
int setConfigValue(char (*params)[512], int nparams);
// -resetcache: stop, the caches, scanner output and staging removed, start. 0;
// 1 when the agent cannot be located or stopped.
int execResetCache(char (*params)[512], int nparams);
// -clone: 0 the agent stopped and the clean-up asked of main; 1 otherwise.
int prepareAgentClone(char (*params)[512], int nparams);
// -capture: the first-failure files copied into a dated directory. 0 or 1.
int captureCoreData(char (*params)[512], int nparams);
// 3 done; 4 a directory or a copy failed.
int execFFDC();
// -cmds: the stored schedule listed on the console. 0 or 1.
int execCmds(char (*params)[512], int nparams);
// Catalogue message 120 + id of a command's name for ids 0..13; -1 otherwise.
[[nodiscard]] int command_id_to_pon_key(int id);
// Cuts path in place after its directory part.
void getDirFromPath(char* path);

}  // namespace wex::agent
