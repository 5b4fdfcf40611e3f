// A code-set table file (or alias file) loaded by path, then every
// conversion through the handle it gives. Input: a knob byte, the length of
// the sample text, the text, then the file.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "pon/handle.h"
#include "pon/table_layout.h"
#include "pon_fuzz_conversions.h"

namespace {

std::uint16_t load16(const uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pon::table;
    if (size < 2) return 0;
    const unsigned knob = data[0];
    const size_t textSize = data[1] < size - 2 ? data[1] : size - 2;
    const uint8_t* text = data + 2;
    const uint8_t* file = text + textSize;
    const size_t fileSize = size - 2 - textSize;

    // The only file in the directory: an alias can only lead back to it or
    // to nothing, so every outcome is decided by this input.
    const std::string path = wex::fuzz::writeScratch("table", file, fileSize);
    pon_cs_t h = pon_cs_new(path.c_str());

    const bool isTable = fileSize >= kHeaderSize &&
                         std::memcmp(file + kOffSignature, kSignature, kSignatureSize) == 0;
    if (!isTable) {
        FUZZ_CHECK(h == nullptr);  // an alias that leads nowhere
        return 0;
    }
    const std::uint16_t type = load16(file + kOffSubtype) == kSubtypeEbcdicSbcs
                                   ? static_cast<std::uint16_t>(PON_CS_EBCDIC_SBCS)
                                   : load16(file + kOffType);
    if (h == nullptr) return 0;  // refused as damaged
    FUZZ_CHECK(h->type == type);
    FUZZ_CHECK(h->table_size == fileSize);
    FUZZ_CHECK(std::memchr(file + kOffName, '\0', kNameSize) != nullptr);
    FUZZ_CHECK(std::strcmp(h->name, reinterpret_cast<const char*>(file + kOffName)) == 0);
    // A GB18030 table's name ends before its section offset.
    if (type == PON_CS_GB18030) FUZZ_CHECK(std::strlen(h->name) < kGbNameEnd - kOffName);

    wex::fuzz::pon::checkAllDirections(h, text, textSize, knob);
    pon_cs_free(h);
    return 0;
}
