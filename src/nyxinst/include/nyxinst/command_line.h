// The installer's command line: "nyxinst <command> <exploiterID> [options]"
// read into its parts, or the error it earns.
#pragma once

#include <string>
#include <vector>

namespace wex::nyxinst {

// The word after which the hidden options -l, -g and -z are accepted.
inline constexpr char kHiddenOptionWord[] = "-kvu";

struct CliOption {
    char letter;
    std::string value;  // for d, f, s and o
};

enum class CliStream { None, Error, Log };

struct CommandLine {
    char command = 0;  // 'i' or 'r'
    std::string exploiter;
    std::vector<CliOption> options;  // accepted, in order, up to an error
    int installTypeChoices = 0;
    bool failed = false;
    CliStream stream = CliStream::None;  // where the message goes
    std::string message;
    bool usage = false;      // the usage text follows the message
    bool afterLoop = false;  // the error was found once every option was read
};

// args holds the program name first; providers is the list of valid
// file-scanner providers (see addToList).
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& providers);

// Whether a destination may be pasted into root-run scripts and the
// registry: absolute, not the root, no quote, '$', backquote, backslash or
// control character.
bool isAcceptableDestination(const std::string& dir);

}  // namespace wex::nyxinst
