// The journal of one run's changes to the file system, undone by a rollback
// or finished by a commit, and a table of named variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

inline constexpr char BackupSuffix[] = ".bak";
inline constexpr char VariablePrefix[] = "$";

class Installer {
 public:
    explicit Installer(bool backups) : backupEnabled(backups) {}

    // Undoes the journal, newest change first, and empties it; steps that fail are skipped.
    int rollbackEventLog();
    // Removes the backups of the journal, newest first, and empties it.
    int commitEventLog();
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
    std::string home_;
};

}  // namespace wex::nyxinst
