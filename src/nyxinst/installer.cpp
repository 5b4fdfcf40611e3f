// The journal of one run: rollback, commit, its file form, and the variables.
#include "nyxinst/installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "line_reader.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/settings.h"
#include "nyxinst/text_utils.h"
#include "wex/replace_file.h"
#include "wex/write_all.h"

namespace wex::nyxinst {

namespace {

// Inverse of parseEntry: both must know the same letters. The blank after the switch is reached
// only by a value outside the enum, and parseEntry refuses such a line.
char letterOf(EventLogOp op) {
    switch (op) {
        case EventLogOp::Backup:
            return 'B';
        case EventLogOp::Created:
            return 'C';
        case EventLogOp::Directory:
            return 'D';
    }
    return ' ';
}

}  // namespace

void logEvent(std::vector<EventLogEntry>& events, EventLogOp op, std::string path) {
    events.push_back({op, std::move(path)});
}

namespace {

// An entry is a letter, a separator and a path, so "B /etc/a" gives Backup with "/etc/a". Fewer
// than three characters means the path is empty, which is refused.
std::optional<EventLogEntry> parseEntry(std::string_view text) {
    const char letter = text.empty() ? '\0' : text[0];
    if (text.size() < 3 || (letter != 'B' && letter != 'C' && letter != 'D')) return std::nullopt;
    const EventLogOp op = letter == 'B'   ? EventLogOp::Backup
                          : letter == 'C' ? EventLogOp::Created
                                          : EventLogOp::Directory;
    return EventLogEntry{op, std::string(text.substr(2))};
}

// Uses lstat, so a link counts as existing even when its target does not.
bool entryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

using wex::syncDirectoryOf;

// The entries of a journal a killed run left.
std::vector<EventLogEntry> leftEntries(const std::string& path) {
    const wex::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return journalEntriesOf(text);
}

// A backup that is already gone is ignored, so an interrupted pass can simply be run again.
void removeBackups(const std::vector<EventLogEntry>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->op == EventLogOp::Backup) (void)::unlink((it->path + BackupSuffix).c_str());
}

const char kCommittedSuffix[] = ".commit";

}  // namespace

// Takes only lines that have their line end and stops at the first malformed one: "C /a\nB /b"
// without a final line end yields just the entry for /a. An append cut short by a kill is dropped
// this way.
std::vector<EventLogEntry> journalEntriesOf(std::string_view text) {
    std::vector<EventLogEntry> entries;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        auto entry = parseEntry(text.substr(start, end - start));
        if (!entry) break;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// Walks newest first, so whatever was recorded after a directory is undone before the directory
// itself. Failures of single steps are ignored. The journal file goes last: a run killed midway
// leaves it for the next keepJournalIn, which repeats the whole walk.
int Installer::rollbackEventLog() {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        switch (it->op) {
            case EventLogOp::Backup:
                (void)std::rename((it->path + BackupSuffix).c_str(), it->path.c_str());
                break;
            // In a reverse walk std::next leads to older entries. With B /x then C /x, the walk
            // meets C first, finds the older B and leaves /x alone; the B step then renames the
            // backup over it. On a second walk that rename fails harmlessly and /x stays restored.
            case EventLogOp::Created: {
                // The backup's rename replaces it; removing it first would
                // remove the restored file when the walk is done again.
                const auto backup = std::find(std::next(it), events.rend(),
                                              EventLogEntry{EventLogOp::Backup, it->path});
                if (backup == events.rend()) (void)::unlink(it->path.c_str());
                break;
            }
            case EventLogOp::Directory:
                (void)removeDirectory(it->path);
                break;
        }
    }
    events.clear();
    closeJournalFile(journalPath_);
    return 0;
}

int Installer::commitEventLog() {
    // Marked committed first: a run killed while the backups go must not
    // roll back the new files whose backups are gone.
    std::string kept = journalPath_;
    if (journalFd_.valid() &&
        std::rename(journalPath_.c_str(), (kept + kCommittedSuffix).c_str()) == 0) {
        kept += kCommittedSuffix;
        // The new name has to reach the disk before the first backup is removed, since the suffix
        // is what tells the next run to finish instead of roll back.
        syncDirectoryOf(kept);
    }
    removeBackups(events);
    events.clear();
    closeJournalFile(kept);
    return 0;
}

// Without an open journal there is nothing to remove; writeEntries opens it only at the first
// entry.
void Installer::closeJournalFile(const std::string& name) {
    if (!journalFd_.valid()) return;
    (void)journalFd_.close();
    journalSize_ = 0;
    (void)::unlink(name.c_str());
    syncDirectoryOf(name);
}

// Has to run before the first entry is recorded, because writeEntries creates the journal with
// O_EXCL and fails on one left behind.
void Installer::keepJournalIn(std::string path) {
    journalPath_ = std::move(path);
    const std::string committed = journalPath_ + kCommittedSuffix;
    if (entryExists(committed)) {
        logLine("Finishing the commit of an interrupted run: " + committed);
        removeBackups(leftEntries(committed));
        (void)::unlink(committed.c_str());
        syncDirectoryOf(committed);
    }
    if (entryExists(journalPath_)) {
        logLine("Rolling back an interrupted run: " + journalPath_);
        // A separate Installer keeps the old entries out of this run's events. It has no journal
        // open, so its rollback removes no journal file and the unlink below does, once the
        // undoing is over.
        Installer left(false);
        left.events = leftEntries(journalPath_);
        (void)left.rollbackEventLog();
        (void)::unlink(journalPath_.c_str());
        syncDirectoryOf(journalPath_);
    }
}

// The lock has a file of its own because the journal is renamed and deleted during a run, and a
// flock stays with the opened file, not with its name.
std::string journalLockName(const std::string& journalPath) {
    return journalPath + ".lock";
}

// The lock lasts as long as the returned descriptor is open, so the caller has to keep it. An
// invalid descriptor comes with errno set, EWOULDBLOCK when another holder has the lock.
wex::UniqueFd lockJournal(const std::string& journalPath) {
    const std::string name = journalLockName(journalPath);
    Installer scratch(false);
    (void)createPath(scratch, name, 0755);
    // O_NONBLOCK keeps the open from hanging on a FIFO; the S_ISREG test then refuses anything but
    // a regular file.
    wex::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                            0600));
    if (!fd.valid()) return fd;
    int error = 0;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (error = errno) == EINTR) error = 0;
    if (error == 0) return fd;
    (void)fd.close();
    // Set after the close, which may change errno itself.
    errno = error;
    return fd;
}

// The journal comes first: if writing fails, events stays unchanged and the status tells the
// caller. The temporary name goes only to the file, so recovery by a later run removes it but
// rollbackEventLog in this run does not know it.
int Installer::record(EventLogOp op, std::string path, const std::string& temporary) {
    const int status = writeEntries(op, path, temporary);
    if (status == FM_OK) logEvent(events, op, std::move(path));
    return status;
}

int Installer::recordTemporary(const std::string& path) {
    return writeEntries(EventLogOp::Created, {}, path);
}

// With no journal path nothing is written and the result is FM_OK, so events alone carries the
// rollback.
int Installer::writeEntries(EventLogOp op, const std::string& path, const std::string& temporary) {
    // A line break would split an entry into two on reading.
    if (path.find('\n') != std::string::npos || temporary.find('\n') != std::string::npos)
        return FM_CANNOT_WRITE;
    if (!journalPath_.empty()) {
        if (!journalFd_.valid()) {
            Installer scratch(false);
            (void)createPath(scratch, journalPath_, 0755);
            journalFd_.reset(::open(journalPath_.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                                    0600));
            if (!journalFd_.valid()) return FM_CANNOT_OPEN_WRITE;
            syncDirectoryOf(journalPath_);
        }
        std::string line;
        // Both lines go out in one write: Created for /o/a with temporary /o/t gives "C /o/t\nC
        // /o/a\n".
        if (!temporary.empty()) line += "C " + temporary + "\n";
        if (!path.empty()) {
            line += letterOf(op);
            line += ' ';
            line += path;
            line += '\n';
        }
        if (!wex::writeAll(journalFd_.get(), line.data(), line.size()) ||
            ::fdatasync(journalFd_.get()) != 0) {
            // Taken before ftruncate can overwrite errno.
            const int status = errnoToStatus(errno);
            // No half line before the next entry.
            (void)::ftruncate(journalFd_.get(), journalSize_);
            return status;
        }
        // Counts only entries written and synced, which makes it the offset to cut back to. If the
        // size is 40 and a failed write reaches 47, the file is cut to 40 and O_APPEND continues
        // there.
        journalSize_ += static_cast<off_t>(line.size());
    }
    return FM_OK;
}

int Installer::saveEventLogToFile(const std::string& path) const {
    std::string text;
    for (const EventLogEntry& e : events) {
        text += letterOf(e.op);
        text += ' ';
        text += e.path;
        text += '\n';
    }
    return replaceFile(path, text, 0666);
}

// Stricter than journalEntriesOf: a malformed line gives 4, though the entries before it stay in
// events. 1 means the reading itself did not complete.
int Installer::loadEventLogFromFile(const std::string& path) {
    events.clear();
    int status = 0;
    const LineRead read = forEachLine(path, [this, &status](std::string_view text) {
        auto entry = parseEntry(text);
        if (!entry) {
            status = 4;
            return false;
        }
        events.push_back(std::move(*entry));
        return true;
    });
    return read != LineRead::Done && status == 0 ? 1 : status;
}

// Tells an unset variable from one set to empty text; getVariable returns empty text for both.
std::optional<std::string> Installer::lookupVariable(const std::string& name) const {
    for (const auto& [key, value] : variables)
        if (key == name) return value;
    return std::nullopt;
}

// A known name keeps its place in the list, which matters because resolveVariables works in list
// order.
void Installer::setVariable(const std::string& name, const std::string& value) {
    for (auto& [key, old] : variables) {
        if (key == name) {
            old = value;
            return;
        }
    }
    variables.emplace_back(name, value);
}

std::string Installer::getVariable(const std::string& name) const {
    return lookupVariable(name).value_or(std::string());
}

// One pass per variable, so a value may refer to variables later in the list but not to earlier
// ones. If A holds a reference to B and B, set later, holds 1, a reference to A ends as 1 and
// counts 2.
int Installer::resolveVariables(std::string& text) const {
    int count = 0;
    for (const auto& [name, value] : variables)
        count += replaceAll(text, VariablePrefix + name, value);
    return count;
}

void Installer::setHome(std::string home) {
    home_ = std::move(home);
}

}  // namespace wex::nyxinst
