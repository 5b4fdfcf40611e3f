// Error reporting before the log set-up: null loggers log nothing.
#include <gtest/gtest.h>

#include "common/trace.h"

TEST(Trace, NullLoggersLogNothing) {
    for (LumObject* logger : traceLoggers) EXPECT_EQ(logger, nullptr);
    EXPECT_EQ(Error(traceLoggers[TRACE_CORE], __FILE__, "NullLoggersLogNothing", __LINE__,
                    "value %d", 502, 7, 0),
              0);
}
