// Preloaded into the agent program by the daemon tests: with WEX_FAIL_THREADS
// set, every thread the daemon (the process started without arguments)
// tries to create fails as on a system out of threads.
// Built without sanitizers: it sits in front of their interceptors.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#define SHIM_API __attribute__((visibility("default")))

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The daemon runs with its program word alone.
static int isDaemon(void) {
    char words[4096];
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = read(fd, words, sizeof words);
    close(fd);
    int ends = 0;
    for (ssize_t i = 0; i < n; ++i) ends += words[i] == '\0';
    return ends == 1;
}

SHIM_API int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                            void* (*start)(void*), void* argument) {
    if (getenv("WEX_FAIL_THREADS") != NULL && isDaemon()) return EAGAIN;
    static CreateFunction real = NULL;
    if (real == NULL) real = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    if (real == NULL) return ENOSYS;
    return real(thread, attributes, start, argument);
}
