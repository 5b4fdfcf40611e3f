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

constexpr std::uint16_t kMaxNumber = 0xFFFE;  // kNone means "none" wherever a number is read
constexpr std::uint8_t kSubByte = '?';
constexpr std::uint16_t kSubUcs = '?';

constexpr std::uint16_t kTypeSbcs = PON_CS_SBCS;
constexpr std::uint16_t kTypeDbcs = PON_CS_DBCS;
constexpr std::uint16_t kTypeMbcs = PON_CS_MBCS;

constexpr std::uint8_t kDbcsInvalid = 0;

constexpr std::size_t kConvertBuffer = 64;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "mkcodesets: %s\n", message.c_str());
    std::exit(1);
}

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
    enum Status { kOk, kIncomplete, kInvalid };
    struct Result {
        Status status;
        std::string output;
    };

    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            fail(std::string("the C library cannot convert from ") + from + " to " + to);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() { iconv_close(cd_); }

    // Converts the whole input and flushes what the converter holds back
    // (some decoders wait for a combining character that may follow).
    Result run(std::string_view input) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::array<char, kConvertBuffer> buffer{};
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            const int error = errno;
            if (error == EINVAL) return {kIncomplete, {}};
            if (error == E2BIG) fail("a single character converted to more than a buffer");
            return {kInvalid, {}};
        }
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
    explicit Decoder(const char* codeset) : iconv_("UCS-4LE", codeset) {}

    struct Outcome {
        Iconv::Status status;
        std::uint16_t value;  // kNone unless the sequence is exactly one BMP character
    };

    Outcome decode(std::string_view bytes) {
        const Iconv::Result r = iconv_.run(bytes);
        if (r.status != Iconv::kOk) return {r.status, kNone};
        if (r.output.size() != 4) return {Iconv::kOk, kNone};
        std::uint32_t c;
        std::memcpy(&c, r.output.data(), sizeof c);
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
        if (r.status != Iconv::kOk || r.output.empty()) return std::nullopt;
        return std::move(r.output);
    }

 private:
    Iconv iconv_;
};

std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// The mapping area: blocks addressed by 4-byte (rows, nodes) or 16-byte
// (prefix records) unit numbers, identical blocks stored once.
class Area {
 public:
    explicit Area(std::string name) : name_(std::move(name)) {}

    std::uint16_t add(const std::vector<std::uint8_t>& block, std::size_t unit = kRowUnit) {
        auto& seen = unit == kRowUnit ? rows_ : prefixes_;
        if (auto it = seen.find(block); it != seen.end()) return it->second;
        while (data_.size() % unit != 0) data_.push_back(0);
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

class TableWriter {
 public:
    explicit TableWriter(const TableDef& def)
        : def_(def), image_(kHeaderSize, 0), area_(def.canonical) {
        if (std::strlen(def.canonical) >= kNameSize) fail("table name too long");
        put32(image_, kOffArea, static_cast<std::uint32_t>(kHeaderSize));
        std::memcpy(&image_[kOffSignature], kSignature, kSignatureSize);
        std::memcpy(&image_[kOffName], def.canonical, std::strlen(def.canonical));
        put16(image_, kOffType, def.type);
        put16(image_, kOffSubUcs, kSubUcs);
        image_[kOffSubByte] = kSubByte;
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
            default:
                fail("unknown table type");
        }
        std::vector<std::uint8_t> file = image_;
        file.insert(file.end(), area_.data().begin(), area_.data().end());
        return file;
    }

 private:
    void set_from_ucs_row(unsigned high, std::uint16_t row) {
        put16(image_, kOffFromUcsRows + 2 * high, row);
    }
    void set_to_ucs(unsigned b, std::uint16_t value) { put16(image_, kOffToUcs + 2 * b, value); }

    // Calls fn(c, bytes or none) for every BMP character of one high byte;
    // below 0x80 every code set here is ASCII.
    template <class Fn>
    void each_encoding(Encoder& encoder, unsigned high, Fn fn) {
        for (unsigned low = 0; low < 256; ++low) {
            const char32_t c = (high << 8) | low;
            if (c < 0x80) {
                fn(low, std::optional<std::string>(std::string(1, static_cast<char>(c))));
            } else if (is_surrogate(c) || c == kNone) {
                fn(low, std::optional<std::string>());
            } else {
                fn(low, encoder.encode(c));
            }
        }
    }

    void build_sbcs(Decoder& decoder, Encoder& encoder) {
        for (unsigned b = 0; b < 256; ++b) {
            set_to_ucs(b, b < 0x80 ? static_cast<std::uint16_t>(b)
                                   : decoder.decode(std::string(1, static_cast<char>(b))).value);
        }
        for (unsigned high = 0; high < 256; ++high) {
            std::vector<std::uint8_t> row(256, kSubByte);
            each_encoding(encoder, high, [&](unsigned low, const std::optional<std::string>& e) {
                if (e && e->size() == 1) row[low] = static_cast<std::uint8_t>((*e)[0]);
            });
            set_from_ucs_row(high, area_.add(row));
        }
    }

    void build_dbcs(Decoder& decoder, Encoder& encoder) {
        std::vector<std::uint16_t> singles(256, kNone);
        std::array<std::uint16_t, 256> leadRows{};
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
        leadRows[0] = area_.add(words(singles));
        for (unsigned b = 0; b < 256; ++b) set_to_ucs(b, leadRows[b]);

        for (unsigned high = 0; high < 256; ++high) {
            std::vector<std::uint16_t> row(256, kNone);
            each_encoding(encoder, high, [&](unsigned low, const std::optional<std::string>& e) {
                if (!e) return;
                if (e->size() == 1) {
                    row[low] = static_cast<std::uint8_t>((*e)[0]);
                } else if (e->size() == 2) {
                    const auto code =
                        static_cast<std::uint16_t>((static_cast<std::uint8_t>((*e)[0]) << 8) |
                                                   static_cast<std::uint8_t>((*e)[1]));
                    if (code <= 0xFF || code == kNone)
                        fail(std::string(def_.canonical) +
                             ": a two-byte code the table cannot hold");
                    row[low] = code;
                }
                // Longer encodings do not fit a double-byte table: unmapped.
            });
            set_from_ucs_row(high, area_.add(words(row)));
        }
    }

    // One tree node: count, first byte value, entries; empty when nothing maps.
    std::uint16_t add_node(const std::vector<std::uint16_t>& entries) {
        unsigned first = 256;
        unsigned last = 0;
        for (unsigned i = 0; i < 256; ++i) {
            if (entries[i] == kNone) continue;
            if (first == 256) first = i;
            last = i;
        }
        std::vector<std::uint16_t> node{0, 0};
        if (first != 256) {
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
                    entry[0] = 0;
                    entry[1] = static_cast<std::uint8_t>((*e)[0]);
                    return;
                }
                if (n > kMaxPrefix + 2) return;  // too long for a prefix record: unmapped
                std::vector<std::uint8_t> record(kPrefixUnit, 0);
                std::memcpy(record.data(), e->data(), n - 2);
                put16(record, kOffPrefixCount, static_cast<std::uint16_t>(n - 2));
                const auto code =
                    static_cast<std::uint16_t>((static_cast<std::uint8_t>((*e)[n - 2]) << 8) |
                                               static_cast<std::uint8_t>((*e)[n - 1]));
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
                if (any) entries[t] = add_node(leaves);
            }
            image_[kOffClasses + b] = longer ? 3 : 2;
            set_to_ucs(b, add_node(entries));
        }

        for (unsigned high = 0; high < 256; ++high)
            set_from_ucs_row(high, area_.add(words(rows[high])));
    }

    TableDef def_;
    std::vector<std::uint8_t> image_;
    Area area_;
};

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
};

// Other canonical names of these code sets, among them the ones the C
// library's locales report, and the two fallback tables of initialisation.
struct Alias {
    const char* name;
    const char* table;
};
constexpr Alias kAliases[] = {
    {"ANSIX341968", "ASCII"},  {"USASCII", "ASCII"},      {"LATIN1", "ISO88591"},
    {"SJIS", "CP932"},         {"SHIFTJIS", "CP932"},     {"WINDOWS31J", "CP932"},
    {"CP936", "GBK"},          {"GB2312", "GBK"},         {"EUCCN", "GBK"},
    {"WINDOWS1250", "CP1250"}, {"WINDOWS1251", "CP1251"}, {"WINDOWS1252", "CP1252"},
    {"WINDOWS1253", "CP1253"}, {"WINDOWS1254", "CP1254"}, {"WINDOWS1255", "CP1255"},
    {"WINDOWS1256", "CP1256"}, {"WINDOWS1257", "CP1257"}, {"WINDOWS1258", "CP1258"},
    {"DEFAULT", "ISO88591"},   {"OSDEFAULT", "ISO88591"},
};

// Writes through a temporary file, so that a reader never sees half a table.
void write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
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
        const std::string text = std::string(alias.table) + "\n";
        write_file(directory / alias.name, text.data(), text.size());
        manifest += std::string("alias ") + alias.name + " " + alias.table + "\n";
    }
    const std::filesystem::path manifestPath = argv[2];
    if (manifestPath.has_parent_path()) {
        std::filesystem::create_directories(manifestPath.parent_path(), error);
        if (error) fail("cannot create " + manifestPath.parent_path().string());
    }
    write_file(manifestPath, manifest.data(), manifest.size());
    return 0;
}
