// ZIP package reader: the central directory when the archive ends with its
// end record, else a scan of the local headers from the start.
#include "nyxinst/zip_file.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "wex/unique_file.h"

namespace wex::nyxinst {

namespace {

// Lists the entries of a ZIP archive and opens one of them as a stream. readArchive tries the
// central directory first and walks the local headers only when that leaves the list empty; both
// routes store in an entry the position of its data, not of its header. The constructor fills the
// list, getEntry looks a name up in it, and getEntryStream opens the file again at the stored
// position.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Bytes are widened before the shift, because p[3] << 24 in a signed int could reach the sign bit.
// The bytes 50 4b 03 04 give 0x04034b50.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool readExactly(std::FILE* file, void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, file) == size;
}

bool readName(std::FILE* file, std::size_t length, std::string& name) {
    name.assign(length, '\0');
    return length == 0 || readExactly(file, name.data(), length);
}

// The position after skipping extra bytes, when it is a valid 32-bit offset.
bool dataOffset(std::FILE* file, std::uint32_t extra, std::uint32_t& offset) {
    const off_t here = ::ftello(file);
    if (here < 0) return false;
    // The sum is formed in 64 bits, so a position past the 32-bit range is seen and refused
    // instead of wrapping round to a small one.
    const auto at = static_cast<std::uint64_t>(here) + extra;
    if (at > std::numeric_limits<std::uint32_t>::max()) return false;
    offset = static_cast<std::uint32_t>(at);
    return true;
}

// Fills entries from the central directory; leaves it empty on any failure.
void readCentralDirectory(std::FILE* file, std::vector<ZipEntry>& entries) {
    unsigned char end[kEndRecordSize];
    // The end record is looked for only in the last 22 bytes. An archive with a comment after it
    // fails here and is left to the local scan.
    if (::fseeko(file, -static_cast<off_t>(kEndRecordSize), SEEK_END) != 0 ||
        !readExactly(file, end, sizeof end) || le32(end) != kEndSignature)
        return;
    const std::uint16_t total = le16(end + 10);
    // The count for this disk must equal the total, which refuses an archive split over several
    // disks.
    if (le16(end + 8) != total || ::fseeko(file, static_cast<off_t>(le32(end + 16)), SEEK_SET) != 0)
        return;

    std::vector<ZipEntry> listed;
    listed.reserve(total);
    for (std::uint16_t i = 0; i < total; ++i) {
        unsigned char h[kCentralHeaderSize];
        if (!readExactly(file, h, sizeof h) || le32(h) != kCentralSignature) break;
        const std::uint16_t nameLength = le16(h + 28);
        if (nameLength > kMaxNameLength) break;
        // Name, extra field and comment follow the fixed header, and the next central header
        // starts right after them.
        const off_t skip = static_cast<off_t>(nameLength) + le16(h + 30) + le16(h + 32);
        if (::fseeko(file, skip, SEEK_CUR) != 0) break;
        ZipEntry entry;
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        entry.compressedSize = le32(h + 20);
        entry.uncompressedSize = le32(h + 24);
        // This is the local header's position for now; the second loop replaces it with the
        // position of the data.
        entry.offset = le32(h + 42);
        listed.push_back(std::move(entry));
    }
    // A break above leaves the list short, and a partial directory is not used.
    if (listed.size() != total) return;

    // The names come from the local headers, which lead to the data.
    for (ZipEntry& entry : listed) {
        unsigned char h[kLocalHeaderSize];
        if (::fseeko(file, static_cast<off_t>(entry.offset), SEEK_SET) != 0 ||
            !readExactly(file, h, sizeof h) || le16(h + 8) != entry.method)
            return;
        const std::uint16_t nameLength = le16(h + 26);
        // The name must be read first, since dataOffset counts from the current position. A header
        // at 100 with a 5-byte name and 8 extra bytes gives 100 + 30 + 5 + 8 = 143.
        if (nameLength > kMaxNameLength || !readName(file, nameLength, entry.name) ||
            !dataOffset(file, le16(h + 28), entry.offset))
            return;
    }
    // The caller's list changes only after every entry has passed, so an early return leaves it
    // empty for the fallback.
    entries = std::move(listed);
}

// Lists the entries by their local headers, from the start of the file.
int scanLocalHeaders(std::FILE* file, std::vector<ZipEntry>& entries) {
    unsigned char h[kLocalHeaderSize];
    if (::fseeko(file, 0, SEEK_SET) != 0 || !readExactly(file, h, sizeof h))
        return ZIP_SHORT_HEADER;
    for (;;) {
        const std::uint32_t signature = le32(h);
        // The first central header marks the end of the local entries and is the one successful
        // way out of the loop.
        if (signature == kCentralSignature) return ZIP_OK;
        if (signature != kLocalSignature) return ZIP_BAD_SIGNATURE;
        ZipEntry entry;
        const std::uint16_t flags = le16(h + 6);
        entry.method = le16(h + 8);
        entry.crc32 = le32(h + 14);
        entry.compressedSize = le32(h + 18);
        entry.uncompressedSize = le32(h + 22);
        const std::uint16_t nameLength = le16(h + 26);
        const std::uint16_t extraLength = le16(h + 28);
        if (nameLength > kMaxNameLength) return ZIP_NAME_TOO_LONG;
        if (!readName(file, nameLength, entry.name)) return ZIP_SHORT_NAME;
        // Here the sizes come after the data, so the scan has no way to tell where the next header
        // starts.
        if (entry.compressedSize == 0 && entry.uncompressedSize == 0 && entry.crc32 == 0 &&
            (flags & kFlagDataDescriptor) != 0)
            return ZIP_DATA_DESCRIPTOR;
        if (extraLength != 0 && ::fseeko(file, extraLength, SEEK_CUR) != 0)
            return ZIP_EXTRA_NOT_SKIPPED;
        if (!dataOffset(file, 0, entry.offset)) return ZIP_DATA_NOT_SKIPPED;
        if (entry.compressedSize != 0 &&
            ::fseeko(file, static_cast<off_t>(entry.compressedSize), SEEK_CUR) != 0)
            return ZIP_DATA_NOT_SKIPPED;
        entries.push_back(std::move(entry));
        // The file ending before a central header is an error, even when the entries so far were
        // sound.
        if (!readExactly(file, h, sizeof h)) return ZIP_SHORT_HEADER;
    }
}

}  // namespace

// The status is dropped: an archive that can't be read simply has no entries. isValid reports the
// reason.
ZipFile::ZipFile(std::string path) : path_(std::move(path)) {
    (void)readArchive(path_, entries_);
}

int ZipFile::readArchive(const std::string& path, std::vector<ZipEntry>& entries) {
    entries.clear();
    if (path.empty()) return ZIP_CANNOT_OPEN;
    const wex::UniqueFile file(std::fopen(path.c_str(), "rbe"));
    if (!file) return ZIP_CANNOT_OPEN;
    readCentralDirectory(file.get(), entries);
    if (!entries.empty()) return ZIP_OK;
    const int status = scanLocalHeaders(file.get(), entries);
    // The scan adds entries as it goes, so those found before the failure are removed.
    if (status != ZIP_OK) entries.clear();
    return status;
}

int ZipFile::isValid(const std::string& path) {
    std::vector<ZipEntry> scratch;
    return readArchive(path, scratch);
}

// With duplicate names the first entry wins. The pointer refers into entries_ and is good only as
// long as that list is.
const ZipEntry* ZipFile::getEntry(std::string_view name) const {
    for (const ZipEntry& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::unique_ptr<InputStream> ZipFile::getEntryStream(const ZipEntry* entry) const {
    // An entry with no data gives null, the same result as a failure to open.
    if (entry == nullptr || entry->compressedSize == 0 || entry->uncompressedSize == 0)
        return nullptr;
    if (entry->method != kMethodStored && entry->method != kMethodDeflated) return nullptr;
    // Each stream gets a file handle of its own, so several can be read at once without moving
    // each other's position.
    wex::UniqueFile file(std::fopen(path_.c_str(), "rbe"));
    if (!file || ::fseeko(file.get(), static_cast<off_t>(entry->offset), SEEK_SET) != 0)
        return nullptr;
    if (entry->method == kMethodStored)
        return std::make_unique<X__StoredInputStream>(std::move(file), entry->uncompressedSize,
                                                      entry->crc32);
    return std::make_unique<X__DeflatedInputStream>(std::move(file), entry->compressedSize,
                                                    entry->uncompressedSize, entry->crc32);
}

}  // namespace wex::nyxinst
