// Read streams of one package entry: every byte counted against the declared
// size and checked against the declared CRC-32, so a damaged entry is seen.
#include "nyxinst/input_stream.h"

#include <algorithm>
#include <utility>

namespace wex::nyxinst {

int InputStream::read() {
    unsigned char byte = 0;
    return read(reinterpret_cast<char*>(&byte), 1) == 1 ? byte : -1;
}

// ---- stored ----

X__StoredInputStream::X__StoredInputStream(wex::UniqueFile file, std::uint32_t size,
                                           std::uint32_t crc)
    : file_(std::move(file)), left_(size), expectedCrc_(crc) {}

int X__StoredInputStream::read(char* buffer, int length) {
    if (length <= 0 || left_ == 0) return 0;
    const auto want = std::min<std::uint32_t>(left_, static_cast<std::uint32_t>(length));
    const std::size_t got = std::fread(buffer, 1, want, file_.get());
    crc_ = static_cast<std::uint32_t>(
        ::crc32(crc_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(got)));
    left_ -= static_cast<std::uint32_t>(got);
    if (got < want) {
        // The archive ends (or fails) inside the entry.
        failed_ = true;
        left_ = 0;
    } else if (left_ == 0 && crc_ != expectedCrc_) {
        failed_ = true;
    }
    return static_cast<int>(got);
}

// ---- deflated ----

X__DeflatedInputStream::X__DeflatedInputStream(wex::UniqueFile file, std::uint32_t compressedSize,
                                               std::uint32_t uncompressedSize, std::uint32_t crc)
    : file_(std::move(file)),
      compressedLeft_(compressedSize),
      left_(uncompressedSize),
      expectedCrc_(crc) {
    zstream_.next_in = input_;
    zstream_.avail_in = 0;
    // Negative window bits: raw deflate with a 32 KB window and no header.
    status_ = ::inflateInit2(&zstream_, -MAX_WBITS);
    initialised_ = status_ == Z_OK;
    if (!initialised_) fail();
}

X__DeflatedInputStream::~X__DeflatedInputStream() {
    if (initialised_) ::inflateEnd(&zstream_);
}

void X__DeflatedInputStream::fail() {
    failed_ = true;
    left_ = 0;
    if (status_ == Z_OK || status_ == Z_STREAM_END) status_ = Z_DATA_ERROR;
}

int X__DeflatedInputStream::inflateInto(unsigned char* out, unsigned size) {
    zstream_.next_out = out;
    zstream_.avail_out = size;
    while (status_ == Z_OK && zstream_.avail_out > 0) {
        if (zstream_.avail_in == 0 && compressedLeft_ > 0) {
            const auto want = std::min<std::uint32_t>(compressedLeft_, kInputSize);
            const std::size_t got = std::fread(input_, 1, want, file_.get());
            compressedLeft_ = got < want ? 0 : compressedLeft_ - want;
            zstream_.next_in = input_;
            zstream_.avail_in = static_cast<uInt>(got);
        }
        // Without new input inflate may still owe output of a match; only
        // when it cannot go on has the data ended before its stream.
        const bool noInput = zstream_.avail_in == 0;
        status_ = ::inflate(&zstream_, Z_NO_FLUSH);
        if (status_ == Z_BUF_ERROR && noInput) status_ = Z_STREAM_ERROR;
    }
    return status_;
}

void X__DeflatedInputStream::finish() {
    unsigned char extra = 0;
    if (inflateInto(&extra, 1) == Z_OK || zstream_.avail_out == 0 || status_ != Z_STREAM_END ||
        crc_ != expectedCrc_)
        fail();
}

int X__DeflatedInputStream::read(char* buffer, int length) {
    if (length <= 0 || status_ != Z_OK || left_ == 0) return 0;
    const auto want = std::min<std::uint32_t>(left_, static_cast<std::uint32_t>(length));
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    const int status = inflateInto(out, want);
    if (status != Z_OK && status != Z_STREAM_END) {
        fail();
        return 0;
    }
    const std::uint32_t produced = want - zstream_.avail_out;
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, out, produced));
    left_ -= produced;
    if (status == Z_STREAM_END) {
        // Fewer bytes than declared, or another checksum.
        if (left_ != 0 || crc_ != expectedCrc_) fail();
    } else if (left_ == 0) {
        finish();
    }
    return static_cast<int>(produced);
}

}  // namespace wex::nyxinst
