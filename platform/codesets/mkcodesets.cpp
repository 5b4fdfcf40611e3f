// Code-set table generator: derives the text services' binary code-set tables
// (and the alias files that lead other names to them) from the C library's
// iconv, and writes a manifest of what it wrote for the differential tests.
//
// Usage: mkcodesets OUTPUT_DIRECTORY MANIFEST_FILE
#include <errno.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "pon/handle.h"
#include "pon/table_layout.h"

namespace {

using namespace pon::table;

// Largest row, node or prefix number and largest stored GB18030 value. Staying below kNone keeps a
// real number from being read as an absent one.
constexpr std::uint16_t kMaxNumber = 0xFFFE;  // kNone means "none" wherever a number is read
constexpr std::uint8_t kSubByte = '?';
constexpr std::uint8_t kEbcdicSubByte = 0x6F;  // the EBCDIC question mark
constexpr std::uint16_t kSubUcs = '?';

constexpr std::uint16_t kTypeSbcs = PON_CS_SBCS;
constexpr std::uint16_t kTypeDbcs = PON_CS_DBCS;
constexpr std::uint16_t kTypeMbcs = PON_CS_MBCS;
constexpr std::uint16_t kTypeEbcdicDbcs = PON_CS_EBCDIC_DBCS;
constexpr std::uint16_t kTypeEbcdicSbcs = PON_CS_EBCDIC_SBCS;
constexpr std::uint16_t kTypeGb18030 = PON_CS_GB18030;

constexpr std::uint8_t kShiftOut = 0x0E;
constexpr std::uint8_t kShiftIn = 0x0F;
// Runs at least this long of consecutive values are stored as linear
// GB18030 ranges; shorter ones go into value lists.
constexpr std::size_t kGbMinLinearRun = 64;

// Equal to the zero fill of a new image, so class bytes that a builder never sets already have
// this value.
constexpr std::uint8_t kDbcsInvalid = 0;

// Ample for the single characters converted here. A result that does not fit ends the program
// instead of being cut short.
constexpr std::size_t kConvertBuffer = 64;

// Ends the whole run with status 1. A table is written only after it has been built completely, so
// a failure while building leaves no file for that table, though files of earlier tables remain.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "mkcodesets: %s\n", message.c_str());
    std::exit(1);
}

// Stores in the byte order of the machine that runs the generator; words() does the same. The
// offset and the bytes after it must already lie within the image, as nothing here grows it.
void put16(std::vector<std::uint8_t>& image, std::size_t offset, std::uint16_t value) {
    std::memcpy(&image[offset], &value, sizeof value);
}
void put32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value) {
    std::memcpy(&image[offset], &value, sizeof value);
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// One iconv descriptor, reset before every conversion.
class Iconv {
 public:
    // kIncomplete means that the input ended inside a valid beginning of a sequence. The builders
    // rely on it to discover lead bytes and sequence lengths by trial, without any table of their
    // own.
    enum Status { kOk, kIncomplete, kInvalid };
    struct Result {
        Status status;
        std::string output;
    };

    // fail() does not return, so every object that exists holds an open descriptor and the
    // destructor can close it unconditionally.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            fail(std::string("the C library cannot convert from ") + from + " to " + to);
    }
    // A copy would share the descriptor, and it would be closed twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() { iconv_close(cd_); }

    // Converts the whole input and flushes what the converter holds back
    // (some decoders wait for a combining character that may follow).
    Result run(std::string_view input) {
        // Clears the state left by the previous call. The builders try many invalid and incomplete
        // sequences on purpose, and none of them may influence the next.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::array<char, kConvertBuffer> buffer{};
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            // Saved at once, before another library call can change errno. EINVAL marks a
            // truncated sequence, and anything other than E2BIG is reported as invalid.
            const int error = errno;
            if (error == EINVAL) return {kIncomplete, {}};
            if (error == E2BIG) fail("a single character converted to more than a buffer");
            return {kInvalid, {}};
        }
        // Writes after the converted bytes in the same buffer. For the mixed EBCDIC code sets this
        // adds the closing shift-in, which makes a double-byte character come out as the four
        // bytes that build_ebcdic_dbcs expects.
        if (iconv(cd_, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
            return {kInvalid, {}};
        return {kOk, std::string(buffer.data(), static_cast<std::size_t>(out - buffer.data()))};
    }

 private:
    iconv_t cd_;
};

// Decoding of byte sequences of one code set into single BMP characters.
class Decoder {
 public:
    // Naming the byte order keeps the converter from writing a byte-order mark, so one character
    // is exactly 4 bytes. The memcpy into a uint32_t then reads it correctly on a little-endian
    // machine.
    explicit Decoder(const char* codeset) : iconv_("UCS-4LE", codeset) {}

    struct Outcome {
        Iconv::Status status;
        std::uint16_t value;  // kNone unless the sequence is exactly one BMP character
    };

    // The one code point a sequence decodes to (beyond the BMP too), if any.
    std::optional<std::uint32_t> code_point(std::string_view bytes) {
        const Iconv::Result r = iconv_.run(bytes);
        if (r.status != Iconv::kOk || r.output.size() != 4) return std::nullopt;
        std::uint32_t c;
        std::memcpy(&c, r.output.data(), sizeof c);
        return c;
    }

    Outcome decode(std::string_view bytes) {
        const Iconv::Result r = iconv_.run(bytes);
        if (r.status != Iconv::kOk) return {r.status, kNone};
        // The status stays kOk although there is no value: the sequence is complete but gives,
        // say, two characters (8 bytes). Builders need that difference, because a complete
        // sequence must not be taken for a lead byte.
        if (r.output.size() != 4) return {Iconv::kOk, kNone};
        std::uint32_t c;
        std::memcpy(&c, r.output.data(), sizeof c);
        // Drops U+FFFF, everything beyond the BMP and surrogates, since a 16-bit entry cannot hold
        // them or would confuse them with kNone.
        if (c >= kNone || is_surrogate(c)) return {Iconv::kOk, kNone};
        return {Iconv::kOk, static_cast<std::uint16_t>(c)};
    }

 private:
    Iconv iconv_;
};

// Encoding of BMP characters into one code set; none when unmappable.
class Encoder {
 public:
    explicit Encoder(const char* codeset) : iconv_(codeset, "UCS-4LE") {}

    std::optional<std::string> encode(char32_t c) {
        const auto value = static_cast<std::uint32_t>(c);
        char in[sizeof value];
        std::memcpy(in, &value, sizeof value);
        Iconv::Result r = iconv_.run(std::string_view(in, sizeof in));
        // A conversion that succeeds without output counts as unmapped, so an encoding handed to
        // the builders has at least one byte.
        if (r.status != Iconv::kOk || r.output.empty()) return std::nullopt;
        return std::move(r.output);
    }

 private:
    Iconv iconv_;
};

// Keeps zero bytes: bytes({b, 0}) has length 2, where a string built from a C literal would stop
// before the zero.
std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// The mapping area: blocks addressed by 4-byte (rows, nodes) or 16-byte
// (prefix records) unit numbers, identical blocks stored once.
class Area {
 public:
    // The name serves only to identify the table in the failure message.
    explicit Area(std::string name) : name_(std::move(name)) {}

    // Returns the block's offset divided by unit. With 4-byte units the first 512-byte row gets
    // number 0 and the next different one 128. Rows that map nothing are identical, so they cost
    // space only once.
    std::uint16_t add(const std::vector<std::uint8_t>& block, std::size_t unit = kRowUnit) {
        // Each unit needs its own map, because the same offset has a different number in each:
        // offset 64 is row number 16 but prefix number 4.
        auto& seen = unit == kRowUnit ? rows_ : prefixes_;
        if (auto it = seen.find(block); it != seen.end()) return it->second;
        while (data_.size() % unit != 0) data_.push_back(0);
        // Computed after the padding, so the division is exact. Only the start of a block has to
        // be addressable: in 4-byte units the last possible start is 0xFFFE * 4 = 262136.
        const std::size_t number = data_.size() / unit;
        if (number > kMaxNumber)
            fail(name_ + ": the mapping area outgrows 16-bit " +
                 (unit == kRowUnit ? "row numbers" : "prefix numbers"));
        data_.insert(data_.end(), block.begin(), block.end());
        const auto n = static_cast<std::uint16_t>(number);
        seen.emplace(block, n);
        return n;
    }

    const std::vector<std::uint8_t>& data() const { return data_; }

 private:
    std::string name_;
    std::vector<std::uint8_t> data_;
    std::map<std::vector<std::uint8_t>, std::uint16_t> rows_;
    std::map<std::vector<std::uint8_t>, std::uint16_t> prefixes_;
};

std::vector<std::uint8_t> words(const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> block(values.size() * 2);
    std::memcpy(block.data(), values.data(), block.size());
    return block;
}

struct TableDef {
    const char* canonical;  // file name and header name
    const char* iconv;      // the C library's name for it
    std::uint16_t type;
};

// Builds one table file: the header image, followed by the mapping area that its row numbers point
// into. The builders fill both and are not made to run twice on the same object, so main uses a
// fresh writer for each table.
class TableWriter {
 public:
    explicit TableWriter(const TableDef& def)
        : def_(def), image_(kHeaderSize, 0), area_(def.canonical) {
        // Leaves at least one byte of the name field at zero, which ends the name.
        if (std::strlen(def.canonical) >= kNameSize) fail("table name too long");
        // The area's position is fixed here, so a builder that uses the area must not lengthen
        // image_. build_gb18030 does lengthen it, but adds nothing to the area.
        put32(image_, kOffArea, static_cast<std::uint32_t>(kHeaderSize));
        std::memcpy(&image_[kOffSignature], kSignature, kSignatureSize);
        std::memcpy(&image_[kOffName], def.canonical, std::strlen(def.canonical));
        put16(image_, kOffType, def.type);
        if (def.type == kTypeEbcdicSbcs) put16(image_, kOffSubtype, kSubtypeEbcdicSbcs);
        put16(image_, kOffSubUcs, kSubUcs);
        // Must be set before build() runs, because build_sbcs fills its rows with this byte.
        image_[kOffSubByte] = ebcdic() ? kEbcdicSubByte : kSubByte;
    }

    std::vector<std::uint8_t> build() {
        Decoder decoder(def_.iconv);
        Encoder encoder(def_.iconv);
        switch (def_.type) {
            case kTypeSbcs:
                build_sbcs(decoder, encoder);
                break;
            case kTypeDbcs:
                build_dbcs(decoder, encoder);
                break;
            case kTypeMbcs:
                build_mbcs(decoder, encoder);
                break;
            case kTypeEbcdicSbcs:
                build_sbcs(decoder, encoder);
                break;
            case kTypeEbcdicDbcs:
                check_invariants(encoder);
                build_ebcdic_dbcs(decoder, encoder);
                break;
            case kTypeGb18030:
                build_gb18030(decoder, encoder);
                break;
            default:
                fail("unknown table type");
        }
        // The area is appended only now, when no more blocks will come. Its numbers count from its
        // own start, so they stay valid wherever it lands in the file.
        std::vector<std::uint8_t> file = image_;
        file.insert(file.end(), area_.data().begin(), area_.data().end());
        return file;
    }

 private:
    // Encoding starts here: the character's high byte picks one of 256 row numbers and its low
    // byte the entry in that row. U+20AC uses row 0x20, entry 0xAC.
    void set_from_ucs_row(unsigned high, std::uint16_t row) {
        put16(image_, kOffFromUcsRows + 2 * high, row);
    }
    // What the value means depends on the builder: a character for single-byte sets, a row number
    // for double-byte sets, and for multi-byte sets a character or a node number according to the
    // byte's class.
    void set_to_ucs(unsigned b, std::uint16_t value) { put16(image_, kOffToUcs + 2 * b, value); }

    bool ebcdic() const { return def_.type == kTypeEbcdicSbcs || def_.type == kTypeEbcdicDbcs; }

    // Calls fn(c, bytes or none) for every BMP character of one high byte;
    // below 0x80 every code set here but the EBCDIC ones is ASCII.
    template <class Fn>
    void each_encoding(Encoder& encoder, unsigned high, Fn fn) {
        for (unsigned low = 0; low < 256; ++low) {
            const char32_t c = (high << 8) | low;
            if (c < 0x80 && !ebcdic()) {
                fn(low, std::optional<std::string>(std::string(1, static_cast<char>(c))));
            } else if (is_surrogate(c) || c == kNone) {
                fn(low, std::optional<std::string>());
            } else {
                fn(low, encoder.encode(c));
            }
        }
    }

    // Decoding needs one character per byte and encoding one 256-byte row per high byte. In
    // ISO-8859-15 the byte 0xA4 decodes to U+20AC, and entry 0xAC of row 0x20 holds 0xA4 in
    // return.
    void build_sbcs(Decoder& decoder, Encoder& encoder) {
        for (unsigned b = 0; b < 256; ++b) {
            set_to_ucs(b, b < 0x80 && !ebcdic()
                              ? static_cast<std::uint16_t>(b)
                              : decoder.decode(std::string(1, static_cast<char>(b))).value);
        }
        for (unsigned high = 0; high < 256; ++high) {
            // A row of single bytes has no spare value for "unmapped", so the substitute byte
            // stands there from the start. Characters that iconv encodes as two or more bytes keep
            // it as well.
            std::vector<std::uint8_t> row(256, image_[kOffSubByte]);
            each_encoding(encoder, high, [&](unsigned low, const std::optional<std::string>& e) {
                if (e && e->size() == 1) row[low] = static_cast<std::uint8_t>((*e)[0]);
            });
            set_from_ucs_row(high, area_.add(row));
        }
    }

    // Tries each byte alone to class it as single, lead or invalid, then each lead with all 256
    // second bytes. Decoding goes through a row per lead byte, with the single bytes collected in
    // a row of their own.
    void build_dbcs(Decoder& decoder, Encoder& encoder) {
        std::vector<std::uint16_t> singles(256, kNone);
        std::array<std::uint16_t, 256> leadRows{};
        // Every byte that is not a lead points to this row, so a lookup through it finds only
        // kNone.
        const std::uint16_t empty = area_.add(words(std::vector<std::uint16_t>(256, kNone)));
        leadRows.fill(empty);
        for (unsigned b = 0; b < 256; ++b) {
            if (b < 0x80) {
                singles[b] = static_cast<std::uint16_t>(b);
                image_[kOffClasses + b] = kDbcsSingle;
                continue;
            }
            const Decoder::Outcome one = decoder.decode(std::string(1, static_cast<char>(b)));
            if (one.status == Iconv::kOk) {
                singles[b] = one.value;
                image_[kOffClasses + b] = kDbcsSingle;
            } else if (one.status == Iconv::kIncomplete) {
                // The converter asked for more input, so this byte starts a pair. In CP932, by
                // contrast, 0xB6 alone is already U+FF76 and stays a single byte.
                image_[kOffClasses + b] = kDbcsLead;
                std::vector<std::uint16_t> row(256, kNone);
                for (unsigned t = 0; t < 256; ++t) {
                    const Decoder::Outcome pair = decoder.decode(bytes({b, t}));
                    if (pair.status == Iconv::kIncomplete)
                        fail(std::string(def_.canonical) + " has sequences longer than two bytes");
                    row[t] = pair.value;
                }
                leadRows[b] = area_.add(words(row));
            } else {
                image_[kOffClasses + b] = kDbcsInvalid;
            }
        }
        // Slot 0 is free for the single bytes because byte 0 is itself a single byte and can never
        // be a lead.
        leadRows[0] = area_.add(words(singles));
        for (unsigned b = 0; b < 256; ++b) set_to_ucs(b, leadRows[b]);

        // Longer encodings do not fit a double-byte table: unmapped.
        build_pair_encoding(encoder, [&](const std::string& e) -> std::optional<std::uint16_t> {
            if (e.size() != 2) return std::nullopt;
            const std::uint16_t code = pair_code(e, 0);
            // The encoding rows keep single bytes and pairs in the same 16-bit entry and tell them
            // apart by size. A pair code up to 0xFF would read as a single byte, and one equal to
            // kNone as unmapped.
            if (code <= 0xFF || code == kNone)
                fail(std::string(def_.canonical) + ": a two-byte code the table cannot hold");
            return code;
        });
    }

    static std::uint16_t pair_code(const std::string& e, std::size_t at) {
        // The bytes are made unsigned first, since a negative char would smear its sign over the
        // high byte. 0x93 followed by 0xFA gives 0x93FA.
        return static_cast<std::uint16_t>((static_cast<std::uint8_t>(e[at]) << 8) |
                                          static_cast<std::uint8_t>(e[at + 1]));
    }

    // The encoding rows of the double-byte kinds: a single byte as itself, a
    // pair (found in iconv's bytes by `pair`) high byte first.
    template <class Pair>
    void build_pair_encoding(Encoder& encoder, Pair pair) {
        for (unsigned high = 0; high < 256; ++high) {
            // Unlike the single-byte rows, these can mark an unmapped character with kNone. It
            // also remains where `pair` refuses an encoding.
            std::vector<std::uint16_t> row(256, kNone);
            each_encoding(encoder, high, [&](unsigned low, const std::optional<std::string>& e) {
                if (!e) return;
                if (e->size() == 1) {
                    row[low] = static_cast<std::uint8_t>((*e)[0]);
                } else if (const std::optional<std::uint16_t> code = pair(*e)) {
                    row[low] = *code;
                }
            });
            set_from_ucs_row(high, area_.add(words(row)));
        }
    }

    // One tree node: count, first byte value, entries; empty when nothing maps.
    std::uint16_t add_node(const std::vector<std::uint16_t>& entries) {
        // 256 lies outside the byte range and means that no entry has been found yet.
        unsigned first = 256;
        unsigned last = 0;
        for (unsigned i = 0; i < 256; ++i) {
            if (entries[i] == kNone) continue;
            if (first == 256) first = i;
            last = i;
        }
        std::vector<std::uint16_t> node{0, 0};
        if (first != 256) {
            // Only the span from the first to the last mapped byte is stored, with kNone in its
            // gaps. Entries from 0xA1 to 0xFE give count 94 and first 161, so the node takes 96
            // words instead of 256.
            node[0] = static_cast<std::uint16_t>(last - first + 1);
            node[1] = static_cast<std::uint16_t>(first);
            node.insert(node.end(), entries.begin() + first, entries.begin() + last + 1);
        }
        return area_.add(words(node));
    }

    void build_mbcs(Decoder& decoder, Encoder& encoder) {
        // Encoding first: the few prefix records go to the start of the area
        // so that the rows and nodes after them keep their numbers small.
        std::vector<std::vector<std::uint16_t>> rows(256, std::vector<std::uint16_t>(512, kNone));
        for (unsigned high = 0; high < 256; ++high) {
            each_encoding(encoder, high, [&](unsigned low, const std::optional<std::string>& e) {
                std::uint16_t* entry = &rows[high][2 * low];
                if (!e) return;
                const std::size_t n = e->size();
                if (n == 1) {
                    // This 0 does not identify a single byte, because the first prefix record also
                    // gets number 0. Only the second word does: it is at most 0xFF here and must
                    // be larger for longer encodings.
                    entry[0] = 0;
                    entry[1] = static_cast<std::uint8_t>((*e)[0]);
                    return;
                }
                if (n > kMaxPrefix + 2) return;  // too long for a prefix record: unmapped
                // The record holds the bytes before the last two and their count. In EUC-JP, 8F A2
                // AF gives the prefix 8F, count 1 and code 0xA2AF; a two-byte encoding gets an
                // empty prefix with count 0. Repeated prefixes share one record in the area.
                std::vector<std::uint8_t> record(kPrefixUnit, 0);
                std::memcpy(record.data(), e->data(), n - 2);
                put16(record, kOffPrefixCount, static_cast<std::uint16_t>(n - 2));
                const auto code =
                    static_cast<std::uint16_t>((static_cast<std::uint8_t>((*e)[n - 2]) << 8) |
                                               static_cast<std::uint8_t>((*e)[n - 1]));
                // Such a code would be indistinguishable from a single byte, as the first word
                // cannot settle it.
                if (code <= 0xFF)
                    fail(std::string(def_.canonical) + ": a code the table cannot hold");
                entry[0] = area_.add(record, kPrefixUnit);
                entry[1] = code;
            });
        }

        // Decoding: a byte's class is the length of the sequence it starts,
        // found from where the C library asks for more input.
        for (unsigned b = 0; b < 256; ++b) {
            if (b < 0x80) {
                image_[kOffClasses + b] = 1;
                set_to_ucs(b, static_cast<std::uint16_t>(b));
                continue;
            }
            const Decoder::Outcome one = decoder.decode(std::string(1, static_cast<char>(b)));
            if (one.status == Iconv::kOk) {
                image_[kOffClasses + b] = 1;
                set_to_ucs(b, one.value);
                continue;
            }
            if (one.status == Iconv::kInvalid) {
                image_[kOffClasses + b] = kMbcsInvalid;
                set_to_ucs(b, kNone);
                continue;
            }
            // The byte begins a longer sequence. All second bytes are tried before anything is
            // stored, because one that still wants more input changes the meaning of the whole
            // node: its entries become node numbers instead of characters.
            std::vector<Decoder::Outcome> pairs;
            bool longer = false;
            for (unsigned t = 0; t < 256; ++t) {
                pairs.push_back(decoder.decode(bytes({b, t})));
                longer = longer || pairs.back().status == Iconv::kIncomplete;
            }
            std::vector<std::uint16_t> entries(256, kNone);
            for (unsigned t = 0; t < 256; ++t) {
                if (!longer) {
                    entries[t] = pairs[t].value;
                    continue;
                }
                // Under a three-byte lead an entry can only name a further node, so a sequence
                // that already ends after two bytes is left unmapped.
                if (pairs[t].status != Iconv::kIncomplete) continue;
                std::vector<std::uint16_t> leaves(256, kNone);
                bool any = false;
                for (unsigned u = 0; u < 256; ++u) {
                    const Decoder::Outcome triple = decoder.decode(bytes({b, t, u}));
                    if (triple.status == Iconv::kIncomplete)
                        fail(std::string(def_.canonical) +
                             " has sequences longer than three bytes");
                    leaves[u] = triple.value;
                    any = any || triple.value != kNone;
                }
                // Leaf nodes are added before the node that lists them, since their numbers are
                // its entries. A second byte under which nothing maps keeps kNone and costs no
                // node.
                if (any) entries[t] = add_node(leaves);
            }
            // The class gives the depth of the tree as well as the sequence length: 2 means that
            // the node's entries are characters, 3 that they lead to leaf nodes.
            image_[kOffClasses + b] = longer ? 3 : 2;
            set_to_ucs(b, add_node(entries));
        }

        for (unsigned high = 0; high < 256; ++high)
            set_from_ucs_row(high, area_.add(words(rows[high])));
    }

    // The library converts the characters that EBCDIC code sets share
    // (letters, digits, common punctuation, controls) through its own
    // tables, after code page 037: a code page that puts one of them
    // elsewhere would read and write it wrongly.
    void check_invariants(Encoder& encoder) {
        Encoder reference("IBM037");
        auto invariant = [](char32_t c) {
            return c < 0x20 || c == 0x7F || c == ' ' || (c >= 0x25 && c <= 0x2F) ||
                   (c >= '0' && c <= '9') || (c >= 0x3A && c <= 0x3F) || (c >= 'A' && c <= 'Z') ||
                   c == '_' || (c >= 'a' && c <= 'z');
        };
        for (char32_t c = 0; c < 0x80; ++c) {
            // The two shift bytes switch between single and double bytes in these code sets and do
            // not stand for characters, so they are not compared.
            if (!invariant(c) || c == kShiftOut || c == kShiftIn) continue;
            if (encoder.encode(c) != reference.encode(c))
                fail(std::string(def_.canonical) + " puts U+" + std::to_string(c) +
                     " elsewhere than code page 037");
        }
    }

    // EBCDIC double-byte: row 0 holds the single bytes, the row of each lead
    // byte its pairs (read between a shift-out and a shift-in); the encoding
    // rows hold single bytes and pairs (above 0xFF, high byte first).
    void build_ebcdic_dbcs(Decoder& decoder, Encoder& encoder) {
        std::vector<std::uint16_t> singles(256, kNone);
        for (unsigned b = 0; b < 256; ++b) {
            // Fed to the decoder alone, these would change its state and not give a character.
            // Their entries stay kNone.
            if (b == kShiftOut || b == kShiftIn) continue;
            singles[b] = decoder.decode(std::string(1, static_cast<char>(b))).value;
        }
        const std::uint16_t empty = area_.add(words(std::vector<std::uint16_t>(256, kNone)));
        for (unsigned b = 0; b < 256; ++b) set_to_ucs(b, empty);
        // Overwrites the empty row in slot 0, so it has to follow the loop above. The slot is free
        // because lead bytes start at 0x40.
        set_to_ucs(0, area_.add(words(singles)));
        // The same byte value can be a single byte outside a shifted stretch and a lead inside
        // one. The class therefore says only how it is read inside, and it is set for the whole
        // range even where a row maps nothing.
        for (unsigned lead = 0x40; lead < 0xFF; ++lead) {
            std::vector<std::uint16_t> row(256, kNone);
            for (unsigned trail = 0x40; trail < 0xFF; ++trail)
                row[trail] = decoder.decode(bytes({kShiftOut, lead, trail, kShiftIn})).value;
            set_to_ucs(lead, area_.add(words(row)));
            image_[kOffClasses + lead] = kDbcsLead;
        }
        // A pair comes between a shift-out and a shift-in; anything else
        // (several characters' worth) is unmapped.
        build_pair_encoding(encoder, [](const std::string& e) -> std::optional<std::uint16_t> {
            // The final shift-in comes from the flush in Iconv::run. The bytes 0E 40 40 0F yield
            // the pair code 0x4040, read from position 1.
            if (e.size() != 4 || static_cast<std::uint8_t>(e[0]) != kShiftOut ||
                static_cast<std::uint8_t>(e[3]) != kShiftIn)
                return std::nullopt;
            return pair_code(e, 1);
        });
    }

    // Covers the keys first to last, both included. value is the value of the first key for a
    // linear range, the position of the first key's entry for a list, and for a fixed range
    // finally the amount to add to the key.
    struct GbRange {
        std::uint16_t first, last, kind, value;
    };

    // Ranges over keys 0..values.size()-1 of one GB18030 direction: linear
    // runs, value lists, and (encoding) single bytes; keys without a value
    // are left uncovered.
    struct GbValue {
        enum Kind { kNoValue, kByte, kIndex } kind = kNoValue;
        std::uint32_t value = 0;
    };
    static void gb_ranges(const std::vector<GbValue>& keys, std::vector<GbRange>& ranges,
                          std::vector<std::uint16_t>& list, const std::string& what) {
        std::size_t k = 0;
        // Counts the keys from `from` on whose values rise by one with each key and whose kind
        // stays the same; the result is at least 1.
        auto run = [&](std::size_t from, GbValue::Kind kind) {
            std::size_t n = 1;
            while (from + n < keys.size() && keys[from + n].kind == kind &&
                   keys[from + n].value == keys[from].value + n)
                ++n;
            return n;
        };
        while (k < keys.size()) {
            const GbValue v = keys[k];
            if (v.kind == GbValue::kNoValue) {
                ++k;
                continue;
            }
            const std::size_t n = run(k, v.kind);
            // Byte runs become ranges whatever their length, because a list has no way to mark an
            // entry as a byte. Keys 10 to 73 with values 500 to 563 are 64 long and become one
            // linear range with value 500; one key fewer and they go into a list.
            if (v.kind == GbValue::kByte || n >= kGbMinLinearRun) {
                if (v.value > kMaxNumber) fail(what + ": a value outgrows 16 bits");
                ranges.push_back({static_cast<std::uint16_t>(k),
                                  static_cast<std::uint16_t>(k + n - 1),
                                  v.kind == GbValue::kByte ? kGbKindFixed : kGbKindLinear,
                                  static_cast<std::uint16_t>(v.value)});
                k += n;
                continue;
            }
            // Into a value list, extending the one just before when it ends here.
            if (ranges.empty() || ranges.back().kind != kGbKindList ||
                ranges.back().last + 1u != k) {
                if (list.size() > kMaxNumber) fail(what + ": the value list outgrows 16 bits");
                // The list's size is taken before the value is pushed, so it is the position of
                // this first entry. A list range must have no gaps, as an entry is found by the
                // key's distance from first; after a gap a new range starts.
                ranges.push_back({static_cast<std::uint16_t>(k), static_cast<std::uint16_t>(k),
                                  kGbKindList, static_cast<std::uint16_t>(list.size())});
            } else {
                ranges.back().last = static_cast<std::uint16_t>(k);
            }
            if (v.value > kMaxNumber) fail(what + ": a value outgrows 16 bits");
            list.push_back(static_cast<std::uint16_t>(v.value));
            // Advances by one key even when a short run was found. The next key sees the same run
            // one shorter, so it goes to the same list.
            ++k;
        }
    }

    // Per block of 512 keys, the first range that ends in it or later.
    static std::vector<std::uint16_t> gb_index(const std::vector<GbRange>& ranges) {
        std::vector<std::uint16_t> index(kGbIndexBlocks);
        std::size_t r = 0;
        for (std::size_t block = 0; block < kGbIndexBlocks; ++block) {
            while (r < ranges.size() && ranges[r].last < (block << kGbBlockShift)) ++r;
            index[block] = static_cast<std::uint16_t>(r);
        }
        return index;
    }

    // Numbers the sequences of two and four bytes without gaps in their byte order. It checks
    // nothing: the size must be 2 or 4 and each byte within its GB18030 range.
    static std::uint32_t gb_index_of(std::string_view seq) {
        const auto b = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<std::uint8_t>(seq[i]));
        };
        // Each lead byte has 191 places, for second bytes 0x40 to 0xFE, and the added 1 leaves
        // index 0 unused. So 81 40 is 1, 81 FE is 191 and 82 40 is 192.
        if (seq.size() == 2) return (b(0) - 0x81) * 191 + (b(1) - 0x40) + 1;
        // The digits have 126, 10, 126 and 10 values, like a number with mixed bases. 81 30 81 30
        // is the base itself, 81 30 82 30 lies 10 above it and 81 31 81 30 lies 1260 above it.
        return (((b(0) - 0x81) * 10 + (b(1) - 0x30)) * 126 + (b(2) - 0x81)) * 10 + (b(3) - 0x30) +
               kGbFourByteBase;
    }

    // GB18030: the section of ranges, indexes and value lists over the
    // linear index (decoding) and the code point (encoding), within the BMP.
    void build_gb18030(Decoder& decoder, Encoder& encoder) {
        // Indexed by the linear index. Sequences that do not decode to one BMP character keep
        // kNoValue and end up in no range.
        std::vector<GbValue> decoding(0xFFFF);  // linear indexes 0..0xFFFE
        for (unsigned lead = 0x81; lead < 0xFF; ++lead) {
            for (unsigned second = 0x40; second < 0xFF; ++second) {
                const std::string seq = bytes({lead, second});
                const std::uint16_t v = decoder.decode(seq).value;
                if (v != kNone) decoding[gb_index_of(seq)] = {GbValue::kIndex, v};
            }
        }
        for (unsigned b1 = 0x81; b1 < 0xFF; ++b1) {
            for (unsigned b2 = 0x30; b2 < 0x3A; ++b2) {
                for (unsigned b3 = 0x81; b3 < 0xFF; ++b3) {
                    for (unsigned b4 = 0x30; b4 < 0x3A; ++b4) {
                        const std::string seq = bytes({b1, b2, b3, b4});
                        const std::uint32_t i = gb_index_of(seq);
                        // Tested before decoding, because the four loops run through 1587600
                        // sequences and iconv need not be asked about those whose index lies
                        // outside the array.
                        if (i >= decoding.size()) continue;
                        const std::uint16_t v = decoder.decode(seq).value;
                        if (v != kNone) decoding[i] = {GbValue::kIndex, v};
                    }
                }
            }
        }
        // Indexed by code point, U+0000 to U+FFFF.
        std::vector<GbValue> encoding(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (is_surrogate(c)) continue;
            const std::optional<std::string> e = encoder.encode(c);
            if (!e) continue;
            if (e->size() == 1) {
                encoding[c] = {GbValue::kByte, static_cast<std::uint8_t>((*e)[0])};
            } else if (e->size() == 2 || e->size() == 4) {
                const std::uint32_t r = gb_index_of(*e);
                // Index 0 is never given to a sequence, so it would mean that the bytes lie
                // outside the expected ranges.
                if (r == 0 || r > kMaxNumber) fail("GB18030: an encoding the table cannot hold");
                encoding[c] = {GbValue::kIndex, r};
            }
        }
        // A fixed run's value is its first byte less its first key: 0 for ASCII.
        std::vector<GbRange> encRanges, decRanges;
        std::vector<std::uint16_t> encList, decList;
        gb_ranges(encoding, encRanges, encList, "GB18030 encoding");
        // gb_ranges stored the first byte itself. After the subtraction, key plus value modulo
        // 65536 gives the byte, even when the difference is negative.
        for (GbRange& r : encRanges)
            if (r.kind == kGbKindFixed) r.value = static_cast<std::uint16_t>(r.value - r.first);
        gb_ranges(decoding, decRanges, decList, "GB18030 decoding");
        // The decoding scan stops at a range beyond every index.
        decRanges.push_back({0xFFFF, 0xFFFF, kGbKindFixed, 0});

        // One array of 16-bit words takes all ranges, indexes and lists. The starts returned by
        // the two helpers count words from the beginning of this array, not bytes of the file.
        std::vector<std::uint16_t> array;
        auto put_ranges = [&](const std::vector<GbRange>& ranges) {
            const auto start = static_cast<std::uint32_t>(array.size());
            // Four words per range, in this order; after three ranges the next part starts at word
            // 12.
            for (const GbRange& r : ranges)
                array.insert(array.end(), {r.first, r.last, r.kind, r.value});
            return start;
        };
        auto put_words = [&](const std::vector<std::uint16_t>& values) {
            const auto start = static_cast<std::uint32_t>(array.size());
            array.insert(array.end(), values.begin(), values.end());
            return start;
        };
        std::vector<std::uint8_t> head(kGbHeadSize, 0);
        put32(head, kGbEncodeRanges, put_ranges(encRanges));
        put32(head, kGbEncodeIndex, put_words(gb_index(encRanges)));
        put32(head, kGbEncodeValues, put_words(encList));
        put32(head, kGbDecodeRanges, put_ranges(decRanges));
        // Built after the closing range was added, so every block has a range to point at: its
        // last key 0xFFFF is never below the start of a block.
        put32(head, kGbDecodeIndex, put_words(gb_index(decRanges)));
        put32(head, kGbDecodeValues, put_words(decList));

        const std::size_t section = image_.size();
        // Its offset is stored in a 16-bit header field. The head goes in first and the word array
        // directly after it.
        if (section > kMaxNumber) fail("GB18030: the section starts beyond 16-bit offsets");
        // Ensures that the zero byte ending the name still lies before kGbNameEnd.
        if (std::strlen(def_.canonical) + kOffName >= kGbNameEnd) fail("GB18030: name too long");
        put16(image_, kOffGbSection, static_cast<std::uint16_t>(section));
        image_.insert(image_.end(), head.begin(), head.end());
        const std::vector<std::uint8_t> data = words(array);
        image_.insert(image_.end(), data.begin(), data.end());
    }

    TableDef def_;
    // The header, to which build_gb18030 adds its section.
    std::vector<std::uint8_t> image_;
    Area area_;
};

// The type must suit the code set: build_dbcs stops at sequences longer than two bytes and
// build_mbcs at those longer than three. EUC-JP needs the multi-byte kind for its three-byte
// sequences.
constexpr TableDef kTables[] = {
    {"ASCII", "ASCII", kTypeSbcs},
    {"ISO88591", "ISO-8859-1", kTypeSbcs},
    {"ISO88592", "ISO-8859-2", kTypeSbcs},
    {"ISO88593", "ISO-8859-3", kTypeSbcs},
    {"ISO88594", "ISO-8859-4", kTypeSbcs},
    {"ISO88595", "ISO-8859-5", kTypeSbcs},
    {"ISO88596", "ISO-8859-6", kTypeSbcs},
    {"ISO88597", "ISO-8859-7", kTypeSbcs},
    {"ISO88598", "ISO-8859-8", kTypeSbcs},
    {"ISO88599", "ISO-8859-9", kTypeSbcs},
    {"ISO885910", "ISO-8859-10", kTypeSbcs},
    {"ISO885911", "ISO-8859-11", kTypeSbcs},
    {"ISO885913", "ISO-8859-13", kTypeSbcs},
    {"ISO885914", "ISO-8859-14", kTypeSbcs},
    {"ISO885915", "ISO-8859-15", kTypeSbcs},
    {"ISO885916", "ISO-8859-16", kTypeSbcs},
    {"CP1250", "CP1250", kTypeSbcs},
    {"CP1251", "CP1251", kTypeSbcs},
    {"CP1252", "CP1252", kTypeSbcs},
    {"CP1253", "CP1253", kTypeSbcs},
    {"CP1254", "CP1254", kTypeSbcs},
    {"CP1255", "CP1255", kTypeSbcs},
    {"CP1256", "CP1256", kTypeSbcs},
    {"CP1257", "CP1257", kTypeSbcs},
    {"CP1258", "CP1258", kTypeSbcs},
    {"CP932", "CP932", kTypeDbcs},
    {"EUCKR", "EUC-KR", kTypeDbcs},
    {"GBK", "GBK", kTypeDbcs},
    {"BIG5", "BIG5", kTypeDbcs},
    {"EUCJP", "EUC-JP", kTypeMbcs},
    {"CP037", "IBM037", kTypeEbcdicSbcs},
    {"CP1047", "IBM1047", kTypeEbcdicSbcs},
    {"CP939", "IBM939", kTypeEbcdicDbcs},
    {"CP937", "IBM937", kTypeEbcdicDbcs},
    {"GB18030", "GB18030", kTypeGb18030},
};

// Other canonical names of these code sets, among them the ones the C
// library's locales report, and the two fallback tables of initialisation.
struct Alias {
    const char* name;
    const char* table;
};
// Each second name must be the canonical name of a table above; nothing checks this. An alias must
// not share a table's name, since alias files are written later into the same directory and would
// replace the table.
constexpr Alias kAliases[] = {
    {"ANSIX341968", "ASCII"},  {"USASCII", "ASCII"},      {"LATIN1", "ISO88591"},
    {"SJIS", "CP932"},         {"SHIFTJIS", "CP932"},     {"WINDOWS31J", "CP932"},
    {"CP936", "GBK"},          {"GB2312", "GBK"},         {"EUCCN", "GBK"},
    {"WINDOWS1250", "CP1250"}, {"WINDOWS1251", "CP1251"}, {"WINDOWS1252", "CP1252"},
    {"WINDOWS1253", "CP1253"}, {"WINDOWS1254", "CP1254"}, {"WINDOWS1255", "CP1255"},
    {"WINDOWS1256", "CP1256"}, {"WINDOWS1257", "CP1257"}, {"WINDOWS1258", "CP1258"},
    {"DEFAULT", "ISO88591"},   {"OSDEFAULT", "ISO88591"}, {"IBM037", "CP037"},
    {"037", "CP037"},          {"IBM1047", "CP1047"},     {"1047", "CP1047"},
    {"IBM939", "CP939"},       {"939", "CP939"},          {"IBM937", "CP937"},
    {"937", "CP937"},
};

// Writes through a temporary file, so that a reader never sees half a table.
void write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    // The temporary file lies beside its target, so the rename stays within one file system and
    // replaces an older file in one step.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Closed before the test, so that an error in writing out the last buffered bytes is
        // noticed before the rename.
        out.close();
        if (!out) fail("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) fail("cannot rename " + temporary.string() + ": " + error.message());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkcodesets OUTPUT_DIRECTORY MANIFEST_FILE\n");
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::error_code error;
    // Returns false for a directory that already exists, so only the error code tells whether it
    // failed.
    std::filesystem::create_directories(directory, error);
    if (error) fail("cannot create " + directory.string() + ": " + error.message());

    std::string manifest;
    for (const TableDef& def : kTables) {
        const std::vector<std::uint8_t> image = TableWriter(def).build();
        write_file(directory / def.canonical, image.data(), image.size());
        manifest += std::string("table ") + def.canonical + " " + def.iconv + " " +
                    std::to_string(def.type) + "\n";
    }
    for (const Alias& alias : kAliases) {
        // An alias file holds just the table's name and a line feed: SJIS contains CP932.
        const std::string text = std::string(alias.table) + "\n";
        write_file(directory / alias.name, text.data(), text.size());
        manifest += std::string("alias ") + alias.name + " " + alias.table + "\n";
    }
    const std::filesystem::path manifestPath = argv[2];
    // A bare file name has an empty parent path, and there is no directory to create for it.
    if (manifestPath.has_parent_path()) {
        std::filesystem::create_directories(manifestPath.parent_path(), error);
        if (error) fail("cannot create " + manifestPath.parent_path().string());
    }
    // Written last, so a run that fails on a table or alias leaves no new manifest behind.
    write_file(manifestPath, manifest.data(), manifest.size());
    return 0;
}
