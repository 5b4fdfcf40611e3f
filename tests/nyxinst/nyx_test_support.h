// Shared pieces of the installer's tests: scratch trees below the system
// root, a ZIP fixture builder, and fixtures that keep the process-wide
// settings (capturing the log stream), the file-creation mask and the shared
// common-directory settings file.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nyxinst/common_dir.h"
#include "nyxinst/settings.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace nyx_test {

namespace fs = std::filesystem;

using wextest::readFile;
using wextest::writeFile;

inline mode_t modeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A directory of its own below the system root's temporary directory, removed at the end.
class ScratchDir : public wextest::ScratchDir {
 public:
    explicit ScratchDir(const std::string& prefix = "nyx") : wextest::ScratchDir(prefix + ".") {}
};

// Keeps the shared common-directory settings file as it was.
class CommonDirSettingsGuard {
 public:
    CommonDirSettingsGuard() : file_(wex::nyxinst::commonDirSettingsFile()) {
        if (fs::exists(file_)) saved_ = readFile(file_);
        fs::create_directories(fs::path(file_).parent_path());
    }
    ~CommonDirSettingsGuard() {
        std::error_code ignored;
        fs::remove_all(file_, ignored);
        fs::create_directories(fs::path(file_).parent_path(), ignored);
        if (saved_) writeFile(file_, *saved_);
    }
    CommonDirSettingsGuard(const CommonDirSettingsGuard&) = delete;
    CommonDirSettingsGuard& operator=(const CommonDirSettingsGuard&) = delete;
    const std::string& file() const { return file_; }

 private:
    std::string file_;
    std::optional<std::string> saved_;
};

// Saves the installer's settings, points the log stream at a buffer, and
// puts both back afterwards.
class SettingsFixture : public testing::Test {
 protected:
    void SetUp() override {
        saved_ = wex::nyxinst::settings();
        wex::nyxinst::settings().logstream = &log_;
    }
    void TearDown() override { wex::nyxinst::settings() = saved_; }

    std::string logged() const { return log_.str(); }
    std::vector<std::string> loggedLines() const {
        std::vector<std::string> lines;
        std::istringstream in(log_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void clearLog() { log_.str({}); }

 private:
    wex::nyxinst::Settings saved_;
    std::ostringstream log_;
};

// The settings fixture with a scratch directory of the test's own.
class ScratchFixture : public SettingsFixture {
 protected:
    std::string at(const std::string& name) const { return scratch_.path(name); }
    ScratchDir scratch_;
};

// With the file-creation mask 0, as the installer runs unless told -r, and
// the test's mask back afterwards.
class MaskZeroFixture : public ScratchFixture {
 protected:
    void SetUp() override {
        ScratchFixture::SetUp();
        oldMask_ = ::umask(0);
    }
    void TearDown() override {
        ::umask(oldMask_);
        ScratchFixture::TearDown();
    }

 private:
    mode_t oldMask_ = 0;
};

// ---- ZIP fixtures ----

struct FixtureEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 8;       // 0 stored, 8 deflated, anything else as given
    std::string comment;            // the central header's file comment
    bool dataDescriptor = false;    // sizes and CRC after the data, zero in the local header
    std::int64_t crcDelta = 0;      // added to the true CRC-32
    std::int64_t sizeDelta = 0;     // added to the true uncompressed size
    std::int64_t storedBytes = -1;  // bytes of the (compressed) data actually written
};

inline FixtureEntry entryOf(std::string name, std::string data, std::uint16_t method = 8) {
    FixtureEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return e;
}

inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

inline std::string rawDeflate(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

inline std::uint32_t crcOf(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Builds an archive byte by byte, so that each flaw of a case is exactly the one intended.
inline std::string buildZip(const std::vector<FixtureEntry>& entries,
                            const std::string& archiveComment = {}, bool centralDirectory = true) {
    std::string out;
    std::string central;
    for (const FixtureEntry& e : entries) {
        const std::string packed = e.method == 8 ? rawDeflate(e.data) : e.data;
        const auto crc = static_cast<std::uint32_t>(crcOf(e.data) + e.crcDelta);
        const auto size =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(e.data.size()) + e.sizeDelta);
        const auto packedSize = static_cast<std::uint32_t>(packed.size());
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint16_t flags = e.dataDescriptor ? 8 : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, e.method);
        put32(out, 0);  // time and date
        put32(out, e.dataDescriptor ? 0 : crc);
        put32(out, e.dataDescriptor ? 0 : packedSize);
        put32(out, e.dataDescriptor ? 0 : size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        const std::size_t written =
            e.storedBytes < 0 ? packed.size() : static_cast<std::size_t>(e.storedBytes);
        out += packed.substr(0, written);
        if (e.dataDescriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, packedSize);
            put32(out, size);
        }
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, e.method);
        put32(central, 0);
        put32(central, crc);
        put32(central, packedSize);
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, static_cast<std::uint32_t>(e.comment.size()));
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.name;
        central += e.comment;
    }
    if (!centralDirectory) return out;
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, static_cast<std::uint32_t>(archiveComment.size()));
    out += archiveComment;
    return out;
}

// Every file, directory and link below root by relative path: "d" for a
// directory, "l:target" for a link, else the file's bytes.
inline std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            tree[name] = "l:" + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name] = "d";
        else
            tree[name] = readFile(entry.path());
    }
    return tree;
}

}  // namespace nyx_test
