// Import of a client certificate given by hand (-impcert, re-executed as
// -innerimpcert) into the agent's key store, and the daemon's TLS reload
// that switches to it (-sslreload).
#include "agent/cli/cert_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/cli/option_table.h"
#include "agent/daemon/sys_service.h"
#include "agent/services/comm_service.h"
#include "agent/state/agent_trace.h"
#include "common/base_dir.h"
#include "common/config_store.h"
#include "common/text_utils.h"
#include "security/keystore.h"
#include "security/qorvex_loader.h"
#include "security/tls_env.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace wex::agent {

namespace {

// Moves a client certificate from a file into the agent's key store in two processes, and
// separately switches communication over to it. importCertificate puts the password in a pipe and
// re-executes the program; innerImportCertificate then reads it, loads the libraries, opens the
// key store and calls impCert, which does the checks and the replacement. SSLReload runs
// reloadConfiguration, which works on the certificate already in the store. The inner functions
// return their own small codes, and innerImportCertificate and SSLReload translate these into the
// codes they return.
constexpr std::size_t kConfValueSize = 512;
constexpr std::size_t kLevelSize = 256;
constexpr std::size_t kTimeTextSize = 50;
constexpr std::size_t kVersionSize = 256;
constexpr std::size_t kIdTextSize = 32;
// The password word that tells the re-executed import to read the password
// from its descriptor kPasswordFd.
constexpr const char* kPasswordOnPipe = "-";

std::string utcText(std::time_t t) {
    std::tm parts{};
    char text[kTimeTextSize] = {};
    // The locale's own date and time form, as the trace has always shown it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    if (::gmtime_r(&t, &parts) != nullptr) (void)std::strftime(text, sizeof text, "%c", &parts);
#pragma GCC diagnostic pop
    return text;
}

// The lookup's result is ignored, so the buffer is cleared first and is valid text whatever
// happens. Callers treat an id of 0 as an agent that has none yet.
std::int64_t configuredAgentId() {
    char id[kConfValueSize] = {};
    (void)getConfigurationValue(AGENTID, id, static_cast<int>(sizeof id));
    return aToDovInt64(id);
}

// Reads the password the parent wrote on the pipe, up to its end.
bool readPasswordFromPipe(char (&password)[kCliParamLength]) {
    // Takes ownership of the descriptor and closes it on return, so the password can be read only
    // once per process.
    const UniqueFd fd(kPasswordFd);
    std::memset(password, 0, sizeof password);
    std::size_t used = 0;
    for (;;) {
        // One byte stays reserved for the terminating zero. A pipe may deliver the text in pieces,
        // so reading goes on until the end, which comes only when every write end is closed.
        const ssize_t n = ::read(fd.get(), password + used, sizeof password - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        // With the buffer full, the next read would ask for zero bytes and return 0, which looks
        // like the end. One extra byte is read instead, to tell a password that just fits from one
        // that is too long.
        if (used == sizeof password - 1) {
            char extra = 0;
            if (::read(fd.get(), &extra, 1) != 0) return false;  // longer than a parameter
            break;
        }
    }
    return true;
}

}  // namespace

// All checks come before the first change to the key store, so results 2, 3, 6, 7, 8, 10 and 12
// leave the installed certificate as it was. innerImportCertificate depends on these numbers; a
// new one needs a case there, or it ends up as 1.
int impCert(const char* file, const char* password) {
    CORE_TRACE("called impCert, file= %s", file);
    int present = 0;
    std::int64_t certId = 0;
    char certOrganization[kConfValueSize] = {};
    std::int64_t start = 0;
    std::int64_t end = 0;
    int rc = extractClientCertificateInfoFromFile(
        file, password, &present, &certId, certOrganization, sizeof certOrganization, &start, &end);
    if (rc == KEYSTORE_WRONG_PASSWORD) {
        CORE_ERROR("The password provided was wrong");
        return 7;
    }
    if (rc == KEYSTORE_CHAIN_EXPIRED) {
        CORE_ERROR("At least one certificate of certificate chain has expired!");
        return 12;
    }
    if (rc != KEYSTORE_OK) {
        CORE_ERROR("extractClientCertificateInfoFromFile failed - rc=%d", rc);
        return 1;
    }
    if (present == 0) {
        CORE_TRACE("The input keystore does not contain any private certificate");
        return 6;
    }
    CORE_TRACE("Checking if the current time is in the certificate validity range");
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        CORE_ERROR("Cannot get current time (very strange)");
        return -1;
    }
    CORE_TRACE("Now=%s,StartTime=%s,EndTime=%s", utcText(now).c_str(),
               utcText(static_cast<std::time_t>(start)).c_str(),
               utcText(static_cast<std::time_t>(end)).c_str());
    // Both limits belong to the valid range: with a start of 100 and an end of 200, the times 100
    // and 200 pass and 201 gives 8.
    if (now < start || now > end) {
        CORE_ERROR("ERROR: the system time is outside the certificate validity");
        return 8;
    }
    char organization[kConfValueSize] = {};
    (void)getConfigurationValue(ORGANIZATION, organization, static_cast<int>(sizeof organization));
    if (std::strcmp(organization, certOrganization) != 0) {
        CORE_ERROR("different organization name, cert orgame= %s, agent orgname= %s",
                   certOrganization, organization);
        return 2;
    }
    const std::int64_t agentId = configuredAgentId();
    // An agent without an id accepts a certificate with any id; reloadConfiguration later stores
    // that id as the agent's own. An agent with id 5 accepts only a certificate with id 5.
    if (agentId != 0 && agentId != certId) {
        char certText[kIdTextSize] = {};
        char agentText[kIdTextSize] = {};
        CORE_ERROR("different agent id, cert id= %s, agent id= %s", dovInt64toA(certText, certId),
                   dovInt64toA(agentText, agentId));
        return 3;
    }
    int currentPresent = 0;
    std::int64_t currentId = 0;
    char currentOrganization[kConfValueSize] = {};
    std::int64_t currentStart = 0;
    std::int64_t currentEnd = 0;
    rc = extractClientCertificateInfo(&currentPresent, &currentId, currentOrganization,
                                      sizeof currentOrganization, &currentStart, &currentEnd);
    if (rc != KEYSTORE_OK) {
        CORE_ERROR("extractClientCertificateInfo failed - rc=%d", rc);
        return -1;
    }
    if (currentPresent == 0) {
        if (importClientCertificate(file, password) != KEYSTORE_OK) {
            CORE_ERROR("importClientCertificate failed");
            return 4;
        }
    } else {
        // Both dates must be strictly later. Against a current range of 100 to 200, a new one of
        // 150 to 200 gives 10, and so does importing the same certificate twice.
        if (start <= currentStart || end <= currentEnd) {
            CORE_TRACE("The agent has already a certificate more recent");
            return 10;
        }
        CORE_TRACE("The import certificate is more recent,doing the backup of the keystore...");
        // The backup must exist before the old certificate is removed, because restoreKeystore
        // relies on it when the import that follows fails.
        rc = backupKeystore();
        if (rc != KEYSTORE_OK) {
            CORE_ERROR("backupKeystore failed - rc=%d", rc);
            return -1;
        }
        CORE_TRACE("Removing private certificate...");
        rc = removeClientCertificate();
        if (rc != KEYSTORE_OK) {
            CORE_ERROR("removeClientCertificate failed - rc=%d", rc);
            removeBackup();
            return -1;
        }
        if (importClientCertificate(file, password) != KEYSTORE_OK) {
            CORE_ERROR("importClientCertificate failed");
            restoreKeystore();
            return 4;
        }
        removeBackup();
    }
    // The input file goes last, once the import has succeeded, so a failed import can be tried
    // again with it. A result of 9 means the certificate is in the store but the file is still
    // there.
    if (std::remove(file) != 0) {
        CORE_ERROR("remove file failed");
        return 9;
    }
    CORE_TRACE("impCert: exit");
    return 0;
}

int reloadConfiguration() {
    char level[kLevelSize] = {};
    (void)getConfigurationValue(SECURITY_LEVEL, level, static_cast<int>(sizeof level));
    // Text that is empty or does not start with a number also converts to 0, so a missing level is
    // refused like plain communication.
    if (std::strtol(level, nullptr, 10) == 0) {
        CORE_ERROR("Error: sslreload option is not valid when plain communication is used.");
        return 21;
    }
    CommSettings settings{};
    const std::int64_t agentId = configuredAgentId();
    int present = 0;
    std::int64_t certId = 0;
    char organization[kConfValueSize] = {};
    std::int64_t start = 0;
    std::int64_t end = 0;
    if (extractClientCertificateInfo(&present, &certId, organization, sizeof organization, &start,
                                     &end) != KEYSTORE_OK) {
        CORE_ERROR("extractClientCertificateInfo failed");
        return 1;
    }
    if (present == 0) {
        CORE_TRACE("Certificate not present, return");
        return 6;
    }
    char idText[kIdTextSize] = {};
    (void)dovInt64toA(idText, certId);
    CORE_TRACE("certificate present with agent id= %s", idText);
    // The stored level is written before the running settings change, and a failed write stops
    // here with those settings untouched. Any nonzero level becomes 2.
    if (setConfigurationValue(SECURITY_LEVEL, "2") != kConfOk) {
        CORE_ERROR("Cannot write security level to configuration file");
        return -1;
    }
    settings.securityLevel = 2;
    // Only an agent without an id takes the certificate's. With a configured id, settings.agentId
    // is left as initialised and only the level is filled in.
    if (agentId == 0) {
        (void)copyBounded(settings.agentId, sizeof settings.agentId, idText);
        if (setConfigurationValue(AGENTID, idText) != kConfOk) {
            CORE_ERROR("Cannot write agent id to configuration file");
            return -1;
        }
        if (changeCommSettings(&settings) != 0) {
            CORE_ERROR("Security level and agent id not updated");
            return -1;
        }
    } else if (changeCommSettings(&settings) != 0) {
        CORE_TRACE("Security level not updated");
        return -1;
    }
    // Comes last, after the new level and id have been passed on. Its failure gives 5, which
    // SSLReload reports as 1.
    if (reloadSslEnvironment() != 0) {
        CORE_ERROR("Error during reload of SSL handles...");
        return 5;
    }
    return 0;
}

// Does not return on success, because execvp replaces the process. A return therefore means
// failure: 1 for missing parameters or an unprepared library path, -1 for a later step.
int importCertificate(char (*params)[512], int nparams) {
    if (params == nullptr || nparams < 2) return 1;
    if (!prepareLibraryPath()) return 1;
    std::string program(baseDir, strnlen(baseDir, kBaseDirPathSize - 1));
    program += "/wexagent";
    // The password goes to the new process over a pipe, never on its
    // command line or in its environment, where other users could read it.
    int fds[2];
    if (::pipe(fds) != 0) {
        CORE_ERROR("Failure executing execvp...");
        return -1;
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    // Cuts at the same length that readPasswordFromPipe accepts, so whatever is written here fits
    // there.
    const std::size_t length = strnlen(params[1], kCliParamLength - 1);
    // A parameter fits the pipe's buffer: the write does not wait for a reader.
    if (!wex::writeAll(writeEnd.get(), params[1], length)) {
        CORE_ERROR("Failure executing execvp...");
        return -1;
    }
    // Must be closed before execvp: the new process would otherwise inherit the write end, and its
    // read would wait for an end that never comes.
    writeEnd.reset();
    // Standard input carries the password: the front end's trace and log
    // files sit on the descriptors above it. It is put back when the
    // re-execution fails.
    UniqueFd savedInput(::fcntl(kPasswordFd, F_DUPFD_CLOEXEC, 0));
    // The pipe may already sit on kPasswordFd if that descriptor was closed at the start. Then it
    // is kept open across the exec and released, so that UniqueFd does not close it. Otherwise
    // dup2 makes a copy that survives the exec.
    if (readEnd.get() != kPasswordFd) {
        if (::dup2(readEnd.get(), kPasswordFd) < 0) {
            CORE_ERROR("Failure executing execvp...");
            return -1;
        }
        readEnd.reset();
    } else {
        (void)::fcntl(kPasswordFd, F_SETFD, 0);
        (void)readEnd.release();
    }
    // execvp takes pointers to non-const characters, so these words are arrays and not string
    // literals.
    char innerOption[] = "-innerimpcert";
    char passwordWord[] = "-";
    char* const argv[] = {program.data(), innerOption, params[0], passwordWord, nullptr};
    CORE_TRACE("Calling execvp...");
    (void)std::fflush(nullptr);
    ::execvp(program.c_str(), argv);
    CORE_ERROR("Failure executing execvp...");
    // No saved copy means the descriptor could not be duplicated, as when it was closed
    // beforehand; closing it brings that state back.
    if (savedInput.valid())
        (void)::dup2(savedInput.get(), kPasswordFd);
    else
        (void)::close(kPasswordFd);
    return -1;
}

int innerImportCertificate(char (*params)[512], int nparams) {
    if (params == nullptr || nparams < 2) return 1;
    char password[kCliParamLength] = {};
    // Any other word is taken as the password itself, so a direct call of the inner option works
    // without a pipe.
    if (std::strcmp(params[1], kPasswordOnPipe) == 0) {
        if (!readPasswordFromPipe(password)) {
            ::explicit_bzero(password, sizeof password);
            CORE_ERROR("The password cannot be read from its pipe");
            return 1;
        }
    } else {
        (void)copyBounded(password, sizeof password, params[1]);
    }
    CORE_TRACE("Checking the presence of the input file (%s)...", params[0]);
    struct stat st {};
    // Stays 1 when the libraries cannot be loaded or the key store cannot be opened.
    int rc = 1;
    if (::stat(params[0], &st) != 0) {
        CORE_ERROR("The file does not exist");
        rc = 34;
    } else if (char version[kVersionSize] = {};
               loadQorvex(qorvexDir, version, sizeof version) != 0) {
        CORE_ERROR("Error during loading of qorvex libraries...");
    } else {
        if (initKeystoreManager(baseDataDir) != 0) {
            CORE_ERROR("Error during init of keystore");
        } else {
            // Translates impCert's result: a wrong password, 7, becomes 32, and an expired chain,
            // 12, becomes 55. An unreadable file, 1, and one without a private certificate, 6,
            // share 35. The default catches -1.
            switch (impCert(params[0], password)) {
                case 0:
                    rc = 0;
                    break;
                case 1:
                case 6:
                    rc = 35;
                    break;
                case 2:
                    rc = 31;
                    break;
                case 3:
                    rc = 30;
                    break;
                case 4:
                    rc = 29;
                    break;
                case 7:
                    rc = 32;
                    break;
                case 8:
                    rc = 33;
                    break;
                case 9:
                    rc = 36;
                    break;
                case 10:
                    rc = 37;
                    break;
                case 12:
                    rc = 55;
                    break;
                default:
                    rc = 1;
                    break;
            }
        }
        // Runs whether or not the key store opened, but not after a failed load, and only once
        // impCert has finished with the libraries.
        unloadQorvex();
    }
    ::explicit_bzero(password, sizeof password);
    CORE_TRACE("innerImportCertificate : exit with rc= %d", rc);
    return rc;
}

int SSLReload(char (*)[512], int) {
    CORE_TRACE("entry of SSLReload");
    const int reload = reloadConfiguration();
    // Covers the results not listed below: -1 for a failed configuration or settings change and 5
    // for a failed SSL reload.
    int rc = 1;
    if (reload == 0)
        rc = 0;
    else if (reload == 1 || reload == 6)
        rc = 35;
    else if (reload == 21)
        rc = 59;
    CORE_TRACE("SSLReload exiting with rc= %d", rc);
    return rc;
}

}  // namespace wex::agent
