// Lumlog's printf engine against the C library's snprintf on typical trace
// formats: nanoseconds per formatted record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "lumlog/cx_printf.h"
#include "lumlog/cx_stringbuff.h"

namespace {

// Each LUMLOG_PRINTF_PAIR line expands into two benchmark functions and registers both, so one
// literal format and one argument list drive the engine and snprintf alike. The engine side keeps
// one CxStringBuff for the whole run: it is restarted before each record and discarded once, after
// the loop. The snprintf side overwrites the same stack array each time. Every record below is far
// shorter than 512 bytes, so snprintf never truncates.
constexpr std::size_t kRecordSize = 512;

// One pair of benchmarks per format: the engine into a reused buffer, and
// snprintf into a fixed array, with the same literal format and arguments.
#define LUMLOG_PRINTF_PAIR(Name, ...)                                                    \
    void BM_Lumlog_##Name(benchmark::State& state) {                                     \
        CxStringBuff buff{};                                                             \
        for (auto _ : state) {                                                           \
            CxStringBuffRestart(&buff);                                                  \
            benchmark::DoNotOptimize(CxStringBuffPrintf(nullptr, &buff, __VA_ARGS__));   \
            benchmark::ClobberMemory();                                                  \
        }                                                                                \
        CxStringBuffDiscard(&buff);                                                      \
    }                                                                                    \
    BENCHMARK(BM_Lumlog_##Name);                                                         \
    void BM_Snprintf_##Name(benchmark::State& state) {                                   \
        char record[kRecordSize];                                                        \
        for (auto _ : state) {                                                           \
            benchmark::DoNotOptimize(std::snprintf(record, sizeof record, __VA_ARGS__)); \
            benchmark::ClobberMemory();                                                  \
        }                                                                                \
    }                                                                                    \
    BENCHMARK(BM_Snprintf_##Name)

const char* const kFile = "agent/common/utility/unix/linux/dovThread.c";
const char* const kFunction = "sleepDovThread";

LUMLOG_PRINTF_PAIR(EnterExit, "%s - %s - entered", kFunction, kFile);
LUMLOG_PRINTF_PAIR(SourceLine, "%s:%d %s rc=%d", kFile, 412, kFunction, -1);
// The cast and the u suffix give the arguments the types that %lld and %x read from the variable
// list; 0x2a prints as 0x0000002a.
LUMLOG_PRINTF_PAIR(Values, "Command %s scheduled at %lld, period %d seconds, state 0x%08x",
                   "uploadData", static_cast<long long>(1766361600), 86400, 0x2au);
// Arguments are taken by number, not in order: 13 comes first in the list but is printed after the
// path, which is argument 2.
LUMLOG_PRINTF_PAIR(Positional, "File %2$s could not be opened: error %1$d (%3$s)", 13,
                   "/var/opt/wex/agent.properties", "Permission denied");
LUMLOG_PRINTF_PAIR(Floating, "FFDC quota %.2f percent of %ld bytes used, %.1f MB free", 87.5,
                   static_cast<long>(104857600), 12.75);
// Width, left alignment and zero fill together: NETWORK gets five trailing spaces, 7 four leading
// ones, 3.14159 becomes 0003.142 and done gets six leading spaces.
LUMLOG_PRINTF_PAIR(Padded, "[%-12s] %5d|%08.3f|%10s", "NETWORK", 7, 3.14159, "done");

}  // namespace

BENCHMARK_MAIN();
