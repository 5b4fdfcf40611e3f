// The journal of one run's changes to the file system, undone by a rollback
// or finished by a commit, and a table of named variables.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wex/unique_fd.h"

namespace wex::nyxinst {

enum class EventLogOp : std::int32_t {
    Backup = 1,     // B: the file was backed up to <path>.bak
    Created = 2,    // C: the file was created or overwritten
    Directory = 4,  // D: the directory was created
};

struct EventLogEntry {
    EventLogOp op;
    std::string path;
    bool operator==(const EventLogEntry&) const = default;
};

void logEvent(std::vector<EventLogEntry>& events, EventLogOp op, std::string path);
// The entries of a journal file's text up to its first malformed line. A last
// line without its line end was being written when its run died, before the
// change it names was made: it is left out.
std::vector<EventLogEntry> journalEntriesOf(std::string_view text);

// The lock file beside the journal at journalPath.
std::string journalLockName(const std::string& journalPath);
// Takes, without waiting, the lock a run holds for its whole life so that no
// other run rolls back a journal still being written. The lock file is
// created owner-only and never through a link at its name; the lock goes with
// the descriptor, so a killed run leaves nothing to clean up. Invalid, with
// errno set, when it cannot be taken: EWOULDBLOCK while another run holds it.
wex::UniqueFd lockJournal(const std::string& journalPath);

inline constexpr char BackupSuffix[] = ".bak";
inline constexpr char VariablePrefix[] = "$";

class Installer {
 public:
    explicit Installer(bool backups) : backupEnabled(backups) {}
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // Undoes the journal, newest change first, and empties it; steps that fail
    // are skipped. A file whose backup is journaled is replaced by the backup,
    // not removed first, so undoing the journal twice loses nothing.
    int rollbackEventLog();
    // Removes the backups of the journal, newest first, and empties it.
    int commitEventLog();

    // Keeps the journal in the file at path from the first entry on; commit
    // and rollback remove it. Before, any journal a killed run left there is
    // finished: a committed one (path + ".commit") committed, another rolled
    // back.
    void keepJournalIn(std::string path);
    // Appends one entry, to the kept file first (written before the change
    // is made); 0, or the write status, and the entry is then not taken.
    // A temporary file (see recordTemporary) may go into the file with it.
    [[nodiscard]] int record(EventLogOp op, std::string path, const std::string& temporary = {});
    // Journals the creation of a temporary file in the kept file only: a run
    // that goes on removes or renames it itself, a recovery removes it.
    [[nodiscard]] int recordTemporary(const std::string& path);
    // One "%c %s" line per entry; 0, or 2 when the file cannot be written.
    [[nodiscard]] int saveEventLogToFile(const std::string& path) const;
    // 0; 1 when the file cannot be opened; 4 at the first malformed line
    // (the entries before it stay).
    [[nodiscard]] int loadEventLogFromFile(const std::string& path);

    std::optional<std::string> lookupVariable(const std::string& name) const;
    void setVariable(const std::string& name, const std::string& value);
    std::string getVariable(const std::string& name) const;
    // Replaces every "$name" of each variable, in table order; the count.
    int resolveVariables(std::string& text) const;

    // The installation directory this run changes: below it no path is
    // followed through a link. Empty: none.
    void setHome(std::string home);
    const std::string& home() const noexcept { return home_; }

    bool backupEnabled;
    std::vector<EventLogEntry> events;
    std::vector<std::pair<std::string, std::string>> variables;

 private:
    void closeJournalFile(const std::string& name);
    [[nodiscard]] int writeEntries(EventLogOp op, const std::string& path,
                                   const std::string& temporary);

    std::string home_;
    std::string journalPath_;
    wex::UniqueFd journalFd_;
    off_t journalSize_ = 0;
};

}  // namespace wex::nyxinst
