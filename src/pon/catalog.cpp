// Text services: message catalogues: the path search with language
// fall-backs, reading and checking catalogue files, loading a set's texts on
// first use, and the process-wide cache of open catalogues.
#include "pon/catalog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.h"
#include "pon/convert.h"
#include "pon/time.h"
#include "wex/unique_fd.h"

namespace {

constexpr std::int64_t kHeaderSize = sizeof(MCHeaderT);
constexpr std::int64_t kSetRecordSize = sizeof(MCSetTDisk);
constexpr std::int64_t kMsgRecordSize = sizeof(MCMsgTDisk);
constexpr std::size_t kLocaleSize = 32;  // locale names: at most 31 characters
constexpr std::size_t kPathSize = 1024;  // expanded catalogue paths: at most 1023
constexpr std::size_t kInitialSlots = 10;
constexpr char kDefaultTemplate[] = "%N.cat";
// Records may share one text, so a small file can ask for conversion room
// far beyond its size; a set that needs more than this is refused.
constexpr std::size_t kMaxSetRoom = std::size_t{256} << 20;

std::int32_t swap32(std::int32_t v) {
    return static_cast<std::int32_t>(ntohl(static_cast<std::uint32_t>(v)));
}

struct CatMsg {
    std::int32_t msg_id = 0;
    std::int32_t text_offset = 0;
    std::int32_t invalid = 0;
    const char* text = nullptr;  // UTF-8 as stored
    char* def_text = nullptr;    // converted into the default code set at load
    char* other_text = nullptr;  // filled per request for another code set
};

struct CatSet {
    std::int32_t set_id = 0;
    std::int32_t next_set = 0;
    std::int32_t data_offset = 0;
    std::int32_t data_size = 0;
    std::int32_t msg_offset = 0;
    std::int32_t num_msgs = 0;
    bool not_loaded = true;        // the loaded mark: set until the messages are read
    bool damaged = false;          // its text data or records lie outside the file
    std::vector<char> data;        // the text data
    std::unique_ptr<char[]> room;  // the converted texts of every message
    std::vector<CatMsg> msgs;
};

}  // namespace

struct pon_catd_rec {
    int flags = 0;
    wex::UniqueFd fd;
    std::vector<CatSet> sets;
};

namespace {

struct CacheEntry {
    std::string path;
    std::unique_ptr<pon_catd_rec> cat;
    std::uint64_t ticker = 0;
    std::uint64_t users = 0;  // opens not yet closed; evictable at 0
};

struct CatCache {
    std::vector<std::unique_ptr<CacheEntry>> cachedCats;  // null: an empty slot
    std::uint64_t lookTicker = 0;
};
CatCache catCache;

// Reads exactly size bytes at offset.
bool read_at(int fd, std::int64_t offset, void* buffer, std::size_t size) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool inside(std::int64_t offset, std::int64_t size, std::int64_t file_size) {
    return offset >= 0 && size >= 0 && offset <= file_size && size <= file_size - offset;
}

void real_catclose(std::unique_ptr<pon_catd_rec> cat) {
    cat.reset();
}

std::ptrdiff_t cacheIndex(std::string_view path) {
    const auto& slots = catCache.cachedCats;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i] && slots[i]->path == path) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

pon_catd lookupCat(std::string_view path) {
    const std::ptrdiff_t i = cacheIndex(path);
    if (i < 0) return nullptr;
    CacheEntry& e = *catCache.cachedCats[static_cast<std::size_t>(i)];
    e.ticker = ++catCache.lookTicker;
    ++e.users;
    return e.cat.get();
}

// Enters an opened catalogue in the cache, in use once. On failure the
// catalogue is closed.
int addCat(const std::string& path, std::unique_ptr<pon_catd_rec> cat) {
    auto& slots = catCache.cachedCats;
    auto entry = std::make_unique<CacheEntry>();
    entry->path = path;
    if (slots.empty()) slots.resize(kInitialSlots);

    std::size_t slot = slots.size();
    for (std::size_t i = 0; i < slots.size() && slot == slots.size(); ++i)
        if (!slots[i]) slot = i;
    if (slot == slots.size()) {
        for (std::size_t i = 0; i < slots.size(); ++i)
            if (slots[i]->users == 0 &&
                (slot == slots.size() || slots[i]->ticker < slots[slot]->ticker))
                slot = i;
        if (slot != slots.size()) {
            real_catclose(std::move(slots[slot]->cat));
            slots[slot].reset();
        }
    }
    if (slot == slots.size()) {
        if (slots.size() > slots.max_size() / 2) return -1;
        slots.resize(slots.size() * 2);
    }
    entry->cat = std::move(cat);
    entry->ticker = ++catCache.lookTicker;
    entry->users = 1;
    slots[slot] = std::move(entry);
    return 0;
}

// Reads and checks the header and the chain of set records.
bool read_sets(pon_catd_rec& cat) {
    const int fd = cat.fd.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const std::int64_t file_size = st.st_size;

    MCHeaderT header;
    if (!read_at(fd, 0, &header, kHeaderSize)) return false;
    ntoh_MCHeaderT(&header);
    if (std::memcmp(header.magic, PON_CAT_MAGIC, PON_CAT_MAGIC_SIZE) != 0 ||
        header.major_version != PON_CAT_MAJOR_VERSION || header.num_sets <= 0)
        return false;
    // Every valid set has a record of its own, so the file must hold them all.
    if (header.num_sets > file_size / kSetRecordSize) return false;
    const auto wanted = static_cast<std::size_t>(header.num_sets);
    cat.sets.reserve(wanted);

    // Sound records do not overlap, so a chain that visits more records than
    // the file can hold runs in a loop.
    std::int64_t steps_left = file_size / kSetRecordSize;
    std::int64_t offset = header.first_set;
    while (cat.sets.size() < wanted) {
        if (steps_left-- <= 0 || !inside(offset, kSetRecordSize, file_size)) return false;
        MCSetTDisk rec;
        if (!read_at(fd, offset, &rec, kSetRecordSize)) return false;
        ntoh_MCSetTDisk(&rec);
        offset = rec.next_set;
        if (rec.invalid != 0) continue;
        // Sets are in ascending order; a repeated or falling id is a chain
        // that runs back on itself, and the set search could not work.
        if (!cat.sets.empty() && rec.set_id <= cat.sets.back().set_id) return false;
        CatSet& set = cat.sets.emplace_back();
        set.set_id = rec.set_id;
        set.next_set = rec.next_set;
        set.data_offset = rec.data_offset;
        set.data_size = rec.data_size;
        set.msg_offset = rec.msg_offset;
        set.num_msgs = rec.num_msgs;
        set.damaged =
            !inside(rec.data_offset, rec.data_size, file_size) || rec.num_msgs < 0 ||
            !inside(rec.msg_offset, std::int64_t{rec.num_msgs} * kMsgRecordSize, file_size);
    }
    return true;
}

// path is terminated after its end.
pon_catd loadCat(std::string_view path, int flags) {
    if (pon_catd hit = lookupCat(path)) return hit;
    auto cat = std::make_unique<pon_catd_rec>();
    cat->flags = flags;
    cat->fd.reset(::open(path.data(), O_RDONLY | O_CLOEXEC));
    if (cat->fd.get() < 0 || !read_sets(*cat)) return nullptr;
    pon_catd result = cat.get();
    if (addCat(std::string(path), std::move(cat)) != 0) return nullptr;
    return result;
}

// Reads a set's text data and message records, checks every text lies
// inside the text data and is terminated, and converts each text into the
// default code set. On any failure the set stays unloaded.
bool loadSet(pon_catd_rec& cat, CatSet& set) {
    if (set.damaged) return false;
    try {
        const auto data_size = static_cast<std::size_t>(set.data_size);
        const auto count = static_cast<std::size_t>(set.num_msgs);
        std::vector<char> data(data_size);
        std::vector<MCMsgTDisk> records(count);
        if (!read_at(cat.fd.get(), set.data_offset, data.data(), data_size) ||
            !read_at(cat.fd.get(), set.msg_offset, records.data(),
                     count * static_cast<std::size_t>(kMsgRecordSize)))
            return false;

        std::vector<std::size_t> lengths(count);
        std::size_t room_size = 0;
        for (std::size_t i = 0; i < count; ++i) {
            ntoh_MCMsgTDisk(&records[i]);
            const std::int32_t off = records[i].text_offset;
            if (off < 0 || static_cast<std::size_t>(off) >= data_size) return false;
            const void* end = std::memchr(data.data() + off, '\0', data_size - off);
            if (end == nullptr) return false;
            lengths[i] =
                static_cast<std::size_t>(static_cast<const char*>(end) - data.data() - off);
            // Two texts of twice the stored length plus a terminator each.
            room_size += 2 * (2 * lengths[i] + 1);
            if (room_size > kMaxSetRoom) return false;
        }

        std::unique_ptr<char[]> room(new (std::nothrow) char[room_size]);
        if (room_size != 0 && room == nullptr) return false;
        std::vector<CatMsg> msgs(count);
        char* p = room.get();
        for (std::size_t i = 0; i < count; ++i) {
            CatMsg& m = msgs[i];
            m.msg_id = records[i].msg_id;
            m.text_offset = records[i].text_offset;
            m.invalid = records[i].invalid;
            m.text = data.data() + m.text_offset;
            const std::size_t text_room = 2 * lengths[i] + 1;
            m.def_text = p;
            m.other_text = p + text_room;
            p += 2 * text_room;
            m.def_text[0] = '\0';
            m.other_text[0] = '\0';
            pon_from_utf8(nullptr, m.text, -1, m.def_text, static_cast<int>(text_room));
        }
        set.data = std::move(data);
        set.room = std::move(room);
        set.msgs = std::move(msgs);
        set.not_loaded = false;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Narrowing search over ascending ids, starting at `start`.
template <typename T, typename Id>
T* narrow_search(std::vector<T>& items, std::int32_t id, std::size_t start, Id id_of) {
    if (items.empty()) return nullptr;
    std::ptrdiff_t lo = 0;
    std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(items.size()) - 1;
    auto mid = static_cast<std::ptrdiff_t>(start);
    while (lo <= hi) {
        T& item = items[static_cast<std::size_t>(mid)];
        const std::int32_t here = id_of(item);
        if (here == id) return &item;
        if (here < id)
            lo = mid + 1;
        else
            hi = mid - 1;
        mid = lo + (hi - lo) / 2;
    }
    return nullptr;
}

CatSet* MCGetSet(pon_catd cat, int set_id) {
    if (cat == nullptr || set_id < 0 || cat->sets.empty()) return nullptr;
    const std::size_t n = cat->sets.size();
    const auto id = static_cast<std::size_t>(set_id);
    CatSet* set = narrow_search(cat->sets, set_id, id < n ? id : n / 2,
                                [](const CatSet& s) { return s.set_id; });
    if (set != nullptr && set->not_loaded) loadSet(*cat, *set);
    return set;
}

CatMsg* MCGetMsg(CatSet* set, int msg_id) {
    if (set == nullptr || set->not_loaded || msg_id <= 0 || set->msgs.empty()) return nullptr;
    const std::size_t n = set->msgs.size();
    const auto index = static_cast<std::size_t>(msg_id) - 1;
    return narrow_search(set->msgs, msg_id, index < n ? index : n / 2,
                         [](const CatMsg& m) { return m.msg_id; });
}

// Parts of a locale name such as "de_CH.UTF-8".
std::string_view copy_language(std::string_view loc) {
    std::size_t cut = loc.find('_');
    if (cut == std::string_view::npos) cut = loc.find('.');
    return loc.substr(0, cut);
}

std::string_view copy_territory(std::string_view loc) {
    const std::size_t underscore = loc.find('_');
    if (underscore == std::string_view::npos) return {};
    const std::string_view rest = loc.substr(underscore + 1);
    return rest.substr(0, rest.find('.'));
}

std::string_view copy_codeset(std::string_view loc) {
    const std::size_t dot = loc.find('.');
    if (dot == std::string_view::npos) return {};
    return loc.substr(dot + 1);
}

// An expanded catalogue path, in place: the search runs at every open.
class PathBuffer {
 public:
    void clear() { size_ = 0; }
    // Text beyond the buffer is dropped; such a path is never found.
    void append(std::string_view text) {
        if (text.empty()) return;
        if (text.size() <= kPathSize - size_) {
            std::memcpy(text_ + size_, text.data(), text.size());
            size_ += text.size();
        } else {
            size_ = kPathSize;
        }
    }
    void append(char c) { append(std::string_view(&c, 1)); }
    bool fits() const { return size_ < kPathSize; }
    // Terminated; only while it fits.
    std::string_view view() {
        text_[size_] = '\0';
        return {text_, size_};
    }

 private:
    char text_[kPathSize + 1];
    std::size_t size_ = 0;
};

// Expands one template element for one locale name; true when the path is
// cached or exists. A path too long for the path buffer is not found.
bool try_path(std::string_view element, std::string_view loc, std::string_view name,
              PathBuffer& path) {
    path.clear();
    for (std::size_t i = 0; i < element.size(); ++i) {
        const char c = element[i];
        if (c != '%' || i + 1 == element.size()) {
            path.append(c);
            continue;
        }
        switch (element[i + 1]) {
            case 'N':
                path.append(name);
                break;
            case 'L':
                path.append(loc);
                break;
            case 'l':
                path.append(copy_language(loc));
                break;
            case 't':
                path.append(copy_territory(loc));
                break;
            case 'c':
                path.append(copy_codeset(loc));
                break;
            default:
                path.append('%');
                continue;
        }
        ++i;
    }
    if (!path.fits()) return false;
    if (cacheIndex(path.view()) >= 0) return true;
    struct stat st {};
    return ::stat(path.view().data(), &st) == 0;
}

pon_catd catopen2(const char* name, int flags, std::string_view tmpl, const char* locale) {
    if (name == nullptr || *name == '\0') return nullptr;
    if (std::strpbrk(name, "/\\") != nullptr) {
        struct stat st {};
        if (::stat(name, &st) != 0) return nullptr;
        return loadCat(name, flags);
    }

    char canonical[kLocaleSize];
    pon_canonical_loc(locale, canonical, sizeof canonical);
    char lang2[3] = {};
    if (std::strlen(canonical) >= 3) {
        lang2[0] = canonical[0];
        lang2[1] = canonical[1];
    }
    char cat_lang[kLocaleSize];
    pon_canonical_lang(locale, cat_lang, sizeof cat_lang);
    if (std::strcmp(cat_lang, canonical) == 0) cat_lang[0] = '\0';

    std::array<const char*, 4> name_list{canonical};
    std::size_t name_count = 1;
    if (lang2[0] != '\0' && (flags & PON_CAT_NO_LANG2) == 0) name_list[name_count++] = lang2;
    if (cat_lang[0] != '\0' && (flags & PON_CAT_NO_CAT_LANG) == 0) {
        name_list[name_count++] = cat_lang;
    }
    if ((flags & PON_CAT_NO_C) == 0) name_list[name_count++] = "C";
    const std::span<const char* const> names(name_list.data(), name_count);

    // Elements end at every ';' and at every ':' that is not the second
    // character of its element, so that "C:/dir" stays one element. The
    // template with a ':' after it is copied to the stack when it fits.
    std::array<char, kPathSize> small;
    std::string large;
    std::string_view work;
    if (tmpl.size() < small.size()) {
        std::memcpy(small.data(), tmpl.data(), tmpl.size());
        small[tmpl.size()] = ':';
        work = std::string_view(small.data(), tmpl.size() + 1);
    } else {
        large.assign(tmpl).push_back(':');
        work = large;
    }
    PathBuffer path;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= work.size(); ++i) {
        const bool end = i == work.size();
        if (!end && work[i] != ';' && !(work[i] == ':' && i - start != 1)) continue;
        if (end && start == work.size()) break;
        const std::string_view element(work.data() + start, i - start);
        start = i + 1;
        for (const char* loc : names)
            if (try_path(element, loc, name, path)) return loadCat(path.view(), flags);
    }
    return nullptr;
}

void swap_header(MCHeaderT* h) {
    h->major_version = swap32(h->major_version);
    h->minor_version = swap32(h->minor_version);
    h->flags = swap32(h->flags);
    h->num_sets = swap32(h->num_sets);
    h->first_set = swap32(h->first_set);
}

void swap_set(MCSetTDisk* s) {
    s->set_id = swap32(s->set_id);
    s->next_set = swap32(s->next_set);
    s->data_offset = swap32(s->data_offset);
    s->data_size = swap32(s->data_size);
    s->msg_offset = swap32(s->msg_offset);
    s->num_msgs = swap32(s->num_msgs);
    s->invalid = swap32(s->invalid);
}

void swap_msg(MCMsgTDisk* m) {
    m->msg_id = swap32(m->msg_id);
    m->text_offset = swap32(m->text_offset);
    m->invalid = swap32(m->invalid);
}

}  // namespace

// Big-endian and host order differ by the same swap in both directions.
void ntoh_MCHeaderT(MCHeaderT* header) {
    swap_header(header);
}
void ntoh_MCSetTDisk(MCSetTDisk* set) {
    swap_set(set);
}
void ntoh_MCMsgTDisk(MCMsgTDisk* msg) {
    swap_msg(msg);
}
void hton_MCHeaderT(MCHeaderT* header) {
    swap_header(header);
}
void hton_MCSetTDisk(MCSetTDisk* set) {
    swap_set(set);
}
void hton_MCMsgTDisk(MCMsgTDisk* msg) {
    swap_msg(msg);
}

pon_catd pon_catopen(const char* name, int flags, const char* locale) {
    char loc[kLocaleSize];
    const char* from_env = nullptr;
    if (locale == nullptr && (flags & PON_CAT_LC_VARS) != 0) {
        from_env = std::getenv("LC_ALL");
        if (from_env == nullptr) from_env = std::getenv("LC_MESSAGES");
    }
    if (locale != nullptr)
        pon::detail::copy_text(loc, sizeof loc, locale);
    else if (from_env != nullptr)
        pon::detail::copy_text(loc, sizeof loc, from_env);
    else
        pon_os_lang_name(loc, sizeof loc);

    try {
        std::string_view tmpl = pon_get_nlspath();
        if (tmpl.empty()) tmpl = kDefaultTemplate;
        return catopen2(name, flags, tmpl, loc);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const char* pon_catgets(pon_catd catalogue, int set_id, int msg_id, const char* default_text,
                        pon_cs_t handle) {
    CatMsg* msg = MCGetMsg(MCGetSet(catalogue, set_id), msg_id);
    if (msg == nullptr) return default_text;
    if (handle == nullptr) return msg->def_text;
    if (handle == pon::detail::utf8_cs()) return msg->text;
    // The message's own buffer is the holder: it is large enough for any
    // code set (twice the UTF-8 length plus one).
    char* holder = msg->other_text;
    return pon_u2s(handle, msg->text, &holder);
}

int pon_catclose(pon_catd catalogue) {
    if (catalogue == nullptr) return -1;
    for (auto& slot : catCache.cachedCats) {
        if (slot && slot->cat.get() == catalogue && slot->users > 0) {
            --slot->users;
            return 0;
        }
    }
    return -1;
}

int pon_catclose_fully(pon_catd catalogue) {
    if (catalogue == nullptr) return -1;
    // Every live catalogue is held by a cache entry; closing them all closes
    // the given one too, and a handle no entry holds is already closed.
    for (auto& slot : catCache.cachedCats) {
        if (slot) real_catclose(std::move(slot->cat));
        slot.reset();
    }
    // Back to the first-use state: the next catalogue starts a fresh array.
    catCache.cachedCats.clear();
    return 0;
}
