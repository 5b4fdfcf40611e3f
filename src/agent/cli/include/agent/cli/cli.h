// The command-line front end: one option checked, run here or sent to the
// daemon, and its result turned into one catalogue message and the exit code.
#pragma once

#include "agent/cli/option_table.h"

namespace wex::agent {

// The exit code of the option on the command line.
int processCommand(int argc, char** argv);
// 0 with a filled request; 1 a wrong argument count or an unknown option.
[[nodiscard]] int parse(int argc, char** argv, CliRequest* request);
// The daemon's answer to the request, or a channel code.
int runDaemonCommand(const CliRequest* request);
// Version, usage and the start and stop lines on the console.
void printHelp();

// The message (catalogue set 2) a result of option id is shown with; 0 for
// none. *withProgramName is set when the message takes the program name.
[[nodiscard]] int messageForResult(int optionId, int result, bool* withProgramName);
// The exit code of a result (a few informational results exit with 0).
[[nodiscard]] int exitCodeForResult(int result);

}  // namespace wex::agent
