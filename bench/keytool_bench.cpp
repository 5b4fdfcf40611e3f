// A 2048-bit self-signed certificate in a new key database by the key tool
// against the openssl command line making one (whole processes each).
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = wex::systemPath("/tmp") + "/keytool-bench";

void runOrFail(benchmark::State& state, const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError(("failed: " + command).c_str());
}

void BM_KeyToolSelfSigned(benchmark::State& state) {
    fs::create_directories(kRoot);
    const std::string db = (kRoot / "bench.kdb").string();
    const std::string tool = KEYTOOL_PROGRAM;
    for (auto _ : state) {
        fs::remove(db);
        runOrFail(state, tool + " -keydb -create -pw Secret1 -db " + db + " && " + tool +
                             " -cert -create -pw Secret1 -db " + db +
                             " -label c -dn CN=bench -size 2048 -sigalg sha256 > /dev/null");
    }
    fs::remove_all(kRoot);
}
BENCHMARK(BM_KeyToolSelfSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_OpensslSelfSigned(benchmark::State& state) {
    fs::create_directories(kRoot);
    const std::string base = kRoot.string();
    for (auto _ : state)
        runOrFail(state, std::string(KEYTOOL_OPENSSL) + " req -x509 -newkey rsa:2048 -nodes" +
                             " -subj /CN=bench -sha256 -days 365 -keyout " + base +
                             "/k.pem -out " + base + "/c.pem 2> /dev/null");
    fs::remove_all(kRoot);
}
BENCHMARK(BM_OpensslSelfSigned)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
