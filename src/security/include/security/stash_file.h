// Reader of password stash files (the toolkit's masked 129-byte format).
#pragma once

#include <cstddef>

#include "qorvex/qorvex.h"

// The agent's key store takes a stashed password of any length the format
// holds (a block without a zero byte gives all but its last byte); a buffer
// of kKeystorePasswordSize takes it with the terminating zero.
inline constexpr std::size_t kKeystorePasswordMax = QOR_STASH_FILE_SIZE - 1;
inline constexpr std::size_t kKeystorePasswordSize = kKeystorePasswordMax + 1;

// Reads the stash file at path and copies its password (the unmasked bytes up
// to the first zero, at most size - 1 of them) into password, terminated.
// The unmasked bytes are wiped. 0, or -1 when the file cannot be opened or
// holds fewer than QOR_STASH_FILE_SIZE bytes (password emptied).
[[nodiscard]] int readStashFile(const char* path, char* password, std::size_t size);
