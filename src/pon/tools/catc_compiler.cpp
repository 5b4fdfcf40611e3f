// Message catalogue compiler: the parser of X/Open message source ($set,
// $delset, $quote, $ comments, escapes, continuation lines) and the layout of
// the binary catalogue that pon_catopen reads, sets and messages in
// ascending order.
#include "catc_compiler.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "pon/catalog.h"

namespace pon::catc {

namespace {

// Each source starts here again, since compile_source keeps its current set in a local variable; a
// $set in one source does not carry over to the next.
constexpr std::int32_t kDefaultSet = 1;  // messages before any $set
constexpr int kMaxOctalDigits = 3;
constexpr unsigned kMaxByte = 0xFF;

// Not derived from std::exception, so whoever calls code that throws it needs a catch clause of
// its own, as both entry points at the end have.
struct CompileError {
    std::string message;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool only_blanks(std::string_view s) {
    for (const char c : s)
        if (!is_blank(c)) return false;
    return true;
}

// Reads one source: physical lines, counted for messages.
class Reader {
 public:
    Reader(std::istream& in, std::string name) : in_(in), name_(std::move(name)) {}

    // Continuation lines are read through here too, so the count stays that of physical lines. It
    // is raised before the NUL check, so that the failure names the offending line.
    bool next(std::string& line) {
        if (!std::getline(in_, line)) return false;
        ++line_no_;
        if (line.find('\0') != std::string::npos) fail("NUL byte in the source");
        return true;
    }

    // The position is that of the last line read: for a message spread over several lines, the
    // continuation line being decoded and not the one with the number.
    [[noreturn]] void fail(const std::string& what) const {
        throw CompileError{name_ + ":" + std::to_string(line_no_) + ": " + what};
    }

 private:
    std::istream& in_;
    std::string name_;
    long line_no_ = 0;
};

// A positive 32-bit number at the start of s; pos is moved past it.
std::int32_t parse_number(const Reader& r, std::string_view s, std::size_t& pos, const char* what) {
    std::int32_t value = 0;
    const char* first = s.data() + pos;
    // from_chars skips no blanks and takes no plus sign, so a number must start exactly at pos. A
    // minus sign is taken, and the range check below then refuses the value.
    const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value);
    // The number must end at a blank or at the end of the line: "12 text" stops at index 2, while
    // "12abc" is refused. An overlong number passes this test, as ptr is moved past all its
    // digits, and fails the next one.
    if (ptr == first || (ptr != s.data() + s.size() && !is_blank(*ptr)))
        r.fail(std::string("expected a ") + what + " number");
    if (ec == std::errc::result_out_of_range || value <= 0)
        r.fail(std::string(what) + " number out of range (1 to 2147483647)");
    pos = static_cast<std::size_t>(ptr - s.data());
    return value;
}

// The number after a directive such as "$set"; anything after it is a comment.
std::int32_t directive_number(const Reader& r, std::string_view line, std::size_t pos,
                              const char* what) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    return parse_number(r, line, pos, what);
}

// The quote character of the source, or none; an int, as any byte may serve.
constexpr int kNoQuote = -1;

// Decodes one escape after a backslash at rest[i]; i is moved past it.
char decode_escape(const Reader& r, std::string_view rest, std::size_t& i,
                   int quote) {
    // The caller guarantees that a byte follows the backslash; a backslash ending the line is a
    // continuation and never gets here.
    const char e = rest[i + 1];
    i += 2;
    switch (e) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        case 'b':
            return '\b';
        case 'r':
            return '\r';
        case 'f':
            return '\f';
        case '\\':
            return '\\';
        default:
            break;
    }
    // Tested after the letter escapes but before the octal ones: with 'n' as the quote character
    // \n is still a newline, while with '1' as the quote \1 yields that digit.
    if (quote != kNoQuote && e == static_cast<char>(quote)) return e;
    if (e >= '0' && e <= '7') {
        // At most three digits are taken: \101 goes 1, 8, 65 and gives 'A', and in \1012 the final
        // 2 is ordinary text. Three digits can exceed a byte, as \400 gives 256, hence the check
        // after the loop.
        unsigned value = static_cast<unsigned>(e - '0');
        for (int n = 1; n < kMaxOctalDigits && i < rest.size() && rest[i] >= '0' && rest[i] <= '7';
             ++n, ++i)
            value = value * 8 + static_cast<unsigned>(rest[i] - '0');
        if (value > kMaxByte) r.fail("octal escape above \\377");
        if (value == 0) r.fail("a message text cannot hold a NUL character");
        return static_cast<char>(value);
    }
    r.fail(std::string("unknown escape \\") + e);
}

// The text of a message line from rest on, following continuation lines.
std::string parse_text(Reader& r, std::string rest, int quote) {
    // rest is a copy because continuation lines overwrite it, while out gathers the text across
    // them.
    std::string out;
    std::size_t i = 0;
    // Without a quote character this holds the byte 0xFF, which may occur in a text, so q means
    // something only once quote or quoted has been tested.
    const char q = static_cast<char>(quote);
    // Decided once, on the first byte of the message. A quote character further on in unquoted
    // text is plain text, and a quoted text may close on a later continuation line.
    const bool quoted = quote != kNoQuote && !rest.empty() && rest[0] == q;
    if (quoted) i = 1;
    for (;;) {
        if (i == rest.size()) {
            if (quoted) r.fail("missing closing quote");
            return out;
        }
        const char c = rest[i];
        if (quoted && c == q) {
            if (!only_blanks(std::string_view(rest).substr(i + 1)))
                r.fail("text after the closing quote");
            return out;
        }
        if (c != '\\') {
            out += c;
            ++i;
        } else if (i + 1 == rest.size()) {
            // The backslash and the line break add nothing to the text, and the next line counts
            // from its first byte, leading blanks included. If that line is empty, the text ends
            // there, or fails when still quoted.
            if (!r.next(rest)) r.fail("continuation line missing at the end of the source");
            i = 0;
        } else {
            out += decode_escape(r, rest, i, quote);
        }
    }
}

void compile_source(std::istream& in, const std::string& name, Catalogue& cat) {
    Reader r(in, name);
    std::int32_t current = kDefaultSet;
    int quote = kNoQuote;
    std::string line;
    while (r.next(line)) {
        if (only_blanks(line)) continue;
        if (line[0] == '$') {
            if (line.size() == 1 || is_blank(line[1])) continue;  // a comment
            std::size_t end = 1;
            while (end < line.size() && !is_blank(line[end])) ++end;
            const std::string_view word = std::string_view(line).substr(1, end - 1);
            if (word == "set") {
                current = directive_number(r, line, end, "set");
                // Creates the set even if no message follows, so an empty set still gets a record
                // in the catalogue.
                cat[current];
            } else if (word == "delset") {
                // Leaves current alone: a message after the deletion of the current set creates
                // that set anew.
                cat.erase(directive_number(r, line, end, "set"));
            } else if (word == "quote") {
                while (end < line.size() && is_blank(line[end])) ++end;
                // Going through unsigned char keeps the value within 0 to 255, so no byte can be
                // mistaken for kNoQuote. A $quote with nothing after it turns quoting off.
                quote = end < line.size() ? static_cast<unsigned char>(line[end]) : kNoQuote;
            } else {
                r.fail("unknown directive $" + std::string(word));
            }
            continue;
        }
        if (line[0] < '0' || line[0] > '9') r.fail("expected a message number or a directive");
        std::size_t pos = 0;
        const std::int32_t id = parse_number(r, line, pos, "message");
        if (pos == line.size()) {
            // A number alone deletes the message.
            auto set = cat.find(current);
            // Looked up with find, as cat[current] would create an empty set merely by deleting
            // from it.
            if (set != cat.end()) set->second.erase(id);
            continue;
        }
        // Just one blank separates number and text; further blanks belong to the text. "5" alone
        // deletes message 5, but "5 " stores an empty text. A number seen before has its text
        // replaced.
        cat[current][id] = parse_text(r, line.substr(pos + 1), quote);
    }
    // The loop ends alike at the end of the source and on a failed read; only this check keeps a
    // truncated source from passing as complete.
    if (in.bad()) r.fail("read error");
}

void put(std::vector<char>& out, std::size_t offset, const void* record, std::size_t size) {
    std::memcpy(out.data() + offset, record, size);
}

// The catalogue image: the header, then per set its record, its message
// records and its text data.
std::vector<char> layout(const Catalogue& cat) {
    // Offsets are stored as 32-bit signed numbers. Since the end of every set is checked against
    // this limit, the narrowing casts further down lose nothing.
    constexpr std::size_t kLimit = std::numeric_limits<std::int32_t>::max();
    // Positions count from the start of the image. They are settled in a first pass because each
    // set record needs the position of the set after it.
    struct Placed {
        std::size_t record = 0;
        std::size_t msgs = 0;
        std::size_t data = 0;
        std::size_t data_size = 0;
    };
    std::vector<Placed> placed;
    std::size_t offset = sizeof(MCHeaderT);
    for (const auto& [id, set] : cat) {
        Placed p;
        p.record = offset;
        p.msgs = p.record + sizeof(MCSetTDisk);
        p.data = p.msgs + set.size() * sizeof(MCMsgTDisk);
        // The extra byte is the terminator: the texts "Hi" and "Bye" take 3 + 4 = 7 bytes.
        for (const auto& [msg_id, text] : set) p.data_size += text.size() + 1;
        offset = p.data + p.data_size;
        if (offset > kLimit) throw CompileError{"the catalogue is too large"};
        placed.push_back(p);
    }

    // Zero-filled, which the text terminators rely on.
    std::vector<char> out(offset);
    MCHeaderT header{};
    std::memcpy(header.magic, PON_CAT_MAGIC, PON_CAT_MAGIC_SIZE);
    header.major_version = PON_CAT_MAJOR_VERSION;
    header.num_sets = static_cast<std::int32_t>(cat.size());
    // Needs at least one set, which layoutCatalogue ensures before calling.
    header.first_set = static_cast<std::int32_t>(placed.front().record);
    // Must come after all fields are set and before the copy; later steps take their positions
    // from placed, not from the converted record.
    hton_MCHeaderT(&header);
    put(out, 0, &header, sizeof header);

    std::size_t n = 0;
    for (const auto& [id, set] : cat) {
        // The map is walked in the same order as in the first pass, so entries match by position.
        // After the increment n is the following set, and the last set gets 0 as its next_set.
        const Placed& p = placed[n++];
        MCSetTDisk rec{};
        rec.set_id = id;
        rec.next_set = n < placed.size() ? static_cast<std::int32_t>(placed[n].record) : 0;
        rec.data_offset = static_cast<std::int32_t>(p.data);
        rec.data_size = static_cast<std::int32_t>(p.data_size);
        rec.msg_offset = static_cast<std::int32_t>(p.msgs);
        rec.num_msgs = static_cast<std::int32_t>(set.size());
        hton_MCSetTDisk(&rec);
        put(out, p.record, &rec, sizeof rec);

        std::size_t msg_at = p.msgs;
        std::size_t text_at = 0;
        for (const auto& [msg_id, text] : set) {
            MCMsgTDisk msg{};
            msg.msg_id = msg_id;
            // Relative to the text data of the set, unlike data_offset: "Hi" and "Bye" get 0 and
            // 3.
            msg.text_offset = static_cast<std::int32_t>(text_at);
            hton_MCMsgTDisk(&msg);
            put(out, msg_at, &msg, sizeof msg);
            msg_at += sizeof msg;
            std::memcpy(out.data() + p.data + text_at, text.data(), text.size());
            text_at += text.size() + 1;  // the terminator is already zero
        }
    }
    return out;
}

}  // namespace

bool compileSource(std::istream& in, const std::string& name, Catalogue& cat,
                   std::string& error) {
    try {
        compile_source(in, name, cat);
        return true;
    } catch (const CompileError& e) {
        error = e.message;
    } catch (const std::exception& e) {
        // These exceptions carry no position, so the source name is added here; a CompileError
        // from the reader already has it.
        error = name + ": " + e.what();
    }
    return false;
}

bool layoutCatalogue(const Catalogue& cat, std::vector<char>& image, std::string& error) {
    // A catalogue without sets is refused by every reader.
    if (cat.empty()) {
        error = "no sets to write";
        return false;
    }
    try {
        // Assigned only once the layout is complete, so a failure leaves the caller's image as it
        // was.
        image = layout(cat);
        return true;
    } catch (const CompileError& e) {
        error = e.message;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

}  // namespace pon::catc
