// The self-update command: asks the server for a newer agent, stores the
// installer script, downloads the signed installation files and starts the
// installer detached, which then replaces the agent from outside.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/commands/command_functions.h"
#include "agent/commands/self_update.h"
#include "agent/daemon/agent_main.h"
#include "agent/services/comm_control.h"
#include "agent/services/comm_service.h"
#include "agent/services/service_payloads.h"
#include "agent/state/agent_trace.h"
#include "agent/state/cache_file.h"
#include "agent/state/platform_identity.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/child_process.h"
#include "common/config_store.h"
#include "common/file_utils.h"
#include "common/list.h"
#include "common/prop_file.h"
#include "common/text_utils.h"

namespace wex::agent {

namespace {

// The program the update starts: one of the signed files, or the answer's
// script when the answer came over TLS with the server verified.
constexpr const char kInstallerName[] = "installagent";
// A download name beginning with this letter is taken as a certificate and
// comes without a signature.
constexpr char kUnsignedMark = 'S';
constexpr std::size_t kConfigTextSize = 128;
constexpr std::size_t kPathSize = 1024;
constexpr std::size_t kCommandLineSize = 512;

using detail::PropListPtr;

// Every failed run leaves the status bit for the server to see.
int failed(int result = CMD_FAILED) {
    (void)setAgentErrors(ERR_SELF_UPDATE_FAILED);
    return result;
}

// A setting that cannot be read comes back as empty text, so callers cannot tell it from one that
// is set but empty.
std::string configText(int key) {
    char text[kConfigTextSize] = {};
    if (getConfigurationValue(key, text, static_cast<int>(sizeof text)) != kConfOk) return {};
    return text;
}

std::int32_t configNumber(int key) {
    return static_cast<std::int32_t>(aToDovInt64(configText(key).c_str()));
}

// Fills the connection data for the file downloads. The configured path is a starting value: the
// download loop replaces it with each file's own server path.
ServerRecord serverFromConfiguration() {
    ServerRecord record{};
    (void)copyBounded(record.host, sizeof record.host, configText(SERVER));
    (void)copyBounded(record.path, sizeof record.path, configText(PATH));
    record.port = configNumber(PORT);
    record.securePort = configNumber(SECURE_PORT);
    record.clientAuthPort = configNumber(CLIENT_AUTH_SECURE_PORT);
    record.securityLevel = static_cast<char>(configNumber(SECURITY_LEVEL));
    return record;
}

// The cache keeps seconds and the request wants milliseconds: 1700000000 becomes "1700000000000".
// The result of the read is not checked, and the value starts at 0.
std::string milliseconds(int id) {
    std::int64_t seconds = 0;
    (void)getAgentCacheIntValue(id, &seconds);
    return std::to_string(seconds * 1000);
}

// Builds the properties the server needs to choose an agent: version, system, architecture and the
// certificate's validity period. Returns null if one of them cannot be added, so a partial request
// is never sent.
PropListPtr makeRequest(const char* arg) {
    PropList* list = nullptr;
    const std::string start = milliseconds(AGENT_CERTIFICATE_START_DATE);
    const std::string expiry = milliseconds(AGENT_CERTIFICATE_EXPIRATION_DATE);
    bool ok = addPropToList(&list, "agentVersion", kAgentVersion) == PROP_OK &&
              addPropToList(&list, "osName", kAgentOsName) == PROP_OK &&
              addPropToList(&list, "osArch", kAgentOsArch) == PROP_OK &&
              addPropToList(&list, "certStartDate", start.c_str()) == PROP_OK &&
              addPropToList(&list, "certExpDate", expiry.c_str()) == PROP_OK;
    // The argument must be exactly "force"; other texts are ignored and an ordinary update check
    // is made.
    if (ok && arg != nullptr && std::strcmp(arg, "force") == 0)
        ok = addPropToList(&list, "forceUpdate", "1") == PROP_OK;
    // The owner takes the list even after a failure, so the reset below frees the properties added
    // so far.
    PropListPtr owned(list);
    if (!ok) owned.reset();
    return owned;
}

// Copies the names into strings, so the checks and the download loop no longer depend on the list
// records.
std::vector<std::string> namesOf(const List* files) {
    std::vector<std::string> names;
    for (const void* at = getNext(files, nullptr); at != nullptr; at = getNext(files, at))
        names.emplace_back(static_cast<const char*>(at));
    return names;
}

// What may run is verified: the installer is one of the signed downloads,
// or the script itself when the answer came over TLS with the server's
// certificate and host name checked. No file may come unsigned. The files
// are server paths stored under their last component.
bool answerAcceptable(const SelfUpdateInfo& info, const std::vector<std::string>& files) {
    if (!net::isSafeFileName(info.scriptName)) {
        SERVICES_ERROR("SelfUpdate - Script name '%s' refused - Command failed.", info.scriptName);
        return false;
    }
    bool signedInstaller = false;
    // One refused name refuses the whole answer, before anything is written to disk or downloaded.
    for (const std::string& path : files) {
        if (!net::isSafeServerFilePath(path.c_str()) || path[0] == kUnsignedMark) {
            SERVICES_ERROR("SelfUpdate - Install file name '%s' refused - Command failed.",
                           path.c_str());
            return false;
        }
        signedInstaller = signedInstaller || net::lastPathComponent(path) == kInstallerName;
    }
    if (signedInstaller) return true;
    // Reached when no download is the installer. The script must then carry the installer's name
    // itself, and the connection must be at security level 1 or 2; at other levels the update
    // stops here.
    const int level = currentSecurityLevel();
    const bool verifiedTls = level == 1 || level == 2;
    if (std::string_view(info.scriptName) == kInstallerName && verifiedTls) return true;
    SERVICES_ERROR("self-update needs the installer signed or a verified TLS connection");
    return false;
}

// The script goes in whole or not at all; an empty script is a failed write.
bool writeScript(const std::string& path, const char* text) {
    if (text[0] == '\0') {
        SERVICES_ERROR("SelfUpdate - Error writing the %s file", path.c_str());
        return false;
    }
    if (replaceFileAtomically(path.c_str(), text) != 0) {
        SERVICES_ERROR("SelfUpdate - Error creating file '%s', errno = %d", path.c_str(), errno);
        return false;
    }
    return true;
}

// Returns true once the detached process has been started. It does not wait for the installation,
// so the exit code is not evaluated.
bool startInstaller(const std::string& installer, const char* arguments) {
    std::vector<std::string> words = installerArgumentWords(arguments);
    words.insert(words.begin(), installer);
    std::vector<char*> argv;
    // argv points into the strings of words. The installer path has to be inserted before this
    // loop, and words must stay unchanged until the call returns, or the pointers would dangle.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int exitCode = 0;
    return dov_systemv(0, argv.data(), nullptr, DOV_DETACH_PROCESS, &exitCode) == 1;
}

}  // namespace

// Splits at runs of blanks and tabs: "-a  b" gives "-a" and "b". Quotes have no special meaning
// and stay part of the word, so an argument cannot contain a blank. Empty or blank text gives no
// words.
std::vector<std::string> installerArgumentWords(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    std::vector<std::string> words;
    std::size_t at = text.find_first_not_of(kBlanks);
    while (at != std::string_view::npos) {
        // The last word has no blank after it and the search returns npos. Capping it at the
        // text's size gives the right length and lets the next search end the loop.
        const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(kBlanks, end);
    }
    return words;
}

// Runs in a fixed order: ask the server, check the answer, write the script, download the files,
// start the installer. Each step returns on failure, so the installer is not started after an
// incomplete download.
int dovAgentCheckForNewAgentCommand(CommandRequest* /*request*/, void* arg) {
    SERVICES_TRACE("Start of SelfUpdate");
    ServerRecord record = serverFromConfiguration();
    PropListPtr request = makeRequest(static_cast<const char*>(arg));
    if (!request) return CMD_FAILED;

    const UniqueList files(createList(kSelfUpdateTextSize));
    if (!files) {
        SERVICES_ERROR("SelfUpdate - Error allocating downloaded files list");
        return failed();
    }
    SelfUpdateInfo info{};
    // The service fills this list through the pointer, while files keeps ownership. The list must
    // therefore live until the names have been copied.
    info.files = files.get();
    const int service = ctrlCommService(nullptr, SERVICE_SELF_UPDATE, request.get(), &info,
                                        serviceTimeoutForCall());
    request.reset();
    switch (service) {
        case SERVICE_OK:
            SERVICES_TRACE("SelfUpdate - New agent present ... preparing to download and install");
            break;
        case SERVICE_CONNECTION_FAILED:
            SERVICES_TRACE("SelfUpdate - Connection error");
            return failed(CMD_NO_CONNECTION);
        // A normal outcome: the server was reached and has nothing newer, so the mark of an
        // earlier failed run is cleared.
        case SERVICE_NO_NEW_AGENT:
            (void)unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
            SERVICES_TRACE("SelfUpdate - No new agent present");
            return CMD_DONE_NOTHING;
        case SERVICE_INVALID_AGENT:
            SERVICES_ERROR("SelfUpdate - Agent not available for this os/arch ...");
            return failed();
        default:
            SERVICES_ERROR("SelfUpdate - Download failed");
            return failed();
    }
    const std::vector<std::string> names = namesOf(files.get());
    if (!answerAcceptable(info, names)) return failed();

    char directory[kPathSize] = {};
    (void)copyBounded(directory, sizeof directory, tempDir);
    // A failure does not stop the run, because the directory usually remains from an earlier
    // update. If it really cannot be used, writing the script fails next.
    if (::mkdir(directory, 0700) != 0)
        SERVICES_TRACE("SelfUpdate - Directory %s exists (errno=%d)", directory, errno);
    else
        SERVICES_TRACE("SelfUpdate - Directory %s created", directory);
    char downloadDir[kPathSize] = {};
    (void)copyBounded(downloadDir, sizeof downloadDir, std::string(directory) + "/");

    if (!writeScript(std::string(downloadDir) + info.scriptName, info.scriptText)) return failed();

    const std::string installer = std::string(downloadDir) + kInstallerName;
    // This text is meant for the log. The launch gets the installer path and arguments separately,
    // so cutting the line at kCommandLineSize does not shorten what is executed.
    char commandLine[kCommandLineSize] = {};
    (void)copyBounded(commandLine, sizeof commandLine,
                      "\"" + installer + "\" " + info.installerArguments);

    for (const std::string& name : names) {
        (void)copyBounded(record.path, sizeof record.path, name);
        SERVICES_TRACE("SelfUpdate - Download install file %s from %s", name.c_str(), record.host);
        // The first file that fails ends the command, since the installer needs the complete set.
        // Files already fetched stay in the directory.
        if (dovGetSignedFile(&record, downloadDir, static_cast<int>(sizeof downloadDir),
                             FILE_FROM_SERVER) != SERVICE_OK) {
            SERVICES_ERROR("SelfUpdate - Failed downloading file %s - Command failed.",
                           name.c_str());
            return failed();
        }
    }

    SERVICES_TRACE("SelfUpdate - Launching \"%s\" for new agent installation", commandLine);
    // The owner needs execute permission before the launch. The result is only traced; a file that
    // still cannot be run shows up as a failed start.
    const int chmodResult = dov_chmod(installer.c_str(), 0700);
    SERVICES_TRACE("SelfUpdate - chmod on file %s; exit %d.", installer.c_str(), chmodResult);
    if (!startInstaller(installer, info.installerArguments)) {
        SERVICES_ERROR("SelfUpdate - Error launching %s - Command failed.", commandLine);
        return failed();
    }
    SERVICES_TRACE("SelfUpdate - command completed successfully");
    (void)unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
    // Done means the installer was launched. Whether the new agent gets installed is decided after
    // this command has returned.
    return CMD_DONE;
}

}  // namespace wex::agent
