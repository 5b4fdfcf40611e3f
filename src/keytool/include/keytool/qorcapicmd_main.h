// The key tool's main flow: the command line's command, its report and the
// exit status.
#pragma once

namespace wex::keytool {

// What main returns: 0, 201 for options left unread, or the failure's code.
int runQorCapiCmd(int count, const char* const* words);

}  // namespace wex::keytool
