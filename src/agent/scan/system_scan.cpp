// Scanner tasks: one tool run, then its output copied into the upload
// directory under a time-stamped name; the periodic hardware scan is staged
// only when its digest, or that of the sub-capacity file, changed.
#include "agent/scan/system_scan.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "agent/scan/scan_util.h"
#include "agent/services/service_exec.h"
#include "agent/state/agent_trace.h"
#include "agent/state/prop_agent.h"
#include "common/abs_time.h"
#include "common/atomic_file.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "scan_util_internal.h"
#include "security/download_signature.h"
#include "wex/unique_file.h"

namespace wex::agent {

namespace {

constexpr int kHashChunk = 64;
constexpr const char* kSubcapacityPrefix = "wex_subcapacity_";
constexpr const char* kOutputExtension = ".gz";
constexpr const char* kSubcapacityExtension = ".cfg";
// Stands before the extension until the upload puts the server time there.
constexpr const char* kNoServerTime = "-";

using Checksum = std::array<char, kChecksumTextSize>;

// Agent time now, whole seconds.
std::int64_t stagingStamp() {
    int valid = 0;
    const std::int64_t serverSeconds = getDovAbsTimeWithOffset(0, &valid);
    return agentTimeFromServerTime(serverSeconds * 1000) / 1000;
}

std::string decimal(std::int64_t value) {
    char text[kDovInt64TextSize];
    dovInt64toA(text, value);
    return text;
}

// The file's digest as text; opened for update, as the tool's own files are.
bool fileChecksum(const char* path, Checksum& text) {
    const UniqueFile file(std::fopen(path, "r+b"));
    if (!file) {
        SYSTEM_ERROR("Could not open file %s for checksum calculation. Exiting.", path);
        return false;
    }
    std::array<unsigned char, kDovMd5DigestSize> digest{};
    if (hashMd5(kHashChunk, file.get(), digest.data()) != 0) {
        SYSTEM_ERROR("File %s MD5 checksum fail", path);
        return false;
    }
    (void)hexdump(digest.data(), text.data(), static_cast<int>(digest.size()));
    return true;
}

bool storedChecksum(int id, Checksum& text) {
    std::array<char, kAgentTextValueSize> stored{};
    if (getAgentCacheCharValue(id, stored.data(), static_cast<int>(stored.size())) != 0) {
        SYSTEM_ERROR("ERROR calling getAgentCacheCharValue()");
        return false;
    }
    text.fill('\0');
    std::memcpy(text.data(), stored.data(), text.size());
    return true;
}

bool sameChecksum(const Checksum& a, const Checksum& b) {
    return std::strncmp(a.data(), b.data(), a.size()) == 0;
}

bool stage(const std::string& source, const std::string& target) {
    if (copyFileAtomically(source.c_str(), target.c_str()) == 0) return true;
    SYSTEM_ERROR("Error: copying %s to %s", source.c_str(), target.c_str());
    return false;
}

}  // namespace

int hexdump(const unsigned char* input, char* output, int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < length; ++i) {
        output[2 * i] = kDigits[input[i] >> 4];
        output[2 * i + 1] = kDigits[input[i] & 0x0F];
    }
    output[2 * length] = '\0';
    return length;
}

namespace detail {

int stageNyxOutput(int type, int force, std::int64_t stamp) {
    if (!scanHasOutput(type)) {
        (void)writeAllToAgentCache();
        return NYX_TASK_DONE;
    }
    char output[kNyxPathSize];
    const int outputRc = getOutputFilePath(type, output, sizeof output);
    if (outputRc != 0) {
        SYSTEM_ERROR("Error - output file path could not be determined, rc=%d", outputRc);
        return NYX_TASK_FAILED;
    }
    Checksum scanSum{};
    Checksum subcapacitySum{};
    bool subcapacity = false;
    const std::string subcapacityPath = std::string(confDir) + "/" + kSubcapacityFile;
    if (type == SCAN_HW) {
        Checksum old{};
        if (!fileChecksum(output, scanSum) || !storedChecksum(AGENT_HW_SCAN_CHECKSUM, old))
            return NYX_TASK_FAILED;
        SYSTEM_TRACE("Scan results checksums calculated: new=%s, old=%s", scanSum.data(),
                     old.data());
        bool changed = !sameChecksum(scanSum, old);
        struct stat st {};
        if (::stat(subcapacityPath.c_str(), &st) == 0) {
            Checksum oldSubcapacity{};
            if (!fileChecksum(subcapacityPath.c_str(), subcapacitySum) ||
                !storedChecksum(AGENT_WEX_SUBCAPACITY_CHECKSUM, oldSubcapacity))
                return NYX_TASK_FAILED;
            SYSTEM_TRACE("wexsubcapacity.cfg checksums calculated: new=%s, old=%s",
                         subcapacitySum.data(), oldSubcapacity.data());
            subcapacity = true;
            changed = changed || !sameChecksum(subcapacitySum, oldSubcapacity);
        }
        if (force == 0 && !changed) {
            SYSTEM_TRACE(
                "Scan results checksum did not change. Scan will not be copied to upload.");
            return NYX_TASK_NOTHING_NEW;
        }
    }
    char base[kScpNameBufferSize];
    if (getNyxOutputFileBaseName(type, base) != 0) {
        SYSTEM_ERROR("ERROR calling getNyxOutputFileBaseName(), scan_type=%d", type);
        return NYX_TASK_FAILED;
    }
    const std::string suffix = decimal(stamp) + kNoServerTime;
    if (!stage(output, std::string(uploadDir) + "/" + base + suffix + kOutputExtension))
        return NYX_TASK_FAILED;
    if (subcapacity) {
        if (!stage(subcapacityPath, std::string(uploadDir) + "/" + kSubcapacityPrefix + suffix +
                                        kSubcapacityExtension))
            return NYX_TASK_FAILED;
    }
    if (type == SCAN_HW) {
        if (setAgentCacheCharValue(AGENT_HW_SCAN_CHECKSUM, scanSum.data()) != 0) {
            SYSTEM_ERROR(
                "ERROR calling setAgentCacheCharValue() to set new HW scan checksum in "
                "agent.properties");
            return NYX_TASK_FAILED;
        }
        if (subcapacity &&
            setAgentCacheCharValue(AGENT_WEX_SUBCAPACITY_CHECKSUM, subcapacitySum.data()) != 0) {
            SYSTEM_ERROR(
                "ERROR calling setAgentCacheCharValue() to set new wexsubcapacity.cfg file "
                "checksum in agent.properties");
            return NYX_TASK_FAILED;
        }
    }
    (void)writeAllToAgentCache();
    return NYX_TASK_DONE;
}

}  // namespace detail

int runNyxtask(int type, int force) {
    const std::int64_t stamp = stagingStamp();
    switch (invokeNyxscanner(type)) {
        case NYX_RUN_OK: return detail::stageNyxOutput(type, force, stamp);
        case NYX_RUN_NO_CONFIG: return NYX_TASK_NOTHING_NEW;
        case NYX_RUN_PREREQUISITE: return NYX_TASK_PREREQUISITE;
        default: return NYX_TASK_FAILED;
    }
}

}  // namespace wex::agent
