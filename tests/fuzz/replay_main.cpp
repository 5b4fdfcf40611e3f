// Runs a fuzz target's entry point over files and directories of inputs, so
// that every build replays the corpora (and the crash inputs kept in them)
// without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void runOne(const std::filesystem::path& file) {
    // Exactly the input's size, so an overread is caught by the sanitizers.
    std::vector<uint8_t> input = wextest::readBytes(file);
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

// Registered before the target first makes its scratch directory, so it runs
// after that directory's owner is destroyed: nothing of the run may be left.
void checkScratchRemoved() {
    std::error_code ec;
    if (std::filesystem::exists(wex::fuzz::scratchDirPath(), ec)) {
        std::fprintf(stderr, "%s was left behind\n", wex::fuzz::scratchDirPath().c_str());
        ::_exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::atexit(checkScratchRemoved);
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) runOne(f), ++runs;
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            runOne(arg), ++runs;
        } else {
            std::fprintf(stderr, "%s: no such input\n", argv[i]);
            return 2;
        }
    }
    if (runs == 0) {
        std::fprintf(stderr, "no inputs replayed\n");
        return 2;
    }
    std::printf("%zu inputs replayed\n", runs);
    return 0;
}
