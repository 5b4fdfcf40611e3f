// Configuration-file templates: wexagent.ini written whole from a parameter
// record, and the component-filtering section appended to wexlog.properties.
#include "common/conf_templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/file_utils.h"
#include "common/install_helpers.h"
#include "common/text_utils.h"
#include "common/trace.h"
#include "lumlog/lum_event.h"

// Builds configuration text in memory and hands it to a file helper in one call, so a rejected
// record or entry never reaches the disk. Both writers follow the same path: check the arguments
// and look for line breaks, collect the lines in a Writer, join the directory with an entry of
// this table, then replace or extend that file. They return 1 on success and 0 on failure, while
// the file helpers they call return 0 on success. The table is read by position, entry 1 for the
// main file and entry 2 for the log properties, so its order must stay as it is.
const char filenames[kFileNameCount][kFileNameSize] = {
    "wexagent", "wexagent.ini", "wexlog.properties", "codeset", "nls",
};

namespace {

// Only the owner may write; group and others may read.
constexpr mode_t kConfFileMode = 0644;
// These two bounds and the error file count below only feed the comment text in the generated
// file; the numbers in the record are written as they come.
constexpr int kMinLogFiles = 1;
constexpr int kMaxLogFiles = 10;
constexpr int kErrorTraceFiles = 2;

// The array size has to match the number of strings here and in the two comment tables below. With
// fewer strings the remaining entries would be null pointers, and Writer::line would build a
// string_view from null.
constexpr std::array<const char*, 8> kNotice = {
    "# Configuration of the inventory agent.",
    "#",
    "# This file was written by the agent's configuration program. Each parameter",
    "# is a line of its name, \" = \" and its value, below a comment that explains it.",
    "# Parameters marked \"Reloadable: Yes\" may be changed while the agent runs;",
    "# the others take effect when the agent starts again.",
    "# Lines that begin with \"#\" are comments.",
    "#",
};
constexpr char kTitle[] = "AGENT CONFIGURATION FILE";
// Full width of the box, including the '#' at each end, so the title may have at most 60
// characters. titleLine subtracts unsigned numbers, and a longer title would wrap round to a huge
// padding.
constexpr int kTitleBoxWidth = 62;

constexpr std::array<const char*, 8> kScanGroupComment = {
    "# Scan Group (division) that the agent should be a member of.",
    "# This is a recommendation and is only used for the initial registration with",
    "# the server. The server may ignore the recommendation and reassign the agent",
    "# into a default scan group that has been designated by the inventory",
    "# administrator on the server. The inventory administrator may also reassign",
    "# the agent to another scan group at anytime. This value may not reflect the",
    "# current scan group that the agent is actually assigned to if it has",
    "# reassigned on the server.",
};

constexpr std::array<const char*, 7> kFilterComment = {
    "#  This section can be modified by the user to enable Agent component filtering.",
    "#  If a specific trace level must be set for a component the related section",
    "#  has to be uncommented and the desired level has to be specified.",
    "#  The values that can be used are DEBUG_MIN for MIN level, DEBUG_MID for MID",
    "#  level and DEBUG_MAX for MAX level.",
    "#  The description and isInherited settings are for internal use and don't have",
    "#  to be changed.",
};

// A record field as text, never reading past its array.
template <std::size_t N>
std::string_view field(const char (&text)[N]) {
    // strnlen stops at the end of the array, so a field filled to its last byte without a
    // terminator gives all N characters. The view points into the record and is valid only as long
    // as the record lives.
    return std::string_view(text, strnlen(text, N));
}

// A carriage return counts as well as a newline. Both writers put values on a single line, so
// either character inside a value could start a line of its own in the file.
bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Collects the whole text in one string, so that the callers can write the file in a single step.
// It checks and escapes nothing; values must have been tested for line breaks before they get
// here.
class Writer {
 public:
    void line(std::string_view text) {
        out_ += text;
        out_ += '\n';
    }
    void repeat(char c, int count) { line(std::string(static_cast<std::size_t>(count), c)); }
    // Comment lines, the reload note, then "key = value" and an empty line.
    void key(std::initializer_list<std::string_view> comments, bool reloadable,
             std::string_view name, std::string_view value) {
        // The list may be empty: key then writes only the reload note and the setting, which lets
        // a caller put a longer comment in front with line().
        for (std::string_view comment : comments) line(comment);
        line(reloadable ? "# (Reloadable: Yes)" : "# (Reloadable: No)");
        out_ += name;
        out_ += " = ";
        out_ += value;
        out_ += "\n\n";
    }
    void banner(const char* title) {
        // The title goes out unchanged between two lines of '#' and 37 spaces, so it must bring
        // its own leading '#' to remain a comment.
        const std::string blank = "#" + std::string(37, ' ');
        line(blank);
        line(title);
        line(blank);
    }
    // Returned by reference so that the caller can move the finished text out or pass it on
    // without a copy.
    std::string& text() { return out_; }

 private:
    std::string out_;
};

// Resolves "/.." in a copy of the configured directory; the text stays as
// given when it cannot be resolved.
std::string resolvedDir(std::string_view dir) {
    // Zero-filled, so the copied text is terminated without a further step. The length test below
    // keeps one byte free for that terminator.
    char buffer[kConfTextSize] = {};
    if (dir.size() >= sizeof buffer) return std::string(dir);
    std::memcpy(buffer, dir.data(), dir.size());
    // resolvePath works on the buffer in place. On failure the result is taken from dir again, so
    // whatever the call left in the buffer does not matter.
    if (resolvePath(buffer) != 0) return std::string(dir);
    return buffer;
}

// Centres the title between the two '#' of the box. With 24 characters in an inner width of 60,
// left is 18 and 18 remain on the right, 62 in all. For an odd difference the extra space goes to
// the right: 25 characters give 17 and 18.
std::string titleLine() {
    const std::size_t inner = kTitleBoxWidth - 2;
    const std::size_t length = std::strlen(kTitle);
    const std::size_t left = (inner - length) / 2;
    return "#" + std::string(left, ' ') + kTitle + std::string(inner - length - left, ' ') + "#";
}

// Produces the complete file text and touches no file. It relies on writeMainConfFile having run
// fieldWithLineBreak first. Optional settings are left out together with their comment when empty;
// the others are written even then, as in "proxy = " with nothing after it.
std::string mainConfText(const MainConfFileParams& p) {
    Writer w;
    w.repeat('#', 79);
    for (const char* notice : kNotice) w.line(notice);
    w.repeat('#', 79);
    const std::string boxBlank = "#" + std::string(kTitleBoxWidth - 2, ' ') + "#";
    w.repeat('#', kTitleBoxWidth);
    w.line(boxBlank);
    w.line(titleLine());
    w.line(boxBlank);
    w.repeat('#', kTitleBoxWidth);
    w.line("");
    w.line("############################################");
    w.line("########## Common Configuration Section ####");
    w.line("############################################");
    w.line("");
    w.banner("#              AGENT PARAMETERS       ");

    char id[kDovInt64TextSize] = {};
    dovInt64toA(id, p.agentid);
    w.key({"# Agent Version"}, false, "agent_version", field(p.agent_version));
    w.key({"# Agent Identifier"}, false, "agentid", id);
    // key takes its comments as a braced list, which an array cannot be passed as, so this block
    // is written line by line and key gets an empty list.
    for (const char* comment : kScanGroupComment) w.line(comment);
    w.key({}, false, "scan_group", field(p.scan_group));
    w.key({"# Organization"}, false, "organization", field(p.organization));
    // An empty value means the setting is absent from the file, not present with an empty value.
    // The same holds for the five other optional fields tested this way below.
    if (!field(p.scan_exclude_dirs).empty()) {
        w.key({"# Directories to be excluded from software scan (dir_name1;dir_name2;...;)"}, true,
              "scan_exclude_dirs", field(p.scan_exclude_dirs));
    }
    if (!field(p.assume_auto_fs).empty()) {
        w.key({"# Assume all auto fs to be of this type (none, local, remote)"}, true,
              "assume_auto_fs", field(p.assume_auto_fs));
    }
    if (!field(p.userdata1).empty()) {
        w.key({"# Custom user data "}, true, "userdata1", field(p.userdata1));
    }
    if (!field(p.userdata2).empty()) {
        w.key({"# Custom user data "}, true, "userdata2", field(p.userdata2));
    }
    if (!field(p.userdata3).empty()) {
        w.key({"# Custom user data "}, true, "userdata3", field(p.userdata3));
    }
    w.key({"# Trace size (in bytes, values between 64KB and 16MB allowed)",
           "# This parameter has no effect unless parameter trace_files is greater than one"},
          true, "trace_size", std::to_string(p.trace_size));
    w.key({"# Trace level (MIN,MID,MAX)"}, true, "trace_level", field(p.trace_level));
    // Kept in a named string because key receives only a view of it. With the present constants it
    // reads "# Number of trace files (values between 1 and 10 allowed)".
    const std::string filesRange = "# Number of trace files (values between " +
                                   std::to_string(kMinLogFiles) + " and " +
                                   std::to_string(kMaxLogFiles) + " allowed)";
    const std::string errorFiles = "# " + std::to_string(kErrorTraceFiles) +
                                   " additional files will be created to trace errors only";
    w.key({filesRange, errorFiles}, false, "trace_files", std::to_string(p.trace_files));
    w.key({"# Message log size (in bytes, values between 64KB and 16MB allowed)",
           "# This parameter has no effect unless parameter msglog_files is greater than one"},
          true, "msglog_size", std::to_string(p.msglog_size));
    const std::string messageRange = "# Number of message log files (values between " +
                                     std::to_string(kMinLogFiles) + " and " +
                                     std::to_string(kMaxLogFiles) + " allowed)";
    w.key({messageRange}, false, "msglog_files", std::to_string(p.msglog_files));
    w.key({"# Morvel Common Directory"}, false, "morvel_common_dir", field(p.morvel_common_dir));
    // The string returned by resolvedDir is a temporary; it lives until the end of this statement,
    // long enough for key to copy it into the text.
    w.key({"# Agent Base Directory", "# Please do not modify this parameter!"}, false,
          "agent_base_dir", resolvedDir(field(p.agent_base_dir)));
    w.key({"# Agent Base Data Directory", "# Please do not modify this parameter!"}, false,
          "agent_base_data_dir", resolvedDir(field(p.agent_base_data_dir)));
    w.key({"# Agent Temporary Directory"}, false, "agent_temp_dir", field(p.agent_temp_dir));
    if (!field(p.private_nyx_path).empty()) {
        w.key({"# Location of private NYX instance.", "# Please do not modify this parameter!"},
              false, "private_nyx_path", field(p.private_nyx_path));
    }
    w.key({"# Enable specific node detection algorithm to support Sun DSD machines [y/n].",
           "# This property should be set to 'y' on DSD machines only."},
          true, "dsd_enabled", field(p.dsd_enabled));

    w.line("#################################################################");
    w.line("########## Specific Section for HTTP communication type #########");
    w.line("#################################################################");
    w.line("");
    w.banner("#              SERVER PARAMETERS      ");
    w.key({"# Preferred Server"}, false, "server", field(p.server));
    w.key({"# Server Port"}, false, "port", std::to_string(p.port));
    w.key({"# Servlet Path"}, false, "path", field(p.path));
    w.key({"# Use Proxy [y/n]"}, false, "use_proxy", field(p.use_proxy));
    w.key({"# Proxy"}, false, "proxy", field(p.proxy));
    w.key({"# Proxy Port"}, false, "proxy_port", std::to_string(p.proxy_port));
    w.key({"# Secure Port without client authentication"}, false, "secure_port",
          std::to_string(p.secure_port));
    w.key({"# Secure Port with client authentication"}, false, "client_auth_secure_port",
          std::to_string(p.client_auth_secure_port));
    w.key({"# Security Level (0 none, 1 ssl, 2 ssl client)"}, false, "security_level",
          std::to_string(p.security_level));
    w.key({"# Fips Enabled [y/n]"}, false, "fips_enabled", field(p.fips_enabled));
    w.line("#" + std::string(37, ' '));
    // text() returns a reference, so without the move the whole text would be copied. The Writer
    // is local and not used again.
    return std::move(w.text());
}

// The name of the first text field holding a line break, or null.
const char* fieldWithLineBreak(const MainConfFileParams& p) {
    // Lists every text field that mainConfText writes. A text field added there must be added here
    // too, or its line breaks would go unnoticed. Numeric settings need no entry. The order
    // decides which name is reported when several fields are bad.
    const std::pair<const char*, std::string_view> texts[] = {
        {"agent_version", field(p.agent_version)},
        {"scan_group", field(p.scan_group)},
        {"server", field(p.server)},
        {"fips_enabled", field(p.fips_enabled)},
        {"path", field(p.path)},
        {"organization", field(p.organization)},
        {"use_proxy", field(p.use_proxy)},
        {"proxy", field(p.proxy)},
        {"morvel_common_dir", field(p.morvel_common_dir)},
        {"trace_level", field(p.trace_level)},
        {"agent_base_dir", field(p.agent_base_dir)},
        {"agent_base_data_dir", field(p.agent_base_data_dir)},
        {"agent_temp_dir", field(p.agent_temp_dir)},
        {"scan_exclude_dirs", field(p.scan_exclude_dirs)},
        {"userdata1", field(p.userdata1)},
        {"userdata2", field(p.userdata2)},
        {"userdata3", field(p.userdata3)},
        {"assume_auto_fs", field(p.assume_auto_fs)},
        {"dsd_enabled", field(p.dsd_enabled)},
        {"private_nyx_path", field(p.private_nyx_path)},
    };
    for (const auto& [name, text] : texts) {
        // The name is a string literal, so the returned pointer stays valid after the local table
        // is gone.
        if (hasLineBreak(text)) return name;
    }
    return nullptr;
}

// Reads the table on each call instead of keeping the pointer, so a logger entered or changed
// later is picked up.
LumObject* installLogger() {
    return traceLoggers[TRACE_INSTALL];
}

}  // namespace

// Writes the main file into dir, creating the directory if stat fails on it. Returns 1 when the
// file is in place and 0 otherwise; a null dir gives 0 without a message.
int writeMainConfFile(const char* dir, MainConfFileParams params) {
    if (dir == nullptr) return 0;
    // Tested before the directory is created, so a refused record leaves nothing behind. A server
    // value of "a", a newline and "port = 1" would otherwise add a port line of its own to the
    // file.
    if (const char* name = fieldWithLineBreak(params)) {
        Error(installLogger(), __FILE__, "writeMainConfFile", __LINE__,
              "The value of %s holds a line break; the configuration file is not written.",
              LUM_PARM_STRING, name, LUM_PARM_END);
        return 0;
    }
    struct stat st {};
    if (::stat(dir, &st) != 0) {
        LumLogDebugMin(installLogger(), __FILE__, "writeMainConfFile", __LINE__,
                       "Directory %s does not exist - creating it...", LUM_PARM_STRING, dir,
                       LUM_PARM_END);
        if (dov_mkdir(dir) != 0) {
            Error(installLogger(), __FILE__, "writeMainConfFile", __LINE__,
                  "Could not create directory %s.", LUM_PARM_STRING, dir, LUM_PARM_END);
            return 0;
        }
        LumLogDebugMin(installLogger(), __FILE__, "writeMainConfFile", __LINE__,
                       "Directory %s successfully created.", LUM_PARM_STRING, dir, LUM_PARM_END);
    }
    // No separator is inserted, so dir has to end in a slash: "/x/" gives "/x/wexagent.ini", but
    // "/x" would give "/xwexagent.ini".
    const std::string path = std::string(dir) + filenames[1];
    const std::string text = mainConfText(params);
    // Replaced whole, so that a crash or a full disk leaves the old file. The
    // agent (running as root) trusts this file: nobody else may write it,
    // whatever the creator's file-creation mask.
    const bool fits = path.size() < static_cast<std::size_t>(kConfTextSize);
    // The length is tested first, so for a path that is too long the write is not even tried.
    if (!fits || replaceFileWithMode(path.c_str(), text, kConfFileMode) != 0) {
        // Saved before the logging and printing below, which may change errno. The length test
        // sets no errno, so that case supplies its own code.
        const int error = fits ? errno : ENAMETOOLONG;
        Error(installLogger(), __FILE__, "writeMainConfFile", __LINE__,
              "Cannot create configuration file, fopen failed with errno=%d on %s.", LUM_PARM_INT,
              error, LUM_PARM_STRING, path.c_str(), LUM_PARM_END);
        std::printf("Cannot create configuration file, fopen failed with errno=%d on %s.\n", error,
                    path.c_str());
        if (checkPath(dir) == 0) {
            Error(installLogger(), __FILE__, "writeMainConfFile", __LINE__,
                  "Directory %s does not exist", LUM_PARM_STRING, dir, LUM_PARM_END);
            std::printf("Directory %s does not exist.\n", dir);
        }
        return 0;
    }
    return 1;
}

// Appends one filter section and returns 1, or 0 on failure. A count of 0 is valid, even with null
// entries, and gives a section with headings only. No earlier section is looked for, so each
// successful call adds another one.
int writeLumlogConfFile(const char* dir, const LogFilterEntry* entries, int count) {
    if (dir == nullptr || count < 0 || (count > 0 && entries == nullptr)) return 0;
    // All entries are checked before any text is built, so one bad entry rejects the whole
    // section. The index in the message counts from 0.
    for (int i = 0; i < count; ++i) {
        if (hasLineBreak(field(entries[i].key)) || hasLineBreak(field(entries[i].value))) {
            Error(installLogger(), __FILE__, "writeLumlogConfFile", __LINE__,
                  "Filter entry %d holds a line break; the section is not written.", LUM_PARM_INT,
                  i, LUM_PARM_END);
            return 0;
        }
    }
    Writer w;
    w.line("");
    w.line("");
    w.repeat('#', 80);
    w.line("# -COMPONENT FILTERING-");
    w.repeat('#', 80);
    for (const char* comment : kFilterComment) w.line(comment);
    w.repeat('#', 79);
    w.line("");
    for (int i = 0; i < count; ++i) {
        // A disabled entry is still written, but commented out, so that a user can turn it on by
        // removing the '#'. Key "a" with value "b" gives "#a=b" when disabled and "a=b" when
        // enabled.
        std::string entry = entries[i].enabled == 0 ? "#" : "";
        entry += field(entries[i].key);
        entry += '=';
        entry += field(entries[i].value);
        w.line(entry);
        // Sets the entries in groups of three. With 4 entries the empty line follows the third,
        // and the fourth is followed directly by the border.
        if ((i + 1) % 3 == 0) w.line("");
    }
    w.repeat('#', 79);
    w.line("#  End of Agent component filtering section");
    w.repeat('#', 79);
    w.line("");

    // As with the main file, dir must already end in a slash.
    const std::string path = std::string(dir) + filenames[2];
    // Appended through a whole-file replacement: a full disk or a crash never
    // leaves half a section at the end.
    const int rc = appendFileAtomically(path.c_str(), w.text(), kConfFileMode);
    // Only -1 is logged here with errno; other nonzero results make the function return 0 without
    // a message of its own.
    if (rc == -1) {
        Error(installLogger(), __FILE__, "writeLumlogConfFile", __LINE__,
              "Error: fopen(%s,\"a\") failed (errno=%d)", LUM_PARM_STRING, path.c_str(),
              LUM_PARM_INT, errno, LUM_PARM_END);
    }
    return rc == 0 ? 1 : 0;
}
