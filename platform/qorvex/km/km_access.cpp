// The key-management library's access calls: trace and policy switches,
// password entry, database descriptions (files and PKCS#11 tokens), random
// passwords and their strength.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "km_internal.h"
#include "qorvex/kdb.h"
#include "qorvex/qorvex.h"

// Callers pass this structure by pointer through the C interface, so a field change that alters
// its size stops the build here.
static_assert(sizeof(_qorkm_dbdescriptor) == 256, "a database description is 256 bytes");

namespace {

// Turns terminal echo off while a password is typed; restores it after.
class EchoOff {
 public:
    // Standard input that is not a terminal, such as a pipe, is left alone and active_ stays
    // false. TCSAFLUSH also discards input typed but not yet read, so keys pressed before echo
    // went off do not end up in the password.
    EchoOff() {
        if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // A copy would restore the terminal a second time and print a second newline.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (!active_) return;
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        // The typed line end was not echoed either.
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }

 private:
    termios saved_{};
    // True once echo was really switched off. Otherwise the destructor must not write back saved_,
    // which may not have been filled.
    bool active_ = false;
};

// One line from standard input, unbuffered so that nothing after it is
// taken from the stream: at most QORKM_PASSWORD_LINE_MAX characters kept.
size_t readLine(char* out) {
    // The buffer needs QORKM_PASSWORD_LINE_MAX + 1 bytes, the last for the terminator. End of
    // input and a read error both end the line and keep what was read so far, so an empty result
    // does not tell an empty line from a closed stream.
    size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') break;
        // Characters past the limit are still read up to the line end, so the rest of a long line
        // is not taken as the next answer.
        if (n < QORKM_PASSWORD_LINE_MAX) out[n++] = c;
    }
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) --n;
    out[n] = '\0';
    return n;
}

int isPasswordRequired(const _qorkm_dbdescriptor& d, int32_t& required) {
    switch (d.kind) {
        case QORKM_DB_KIND_CMS: {
            if (d.fileName == nullptr) return QORKM_ERR_FILENAME_NULL;
            // A database sealed with the empty password opens without one.
            qorvex::kdb::Database db;
            const int rc = qorvex::kdb::load(d.fileName, "", db);
            // Success and a wrong password both answer the question; other results say nothing
            // about the password and are passed on as errors.
            if (rc == QORKM_OK || rc == QORKM_ERR_DATABASE_INVALID_PASSWORD) {
                required = rc == QORKM_OK ? 0 : 1;
                return QORKM_OK;
            }
            return rc;
        }
        case QORKM_DB_KIND_PKCS11: {
            // Asked for required, openToken leaves nothing open, so this pointer just fills the
            // parameter.
            std::shared_ptr<qorvex::km::Token> none;
            return qorvex::km::openToken(d.cryptoModule, d.tokenLabel, nullptr, none, &required);
        }
        case QORKM_DB_KIND_CSP:
            return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT;
        default:
            return QORKM_ERR_INVALID_DATABASE_TYPE;
    }
}

int openKeyDbX(const _qorkm_dbdescriptor& d, const char* password, uint32_t& handle) {
    switch (d.kind) {
        case QORKM_DB_KIND_CMS:
            return QORKM_OpenKeyDb(d.fileName, password, &handle);
        case QORKM_DB_KIND_PKCS11: {
            std::shared_ptr<qorvex::km::Token> token;
            if (const int rc = qorvex::km::openToken(d.cryptoModule, d.tokenLabel, password,
                                                     token, nullptr);
                rc != QORKM_OK)
                return rc;
            // attachTokenObjects works on a handle, so the token has to be registered first. If
            // attaching fails the handle is dropped again, and the caller's handle is written only
            // after both steps succeeded.
            const uint32_t opened = qorvex::km::registerToken(std::move(token));
            if (const int rc = qorvex::km::attachTokenObjects(opened); rc != QORKM_OK) {
                (void)qorvex::km::dropToken(opened);
                return rc;
            }
            handle = opened;
            return QORKM_OK;
        }
        case QORKM_DB_KIND_CSP:
            return QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT;
        default:
            return QORKM_ERR_INVALID_DATABASE_TYPE;
    }
}

// What a description names, for the trace.
const char* subjectOf(const _qorkm_dbdescriptor* d) {
    // A file is named by its path, the other kinds by their token label. The result is never null,
    // but it can point into the description and must not outlive it.
    if (d == nullptr) return "";
    const char* s = d->kind == QORKM_DB_KIND_CMS ? d->fileName : d->tokenLabel;
    return s != nullptr ? s : "";
}

bool isAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
// The printable ASCII characters that are left: 94 from '!' to '~' less 52 letters and 10 digits
// makes 32. The space does not count.
bool isAsciiPunctuation(unsigned char c) {
    return c > ' ' && c < 0x7F && !isAsciiLetter(c) && !isAsciiDigit(c);
}

}  // namespace

extern "C" {

QORVEX_API int QORKM_StartTrace(const char* name, const char* file, int32_t, int32_t) {
    // Traced after the start so that the call's own line can land in the trace it opened;
    // QORKM_StopTrace traces before stopping for the same reason. The two integers are ignored.
    const int rc = qor_trace_start(name, file);
    qorvex::km::traceCall("QORKM_StartTrace", file, rc);
    return rc;
}

QORVEX_API void QORKM_StopTrace(void) {
    qorvex::km::traceCall("QORKM_StopTrace", "", QORKM_OK);
    qor_trace_stop();
}

QORVEX_API int QORKM_SetFIPSOn(int32_t on) {
    qorvex::km::setFipsPolicy(on != 0);
    qorvex::km::traceCall("QORKM_SetFIPSOn", on != 0 ? "on" : "off", QORKM_OK);
    return QORKM_OK;
}

QORVEX_API char* QORKM_GetPassword(const char* prompt) {
    if (prompt != nullptr) std::fputs(prompt, stdout);
    // A prompt without a line end could otherwise sit in the output buffer while the read below
    // waits.
    std::fflush(stdout);
    // Allocated before echo goes off, so running out of memory leaves the terminal untouched. The
    // caller owns the result; a closed input gives an empty string, not null.
    auto* line = static_cast<char*>(QORKM_Malloc(QORKM_PASSWORD_LINE_MAX + 1));
    if (line == nullptr) return nullptr;
    // Lives to the end of the function, so echo comes back after the line was read.
    const EchoOff quiet;
    (void)readLine(line);
    return line;
}

QORVEX_API int QORKM_IsPasswordRequired(const _qorkm_dbdescriptor* description,
                                        int32_t* required) try {
    if (description == nullptr || required == nullptr) return QORKM_ERR_NULL_PARAMETER;
    *required = 0;
    const int rc = isPasswordRequired(*description, *required);
    qorvex::km::traceCall("QORKM_IsPasswordRequired", subjectOf(description), rc);
    return rc;
} catch (...) {
    // No exception may cross the C interface; whatever was thrown is reported as a memory error.
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_IsFilePresent(const char* file) {
    // stat follows symbolic links and succeeds for a directory too. The result 0 covers a null
    // name and each failure of stat, such as a path the process may not search.
    struct stat st {};
    return file != nullptr && ::stat(file, &st) == 0 ? 1 : 0;
}

QORVEX_API int QORKM_OpenKeyDbX(const _qorkm_dbdescriptor* description, const char* password,
                                uint32_t* handle) try {
    // A null password is refused, but an empty one goes through, since a database can be sealed
    // with the empty password.
    if (description == nullptr || password == nullptr || handle == nullptr)
        return QORKM_ERR_NULL_PARAMETER;
    const int rc = openKeyDbX(*description, password, *handle);
    qorvex::km::traceCall("QORKM_OpenKeyDbX", subjectOf(description), rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_SetSecondaryKeyDb(uint32_t handle, uint32_t secondaryHandle) try {
    const std::shared_ptr<qorvex::km::Token> token = qorvex::km::findToken(handle);
    const int rc = token ? qorvex::km::setTokenSecondary(*token, secondaryHandle)
                         : QORKM_ERR_SECONDARY_KEYDB_TO_OTHER;
    qorvex::km::traceCall("QORKM_SetSecondaryKeyDb", std::to_string(secondaryHandle).c_str(), rc);
    return rc;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API int QORKM_GenerateRandomData(uint32_t length, char* buffer) {
    // Writes exactly length characters and no terminator, so a caller that wants a string adds its
    // own.
    if (buffer == nullptr) return QORKM_ERR_NULL_PARAMETER;
    // '!' to '~': 94 characters; bytes past the last whole multiple of 94 are
    // drawn again so that every character is equally likely.
    constexpr unsigned kChoices = '~' - '!' + 1;
    // 256 / 94 is 2, so the limit is 188: byte 187 gives 187 % 94 = 93 and '~', while 188 is drawn
    // again. Without the limit, bytes 188 to 255 would favour the first 68 characters.
    constexpr unsigned kLimit = 256 / kChoices * kChoices;
    unsigned char pool[64];
    // Starting as if used up makes the loop fill the pool before it takes the first byte; a length
    // of 0 draws nothing.
    size_t used = sizeof pool;
    for (uint32_t i = 0; i < length;) {
        if (used == sizeof pool) {
            if (RAND_bytes(pool, static_cast<int>(sizeof pool)) != 1) {
                // The pool determines the characters handed out, so it is wiped on both ways out.
                // After a failure the buffer may be partly filled.
                OPENSSL_cleanse(pool, sizeof pool);
                return QORKM_ERR_CRYPTO;
            }
            used = 0;
        }
        const unsigned char byte = pool[used++];
        if (byte < kLimit) buffer[i++] = static_cast<char>('!' + byte % kChoices);
    }
    OPENSSL_cleanse(pool, sizeof pool);
    return QORKM_OK;
}

QORVEX_API int QORKM_CheckPasswordStrength(const char* password) {
    if (password == nullptr) return QORKM_ERR_NULL_PARAMETER;
    bool letter = false, digit = false, punctuation = false;
    size_t n = 0;
    for (const char* p = password; *p != '\0'; ++p, ++n) {
        const auto c = static_cast<unsigned char>(*p);
        letter = letter || isAsciiLetter(c);
        digit = digit || isAsciiDigit(c);
        punctuation = punctuation || isAsciiPunctuation(c);
    }
    // The length is in bytes, and the first rule that fails decides the code. Fourteen letters
    // give QORKM_ERR_PWD_NO_NUMBER; fourteen digits fail one step earlier for want of a letter. A
    // two-byte UTF-8 character adds 2 to the length but belongs to none of the three classes.
    if (n < 14) return QORKM_ERR_PWD_TOO_SHORT;
    if (!letter) return QORKM_ERR_PASSWORD_STRENGTH_FAILED;
    if (!digit) return QORKM_ERR_PWD_NO_NUMBER;
    if (!punctuation) return QORKM_ERR_PWD_NO_CONTROL_KEY;
    return QORKM_OK;
}

}  // extern "C"
