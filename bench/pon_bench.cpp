// Conversion speed of the text services against the C library's iconv on the
// same inputs: UTF-8 to and from ISO-8859-15, CP932, UCS-2, EBCDIC code pages
// 037 and 939 and GB18030, for ASCII-only, non-ASCII and mixed text of 32 B,
// 4 KiB and 1 MiB (MB/s of input).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pon/pon.h"

namespace {

// Bytes of UTF-8 text before any encoding. For the ->UTF-8 rows the timed input is the encoded
// form of that text, so its length can differ from the size in the row's name.
constexpr std::size_t kSizes[] = {32, 4096, 1 << 20};
// Twofold growth (an ASCII byte to a UCS-2 unit) and threefold growth (a one-byte half-width
// katakana to UTF-8) both fit. convert() adds 16 bytes more, which leaves short inputs room for
// shift bytes.
constexpr std::size_t kOutputFactor = 4;  // output room per input byte, every direction

struct Target {
    const char* label;
    const char* pon;    // handle name
    const char* iconv;  // the C library's name
    bool ucs2;          // converted through the UTF-8 handle's UCS-2 forms
    const char* nonAscii;
    const char* mixed;
    bool ebcdic = false;  // line feeds become spaces: the two write them differently
};

constexpr char kAsciiSample[] =
    "The quick brown fox jumps over the lazy dog; 0123456789 (config=/etc/agent.ini).\n";

// Every character of a sample must exist in its target, since convert() skips a row whose text
// iconv cannot encode. That is why CP037 has a pound sign where ISO-8859-15 has the euro, and why
// only GB18030 gets a character beyond the BMP.
constexpr Target kTargets[] = {
    {"ISO-8859-15", "ISO-8859-15", "ISO-8859-15", false,
     "\u00e4\u00f6\u00fc\u00df\u00e9\u00e8\u00e0\u00e7\u20ac\u0152\u0153\u00c5\u00f8\u00f1\u00bf",
     "Gr\u00fc\u00dfe aus K\u00f6ln, caf\u00e9 cr\u00e8me: 3,50 \u20ac pro St\u00fcck.\n"},
    {"CP932", "CP932", "CP932", false,
     "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u3002\u6771\u4eac\u3001"
     "\u5927\u962a\u3001\uff76\uff80\uff76\uff85",
     "Report 2024: \u6771\u4eac\u306e\u30b5\u30fc\u30d0\u30fc (host-01) \u306f\u6b63\u5e38"
     "\u3067\u3059\u3002\n"},
    {"UCS-2", "UTF8", "UCS-2LE", true,
     "\u65e5\u672c\u8a9e\u0420\u0443\u0441\u0441\u043a\u0438\u0439\u00e9\u20ac\u4e2d\u6587",
     "Status: \u0433\u043e\u0442\u043e\u0432\u043e, \u5b8c\u4e86, done (42 files).\n"},
    {"CP037", "CP037", "IBM037", false,
     "\u00e4\u00f6\u00fc\u00df\u00e9\u00e8\u00e0\u00e7\u00a2\u00ac\u00c5\u00f8\u00f1\u00bf",
     "Gr\u00fc\u00dfe aus K\u00f6ln, caf\u00e9 cr\u00e8me: 3,50 \u00a3 pro St\u00fcck.\n", true},
    {"CP939", "CP939", "IBM939", false,
     "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u3002\u6771\u4eac\u3001"
     "\u5927\u962a\u3001\uff76\uff80\uff76\uff85",
     "Report 2024: \u6771\u4eac\u306e\u30b5\u30fc\u30d0\u30fc (host-01) \u306f\u6b63\u5e38"
     "\u3067\u3059\u3002\n",
     true},
    {"GB18030", "GB18030", "GB18030", false,
     "\u4e2d\u6587\u6587\u672c\u3002\u5317\u4eac\u3001\u4e0a\u6d77\u20ac\u00e4\u00e9"
     "\U0001F600\u4e00",
     "Status 2024: \u670d\u52a1\u5668 (host-01) \u6b63\u5e38, caf\u00e9 \u20ac5 \U0001F600.\n"},
};

enum class Direction { kFromUtf8, kToUtf8 };
enum class Impl { kPon, kIconv };
enum class Text { kAscii, kNonAscii, kMixed };

const char* sample(const Target& t, Text text) {
    switch (text) {
        case Text::kAscii:
            return kAsciiSample;
        case Text::kNonAscii:
            return t.nonAscii;
        default:
            return t.mixed;
    }
}

// UTF-8 text of about size bytes, repeating the sample and cut at a
// character boundary.
std::string utf8_text(const char* sampleText, std::size_t size) {
    std::string text;
    while (text.size() < size) text += sampleText;
    // A byte of the form 10xxxxxx at the cut means that a character began earlier, so the cut
    // moves back to that character's first byte. The ISO-8859-15 non-ASCII sample is 31 bytes: for
    // size 32 the cut falls on the second byte of the repeated first letter, and 31 bytes remain.
    // When the text is exactly size bytes long, text[cut] is the terminating zero and nothing
    // moves.
    std::size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

void ensure_pondir() {
    // An empty PONDIR counts as unset, hence the overwrite flag 1: with 0, setenv would keep the
    // empty value. This has to happen before pon_cs_new looks for a table.
    if (const char* dir = std::getenv("PONDIR"); dir == nullptr || *dir == '\0')
        ::setenv("PONDIR", WEX_CODESET_PARENT, 1);
}

struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvClose>;

IconvHandle open_iconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as (iconv_t)-1, which a unique_ptr would take for a live
    // descriptor and pass to iconv_close. Mapping it to null lets callers test the handle.
    return IconvHandle(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

// One whole-buffer conversion, its shift state closed; the output size, or -1 on failure.
long run_iconv(void* cd, const std::string& input, std::string& output) {
    // Returns the descriptor to its initial shift state. It is reused for every iteration, and a
    // call that failed midway would otherwise leak its state into the next one.
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    if (iconv(static_cast<iconv_t>(cd), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
        return -1;
    // Ends a shifted stretch, as Pon's whole-string conversions do.
    if (iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &out, &outLeft) ==
        static_cast<size_t>(-1))
        return -1;
    // The string keeps its full length and only its front is written, so callers must use this
    // count and not output.size().
    return static_cast<long>(output.size() - outLeft);
}

struct HandleFree {
    void operator()(pon_cs_rec* h) const { pon_cs_free(h); }
};
using Handle = std::unique_ptr<pon_cs_rec, HandleFree>;

// One Pon whole-string conversion; the output size in bytes.
long run_pon(pon_cs_t h, const Target& t, Direction d, const std::string& input,
             std::string& output) {
    // The casts cannot overflow at the sizes used: 1 MiB of ASCII becomes 2 MiB of UCS-2, whose
    // output buffer is 8 MiB and 16 bytes.
    const int room = static_cast<int>(output.size());
    const int length = static_cast<int>(input.size());
    if (!t.ucs2) {
        return d == Direction::kFromUtf8
                   ? pon_from_utf8(h, input.data(), length, output.data(), room)
                   : pon_to_utf8(h, input.data(), length, output.data(), room);
    }
    if (d == Direction::kFromUtf8) {
        auto* units = reinterpret_cast<pon_wchar_t*>(output.data());
        // The UCS-2 calls count 16-bit units while everything around them counts bytes, hence the
        // factor 2 here and the halved room and length. The bytes are compared with iconv's
        // UCS-2LE, so this row matches only on a little-endian machine.
        return 2L * pon_to_ucs2(h, input.data(), length, units, room / 2);
    }
    const auto* units = reinterpret_cast<const pon_wchar_t*>(input.data());
    return pon_from_ucs2(h, units, length / 2, output.data(), room);
}

// Prepares both forms of the text with iconv, checks each implementation once against them, and
// only then times the chosen one. Each failure returns before the timing loop, so a row is either
// verified or reported as skipped.
void convert(benchmark::State& state, const Target& t, Direction d, Text text, Impl impl) {
    ensure_pondir();
    const auto size = static_cast<std::size_t>(state.range(0));
    std::string utf8 = utf8_text(sample(t, text), size);
    if (t.ebcdic)
        for (char& c : utf8)
            if (c == '\n') c = ' ';

    // The code-set side of the text, as iconv writes it.
    IconvHandle encode = open_iconv(t.iconv, "UTF-8");
    if (!encode) return state.SkipWithError("iconv cannot convert to the target");
    std::string encoded(utf8.size() * kOutputFactor + 16, '\0');
    const long encodedSize = run_iconv(encode.get(), utf8, encoded);
    if (encodedSize < 0) return state.SkipWithError("iconv cannot encode the sample");
    encoded.resize(static_cast<std::size_t>(encodedSize));

    // The two directions swap the same pair of strings, so the decoding rows also require that the
    // text survives the round trip through the code set unchanged.
    const std::string& input = d == Direction::kFromUtf8 ? utf8 : encoded;
    const std::string& expected = d == Direction::kFromUtf8 ? encoded : utf8;
    std::string output(input.size() * kOutputFactor + 16, '\0');

    const Handle handle(pon_cs_new(t.pon));  // freeing the built-in UTF-8 handle does nothing
    pon_cs_t h = handle.get();
    if (h == nullptr) return state.SkipWithError("no code-set table (set PONDIR)");
    IconvHandle cd =
        d == Direction::kFromUtf8 ? open_iconv(t.iconv, "UTF-8") : open_iconv("UTF-8", t.iconv);
    if (!cd) return state.SkipWithError("iconv cannot open the conversion");

    // Both must give the same bytes before either is timed.
    const long ponSize = run_pon(h, t, d, input, output);
    // A negative result from Pon turns into a huge size_t here, which can never equal
    // expected.size(), so a failed conversion ends up in this branch too.
    if (output.compare(0, static_cast<std::size_t>(ponSize), expected) != 0 ||
        static_cast<std::size_t>(ponSize) != expected.size())
        return state.SkipWithError("Pon and iconv outputs differ");
    const long iconvSize = run_iconv(cd.get(), input, output);
    if (iconvSize < 0 || output.compare(0, static_cast<std::size_t>(iconvSize), expected) != 0 ||
        static_cast<std::size_t>(iconvSize) != expected.size())
        return state.SkipWithError("iconv output differs from its own encoding");

    // The output buffer is allocated once, outside the loop, so that only the conversion is timed.
    // ClobberMemory makes the compiler treat the written bytes as read.
    for (auto _ : state) {
        const long n = impl == Impl::kPon ? run_pon(h, t, d, input, output)
                                          : run_iconv(cd.get(), input, output);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    // Counts input bytes, not the nominal size: 32 bytes of ASCII are 64 bytes of input when
    // converting from UCS-2. Both implementations get the same input, so their rates compare
    // directly within a row pair.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

// Registers every row: direction, target, text, implementation, size.
int register_all() {
    const std::pair<Text, const char*> texts[] = {
        {Text::kAscii, "ascii"}, {Text::kNonAscii, "nonascii"}, {Text::kMixed, "mixed"}};
    for (const Target& t : kTargets) {
        for (Direction d : {Direction::kFromUtf8, Direction::kToUtf8}) {
            for (const auto& [text, textName] : texts) {
                for (Impl impl : {Impl::kPon, Impl::kIconv}) {
                    const std::string name =
                        std::string(d == Direction::kFromUtf8 ? "UTF-8->" : "") + t.label +
                        (d == Direction::kToUtf8 ? "->UTF-8" : "") + "/" + textName + "/" +
                        (impl == Impl::kPon ? "pon" : "iconv");
                    // The lambda runs long after this loop has ended. Holding t by reference is
                    // valid because kTargets has static storage; text is copied by an explicit
                    // capture because it is a structured binding. With its size appended, a row
                    // reads for example UTF-8->CP932/mixed/pon/4096.
                    auto* b = benchmark::RegisterBenchmark(
                        name.c_str(), [&t, d, text = text, impl](benchmark::State& s) {
                            convert(s, t, d, text, impl);
                        });
                    for (std::size_t size : kSizes) b->Arg(static_cast<std::int64_t>(size));
                }
            }
        }
    }
    return 0;
}

// Initialising this constant runs register_all() before main, so the rows exist by the time the
// benchmark library filters and runs them. It must stay below kTargets and the functions it uses.
[[maybe_unused]] const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
