// Service execution against the loopback test server: the exact request
// bytes of every service the agent issues, answer outcomes, Download File
// answers whole and broken, redirections and plain GET downloads, with no
// file left behind after a failure.
#include "agent/services/service_exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent/services/comm_service.h"
#include "agent/state/prop_agent.h"
#include "agent/state/status.h"
#include "agent_test_support.h"
#include "common/abs_time.h"
#include "common/base_dir.h"
#include "common/text_utils.h"
#include "http_test_server.h"
#include "prop_list_support.h"
#include "net/socket_stream.h"
#include "service_exec_internal.h"

namespace {

namespace fs = std::filesystem;
using agenttest::readFile;
using agenttest::writeFile;
using wex_test::HttpTestServer;
using wex_test::Reply;

// Runs service calls and file downloads against a loopback HTTP server and compares the bytes it
// received, the results and the files left on disk with exact expectations. The fixture brings up
// sockets, agent cache and services around each test. Replies are queued before the call that
// consumes them, and recorded requests are read back by index, so the order of calls within a test
// matters. Expected requests are assembled from the fixture's text helpers, with the clock and
// length values masked. Directory listings then show whether a failed call left anything behind.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Releases with plain free, without running a destructor, so it suits only objects from the C
// allocator that own no further memory.
template <typename T>
using CPtr = std::unique_ptr<T, FreeDeleter>;
using nettest::ListPtr;
using nettest::Pairs;
using nettest::pairsOf;
using nettest::PropListPtr;
using nettest::propsOf;

// Directories are listed as well as files: "new/sub/file.bin" yields "new", "new/sub" and
// "new/sub/file.bin". The iterator throws when dir does not exist, which is why tests that remove
// a directory create it again at once.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Has no line end, so a test can choose whether one follows. The first number arrives as
// control.ok (0 gives 1) and the second as control.code.
constexpr const char* kOkStatus = "<response:0,0,0:ok>";
const std::string kBoundary = "---------------------------7d732c1530bd4";

Reply okReply(const std::string& body, Reply::Headers headers = {}) {
    return Reply::make("HTTP/1.0 200 OK", headers, body);
}

// The request with its varying parts replaced: the timestamp value (checked
// to be the clock's seconds followed by "000") and the Content-Length value
// (checked against the body).
std::string normalized(const std::string& request) {
    std::string text = request;
    const std::size_t headEnd = text.find("\r\n\r\n");
    // Without the blank line that ends the head the text comes back unchanged, and the caller's
    // comparison then shows the raw request.
    if (headEnd == std::string::npos) return text;
    // Taken before any replacement, since masking a value changes the size of the text. The 4 is
    // the CR LF CR LF between head and body.
    const std::size_t bodySize = text.size() - headEnd - 4;
    const std::string lengthKey = "Content-Length: ";
    const std::size_t length = text.find(lengthKey);
    // A match beyond the head would be body text, such as uploaded content, and must not be taken
    // for the header.
    if (length != std::string::npos && length < headEnd) {
        const std::size_t end = text.find("\r\n", length);
        const std::string value = text.substr(length + lengthKey.size(),
                                              end - length - lengthKey.size());
        EXPECT_EQ(value, std::to_string(bodySize));
        text.replace(length + lengthKey.size(), value.size(), "N");
    }
    const std::size_t stamp = text.find("timestamp=");
    if (stamp != std::string::npos) {
        const std::size_t end = text.find("\r\n", stamp);
        // The 10 is the length of "timestamp=". A value of 1700000000000 passes the suffix check
        // and is compared with the clock as 1700000000 seconds.
        const std::string value = text.substr(stamp + 10, end - stamp - 10);
        int valid = 0;
        const int64_t now = wex::getDovAbsTimeWithOffset(0, &valid);
        // More than three characters are required so that at least one digit of seconds remains
        // once "000" is cut off.
        EXPECT_TRUE(value.size() > 3 && value.ends_with("000")) << value;
        const int64_t seconds = aToDovInt64(value.substr(0, value.size() - 3).c_str());
        // Allows five seconds between the building of the request and this check, so a slow run
        // does not fail.
        EXPECT_LE(now - seconds, 5) << value;
        text.replace(stamp + 10, value.size(), "T");
    }
    return text;
}

// Gives each test its own server, cache directory and initialised services. Most values set here
// reappear in the expected requests, so changing one means changing the text helpers too.
class ServiceExecTest : public agenttest::CacheDirTest {
 protected:
    void SetUp() override {
        // The base class goes first because the directories below are created under its root_.
        CacheDirTest::SetUp();
        ASSERT_EQ(initSocketIF(), 0);
        ASSERT_EQ(wex::agent::initAgentCache(), 0);
        ASSERT_EQ(wex::agent::setAgentCacheCharValue(wex::agent::AGENT_SERVER_GUID, "guid-1"), 0);
        wex::agent::setAgentErrors(wex::agent::ERR_OTHER);
        downloads_ = root_ / "downloads";
        files_ = root_ / "files";
        fs::create_directories(downloads_);
        fs::create_directories(files_);
        url_.reset(newUrl(HTTP_PROTOCOL, "127.0.0.1", server_.port(), "/scp/service"));
        // Success is 1 here, not 0 as in the calls above. The organisation, 4711 and host1 return
        // as customer, agentId and SubjectID in the requests. The download directory is passed
        // with its trailing slash.
        ASSERT_EQ(initServices(url_.get(), nullptr, 4711, "Org", "host1",
                               (downloads_.string() + "/").c_str()),
                  1);
    }
    void TearDown() override {
        // Undoes SetUp in reverse, services before sockets, and clears the error flag so that it
        // does not carry over into the next test.
        closeServices();
        wex::agent::unsetAgentErrors(wex::agent::ERR_OTHER);
        closeSocketIF();
        CacheDirTest::TearDown();
    }

    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()); }
    // The request head of a POST up to the body (Content-Length normalized).
    std::string postHead(int service, const std::string& extraHeaders, bool multipart) const {
        // Header order is part of the expectation. Each line in extraHeaders must bring its own CR
        // LF, because SubjectID follows it directly. The literal N matches what normalized puts in
        // place of the checked length.
        return "POST /scp/service HTTP/1.0\r\n" + hostHeader() +
               "\r\n"
               "User-Agent: WEX Agent http/lib1.0\r\nConnection: close\r\nPragma: no-cache\r\n"
               "Cache-Control: no-cache\r\nAccept-Charset: UTF-8\r\nContent-Type: " +
               (multipart ? "multipart/mixed; boundary=" + kBoundary : std::string("text/plain")) +
               "\r\nSubjectType: DOVAgent\r\nSCPVersion: 7.5.0.18\r\nService: " +
               std::to_string(service) + "\r\n" + extraHeaders +
               "SubjectID: host1\r\nContent-Length: N\r\n\r\n";
    }
    static std::string commonLines() {
        // These lines open the property block of every POST compared here. T is the mask from
        // normalized, and guid-1 is the value SetUp stores in the agent cache.
        return "timestamp=T\r\ncustomer=Org\r\nagentId=4711\r\nserverGUID=guid-1\r\n"
               "agentStatus=1\r\n";
    }
    std::string getRequest(const std::string& path, const HttpTestServer& server) const {
        // A GET carries no Service header, no Content-Length and no timestamp, so it is compared
        // byte for byte without normalized.
        return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
               "\r\nUser-Agent: WEX Agent http/lib1.0\r\nConnection: close\r\nPragma: no-cache\r\n"
               "Cache-Control: no-cache\r\nAccept-Charset: UTF-8\r\nContent-Type: text/plain\r\n"
               "SubjectType: DOVAgent\r\nSCPVersion: 7.5.0.18\r\nSubjectID: host1\r\n\r\n";
    }
    int call(int service, void* request, List* uploads, void* reply, ServiceControlData* control,
             const Url* url = nullptr) {
        // With a null url the call goes to the address given to initServices; a test passes its
        // own url only to reach another server.
        return executeService(url, nullptr, service, request, uploads, reply, control, 20);
    }
    // A Download File request for type 0 into dir.
    PropListPtr downloadRequest(const fs::path& dir, const std::string& type = "0") {
        // Build a new list for each call: a successful Download File takes the version, hash and
        // destination out of it, leaving only osName and fileType.
        return propsOf({{"FileVersion", "3.0"},
                        {"FileHash", "77"},
                        {"osName", "Solaris"},
                        {"fileType", type},
                        {"fileDestinationPath", dir.string()}});
    }

    HttpTestServer server_;
    CPtr<Url> url_;
    fs::path downloads_;
    fs::path files_;
};

TEST_F(ServiceExecTest, ExactRequestBytesOfEachService) {
    int pingNeeded = 1;
    // The bar in the value checks escaping: "h|1" must go out as "h&vbar;1".
    auto plugin = propsOf({{"hostname", "h|1"}, {"os", "Solaris"}});
    auto selfUpdate = propsOf({{"version", "1.0"}});
    wex::agent::SelfUpdateInfo update{};
    ListPtr updateFiles(createList(wex::agent::kSelfUpdateTextSize));
    // update only borrows the list; updateFiles keeps ownership and outlives every call that uses
    // it.
    update.files = updateFiles.get();
    PropList* parameters = nullptr;
    PropList* downloadReply = nullptr;
    auto download = downloadRequest(files_);

    // The explicit length 5 keeps the NUL and what follows it, which a plain literal would lose.
    // With the CR LF inside, the file shows that an upload sends its bytes unconverted.
    writeFile(files_ / "hw.bin", std::string("a\0\r\nb", 5));
    writeFile(files_ / "sub.xml", "<x/>");
    ListPtr uploads(createList(sizeof(wex::agent::UploadFileEntry)));
    for (auto [name, type, part] : {std::tuple{"hw.bin", "application/octet-stream", "HW Scan"},
                                    std::tuple{"sub.xml", "text/xml", "Subcapacity"}}) {
        wex::agent::UploadFileEntry entry{};
        entry.serviceId = 25;
        copyBounded(entry.path, sizeof entry.path, (files_ / name).string());
        copyBounded(entry.fileName, sizeof entry.fileName, name);
        copyBounded(entry.contentType, sizeof entry.contentType, type);
        copyBounded(entry.partName, sizeof entry.partName, part);
        ASSERT_EQ(append(uploads.get(), &entry), 0);
    }
    // Begins with the CR LF that closes the property part. Each file is likewise followed by CR LF
    // and the boundary, and the last boundary carries the closing "--".
    const std::string parts =
        "\r\n" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"HW Scan\"; filename=\"hw.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string("a\0\r\nb", 5) + "\r\n" + kBoundary +
        "\r\nContent-Disposition: form-data; name=\"Subcapacity\"; filename=\"sub.xml\"\r\n"
        "Content-Type: text/xml\r\n\r\n<x/>\r\n" +
        kBoundary + "--\r\n";

    // The pointers refer to locals of the test and are handed on untyped, so each must have the
    // type its service expects: an int for 1, a property list for 2, a pointer to a list for the
    // reply of 8.
    struct Case {
        int service;
        void* request;
        List* uploads;
        void* reply;
        Reply answer;
        std::string headers;  // between Service and SubjectID
        std::string payload;  // after the common properties
        std::string after;    // after "<request:ok>"
    };
    const std::string status = std::string(kOkStatus) + "\r\n";
    // Service 8 sends nothing beyond the common lines and receives properties ahead of the status
    // line. Service 26 moves version and hash into headers, and its destination path stays out of
    // the request altogether.
    const Case cases[] = {
        {1, &pingNeeded, nullptr, nullptr, okReply(status), "", "", ""},
        {2, plugin.get(), nullptr, nullptr, okReply(status), "", "hostname=h&vbar;1\r\nos=Solaris\r\n",
         ""},
        {8, nullptr, nullptr, &parameters, okReply("p=1\r\n" + status), "", "", ""},
        {12, selfUpdate.get(), nullptr, &update, okReply(status), "", "version=1.0\r\n", ""},
        {25, nullptr, uploads.get(), nullptr, okReply(status), "", "", parts},
        {26, download.get(), nullptr, &downloadReply,
         okReply("x\r\n" + status, {{"FileVersion", "3.1"}, {"FileHash", "99"}}),
         "FileVersion: 3.0\r\nFileHash: 77\r\n", "osName=Solaris\r\nfileType=0\r\n", ""},
    };
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        server_.addReply(c.answer);
        ServiceControlData control{};
        EXPECT_EQ(call(c.service, c.request, c.uploads, c.reply, &control), 0);
        EXPECT_EQ(control.ok, 1);
        EXPECT_STREQ(control.message, "ok");
        // request counts from 0 and waitForDone takes a total, so request 0 is read after waiting
        // for 1. Reading earlier could race with the server still recording it.
        ASSERT_TRUE(server_.waitForDone(index + 1));
        const bool multipart = c.uploads != nullptr;
        // Only a multipart body needs an opening boundary and a part header in front of the
        // property lines.
        const std::string firstPart =
            multipart ? kBoundary + "\r\nContent-Type: text/plain\r\n\r\n" : std::string();
        EXPECT_EQ(normalized(server_.request(index)),
                  postHead(c.service, c.headers, multipart) + firstPart + commonLines() +
                      c.payload + "<request:ok>\r\n" + c.after);
        ++index;
    }
    // Ownership is taken only now because the calls in the loop fill the raw pointers through
    // their addresses.
    PropListPtr ownedParameters(parameters);
    PropListPtr ownedDownload(downloadReply);
    EXPECT_EQ(pairsOf(parameters), (Pairs{{"p", "1"}}));
    EXPECT_STREQ(update.statusLine, kOkStatus);
    // The name carries version 3.1 from the answer, not the 3.0 that was asked for.
    const std::string stored = (files_ / "wex_hw_config_3.1.xml").string();
    EXPECT_EQ(pairsOf(downloadReply),
              (Pairs{{"FileVersion", "3.1"}, {"FileHash", "99"}, {"fileDestinationPath", stored}}));
    EXPECT_EQ(pairsOf(download.get()), (Pairs{{"osName", "Solaris"}, {"fileType", "0"}}));
}

// Separates two results: rc tells whether an answer was obtained and understood, while ok and code
// hold the server's verdict. A verdict of "1,-4,7" therefore still returns 0, with ok 0 and code
// -4.
TEST_F(ServiceExecTest, AnswerOutcomes) {
    struct Case {
        const char* what;
        Reply answer;
        int rc;
        int ok;
        int code;
    };
    Reply cut = okReply(std::string(kOkStatus) + "\r\n");
    // Ten bytes reach only "HTTP/1.0 2", so the connection ends inside the HTTP status line.
    cut.closeAfter = 10;
    // A property line ahead of the status line is an error for service 1, although service 8 reads
    // such lines as its answer. The line end after the status line is optional.
    const Case cases[] = {
        {"status line", okReply("<response:0,0,0:ok>\r\n"), 0, 1, 0},
        {"status line without CR LF", okReply("<response:1,-4,7:obsolete>"), 0, 0, -4},
        {"HTTP 206", Reply::make("HTTP/1.0 206 Partial", {}, "<response:0,0,0:ok>\r\n"), 0, 1, 0},
        {"HTTP 404", Reply::make("HTTP/1.0 404 Not Found", {}, "<response:0,0,0:ok>\r\n"), 2, 0, 0},
        {"property line before the status line", okReply("a=b\r\n<response:0,0,0:ok>\r\n"), 4, 0,
         0},
        {"status line that does not parse", okReply("<response:0,0:ok>\r\n"), 4, 0, 0},
        {"empty body", okReply(""), 4, 0, 0},
        {"HTTP status line without reason", Reply::make("HTTP/1.0 200", {}, ""), 4, 0, 0},
        {"answer cut in its status line", cut, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.addReply(c.answer);
        int pingNeeded = 1;
        ServiceControlData control{};
        EXPECT_EQ(call(1, &pingNeeded, nullptr, nullptr, &control), c.rc);
        // ok and code are compared only after a return of 0; in the other rows those two columns
        // are placeholders.
        if (c.rc == 0) {
            EXPECT_EQ(control.ok, c.ok);
            EXPECT_EQ(control.code, c.code);
        } else {
            EXPECT_STREQ(control.message, "scp service failed");
        }
    }
}

TEST_F(ServiceExecTest, RefusedCallsOpenNoConnection) {
    // None of these numbers is accepted by executeService, and the connection count checked
    // further down shows that the refusal comes before any network use.
    for (int service : {0, 9, 10, 27, -1}) {
        ServiceControlData control{};
        EXPECT_EQ(call(service, nullptr, nullptr, nullptr, &control), SCP_INTERNAL_ERROR)
            << service;
    }
    // Download File without its version or hash in the request.
    for (const char* missing : {"FileVersion", "FileHash"}) {
        auto request = downloadRequest(files_);
        rmPropEntry(request.get(), missing);
        PropList* reply = nullptr;
        ServiceControlData control{};
        EXPECT_EQ(call(26, request.get(), nullptr, &reply, &control), SCP_INTERNAL_ERROR);
        deletePropList(reply);
    }
    EXPECT_EQ(server_.connectionCount(), 0u);

    // A server that is gone is a connection failure.
    uint16_t port = 0;
    {
        // The server lives only inside this block. Once it is destroyed, its port is known but
        // nobody listens there any more.
        HttpTestServer gone;
        port = gone.port();
    }
    CPtr<Url> nowhere(newUrl(HTTP_PROTOCOL, "127.0.0.1", port, "/scp/service"));
    int pingNeeded = 1;
    ServiceControlData control{};
    EXPECT_EQ(call(1, &pingNeeded, nullptr, nullptr, &control, nowhere.get()), SCP_CONNECT_ERROR);
}

TEST_F(ServiceExecTest, DownloadFileAnsweredDirectly) {
    // Stored text loses its carriage returns and the closing status line, while the blank line in
    // the middle survives as an empty line.
    server_.addReply(okReply("<a>\r\n\r\nline\r\n" + std::string(kOkStatus) + "\r\n",
                             {{"FileVersion", "3.1"}, {"FileHash", "99"}}));
    auto request = downloadRequest(files_);
    PropList* reply = nullptr;
    ServiceControlData control{};
    ASSERT_EQ(call(26, request.get(), nullptr, &reply, &control), 0);
    PropListPtr owned(reply);
    const fs::path stored = files_ / "wex_hw_config_3.1.xml";
    EXPECT_EQ(readFile(stored), "<a>\n\nline\n");
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    // The mask covers the set-id and sticky bits too, so the file must have exactly mode 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // An exact match of the listing also rules out a temporary file left beside the stored one.
    EXPECT_EQ(namesIn(files_), std::set<std::string>{"wex_hw_config_3.1.xml"});
}

TEST_F(ServiceExecTest, BrokenDownloadFileAnswersLeaveNoFile) {
    const std::string body = "<a>\r\nline\r\n" + std::string(kOkStatus) + "\r\n";
    const Reply::Headers good = {{"FileVersion", "3.1"}, {"FileHash", "99"}};
    // Announces 50 bytes more than the body holds: 82 for the 32 that are sent. The status line
    // arrives complete, yet the answer counts as broken.
    Reply shortBody = okReply(body, {{"FileVersion", "3.1"}, {"FileHash", "99"},
                                     {"Content-Length", std::to_string(body.size() + 50)}});
    // The first 8 bytes are "<a>", CR LF and "lin", so the body stops in the middle of a line
    // while the header announces all 32.
    Reply cutBeforeStatus =
        okReply(body.substr(0, 8), {{"FileVersion", "3.1"}, {"FileHash", "99"},
                                    {"Content-Length", std::to_string(body.size())}});
    Reply cutBody = okReply(body, good);
    // Total size less body size is the length of the head, so the connection closes 8 bytes into
    // the body.
    cutBody.closeAfter = cutBody.bytes.size() - body.size() + 8;
    struct Case {
        const char* what;
        Reply answer;
        std::string type;
        int rc;
    };
    // The version becomes part of the file name, which is why a path, a blank or an empty value
    // gives 5, as does a missing version or hash header. An unusable file type gives 2 even though
    // the answer itself is good.
    const Case cases[] = {
        {"version climbing out of the directory", okReply(body, {{"FileVersion", "../../x"},
                                                                  {"FileHash", "99"}}),
         "0", 5},
        {"version with a blank", okReply(body, {{"FileVersion", "3.1 x"}, {"FileHash", "9"}}), "0",
         5},
        {"empty version", okReply(body, {{"FileVersion", ""}, {"FileHash", "9"}}), "0", 5},
        {"no hash header", okReply(body, {{"FileVersion", "3.1"}}), "0", 5},
        {"no version header", okReply(body, {{"FileHash", "99"}}), "0", 5},
        {"HTTP 404", Reply::make("HTTP/1.0 404 Not Found", good, body), "0", 2},
        {"unknown file type", okReply(body, good), "6", 2},
        {"file type not a number", okReply(body, good), "x", 2},
        {"body cut short of its Content-Length", cutBeforeStatus, "0", 6},
        {"status line, then short of the Content-Length", shortBody, "0", 4},
        {"connection cut in the body", cutBody, "0", 4},
        {"body without status line", okReply("<a>\r\n", good), "0", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.addReply(c.answer);
        auto request = downloadRequest(files_, c.type);
        PropList* reply = nullptr;
        ServiceControlData control{};
        EXPECT_EQ(call(26, request.get(), nullptr, &reply, &control), c.rc);
        deletePropList(reply);
        // The listing must be empty in every row, so a partly written file counts as a failure
        // just as a finished one does.
        EXPECT_TRUE(namesIn(files_).empty());
        EXPECT_EQ(namesIn(root_).count("x"), 0u) << "nothing written outside the directory";
    }
}

TEST_F(ServiceExecTest, DownloadFileIntoTheScannerDirectoryByDefault) {
    char saved[kBaseDirPathSize];
    // scannerDir is shared by the whole process, so its full contents are kept here and put back
    // at the end.
    std::memcpy(saved, scannerDir, sizeof saved);
    const fs::path scanner = root_ / "scanner";
    fs::create_directories(scanner);
    copyBounded(scannerDir, sizeof scannerDir, scanner.string());
    server_.addReply(okReply("d\r\n" + std::string(kOkStatus), {{"FileVersion", "2"},
                                                                 {"FileHash", "1"}}));
    auto request = downloadRequest(files_, "5");
    // Without a destination in the request the file goes to scannerDir. Type 5 with version 2 is
    // stored there as catalog_2.xml.
    rmPropEntry(request.get(), "fileDestinationPath");
    PropList* reply = nullptr;
    ServiceControlData control{};
    EXPECT_EQ(call(26, request.get(), nullptr, &reply, &control), 0);
    deletePropList(reply);
    EXPECT_EQ(readFile(scanner / "catalog_2.xml"), "d\n");
    // The checks above are EXPECTs, which do not return on failure, so a failed one still reaches
    // this restore.
    std::memcpy(scannerDir, saved, sizeof saved);
}

// A redirected service 8 fetches the target with a GET, keeps the file under the last component of
// the location and reads its properties from it. The rows vary the server, the depth of the path
// and the quality of the target.
TEST_F(ServiceExecTest, RedirectedAnswers) {
    HttpTestServer other;
    const std::string here = "http://127.0.0.1:" + std::to_string(server_.port());
    const std::string there = "http://127.0.0.1:" + std::to_string(other.port());
    struct Case {
        const char* what;
        std::string location;
        HttpTestServer* target;
        Reply file;
        std::string path;    // the path the target is asked for
        std::string stored;  // below the download directory
        int rc;
    };
    const std::string params = "k=v\r\n" + std::string(kOkStatus) + "\r\n";
    const Case cases[] = {
        {"same server, three components", here + "/files/x/params.txt", &server_, okReply(params),
         "/files/x/params.txt", "params.txt", 0},
        {"other server, one component", there + "/params", &other, okReply(params), "/params",
         "params", 0},
        {"target missing", there + "/gone.txt", &other,
         Reply::make("HTTP/1.0 404 Not Found", {}, params), "/gone.txt", "", 2},
        {"target that is no answer", here + "/a/junk.txt", &server_, okReply("junk\r\n"),
         "/a/junk.txt", "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Index of the file request at the target. When the target is server_, the redirected POST
        // is recorded first and takes one index: in the first row nothing has connected yet, so
        // the POST is 0 and the GET is 1.
        const std::size_t before = c.target->connectionCount() + (c.target == &server_ ? 1 : 0);
        // The redirection must be queued before the file, because both replies may come from the
        // same server's queue.
        server_.addReply(Reply::redirect(302, c.location));
        c.target->addReply(c.file);
        PropList* reply = nullptr;
        ServiceControlData control{};
        EXPECT_EQ(call(8, nullptr, nullptr, &reply, &control), c.rc);
        PropListPtr owned(reply);
        ASSERT_TRUE(c.target->waitForDone(before + 1));
        EXPECT_EQ(c.target->request(before), getRequest(c.path, *c.target));
        if (c.rc == 0) {
            EXPECT_EQ(pairsOf(reply), (Pairs{{"k", "v"}}));
            // The download is kept as sent, status line and CR LF included, unlike a directly
            // answered Download File.
            EXPECT_EQ(readFile(downloads_ / c.stored), params);
        }
        EXPECT_EQ(namesIn(downloads_).size(), c.rc == 0 ? 1u : 0u);
        // Emptied after each row so that the count of names covers that row alone.
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
    }
    // A redirection without a Location.
    server_.addReply(Reply::make("HTTP/1.0 302 Found"));
    PropList* reply = nullptr;
    ServiceControlData control{};
    EXPECT_EQ(call(8, nullptr, nullptr, &reply, &control), SCP_HTTP_ERROR);
    deletePropList(reply);
}

TEST_F(ServiceExecTest, RedirectedDownloadFile) {
    struct Case {
        const char* what;
        std::string target;
        Reply file;
        int rc;
        std::string stored;
    };
    // The length 13 keeps the bytes after the NUL. The CR LF inside must survive, since a
    // redirected file is stored as binary and not line by line.
    const std::string bytes("PK\3\4\0\r\nbinary", 13);
    // The extension comes from the target's path, with gz when it has none, while the rest of the
    // name comes from the file type and the version in the redirection's headers.
    const Case cases[] = {
        {"zip archive", "/dl/catalog.zip", okReply(bytes), 0, "wex_hw_config_3.1.zip"},
        {"no extension", "/dl/catalog", okReply(bytes), 0, "wex_hw_config_3.1.gz"},
        {"target missing", "/dl/catalog.zip", Reply::make("HTTP/1.0 404 Not Found", {}, bytes), 2,
         ""},
        {"target shorter than its Content-Length",
         "/dl/catalog.zip", okReply(bytes, {{"Content-Length", "99"}}), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply redirect = Reply::redirect(302, "http://127.0.0.1:" + std::to_string(server_.port()) +
                                                  c.target);
        // The reply ends with the empty line that closes its head. Inserting two bytes before the
        // end puts both headers ahead of that line, where they still belong to the head.
        redirect.bytes.insert(redirect.bytes.size() - 2, "FileVersion: 3.1\r\nFileHash: 5\r\n");
        server_.addReply(redirect);
        server_.addReply(c.file);
        auto request = downloadRequest(files_);
        PropList* reply = nullptr;
        ServiceControlData control{};
        EXPECT_EQ(call(26, request.get(), nullptr, &reply, &control), c.rc);
        PropListPtr owned(reply);
        if (c.rc == 0) {
            EXPECT_EQ(namesIn(files_), std::set<std::string>{c.stored});
            EXPECT_EQ(readFile(files_ / c.stored), bytes);
            struct stat st {};
            ASSERT_EQ(::stat((files_ / c.stored).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            // The binary file carries no status line, so the message is a fixed text and not one
            // from the server.
            EXPECT_STREQ(control.message, "Service redirected");
            EXPECT_EQ(control.path, (files_ / c.stored).string());
            // Where the file went, as for a direct answer.
            EXPECT_EQ(pairsOf(reply), (Pairs{{"FileVersion", "3.1"},
                                             {"FileHash", "5"},
                                             {kFileDestinationPathProperty,
                                              (files_ / c.stored).string()}}));
        } else {
            EXPECT_TRUE(namesIn(files_).empty());
        }
        fs::remove_all(files_);
        fs::create_directories(files_);
    }
}

// An answer to a TLS request must not send the agent on to plain http; the
// refusal comes before any connection to the target.
TEST_F(ServiceExecTest, RedirectionFromTlsToPlainHttpIsRefused) {
    HttpTestServer target;
    const std::string location = "http://127.0.0.1:" + std::to_string(target.port()) + "/p.txt";
    // One reply is enough, as only the plain http pass is expected to reach the target.
    target.addReply(okReply(std::string(kOkStatus) + "\r\n"));
    // The https pass must come first: the target's connection count is cumulative and has to be
    // still 0 there, then 1 after the http pass.
    for (int protocol : {HTTPS_PROTOCOL, HTTP_PROTOCOL}) {
        SCOPED_TRACE(protocol);
        server_.addReply(Reply::redirect(301, location));
        int code = -1;
        HttpUrlConnection* connection = newHttpUrlConnection(url_.get(), nullptr, 20, &code);
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(setMethod(connection, HTTP_GET), 0);
        // The answer has to be read before followRedirection is called, since the code and the
        // location come from its head.
        ASSERT_NE(getInputStream(connection, &code), nullptr);
        ASSERT_EQ(code, HTTP_REDIRECTION);
        // The test server speaks plain http, so the redirection is fetched that way in both
        // passes. Only the protocol of this URL, handed over as the one that was asked, makes the
        // first pass count as TLS.
        CPtr<Url> asked(newUrl(protocol, "127.0.0.1", server_.port(), "/scp/service"));
        ServiceControlData control{};
        wex::net::ServiceCall redirected;
        redirected.url = asked.get();
        redirected.serviceId = 1;
        redirected.control = &control;
        redirected.timeout = 20;
        const int rc = wex::net::followRedirection(redirected, connection);
        // Freed only after followRedirection has returned, as that call works on the open
        // connection.
        freeHttpUrlConnection(connection);
        if (protocol == HTTPS_PROTOCOL) {
            EXPECT_EQ(rc, SCP_HTTP_ERROR);
            EXPECT_EQ(target.connectionCount(), 0u);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(target.connectionCount(), 1u);
        }
    }
    EXPECT_EQ(namesIn(downloads_), std::set<std::string>{"p.txt"});
}

TEST_F(ServiceExecTest, RetrieveFileDownloads) {
    const std::string bytes(10000, 'z');
    // Address and port are joined without a colon, so port 8080 would give the file name
    // "127.0.0.18080".
    const std::string host = "127.0.0.1" + std::to_string(server_.port());
    Reply shortBody = okReply("0123456789", {{"Content-Length", "100"}});
    Reply cut = okReply(bytes, {{"Content-Length", std::to_string(bytes.size())}});
    // Closes 5000 bytes before the end, so half of the announced 10000 body bytes arrive.
    cut.closeAfter = cut.bytes.size() - 5000;
    struct Case {
        const char* what;
        std::string urlPath;
        std::string dir;  // the path buffer before the call
        // With 1 the buffer holds a directory and the name is taken from the URL; with 0 it
        // already holds the complete file path.
        int appendName;
        Reply answer;
        int rc;
        std::string stored;  // below the download directory
    };
    const std::string dir = downloads_.string() + "/";
    // A last component of one letter is not used as a name: "/a/x" is stored under host and port,
    // just like "/". In the exact path row the directories "new" and "new/sub" do not exist
    // beforehand and are created by the call.
    const Case cases[] = {
        {"last of three components", "/a/b/c.bin", dir, 1, okReply(bytes), 0, "c.bin"},
        {"the only component with its slash", "/c.bin", dir, 1, okReply(bytes), 0, "c.bin"},
        {"root path: host and port", "/", dir, 1, okReply(bytes), 0, host},
        {"one-letter component: host and port", "/a/x", dir, 1, okReply(bytes), 0, host},
        {"exact path into a new directory", "/f", dir + "new/sub/file.bin", 0, okReply(bytes), 0,
         "new/sub/file.bin"},
        {"body shorter than its Content-Length", "/a/old.bin", dir, 1, shortBody, 2, "old.bin"},
        {"connection cut", "/a/old.bin", dir, 1, cut, 2, "old.bin"},
        {"HTTP 404", "/a/old.bin", dir, 1, Reply::make("HTTP/1.0 404 Not Found", {}, bytes), 2,
         "old.bin"},
    };
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed download keeps an older file of the same name as it was.
        writeFile(downloads_ / "old.bin", "old");
        server_.addReply(c.answer);
        CPtr<Url> url(newUrl(HTTP_PROTOCOL, "127.0.0.1", server_.port(), c.urlPath.c_str()));
        char path[1024];
        copyBounded(path, sizeof path, c.dir);
        EXPECT_EQ(retrieveFile(url.get(), nullptr, path, sizeof path, 20, c.appendName), c.rc);
        ASSERT_TRUE(server_.waitForDone(index + 1));
        EXPECT_EQ(server_.request(index), getRequest(c.urlPath, server_));
        // In the failing rows the stored name is old.bin, so this shows that the earlier content
        // was not overwritten or truncated.
        EXPECT_EQ(readFile(downloads_ / c.stored), c.rc == 0 ? bytes : "old");
        std::set<std::string> expected{"old.bin", c.stored};
        // Adds the directories created on the way: for "new/sub/file.bin" first "new/sub", then
        // "new", where the loop stops because no parent remains.
        for (fs::path p = c.stored; p.has_parent_path();) {
            p = p.parent_path();
            expected.insert(p.string());
        }
        EXPECT_EQ(namesIn(downloads_), expected) << "no partial file";
        fs::remove_all(downloads_);
        fs::create_directories(downloads_);
        ++index;
    }
    CPtr<Url> url(newUrl(HTTP_PROTOCOL, "127.0.0.1", server_.port(), "/f"));
    server_.addReply(okReply(bytes));
    // With appendName 0 nothing is added to the buffer, so an empty one names no file and the call
    // is refused.
    char empty[16] = "";
    EXPECT_EQ(retrieveFile(url.get(), nullptr, empty, sizeof empty, 20, 0), SCP_INTERNAL_ERROR);
}

}  // namespace
