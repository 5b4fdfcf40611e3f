// Reading the installer's command line.
#include "nyxinst/command_line.h"

#include <filesystem>

#include "nyxinst/file_ops.h"
#include "nyxinst/flows.h"

namespace wex::nyxinst {
namespace {

// Turns the argument vector into a CommandLine holding the command letter, the exploiter name and
// the options in the order given. Each argument is checked as it is read, and the first problem
// ends parsing through fail, which marks the same object and hands it back, so what was gathered
// before stays in the result. Nothing is printed here: the result carries the stream, the message
// and the usage flag for the caller to act on.
CommandLine& fail(CommandLine& cl, CliStream stream, std::string message, bool usage) {
    cl.failed = true;
    cl.stream = stream;
    cl.message = std::move(message);
    cl.usage = usage;
    return cl;
}

bool hasControlCharacter(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character; the cast keeps UTF-8 names acceptable.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

}  // namespace

bool isAcceptableDestination(const std::string& dir) {
    if (dir.empty() || dir.front() != '/' || hasUnsafePathCharacter(dir)) return false;
    // Catches spellings of the root that are not a plain slash: "/opt/.." normalises to "/" and is
    // refused.
    if (std::filesystem::path(dir).lexically_normal() == "/") return false;
    // Also through links: removing the installation would empty the whole tree.
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(dir, error);
    // A directory that does not exist yet is no error for weakly_canonical. If resolving fails,
    // the checks on the text alone decide.
    return error || real != "/";
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& providers) {
    CommandLine cl;
    if (args.size() < 3) return fail(cl, CliStream::None, {}, true);
    if (args[1] != "i" && args[1] != "r")
        return fail(cl, CliStream::Error, "Invalid command: " + args[1], true);
    // The letter is the whole argument, as the check above admits only the one-character words "i"
    // and "r".
    cl.command = args[1][0];
    cl.exploiter = args[2];
    if (cl.exploiter.find(':') != std::string::npos)
        return fail(cl, CliStream::Error, "Exploiter name must not contain ':'", false);
    // The identifier goes into the registry, one line per key.
    if (hasControlCharacter(cl.exploiter))
        return fail(cl, CliStream::Error, "Exploiter name must not contain control characters",
                    false);
    bool hidden = false;
    bool haveDestination = false;
    bool havePackage = false;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The word takes effect from its place onwards: -l, -g or -z before it is still an invalid
        // option.
        if (arg == kHiddenOptionWord) {
            hidden = true;
            continue;
        }
        if (arg.size() != 2 || arg[0] != '-')
            return fail(cl, CliStream::Error, "Invalid option: " + arg, true);
        const char letter = arg[1];
        if (hidden && (letter == 'l' || letter == 'g' || letter == 'z')) {
            // Counts the l and g options, repeats included, so "-l -g" gives 2; z is not an
            // install type and leaves the count alone.
            if (letter != 'z') ++cl.installTypeChoices;
            cl.options.push_back({letter, {}});
            continue;
        }
        if (letter == 'r' || letter == 'n') {
            cl.options.push_back({letter, {}});
            continue;
        }
        if (letter == 'p') {
            // Order matters: "-d /opt/x -p" passes, while "-p -d /opt/x" fails because no
            // destination has been seen yet.
            if (!haveDestination)
                return fail(cl, CliStream::Error, "For privatePath -d parameter is mandatory",
                            false);
            cl.options.push_back({letter, {}});
            continue;
        }
        if (letter != 'd' && letter != 'f' && letter != 's' && letter != 'o')
            return fail(cl, CliStream::Error, "Invalid option: " + arg, true);
        if (i + 1 >= args.size())
            return fail(cl, CliStream::Error, "Missing argument for option: " + arg, true);
        // Stepping i here keeps the loop from reading the value as an option. The value may itself
        // begin with a dash: "-s -r" takes "-r" as the package.
        const std::string& value = args[++i];
        if (letter == 'd') {
            if (!isAcceptableDestination(value))
                return fail(cl, CliStream::Error, "Invalid target directory: " + value, false);
            haveDestination = true;
        } else if (letter == 'f' && !isInList(providers, value)) {
            return fail(cl, CliStream::Log, "Invalid provider specified: " + value, true);
        } else if (letter == 's') {
            havePackage = true;
        }
        cl.options.push_back({letter, value});
    }
    // Can be decided only after the loop, since -s may stand anywhere among the options; command r
    // needs no package.
    if (cl.command == 'i' && !havePackage) {
        cl.afterLoop = true;
        return fail(cl, CliStream::Log, "Error: an ZRK file is required to install or upgrade",
                    true);
    }
    return cl;
}

}  // namespace wex::nyxinst
