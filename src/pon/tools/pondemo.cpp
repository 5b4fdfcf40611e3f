// Shows the text services at work: one text converted from UTF-8 into a few
// code sets through the generated tables, and back.
#include <cstdio>
#include <cstring>

#include "pon/pon.h"

namespace {

constexpr char kSample[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC";  // Grüße € 日本

void show(const char* codeset) {
    pon_cs_t cs = pon_cs_new(codeset);
    if (cs == nullptr) {
        std::printf("%-12s no table found\n", codeset);
        return;
    }
    char encoded[64];
    const int n = pon_from_utf8(cs, kSample, -1, encoded, sizeof encoded);
    std::printf("%-12s %-10s", codeset, pon_get_cs_name(cs));
    for (int i = 0; i + 1 < n; ++i) std::printf(" %02X", static_cast<unsigned char>(encoded[i]));
    char back[64];
    pon_to_utf8(cs, encoded, -1, back, sizeof back);
    std::printf("  -> \"%s\" (%u substituted)\n", back, static_cast<unsigned>(cs->substitutions));
    pon_cs_free(cs);
}

}  // namespace

int main() {
    pon_init();
    char os[PON_TABLE_NAME_SIZE];
    pon_os_cs_name(os, sizeof os);
    std::printf("text services: %s, locale code set %s, tables in PONDIR=\"%s\"\n", PON_VERSION, os,
                pon_get_dir());
    std::printf("sample (UTF-8): \"%s\"\n", kSample);
    for (const char* name :
         {"UTF-8", "ISO-8859-15", "CP1252", "Shift_JIS", "EUC-JP", "GBK", "ASCII"})
        show(name);
    pon_uninit();
    return 0;
}
