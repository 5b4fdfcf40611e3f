// The journal file: loading stops at the first malformed line, and what was
// read is written and read back the same. The reader of a journal a killed
// run left takes the same entries, less an unfinished last line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "nyxinst/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace wex::nyxinst;
    const wex::fuzz::MemFile input(data, size);
    Installer installer(true);
    const int status = installer.loadEventLogFromFile(input.path());
    FUZZ_CHECK(status == 0 || status == 4);
    for (const EventLogEntry& e : installer.events) {
        FUZZ_CHECK(e.op == EventLogOp::Backup || e.op == EventLogOp::Created ||
                   e.op == EventLogOp::Directory);
        FUZZ_CHECK(!e.path.empty() && e.path.find('\n') == std::string::npos);
    }
    const std::vector<EventLogEntry> left =
        journalEntriesOf(std::string_view(reinterpret_cast<const char*>(data), size));
    const bool unfinished = size > 0 && data[size - 1] != '\n';
    FUZZ_CHECK(left.size() == installer.events.size() ||
               (unfinished && left.size() + 1 == installer.events.size()));
    FUZZ_CHECK(std::equal(left.begin(), left.end(), installer.events.begin()));
    const std::string path = wex::fuzz::scratchDir() + "/journal";
    FUZZ_CHECK(installer.saveEventLogToFile(path) == 0);
    Installer back(false);
    FUZZ_CHECK(back.loadEventLogFromFile(path) == 0);
    FUZZ_CHECK(back.events == installer.events);
    return 0;
}
