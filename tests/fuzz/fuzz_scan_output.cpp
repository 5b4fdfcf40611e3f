// A hardware scanner's output file and the sub-capacity file as any bytes,
// staged for upload: a staged scan is a byte copy of the output under its
// time-stamped name, the stored digest is its MD5 in 32 upper-case digits,
// the same output again is not staged, and nothing else lands in the upload
// directory. The first input byte says whether there is a sub-capacity file
// and where its bytes begin.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/state/prop_agent.h"
#include "agent/scan/scan_util.h"
#include "agent/scan/system_scan.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "fuzz_cache_support.h"
#include "scan_util_internal.h"
#include "security/download_signature.h"

namespace {

using namespace wex::agent;

// Fixed time stamp handed to the staging call, so the staged names are known in advance: they must
// carry 1700000000.
constexpr std::int64_t kStamp = 1700000000;

// Creates the directory on first use. The result of mkdir is ignored because it fails harmlessly
// when the directory already exists.
std::string dirOf(const char* name) {
    const std::string dir = wex::fuzz::scratchDir() + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// Points one of the agent's fixed-size path buffers at a scratch directory. The length is checked
// first so that the bounded copy cannot cut the path short, and the buffer is cleared so that
// nothing of a longer earlier path stays behind the new one.
void setDir(char* target, const std::string& dir) {
    FUZZ_CHECK(dir.size() < kBaseDirPathSize);
    std::memset(target, 0, kBaseDirPathSize);
    (void)copyBounded(target, kBaseDirPathSize, dir);
}

// Lists what staging left in the upload directory. Dot entries are skipped except names starting
// with ".copy.", so a leftover partial copy counts as a file and fails the count checks.
std::vector<std::string> uploads() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(uploadDir);
    FUZZ_CHECK(dir != nullptr);
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' || std::strncmp(entry->d_name, ".copy.", 6) == 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// uploads() has closed the directory and returned its own list of names before the first unlink,
// so nothing is removed while the directory is being read.
void clearUploads() {
    for (const std::string& name : uploads()) ::unlink((std::string(uploadDir) + "/" + name).c_str());
}

// Computes the expected digest text independently of the cache, in the form hexdump gives. The
// digest library must have been set up by LLVMFuzzerInitialize.
std::string md5Text(const std::string& bytes) {
    unsigned char digest[kDovMd5DigestSize];
    FUZZ_CHECK(hashMd5FromBuffer(bytes.data(), bytes.size(), digest) == 0);
    char text[kChecksumTextSize];
    (void)hexdump(digest, text, static_cast<int>(sizeof digest));
    return text;
}

std::string stored(int id) {
    char text[kAgentTextValueSize] = {};
    FUZZ_CHECK(getAgentCacheCharValue(id, text, sizeof text) == 0);
    return text;
}

}  // namespace

// Runs once before the first input. The cache directory is redirected before initAgentCache, so
// the cache works on the scratch copy, and the three directories stay in place for all inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)wex::fuzz::useScratchCacheDir(kAgentPropertiesFile);
    setDir(scannerDir, dirOf("scanner"));
    setDir(uploadDir, dirOf("upload"));
    setDir(confDir, dirOf("conf"));
    if (initDovRSAContext(QORVEX_TOOLKIT_DIR, 0) != 0 || initAgentCache() != 0)
        wex::fuzz::fail("digest library or agent cache", __FILE__, __LINE__);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool subcapacity = size > 0 && (data[0] & 0x80) != 0;
    // The low seven bits place the split in proportion to the input. With 128 bytes and low bits
    // 64 it is 1 + 64 * 127 / 127 = 65, giving 64 bytes of output and 63 of companion; 0 leaves
    // the output empty, 127 the companion.
    const size_t split = size > 0 ? 1 + (data[0] & 0x7F) * (size - 1) / 127 : 0;
    const std::string output(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                             reinterpret_cast<const char*>(data) + (subcapacity ? split : size));
    const std::string companion(reinterpret_cast<const char*>(data) + (subcapacity ? split : size),
                                reinterpret_cast<const char*>(data) + size);
    char outputPath[kNyxPathSize];
    FUZZ_CHECK(getOutputFilePath(SCAN_HW, outputPath, sizeof outputPath) == 0);
    (void)wex::fuzz::writeScratch("scanner/wex_hw_output.gz",
                                  reinterpret_cast<const uint8_t*>(output.data()), output.size());
    const std::string subcapacityPath = std::string(confDir) + "/" + kSubcapacityFile;
    if (subcapacity)
        (void)wex::fuzz::writeScratch("conf/wexsubcapacity.cfg",
                                      reinterpret_cast<const uint8_t*>(companion.data()),
                                      companion.size());
    else
        ::unlink(subcapacityPath.c_str());
    // Each input starts from nothing staged and no digests.
    FUZZ_CHECK(setAgentCacheCharValue(AGENT_HW_SCAN_CHECKSUM, "") == 0);
    FUZZ_CHECK(setAgentCacheCharValue(AGENT_WEX_SUBCAPACITY_CHECKSUM, "") == 0);
    clearUploads();

    FUZZ_CHECK(detail::stageNyxOutput(SCAN_HW, 0, kStamp) == NYX_TASK_DONE);
    const std::string staged = std::string(uploadDir) + "/wex_hw_1700000000-.gz";
    FUZZ_CHECK(wex::fuzz::fileBytes(staged) == output);
    FUZZ_CHECK(stored(AGENT_HW_SCAN_CHECKSUM) == md5Text(output));
    std::vector<std::string> expected = {"wex_hw_1700000000-.gz"};
    if (subcapacity) {
        FUZZ_CHECK(wex::fuzz::fileBytes(std::string(uploadDir) +
                                        "/wex_subcapacity_1700000000-.cfg") == companion);
        FUZZ_CHECK(stored(AGENT_WEX_SUBCAPACITY_CHECKSUM) == md5Text(companion));
        expected.emplace_back("wex_subcapacity_1700000000-.cfg");
    }
    FUZZ_CHECK(uploads().size() == expected.size());

    // Unchanged: nothing more is staged.
    clearUploads();
    // The directory was just emptied, so only the stored digests can tell that the output is
    // unchanged. The later stamp would give a wrongly staged copy a new name.
    FUZZ_CHECK(detail::stageNyxOutput(SCAN_HW, 0, kStamp + 1) == NYX_TASK_NOTHING_NEW);
    FUZZ_CHECK(uploads().empty());
    return 0;
}
