// The one entry for running a scan and staging its output for upload, with
// the change detection that keeps an unchanged hardware scan from being sent.
#pragma once

#include <cstddef>

namespace wex::agent {

// Results of runNyxtask, in the scheduler's vocabulary.
enum NyxTaskResult : int {
    NYX_TASK_FAILED = 0,
    NYX_TASK_DONE = 1,          // ran; an output is staged in uploadDir
    NYX_TASK_NOTHING_NEW = 4,   // skipped for want of a configuration, or unchanged
    NYX_TASK_PREREQUISITE = 13,
};

// The sub-capacity configuration file in confDir, staged with hardware scans.
inline constexpr const char kSubcapacityFile[] = "wexsubcapacity.cfg";
// Digest texts: 32 hexadecimal digits and the NUL.
inline constexpr std::size_t kChecksumTextSize = 33;

// Runs the tool of a scan type and stages its output; force stages a
// hardware scan even when it did not change. A NyxTaskResult.
[[nodiscard]] int runNyxtask(int type, int force);

// 2 * length upper-case hexadecimal digits of input, high nibble first, and a
// NUL at 2 * length; returns length.
int hexdump(const unsigned char* input, char* output, int length);

}  // namespace wex::agent
