// Text services: message catalogues (numbered sets of numbered texts, found
// through NLSPATH and the user's locale, kept in a process-wide cache).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pon/handle.h"
#include "pon/locale.h"

// pon_catopen flags (the programs pass 0).
inline constexpr int PON_CAT_LC_VARS = 1;      // without a locale: LC_ALL, LC_MESSAGES, then LANG
inline constexpr int PON_CAT_NO_LANG2 = 2;     // do not try the two-letter language
inline constexpr int PON_CAT_NO_CAT_LANG = 4;  // do not try the catalogue language
inline constexpr int PON_CAT_NO_C = 8;         // do not try "C"

// On-disk records; every number is a 32-bit signed big-endian integer.
inline constexpr char PON_CAT_MAGIC[] = "*nazgul*";
inline constexpr std::size_t PON_CAT_MAGIC_SIZE = 8;
inline constexpr std::int32_t PON_CAT_MAJOR_VERSION = 1;

struct MCHeaderT {
    char magic[PON_CAT_MAGIC_SIZE];
    std::int32_t major_version;
    std::int32_t minor_version;
    std::int32_t flags;
    std::int32_t num_sets;   // valid set records to read
    std::int32_t first_set;  // offset of the first set record
};

struct MCSetTDisk {
    std::int32_t set_id;
    std::int32_t next_set;     // offset of the next set record
    std::int32_t data_offset;  // the set's text data
    std::int32_t data_size;
    std::int32_t msg_offset;  // the set's message records
    std::int32_t num_msgs;
    std::int32_t invalid;  // non-zero: a deleted set
};

struct MCMsgTDisk {
    std::int32_t msg_id;
    std::int32_t text_offset;  // within the set's text data
    std::int32_t invalid;
};

static_assert(sizeof(MCHeaderT) == 28 && sizeof(MCSetTDisk) == 28 && sizeof(MCMsgTDisk) == 12,
              "catalogue records are read and written as their in-memory images");

// Byte order of the records' numbers, in place.
void ntoh_MCHeaderT(MCHeaderT* header);
void ntoh_MCSetTDisk(MCSetTDisk* set);
void ntoh_MCMsgTDisk(MCMsgTDisk* msg);
void hton_MCHeaderT(MCHeaderT* header);
void hton_MCSetTDisk(MCSetTDisk* set);
void hton_MCMsgTDisk(MCMsgTDisk* msg);

// An open catalogue; owned by the catalogue cache.
struct pon_catd_rec;
using pon_catd = pon_catd_rec*;

// Opens (or takes from the cache) the catalogue `name`: a path when it holds
// '/' or '\', else searched through NLSPATH ("%N.cat" when empty) for the
// locale (null: from the environment) and its fall-backs. Null when none.
pon_catd pon_catopen(const char* name, int flags, const char* locale);

// The message text in the handle's code set (null: the default code set as
// it was when the set was read; the UTF-8 handle: the stored text), or
// default_text when there is no such message. Valid while the catalogue is open.
const char* pon_catgets(pon_catd catalogue, int set_id, int msg_id, const char* default_text,
                        pon_cs_t handle);

// Ends one use of the catalogue; it stays cached and becomes evictable when
// no use is left. -1 for a null or unknown catalogue (or one not in use).
int pon_catclose(pon_catd catalogue);

// Empties the cache and closes every cached catalogue, the given one among
// them. -1 for a null catalogue.
int pon_catclose_fully(pon_catd catalogue);
