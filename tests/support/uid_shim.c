// Preloaded into a program under test: getuid and geteuid report the user id
// in WEX_SHIM_UID instead of the real one, so the program takes the paths of
// an ordinary user while it keeps the caller's access to the build tree.
#include <stdlib.h>
#include <sys/types.h>
#include <sys/syscall.h>
#include <unistd.h>

#define SHIM_API __attribute__((visibility("default")))

static uid_t shimmed(long call) {
    const char* text = getenv("WEX_SHIM_UID");
    if (text != NULL && *text != '\0') return (uid_t)strtoul(text, NULL, 10);
    return (uid_t)syscall(call);
}

SHIM_API uid_t getuid(void) { return shimmed(SYS_getuid); }
SHIM_API uid_t geteuid(void) { return shimmed(SYS_geteuid); }
