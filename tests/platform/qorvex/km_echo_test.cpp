// A password typed on a terminal is not echoed, and the terminal's echo is
// back once the line is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "eventually.h"
#include "qorvex/qorvex.h"
#include "wex/unique_fd.h"

namespace {

bool echoOn(int fd) {
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

TEST(PasswordEntry, NoEchoOnATerminal) {
    const wex::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const wex::UniqueFd slave(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(slave.valid());
    ASSERT_TRUE(echoOn(slave.get()));
    const wex::UniqueFd savedStdin(::dup(STDIN_FILENO));
    ASSERT_EQ(::dup2(slave.get(), STDIN_FILENO), STDIN_FILENO);

    std::string typed;
    std::thread reader([&] {
        char* line = QORKM_GetPassword("");
        typed = line != nullptr ? line : "<null>";
        QORKM_Free(line);
    });
    // Typed only once echo is off, as a person would after the prompt.
    wextest::eventually([&] { return !echoOn(slave.get()); }, std::chrono::seconds(10));
    EXPECT_FALSE(echoOn(slave.get()));
    ASSERT_EQ(::write(master.get(), "Hidden-42\n", 10), 10);
    reader.join();
    ::dup2(savedStdin.get(), STDIN_FILENO);

    EXPECT_EQ(typed, "Hidden-42");
    EXPECT_TRUE(echoOn(slave.get())) << "echo is restored";
    const int flags = ::fcntl(master.get(), F_GETFL);
    ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);
    char echoed[64];
    const ssize_t n = ::read(master.get(), echoed, sizeof echoed);
    EXPECT_LE(n, 0) << "the terminal showed: " << std::string(echoed, n > 0 ? n : 0);
}

}  // namespace
