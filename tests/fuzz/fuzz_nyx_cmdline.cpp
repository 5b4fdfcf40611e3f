// The installer's command line over any words (the input split at zero
// bytes): refused with a message and its stream, or read into a command,
// an identifier and options that all obey the line's rules.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nyxinst/command_line.h"
#include "nyxinst/file_ops.h"

// Splits the input into words, parses them against a provider list built here, and checks the
// result against the words it came from. A refused line ends the run after one check of its
// message and stream. An accepted one goes on to the option loop, which walks the options in order
// and gathers what the checks after it need.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = wex::fuzz::argumentWords("nyxinst", data, size);
    std::string providers;
    for (const char* p : {"provider_standard", "provider_cache", "provider_remote_cache"})
        wex::nyxinst::addToList(providers, p);

    const wex::nyxinst::CommandLine cl = wex::nyxinst::parseCommandLine(words, providers);
    if (cl.failed) {
        // A failure with stream None must carry no message, and one with a real stream must carry
        // some text.
        FUZZ_CHECK(cl.stream == wex::nyxinst::CliStream::None ? cl.message.empty()
                                                               : !cl.message.empty());
        return 0;
    }
    // words[0] is the program name, so an accepted line has at least three words. This check also
    // guards the words[1] and words[2] reads below.
    FUZZ_CHECK(words.size() >= 3 && (words[1] == "i" || words[1] == "r"));
    FUZZ_CHECK(cl.command == words[1][0] && cl.exploiter == words[2]);
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and fail the
    // 0x20 test; as unsigned it is 195.
    for (const char c : cl.exploiter)
        FUZZ_CHECK(c != ':' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    bool package = false;
    bool destination = false;
    int choices = 0;
    for (const wex::nyxinst::CliOption& o : cl.options) {
        switch (o.letter) {
            case 'd':
                FUZZ_CHECK(wex::nyxinst::isAcceptableDestination(o.value));
                destination = true;
                break;
            case 'f':
                FUZZ_CHECK(wex::nyxinst::isInList(providers, o.value));
                break;
            case 's':
                package = true;
                break;
            case 'p':
                // The flag is set only once the loop has passed a 'd', so a 'p' that comes before
                // its 'd' fails here.
                FUZZ_CHECK(destination);
                break;
            case 'l':
            case 'g':
                // Both letters feed one count: an 'l' followed by a 'g' gives 2, which
                // installTypeChoices must match.
                ++choices;
                break;
            case 'o':
            case 'r':
            case 'n':
            case 'z':
                break;
            default:
                FUZZ_CHECK(false);
        }
    }
    FUZZ_CHECK(choices == cl.installTypeChoices);
    FUZZ_CHECK(cl.command != 'i' || package);
    return 0;
}
