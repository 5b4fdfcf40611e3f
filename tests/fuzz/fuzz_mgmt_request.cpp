// The management server's readers of what arrives: request bodies (plain
// protocol lines or multipart with files written out), fed whole and in
// pieces, and the program's command line.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "mgmt_command_line.h"
#include "mgmt_request.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool complete = false;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::uint64_t>> parts;  // stored name, size
};

Outcome readBody(std::string_view type, std::string_view body, std::size_t step,
                 const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    wex_test::RequestBody reader(type, dir);
    for (std::size_t at = 0; at < body.size(); at += step) reader.feed(body.substr(at, step));
    reader.finish();
    Outcome outcome{reader.complete(), reader.lines(), {}};
    for (const auto& part : reader.parts()) {
        // Every part stays in its directory and holds what was counted.
        FUZZ_CHECK(part.path.parent_path() == dir);
        const auto name = part.path.filename().string();
        FUZZ_CHECK(name != "." && name != ".." && name.find('/') == std::string::npos);
        FUZZ_CHECK(fs::file_size(part.path, ec) == part.size && !ec);
        outcome.parts.emplace_back(name, part.size);
    }
    // A complete plain body ended with its end line; an incomplete one says why.
    if (outcome.complete && type == "text/plain") FUZZ_CHECK(reader.requestOk());
    FUZZ_CHECK(outcome.complete || !reader.error().empty() || !reader.requestOk() ||
               type != "text/plain");
    fs::remove_all(dir, ec);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const uint8_t selector = data[0];
    if ((selector & 3) == 3) {
        // The command line: words between zero bytes.
        const auto words = wex::fuzz::argumentWords("wex_mgmt_server", data + 1, size - 1);
        wex_test::MgmtCommandLine line;
        std::string error;
        const bool ok = wex_test::parseMgmtCommandLine(
            std::vector<std::string>(words.begin() + 1, words.end()), &line, &error);
        FUZZ_CHECK(ok == error.empty());
        if (ok) {
            FUZZ_CHECK(!line.answers.empty() && !line.store.empty());
            FUZZ_CHECK(line.tls.empty() || line.tls.size() == 2);
            FUZZ_CHECK(line.mutualTls.empty() || line.mutualTls.size() == 3);
        }
        return 0;
    }
    const std::string_view type = (selector & 1) != 0 ? "multipart/mixed" : "text/plain";
    const fs::path dir = fs::path(wex::fuzz::scratchDir()) / "parts";
    const Outcome whole = readBody(type, input, input.size() + 1, dir);
    const std::size_t step = 1 + (selector >> 2) % 13;
    const Outcome pieces = readBody(type, input, step, dir);
    // Where the pieces break does not change what is read.
    FUZZ_CHECK(whole.complete == pieces.complete);
    FUZZ_CHECK(whole.lines == pieces.lines);
    FUZZ_CHECK(whole.parts == pieces.parts);
    return 0;
}
