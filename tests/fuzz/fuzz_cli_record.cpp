// The local command channel's input as any bytes from a client: records
// are taken only whole, a record is used only well-formed (a count of 0..10
// and every slot terminated in its 512 bytes), and a used record goes back
// over the wire unchanged. The first byte chooses the daemon's record read
// or the front end's answer read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "agent/cli/cli_comm.h"
#include "fuzz_support.h"
#include "wex/unique_fd.h"

namespace {

using namespace wex::agent;

// More than a socket buffer would block the write before any read.
constexpr size_t kMaxInput = 4 * sizeof(CliServiceRequest);

void checkRecords(int fd, size_t size) {
    size_t whole = 0;
    for (;;) {
        CliServiceRequest record{};
        const int rc = readBuff(fd, &record);
        FUZZ_CHECK(rc == CLI_CHANNEL_DONE || rc == CLI_CHANNEL_ERROR);
        if (rc != CLI_CHANNEL_DONE) break;
        whole += sizeof record;
        FUZZ_CHECK(whole <= size);
        if (!isWellFormedRecord(record)) continue;
        FUZZ_CHECK(record.parm_num >= 0 && record.parm_num <= kCliMaxParams);
        for (const auto& slot : record.parms) FUZZ_CHECK(strnlen(slot, sizeof slot) < sizeof slot);
        // Written and read again, the record is the same.
        int pair[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
        wex::UniqueFd a(pair[0]);
        wex::UniqueFd b(pair[1]);
        FUZZ_CHECK(writeBuff(a.get(), &record) == CLI_CHANNEL_DONE);
        CliServiceRequest again{};
        FUZZ_CHECK(readBuff(b.get(), &again) == CLI_CHANNEL_DONE);
        FUZZ_CHECK(std::memcmp(&record, &again, sizeof record) == 0);
    }
}

void checkAnswers(int fd, size_t size) {
    size_t whole = 0;
    for (;;) {
        int value = 0;
        const int rc = readWithTimeOut(fd, nullptr, -1, 1, &value);
        FUZZ_CHECK(rc == CLI_CHANNEL_DONE || rc == CLI_CHANNEL_PEER_CLOSED ||
                   rc == CLI_CHANNEL_ERROR);
        if (rc != CLI_CHANNEL_DONE) break;
        whole += sizeof(std::int32_t);
        FUZZ_CHECK(whole <= size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput + 1) return 0;
    const bool answers = (data[0] & 1) != 0;
    ++data;
    --size;
    int pair[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    wex::UniqueFd client(pair[0]);
    wex::UniqueFd daemon(pair[1]);
    if (size > 0) FUZZ_CHECK(::write(client.get(), data, size) == static_cast<ssize_t>(size));
    client.reset();  // the client is gone after its bytes: no read waits
    if (answers)
        checkAnswers(daemon.get(), size);
    else
        checkRecords(daemon.get(), size);
    return 0;
}
