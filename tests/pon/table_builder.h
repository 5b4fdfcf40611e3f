// Test support for the text services: small code-set table files in the
// library's binary layout (each conversion kind, and damaged files, on known
// data), temporary directories, handles and environment variables.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pon/handle.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace pontest {

// Byte sequences ordered by a plain loop: the library's memcmp-based
// comparison trips a false stringop warning of g++ 12 at -O2.
struct SequenceLess {
    // A sequence that is a prefix of a longer one sorts first, so {8F} comes before {8F, A2}.
    // Equal sequences compare false both ways, which std::map needs to treat them as one key.
    bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            if (a[i] != b[i]) return a[i] < b[i];
        return a.size() < b.size();
    }
};

// Keeps a table as two parts, the fixed header image_ and the variable area_, and joins them in
// bytes(). The constructor fills what the kinds have in common, then one of sbcs(), dbcs(), mbcs()
// or gb18030() adds the data. Use one of them per builder: mbcs() and gb18030() replace area_
// outright, so rows added before them would be lost.
class TableBuilder {
 public:
    static constexpr std::size_t kHeaderSize = 1760;

    // A name of up to 21 characters ends, with its NUL, before offset 38, where gb18030() stores
    // its section offset.
    TableBuilder(const char* name, std::uint16_t type) : image_(kHeaderSize, 0) {
        std::memcpy(&image_[8], "ucv", 3);
        std::memcpy(&image_[16], name, std::strlen(name) + 1);
        put16(image_, 48, type);
        put16(image_, 58, '?');
        image_[60] = '?';
        // Decode slots, two bytes per byte value: 0x41 starts as 0x41, and 0x80 to 0xFF as 0xFFFF,
        // the filler for no mapping. dbcs() and mbcs() later put row or node numbers into some of
        // them.
        for (unsigned b = 0; b < 256; ++b) put16(image_, 736 + 2 * b, b < 0x80 ? b : 0xFFFF);
    }

    // Single-byte: byte -> UCS-2 (both directions).
    TableBuilder& sbcs(const std::map<std::uint8_t, std::uint16_t>& map) {
        // Reverse rows by the high byte of the code point: 0xA4 for U+20AC goes to index 0xAC of
        // row 0x20. If two bytes share a code point the higher byte wins, because the map is
        // walked in ascending order.
        std::map<unsigned, std::vector<std::uint8_t>> rows;
        for (auto [b, u] : map) {
            put16(image_, 736 + 2 * b, u);
            auto& row = rows.try_emplace(u >> 8, std::vector<std::uint8_t>(256, '?')).first->second;
            row[u & 0xFF] = b;
        }
        const std::uint16_t empty = add_row(std::vector<std::uint8_t>(256, '?'));
        // All high bytes first point at the shared row of '?', then the used ones are redirected;
        // the other order would overwrite the real rows. From an empty area the shared row is
        // number 0 and the next one 64 (256 bytes / 4).
        for (unsigned h = 0; h < 256; ++h) set_from_ucs_row(h, empty);
        for (auto& [h, row] : rows) set_from_ucs_row(h, add_row(row));
        return *this;
    }

    // Double-byte: single bytes >= 0x80 and (lead, trail) pairs -> UCS-2.
    TableBuilder& dbcs(
        const std::map<std::uint8_t, std::uint16_t>& singles,
        const std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint16_t>& pairs) {
        std::vector<std::uint16_t> singleRow(256, 0xFFFF);
        std::map<unsigned, std::vector<std::uint16_t>> encode;
        // Gives the reverse row for a code point, made on first use. A single byte is stored as
        // itself and a pair as lead << 8 | trail, so 95 5C for U+8868 becomes 0x955C at index 0x68
        // of row 0x88.
        auto encodeRow = [&](std::uint16_t u) -> std::vector<std::uint16_t>& {
            return encode.try_emplace(u >> 8, std::vector<std::uint16_t>(256, 0xFFFF))
                .first->second;
        };
        for (auto [b, u] : singles) {
            image_[1248 + b] = 1;
            singleRow[b] = u;
            encodeRow(u)[u & 0xFF] = b;
        }
        std::map<unsigned, std::vector<std::uint16_t>> leadRows;
        for (auto [bytes, u] : pairs) {
            // A byte that is also listed in singles ends up as a lead, since this overwrites the 1
            // set above.
            image_[1248 + bytes.first] = 2;
            auto& row = leadRows.try_emplace(bytes.first, std::vector<std::uint16_t>(256, 0xFFFF))
                            .first->second;
            row[bytes.second] = u;
            encodeRow(u)[u & 0xFF] = static_cast<std::uint16_t>(bytes.first << 8 | bytes.second);
        }
        // Slot 0 names the row of single bytes, and a lead byte's slot the row of its trail bytes.
        // Rows here take 512 bytes, so with one lead the single row is 0, the lead row 128 and the
        // empty row 256.
        put16(image_, 736, add_row16(singleRow));
        for (auto& [lead, row] : leadRows) put16(image_, 736 + 2 * lead, add_row16(row));
        const std::uint16_t empty = add_row16(std::vector<std::uint16_t>(256, 0xFFFF));
        // EBCDIC double-byte mode reads a pair after any byte from 0x40 to 0xFE.
        if (get16(image_, 48) == PON_CS_EBCDIC_DBCS) {
            // Leads without pairs share the empty row. Otherwise slot 0x41 would still hold the
            // constructor's 0x41, which is a character and not a row number.
            for (unsigned lead = 0x40; lead < 0xFF; ++lead)
                if (leadRows.count(lead) == 0) put16(image_, 736 + 2 * lead, empty);
        }
        for (unsigned h = 0; h < 256; ++h) set_from_ucs_row(h, empty);
        for (auto& [h, row] : encode) set_from_ucs_row(h, add_row16(row));
        return *this;
    }

    // Multi-byte: byte sequences of 2 or 3 bytes -> UCS-2, leads given with their lengths.
    TableBuilder& mbcs(const std::map<std::uint8_t, std::uint8_t>& leadLengths,
                       const std::map<std::vector<std::uint8_t>, std::uint16_t>& sequences) {
        // Marks bytes that are no lead. The real lengths overwrite some of these further down, so
        // this fill has to come first.
        for (unsigned b = 0x80; b < 256; ++b) image_[1248 + b] = 255;
        // Prefix records: 0 is empty, 1.. hold the bytes before the last two.
        std::map<std::vector<std::uint8_t>, std::uint16_t, SequenceLess> prefixes;
        prefix_area_.assign(16, 0);
        // Returns a prefix's number and makes its 16-byte record on first use: the bytes at the
        // front, their count at offset 14. The number is the map's size before insertion, so
        // numbers run without gaps and record n lies at 16 * n.
        auto prefixIndex = [&](const std::vector<std::uint8_t>& prefix) {
            auto [it, added] =
                prefixes.try_emplace(prefix, static_cast<std::uint16_t>(prefixes.size()));
            if (added) {
                std::vector<std::uint8_t> record(16, 0);
                std::copy(prefix.begin(), prefix.end(), record.begin());
                put16(record, 14, static_cast<std::uint16_t>(prefix.size()));
                prefix_area_.resize(16 * (std::size_t{it->second} + 1));
                std::memcpy(&prefix_area_[16 * std::size_t{it->second}], record.data(), 16);
            }
            return it->second;
        };
        // Registered before all others so that the empty prefix gets number 0.
        prefixIndex({});
        std::map<unsigned, std::vector<std::uint8_t>> encode;  // 4-byte entries
        std::map<std::vector<std::uint8_t>, std::map<std::uint8_t, std::uint16_t>, SequenceLess>
            nodes;
        for (auto& [seq, u] : sequences) {
            // Needs at least two bytes in seq. 8F A2 AF splits into the prefix {8F} and 0xA2AF; A4
            // A2 leaves an empty prefix and 0xA4A2.
            std::vector<std::uint8_t> prefix(seq.begin(), seq.end() - 2);
            const std::uint16_t g = prefixIndex(prefix);
            auto& row = encode.try_emplace(u >> 8, empty_mbcs_row()).first->second;
            put16(row, (u & 0xFF) * 4, g);
            put16(row, (u & 0xFF) * 4 + 2,
                  static_cast<std::uint16_t>(seq[seq.size() - 2] << 8 | seq.back()));
            // Each proper prefix becomes a node that lists the byte after it. The 0 is a
            // placeholder for a child's node number or, at the last byte, for u. No sequence may
            // be a prefix of another, since an entry holds either a child or a code point.
            for (std::size_t k = 1; k < seq.size(); ++k)
                nodes[std::vector<std::uint8_t>(seq.begin(), seq.begin() + k)][seq[k]] = 0;
            nodes[std::vector<std::uint8_t>(seq.begin(), seq.end() - 1)][seq.back()] = u;
        }
        for (auto [lead, length] : leadLengths) image_[1248 + lead] = length;
        // Prefix records live at the start of the area (16-byte units).
        area_ = prefix_area_;
        // Nodes deepest first, so that inner entries can name their children.
        std::map<std::vector<std::uint8_t>, std::uint16_t, SequenceLess> nodeNumber;
        for (std::size_t depth = 4; depth >= 1; --depth) {
            for (auto& [path, entries] : nodes) {
                if (path.size() != depth) continue;
                // A node spans its lowest to its highest byte. Entries for A1 and A3 give first
                // 0xA1 and count 3, a 10-byte node whose middle entry stays 0xFFFF.
                const unsigned first = entries.begin()->first;
                const unsigned count = entries.rbegin()->first - first + 1;
                std::vector<std::uint8_t> node(4 + 2 * count, 0xFF);
                put16(node, 0, static_cast<std::uint16_t>(count));
                put16(node, 2, static_cast<std::uint16_t>(first));
                for (auto [b, u] : entries) {
                    auto child = path;
                    child.push_back(b);
                    const auto it = nodeNumber.find(child);
                    put16(node, 4 + 2 * (b - first), it != nodeNumber.end() ? it->second : u);
                }
                nodeNumber[path] = add_row(node);
            }
        }
        // A lead of length 2 or more needs at least one sequence, because at() throws for a lead
        // without a node.
        for (auto [lead, length] : leadLengths)
            if (length >= 2) put16(image_, 736 + 2 * lead, nodeNumber.at({lead}));
        const std::uint16_t empty = add_row(empty_mbcs_row());
        for (unsigned h = 0; h < 256; ++h) set_from_ucs_row(h, empty);
        for (auto& [h, row] : encode) set_from_ucs_row(h, add_row(row));
        return *this;
    }

    // A GB18030 section: ranges (first, last, kind, value) and value lists
    // for both directions, indexes made from the ranges; at kGbSection.
    struct GbRange {
        std::uint16_t first, last, kind, value;
    };
    // The section opens the area, which bytes() puts right behind the header, so this is its
    // offset in the file as well.
    static constexpr std::size_t kGbSection = kHeaderSize;
    static constexpr std::size_t kGbArray = kGbSection + 32;
    TableBuilder& gb18030(const std::vector<GbRange>& encode,
                          const std::vector<std::uint16_t>& encodeValues,
                          const std::vector<GbRange>& decode,
                          const std::vector<std::uint16_t>& decodeValues) {
        std::vector<std::uint16_t> array;
        std::vector<std::uint8_t> head(32, 0);
        // Like the two helpers below, appends to the shared array and returns where its part
        // starts, counted in 16-bit elements.
        auto ranges = [&](const std::vector<GbRange>& list) {
            const auto start = static_cast<std::uint32_t>(array.size());
            for (const GbRange& r : list)
                array.insert(array.end(), {r.first, r.last, r.kind, r.value});
            return start;
        };
        // For each block of 512 values, stores the number of the first range that ends at or after
        // the block's start. The list must ascend, as r only moves forward. Ranges ending at
        // 0x01FF and 0x05FF give 0 for block 0, 1 for blocks 1 and 2, and 2, meaning none left,
        // from block 3 on.
        auto index = [&](const std::vector<GbRange>& list) {
            const auto start = static_cast<std::uint32_t>(array.size());
            std::size_t r = 0;
            for (std::size_t block = 0; block < 128; ++block) {
                while (r < list.size() && list[r].last < block * 512) ++r;
                array.push_back(static_cast<std::uint16_t>(r));
            }
            return start;
        };
        auto values = [&](const std::vector<std::uint16_t>& list) {
            const auto start = static_cast<std::uint32_t>(array.size());
            array.insert(array.end(), list.begin(), list.end());
            return start;
        };
        // The order of these calls is the layout of the array. Two encode ranges of four elements
        // put the index at 8 and the values at 136 (8 + 128).
        put32(head, 0, ranges(encode));
        put32(head, 4, index(encode));
        put32(head, 8, values(encodeValues));
        put32(head, 16, ranges(decode));
        put32(head, 20, index(decode));
        put32(head, 24, values(decodeValues));
        put16(image_, 38, static_cast<std::uint16_t>(kGbSection));
        area_ = head;
        area_.resize(head.size() + 2 * array.size());
        std::memcpy(area_.data() + head.size(), array.data(), 2 * array.size());
        return *this;
    }

    // The area's offset is written into the copy only, so the builder stays unchanged and this can
    // be called again.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = image_;
        const auto areaOffset = static_cast<std::uint32_t>(out.size());
        std::memcpy(out.data(), &areaOffset, 4);
        out.insert(out.end(), area_.begin(), area_.end());
        return out;
    }

    // Uses memcpy because the position need not be aligned for the value. Bytes keep the machine's
    // own order, and the vector must already reach past the value: nothing here grows it.
    static void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t value) {
        std::memcpy(&v[at], &value, 2);
    }
    static void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t value) {
        std::memcpy(&v[at], &value, 4);
    }
    static std::uint16_t get16(const std::vector<std::uint8_t>& v, std::size_t at) {
        std::uint16_t value;
        std::memcpy(&value, &v[at], 2);
        return value;
    }
    static std::uint32_t get32(const std::vector<std::uint8_t>& v, std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, &v[at], 4);
        return value;
    }

 private:
    // Room for 256 entries of 4 bytes, each a prefix number and the last two bytes of a sequence.
    static std::vector<std::uint8_t> empty_mbcs_row() {
        std::vector<std::uint8_t> row(1024, 0xFF);
        return row;
    }
    // Returns the offset in units of 4, hence the padding: after a 10-byte node at 32 the area
    // grows from 42 to 44 and the next row is number 11. The number is cut to 16 bits, so a row
    // has to start below 262144.
    std::uint16_t add_row(const std::vector<std::uint8_t>& bytes) {
        while (area_.size() % 4 != 0) area_.push_back(0);
        const auto row = static_cast<std::uint16_t>(area_.size() / 4);
        area_.insert(area_.end(), bytes.begin(), bytes.end());
        return row;
    }
    std::uint16_t add_row16(const std::vector<std::uint16_t>& values) {
        std::vector<std::uint8_t> bytes(values.size() * 2);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return add_row(bytes);
    }
    void set_from_ucs_row(unsigned high, std::uint16_t row) { put16(image_, 224 + 2 * high, row); }

    std::vector<std::uint8_t> image_;
    std::vector<std::uint8_t> area_;
    std::vector<std::uint8_t> prefix_area_;
};

// A temporary directory removed with its contents at the end of the test,
// with the files a test writes into it.
class TempDir : public wextest::ScratchDir {
 public:
    TempDir() : wextest::ScratchDir("pontest.") {}

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto file = path() / name;
        wextest::writeBytes(file, bytes);
        return file.string();
    }
    std::string write(const std::string& name, const std::string& text) const {
        const auto file = path() / name;
        wextest::writeFile(file, text);
        return file.string();
    }
};

// Frees a handle at the end of its scope.
struct HandleDeleter {
    void operator()(pon_cs_rec* h) const { pon_cs_free(h); }
};
using Handle = std::unique_ptr<pon_cs_rec, HandleDeleter>;

// Sets or unsets an environment variable for a test's lifetime.
class EnvVar {
 public:
    // Copies the value, since a later setenv() may invalidate what getenv() returned. The name is
    // kept as a pointer and has to outlive the object, as a literal does.
    explicit EnvVar(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    // An empty optional means the variable did not exist before, which differs from one set to an
    // empty string.
    ~EnvVar() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    void set(const char* value) { ::setenv(name_, value, 1); }
    void unset() { ::unsetenv(name_); }

 private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A handle over either the generated table of a real code set (parameter
// "generated"; the build makes it, so a missing one fails) or a table built
// here holding the same values for the characters a test uses.
class TableHandle : public ::testing::TestWithParam<const char*> {
 protected:
    // A failed ASSERT_NE returns from this function only, so a SetUp() with further steps would
    // still run them. A parameter other than "generated" takes the built table.
    void open(const char* generated, const std::vector<std::uint8_t>& built) {
        if (std::strcmp(GetParam(), "generated") == 0) {
            handle_.reset(pon_cs_new(generated));
            ASSERT_NE(handle_, nullptr) << "the build made no " << generated << " table";
        } else {
            handle_.reset(pon_cs_new(dir_.write("T", built).c_str()));
            ASSERT_NE(handle_, nullptr);
        }
    }
    pon_cs_t h() const { return handle_.get(); }

    // Declared before handle_ and so destroyed after it: the handle is freed while its table file
    // still exists.
    TempDir dir_;
    Handle handle_;
};

}  // namespace pontest
