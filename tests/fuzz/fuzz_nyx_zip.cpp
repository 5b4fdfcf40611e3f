// The package reader: listing, every entry's stream read to its end, and the
// extraction of the whole archive into a scratch tree, which nothing may
// leave.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/zip_file.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::nyxinst;

// Declared sizes are trusted up to this much output per entry.
constexpr std::uint64_t kReadLimit = 1 << 20;

void readEntry(const ZipFile& zip, const ZipEntry& entry) {
    auto stream = zip.getEntryStream(&entry);
    const bool expected = entry.compressedSize != 0 && entry.uncompressedSize != 0 &&
                          (entry.method == kMethodStored || entry.method == kMethodDeflated);
    FUZZ_CHECK((stream != nullptr) == expected);
    if (!stream) return;
    FUZZ_CHECK(stream->available() == entry.uncompressedSize);
    std::uint64_t total = 0;
    char buffer[4096];
    for (int length = 1;; length = length * 3 % 4093 + 1) {
        const int n = stream->read(buffer, length);
        FUZZ_CHECK(n >= 0 && n <= length);
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        FUZZ_CHECK(total <= entry.uncompressedSize);
        if (!stream->failed()) FUZZ_CHECK(stream->available() == entry.uncompressedSize - total);
        if (total > kReadLimit) return;
    }
    // The end: the whole entry with its checksum, or a damaged one said so.
    FUZZ_CHECK(stream->available() == 0);
    if (!stream->failed()) FUZZ_CHECK(total == entry.uncompressedSize);
    FUZZ_CHECK(stream->read() == -1);
}

// Whether everything below root is the target, its parent, or inside the target.
bool allInside(const fs::path& root, const fs::path& target) {
    const std::string inside = target.string() + "/";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string p = e.path().string();
        if (p != target.string() && p != target.parent_path().string() &&
            p.compare(0, inside.size(), inside) != 0)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile input(data, size);
    std::vector<ZipEntry> entries;
    const int status = ZipFile::readArchive(input.path(), entries);
    FUZZ_CHECK(status >= ZIP_OK && status <= ZIP_DATA_DESCRIPTOR && status != ZIP_CANNOT_OPEN);
    FUZZ_CHECK(status == ZIP_OK || entries.empty());
    const ZipFile zip(input.path());
    FUZZ_CHECK(zip.entries().size() == entries.size());
    std::uint64_t declared = 0;
    for (const ZipEntry& entry : zip.entries()) {
        FUZZ_CHECK(entry.name.size() <= kMaxNameLength);
        FUZZ_CHECK(zip.getEntry(entry.name) != nullptr);
        readEntry(zip, entry);
        declared += entry.uncompressedSize;
    }
    if (zip.entries().empty() || zip.entries().size() > 64 || declared > kReadLimit) return 0;

    const fs::path root = wex::fuzz::scratchDir() + "/zip";
    const fs::path target = root / "home" / "bin";
    fs::remove_all(root);
    fs::create_directories(target);
    Installer installer(true);
    installer.setHome((root / "home").string());
    const int extracted = extractFiles(installer, zip, "", target.string(), 0644, {}, nullptr);
    FUZZ_CHECK(extracted >= FM_OK && extracted <= FM_CANNOT_CHMOD);
    FUZZ_CHECK(allInside(root, target));
    // A rollback takes back every change.
    installer.rollbackEventLog();
    FUZZ_CHECK(fs::is_empty(target));
    fs::remove_all(root);
    return 0;
}
