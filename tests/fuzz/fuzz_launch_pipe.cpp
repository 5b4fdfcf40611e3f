// The launch pipe as any bytes from the daemon: the launcher takes records
// only whole (header and text), a text no longer than the limit, and ends at
// the first short or malformed one; a code is stored only from a whole record.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "agent/daemon/sys_service.h"
#include "fuzz_support.h"
#include "wex/unique_fd.h"

namespace {

using namespace wex::agent;

// The pipe holds 64 KiB; more would block the write before any read.
constexpr size_t kMaxInput = 60000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The records' texts go to standard output.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    int fds[2];
    FUZZ_CHECK(::pipe(fds) == 0);
    wex::UniqueFd readEnd(fds[0]);
    wex::UniqueFd writeEnd(fds[1]);
    if (size > 0) FUZZ_CHECK(::write(writeEnd.get(), data, size) == static_cast<ssize_t>(size));
    writeEnd.reset();
    size_t consumed = 0;
    for (;;) {
        constexpr int kUnset = -123456;
        int code = kUnset;
        const int rc = get_msg(readEnd.get(), &code);
        FUZZ_CHECK(rc == 0 || rc == 1);
        if (rc == 1) {
            FUZZ_CHECK(code == kUnset);
            break;
        }
        DaemonStartMessage header{};
        FUZZ_CHECK(consumed + sizeof header <= size);
        std::memcpy(&header, data + consumed, sizeof header);
        FUZZ_CHECK(code == header.code);
        FUZZ_CHECK(header.length <= kDaemonMessageMaxText);
        consumed += sizeof header + static_cast<size_t>(header.length > 0 ? header.length : 0);
        FUZZ_CHECK(consumed <= size);
    }
    return 0;
}
