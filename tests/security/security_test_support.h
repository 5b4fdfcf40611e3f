// Shared helpers of the security tests: the captured agent trace, temporary
// directories and the openssl command line as the trusted signer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "test_files.h"

namespace sectest {

// Everything the agent's trace loggers wrote since the mark.
std::size_t logMark();
std::string logSince(std::size_t mark);

// A fresh directory removed again by the destructor.
class TempDir : public wextest::ScratchDir {
 public:
    TempDir() : wextest::ScratchDir("wexsec.") {}
};

// Runs a shell command line; its exit status.
int run(const std::string& command);
using wextest::readBytes;
using wextest::writeBytes;

}  // namespace sectest
