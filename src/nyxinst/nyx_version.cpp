// Versions: parsing, comparison and text form; build dates as numbers.
#include "nyxinst/nyx_version.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>

namespace wex::nyxinst {

namespace {

// Parses versions of up to five numbers, orders them, writes them as text and turns build dates
// into numbers that can be compared. parseVersionString fills the NyxVersion that compare and
// getVersionString work on, while convertBuildDate stands on its own. Nothing is shared between
// calls; unusable input gives -1 from the parser and 0 from the date.
bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int NyxVersion::compare(const NyxVersion& other) const {
    const std::array<std::int32_t, 5> mine = {major, minor, release, build, fifth};
    const std::array<std::int32_t, 5> theirs = {other.major, other.minor, other.release,
                                                other.build, other.fifth};
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // Subtracting in 64 bits cannot overflow, even for fields at opposite ends of their range.
        const std::int64_t difference = std::int64_t{mine[i]} - theirs[i];
        if (difference == 0) continue;
        // Fields far apart still compare by sign.
        constexpr std::int64_t kMax = std::numeric_limits<int>::max();
        return static_cast<int>(difference > kMax ? kMax : difference < -kMax ? -kMax : difference);
    }
    return 0;
}

int parseVersionString(const char* text, NyxVersion* out) {
    if (text == nullptr) return -1;
    std::array<std::int32_t, 5> fields{};
    const char* p = text;
    while (isBlank(*p)) ++p;
    std::size_t field = 0;
    while (isDigit(*p)) {
        // A sixth number is an error, while missing ones stay 0: "2.1" reads as 2.1.0.0.0, and
        // blank text as all zeros.
        if (field == fields.size()) return -1;
        std::int64_t value = 0;
        for (; isDigit(*p); ++p) {
            value = value * 10 + (*p - '0');
            if (value > std::numeric_limits<std::int32_t>::max()) return -1;
        }
        fields[field++] = static_cast<std::int32_t>(value);
        if (*p != '.') break;
        ++p;
    }
    while (isBlank(*p)) ++p;
    if (*p != '\0') return -1;
    // The target is written only on success, so a failed parse leaves it unchanged.
    if (out != nullptr) *out = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    return 0;
}

std::string getVersionString(const NyxVersion& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.release) + "." + std::to_string(version.build);
    if (version.fifth >= 1) text += "." + std::to_string(version.fifth);
    return text;
}

int convertBuildDate(std::string_view text) {
    if (text.size() != 8 || text[2] != '/' || text[5] != '/') return 0;
    int number = 0;
    for (const std::size_t at : {0u, 3u, 6u}) {
        // Each part counts by its leading digits, as a plain number reading does.
        int part = 0;
        for (std::size_t i = at; i < at + 2 && isDigit(text[i]); ++i)
            part = part * 10 + (text[i] - '0');
        // The first part weighs most: "05/06/07" grows from 5 to 506 to 50607.
        number = number * 100 + part;
    }
    return number >= 1 ? number : 0;
}

}  // namespace wex::nyxinst
