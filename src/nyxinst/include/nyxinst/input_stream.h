// Read streams of one package entry's data: stored or raw-deflated.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "wex/unique_file.h"

namespace wex::nyxinst {

class InputStream {
 public:
    virtual ~InputStream() = default;
    // The next byte as 0..255, or -1 at the end of the entry or on an error.
    virtual int read();
    // Bytes placed in buffer; 0 at the end of the entry or on an error.
    virtual int read(char* buffer, int length) = 0;
    // Uncompressed bytes left.
    virtual std::uint32_t available() = 0;
    // Nothing to do: the stream's file is closed when it is destroyed.
    virtual void close() {}

    // True once the entry proved damaged: a read or inflate error, fewer or
    // more bytes than its declared size, or another CRC-32 than declared.
    bool failed() const noexcept { return failed_; }

 protected:
    InputStream() = default;
    bool failed_ = false;
};

// An entry stored as is.
class X__StoredInputStream final : public InputStream {
 public:
    // file is positioned at the entry's data.
    X__StoredInputStream(wex::UniqueFile file, std::uint32_t size, std::uint32_t crc);
    int read(char* buffer, int length) override;
    std::uint32_t available() override { return left_; }

 private:
    wex::UniqueFile file_;
    std::uint32_t left_;
    std::uint32_t expectedCrc_;
    std::uint32_t crc_ = 0;
};

// An entry compressed with deflate (no zlib header).
class X__DeflatedInputStream final : public InputStream {
 public:
    static constexpr int kInputSize = 4096;

    // file is positioned at the entry's data.
    X__DeflatedInputStream(wex::UniqueFile file, std::uint32_t compressedSize,
                           std::uint32_t uncompressedSize, std::uint32_t crc);
    ~X__DeflatedInputStream() override;
    X__DeflatedInputStream(const X__DeflatedInputStream&) = delete;
    X__DeflatedInputStream& operator=(const X__DeflatedInputStream&) = delete;

    int read(char* buffer, int length) override;
    std::uint32_t available() override { return left_; }

 private:
    // Inflates into out until it is full, the stream ends or an error; the status.
    int inflateInto(unsigned char* out, unsigned size);
    // After the declared size: the data must end here, with the declared CRC-32.
    void finish();
    void fail();

    wex::UniqueFile file_;
    unsigned char input_[kInputSize];
    std::uint32_t compressedLeft_;
    z_stream zstream_{};
    int status_ = Z_OK;
    bool initialised_ = false;
    std::uint32_t left_;
    std::uint32_t expectedCrc_;
    std::uint32_t crc_ = 0;
};

}  // namespace wex::nyxinst
