// The real path of the file that holds the tool's code.
#include "keytool/qorcapicmd_loaded_from.h"

#include <dlfcn.h>
#include <stdlib.h>

extern "C" char* qorcapicmd_loaded_from(void) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&qorcapicmd_loaded_from), &info) == 0) return nullptr;
    // The program itself may be named by an empty text: the kernel knows it.
    const char* file =
        info.dli_fname != nullptr && *info.dli_fname != '\0' ? info.dli_fname : "/proc/self/exe";
    // realpath with no buffer allocates one of at most PATH_MAX bytes.
    return ::realpath(file, nullptr);
}
