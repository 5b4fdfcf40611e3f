// Key=value property files: createPropList over the input as a file (with a
// writeProps round trip), parseln and parselnStrict over each of its lines,
// and the shared log.properties lookup of the common log directory.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/common_log_dir.h"
#include "common/prop_file.h"
#include "fuzz_support.h"
#include "wex/unique_file.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(PropList* list) {
    Pairs out;
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p)) {
        const auto* e = static_cast<const PropEntry*>(p);
        FUZZ_CHECK(e->key != nullptr && e->value != nullptr);
        out.emplace_back(e->key, e->value);
    }
    return out;
}

bool quoteOrBlank(char c) {
    return c == '"' || c == ' ' || c == '\t';
}

bool printable(char c) {
    return c > ' ' && c < 0x7f;
}

// What a parsed key and value may look like.
void checkPair(std::string_view key, std::string_view value) {
    FUZZ_CHECK(key.find_first_of("#\n") == std::string_view::npos);
    FUZZ_CHECK(value.find_first_of("#\n") == std::string_view::npos);
    if (!value.empty()) FUZZ_CHECK(!quoteOrBlank(value.front()) && !quoteOrBlank(value.back()));
}

// Whether writing the pair and reading it back must give it again: its ends
// are no white space the reader would trim, and no quote sits where the
// reader's quote test looks.
bool survivesRoundTrip(const std::string& key, const std::string& value) {
    if (key.find('\r') != std::string::npos || value.find('\r') != std::string::npos) return false;
    for (const std::string* text : {&key, &value}) {
        if (!text->empty() && (!printable(text->front()) || !printable(text->back()))) return false;
    }
    return value.size() <= 511 || value[510] != '"';
}

// A line on an exactly sized copy, so that an overrun is caught.
class LineCopy {
 public:
    explicit LineCopy(std::string_view line) : bytes_(line.begin(), line.end()) {
        bytes_.push_back('\0');
    }
    char* data() { return bytes_.data(); }
    // p points at a text that ends inside the copy.
    bool holds(const char* p) const {
        const char* begin = bytes_.data();
        const char* end = begin + bytes_.size();
        return p >= begin && p < end &&
               std::memchr(p, '\0', static_cast<std::size_t>(end - p)) != nullptr;
    }

 private:
    std::vector<char> bytes_;
};

struct LineResult {
    bool entry;
    bool bad;
};

// One line through both line rules.
LineResult parseLine(std::string_view line) {
    LineCopy lenient(line);
    char* key = nullptr;
    char* value = nullptr;
    const int rc = parseln(lenient.data(), &key, &value);
    FUZZ_CHECK(rc == PROP_OK || rc == PROP_BAD_LINE);
    FUZZ_CHECK((key == nullptr) == (value == nullptr));
    std::optional<Pairs::value_type> pair;
    if (key != nullptr) {
        FUZZ_CHECK(rc == PROP_OK && lenient.holds(key) && lenient.holds(value));
        checkPair(key, value);
        pair.emplace(key, value);
    }

    LineCopy strict(line);
    key = nullptr;
    value = nullptr;
    const int src = parselnStrict(strict.data(), &key, &value);
    FUZZ_CHECK(src == PROP_OK || src == PROP_BAD_LINE);
    const std::string_view text(line.data(), strnlen(line.data(), line.size()));
    if (src == PROP_OK) {
        // Only a line with "=" and without "#" is accepted; where the lenient
        // rule takes it too, both give the same pair.
        FUZZ_CHECK(text.find('=') != std::string_view::npos);
        FUZZ_CHECK(text.find('#') == std::string_view::npos);
        FUZZ_CHECK(key != nullptr && value != nullptr && strict.holds(key) && strict.holds(value));
        FUZZ_CHECK(std::strchr(key, '=') == nullptr);
        if (pair) FUZZ_CHECK(pair->first == key && pair->second == value);
    } else {
        FUZZ_CHECK(key == nullptr && value == nullptr);
        FUZZ_CHECK(text.find('#') != std::string_view::npos ||
                   text.find('=') == std::string_view::npos);
    }
    return {pair.has_value(), rc == PROP_BAD_LINE};
}

void checkPropertyFile(const uint8_t* data, size_t size) {
    const wex::fuzz::MemFile file(data, size);
    PropList* list = reinterpret_cast<PropList*>(&list);
    const int rc = createPropList(file.path().c_str(), &list);
    FUZZ_CHECK(rc == PROP_OK || rc == PROP_LINE_ERROR || rc == PROP_READ_ERROR);
    if (rc != PROP_OK) {
        FUZZ_CHECK(list == nullptr);
    } else {
        FUZZ_CHECK(list != nullptr);
    }
    Pairs read;
    if (list != nullptr) read = pairsOf(list);
    for (const auto& [k, v] : read) checkPair(k, v);

    // The reader agrees with the line rule applied to each line.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t entries = 0;
    bool anyBad = false;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t lf = text.find('\n', p);
        if (lf == std::string_view::npos) lf = text.size();
        const auto [entry, bad] = parseLine(text.substr(p, lf - p));
        entries += entry ? 1 : 0;
        anyBad = anyBad || bad;
        if (bad) break;
        p = lf + 1;
    }
    FUZZ_CHECK((rc == PROP_LINE_ERROR) == anyBad);
    if (rc == PROP_OK) FUZZ_CHECK(read.size() == entries);

    if (rc == PROP_OK) {
        bool roundTrip = true;
        for (const auto& [k, v] : read) roundTrip = roundTrip && survivesRoundTrip(k, v);
        const std::string path = wex::fuzz::scratchDir() + "/written.properties";
        const int written = writeProps(path.c_str(), list, 1);
        FUZZ_CHECK(written == PROP_OK || (written == PROP_NULL_ARG && !roundTrip));
        if (written == PROP_OK) {
            PropList* again = nullptr;
            const int rc2 = createPropList(path.c_str(), &again);
            if (roundTrip) {
                FUZZ_CHECK(rc2 == PROP_OK);
                FUZZ_CHECK(pairsOf(again) == read);
            }
            deletePropList(again);
        }
        ::unlink(path.c_str());
    }
    deletePropList(list);
}

// The shared file of the common log directory: a usable directory or 5 with
// an empty buffer, never more than the buffer.
void checkLogPropFile(const uint8_t* data, size_t size) {
    const std::string path = tcd::logPropFilePath();
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::vector<char> buffer(tcd::kCommonDirSize + 1, '\x7f');
    {
        wex::UniqueFile f(std::fopen(path.c_str(), "wb"));
        if (!f) wex::fuzz::fail("open log.properties", __FILE__, __LINE__);
        if (size != 0 && std::fwrite(data, 1, size, f.get()) != size) {
            wex::fuzz::fail("write log.properties", __FILE__, __LINE__);
        }
        if (f.close() != 0) wex::fuzz::fail("close log.properties", __FILE__, __LINE__);
    }
    const int rc = tcd::OpenLogPropFile(buffer.data());
    ::unlink(path.c_str());
    FUZZ_CHECK(buffer[tcd::kCommonDirSize] == '\x7f');
    FUZZ_CHECK(rc == tcd::TCD_OK || rc == tcd::TCD_PROP_FILE_FAILURE);
    const char* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', tcd::kCommonDirSize));
    FUZZ_CHECK(end != nullptr);
    const std::string_view dir(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    if (rc != tcd::TCD_OK) {
        FUZZ_CHECK(dir.empty());
        return;
    }
    // A directory: not empty, trimmed, and text of the file.
    FUZZ_CHECK(!dir.empty());
    FUZZ_CHECK(dir.front() != ' ' && dir.front() != '\t' && dir.back() != ' ' && dir.back() != '\t');
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(text.find(dir) != std::string_view::npos);
    FUZZ_CHECK(text.find("morvel_common_dir") != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkPropertyFile(data, size);
    checkLogPropFile(data, size);
    return 0;
}
