// Benchmarks of the printf family: pon_sprintf against the C library's
// snprintf on typical formats (time per call).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "pon/print.h"

namespace {

// snprintf is told this size but pon_sprintf is not, so the result of every format below must fit.
// The longest at present is the padded one with 32 characters.
constexpr std::size_t kOutSize = 256;

// The arguments of the formats below, kept opaque to the optimiser.
struct Values {
    // The values are chosen to make the conversions work: seven digits for count, a number beyond
    // 32 bits for big, and a tiny that %g still prints in fixed notation, as 0.000123456.
    int count = 1234567;
    int small = 42;
    unsigned hex = 0xBEEFu;
    long long big = -9876543210123LL;
    double price = 1234.5678;
    double tiny = 0.000123456;
    const char* name = "catalogue";
};

Values opaque_values() {
    Values v;
    // Passing the object as a modifiable lvalue makes the compiler assume that its fields were
    // changed. Without this it could fold the known constants and format a fixed text ahead of
    // time.
    benchmark::DoNotOptimize(v);
    return v;
}

// One pair of benchmarks per format: pon_sprintf, then snprintf.
#define PRINT_BENCH(name, format, ...)                                                            \
    void BM_pon_##name(benchmark::State& state) {                                                 \
        const Values v = opaque_values();                                                         \
        std::array<char, kOutSize> out{};                                                         \
        for (auto _ : state) {                                                                    \
            benchmark::DoNotOptimize(                                                             \
                pon_sprintf(nullptr, nullptr, out.data(), format, __VA_ARGS__));                  \
            benchmark::ClobberMemory();                                                           \
        }                                                                                         \
    }                                                                                             \
    BENCHMARK(BM_pon_##name);                                                                     \
    void BM_libc_##name(benchmark::State& state) {                                                \
        const Values v = opaque_values();                                                         \
        std::array<char, kOutSize> out{};                                                         \
        for (auto _ : state) {                                                                    \
            benchmark::DoNotOptimize(std::snprintf(out.data(), out.size(), format, __VA_ARGS__)); \
            benchmark::ClobberMemory();                                                           \
        }                                                                                         \
    }                                                                                             \
    BENCHMARK(BM_libc_##name)

// Defines and registers BM_pon_int and BM_libc_int. The first argument is pasted into both
// function names, so it must be unique in this list; the macro leaves out the last semicolon,
// which each use supplies.
PRINT_BENCH(int, "%d", v.count);
PRINT_BENCH(message, "%s: %d of %d done", v.name, v.small, v.count);
// Exercises left-justified, right-justified and zero-filled fields: [catalogue   |
// 42|0000beef].
PRINT_BENCH(padded, "[%-12s|%8d|%08x]", v.name, v.small, v.hex);
PRINT_BENCH(int64, "%lld", v.big);
PRINT_BENCH(fixed, "%.2f", v.price);
PRINT_BENCH(general, "%g %e", v.tiny, v.price);
// Numbered arguments are a POSIX extension of the C formats. They are fetched out of order and the
// first is used twice, giving catalogue=42 (2a).
PRINT_BENCH(positional, "%2$s=%1$d (%1$x)", v.small, v.name);

}  // namespace

BENCHMARK_MAIN();
