// Helpers of the child-process module shared with its tests.
#pragma once

#include "common/child_process.h"

namespace wex {

// Splits a command line in place into at most kDovMaxCommandWords words
// (blanks separate words; a single- or double-quoted word runs to the next
// quote of its kind, without escapes). words receives the word pointers and a
// terminating null; it must hold kDovMaxCommandWords + 1 entries. Returns the
// number of words.
int splitCommandWords(char* line, char* words[]);

}  // namespace wex

namespace wex {

// Records in the registry (0 when the layer is not enabled).
int registeredChildCount();

}  // namespace wex
