// The stand-in scanner tools' shared parts: argument shapes, the test
// switch, host and state files, and whole-file gzip output.
#include "nyx/tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace nyx {

namespace {

constexpr const char* kSwitchFile = "test.switch";
constexpr int kGzipWindowBits = 15 + 16;  // a gzip wrapper around the deflate stream
constexpr int kMemLevel = 8;

// Text made of nothing but blanks gives an empty string; the early return also keeps npos out of
// the arithmetic below.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Reads "key=value" lines. The first "=" splits, so a value may contain more of them; lines
// without one are skipped, and a repeated key keeps its last value. A missing file gives no
// settings, which is the normal case for startTool.
std::map<std::string, std::string> readSwitch(const fs::path& path) {
    std::map<std::string, std::string> values;
    const auto lines = readLines(path);
    if (!lines) return values;
    for (const std::string& line : *lines) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[trimmed(line.substr(0, eq))] = trimmed(line.substr(eq + 1));
    }
    return values;
}

// Accepts text that is a number to its end: "10" gives 10, "10s" gives nothing because stoi stops
// after two characters. Empty text and values beyond int make stoi throw, which also ends in
// nothing.
std::optional<int> number(const std::string& text) {
    try {
        std::size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> gzip(const std::string& content) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound must follow deflateInit2, since the bound depends on the chosen settings. With
    // room for the worst case, a single deflate call can finish the stream and no output loop is
    // needed.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    // The buffer was sized for the worst case; cut it to the bytes actually produced.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // With Z_FINISH, any result other than Z_STREAM_END means the stream is incomplete.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

// Reads up to modeWords plain words, then flags and valued options in any order. An unknown word,
// a repeated option or a missing value gives nothing, and the callers answer with their usage
// text.
std::optional<Args> parseArgs(const std::vector<std::string>& words, const ArgSpec& spec) {
    Args args;
    std::size_t i = 0;
    // With modeWords 0 this loop takes nothing, so a leading plain word reaches the second loop
    // and is refused there as unknown.
    while (i < words.size() && args.modes.size() < spec.modeWords && !words[i].empty() &&
           words[i][0] != '-')
        args.modes.push_back(words[i++]);
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (spec.flags.count(word) != 0) {
            if (!args.flags.insert(word).second) return std::nullopt;
        } else if (spec.valued.count(word) != 0) {
            if (i + 1 >= words.size() || args.values.count(word) != 0) return std::nullopt;
            // The next word is taken as it stands, even when it starts with "-": in "-o -zip" the
            // output is named "-zip". The increment keeps the value from being read as an option.
            args.values[word] = words[++i];
        } else {
            return std::nullopt;
        }
    }
    return args;
}

// Fills in the tool and its words, then applies the switch file. A returned value is the exit code
// to end with at once; nothing returned means the tool goes on with its work.
std::optional<int> startTool(Tool& tool, std::string_view name, int argc, char** argv,
                             std::vector<std::string>& words) {
    tool.name = std::string(name);
    const fs::path program = argc > 0 ? fs::path(argv[0]) : fs::path(tool.name);
    // "/opt/x/bin/probehw" gives the bin "/opt/x/bin" and the home "/opt/x". A bare "probehw" has
    // no directory, so bin becomes "." and home "..".
    tool.bin = program.has_parent_path() ? program.parent_path() : fs::path(".");
    tool.home = tool.bin.parent_path().empty() ? fs::path("..") : tool.bin.parent_path();
    // With argc 0 there is no program name to skip, and the range stays empty.
    words.assign(argv + (argc > 0 ? 1 : 0), argv + argc);

    const auto settings = readSwitch(tool.bin / "etc" / tool.name / kSwitchFile);
    if (const auto it = settings.find("root"); it != settings.end()) tool.hostRoot = it->second;
    // The call is recorded before the delay and the forced exit, so those runs leave a line too.
    // Lines are appended, with the program and its words separated by tabs.
    if (const auto it = settings.find("record"); it != settings.end()) {
        std::string line = program.string();
        for (const std::string& w : words) line += "\t" + w;
        std::ofstream(it->second, std::ios::app) << line << "\n";
    }
    if (const auto it = settings.find("delay"); it != settings.end()) {
        // A delay that is not a number is ignored.
        if (const auto seconds = number(it->second))
            std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    }
    // A forced 0 is still a value, so the tool ends successfully without doing its work. Text that
    // is not a number gives nothing, and the tool runs normally.
    if (const auto it = settings.find("exit"); it != settings.end()) return number(it->second);
    return std::nullopt;
}

// The leading "/" must go before joining, because appending an absolute path would discard
// hostRoot: with the root "/tmp/h", "/proc/meminfo" becomes "/tmp/h/proc/meminfo".
fs::path hostFile(const Tool& tool, std::string_view absolute) {
    if (tool.hostRoot.empty()) return fs::path(absolute);
    return tool.hostRoot / fs::path(absolute).relative_path();
}

// The directory is created on demand. An error here is not reported; the path is returned either
// way, and the caller meets the failure when it uses the directory.
fs::path stateDir(const Tool& tool, std::string_view sub) {
    const fs::path dir = tool.home / "var" / fs::path(sub);
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir;
}

fs::path cacheDir(const Tool& tool) {
    // Each tool has its own directory below var/cache, and probefs -reset removes that parent with
    // all of them. The next call creates the directory again.
    return stateDir(tool, "cache/" + tool.name);
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // For an empty file this sets the fail bit of text, not of in, so the result is an empty
    // string and stays distinct from "cannot be read".
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<std::vector<std::string>> readLines(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    // A final newline adds no empty line, and an empty file gives an empty list, not a failure.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (in.bad()) return std::nullopt;
    return lines;
}

// Returns the value of the first line whose trimmed key matches. The first separator splits, so
// later ones stay in the value: "model name : A: B" gives "A: B". A missing key and an empty value
// look the same to the caller.
std::string fieldOf(const std::string& text, std::string_view key, char separator) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(separator);
        if (at != std::string::npos && trimmed(line.substr(0, at)) == key)
            return trimmed(line.substr(at + 1));
    }
    return {};
}

// A plain text search, not an XML parse: content counts as a configuration as soon as the
// element's opening appears.
bool isConfig(const std::string& text) {
    return text.find("<nyxConfig") != std::string::npos;
}

std::string configAttribute(const std::string& text, std::string_view name) {
    const auto element = text.find("<nyxConfig");
    if (element == std::string::npos) return {};
    // The search stays within the opening tag, so attributes of nested elements cannot answer for
    // this one.
    const auto end = text.find('>', element);
    const std::string tag = text.substr(element, end == std::string::npos ? end : end - element);
    // The blank in front keeps "level" from matching inside a longer name such as "sublevel". The
    // value is returned as written, with entities left undecoded.
    const std::string wanted = " " + std::string(name) + "=\"";
    const auto at = tag.find(wanted);
    if (at == std::string::npos) return {};
    const auto start = at + wanted.size();
    const auto close = tag.find('"', start);
    return close == std::string::npos ? std::string() : tag.substr(start, close - start);
}

// Writes a temporary file and renames it over the target, so a reader sees the old content or the
// complete new one. On failure the target is unchanged and the temporary file is removed.
bool writeOutput(const fs::path& target, const std::string& content, bool zip, mode_t mode) {
    std::string bytes = content;
    if (zip) {
        auto packed = gzip(content);
        if (!packed) return false;
        bytes = std::move(*packed);
    }
    // The temporary file lies in the target's own directory because rename cannot cross file
    // systems. mkostemp replaces the X characters in place, so temp then holds the real name.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"))
                           .string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // write may take fewer bytes than offered, so the loop goes on from done. An interrupted call
    // is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file for its owner alone, so the wanted mode is set here. In this line
    // and the next the call stands left of "&&", so the descriptor is closed even after an earlier
    // error.
    ok = ::fchmod(fd, mode) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole. The apostrophe needs no escape
// because attribute() encloses values in double quotes.
std::string xmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters have no place in the document.
                out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

std::string attribute(std::string_view name, std::string_view value) {
    return std::string(name) + "=\"" + xmlEscape(value) + "\"";
}

// The first word chooses the verb by exact match, and the verb gets the words after it. Without a
// match the loop has seen the whole list, so the usage text is complete: "usage: probefs
// -reset|-shutdown ...".
int runVerbs(std::string_view name, const std::vector<Verb>& verbs, int argc, char** argv) {
    Tool tool;
    std::vector<std::string> words;
    if (const auto forced = startTool(tool, name, argc, argv, words)) return *forced;
    std::string known;
    for (const Verb& verb : verbs) {
        if (!words.empty() && words.front() == verb.word)
            return verb.run(tool, std::vector<std::string>(words.begin() + 1, words.end()));
        known += (known.empty() ? "" : "|") + std::string(verb.word);
    }
    return fail(tool, kExitUsage, "usage: " + std::string(name) + " " + known + " ...");
}

// Returns the code it was given, so that a caller can report and leave in one statement.
int fail(const Tool& tool, int code, const std::string& message) {
    std::cerr << tool.name << ": " << message << "\n";
    return code;
}

}  // namespace nyx
