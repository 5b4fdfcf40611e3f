// Crash-safe replacement of a whole file: the new content goes to a
// temporary file beside the target, is flushed to disk and renamed over it,
// so a reader finds either the old or the new file, never a short one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The file a path finally names: symbolic links are followed (relative link
// texts against the link's directory), also when the last target does not
// exist yet. False when a link cannot be read or the chain is too long.
[[nodiscard]] bool resolveFinalTarget(const std::string& path, std::string& target);

// Replaces the file at path (following symbolic links, so a link stays a
// link) by content. An existing target keeps its mode and owner; a new one
// gets the mode a plain create would give it (0666 less the umask). 0, or -1
// with errno set; on failure the old file is untouched and no temporary file
// is left behind.
[[nodiscard]] int replaceFileAtomically(const char* path, std::string_view content);
// The same, but the file ends with exactly these permission bits, new or not.
[[nodiscard]] int replaceFileWithMode(const char* path, std::string_view content, mode_t mode);

// Appends text by replacing the whole file with its content and the text, so
// that a crash or a full disk never leaves half a line at its end. A missing
// file counts as empty and gets createMode less the umask. 0; -1 the current
// content cannot be read; -2 the replacement failed (errno set either way;
// the old file is untouched).
[[nodiscard]] int appendFileAtomically(const char* path, std::string_view text, mode_t createMode);

// Copies source to target through a temporary file in target's directory
// that is renamed over it: target is absent or old until it is complete. The
// temporary name (".copy." and six characters) shares nothing with target's,
// so that nothing looking for target's name sees a partial copy. The copy
// gets the source's permission bits. 0, or -1 with errno set (no temporary
// file is left then).
[[nodiscard]] int copyFileAtomically(const char* source, const char* target);
