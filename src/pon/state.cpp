// Text services: process-wide state, code-set handles, canonical names and
// the loading and checking of code-set table files.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "ebcdic_gb18030.h"
#include "internal.h"
#include "pon/convert.h"
#include "pon/handle.h"
#include "pon/table_layout.h"
#include "wex/unique_fd.h"

namespace pon::detail {
namespace {

// Keeps the process-wide default and locale handles, turns code-set names into canonical form, and
// loads table files into handles. A lookup runs from pon_cs_new through name clean-up and a
// directory search to a bounds check of the file image, and only an image that passes becomes a
// handle's shared table. Functions given a null handle go through resolve, which runs pon_init on
// first use and falls back to the built-in OS handle. The two built-in handles are static objects
// that pon_cs_free leaves alone. Set-up and tear-down share one recursive mutex, and an atomic
// ready flag lets later calls skip it.
pon_cs_rec make_builtin(std::uint16_t type, const char* name) {
    pon_cs_rec rec;
    rec.type = type;
    copy_text(rec.name, sizeof rec.name, name);
    return rec;
}

pon_cs_rec g_utf8_uc_ch = make_builtin(PON_CS_UTF8, "UTF8");
pon_cs_rec g_os_uc_ch = make_builtin(PON_CS_OS, "OS");
State g_state;
// Recursive: the table search inside pon_init converts alias files through
// the default handle, which comes back to pon_init on the same thread.
std::recursive_mutex g_init_mutex;
// Counts substitutions on this thread across all handles. Nothing here resets it, so a caller
// wanting the number for one operation compares readings before and after.
thread_local std::uint32_t t_substitutions = 0;

// Compares addresses, not types: a handle made for "INTERNAL37" also has type PON_CS_OS but lives
// on the heap and must be freed.
bool is_builtin(pon_cs_t handle) {
    return handle == &g_utf8_uc_ch || handle == &g_os_uc_ch;
}

}  // namespace

State& state() {
    return g_state;
}
pon_cs_t utf8_cs() {
    return &g_utf8_uc_ch;
}
pon_cs_t os_cs() {
    return &g_os_uc_ch;
}
// Does not trigger pon_init, so before initialisation this yields the built-in OS handle.
pon_cs_t os_loc_cs() {
    return g_state.os_loc_cs != nullptr ? g_state.os_loc_cs : os_cs();
}

// The second fallback matters while pon_init is still loading tables: the nested pon_init call
// returns at once, def_cs is still null, and the caller gets the OS handle instead of a null
// pointer.
pon_cs_t resolve(pon_cs_t handle) {
    if (handle != nullptr) return handle;
    pon_init();
    return g_state.def_cs != nullptr ? g_state.def_cs : os_cs();
}

// The handle's counter is atomic because threads may share a handle. It is 16 bits wide and wraps
// from 65535 to 0; the thread counter is 32 bits.
void count_substitution(pon_cs_t h) {
    std::atomic_ref<std::uint16_t>(h->substitutions).fetch_add(1, std::memory_order_relaxed);
    ++t_substitutions;
}

std::uint32_t thread_substitutions() {
    return t_substitutions;
}

// Reads and clears in one atomic step, so a substitution counted by another thread at the same
// moment lands either in this result or in the next one.
int take_substitutions(pon_cs_t h) {
    return std::atomic_ref<std::uint16_t>(h->substitutions).exchange(0, std::memory_order_relaxed);
}

// Always terminates the buffer unless size is 0, and treats null text as empty. Longer text is
// cut: "UTF8" into a 4-byte buffer gives "UTF".
void copy_text(char* buffer, std::size_t size, const char* text) {
    if (size == 0) return;
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > size - 1) n = size - 1;
    if (n != 0) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

int get_cs_name(const char* /*ignored*/, char* buffer, std::size_t size) {
    if (size == 0) return 1;
    // The code set can only be asked of the active locale, so this first switches the whole
    // process to the locale named by the environment. The switch stays in effect after the call.
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    copy_text(buffer, size, codeset != nullptr && *codeset != '\0' ? codeset : "ISO88591");
    return 0;
}

namespace {

constexpr char kMakerPrefix[] = "HOLLIX";

// Handles ASCII letters only, so canonical names do not depend on the locale that get_cs_name has
// just set.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Alias look-up hook; the names are already canonical.
int get_alias(char* /*name*/) {
    return 1;
}

}  // namespace

// Upper-cases, replaces the three system names by the locale's code set, drops the maker prefix,
// then keeps only letters and digits. "utf-8" becomes "UTF8" and "hollix-1252" becomes "1252". The
// prefix is compared after upper-casing, so its case in the input does not matter. Output that
// does not fit is cut.
int get_table_name(const char* name, char* buffer, std::size_t size) {
    if (size == 0) return 1;
    char work[PON_TABLE_NAME_SIZE];
    copy_text(work, sizeof work, name);
    for (char* p = work; *p != '\0'; ++p) *p = ascii_upper(*p);
    if (std::strcmp(work, "DOS") == 0 || std::strcmp(work, "WIN") == 0 ||
        std::strcmp(work, "OS") == 0) {
        get_cs_name(nullptr, work, sizeof work);
        // The locale's spelling, such as "utf-8", arrives after the first upper-casing and needs
        // its own pass.
        for (char* p = work; *p != '\0'; ++p) *p = ascii_upper(*p);
    }
    const char* rest = work;
    if (std::strncmp(rest, kMakerPrefix, sizeof kMakerPrefix - 1) == 0)
        rest += sizeof kMakerPrefix - 1;
    std::size_t n = 0;
    for (; *rest != '\0' && n + 1 < size; ++rest)
        if (ascii_alnum(*rest)) buffer[n++] = *rest;
    buffer[n] = '\0';
    get_alias(buffer);
    return 0;
}

}  // namespace pon::detail

using namespace pon::detail;

namespace {

using namespace pon::table;
constexpr std::size_t kMaxSequence = 4;  // longest multi-byte sequence a conversion reads
constexpr int kMaxTableFiles = 5;
constexpr std::size_t kPathSize = 256;  // joined paths hold at most 255 bytes
constexpr std::size_t kAliasSize = 32;

// Images come from malloc, so they must go back through free, also once a shared_ptr in a handle
// owns them.
struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using Image = std::unique_ptr<unsigned char[], FreeDeleter>;

// Reads a whole file in one read; null on any failure.
Image read_file(const char* path, std::size_t* size) {
    wex::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return nullptr;
    struct stat st {};
    // Opening a directory read-only succeeds, so the regular-file test is what rejects one.
    // load_table relies on this when an alias yields no name and the path is left as a bare
    // directory.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const auto length = static_cast<std::size_t>(st.st_size);
    // An empty file still asks for one byte, because malloc(0) may return null and would look like
    // a failed allocation.
    Image image(static_cast<unsigned char*>(std::malloc(length == 0 ? 1 : length)));
    if (!image) return nullptr;
    if (length != 0 && ::read(file.get(), image.get(), length) != static_cast<ssize_t>(length))
        return nullptr;
    *size = length;
    return image;
}

// Must come before any other look at an image: the size test guarantees a full header for the code
// that reads fields at fixed offsets.
bool is_table_image(const unsigned char* image, std::size_t size) {
    return size >= kHeaderSize && std::memcmp(image + kOffSignature, kSignature, kSignatureSize) == 0;
}

// The subtype wins over the type field, so the checker and the finished handle must both get the
// type from here to agree on the layout.
std::uint16_t table_type(const unsigned char* image) {
    if (load_u16(image + kOffSubtype) == kSubtypeEbcdicSbcs) return PON_CS_EBCDIC_SBCS;
    return load_u16(image + kOffType);
}

// Checks that everything a conversion will read lies inside the image, so
// that a damaged or hostile table file is refused instead of read past its end.
class TableChecker {
 public:
    TableChecker(const unsigned char* image, std::size_t size) : image_(image), size_(size) {}

    // Expects an image that is_table_image has accepted. The case order inside each && chain
    // matters, since later checks read rows that earlier ones have proved to be in range.
    bool ok() {
        // cs_new later reads the name as a C string, so its terminator must lie inside the name
        // field.
        if (std::memchr(image_ + kOffName, '\0', kNameSize) == nullptr) return false;
        const std::uint32_t area = load_u32(image_ + kOffArea);
        if (area > size_) return false;
        // Every span test is relative to the start of the data area, so this must be set before
        // any row is checked.
        area_size_ = size_ - area;
        switch (table_type(image_)) {
            case PON_CS_SBCS:
                return from_ucs_rows(256);
            case PON_CS_DBCS:
                return from_ucs_rows(512) && dbcs_rows();
            case PON_CS_MBCS:
                return from_ucs_rows(1024) && mbcs_prefixes() && mbcs_trees();
            case PON_CS_EBCDIC_SBCS:
                return from_ucs_rows(256);
            case PON_CS_EBCDIC_DBCS:
                return from_ucs_rows(512) && ebcdic_dbcs_rows();
            case PON_CS_GB18030:
                return gb18030_section_ok(image_, size_);
            default:
                return true;  // pass-through: the mapping data is never read
        }
    }

 private:
    const unsigned char* area() const { return image_ + load_u32(image_ + kOffArea); }
    // Subtracts instead of adding, so a large length cannot overflow. With an area of 1000 bytes,
    // position 900 and length 200 fail because 200 exceeds the remaining 100.
    bool span(std::size_t position, std::size_t length) const {
        return position <= area_size_ && length <= area_size_ - position;
    }
    std::uint16_t row_at(std::size_t array, unsigned index) const {
        return load_u16(image_ + array + 2 * index);
    }

    // The row size follows the entry width for 256 low bytes: 256 for one-byte entries, 512 for
    // two-byte and 1024 for four-byte ones.
    bool from_ucs_rows(std::size_t rowBytes) {
        for (unsigned high = 0; high < 256; ++high) {
            if (!span(std::size_t{row_at(kOffFromUcsRows, high)} * kRowUnit, rowBytes)) return false;
        }
        return true;
    }

    // Row 0 is required whatever the classes say; the rows of high bytes count only when the class
    // marks a lead byte, so unused slots may hold anything.
    bool dbcs_rows() const {
        if (!span(std::size_t{row_at(kOffToUcs, 0)} * kRowUnit, 512)) return false;
        for (unsigned b = 0x80; b < 256; ++b) {
            if (image_[kOffClasses + b] == kDbcsLead &&
                !span(std::size_t{row_at(kOffToUcs, b)} * kRowUnit, 512))
                return false;
        }
        return true;
    }

    // In double-byte mode every byte from 0x40 to 0xFE leads a pair,
    // whatever the byte classes say.
    bool ebcdic_dbcs_rows() const {
        if (!span(std::size_t{row_at(kOffToUcs, 0)} * kRowUnit, 512)) return false;
        for (unsigned b = 0x40; b < 0xFF; ++b) {
            if (!span(std::size_t{row_at(kOffToUcs, b)} * kRowUnit, 512)) return false;
        }
        return true;
    }

    // Needs from_ucs_rows(1024) to have passed, as it reads all 256 four-byte entries of a row
    // without testing their range.
    bool mbcs_prefixes() {
        std::bitset<65536> rowSeen;
        for (unsigned high = 0; high < 256; ++high) {
            const std::uint16_t row = row_at(kOffFromUcsRows, high);
            // Many high bytes may share one row, so each distinct row is scanned once.
            if (rowSeen.test(row)) continue;
            rowSeen.set(row);
            const unsigned char* entry = area() + std::size_t{row} * kRowUnit;
            for (unsigned low = 0; low < 256; ++low, entry += 4) {
                const std::uint16_t prefix = load_u16(entry);
                const std::uint16_t code = load_u16(entry + 2);
                // A code up to 0xFF or a prefix of kNone refers to no prefix record, so there is
                // nothing to bound.
                if (code <= 0xFF || prefix == kNone) continue;
                if (!span(std::size_t{prefix} * kPrefixUnit, kPrefixUnit)) return false;
                if (load_u16(area() + std::size_t{prefix} * kPrefixUnit + kOffPrefixCount) >
                    kMaxPrefix)
                    return false;
            }
        }
        return true;
    }

    // A node holds a count, a first byte value and count entries; inner
    // entries name further nodes. Checked once per (node, depth).
    bool node(std::uint16_t number, std::size_t depth) {
        // Depth is part of the key because a node accepted as a leaf has not had its entries
        // followed. The same node reached at a greater depth must be checked again. Returning true
        // for a repeat is fine, since any failure already ends the whole check.
        if (!checked_.insert({number, depth}).second) return true;
        const std::size_t position = std::size_t{number} * kRowUnit;
        // The four-byte node head must be in range before the count is read, and the count before
        // the entries are.
        if (!span(position, 4)) return false;
        const std::uint16_t count = load_u16(area() + position);
        if (!span(position + 4, std::size_t{count} * 2)) return false;
        // At depth 1 the entries are results rather than node numbers, so they are not followed.
        // Depth falls with each call, so nodes that point at each other cannot recurse forever.
        if (depth == 1) return true;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint16_t next = load_u16(area() + position + 4 + 2 * i);
            if (next != kNone && !node(next, depth - 1)) return false;
        }
        return true;
    }

    // The byte class gives the sequence length. The lead byte picks the root, leaving length - 1
    // levels: for length 3, the root is an inner node and its children are leaves.
    bool mbcs_trees() {
        for (unsigned b = 0x80; b < 256; ++b) {
            const std::uint8_t length = image_[kOffClasses + b];
            if (length == kMbcsInvalid || length == 1) continue;
            if (length == 0 || length > kMaxSequence) return false;
            if (!node(row_at(kOffToUcs, b), length - 1u)) return false;
        }
        return true;
    }

    const unsigned char* image_;
    std::size_t size_;
    std::size_t area_size_ = 0;
    std::set<std::pair<std::uint16_t, std::size_t>> checked_;
};

// Reads a table, following up to four alias files; null when not found.
Image load_table(const char* directory, const char* name, std::size_t* size) {
    *size = 0;
    const std::size_t dirLength = std::strlen(directory);
    // Directory and name together may take at most 253 characters; longer ones count as not found.
    if (dirLength + std::strlen(name) + 2 > kPathSize - 1) return nullptr;
    std::string path = std::string(directory) + name;
    for (int file = 0; file < kMaxTableFiles; ++file) {
        std::size_t length = 0;
        Image image = read_file(path.c_str(), &length);
        if (!image) return nullptr;
        if (is_table_image(image.get(), length)) {
            if (!TableChecker(image.get(), length).ok()) return nullptr;
            *size = length;
            return image;
        }
        // An alias file names another table in the same directory.
        char alias[kAliasSize];
        // The null handle means the default one. During pon_init that is not set yet, so the text
        // goes through the OS handle.
        const int n = pon_from_utf8(nullptr, reinterpret_cast<const char*>(image.get()),
                                    static_cast<int>(length), alias, sizeof alias);
        const std::size_t slash = path.rfind('/');
        // Keeps everything up to the last slash and drops the file name. An alias file "/t/LATIN1"
        // holding "ISO88591" and a newline leads to "/t/ISO88591", as control characters and
        // spaces are skipped below. A negative n adds nothing.
        path.resize(slash == std::string::npos ? 0 : slash + 1);
        for (int i = 0; i < n && path.size() < kPathSize - 1; ++i) {
            const auto c = static_cast<unsigned char>(alias[i]);
            if (c < 0x20 || c == 0x7F || c == ' ') continue;
            path += static_cast<char>(c);
        }
    }
    return nullptr;
}

// Tries PONDIR's codeset folder, PONDIR itself, the folder beside BINDIR, and finally the name as
// given, relative to the working directory. The first image that loads wins, and a file that fails
// its check does not stop the search. The numbers added to each length are the suffix plus one:
// "/codeset/" has 9 characters, hence 10.
Image get_table(const char* name, std::size_t* size) {
    const char* dir = pon_get_dir();
    const std::size_t dirLength = std::strlen(dir);
    Image image;
    if (dirLength != 0 && dirLength + 10 <= 254)
        image = load_table((std::string(dir) + "/codeset/").c_str(), name, size);
    if (!image && dirLength != 0 && dirLength + 2 <= 254)
        image = load_table((std::string(dir) + "/").c_str(), name, size);
    const char* bindir = std::getenv("BINDIR");
    if (!image && bindir != nullptr && *bindir != '\0' && std::strlen(bindir) + 21 <= 254)
        image = load_table((std::string(bindir) + "/../generic/codeset/").c_str(), name, size);
    if (!image) image = load_table("", name, size);
    return image;
}

// Returns a new handle that the caller owns, except for "UTF8", which yields the shared built-in.
// Null means no usable table was found.
pon_cs_t cs_new(const char* name) {
    if (std::strcmp(name, "UTF8") == 0) return utf8_cs();
    auto handle = std::make_unique<pon_cs_rec>();
    if (std::strcmp(name, "INTERNAL37") == 0) {
        handle->type = PON_CS_OS;
        return handle.release();
    }
    std::size_t size = 0;
    Image image = get_table(name, &size);
    if (!image) return nullptr;
    const unsigned char* raw = image.get();
    handle->type = table_type(raw);
    copy_text(handle->name, sizeof handle->name, reinterpret_cast<const char*>(raw + kOffName));
    static_assert(sizeof handle->header_bytes64 == kBytes64Size);
    handle->header_one = 1;
    handle->header_word62 = load_u16(raw + kOffWord62);
    handle->header_word56 = load_u16(raw + kOffWord56);
    std::memcpy(handle->header_bytes64, raw + kOffBytes64, sizeof handle->header_bytes64);
    handle->table_size = static_cast<std::uint32_t>(size);
    // The image moves into a shared_ptr so duplicated handles can use the same table. raw must not
    // be used as if it owned the memory.
    handle->table = std::shared_ptr<const unsigned char[]>(image.release(), FreeDeleter{});
    return handle.release();
}

// Hands a "NAME=value" assignment to the environment. setenv copies, so the
// entry stays valid after the library lets go of its own record.
void set_env(const char* variable, const char* value, std::string& record) {
    ::setenv(variable, value, 1);
    record = std::string(variable) + "=" + value;
}

}  // namespace

// Settles the default handle first, from PON_CODESET or the locale, then the locale handle. If
// both the wanted table and its substitute fail to load, the pointer stays null and resolve and
// os_loc_cs supply the OS handle. The result is 0 even then.
int pon_init() {
    State& s = state();
    if (s.ready.load(std::memory_order_acquire)) return 0;
    // The first operations of several threads may all come here: one makes
    // the handles, the others wait for them.
    const std::lock_guard lock(g_init_mutex);
    if (s.initialized) return 0;  // done meanwhile, or this thread is inside pon_init
    // Set before any table is loaded, because pon_cs_new and pon_set_def_cs below can call
    // pon_init again. Setting it later would make those calls recurse without end.
    s.initialized = true;

    const char* wanted = std::getenv("PON_CODESET");
    char name[PON_TABLE_NAME_SIZE];
    get_table_name(wanted != nullptr && *wanted != '\0' ? wanted : "OS", name, sizeof name);
    pon_cs_t def = pon_cs_new(name);
    if (def == nullptr) def = pon_cs_new("DEFAULT");
    if (def != nullptr) pon_set_def_cs(def);

    pon_os_cs_name(name, sizeof name);
    pon_cs_t loc = pon_cs_new(name);
    if (loc == nullptr) loc = pon_cs_new("OSDEFAULT");
    if (loc != nullptr) s.os_loc_cs = loc;
    // Comes last: the release store pairs with the acquire load above, so a thread that sees ready
    // also sees both finished handles.
    s.ready.store(true, std::memory_order_release);
    return 0;
}

// A handle from pon_get_def_cs is dead after this unless it is a built-in. The environment
// variables stay set, and the next use of a null handle initialises again from them.
int pon_uninit() {
    State& s = state();
    const std::lock_guard lock(g_init_mutex);
    if (!s.initialized) return 0;
    s.initialized = false;
    s.ready.store(false, std::memory_order_release);
    pon_cs_free(s.def_cs);
    pon_cs_free(s.os_loc_cs);  // freed once when it was the default too
    s.def_cs = nullptr;        // both revert to the pass-through handle, built-ins included
    s.os_loc_cs = nullptr;
    s.nls_path.clear();
    s.pondir.clear();
    return 0;
}

int pon_os_cs_name(char* buffer, std::size_t size) {
    get_table_name("OS", buffer, size);
    return 0;
}

int pon_set_nlspath(const char* path) {
    set_env("NLSPATH", path != nullptr ? path : "", state().nls_path);
    return 0;
}

// Puts the new path in front: "/a" before "/b" gives "/a:/b", and with nothing set gives "/a:".
int pon_prepend_nlspath(const char* path) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string old = pon_get_nlspath();
    const std::string joined = std::string(path != nullptr ? path : "") + ":" + old;
    set_env("NLSPATH", joined.c_str(), state().nls_path);
    return 0;
}

const char* pon_get_nlspath() {
    const char* value = std::getenv("NLSPATH");
    return value != nullptr ? value : "";
}

// Affects later table searches only; handles already loaded stay as they are. Null stores an empty
// value, which makes get_table skip both PONDIR locations.
int pon_set_dir(const char* directory) {
    set_env("PONDIR", directory != nullptr ? directory : "", state().pondir);
    return 0;
}

const char* pon_get_dir() {
    const char* value = std::getenv("PONDIR");
    return value != nullptr ? value : "";
}

pon_cs_t pon_cs_new(const char* name) {
    if (name == nullptr) return nullptr;
    // A name with a separator is a path, so it keeps its case and punctuation; canonical form
    // would strip the slashes and the dots.
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr)
        return cs_new(name);
    char canonical[PON_TABLE_NAME_SIZE];
    get_table_name(name, canonical, sizeof canonical);
    return cs_new(canonical);
}

// Clears the default or locale pointer when it refers to this handle, so the state never keeps a
// pointer to freed memory through this call.
int pon_cs_free(pon_cs_t handle) {
    if (handle == nullptr || is_builtin(handle)) return 0;
    State& s = state();
    if (handle == s.def_cs) s.def_cs = nullptr;
    if (handle == s.os_loc_cs) s.os_loc_cs = nullptr;
    std::unique_ptr<pon_cs_rec> owned(handle);  // the shared table goes with its last handle
    return 0;
}

// The copy shares the table through the shared_ptr and stays usable after the original is freed.
// Counters and shift states start at zero, so a conversion on the copy does not continue the
// original's. A null handle duplicates the default, and even a copy of a built-in must be freed.
pon_cs_t pon_dup_handle(pon_cs_t handle) {
    auto copy = std::make_unique<pon_cs_rec>(*resolve(handle));
    copy->substitutions = 0;
    copy->in_shift = 0;
    copy->out_shift = 0;
    copy->table_not_owned = 1;
    return copy.release();
}

// The pointer lasts only while some handle still shares the table. Handles without one give null
// and size 0.
const unsigned char* pon_cs_table(pon_cs_t handle, std::size_t* size) {
    pon_cs_t h = resolve(handle);
    if (size != nullptr) *size = h->table ? h->table_size : 0;
    return h->table.get();
}

int pon_set_def_cs(pon_cs_t handle) {
    State& s = state();
    // Initialise first, so that a later first use does not replace the
    // caller's choice with the environment's.
    pon_init();
    // The default now belongs to the library, as pon_uninit frees it. The previous default is not
    // freed here. Null selects the OS handle.
    s.def_cs = handle;
    return 0;
}

pon_cs_t pon_get_def_cs() {
    return resolve(nullptr);
}

const char* pon_get_cs_name(pon_cs_t handle) {
    return resolve(handle)->name;
}
