// libqor7sys.so: the toolkit's system services: local time and the
// process-wide trace that the other toolkit libraries and their callers write.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "qorvex/qorvex.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

// Longest trace line; a longer text is cut.
constexpr std::size_t kTraceLineMax = 1024;

// The one trace of the whole process. The other fields are read and changed only while the mutex
// is held, so a line is never written with half-changed settings.
struct TraceState {
    std::mutex mutex;
    bool on = false;
    std::string name;
    wex::UniqueFd file;  // invalid while tracing to standard error
};

// Built on the first call, which C++ makes thread-safe, so a trace call during start-up finds a
// ready object.
TraceState& trace() {
    static TraceState s;
    return s;
}

}  // namespace

extern "C" {

QORVEX_API struct tm* qor_localtime(const time_t* when, struct tm* out) {
    if (when == nullptr || out == nullptr) return nullptr;
    return ::localtime_r(when, out);
}

QORVEX_API int qor_trace_start(const char* name, const char* file) try {
    if (file == nullptr) return QORKM_ERR_FILENAME_NULL;
    wex::UniqueFd fd;
    // An empty file name leaves fd invalid, which selects standard error. The open comes before
    // the lock and before any change, so a failed open leaves a running trace as it was.
    if (*file != '\0') {
        fd = wex::UniqueFd(::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!fd.valid()) return QORKM_ERR_FILE_OPEN_TO_WRITE;
    }
    TraceState& s = trace();
    std::lock_guard lock(s.mutex);
    // Copying the name may throw, so it comes before the file and the flag change.
    s.name = name != nullptr ? name : "";
    s.file = std::move(fd);
    s.on = true;
    return QORKM_OK;
} catch (...) {
    return QORKM_ERR_MEMORY_ALLOCATE;
}

QORVEX_API void qor_trace_stop(void) {
    TraceState& s = trace();
    std::lock_guard lock(s.mutex);
    s.on = false;
    s.file = wex::UniqueFd();
}

QORVEX_API int qor_trace_enabled(void) {
    TraceState& s = trace();
    std::lock_guard lock(s.mutex);
    return s.on ? 1 : 0;
}

QORVEX_API void qor_trace(uint32_t component, int32_t level, const char* format, ...) {
    if (format == nullptr) return;
    TraceState& s = trace();
    std::lock_guard lock(s.mutex);
    if (!s.on) return;
    char text[kTraceLineMax];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    const time_t now = ::time(nullptr);
    struct tm tm {};
    char stamp[32] = "";
    // Without a local time the stamp stays empty and the line is still written.
    if (::localtime_r(&now, &tm) != nullptr)
        (void)std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char line[kTraceLineMax + 128];
    const int len = std::snprintf(line, sizeof line, "%s %s 0x%X %d %s\n", s.name.c_str(), stamp,
                                  component, level, text);
    if (len <= 0) return;
    // snprintf returns the length the uncut line would have had. With a buffer of 1152 bytes, a
    // result of 1300 becomes 1151, the characters really stored.
    const std::size_t size = std::min(static_cast<std::size_t>(len), sizeof line - 1);
    (void)wex::writeAll(s.file.valid() ? s.file.get() : STDERR_FILENO, line, size);
}

}  // extern "C"
