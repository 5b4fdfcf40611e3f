// Streaming reader of agent request bodies: protocol lines decoded, parts
// written straight to files so that a large upload never sits in memory.
#include "mgmt_request.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "wex/write_all.h"

namespace wex_test {

namespace {

// Reads an agent's request body piece by piece through a small state machine. A plain body goes
// straight to the line gatherer; a multipart body is buffered just far enough to recognise
// delimiters and part headers, and its parts go to the line gatherer or to files. The caller feeds
// pieces in arrival order, calls finish once, and then reads the results. The first failure is
// kept and stops all further reading. The free functions for header values, file names and
// protocol lines are also used by the server.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kRequestOk = "<request:ok>";

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of attribute (name="value" or name=value) in a header value.
std::string attribute(std::string_view value, std::string_view name) {
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t end = value.find(';', at);
        std::string_view item = trimmed(value.substr(at, end == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : end - at));
        const std::size_t equals = item.find('=');
        // The whole name must match, so looking for "name" does not stop at a "filename" item.
        if (equals != std::string_view::npos && equalsNoCase(trimmed(item.substr(0, equals)), name)) {
            std::string_view text = trimmed(item.substr(equals + 1));
            // The length test keeps a lone quote character from being taken as both the opening
            // and the closing one.
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                text = text.substr(1, text.size() - 2);
            return std::string(text);
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return {};
}

}  // namespace

bool decodeProtocolLine(std::string_view line, std::string* text) {
    static constexpr std::array<std::pair<std::string_view, char>, 6> kEntities{{
        {"lf", '\n'}, {"cr", '\r'}, {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"vbar", '|'}}};
    text->clear();
    // These two stand for an empty text only when they are the whole line. Within a longer line
    // they are not in the table and make decoding fail.
    if (line == "&es;" || line == "&nil;") return true;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] != '&') {
            text->push_back(line[at++]);
            continue;
        }
        const std::size_t end = line.find(';', at);
        if (end == std::string_view::npos) return false;
        const std::string_view name = line.substr(at + 1, end - at - 1);
        // The name is matched exactly, case included. "a&amp;b" takes "amp" from between '&' and
        // ';', appends '&' and goes on after the ';', giving "a&b".
        const auto* entity = std::find_if(kEntities.begin(), kEntities.end(),
                                          [&](const auto& e) { return e.first == name; });
        if (entity == kEntities.end()) return false;
        text->push_back(entity->second);
        at = end + 1;
    }
    return true;
}

// The search starts at the first CR LF, which skips the request line, and stops at the empty line,
// so body text cannot pass for a header. The first header with the name wins.
std::string headerValue(std::string_view head, std::string_view name) {
    std::size_t at = head.find(kCrLf);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kCrLf.size();
        const std::size_t end = head.find(kCrLf, start);
        if (end == std::string_view::npos || end == start) break;
        const std::string_view line = head.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsNoCase(trimmed(line.substr(0, colon)), name))
            return std::string(trimmed(line.substr(colon + 1)));
        // The CR LF that ended this line is the one that introduces the next, so it is not skipped
        // here.
        at = end;
    }
    return {};
}

std::string safeFileName(std::string_view name, std::string_view fallback) {
    std::string safe;
    for (char c : name) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' ||
                          c == '-' || c == '_';
        safe.push_back(kept ? c : '_');
    }
    // Caps the length before the all-dots test. That test is also true for an empty string, so one
    // check covers both cases that need the fallback.
    if (safe.size() > 200) safe.resize(200);
    if (std::all_of(safe.begin(), safe.end(), [](char c) { return c == '.'; }))
        return std::string(fallback);
    return safe;
}

// The content type only chooses the starting state and is not kept. The boundary parameter is not
// read, because the delimiter comes from the body's own first line.
RequestBody::RequestBody(std::string_view contentType, std::filesystem::path dir)
    : dir_(std::move(dir)) {
    constexpr std::string_view kMultipart = "multipart/";
    const std::string_view type = trimmed(contentType);
    multipart_ = equalsNoCase(type.substr(0, std::min(type.size(), kMultipart.size())), kMultipart);
    state_ = multipart_ ? State::Delimiter : State::Text;
}

// Keeps the first reason and ignores later ones. It also clears pending_, so callers holding a
// view into that buffer must return at once when they see the Failed state.
void RequestBody::fail(std::string why) {
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    error_ = std::move(why);
    partFd_.reset();
    pending_.clear();
}

// Handles one complete line without its line end. The end marker is compared before decoding,
// since its raw form is what counts.
void RequestBody::textLine(std::string_view line) {
    if (requestOk_) return;  // what follows the request's end is not read
    if (line == kRequestOk) {
        requestOk_ = true;
        return;
    }
    std::string decoded;
    if (!decodeProtocolLine(line, &decoded)) {
        fail("undecodable protocol line");
        return;
    }
    lines_.push_back(std::move(decoded));
}

// A line may be spread over several pieces, so the rest waits in textLine_. After "a=1\r" and then
// "\nb=2", the first line is "a=1" and "b=2" is still being gathered.
void RequestBody::textBytes(std::string_view bytes) {
    for (;;) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) break;
        textLine_.append(bytes.substr(0, lf));
        if (!textLine_.empty() && textLine_.back() == '\r') textLine_.pop_back();
        textLine(textLine_);
        textLine_.clear();
        if (state_ == State::Failed) return;
        bytes.remove_prefix(lf + 1);
    }
    textLine_.append(bytes);
    if (textLine_.size() > kMaxLine) fail("protocol line too long");
}

// False means that more bytes are needed or that the reader has just failed; the caller returns in
// both cases, and the next feed looks at the state again.
bool RequestBody::takeLine(std::string* line) {
    const std::size_t end = pending_.find(kCrLf);
    if (end == std::string::npos) {
        if (pending_.size() > kMaxLine) fail("header line too long");
        return false;
    }
    line->assign(pending_, 0, end);
    pending_.erase(0, end + kCrLf.size());
    return true;
}

void RequestBody::startPart() {
    // The first part carries protocol lines unless it names a file. Any other part is an upload,
    // with or without a file name.
    textPart_ = firstPart_ && partFile_.empty();
    firstPart_ = false;
    if (textPart_) return;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // Counts uploads, not parts: after a leading text part, the first upload is still number 1
    // and, lacking a file name, becomes "part-1".
    const std::string number = std::to_string(parts_.size() + 1);
    std::filesystem::path path = dir_ / safeFileName(partFile_, "part-" + number);
    // Two uploads with the same name get separate files: a second "a.log" is stored as "2-a.log".
    // If that is taken too, O_EXCL makes the open fail instead of overwriting.
    if (std::filesystem::exists(path, ec)) path = dir_ / (number + "-" + path.filename().string());
    partFd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!partFd_.valid()) {
        fail("cannot create " + path.string());
        return;
    }
    parts_.push_back({partName_, partFile_, partType_, path, 0});
}

void RequestBody::partBytes(std::string_view bytes) {
    if (bytes.empty()) return;
    if (textPart_) {
        textBytes(bytes);
        return;
    }
    if (!wex::writeAll(partFd_.get(), bytes)) {
        fail("cannot write " + parts_.back().path.string());
        return;
    }
    parts_.back().size += bytes.size();
}

void RequestBody::endPart() {
    // The CR LF before a delimiter belongs to the delimiter, so the part's last line, often the
    // end marker, arrives without a line end and must be handed on here.
    if (textPart_ && !textLine_.empty()) {
        textLine(textLine_);
        textLine_.clear();
    }
    partFd_.reset();
    // Cleared so that a following part without these headers does not inherit them.
    partName_.clear();
    partFile_.clear();
    partType_.clear();
}

void RequestBody::feed(std::string_view piece) {
    if (state_ == State::Failed || state_ == State::Epilogue) return;
    if (state_ == State::Text) {
        textBytes(piece);
        return;
    }
    // Each pass of the loop consumes a line, a part's bytes or a delimiter's tail, and returns
    // when pending_ is too short to decide.
    pending_.append(piece);
    for (;;) {
        std::string line;
        switch (state_) {
            case State::Delimiter:
                if (!takeLine(&line)) return;
                if (line.empty()) {
                    fail("empty multipart delimiter");
                    return;
                }
                // The leading CR LF makes the delimiter match only at the start of a line, and
                // removes that line end from the part's content.
                delimiter_ = std::string(kCrLf) + line;
                state_ = State::PartHead;
                break;
            case State::PartHead:
                if (!takeLine(&line)) return;
                if (line.empty()) {
                    startPart();
                    if (state_ != State::Failed) state_ = State::PartBody;
                    break;
                }
                if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
                    const std::string_view name = trimmed(std::string_view(line).substr(0, colon));
                    const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
                    if (equalsNoCase(name, "Content-Type")) partType_ = value;
                    if (equalsNoCase(name, "Content-Disposition")) {
                        partName_ = attribute(value, "name");
                        partFile_ = attribute(value, "filename");
                    }
                }
                break;
            case State::PartBody: {
                const std::size_t at = pending_.find(delimiter_);
                if (at == std::string::npos) {
                    // Keep what could still be the start of a delimiter.
                    const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
                    partBytes(std::string_view(pending_).substr(0, pending_.size() - keep));
                    if (state_ == State::Failed) return;
                    pending_.erase(0, pending_.size() - keep);
                    return;
                }
                partBytes(std::string_view(pending_).substr(0, at));
                if (state_ == State::Failed) return;
                endPart();
                // The last text line is decoded in endPart and can fail there. Without this check
                // the state set below would hide the failure.
                if (state_ == State::Failed) return;
                pending_.erase(0, at + delimiter_.size());
                state_ = State::AfterDelimiter;
                break;
            }
            case State::AfterDelimiter:
                // Two bytes tell "--", the closing delimiter, from a CR LF that introduces another
                // part, and they may arrive in separate pieces.
                if (pending_.size() < 2) return;
                if (pending_.compare(0, 2, "--") == 0) {
                    complete_ = true;
                    state_ = State::Epilogue;
                    pending_.clear();
                    return;
                }
                if (pending_.compare(0, 2, kCrLf) != 0) {
                    fail("bad multipart delimiter line");
                    return;
                }
                pending_.erase(0, 2);
                state_ = State::PartHead;
                break;
            case State::Text:
            case State::Epilogue:
            case State::Failed:
                return;
        }
    }
}

void RequestBody::finish() {
    // A plain body may end without a final line feed, so the gathered rest counts as a line. The
    // body is complete only if the end marker was seen.
    if (state_ == State::Text) {
        if (!textLine_.empty()) {
            if (textLine_.back() == '\r') textLine_.pop_back();
            textLine(textLine_);
            textLine_.clear();
        }
        complete_ = state_ != State::Failed && requestOk_;
        return;
    }
    // Only the closing delimiter leads to Epilogue, so any other state means that the body stopped
    // early.
    if (state_ != State::Epilogue && state_ != State::Failed) fail("multipart body cut");
    partFd_.reset();
}

}  // namespace wex_test
