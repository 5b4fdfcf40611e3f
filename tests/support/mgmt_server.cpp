// The management server: one handler per listener over a shared store.
#include "mgmt_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "test_files.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace wex_test {

namespace fs = std::filesystem;

namespace {

// Answers agent requests from a directory of answer files and records each one below a store
// directory. For every request a handler takes a number, creates a directory and returns an
// exchange; the exchange streams the body into a RequestBody, then picks the reply and files the
// record. The plain, TLS and mutual TLS listeners share one State, whose mutex guards the
// numbering, the records and the log. An optional proxy listener notes each request line and has
// the test server tunnel or forward it. Waiting callers are woken through the State's condition
// variable.
constexpr int kDownloadFileService = 26;

std::string readWhole(const fs::path& path, bool* ok) {
    std::optional<std::string> text = wextest::readFileIfThere(path);
    *ok = text.has_value();
    return text.value_or(std::string());
}

// LF line ends become CR LF; CR LF stays.
std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

// Content-Length is taken from the body given here, so the two cannot disagree.
Reply plainAnswer(std::string_view status, std::string_view body = {}) {
    return Reply::make(status, {{"Content-Length", std::to_string(body.size())}}, body);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// does not loop. The searched text must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The answer an answer file describes, baseUrl put in for @BASE_URL@;
// nullopt when it cannot be read.
std::optional<Reply> answerFromFile(const fs::path& file, std::string_view baseUrl) {
    bool ok = false;
    std::string text = readWhole(file, &ok);
    if (!ok) return std::nullopt;
    // Done before the file is split, so the placeholder works in headers and in the inline body.
    // Text brought in by Body-File is read later and is left as it is.
    replaceAll(text, "@BASE_URL@", baseUrl);
    std::size_t split = text.find("\n\n");
    std::size_t skip = 2;
    // Whichever empty line comes first ends the head. When there is no "\n\n", split is npos, the
    // largest value, so a CR LF pair wins the comparison; with neither, the whole text is head and
    // the body is empty.
    if (const std::size_t crlfSplit = text.find("\r\n\r\n");
        crlfSplit != std::string::npos && crlfSplit < split) {
        split = crlfSplit;
        skip = 4;
    }
    const std::string head = crlf(text.substr(0, split));
    std::string body = split == std::string::npos ? std::string() : crlf(text.substr(split + skip));
    std::istringstream lines(head);
    std::string status;
    std::getline(lines, status);
    if (!status.empty() && status.back() == '\r') status.pop_back();
    Reply::Headers headers;
    bool haveLength = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a value made only of spaces the search gives npos, and the erase then removes
        // everything.
        value.erase(0, value.find_first_not_of(' '));
        if (name == "Body-File") {
            // The file must lie beside the answer file under a plain name. "../x" would be
            // rewritten to ".._x", which differs, so the answer counts as unreadable.
            const std::string own = safeFileName(value, "");
            if (own.empty() || own != value) return std::nullopt;
            // The file's text goes in front of the body written inline, with its line ends
            // converted in the same way.
            body = crlf(readWhole(file.parent_path() / own, &ok)) + body;
            if (!ok) return std::nullopt;
            continue;
        }
        if (name == "Content-Length") haveLength = true;
        headers.emplace_back(std::move(name), std::move(value));
    }
    // Computed after the line-end conversion and any Body-File, so it counts the bytes actually
    // sent. A length given in the answer file is passed on unchanged.
    if (!haveLength) headers.emplace_back("Content-Length", std::to_string(body.size()));
    return Reply::make(status, headers, body);
}

// A GET target /files/... as a path below the answers' files/, nullopt for
// any other.
std::optional<fs::path> filesPath(const fs::path& answers, std::string_view target) {
    // The query plays no part in finding the file.
    target = target.substr(0, target.find('?'));
    constexpr std::string_view kFiles = "/files/";
    if (!target.starts_with(kFiles)) return std::nullopt;
    target.remove_prefix(kFiles.size());
    fs::path path = answers / "files";
    bool any = false;
    // Empty segments are skipped: "/files/a//b?x=1" becomes files/a/b below the answers.
    for (std::size_t at = 0; at <= target.size();) {
        std::size_t end = target.find('/', at);
        if (end == std::string_view::npos) end = target.size();
        const std::string_view segment = target.substr(at, end - at);
        if (!segment.empty()) {
            // A segment that safeFileName would change is refused, not repaired; that includes one
            // longer than its length cap. "." and ".." are ruled out as well, so the path cannot
            // climb out of the directory.
            if (safeFileName(segment, "") != segment || segment == "." || segment == "..")
                return std::nullopt;
            path /= std::string(segment);
            any = true;
        }
        at = end + 1;
    }
    // "/files/" alone names no file, only the directory.
    if (!any) return std::nullopt;
    return path;
}

// Pads to four digits so that directory names sort in request order: 7 becomes "0007". Longer
// numbers are kept whole.
std::string numberText(std::size_t number) {
    std::string text = std::to_string(number);
    return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

// Failures are ignored: a record that cannot be written does not change the answer to the agent.
void writeText(const fs::path& path, std::string_view text) {
    const wex::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.valid()) (void)wex::writeAll(fd.get(), text);
}

}  // namespace

std::string serviceName(int service) {
    switch (service) {
        case 1: return "Ping";
        case 2: return "Plugin";
        case 8: return "Download Parameters";
        case 12: return "SelfUpdate";
        case 25: return "Upload Data";
        case 26: return "Download File";
        default: return "";
    }
}

// The first matching line wins. The '=' must follow the key directly, so "fileType" finds
// "fileType=5" but not "fileTypeX=5".
std::optional<std::string> StoredRequest::property(const std::string& key) const {
    for (const std::string& line : lines) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// Held by shared pointer from the server, its handlers and their exchanges, so it lives as long as
// any of them. options and log are set before the first listener exists and are not reassigned
// afterwards, so the handlers read options without the lock.
struct MgmtServer::State {
    MgmtServerOptions options;
    wex::UniqueFd log;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t next = 0;
    std::vector<StoredRequest> requests;
    std::vector<std::string> proxied;

    // Numbers start at 1 and run across all recording listeners, in the order in which the request
    // heads were handled.
    std::size_t take() {
        std::lock_guard lock(mutex);
        return ++next;
    }

    // GET requests are served from files/ and nothing else; other methods are answered by service
    // number. used is set only when a file supplied the answer.
    Reply choose(const StoredRequest& request, std::string* used) const {
        const fs::path& answers = options.answers;
        std::vector<fs::path> candidates;
        if (request.method == "GET") {
            if (auto path = filesPath(answers, request.target); path && fs::is_regular_file(*path)) {
                bool ok = false;
                const std::string content = readWhole(*path, &ok);
                if (ok) {
                    *used = path->lexically_relative(answers).string();
                    return plainAnswer("HTTP/1.0 200 OK", content);
                }
            }
            return plainAnswer("HTTP/1.0 404 Not Found");
        }
        // The more specific name is tried first: with fileType=5 the candidates are "26-5.answer"
        // and then "26.answer".
        if (request.service == kDownloadFileService) {
            if (auto type = request.property("fileType"))
                candidates.push_back(answers / ("26-" + safeFileName(*type, "none") + ".answer"));
        }
        if (request.service != 0)
            candidates.push_back(answers / (std::to_string(request.service) + ".answer"));
        for (const fs::path& candidate : candidates) {
            if (!fs::is_regular_file(candidate)) continue;
            // Built from the listener and the Host header, so links in an answer lead back to the
            // address the client used.
            const std::string baseUrl =
                (request.listener == "plain" ? "http://" : "https://") + request.host;
            if (auto reply = answerFromFile(candidate, baseUrl)) {
                *used = candidate.filename().string();
                return *reply;
            }
            // A file that exists but cannot be used ends the search. Falling through to the
            // general answer would hide the broken one.
            return plainAnswer("HTTP/1.0 500 Unreadable answer file");
        }
        return plainAnswer("HTTP/1.0 404 No answer file");
    }

    // Takes the request by value because it ends up in the shared list. The files are written
    // before the lock is taken, as each request has its own directory.
    void keep(StoredRequest request, const Reply& reply, const std::string& used) {
        request.answer = reply.bytes.substr(0, reply.bytes.find("\r\n"));
        writeText(request.dir / "answer", request.answer + "\n");
        std::string text;
        for (const std::string& line : request.lines) text += line + "\n";
        writeText(request.dir / "lines", text);
        // One log line, such as "0003 plain POST /x service=8 parts=0 answer=8.answer HTTP/1.0 200
        // OK". It must be built before the request is moved into the list.
        const std::string entry = numberText(request.number) + " " + request.listener + " " +
                                  request.method + " " + request.target + " service=" +
                                  std::to_string(request.service) + " parts=" +
                                  std::to_string(request.parts.size()) +
                                  (request.complete ? "" : " incomplete") + " answer=" +
                                  (used.empty() ? "-" : used) + " " + request.answer + "\n";
        {
            std::lock_guard lock(mutex);
            if (log.valid()) (void)wex::writeAll(log.get(), entry);
            requests.push_back(std::move(request));
            // Requests finish in any order across connections, so the list is sorted by number
            // again after each insertion. The log keeps the order of completion.
            std::sort(requests.begin(), requests.end(),
                      [](const auto& a, const auto& b) { return a.number < b.number; });
        }
        changed.notify_all();
    }
};

namespace {

class StoreExchange : public RequestExchange {
 public:
    // body_ takes its directory from the member request_, since the parameter has already been
    // moved from at that point.
    StoreExchange(std::shared_ptr<MgmtServer::State> state, StoredRequest request,
                  std::string_view contentType)
        : state_(std::move(state)),
          request_(std::move(request)),
          body_(contentType, request_.dir) {}

    void body(std::string_view piece) override { body_.feed(piece); }

    // Called once per exchange, because the record is moved out at the end. The body must be
    // finished first: that step can add a last line and decides completeness.
    Reply answer(bool whole) override {
        request_.answered = std::chrono::steady_clock::now();
        body_.finish();
        request_.lines = body_.lines();
        request_.parts = body_.parts();
        // A GET needs no protocol body, so whole is enough for it. Other methods must also end the
        // way their body form demands.
        request_.complete = whole && (request_.method == "GET" || body_.complete());
        std::string used;
        Reply reply = request_.complete ? state_->choose(request_, &used)
                                        : plainAnswer("HTTP/1.0 400 Incomplete request");
        if (!body_.error().empty()) writeText(request_.dir / "error", body_.error() + "\n");
        // The record is stored before the reply is returned, so a client that has its answer will
        // find the request in requests().
        state_->keep(std::move(request_), reply, used);
        return reply;
    }

 private:
    std::shared_ptr<MgmtServer::State> state_;
    // Must stay declared before body_, which is initialised from its dir.
    StoredRequest request_;
    RequestBody body_;
};

// One handler serves all connections of a listener, possibly at once. It changes nothing of its
// own; the number is the shared state it updates, and take() locks for that.
class StoreHandler : public RequestHandler {
 public:
    StoreHandler(std::shared_ptr<MgmtServer::State> state, std::string listener)
        : state_(std::move(state)), listener_(std::move(listener)) {}

    std::unique_ptr<RequestExchange> begin(std::string_view head) override {
        StoredRequest request;
        request.begun = std::chrono::steady_clock::now();
        request.number = state_->take();
        request.listener = listener_;
        const std::string_view line = head.substr(0, head.find("\r\n"));
        // Without a space the whole line becomes the method and the target is left unset.
        const std::size_t space = line.find(' ');
        request.method = std::string(line.substr(0, space));
        if (space != std::string_view::npos) {
            const std::string_view rest = line.substr(space + 1);
            request.target = std::string(rest.substr(0, rest.find(' ')));
        }
        request.host = headerValue(head, "Host");
        const std::string service = headerValue(head, "Service");
        (void)std::from_chars(service.data(), service.data() + service.size(), request.service);
        // Gives names such as "0001-get" or "0002-service-8".
        request.dir = state_->options.store /
                      (numberText(request.number) +
                       (request.method == "GET" ? std::string("-get")
                                                : "-service-" + std::to_string(request.service)));
        std::error_code ec;
        fs::create_directories(request.dir, ec);
        // Written before any body arrives, so even an upload that breaks off leaves its head in
        // the store.
        writeText(request.dir / "head", head);
        return std::make_unique<StoreExchange>(state_, std::move(request),
                                               headerValue(head, "Content-Type"));
    }

 private:
    std::shared_ptr<MgmtServer::State> state_;
    std::string listener_;
};

// A tunnel for CONNECT, forwarding for absolute-form requests; both go to
// loopback only (the test server's relay refuses anything else).
class ProxyExchange : public RequestExchange {
 public:
    explicit ProxyExchange(bool connect) : connect_(connect) {}
    void body(std::string_view) override {}
    // The reply carries instructions, not content: for CONNECT a 200 with the tunnel relayed after
    // it, otherwise the forward flag, for which the test server fetches the answer itself.
    Reply answer(bool) override {
        if (connect_) {
            Reply reply = Reply::make("HTTP/1.0 200 Connection established");
            reply.relayTunnel = true;
            return reply;
        }
        Reply reply;
        reply.forward = true;
        return reply;
    }

 private:
    bool connect_;
};

class ProxyHandler : public RequestHandler {
 public:
    explicit ProxyHandler(std::shared_ptr<MgmtServer::State> state) : state_(std::move(state)) {}
    std::unique_ptr<RequestExchange> begin(std::string_view head) override {
        const std::string line(head.substr(0, head.find("\r\n")));
        {
            std::lock_guard lock(state_->mutex);
            // The same mutex guards this list because the listener's connections run on several
            // threads.
            state_->proxied.push_back(line);
        }
        state_->changed.notify_all();
        return std::make_unique<ProxyExchange>(line.starts_with("CONNECT "));
    }

 private:
    std::shared_ptr<MgmtServer::State> state_;
};

}  // namespace

MgmtServer::MgmtServer(MgmtServerOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    std::error_code ec;
    fs::create_directories(state_->options.store, ec);
    // Opened for appending, so a store used again keeps the log lines of earlier runs. A failure
    // here throws before any listener is started.
    state_->log.reset(::open((state_->options.store / "requests.log").c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!state_->log.valid())
        throw std::runtime_error("management server: cannot write below " +
                                 state_->options.store.string());
    plain_ = std::make_unique<HttpTestServer>();
    // The exchange already streams the body to the store, so a second copy in the test server's
    // record would only hold uploads in memory.
    plain_->setKeepBodies(false);
    plain_->setHandler(std::make_shared<StoreHandler>(state_, "plain"));
    if (state_->options.tls) {
        tls_ = std::make_unique<HttpTestServer>(*state_->options.tls);
        tls_->setKeepBodies(false);
        tls_->setHandler(std::make_shared<StoreHandler>(state_, "tls"));
    }
    if (state_->options.mutualTls) {
        mutualTls_ = std::make_unique<HttpTestServer>(*state_->options.mutualTls);
        mutualTls_->setKeepBodies(false);
        mutualTls_->setHandler(std::make_shared<StoreHandler>(state_, "mtls"));
    }
    if (state_->options.proxy) {
        // Forwarding passes the kept request on, body included.
        proxy_ = std::make_unique<HttpTestServer>();
        proxy_->setHandler(std::make_shared<ProxyHandler>(state_));
    }
}

MgmtServer::~MgmtServer() = default;

uint16_t MgmtServer::port() const {
    return plain_->port();
}
// This and the two port getters below return 0 when their listener was not configured.
uint16_t MgmtServer::tlsPort() const {
    return tls_ ? tls_->port() : 0;
}
uint16_t MgmtServer::mutualTlsPort() const {
    return mutualTls_ ? mutualTls_->port() : 0;
}
uint16_t MgmtServer::proxyPort() const {
    return proxy_ ? proxy_->port() : 0;
}

// Returns a copy made under the lock, so the caller can walk it while further requests arrive.
std::vector<StoredRequest> MgmtServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<std::string> MgmtServer::proxied() const {
    std::lock_guard lock(state_->mutex);
    return state_->proxied;
}

// Gives one name per completed handshake, not per request. Connections that failed the handshake
// are left out, and without the mutual TLS listener the list is empty.
std::vector<std::string> MgmtServer::mutualTlsClients() const {
    std::vector<std::string> names;
    if (!mutualTls_) return names;
    for (const Received& received : mutualTls_->received())
        if (received.tlsHandshake) names.push_back(received.clientCommonName);
    return names;
}

// pred runs with the state's mutex held, so it must look only at the list it is given; calling
// requests() or proxied() from it would lock the same mutex again. The result is false if pred
// still fails at the time-out.
bool MgmtServer::waitFor(const std::function<bool(const std::vector<StoredRequest>&)>& pred,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return pred(state_->requests); });
}

std::string MgmtServer::summary() const {
    std::string text;
    // requests() and proxied() each lock for themselves, so no lock may be held here. They are
    // separate snapshots, and the proxy list may include requests that arrived after the first
    // one.
    const std::vector<StoredRequest> all = requests();
    text += std::to_string(all.size()) + " request(s)\n";
    for (const StoredRequest& request : all) {
        const std::string name = serviceName(request.service);
        text += numberText(request.number) + " " + request.listener + " " + request.method + " " +
                request.target;
        // The number is shown even for a service without a known name; just the parentheses are
        // dropped.
        if (request.service != 0)
            text += " service " + std::to_string(request.service) +
                    (name.empty() ? "" : " (" + name + ")");
        text += (request.complete ? "" : " incomplete") + std::string(" -> ") + request.answer +
                "\n";
        for (const std::string& line : request.lines) text += "    " + line + "\n";
        for (const UploadedPart& part : request.parts)
            text += "    part \"" + part.name + "\" " + part.fileName + " (" + part.contentType +
                    ", " + std::to_string(part.size) + " bytes) -> " + part.path.string() + "\n";
    }
    const std::vector<std::string> through = proxied();
    if (!through.empty()) {
        text += std::to_string(through.size()) + " request(s) through the proxy\n";
        for (const std::string& line : through) text += "    " + line + "\n";
    }
    return text;
}

}  // namespace wex_test
