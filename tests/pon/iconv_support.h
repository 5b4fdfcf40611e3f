// Test support for the differential tests of the code-set tables against
// the C library's iconv: the build's manifest of generated tables, an iconv
// descriptor, and printing of byte and unit strings.
#pragma once

#include <errno.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pontest::iconv_support {

constexpr char16_t kSub = u'?';
constexpr std::uint16_t kNone = 0xFFFF;
// One Iconv::run result has to fit in this many bytes; a longer one makes iconv fail with E2BIG,
// which run() reports as kInvalid.
constexpr std::size_t kIconvBuffer = 64;
constexpr int kMaxReported = 8;  // mismatches shown per check

struct TableInfo {
    std::string name;   // canonical name: file and header name
    std::string iconv;  // the C library's name
    int type;
};
// GoogleTest finds this by argument-dependent lookup when it prints a test value, so it has to
// stay in the namespace of TableInfo.
inline void PrintTo(const TableInfo& t, std::ostream* os) {
    *os << t.name << " (iconv " << t.iconv << ", type " << t.type << ")";
}
struct AliasInfo {
    std::string name;
    std::string table;
};
struct Manifest {
    std::vector<TableInfo> tables;
    std::vector<AliasInfo> aliases;
};

// Parsed on the first call and kept for the rest of the run, so references into the vectors stay
// valid. A manifest that cannot be opened yields empty lists.
inline const Manifest& manifest() {
    static const Manifest m = [] {
        Manifest result;
        std::ifstream in(WEX_CODESET_MANIFEST);
        std::string line;
        // The first word of a line selects the record and the rest are its fields: "table A B 2"
        // gives name A, iconv name B and type 2. Lines with another first word, blank ones
        // included, are skipped.
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "table") {
                TableInfo t;
                fields >> t.name >> t.iconv >> t.type;
                result.tables.push_back(t);
            } else if (kind == "alias") {
                AliasInfo a;
                fields >> a.name >> a.table;
                result.aliases.push_back(a);
            }
        }
        return result;
    }();
    return m;
}

constexpr std::size_t kMaxShown = 24;  // units shown of a long text

inline std::string printable(std::string_view bytes) {
    std::string s;
    char hex[4];
    if (bytes.size() > kMaxShown) return printable(bytes.substr(0, kMaxShown)) + "... ";
    // Read as a signed char, 0xE9 would widen to a negative int and print as FFFFFFE9, cut short
    // by the buffer.
    for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", c);
        s += hex;
    }
    return s.empty() ? "(none)" : s;
}
inline std::string printable(std::u16string_view units) {
    std::string s;
    char hex[6];
    if (units.size() > kMaxShown) return printable(units.substr(0, kMaxShown)) + "... ";
    for (char16_t u : units) {
        std::snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(u));
        s += hex;
    }
    return s.empty() ? "(none)" : s;
}

// The longer forms put the high bits in the lead byte and six bits in each byte after it: 0x20AC
// gives 0xE0|2, 0x80|2 and 0x80|0x2C, that is E2 82 AC. Surrogate values are not filtered out.
inline void append_utf8(std::string& out, char32_t v) {
    if (v < 0x80) {
        out += static_cast<char>(v);
    } else if (v < 0x800) {
        out += static_cast<char>(0xC0 | (v >> 6));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        out += static_cast<char>(0xE0 | (v >> 12));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (v >> 18));
        out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (v & 0x3F));
    }
}
inline std::string to_utf8(std::u16string_view units) {
    std::string out;
    for (char16_t u : units) append_utf8(out, u);
    return out;
}

// One iconv descriptor, opened once and reset before every conversion.
class Iconv {
 public:
    enum Status { kOk, kIncomplete, kInvalid };
    struct Result {
        Status status;
        std::string output;
    };
    Iconv(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The whole input, then whatever the converter still holds back.
    Result run(std::string_view input) {
        // Null arguments return the descriptor to its initial state, so a shift state left by an
        // earlier conversion, even a failed one, cannot affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::array<char, kIconvBuffer> buffer{};
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        // A positive return counts irreversible conversions and is no failure. EINVAL means that
        // the input ends inside a character; other errors become kInvalid, and output written so
        // far is dropped.
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
            return {errno == EINVAL ? kIncomplete : kInvalid, {}};
        // out and outLeft carry on from the first call, so the flushed bytes land after the
        // converted text.
        if (iconv(cd_, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1))
            return {kInvalid, {}};
        return {kOk, std::string(buffer.data(), static_cast<std::size_t>(out - buffer.data()))};
    }

 private:
    iconv_t cd_;
};

}  // namespace pontest::iconv_support
