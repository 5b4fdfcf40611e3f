// What our stand-in scanner tools share: their exit codes, the arguments
// they accept, the test switch, host files read below an optional root, the
// state they keep below their home, and output files written whole.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nyx {

namespace fs = std::filesystem;

// Exit codes the agent acts on, and the tools' own failures.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitConfigCorrupted = 2,
    kExitCatalogCorrupted = 3,
    kExitIoError = 4,
    kExitTimeout = 9,
    kExitCacheReset = 51,
    kExitPrerequisite = 55,
};

// One tool run: where the tool lives and what its test switch asks for.
struct Tool {
    std::string name;
    fs::path bin;       // the directory of the program's path
    fs::path home;      // bin's parent: the tool set's home
    fs::path hostRoot;  // host files are read below it ("" is the host itself)
};

// The accepted shape of a command line: flags, options with a value, and
// how many leading words (mode words) there may be.
struct ArgSpec {
    std::set<std::string> flags;
    std::set<std::string> valued;
    std::size_t modeWords = 0;
};

struct Args {
    std::vector<std::string> modes;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;

    bool has(const std::string& option) const { return values.count(option) != 0; }
    const std::string& value(const std::string& option) const { return values.at(option); }
};

// Parses the words after the program's path; none for a word outside the
// shape, a missing value or an option given twice.
std::optional<Args> parseArgs(const std::vector<std::string>& words, const ArgSpec& spec);

// Sets the tool up from its program path and applies its test switch,
// bin/etc/<name>/test.switch, lines of key=value:
//   record=FILE  appends the run's words, tab-separated, as one line
//   delay=S      sleeps S seconds first
//   exit=N       ends the run at once with N
//   root=DIR     reads host files below DIR
// Returns the exit code the switch asks for, if any.
std::optional<int> startTool(Tool& tool, std::string_view name, int argc, char** argv,
                             std::vector<std::string>& words);

// A host file (an absolute path) below the tool's host root.
fs::path hostFile(const Tool& tool, std::string_view absolute);
// A directory of the tool set's state below its home ("var/cache/<name>" for
// what the cache reset clears), created when missing.
fs::path stateDir(const Tool& tool, std::string_view sub);
fs::path cacheDir(const Tool& tool);

std::optional<std::string> readFile(const fs::path& path);
// The lines of a text file (without their line feeds); none when unreadable.
std::optional<std::vector<std::string>> readLines(const fs::path& path);
// The first "key: value" (or "key = value") line's value in a text.
std::string fieldOf(const std::string& text, std::string_view key, char separator);

// A configuration the tools accept: a "<nyxConfig" element; its attributes.
bool isConfig(const std::string& text);
std::string configAttribute(const std::string& text, std::string_view name);

// Replaces target whole with content, gzip-compressed when zip is set (with
// no time in the header, so equal content gives equal bytes), given mode.
// False on failure.
bool writeOutput(const fs::path& target, const std::string& content, bool zip,
                 mode_t mode = 0644);

std::string xmlEscape(std::string_view text);
// An element's attribute text: name="escaped value".
std::string attribute(std::string_view name, std::string_view value);

// A tool driven by its first word (probefs -reset, probecfg -enable all):
// the verb's handler gets the words after it.
struct Verb {
    std::string_view word;
    std::function<int(const Tool&, const std::vector<std::string>& rest)> run;
};
int runVerbs(std::string_view name, const std::vector<Verb>& verbs, int argc, char** argv);

// Prints the message to standard error and returns code.
int fail(const Tool& tool, int code, const std::string& message);

}  // namespace nyx
