// TLS streams over connected socket streams: the handshake on the current
// TLS environment with the cached peer id for session reuse, reads and
// writes through the TLS library, and its I/O callbacks.
#include "security/secure_socket_stream.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "common/typed_trace.h"
#include "net/http_client.h"
#include "net/socket_stream.h"
#include "security/qorvex_loader.h"
#include "security/tls_env.h"

namespace {

// Runs TLS over an already connected socket stream. newSecureSocketStream wraps the inner stream
// in a StreamOps table whose functions receive the SecureSocketStream as their context. dov_ssopen
// has to succeed before a read or write: it takes a connection on the current environment with a
// copy of the cached peer id, then runs the handshake. The callbacks at the end carry the
// library's bytes over the raw socket. dov_ssclose ends the connection and has to come before
// closeSecureSocketStream, which frees only memory.
constexpr char kFile[] = "secure_socket_stream.cpp";
constexpr int kNet = TRACE_NETWORK;
// "%d" of any int and its NUL.
constexpr std::size_t kTimeoutTextSize = 12;

using wex::typed::error;
using wex::typed::traceMid;
using wex::typed::traceMin;

SecureSocketStream* contextOf(void* context) {
    return static_cast<SecureSocketStream*>(context);
}

// These three codes become STREAM_TLS_CERT_REFUSED, so a caller can tell a rejected certificate
// from the other handshake failures, which all become STREAM_TLS_SETUP_ERROR.
bool isCertificateRefusal(int rc) {
    return rc == QOR_ERROR_BAD_CERT_SIGNATURE || rc == QOR_ERROR_BAD_CERT ||
           rc == QOR_ERROR_SELF_SIGNED_CERT;
}

// A session id is binary: shown as hexadecimal digits.
std::string hexText(const char* bytes, int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < length; ++i) {
        // Where char is signed, a byte such as 0x9A is negative and would index outside kDigits.
        // As unsigned it splits into 9 and A and gives "9A".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

// The steps of an open after the connection was obtained; the connection is
// released by the caller when this fails.
int handshake(SecureSocketStream& stream, const SocketStream& socket,
              const std::string& cachedPeerId) {
    // The time-out travels as text, with its NUL, to the receive callback.
    std::array<char, kTimeoutTextSize> timeout{};
    // snprintf does not count the NUL, so one is added: a time-out of 30 gives "30" and a length
    // of 3. receive_callback parses the text with strtol, which needs that NUL.
    const int timeoutLength =
        std::snprintf(timeout.data(), timeout.size(), "%d", socket.timeout) + 1;
    int rc = qorSsl.qor_attribute_set_buffer(stream.connection, QOR_USER_DATA, timeout.data(),
                                             timeoutLength);
    if (rc != QOR_OK) {
        error(kNet, kFile, "dov_ssopen", __LINE__,
              "Error during qor_attr_set_buffer function - rc=%s", qorSslErrorText(rc));
        return STREAM_TLS_SETUP_ERROR;
    }
    rc = qorSsl.qor_attribute_set_numeric_value(stream.connection, QOR_FD, socket.socket);
    if (rc != QOR_OK) {
        error(kNet, kFile, "dov_ssopen", __LINE__,
              "Error during qor_attr_set_numeric_value function - rc=%s", qorSslErrorText(rc));
        return STREAM_TLS_SETUP_ERROR;
    }
    // The host the request is for, never the proxy the socket may lead to:
    // a certificate that does not name it is refused.
    if (!stream.serverName.empty()) {
        rc = qorSsl.qor_attribute_set_buffer(stream.connection, QOR_SERVER_NAME,
                                             stream.serverName.c_str(),
                                             static_cast<int>(stream.serverName.size()));
        if (rc != QOR_OK) {
            error(kNet, kFile, "dov_ssopen", __LINE__,
                  "Error during qor_attr_set_buffer function for server name - rc=%s",
                  qorSslErrorText(rc));
            return STREAM_TLS_SETUP_ERROR;
        }
    }
    // The id is binary and may contain zero bytes, so it travels with an explicit length and not
    // as a C string.
    const int cachedLength = static_cast<int>(cachedPeerId.size());
    if (!cachedPeerId.empty()) {
        traceMid(kNet, kFile, "dov_ssopen", __LINE__, "Setting peer id with cached value=(%d)...",
                 getPeerIdInt(cachedPeerId.data(), cachedLength));
        rc = qorSsl.qor_attribute_set_buffer(stream.connection, QOR_PEER_ID, cachedPeerId.data(),
                                             cachedLength);
        if (rc != QOR_OK) {
            error(kNet, kFile, "dov_ssopen", __LINE__,
                  "Error during qor_attr_set_buffer function for peer id - rc=%s",
                  qorSslErrorText(rc));
            return STREAM_TLS_SETUP_ERROR;
        }
    }
    // The attributes above go in first, because the handshake uses them: the descriptor to talk
    // on, the time-out for receive_callback, the server name to check and the session to resume.
    rc = qorSsl.qor_secure_soc_init(stream.connection);
    if (rc != QOR_OK) {
        error(kNet, kFile, "dov_ssopen", __LINE__, "Error during qor_sec_soc_init function - rc=%s",
              qorSslErrorText(rc));
        return isCertificateRefusal(rc) ? STREAM_TLS_CERT_REFUSED : STREAM_TLS_SETUP_ERROR;
    }
    const char* current = nullptr;
    int currentLength = 0;
    rc = qorSsl.qor_attribute_get_buffer(stream.connection, QOR_PEER_ID, &current, &currentLength);
    if (rc != QOR_OK) {
        error(kNet, kFile, "dov_ssopen", __LINE__,
              "Error during qor_attr_get_buffer function for getting current peer id - rc=%s",
              qorSslErrorText(rc));
        return STREAM_TLS_SETUP_ERROR;
    }
    // A successful read may still give no id. In that case the cached one is left as it is and the
    // open goes on.
    const bool haveCurrent = current != nullptr && currentLength > 0;
    if (haveCurrent) {
        traceMid(kNet, kFile, "dov_ssopen", __LINE__, "CurrentPeerID=(%d)",
                 getPeerIdInt(current, currentLength));
    } else {
        traceMid(kNet, kFile, "dov_ssopen", __LINE__, "CurrentPeerID is NULL");
    }
    if (!cachedPeerId.empty()) {
        traceMid(kNet, kFile, "dov_ssopen", __LINE__, "CachedPeerID=(%d)",
                 getPeerIdInt(cachedPeerId.data(), cachedLength));
    } else {
        traceMid(kNet, kFile, "dov_ssopen", __LINE__, "CachedPeerID is NULL");
    }
    // The comparison covers the full length, zero bytes included. When the peer id is unchanged,
    // updatePeerId is not called and this open never asks for the exclusive lock.
    if (haveCurrent &&
        cachedPeerId != std::string_view(current, static_cast<std::size_t>(currentLength))) {
        traceMid(kNet, kFile, "dov_ssopen", __LINE__,
                 "Updating cached peer id with values: (%d), len=%d",
                 getPeerIdInt(current, currentLength), currentLength);
        // updatePeerId takes the TLS handles lock exclusively. That cannot collide with this
        // thread's own read hold, which ended when getNewSslConnectionHandle returned. A failed
        // update fails the whole open, although the handshake itself succeeded.
        if (updatePeerId(current, currentLength) != 0) {
            error(kNet, kFile, "dov_ssopen", __LINE__, "Error during updating of cached peer id");
            return STREAM_TLS_SETUP_ERROR;
        }
    }
    const char* sessionId = nullptr;
    int sessionLength = 0;
    rc = qorSsl.qor_attribute_get_buffer(stream.connection, QOR_SESSION_ID, &sessionId,
                                         &sessionLength);
    if (rc != QOR_OK) {
        error(kNet, kFile, "dov_ssopen", __LINE__,
              "Error during qor_attr_get_buffer function for getting current session id value - "
              "rc=%s",
              qorSslErrorText(rc));
        return STREAM_TLS_SETUP_ERROR;
    }
    // The handshake type is queried just for the trace, so a connection without a session id skips
    // it and still opens. Once queried, a failure does fail the open.
    if (sessionId != nullptr && sessionLength > 0) {
        qor_enum_value kind = QOR_HANDSHAKE_FULL;
        rc = qorSsl.qor_attribute_get_enum(stream.connection, QOR_HANDSHAKE_TYPE, &kind);
        if (rc != QOR_OK) {
            error(kNet, kFile, "dov_ssopen", __LINE__,
                  "Error during qor_attribute_get_enum function for getting ssl handshake status "
                  "- rc=%s",
                  qorSslErrorText(rc));
            return STREAM_TLS_SETUP_ERROR;
        }
        const std::string hex = hexText(sessionId, sessionLength);
        traceMid(kNet, kFile, "dov_ssopen", __LINE__,
                 kind == QOR_HANDSHAKE_RESUMED
                     ? "Session ID value: %s - This is NOT the first occurrence"
                     : "Session ID value: %s - This is the first occurrence",
                 hex.c_str());
    }
    return 0;
}

}  // namespace

StreamOps* newSecureSocketStream(StreamOps* inner, const char* serverName) {
    try {
        // The unique_ptr frees the context if allocating the table throws; it lets go only once
        // the table holds the pointer. On a null result the inner stream is untouched and still
        // the caller's. A null server name becomes an empty one, which makes handshake skip the
        // name attribute.
        auto context = std::make_unique<SecureSocketStream>(
            SecureSocketStream{inner, nullptr, serverName != nullptr ? serverName : ""});
        auto* table =
            new StreamOps{context.get(), dov_ssopen, dov_ssread, dov_sswrite, dov_ssclose, nullptr};
        context.release();
        return table;
    } catch (...) {
        return nullptr;
    }
}

// The inner stream is not closed or freed here, nor is a TLS connection that is still open: its
// handle would be lost with the context.
void closeSecureSocketStream(StreamOps* stream) {
    if (stream == nullptr) return;
    delete contextOf(stream->context);
    delete stream;
}

void installSecureSocketStream() {
    // Static storage keeps the address valid after this function returns, since the factory is
    // registered by pointer.
    static constexpr SecureStreamFactory kFactory{
        newSecureSocketStream,
        [](StreamOps* stream) {
            const SecureSocketStream* secure =
                stream != nullptr ? contextOf(stream->context) : nullptr;
            // The inner pointer is read before the context that holds it is deleted, then handed
            // back so that the caller can go on owning the plain stream.
            StreamOps* inner = secure != nullptr ? secure->inner : nullptr;
            closeSecureSocketStream(stream);
            return inner;
        },
    };
    setSecureStreamFactory(&kFactory);
}

int dov_ssopen(void* context) {
    SecureSocketStream* stream = contextOf(context);
    if (stream == nullptr || stream->inner == nullptr || stream->inner->context == nullptr)
        return STREAM_TLS_SETUP_ERROR;
    // The cast is unchecked: the inner stream has to be a socket stream, because its descriptor
    // and time-out are read from here.
    const auto* socket = static_cast<const SocketStream*>(stream->inner->context);
    std::string cachedPeerId;
    // The peer id arrives as a copy, so no lock is held during the handshake, which may wait on
    // the network.
    if (getNewSslConnectionHandle(&stream->connection, &cachedPeerId) != 0) {
        error(kNet, kFile, "dov_ssopen", __LINE__,
              "Error during getting of new SSL connection handle");
        return STREAM_TLS_SETUP_ERROR;
    }
    // getNewSslConnectionHandle returns 0 with a null connection when no environment is set up, so
    // its result alone does not prove there is a handle.
    if (stream->connection == nullptr) {
        error(kNet, kFile, "dov_ssopen", __LINE__, "The SSL environement is not initialized...");
        return STREAM_TLS_SETUP_ERROR;
    }
    const int rc = handshake(*stream, *socket, cachedPeerId);
    // handshake returns from many places without closing anything; this one call covers them all
    // and leaves the connection null, so later reads and writes are refused.
    if (rc != 0) (void)dov_ssclose(stream);
    return rc;
}

int dov_ssread(void* context, char* buffer, int length, int /*flags*/) {
    SecureSocketStream* stream = contextOf(context);
    if (stream == nullptr || stream->connection == nullptr) return STREAM_TLS_IO_ERROR;
    int count = 0;
    const int rc = qorSsl.qor_secure_soc_read(stream->connection, buffer, length, &count);
    if (rc == QOR_OK) {
        // A positive count is returned as it is. Success with 0 bytes counts as the end of the
        // stream, and a negative count as an I/O error.
        if (count > 0) return count;
        return count == 0 ? STREAM_END : STREAM_TLS_IO_ERROR;
    }
    // Only a clean TLS close ends the stream; a cut connection may have lost data.
    if (rc == QOR_ERROR_SOCKET_CLOSED) {
        traceMin(kNet, kFile, "dov_ssread", __LINE__,
                 "qor_sec_soc_read function returned: rc=%s, rd_bytes=%d, stream ended correctly",
                 qorSslErrorText(rc), count);
        return STREAM_END;
    }
    error(kNet, kFile, "dov_ssread", __LINE__,
          "Error during qor_sec_soc_read function: rc=%s, rd_bytes=%d", qorSslErrorText(rc), count);
    return STREAM_TLS_IO_ERROR;
}

int dov_sswrite(void* context, const char* buffer, int length, int /*flags*/) {
    SecureSocketStream* stream = contextOf(context);
    if (stream == nullptr || stream->connection == nullptr) return STREAM_TLS_IO_ERROR;
    int count = 0;
    const int rc = qorSsl.qor_secure_soc_write(stream->connection, buffer, length, &count);
    if (rc != QOR_OK) {
        error(kNet, kFile, "dov_sswrite", __LINE__,
              "Error during qor_sec_soc_write function - rc=%s", qorSslErrorText(rc));
        return STREAM_TLS_IO_ERROR;
    }
    // This is the count the library reports, not necessarily the length asked for, so the caller
    // has to compare the two.
    return count;
}

int dov_ssclose(void* context) {
    SecureSocketStream* stream = contextOf(context);
    // With no connection, or no close function in the library table, there is nothing to call. The
    // handle is cleared below either way, so a second close does nothing.
    if (stream != nullptr && stream->connection != nullptr &&
        qorSsl.qor_secure_soc_close != nullptr) {
        (void)qorSsl.qor_secure_soc_close(&stream->connection);
    }
    if (stream != nullptr) stream->connection = nullptr;
    return 0;
}

int receive_callback(int socket, char* buffer, int length, char* userData) {
    int timeout = 0;
    if (userData != nullptr) {
        char* end = nullptr;
        errno = 0;
        // Text that does not start with a number, or is negative or too large for an int, leaves
        // the time-out at 0: "30" gives 30, while "-5" and "abc" give 0.
        const long value = std::strtol(userData, &end, 10);
        if (errno == 0 && end != userData && value >= 0 && value <= INT32_MAX)
            timeout = static_cast<int>(value);
    }
    return receive_non_blocking(socket, buffer, length, 0, timeout);
}

int send_callback(int socket, const char* buffer, int length) {
    // Through the stop pipe like every socket send; no time-out reaches here.
    return send_non_blocking(socket, buffer, length, 0, 0);
}

// Builds a small number for the traces, not an identity: different ids may share it. It takes at
// most three bytes, lowest first, leaves out the last byte of a shorter id and drops each top bit.
// The four bytes 81 02 03 04 (hexadecimal) give 0x030201, or 197121. The result is never negative;
// null or a single byte gives 0.
int getPeerIdInt(const char* bytes, int length) {
    if (bytes == nullptr || length <= 1) return 0;
    if (length > 4) length = 4;
    unsigned value = 0;
    for (int i = 0; i < length - 1; ++i) {
        value |= (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) & 0x7fu) << (8 * i);
    }
    return static_cast<int>(value);
}
