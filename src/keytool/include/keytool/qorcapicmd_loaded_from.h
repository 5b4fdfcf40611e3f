// Where the tool's code was loaded from.
#pragma once

extern "C" {
// The real path of the file holding this code, in malloc memory the caller
// frees; null when the loader cannot tell.
__attribute__((visibility("default"))) char* qorcapicmd_loaded_from(void);
}
