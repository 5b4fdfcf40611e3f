// Inspection of the lock types for their tests.
#pragma once

#include "common/mutex.h"

namespace wex {

// The numbers of threads waiting to read and to write: 0, or 1 for a null or
// invalid lock.
int rwlWaiting(Rwl* rwl, int* readers, int* writers);

}  // namespace wex
