// The local command channel: the front end's side.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "agent/cli/cli_comm.h"
#include "agent/cli/option_table.h"
#include "agent/daemon/sys_service.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "wex/unique_fd.h"

namespace wex::agent {

namespace {

// The front end's connection to the daemon.
UniqueFd client;

}  // namespace

// ---- Front-end side ---------------------------------------------------------

int initClient() {
    // The reset happens on failure too: fd is then -1, so an earlier connection is closed and
    // client is left empty.
    int fd = -1;
    const int rc = initClientOnChannel(&fd);
    client.reset(fd);
    return rc;
}

int initClientOnChannel(int* fd) {
    if (fd == nullptr) return CLI_CHANNEL_ERROR;
    *fd = -1;
    // The guard closes the socket on each early return below; only the release at the end hands it
    // to the caller, who then owns it.
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        CLI_ERROR("initClientOnChannel: (CLI) failure creating the socket errno = %d", errno);
        return CLI_CHANNEL_ERROR;
    }
    sockaddr_un address{};
    if (!cliSocketAddress(&address)) {
        CLI_ERROR("initClientOnChannel: the socket path %s/%s is too long for a socket address",
                  baseDataDir, kCliSocketName);
        return CLI_CHANNEL_ERROR;
    }
    // The length covers the path's characters without the terminating null, so a path of 20
    // characters gives the offset of sun_path plus 20.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path));
    int rc = 0;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Tracing may change errno, so the value is kept for the switch.
        const int err = errno;
        CLI_TRACE("initClientOnChannel: (CLI) connect failure errno = %d", err);
        switch (err) {
            // With no socket file, the process check decides: either no daemon runs, or one runs
            // whose socket file has gone and which cannot be reached this way.
            case ENOENT:
                if (isDaemonRunning() == 0) return CLI_CHANNEL_NOT_RUNNING;
                CLI_ERROR(
                    "ERROR: daemon is running but CLI is not able to communicate with it. "
                    "\t\t\t\t\t\tStop the daemon using some OS command and then start it again.");
                return CLI_CHANNEL_ERROR;
            case ETIMEDOUT:
                return CLI_CHANNEL_CONNECT_TIMEOUT;
            // The socket file exists but nobody listens on it, as when a daemon ended without
            // removing it.
            case ECONNREFUSED:
                return CLI_CHANNEL_NOT_RUNNING;
            default:
                return CLI_CHANNEL_ERROR;
        }
    }
    *fd = sock.release();
    return CLI_CHANNEL_DONE;
}

int askService(const CliRequest* request) {
    if (request == nullptr) return CLI_CHANNEL_ERROR;
    // Zeroed first, so the parameter slots that are not filled travel as zeros and not as leftover
    // stack contents.
    CliServiceRequest record{};
    record.serviceId = request->option.id;
    record.parm_num = request->nparams;
    // Keeps the copy loop inside the parameter arrays: a count of -1 copies nothing, and one above
    // kCliMaxParams copies kCliMaxParams.
    const int count = request->nparams < 0               ? 0
                      : request->nparams > kCliMaxParams ? kCliMaxParams
                                                         : request->nparams;
    for (int i = 0; i < count; ++i)
        (void)copyBounded(record.parms[i], sizeof record.parms[i], request->params[i]);
    if (writeBuff(client.get(), &record) != CLI_CHANNEL_DONE) {
        CLI_ERROR("askService - (CLI) error sending service ID");
        return CLI_CHANNEL_ERROR;
    }
    return CLI_CHANNEL_DONE;
}

int getServiceAnsw(int* answer) {
    // The reply is a bare integer, not a record, so the record pointer is null and the value
    // arrives through answer.
    const int rc = readWithTimeOut(client.get(), nullptr, -1, -1, answer);
    switch (rc) {
        case CLI_CHANNEL_DONE:
            CLI_TRACE("getServiceAnswer : exit");
            return rc;
        case CLI_CHANNEL_READ_TIMEOUT:
            CLI_TRACE("getServiceAnswer : timeout expired");
            return rc;
        case CLI_CHANNEL_PEER_CLOSED:
            CLI_TRACE("getServiceAnswer: probably agent stopped");
            return rc;
        // Other failures are folded into one code, so runDaemonCommand has only done, timeout,
        // closed peer and error to tell apart.
        default:
            CLI_TRACE("getServiceAnsw - (CLI) error reading the daemon response");
            return CLI_CHANNEL_ERROR;
    }
}

int closeClient() {
    // Calling this with no open connection does nothing, so error paths may close without
    // checking.
    client.reset();
    return CLI_CHANNEL_DONE;
}

}  // namespace wex::agent
