// Reader of the package archive: the entries of a ZIP file and a read stream
// for each, stored or deflated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nyxinst/input_stream.h"

namespace wex::nyxinst {

// Results of ZipFile::readArchive.
enum ZipStatus : int {
    ZIP_OK = 0,
    ZIP_CANNOT_OPEN = 1,        // no path, or the archive cannot be opened
    ZIP_SHORT_HEADER = 2,       // a local header could not be read (empty, truncated, no directory)
    ZIP_BAD_SIGNATURE = 3,      // a header that is neither a local nor a central one
    ZIP_NAME_TOO_LONG = 4,      // an entry name above kMaxNameLength
    ZIP_SHORT_NAME = 5,         // an entry name could not be read
    ZIP_EXTRA_NOT_SKIPPED = 6,  // an entry's extra field could not be skipped
    ZIP_DATA_NOT_SKIPPED = 7,   // an entry's data could not be skipped
    ZIP_DATA_DESCRIPTOR = 8,    // sizes and CRC kept in a data descriptor after the data
};

inline constexpr std::size_t kMaxNameLength = 2048;
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

struct ZipEntry {
    std::string name;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t offset = 0;  // after listing: the file position of the entry's data
    std::uint16_t method = 0;
};

class ZipFile {
 public:
    // Lists the archive; one that cannot be read has no entries.
    explicit ZipFile(std::string path);
    virtual ~ZipFile() = default;
    ZipFile(const ZipFile&) = default;
    ZipFile& operator=(const ZipFile&) = default;

    // Replaces entries with the archive's; any status but ZIP_OK leaves it empty.
    [[nodiscard]] static int readArchive(const std::string& path, std::vector<ZipEntry>& entries);
    [[nodiscard]] static int isValid(const std::string& path);

    const std::string& path() const noexcept { return path_; }
    // In archive order.
    const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
    // The first entry of exactly that name.
    const ZipEntry* getEntry(std::string_view name) const;
    // A stream of its own over the entry's data; none for no entry, an empty
    // entry, an archive that cannot be opened again, or another method than
    // stored and deflated.
    std::unique_ptr<InputStream> getEntryStream(const ZipEntry* entry) const;

 private:
    std::string path_;
    std::vector<ZipEntry> entries_;
};

}  // namespace wex::nyxinst
