// Traces and errors on the component loggers with the toolkit's typed
// argument lists built from the C++ argument types.
#pragma once

#include <cstdint>
#include <tuple>

#include "common/trace.h"
#include "lumlog/lum_event.h"

namespace wex::typed {

// The toolkit's 32-bit "long" argument.
struct LumLong {
    std::int32_t value;
};

// A 64-bit value as a 32-bit trace argument, clamped (texts carry the exact
// value where it matters).
inline LumLong traceLong(std::int64_t value) {
    if (value > INT32_MAX) return {INT32_MAX};
    if (value < INT32_MIN) return {INT32_MIN};
    return {static_cast<std::int32_t>(value)};
}

inline auto lumArg(int value) {
    return std::tuple{LUM_PARM_INT, value};
}
inline auto lumArg(double value) {
    return std::tuple{LUM_PARM_DOUBLE, value};
}
inline auto lumArg(const char* value) {
    return std::tuple{LUM_PARM_STRING, value != nullptr ? value : ""};
}
inline auto lumArg(LumLong value) {
    return std::tuple{LUM_PARM_LONG, value.value};
}

// A debug trace at DEBUG_MIN, DEBUG_MID or DEBUG_MAX on the component's logger.
template <typename... A>
void traceMin(int component, const char* file, const char* function, int line,
              const char* format, A... args) {
    std::apply(
        [&](auto... flat) {
            LumLogDebugMin(traceLoggers[component], file, function, line, format, flat...,
                           LUM_PARM_END);
        },
        std::tuple_cat(lumArg(args)...));
}
template <typename... A>
void traceMid(int component, const char* file, const char* function, int line,
              const char* format, A... args) {
    std::apply(
        [&](auto... flat) {
            LumLogDebugMid(traceLoggers[component], file, function, line, format, flat...,
                           LUM_PARM_END);
        },
        std::tuple_cat(lumArg(args)...));
}
template <typename... A>
void traceMax(int component, const char* file, const char* function, int line,
              const char* format, A... args) {
    std::apply(
        [&](auto... flat) {
            LumLogDebugMax(traceLoggers[component], file, function, line, format, flat...,
                           LUM_PARM_END);
        },
        std::tuple_cat(lumArg(args)...));
}

// An error: the component's logger and the error trace.
template <typename... A>
void error(int component, const char* file, const char* function, int line, const char* format,
           A... args) {
    std::apply(
        [&](auto... flat) {
            Error(traceLoggers[component], file, function, line, format, flat..., LUM_PARM_END);
        },
        std::tuple_cat(lumArg(args)...));
}

}  // namespace wex::typed
