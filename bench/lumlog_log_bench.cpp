// Logging throughput into a rotating file: records per second and ns per call
// for one and eight threads, Lumlog against spdlog's synchronous rotating
// file sink and log4cxx's rolling file appender (when built with them), each
// writing every record to the file before the call returns; and the cost of
// a call whose level is disabled.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "scratch_dir.h"

#ifdef WEX_BENCH_SPDLOG
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#endif
#ifdef WEX_BENCH_LOG4CXX
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/rollingfileappender.h>
#endif

namespace {

namespace fs = std::filesystem;

// Each library built in gets one global logger that writes lines of equal length to its own file
// in a shared scratch directory, and a pair of benchmarks that time an enabled and a disabled call
// on it. main sets the directory, then configures the loggers, and only then runs the benchmarks,
// so setup stays outside the timed loops and no benchmark thread sees a half-built logger. Threads
// of one benchmark share the logger and its file, so the eight-thread figures include contention
// for them.
constexpr int kRecordBytes = 100;
// Date, zone and separator of each library's line layout, and its line end.
constexpr int kLumlogPrefix = 30;   // "2026-01-01 00:00:00.000+00:00 "
constexpr int kSpdlogPrefix = 30;   // the same layout
constexpr int kLog4cxxPrefix = 29;  // "2026-01-01 00:00:00,000+0000 "
// At 100 bytes a record, one file takes about 104,857 records (10,485,760 / 100), so longer runs
// include the cost of rotation.
constexpr std::size_t kMaxFileBytes = 10 * 1024 * 1024;
// The spdlog and log4cxx limits count only the backups, not the file being written, so those two
// are given kMaxFiles - 1, which is 2.
constexpr int kMaxFiles = 3;
constexpr int kThreads = 8;

std::string body(int prefix) {
    // The 1 taken off is the newline. A prefix of 30 leaves 69 characters (30 + 69 + 1 = 100), and
    // log4cxx's prefix of 29 leaves 70.
    return std::string(static_cast<std::size_t>(kRecordBytes - prefix - 1), 'x');
}

fs::path gDirectory;
LumObject* gLumLogger = nullptr;
LumObject* gLumHandler = nullptr;
LumObject* gLumFormatter = nullptr;
const std::string gLumBody = body(kLumlogPrefix);

void setUpLumlog() {
    LumOpenToolkit(nullptr);
    gLumFormatter = LumGetObject("bench.formatter", "lum_basicformatter");
    gLumHandler = LumGetObject("bench.handler", "lum_filehandler");
    LumSetObjProp(gLumHandler, "fileName", (gDirectory / "lumlog.log").c_str());
    LumSetObjPropInt(gLumHandler, "maxFileBytes", static_cast<int>(kMaxFileBytes));
    LumSetObjPropInt(gLumHandler, "maxFiles", kMaxFiles);
    // The handler refers to its formatter by name, so this text must match the name given to
    // LumGetObject above.
    LumSetObjProp(gLumHandler, "formatterName", "bench.formatter");
    gLumLogger = LumGetObject("bench.logger", "lum_basiclogger");
    // BM_Lumlog_DisabledCall depends on this level: raising the detail to include LumLogDebugMax
    // calls would make it time real logging.
    LumSetObjProp(gLumLogger, "level", "DEBUG_MIN");
    LumAddListener(gLumLogger, gLumHandler);
}

void tearDownLumlog() {
    LumReleaseObject(gLumLogger);
    LumReleaseObject(gLumHandler);
    LumReleaseObject(gLumFormatter);
    LumCloseToolkit();
}

void BM_Lumlog_RotatingFile(benchmark::State& state) {
    for (auto _ : state) {
        // Each value follows a tag giving its type, and LUM_PARM_END closes the list.
        LumLogText(gLumLogger, "%s", LUM_PARM_STRING, gLumBody.c_str(), LUM_PARM_END);
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes are counted from the nominal line length, not measured, so this holds only while
    // kLumlogPrefix matches the real layout.
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
// Wall-clock time is the basis for the rates, so time that threads spend waiting for each other or
// for the file is counted; CPU time would leave it out.
BENCHMARK(BM_Lumlog_RotatingFile)->Threads(1)->Threads(kThreads)->UseRealTime();

void BM_Lumlog_DisabledCall(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(LumLogDebugMax(gLumLogger, __FILE__, __func__, __LINE__,
                                                "value %d", LUM_PARM_INT, 1, LUM_PARM_END));
        benchmark::DoNotOptimize(gLumLogger);
    }
}
BENCHMARK(BM_Lumlog_DisabledCall)->Threads(1)->Threads(kThreads)->UseRealTime();

#ifdef WEX_BENCH_SPDLOG
std::shared_ptr<spdlog::logger> gSpdLogger;
const std::string gSpdBody = body(kSpdlogPrefix);

void setUpSpdlog() {
    // The _mt sink takes a mutex around each write, which the eight-thread run needs because all
    // threads share it.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (gDirectory / "spdlog.log").string(), kMaxFileBytes, kMaxFiles - 1);
    gSpdLogger = std::make_shared<spdlog::logger>("bench", sink);
    // %e is the milliseconds, %z the zone offset as +00:00 and %v the message; a change here must
    // be carried into kSpdlogPrefix.
    gSpdLogger->set_pattern("%Y-%m-%d %H:%M:%S.%e%z %v");
    // Lets info records through and turns off the debug calls that BM_Spdlog_DisabledCall times.
    gSpdLogger->set_level(spdlog::level::info);
    // Every record reaches the file before the call returns.
    gSpdLogger->flush_on(spdlog::level::trace);
}

void BM_Spdlog_RotatingFile(benchmark::State& state) {
    for (auto _ : state) gSpdLogger->info("{}", gSpdBody);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
BENCHMARK(BM_Spdlog_RotatingFile)->Threads(1)->Threads(kThreads)->UseRealTime();

void BM_Spdlog_DisabledCall(benchmark::State& state) {
    // The same barrier as the other sides: the logger goes through
    // DoNotOptimize after each call, so nothing is hoisted out of the loop.
    for (auto _ : state) {
        gSpdLogger->debug("value {}", 1);
        benchmark::DoNotOptimize(gSpdLogger);
    }
}
BENCHMARK(BM_Spdlog_DisabledCall)->Threads(1)->Threads(kThreads)->UseRealTime();
#endif

#ifdef WEX_BENCH_LOG4CXX
log4cxx::LoggerPtr gLog4Logger;
const std::string gLog4Body = body(kLog4cxxPrefix);

void setUpLog4cxx() {
    using namespace log4cxx;
    auto appender = std::make_shared<rolling::RollingFileAppender>();
    appender->setLayout(
        std::make_shared<PatternLayout>(LOG4CXX_STR("%d{yyyy-MM-dd HH:mm:ss,SSSZ} %m%n")));
    appender->setFile((gDirectory / "log4cxx.log").string());
    appender->setMaximumFileSize(kMaxFileBytes);
    appender->setMaxBackupIndex(kMaxFiles - 1);
    appender->setAppend(true);
    // Every record reaches the file before the call returns.
    appender->setBufferedIO(false);
    appender->setImmediateFlush(true);
    helpers::Pool pool;
    // Applies the settings made above and opens the file, so it has to come after the setters and
    // before the first record.
    appender->activateOptions(pool);
    gLog4Logger = Logger::getLogger("bench");
    // Keeps records from also going to the root logger's appenders, which would add their cost to
    // the figures.
    gLog4Logger->setAdditivity(false);
    gLog4Logger->addAppender(appender);
    gLog4Logger->setLevel(Level::getInfo());
}

void BM_Log4cxx_RollingFile(benchmark::State& state) {
    for (auto _ : state) LOG4CXX_INFO(gLog4Logger, gLog4Body);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
BENCHMARK(BM_Log4cxx_RollingFile)->Threads(1)->Threads(kThreads)->UseRealTime();

void BM_Log4cxx_DisabledCall(benchmark::State& state) {
    for (auto _ : state) {
        // The macro tests the level before it builds the message, so the stream insertion is
        // skipped as well.
        LOG4CXX_DEBUG(gLog4Logger, "value " << 1);
        benchmark::DoNotOptimize(gLog4Logger);
    }
}
BENCHMARK(BM_Log4cxx_DisabledCall)->Threads(1)->Threads(kThreads)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    // Must come first, since every setup function builds its file name from gDirectory.
    gDirectory = wextest::makeScratchDir("lumlog-bench-");
    setUpLumlog();
#ifdef WEX_BENCH_SPDLOG
    setUpSpdlog();
#endif
#ifdef WEX_BENCH_LOG4CXX
    setUpLog4cxx();
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tearDownLumlog();
#ifdef WEX_BENCH_SPDLOG
    // Drops the global's hold on the logger, and with it the sink and its open file, before the
    // directory is removed.
    gSpdLogger.reset();
#endif
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed cleanup leaves
    // the exit status at 0.
    fs::remove_all(gDirectory, ignored);
    return 0;
}
