// Scripted stand-ins for what the scan chains call beyond the scans: the
// plug-in, the upload command, the upload of one kind and the front end's
// cache reset. Linked in place of the agent's (the binary wraps their
// symbols); unscripted, each runs the agent's own.
#pragma once

#include <functional>

namespace scanfakes {

struct Calls {
    int plugin = 0;
    int uploadCommand = 0;
    int uploadData = 0;
    int uploadDataType = -1;  // the latest call's arguments
    int uploadDataRename = -1;
    int cacheReset = 0;
};

// Results to answer instead of running the agent's own; null runs it.
void scriptPlugin(std::function<int()> result);
void scriptUploadCommand(std::function<int()> result);
void scriptUploadData(std::function<int()> result);
void scriptCacheReset(std::function<int()> result);
// Clears the scripts and the counts.
void reset();
Calls calls();

}  // namespace scanfakes
