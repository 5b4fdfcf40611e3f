// The agent's command line over any words (the input split at zero bytes):
// refused, or read into a request whose option is the table's row of the
// option word, with the count that option takes and every word in its slot
// unchanged and terminated.
#include <cstring>
#include <string>
#include <vector>

#include "agent/cli/cli.h"
#include "agent/cli/option_table.h"
#include "fuzz_support.h"

using namespace wex::agent;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words = wex::fuzz::argumentWords("wexagent", data, size);
    if (words.size() > 64) return 0;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    CliRequest request{};
    const int argc = static_cast<int>(words.size());
    const int rc = parse(argc, argv.data(), &request);
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc != 0) return 0;
    // Accepted: a row of the table by name, with a count that option takes.
    FUZZ_CHECK(argc >= 2 && argc <= 10);
    const CliOption* row = findOptionByName(words[1].c_str());
    FUZZ_CHECK(row != nullptr);
    FUZZ_CHECK(std::strlen(words[1].c_str()) == words[1].size());
    FUZZ_CHECK(std::memcmp(&request.option, row, sizeof *row) == 0);
    FUZZ_CHECK(request.option.id >= 0 && request.option.id < kCliOptionIdCount);
    FUZZ_CHECK(request.nparams == argc - 2);
    for (int i = 0; i < kCliMaxParams; ++i) {
        const char* slot = request.params[i];
        const std::size_t length = strnlen(slot, kCliParamLength);
        FUZZ_CHECK(length < static_cast<std::size_t>(kCliParamLength));
        if (i < request.nparams)
            FUZZ_CHECK(std::string(slot) == words[static_cast<std::size_t>(i) + 2].c_str());
        else
            FUZZ_CHECK(length == 0);
    }
    return 0;
}
