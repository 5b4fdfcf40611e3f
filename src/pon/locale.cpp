// Text services: canonical locale names (ll_TT), catalogue languages, the
// user's language, locale handles and a setlocale that tries the operating
// system's spellings of a locale.
#include "pon/locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal.h"
#include "locale_internal.h"

namespace {

struct Pair {
    const char* key;
    const char* value;
};

// Locale aliases from older systems and the logging configuration.
constexpr Pair to_canonical_loc[] = {
    {"C", "C"},         {"american", "C"}, {"ar_AA", "ar"},
    {"Ar_AA", "ar"},    {"cz", "cs"},      {"japanese", "ja_JP"},
    {"Jp_JP", "ja_JP"}, {"su", "fi"},      {nullptr, nullptr},
};

// The catalogue language that serves a canonical locale or language; English
// is served by the default catalogue "C".
constexpr Pair to_canonical_lang[] = {
    {"C", "C"},         {"en", "C"},     {"fr", "fr_FR"},    {"ja", "ja_JP"},    {"pt", "pt_BR"},
    {"pt_BR", "pt_BR"}, {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}, {nullptr, nullptr},
};

// Operating-system locale names of each canonical locale, sorted by the first
// two characters (the language); a language's entries form one group.
constexpr Pair to_os_loc[] = {
    {"cs", "cz"},
    {"da", "da"},
    {"de", "de"},
    {"de_AT", "de_AT"},
    {"de_CH", "de_CH"},
    {"el", "el"},
    {"en", "C"},
    {"en_AU", "en_AU"},
    {"en_CA", "en_CA"},
    {"en_IE", "en_IE"},
    {"en_NZ", "en_NZ"},
    {"en_UK", "en_UK"},
    {"en_US", "en_US"},
    {"en_US", "en_US.UTF-8"},
    {"es", "es"},
    {"es_AR", "es_AR"},
    {"es_BO", "es_BO"},
    {"es_CL", "es_CL"},
    {"es_CO", "es_CO"},
    {"es_CR", "es_CR"},
    {"es_EC", "es_EC"},
    {"es_GT", "es_GT"},
    {"es_MX", "es_MX"},
    {"es_NI", "es_NI"},
    {"es_PA", "es_PA"},
    {"es_PE", "es_PE"},
    {"es_PY", "es_PY"},
    {"es_SV", "es_SV"},
    {"es_UY", "es_UY"},
    {"es_VE", "es_VE"},
    {"et", "et"},
    {"fi", "su"},
    {"fr", "fr"},
    {"fr_BE", "fr_BE"},
    {"fr_CA", "fr_CA"},
    {"fr_CH", "fr_CH"},
    {"hu", "hu"},
    {"it", "it"},
    {"ja", "ja"},
    {"ja", "ja_JP.PCK"},
    {"ja", "ja_JP.SJIS"},
    {"ko", "ko"},
    {"ko", "ko.UTF-8"},
    {"lt", "lt"},
    {"lv", "lv"},
    {"nl", "nl"},
    {"nl_BE", "nl_BE"},
    {"no", "no"},
    {"pl", "pl"},
    {"pt", "pt"},
    {"pt_BR", "pt_BR"},
    {"ru", "ru"},
    {"sv", "sv"},
    {"tr", "tr"},
    {"zh", "zh"},
    {"zh", "zh_CN"},
    {"zh_TW", "zh_TW"},
    {"zh_TW", "zh_TW.big5"},
    {"zh_TW", "zh_TW.BIG5"},
    {nullptr, nullptr},
};

// The canonical locale and the catalogue language are both looked up in at
// most this many characters: "ll_TT".
constexpr std::size_t kShortLocaleSize = 6;  // five characters and the terminator
constexpr std::size_t kWorkSize = 8;         // six characters, an inserted '_', terminator

pon::detail::setlocale_fn setlocale_function = &std::setlocale;

const char* map_string(const Pair* table, const char* key) {
    for (const Pair* p = table; p->key != nullptr; ++p) {
        if (std::strcmp(p->key, key) == 0) return p->value;
    }
    return nullptr;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
    return is_letter(c) || is_digit(c);
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The canonical form of a locale name, written into buffer (size > 0).
void canonical_loc(const char* name, char* buffer, std::size_t size) {
    if (const char* alias = map_string(to_canonical_loc, name)) {
        pon::detail::copy_text(buffer, size, alias);
        return;
    }
    // Work on the first six characters; the buffer is zero-filled so that
    // positions past a short name read as the end.
    char w[kWorkSize] = {};
    for (std::size_t i = 0; i < 6 && name[i] != '\0'; ++i) w[i] = name[i];
    if (w[2] == '-') w[2] = '_';
    if (is_letter(w[0]) && is_letter(w[1]) && is_letter(w[2]) && is_letter(w[3]) &&
        is_digit(w[4])) {
        // 'ENUS437': language and territory run together before a code page.
        w[5] = '\0';
        w[4] = w[3];
        w[3] = w[2];
        w[2] = '_';
    }
    if (is_letter(w[0]) && is_letter(w[1])) {
        if (w[2] != '_' && !is_alnum(w[2])) {
            const char lang[] = {to_lower(w[0]), to_lower(w[1]), '\0'};
            pon::detail::copy_text(buffer, size, lang);
            return;
        }
        if (w[2] == '_' && is_letter(w[3]) && is_letter(w[4]) && !is_alnum(w[5])) {
            const char loc[] = {to_lower(w[0]), to_lower(w[1]), '_',
                                to_upper(w[3]), to_upper(w[4]), '\0'};
            pon::detail::copy_text(buffer, size, loc);
            return;
        }
    }
    // Not a recognisable language name: kept whole, as given.
    pon::detail::copy_text(buffer, size, name);
}

}  // namespace

namespace pon::detail {

setlocale_fn set_setlocale_function(setlocale_fn fn) {
    setlocale_fn previous = setlocale_function;
    setlocale_function = fn != nullptr ? fn : &std::setlocale;
    return previous;
}

}  // namespace pon::detail

int pon_os_lang_name(char* buffer, std::size_t size) {
    const char* lang = std::getenv("LANG");
    if (lang == nullptr || *lang == '\0') lang = "C";
    pon::detail::copy_text(buffer, size, lang);
    return 0;
}

int pon_canonical_loc(const char* name, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    canonical_loc(name != nullptr ? name : "", buffer, size);
    return 0;
}

int pon_canonical_lang(const char* name, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    char loc[kShortLocaleSize];
    canonical_loc(name != nullptr ? name : "", loc, sizeof loc);
    if (const char* lang = map_string(to_canonical_lang, loc)) {
        pon::detail::copy_text(buffer, size, lang);
        return 0;
    }
    if (loc[0] != '\0' && loc[1] != '\0' && loc[2] == '_') {
        loc[2] = '\0';
        const char* lang = map_string(to_canonical_lang, loc);
        pon::detail::copy_text(buffer, size, lang != nullptr ? lang : loc);
        return 0;
    }
    pon::detail::copy_text(buffer, size, loc);
    return 0;
}

pon_loc_t pon_loc_new(const char* name) {
    auto* handle = new (std::nothrow) char[PON_LOC_SIZE];
    if (handle == nullptr) return nullptr;
    pon_canonical_loc(name, handle, PON_LOC_SIZE);
    return handle;
}

int pon_loc_free(pon_loc_t handle) {
    delete[] handle;
    return 0;
}

const char* pon_setlocale(int category, const char* name) {
    if (name == nullptr) return setlocale_function(category, nullptr);
    if (setlocale_function(category, name) != nullptr) return name;

    char loc[kShortLocaleSize];
    canonical_loc(name, loc, sizeof loc);

    // The language's group: from its first entry up to the first entry of a
    // greater language (or the table's end). Exact entries are tried at once.
    const Pair* group = nullptr;
    const Pair* group_end = nullptr;
    for (const Pair* p = to_os_loc; p->key != nullptr; ++p) {
        const int order = std::strncmp(p->key, loc, 2);
        if (order > 0) {
            group_end = p;
            break;
        }
        if (order < 0) continue;
        if (group == nullptr) group = p;
        if (std::strcmp(p->key, loc) == 0 && setlocale_function(category, p->value) != nullptr) {
            return p->value;
        }
    }
    if (group != nullptr) {
        if (group_end == nullptr) {
            // A group at the table's end: only its first entry is tried.
            if (setlocale_function(category, group->value) != nullptr) return group->value;
        } else {
            for (const Pair* p = group; p != group_end; ++p) {
                if (setlocale_function(category, p->value) != nullptr) return p->value;
            }
        }
    }
    setlocale_function(category, "C");
    return "C";
}
