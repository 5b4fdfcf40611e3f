// Records per second of the multi-process file handler with 1, 4 and 8
// processes writing one file, against the single-process file handler (one
// process, or each process with a file of its own). Each run forks the
// writers afresh, so process start-up is part of every figure alike.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumlog/lum_event.h"
#include "lumlog/lum_object.h"
#include "lumlog/lum_toolkit.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecordsPerProcess = 20000;
constexpr int kBodyBytes = 69;  // about 100 bytes with the date and separator
constexpr int kMaxFileBytes = 10 * 1024 * 1024;
constexpr int kMaxFiles = 3;

fs::path makeDirectory() {
    return wextest::makeScratchDir("lummpbench-");
}

// The writers' semaphore key: of the benchmark process, shared by its children.
const int gKey = 0x4D420000 + (static_cast<int>(::getpid()) & 0xFFFF);

// Forks the writers; each logs its records through a fresh handler of the
// class, on the shared file or (own files) on a file of its own.
bool runWriters(const fs::path& directory, const char* className, int processes, bool ownFiles) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            if (LumOpenToolkit(nullptr) != 1) ::_exit(2);
            LumObject* formatter = LumGetObject("mpbench.fmt", "lum_basicformatter");
            LumObject* handler = LumGetObject("mpbench.handler", className);
            const std::string file =
                ownFiles ? "own" + std::to_string(p) + ".log" : std::string("shared.log");
            LumSetObjProp(handler, "MPFileSemKey", std::to_string(gKey).c_str());
            LumSetObjProp(handler, "fileName", (directory / file).c_str());
            LumSetObjPropInt(handler, "maxFileBytes", kMaxFileBytes);
            LumSetObjPropInt(handler, "maxFiles", kMaxFiles);
            LumSetObjProp(handler, "formatterName", "mpbench.fmt");
            LumObject* logger = LumGetObject("mpbench.logger", "lum_basiclogger");
            LumAddListener(logger, handler);
            const std::string body(kBodyBytes, 'x');
            for (int i = 0; i < kRecordsPerProcess; ++i) {
                LumLogText(logger, "%s", LUM_PARM_STRING, body.c_str(), LUM_PARM_END);
            }
            LumReleaseObject(logger);
            LumReleaseObject(handler);
            LumReleaseObject(formatter);
            LumCloseToolkit();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    bool ok = static_cast<int>(children.size()) == processes;
    for (const pid_t pid : children) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ok = false;
        }
    }
    return ok;
}

void run(benchmark::State& state, const char* className, bool ownFiles) {
    const int processes = static_cast<int>(state.range(0));
    const fs::path directory = makeDirectory();
    if (directory.empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    for (auto _ : state) {
        if (!runWriters(directory, className, processes, ownFiles)) {
            state.SkipWithError("a writer failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * processes * kRecordsPerProcess);
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    const int id = ::semget(static_cast<key_t>(gKey), 0, 0);
    if (id >= 0) ::semctl(id, 0, IPC_RMID);
}

void BM_MultiProcHandler_SharedFile(benchmark::State& state) {
    run(state, "lum_multiproc_filehandler", false);
}
BENCHMARK(BM_MultiProcHandler_SharedFile)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_FileHandler_OneProcess(benchmark::State& state) {
    run(state, "lum_filehandler", true);
}
BENCHMARK(BM_FileHandler_OneProcess)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Not one shared file (the file handler cannot share one): the cost without the semaphore.
void BM_FileHandler_OwnFiles(benchmark::State& state) {
    run(state, "lum_filehandler", true);
}
BENCHMARK(BM_FileHandler_OwnFiles)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
