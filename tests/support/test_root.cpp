// Runs a test program in a system root of its own, so that tests writing the
// fixed system paths can run side by side: in a private mount namespace the
// directory named by WEX_TEST_ROOT, emptied first, is bound over the
// compile-time system root, and the program and everything it starts see only
// that directory there. Without WEX_TEST_ROOT the program runs as it is.
//
//   wex_test_root PROGRAM [ARG...]
//   wex_test_root --probe DIR   exits 0 when this process may bind a root
//                               (a private mount namespace needs root)
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;

bool fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "wex_test_root: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return false;
}

bool bindRoot(const std::string& dir) {
    const std::string root(wex::kSystemRoot);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot make", dir);
    fs::create_directories(root, ec);
    if (ec) return fail("cannot make", root);
    if (::unshare(CLONE_NEWNS) != 0) return fail("no mount namespace for", dir);
    // Private, so the binding never shows in the namespace the test runner sees.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("cannot make private", "/");
    if (::mount(dir.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return fail("cannot bind over the system root", dir);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) {
        const std::string dir = std::string(argv[2]) + "/.probe-" + std::to_string(::getpid());
        if (::geteuid() != 0) return 1;
        const bool ok = bindRoot(dir);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return ok ? 0 : 1;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: wex_test_root PROGRAM [ARG...] | --probe DIR\n");
        return 125;
    }
    if (const char* dir = std::getenv("WEX_TEST_ROOT"); dir != nullptr && *dir != '\0') {
        if (!bindRoot(dir)) return 125;
        ::unsetenv("WEX_TEST_ROOT");
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "wex_test_root: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 125;
}
