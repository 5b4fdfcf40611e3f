// The upload of staged scan results (the command itself is in
// command_functions.h).
#pragma once

namespace wex::agent {

// Sends the staged files of one scan type found in directory, first giving
// files without a server time stamp theirs when asked: 0 handled, else the
// failing service call's result.
int uploadData(int scanType, const char* directory, int renameWithServerTime);

// Byte-wise order of two directory-list names (the order files are sent in).
int cmpListElemString(const void* a, const void* b);

}  // namespace wex::agent
