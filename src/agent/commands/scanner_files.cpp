// The scanner directory: configuration files and catalogues named by kind and
// version, fetched from the server (Download File) or a local directory, and
// the clean-up of files the stored versions no longer name.
#include "agent/commands/scanner_files.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "agent/services/comm_service.h"
#include "agent/services/service_exec.h"
#include "agent/services/service_payloads.h"
#include "agent/state/agent_trace.h"
#include "agent/state/cache_file.h"
#include "agent/state/platform_identity.h"
#include "agent/state/prop_agent.h"
#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/file_utils.h"
#include "common/prop_file.h"
#include "common/text_utils.h"

namespace wex::agent {

namespace {

// Keeps versioned scan files in step with the versions the agent wants, fetching missing ones and
// deleting outdated ones. An update enters at updateScannerFile, which decides whether work is
// needed and hands it to the local copy or the server download; both return the version now held,
// which stays the old one on failure. File names join the two halves: buildScannerFileBasename
// turns a type and version into a name, and tokenizeScannerFilename splits a name again. The
// clean-up looks up prefix and subdirectory in this table and compares the file's version with the
// values in the agent cache.
constexpr std::array<ParamIdPair, 12> allowedScannerFiles = {{
    makeParamIdPair("wex_hw_config_", AGENT_HW_SCAN_CONFIG_VERSION, -1),
    makeParamIdPair("wex_fullhw_config_", AGENT_FULL_HW_SCAN_CONFIG_VERSION, -1),
    makeParamIdPair("wex_local_sw_config_", AGENT_SW_SCAN_CONFIG_VERSION, -1),
    makeParamIdPair("wex_remote_sw_config_", AGENT_REMOTE_SW_SCAN_CONFIG_VERSION, -1),
    makeParamIdPair("wex_use_config_", AGENT_USE_SIGNATURES_VERSION, -1),
    makeParamIdPair("wex_dep_config_", AGENT_DEPENDENCY_SCAN_CONFIG_VERSION, -1),
    makeParamIdPair("/Windows/catalog_", AGENT_CATALOG_MAJOR_VERSION_WINDOWS,
                    AGENT_CATALOG_MINOR_VERSION_WINDOWS),
    makeParamIdPair("/Solaris/catalog_", AGENT_CATALOG_MAJOR_VERSION_SOLARIS,
                    AGENT_CATALOG_MINOR_VERSION_SOLARIS),
    makeParamIdPair("/Vexa/catalog_", AGENT_CATALOG_MAJOR_VERSION_VEXA,
                    AGENT_CATALOG_MINOR_VERSION_VEXA),
    makeParamIdPair("/HPUX/catalog_", AGENT_CATALOG_MAJOR_VERSION_HPUX,
                    AGENT_CATALOG_MINOR_VERSION_HPUX),
    makeParamIdPair("/OS900/catalog_", AGENT_CATALOG_MAJOR_VERSION_OS900,
                    AGENT_CATALOG_MINOR_VERSION_OS900),
    makeParamIdPair("/Linux/catalog_", AGENT_CATALOG_MAJOR_VERSION_LINUX,
                    AGENT_CATALOG_MINOR_VERSION_LINUX),
}};

// The one form of catalogue the scan reads.
constexpr std::string_view kCatalogExtension = ".zip";
// The local copy tries these in order, so a zip wins over an xml or gz of the same version.
constexpr std::array<const char*, 3> kLocalExtensions = {"zip", "xml", "gz"};
// Longest local directory text a copy takes.
constexpr std::size_t kMaxSourceDirectory = 511;

using detail::PropListPtr;

// A null or empty platform gives the scanner directory itself. Another one gives a subdirectory of
// it: "Linux" ends in "/Linux", while "k9/OS" ends in "/OS900".
std::string platformDir(const char* platform) {
    std::string dir(scannerDir);
    if (platform != nullptr && *platform != '\0') dir.append("/").append(scannerPlatformDirectory(platform));
    return dir;
}

// "major.minor" or "major": false when a part is not a decimal.
bool splitVersionText(std::string_view text, DovVersion* version) {
    // Splits at the first dot: "3.10" gives major 3 and minor 10, and "7" gives major 7 and minor
    // 0. The minor is a whole number of its own, not a decimal fraction.
    const std::size_t dot = text.find('.');
    const std::string major(text.substr(0, dot));
    const std::string minor = dot == std::string_view::npos ? "0" : std::string(text.substr(dot + 1));
    // The major is stored before the minor is read, so a false return can leave the version half
    // filled. Callers pass a local version and use it only on true.
    return readDovDecimal(major.c_str(), &version->major) &&
           readDovDecimal(minor.c_str(), &version->minor);
}

// Tells whether a file of this name and version exists, whatever its extension, since a local copy
// may have stored a zip, an xml or a gz.
bool isFilePresent(const std::string& dir, const char* basename) {
    const UniqueList entries(createList(kDovPathSize));
    if (entries == nullptr) return true;  // as held: nothing is fetched on a guess
    // A directory that cannot be listed counts as holding nothing, so the caller goes on to fetch
    // the file.
    if (listDirectory(dir.c_str(), entries.get()) != 1) return false;
    // The base name and the dot of an extension: catalog_3.1 is not catalog_3.10.zip.
    const std::string wanted = std::string(basename) + ".";
    for (const void* at = getNext(entries.get(), nullptr); at != nullptr;
         at = getNext(entries.get(), at)) {
        if (std::strstr(static_cast<const char*>(at), wanted.c_str()) != nullptr) return true;
    }
    return false;
}

// The platform names a directory inside the scanner directory, never a path.
bool makeDestination(const char* platform, const std::string& destination) {
    // The name is checked after translation, because "k9/OS" has a slash of its own and passes as
    // "OS900". An empty platform adds no path component and needs no check. The check stands
    // before dov_mkdir, so a refused name creates no directory.
    if ((*platform == '\0' || net::isSafeFileName(scannerPlatformDirectory(platform))) &&
        dov_mkdir(destination.c_str()) == 0)
        return true;
    SERVICES_ERROR("Could not create %s directory.", destination.c_str());
    return false;
}

}  // namespace

// Tells a real zero from text that did not convert: a result of 0 counts only when the text begins
// with '0'. On false, *out keeps its old value.
bool readDovDecimal(const char* text, std::int64_t* out) {
    if (text == nullptr || out == nullptr) return false;
    const std::int64_t value = aToDovInt64(text);
    if (value == 0 && text[0] != '0') return false;
    *out = value;
    return true;
}

// The translated name has to match the "/OS900/catalog_" row of the table, or the clean-up would
// not recognise that platform's catalogues. The result is either a constant or the caller's own
// pointer, so it must not outlive the platform text.
const char* scannerPlatformDirectory(const char* platform) {
    if (platform == nullptr) return "";
    return std::strcmp(platform, "k9/OS") == 0 ? "OS900" : platform;
}

// The major decides and the minor breaks a tie: 2.9 comes before 3.0, and 3.9 before 3.10.
int cmpDovVersion(DovVersion a, DovVersion b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    return 0;
}

// Cuts in place and takes both kinds of separator: "/data/cat//" becomes "/data/cat". A text of
// separators alone becomes empty, so "/" turns into "".
void stripOsSepChar(char* text) {
    if (text == nullptr) return;
    std::size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '/' || text[length - 1] == '\\')) text[--length] = '\0';
}

// The buffer must hold kScannerNameSize bytes and is written only on success. A prefix "catalog_"
// with version 3.10 gives "catalog_3.10", without an extension, which callers add or search for
// themselves. Failure is 6 for a null buffer or an overlong name, otherwise the code from
// getDownloadedFileName.
int buildScannerFileBasename(char* buffer, int type, DovVersion version) {
    if (buffer == nullptr) return 6;
    std::array<char, ::kScpNameBufferSize> prefix{};
    if (const int rc = ::getDownloadedFileName(type, prefix.data()); rc != 0) return rc;
    std::array<char, kDovInt64TextSize> major{};
    std::array<char, kDovInt64TextSize> minor{};
    dovInt64toA(major.data(), version.major);
    dovInt64toA(minor.data(), version.minor);
    const std::string name = std::string(prefix.data()) + major.data() + "." + minor.data();
    // The limit leaves room for the terminator. An overlong name is an error and is not cut, since
    // losing digits would name a different version.
    if (name.size() >= kScannerNameSize) {
        SERVICES_ERROR("Error while converting from dov_int64 to string");
        return 6;
    }
    copyBounded(buffer, kScannerNameSize, name);
    return 0;
}

// Works from both ends: the last dot starts the extension and the first digit before it starts the
// version. "catalog_3.10.zip" gives "catalog_", 3.10 and ".zip". Returns 1 on success and 0 for a
// name without a dot, a digit or a readable version.
int tokenizeScannerFilename(const char* name, char* prefixOut, DovVersion* versionOut,
                            char* extensionOut) {
    if (name == nullptr || prefixOut == nullptr || versionOut == nullptr || extensionOut == nullptr)
        return 0;
    const std::string_view text(name);
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return 0;
    const std::string_view stem = text.substr(0, dot);
    // The first digit ends the prefix, so a new file kind whose prefix contains a digit could not
    // be matched against the table.
    const std::size_t digit = stem.find_first_of("0123456789");
    if (digit == std::string_view::npos) return 0;
    DovVersion version{};
    if (!splitVersionText(stem.substr(digit), &version)) return 0;
    // The outputs are written after the last check, so a return of 0 leaves the caller's buffers
    // as they were.
    copyBounded(extensionOut, kScannerNameSize, text.substr(dot));
    copyBounded(prefixOut, kScannerNameSize, stem.substr(0, digit));
    *versionOut = version;
    return 1;
}

// Answers 0, meaning the file may be deleted, only when a table row and the stored version both
// speak against it. Every doubtful case answers 1 and the file stays.
int isScannerFileAllowed(const char* name, const char* subdirectory) {
    std::array<char, kScannerNameSize> prefix{};
    std::array<char, kScannerNameSize> extension{};
    DovVersion version{};
    if (tokenizeScannerFilename(name, prefix.data(), &version, extension.data()) == 0) return 1;
    std::string key;
    // The clean-up passes "/Linux" for a platform directory, so "catalog_3.10.zip" there gets the
    // key "/Linux/catalog_". At the top level the key is the bare prefix, such as
    // "wex_use_config_".
    if (subdirectory != nullptr && *subdirectory != '\0') key.append(subdirectory).append("/");
    key.append(prefix.data());
    for (const ParamIdPair& row : allowedScannerFiles) {
        if (key != row.key) continue;
        std::int64_t major = 0;
        // A value that cannot be read removes nothing.
        if (getAgentCacheIntValue(row.majorId, &major) != 0) return 1;
        // A negative minor id marks a kind versioned by its major alone. The minor in the file
        // name is then ignored.
        if (row.minorId < 0) return version.major == major ? 1 : 0;
        std::int64_t minor = 0;
        if (getAgentCacheIntValue(row.minorId, &minor) != 0) return 1;
        if (version.major != major) return 0;
        // With 3.5 stored, catalogues 3.4 and 3.5 stay and 3.6 is reported as not allowed. 2.9 has
        // already been turned down by the major.
        return version.minor <= minor ? 1 : 0;
    }
    // No row knows this prefix in this directory, so the file is left alone.
    return 1;
}

// Walks the tree depth first. The subdirectory is empty or null at the top and carries its leading
// slash below it, such as "/Linux", because it is appended directly to the scanner directory and
// also forms the table key.
void cleanUpScannerDir(const char* subdirectory) {
    const std::string sub = subdirectory != nullptr ? subdirectory : "";
    const std::string dir = std::string(scannerDir) + sub;
    const UniqueList entries(createList(kDovPathSize));
    // The listing is complete before the first removal, so deleting files does not disturb the
    // walk. A directory that cannot be listed is skipped silently.
    if (entries == nullptr || listDirectory(dir.c_str(), entries.get()) != 1) return;
    SERVICES_TRACE("Cleaning up outdated files in %s directory.", dir.c_str());
    for (const void* at = getNext(entries.get(), nullptr); at != nullptr;
         at = getNext(entries.get(), at)) {
        const char* entry = static_cast<const char*>(at);
        // Both entries are directories: "." would recurse into the same place again and ".." would
        // lead the clean-up out of the scanner directory.
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
        const std::string path = dir + "/" + entry;
        struct stat st {};
        // lstat: a link to a directory elsewhere is never walked into.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            cleanUpScannerDir((sub + "/" + entry).c_str());
            continue;
        }
        if (isScannerFileAllowed(entry, sub.c_str()) != 0) continue;
        // A failed removal is logged and the walk goes on, so one stubborn file does not keep the
        // others.
        if (dov_fremove(path.c_str()) != 0)
            SERVICES_ERROR("Could not remove %s.", path.c_str());
        else
            SERVICES_TRACE("%s removed.", path.c_str());
    }
}

// Returns the version held afterwards; a result equal to held means nothing was replaced or the
// fetch failed. A held version that differs from the wanted one in either direction leads to a
// fetch.
DovVersion updateScannerFile(int type, const char* localDirectory, const char* platform,
                             std::int64_t hash, DovVersion held, DovVersion wanted,
                             std::int64_t* outHash) {
    if (platform == nullptr) platform = "";
    if (cmpDovVersion(held, wanted) == 0) {
        // 0.0 on both sides means there is no version to look for, so neither the disk nor the
        // server is asked.
        if (held.major == 0 && held.minor == 0) return held;
        std::array<char, kScannerNameSize> basename{};
        if (buildScannerFileBasename(basename.data(), type, held) != 0) return held;
        // Matching numbers are not enough: a file that has vanished from disk is fetched again
        // although its version is current.
        if (isFilePresent(platformDir(platform), basename.data())) return held;
    }
    // A local directory takes precedence over the server. This route does not touch outHash.
    if (localDirectory != nullptr && *localDirectory != '\0')
        return updateScannerFileLocal(type, localDirectory, platform, held, wanted);
    // The wanted version is not passed on. The server gets the held version and hash, and its
    // answer names the version that was stored.
    return updateScannerFileRemote(type, platform, hash, held, outHash);
}

// Copies the wanted version from a directory laid out like the scanner directory, with a
// subdirectory for each platform. Returns wanted once the file is in place and held in every other
// case.
DovVersion updateScannerFileLocal(int type, const char* localDirectory, const char* platform,
                                  DovVersion held, DovVersion wanted) {
    if (platform == nullptr) platform = "";
    const std::string destination = platformDir(platform);
    if (!makeDestination(platform, destination)) return held;
    std::array<char, kScannerNameSize> basename{};
    if (buildScannerFileBasename(basename.data(), type, wanted) != 0) {
        SERVICES_ERROR("Could not build basename.");
        return held;
    }
    std::string source(localDirectory != nullptr ? localDirectory : "");
    stripOsSepChar(source.data());
    // stripOsSepChar only writes terminators into the string's buffer. Without the resize the
    // string would keep its old length, and the appended platform and file name would land behind
    // an embedded null.
    source.resize(std::strlen(source.c_str()));
    if (source.size() > kMaxSourceDirectory) {
        SERVICES_ERROR("Wrong source directory");
        return held;
    }
    if (*platform != '\0') source.append("/").append(scannerPlatformDirectory(platform));
    const std::string name = std::string("/") + basename.data();
    for (const char* extension : kLocalExtensions) {
        const std::string file = name + "." + extension;
        const std::string from = source + file;
        struct stat st {};
        if (::stat(from.c_str(), &st) != 0) continue;
        // If the local directory is the scanner directory itself, both paths are equal and the
        // file counts as delivered without being copied onto itself.
        const std::string to = destination + file;
        // A copy into a temporary file renamed over the target: never half a
        // catalogue, and a link at the target is replaced, not followed.
        if (from == to || copyFileAtomically(from.c_str(), to.c_str()) == 0) {
            SERVICES_TRACE("Copied %s from %s.", file.c_str() + 1, source.c_str());
            return wanted;
        }
        SERVICES_ERROR("Could not copy %s from %s to %s.", file.c_str() + 1, source.c_str(),
                       destination.c_str());
        // The first file found settles the matter: if its copy fails, the remaining extensions are
        // not tried.
        return held;
    }
    SERVICES_ERROR("File of type %d not found in %s. Supported extensions: %s", type,
                   source.c_str(), "zip xml gz");
    return held;
}

// Returns the version named in the server's answer, or held when the download did not complete.
DovVersion updateScannerFileRemote(int type, const char* platform, std::int64_t hash,
                                   DovVersion held, std::int64_t* outHash) {
    if (platform == nullptr) platform = "";
    const std::string destination = platformDir(platform);
    if (!makeDestination(platform, destination)) return held;
    DovVersion result = held;
    if (dovDownloadFileFunction(type, platform, destination.c_str(), hash, held, outHash,
                                &result) == DOWNLOAD_FILE_DONE) {
        std::array<char, kScannerNameSize> basename{};
        // The name serves the trace line alone. If it cannot be built the trace shows an empty
        // name and the download still counts.
        if (buildScannerFileBasename(basename.data(), type, result) != 0) basename[0] = '\0';
        SERVICES_TRACE("Downloaded %s from server.", basename.data());
        return result;
    }
    SERVICES_ERROR("Could not download file of type %d from server.", type);
    return held;
}

// Sends one Download File request and turns the service result into a DOWNLOAD_FILE code.
// outVersion is set only with DOWNLOAD_FILE_DONE, and either output pointer may be null.
int dovDownloadFileFunction(int type, const char* platform, const char* destinationDirectory,
                            std::int64_t hash, DovVersion held, std::int64_t* outHash,
                            DovVersion* outVersion) {
    std::array<char, kDovInt64TextSize> major{};
    std::array<char, kDovInt64TextSize> minor{};
    std::array<char, kDovInt64TextSize> hashText{};
    std::array<char, kDovInt64TextSize> typeText{};
    dovInt64toA(major.data(), held.major);
    dovInt64toA(minor.data(), held.minor);
    dovInt64toA(hashText.data(), hash);
    dovInt64toA(typeText.data(), type);
    const std::string version = std::string(major.data()) + "." + minor.data();
    PropList* request = nullptr;
    // The chain stops at the first property that cannot be added. The list may then be partly
    // filled, and it is freed here because no owner has taken it yet.
    if (addPropToList(&request, ::kFileVersionProperty, version.c_str()) != PROP_OK ||
        addPropToList(&request, ::kFileHashProperty, hashText.data()) != PROP_OK ||
        addPropToList(&request, "osName",
                      platform != nullptr && *platform != '\0' ? platform : kAgentOsName) != PROP_OK ||
        addPropToList(&request, "fileType", typeText.data()) != PROP_OK ||
        addPropToList(&request, ::kFileDestinationPathProperty,
                      destinationDirectory != nullptr ? destinationDirectory : "") != PROP_OK) {
        deletePropList(request);
        return DOWNLOAD_FILE_NO_LIST;
    }
    PropListPtr requestOwner(request);
    PropList* answerList = createList(sizeof(PropEntry));
    if (answerList == nullptr) return DOWNLOAD_FILE_NO_LIST;
    const int rc = ctrlCommService(nullptr, SERVICE_DOWNLOAD_FILE, request, &answerList,
                                   serviceTimeoutForCall());
    // Ownership is taken after the call because the service receives the pointer's address and may
    // change it. The null checks below exist for the same reason.
    const PropListPtr answer(answerList);
    requestOwner.reset();
    // The path is copied before its entry is removed from the answer, since the text belongs to
    // that entry.
    std::string stored;
    if (answerList != nullptr) {
        if (const char* path = getPropValueNoTrace(answerList, ::kFileDestinationPathProperty))
            stored = path;
        (void)rmPropEntry(answerList, ::kFileDestinationPathProperty);
    }
    switch (rc) {
        case SERVICE_OK: {
            // The scan reads catalogues from ZIP archives only: one stored
            // under another name would be fetched again at every download.
            if (type == SCANNER_FILE_CATALOG && !stored.ends_with(kCatalogExtension)) {
                // The refused file is deleted so that it does not stay in the scanner directory.
                // An answer without a path is refused as well, with nothing to delete.
                if (!stored.empty()) (void)std::remove(stored.c_str());
                CATALOG_ERROR("dovDownloadFileFunction - Catalogue refused (stored as '%s'): the "
                              "catalogue must come as a ZIP archive",
                              stored.c_str());
                return DOWNLOAD_FILE_FAILED;
            }
            const char* versionText = answerList != nullptr
                                          ? getPropValueNoTrace(answerList, ::kFileVersionProperty)
                                          : nullptr;
            std::string text(versionText != nullptr ? versionText : "");
            if (text.size() >= kScannerNameSize) text.resize(kScannerNameSize - 1);
            if (outHash != nullptr) {
                const char* answeredHash =
                    answerList != nullptr ? getPropValueNoTrace(answerList, ::kFileHashProperty)
                                          : nullptr;
                *outHash = aToDovInt64(answeredHash != nullptr ? answeredHash : "0");
            }
            DovVersion answered{};
            // Without a readable version the caller could not record what it now holds, so the
            // download counts as failed although the file arrived.
            if (!splitVersionText(text, &answered)) {
                CATALOG_ERROR(
                    "dovDownloadFileFunction - File downloaded properly but failed on file version "
                    "conversion from string to int!");
                return DOWNLOAD_FILE_FAILED;
            }
            if (outVersion != nullptr) *outVersion = answered;
            return DOWNLOAD_FILE_DONE;
        }
        case SERVICE_CONNECTION_FAILED:
            CATALOG_TRACE("dovDownloadFileFunction - Connection problems (no connection), do nothing");
            return DOWNLOAD_FILE_NO_CONNECTION;
        // Not an error for the service, but no file came, so the caller keeps its held version as
        // after a failure.
        case SERVICE_PING_NOT_NEEDED:
            CATALOG_TRACE("dovDownloadFileFunction - no action to be done. Return.");
            return DOWNLOAD_FILE_FAILED;
        default:
            CATALOG_ERROR(
                "dovDownloadFileFunction - Unknown return code %d from ctrlCommService! Internal "
                "error!",
                rc);
            return DOWNLOAD_FILE_FAILED;
    }
}

}  // namespace wex::agent
