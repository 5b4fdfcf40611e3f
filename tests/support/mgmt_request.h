// The body of one agent request, read in pieces as it arrives: the encoded
// "key=value" lines (plain, or in the first part of a multipart body) and
// the uploaded parts, each written to its own file as it streams in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "wex/unique_fd.h"

namespace wex_test {

// Decodes the protocol's entities (&lf; &cr; &amp; &lt; &gt; &vbar;, &es; the
// empty text, &nil; none); false for an unknown or unterminated entity.
bool decodeProtocolLine(std::string_view line, std::string* text);

// The value of the header name in a request head ("" when absent).
std::string headerValue(std::string_view head, std::string_view name);

// A file name safe to create below a directory: letters, digits, '.', '-'
// and '_' kept, anything else '_'; empty or all dots becomes fallback.
std::string safeFileName(std::string_view name, std::string_view fallback);

struct UploadedPart {
    std::string name;         // the Content-Disposition name
    std::string fileName;     // its filename
    std::string contentType;
    std::filesystem::path path;  // where its bytes went
    std::uint64_t size = 0;
};

class RequestBody {
 public:
    // Longest protocol or part-header line kept; a longer one is an error.
    static constexpr std::size_t kMaxLine = 65536;

    // contentType: the request's Content-Type; parts are written below dir
    // (created when the first part arrives).
    RequestBody(std::string_view contentType, std::filesystem::path dir);

    void feed(std::string_view piece);
    // The body has ended; complete() tells whether it ended where its form
    // says it must (a multipart body after its closing delimiter).
    void finish();

    bool complete() const { return complete_; }
    const std::string& error() const { return error_; }
    // The decoded protocol lines in order, up to and without "<request:ok>".
    const std::vector<std::string>& lines() const { return lines_; }
    bool requestOk() const { return requestOk_; }
    const std::vector<UploadedPart>& parts() const { return parts_; }

 private:
    enum class State { Text, Delimiter, PartHead, PartBody, AfterDelimiter, Epilogue, Failed };

    void fail(std::string why);
    void textBytes(std::string_view bytes);
    void textLine(std::string_view line);
    bool takeLine(std::string* line);
    void startPart();
    void partBytes(std::string_view bytes);
    void endPart();

    bool multipart_ = false;
    std::filesystem::path dir_;
    State state_ = State::Text;
    std::string pending_;   // bytes not yet consumed
    std::string textLine_;  // a protocol line being gathered
    std::string delimiter_; // "\r\n" and the delimiter line
    std::string partType_;
    std::string partName_;
    std::string partFile_;
    bool firstPart_ = true;
    bool textPart_ = false;
    wex::UniqueFd partFd_;
    std::vector<std::string> lines_;
    std::vector<UploadedPart> parts_;
    bool requestOk_ = false;
    bool complete_ = false;
    std::string error_;
};

}  // namespace wex_test
