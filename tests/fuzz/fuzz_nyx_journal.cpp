// The journal file: loading stops at the first malformed line, and what was
// read is written and read back the same.
#include <cstdint>
#include <string>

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
    const std::string path = wex::fuzz::scratchDir() + "/journal";
    FUZZ_CHECK(installer.saveEventLogToFile(path) == 0);
    Installer back(false);
    FUZZ_CHECK(back.loadEventLogFromFile(path) == 0);
    FUZZ_CHECK(back.events == installer.events);
    return 0;
}
