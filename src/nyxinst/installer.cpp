// The journal of one run: rollback, commit, its file form, and the variables.
#include "nyxinst/installer.h"

#include <unistd.h>

#include <cstdio>

#include "line_reader.h"
#include "nyxinst/file_ops.h"
#include "nyxinst/replace_file.h"
#include "nyxinst/text_utils.h"

namespace wex::nyxinst {

namespace {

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

int Installer::rollbackEventLog() {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        switch (it->op) {
            case EventLogOp::Backup:
                (void)std::rename((it->path + BackupSuffix).c_str(), it->path.c_str());
                break;
            case EventLogOp::Created:
                (void)::unlink(it->path.c_str());
                break;
            case EventLogOp::Directory:
                (void)removeDirectory(it->path);
                break;
        }
    }
    events.clear();
    return 0;
}

int Installer::commitEventLog() {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->op == EventLogOp::Backup) (void)::unlink((it->path + BackupSuffix).c_str());
    events.clear();
    return 0;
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

int Installer::loadEventLogFromFile(const std::string& path) {
    events.clear();
    int status = 0;
    const LineRead read = forEachLine(path, [this, &status](std::string_view text) {
        const char letter = text.empty() ? '\0' : text[0];
        if (text.size() < 3 || (letter != 'B' && letter != 'C' && letter != 'D')) {
            status = 4;
            return false;
        }
        const EventLogOp op = letter == 'B'   ? EventLogOp::Backup
                              : letter == 'C' ? EventLogOp::Created
                                              : EventLogOp::Directory;
        logEvent(events, op, std::string(text.substr(2)));
        return true;
    });
    return read != LineRead::Done && status == 0 ? 1 : status;
}

std::optional<std::string> Installer::lookupVariable(const std::string& name) const {
    for (const auto& [key, value] : variables)
        if (key == name) return value;
    return std::nullopt;
}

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
