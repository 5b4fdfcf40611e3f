// The management server's request reader (bodies split at every place, cut
// and malformed ones) and its answers (answer files, file types, GETs,
// placeholders, the store), over loopback.
#include "mgmt_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "mgmt_command_line.h"
#include "mgmt_request.h"
#include "scratch_dir.h"
#include "test_files.h"
#include "wex/system_root.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace wex_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The whole delimiter line as it stands in the bodies, with no further dashes put in front. The
// tests pass content types with boundary=x, boundary=b or no boundary at all and still expect the
// parts to be found, so the reader has to take the delimiter from the body's first line and not
// from the header.
constexpr std::string_view kBoundary = "---------------------------7d732c1530bd4";

using wextest::readFile;
using wextest::writeFile;

// Hides the base class's name inside this namespace, so that a plain "ScratchDir dir;" gets the
// mgmt_ prefix. Each object has its own new directory, removed when the object goes.
class ScratchDir : public wextest::ScratchDir {
 public:
    ScratchDir() : wextest::ScratchDir("mgmt_") {}
};

// A body as the agent writes an upload: the protocol lines in a first text
// part, then one file part.
std::string uploadBody(std::string_view delimiter, std::string_view content) {
    std::string body;
    body += std::string(delimiter) + "\r\nContent-Type: text/plain\r\n\r\n";
    // These lines cover the decoding: &amp; becomes & and &vbar; becomes |, so the second line
    // reads hostname=a&b|c. A key with an empty value must survive as "empty=", while <request:ok>
    // only marks the end and must not show up among the lines.
    body += "agentId=42\r\nhostname=a&amp;b&vbar;c\r\nempty=\r\n<request:ok>\r\n";
    body += "\r\n" + std::string(delimiter) + "\r\n";
    body += "Content-Disposition: form-data; name=\"HW Scan\"; filename=\"wex_hw_1_2.xml\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += content;
    // The CR LF in front of a delimiter belongs to the delimiter, not to the content: for the
    // content "data" the stored part has to be 4 bytes long, not 6.
    body += "\r\n" + std::string(delimiter) + "--\r\n";
    return body;
}

TEST(RequestBody, MultipartSplitAnywhereGivesTheSameLinesAndFile) {
    // The content holds a near-delimiter, which must stay data.
    const std::string content = "<x>\r\n" + std::string(kBoundary.substr(0, 20)) + "</x>\r\n";
    // The near-delimiter follows a CR LF, so it matches the start of a real one for 22 bytes
    // before "<" breaks the match; the reader must then give back what it held. The content also
    // ends in a CR LF of its own, which has to stay in the file although another CR LF and the
    // delimiter follow.
    const std::string body = uploadBody(kBoundary, content);
    // Step 1 puts a cut between every two bytes, the other small steps let cuts fall inside
    // delimiters, line ends and entities at varying offsets, and body.size() feeds everything in
    // one call. The last piece may be shorter, since substr stops at the end.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64},
                             body.size()}) {
        // New for each step, so that a file left by an earlier step cannot satisfy the checks. The
        // "parts" directory does not exist yet: the reader has to make it.
        ScratchDir dir;
        RequestBody reader("multipart/mixed; boundary=x", dir.path() / "parts");
        for (std::size_t at = 0; at < body.size(); at += step)
            reader.feed(std::string_view(body).substr(at, step));
        reader.finish();
        EXPECT_TRUE(reader.complete()) << step << " " << reader.error();
        EXPECT_TRUE(reader.requestOk());
        EXPECT_EQ(reader.lines(),
                  (std::vector<std::string>{"agentId=42", "hostname=a&b|c", "empty="}));
        // An ASSERT, because parts()[0] below would be undefined on an empty vector.
        ASSERT_EQ(reader.parts().size(), 1u) << step;
        const UploadedPart& part = reader.parts()[0];
        EXPECT_EQ(part.name, "HW Scan");
        EXPECT_EQ(part.fileName, "wex_hw_1_2.xml");
        EXPECT_EQ(part.contentType, "application/octet-stream");
        EXPECT_EQ(part.size, content.size());
        EXPECT_EQ(readFile(part.path), content) << step;
        EXPECT_EQ(part.path.parent_path(), dir.path() / "parts");
    }
}

TEST(RequestBody, BadBodiesAreIncompleteWithTheirReason) {
    const std::string whole = uploadBody(kBoundary, "data");
    struct Case {
        std::string contentType;
        std::string body;
        const char* why;
    };
    // Cutting 10 bytes off the end removes the closing "--", its CR LF and the last 6 characters
    // of the delimiter. The body with the unknown entity does carry its <request:ok>, so the
    // entity alone must make it incomplete.
    const Case cases[] = {
        {"multipart/mixed", whole.substr(0, whole.size() - 10), "cut before the closing delimiter"},
        {"multipart/mixed", whole.substr(0, whole.find("data") + 2), "cut inside the file"},
        {"multipart/mixed", "\r\n", "empty delimiter line"},
        {"multipart/mixed", std::string(kBoundary) + "\r\n\r\nx\r\n" + std::string(kBoundary) + "xx",
         "neither CR LF nor -- after a delimiter"},
        {"text/plain", "agentId=1\r\n", "no <request:ok>"},
        {"text/plain", "a=&bogus;\r\n<request:ok>\r\n", "unknown entity"},
        {"text/plain", std::string(RequestBody::kMaxLine + 1, 'x'), "line too long"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RequestBody reader(c.contentType, dir.path());
        reader.feed(c.body);
        reader.finish();
        EXPECT_FALSE(reader.complete()) << c.why;
    }
}

TEST(RequestBody, PartFileNamesStayInTheirDirectory) {
    struct Case {
        const char* fileName;
        const char* stored;
    };
    // Slashes, spaces and tabs each become "_", while dots stay: "../../etc/passwd" turns into the
    // single name ".._.._etc_passwd". A name of just ".." would still mean the parent directory,
    // and an empty one the directory itself, so both give way to "part-1".
    const Case cases[] = {
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "part-1"},
        {"", "part-1"},
        {"a b\tc.xml", "a_b_c.xml"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string body = std::string(kBoundary) + "\r\nContent-Type: text/plain\r\n\r\n" +
                           "<request:ok>\r\n\r\n" + std::string(kBoundary) + "\r\n" +
                           "Content-Disposition: form-data; name=\"n\"; filename=\"" +
                           c.fileName + "\"\r\n\r\nbytes\r\n" + std::string(kBoundary) + "--\r\n";
        RequestBody reader("multipart/mixed", dir.path());
        reader.feed(body);
        reader.finish();
        ASSERT_TRUE(reader.complete()) << c.fileName << reader.error();
        ASSERT_EQ(reader.parts().size(), 1u);
        // Compares the full path, so the directory is checked together with the name.
        EXPECT_EQ(reader.parts()[0].path, dir.path() / c.stored) << c.fileName;
    }
}

// One exchange over loopback: everything the server sends back.
std::string exchange(uint16_t port, const std::string& request) {
    const wex::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An empty result stands for a failed connect or write; a test comparing with an expected
    // answer then fails on the comparison.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    if (!wex::writeAll(fd.get(), request)) return {};
    std::string answer;
    std::array<char, 4096> chunk{};
    // Reads until the server closes the connection or read fails. Content-Length is not looked at,
    // so a server that kept the connection open would block the test here.
    for (ssize_t got; (got = ::read(fd.get(), chunk.data(), chunk.size())) > 0;)
        answer.append(chunk.data(), static_cast<std::size_t>(got));
    return answer;
}

std::string post(int service, const std::string& body) {
    // The Host is fixed and is not the port really used. The expected Location can therefore be
    // written out in full, and it proves that the base URL comes from the header and not from the
    // listener.
    return "POST /agent HTTP/1.0\r\nHost: 127.0.0.1:1\r\nService: " + std::to_string(service) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class MgmtServerTest : public ::testing::Test {
 protected:
    void SetUp() override {
        answers_ = dir_.path() / "answers";
        fs::create_directories(answers_ / "files");
        // Written with bare LF on purpose: the server has to turn the line ends into CR LF, and
        // the expected lengths count them that way.
        writeFile(answers_ / "2.answer", "HTTP/1.0 200 OK\nX-Kind: plug\n\n<response:0,0,0:ok>\n");
        writeFile(answers_ / "26.answer", "HTTP/1.0 200 OK\n\n<response:0,16,0:none>\n");
        writeFile(answers_ / "26-5.answer",
                  "HTTP/1.0 302 Found\nLocation: @BASE_URL@/files/c.zip\nFileVersion: 1.0\n\n");
        writeFile(
            answers_ / "26-0.answer",
            "HTTP/1.0 200 OK\nFileVersion: 2.0\nBody-File: conf.xml\n\n<response:0,0,0:ok>\n");
        writeFile(answers_ / "conf.xml", "<nyxConfig/>\n");
        writeFile(answers_ / "files" / "c.zip", std::string("PK\x05\x06\n", 5));
        // Lies exactly where answers/files/../../secret leads, so the 404 for that GET shows a
        // refusal and not merely an absent file.
        writeFile(dir_.path() / "secret", "no");
        MgmtServerOptions options;
        options.answers = answers_;
        options.store = dir_.path() / "store";
        server_ = std::make_unique<MgmtServer>(options);
    }

    ScratchDir dir_;
    fs::path answers_;
    // Declared after dir_ and so destroyed before it: the server is gone by the time its answers
    // and store directories are removed.
    std::unique_ptr<MgmtServer> server_;
};

TEST_F(MgmtServerTest, AnswersEachRequestFromItsFile) {
    struct Case {
        std::string request;
        std::string answer;  // exactly
        const char* what;
    };
    // The lengths count CR LF ends: <response:0,0,0:ok> is 19 characters plus 2, giving 21, and
    // <nyxConfig/> adds 12 plus 2, giving 35 for file type 0. The zip keeps its bare LF and stays
    // at 5 bytes. Service 2 without <request:ok> gets 400 although 2.answer exists, so
    // completeness is decided before the answer file counts.
    const Case cases[] = {
        {post(2, "agentId=7\r\n<request:ok>\r\n"),
         "HTTP/1.0 200 OK\r\nX-Kind: plug\r\nContent-Length: 21\r\n\r\n<response:0,0,0:ok>\r\n",
         "line ends made CR LF, length added"},
        {post(26, "fileType=5\r\n<request:ok>\r\n"),
         "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/files/c.zip\r\nFileVersion: "
         "1.0\r\nContent-Length: 0\r\n\r\n",
         "a file type's own answer, the base URL from the Host header"},
        {post(26, "fileType=0\r\n<request:ok>\r\n"),
         "HTTP/1.0 200 OK\r\nFileVersion: 2.0\r\nContent-Length: 35\r\n\r\n<nyxConfig/>\r\n"
         "<response:0,0,0:ok>\r\n",
         "the body file in front of the body"},
        {post(26, "fileType=3\r\n<request:ok>\r\n"),
         "HTTP/1.0 200 OK\r\nContent-Length: 24\r\n\r\n<response:0,16,0:none>\r\n",
         "no answer of the file type: the service's"},
        {post(8, "<request:ok>\r\n"), "HTTP/1.0 404 No answer file\r\nContent-Length: 0\r\n\r\n",
         "a service without an answer file"},
        {post(2, "agentId=7\r\n"), "HTTP/1.0 400 Incomplete request\r\nContent-Length: 0\r\n\r\n",
         "a request without its end line"},
        {"GET /files/c.zip HTTP/1.0\r\n\r\n",
         std::string("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nPK\x05\x06\n", 43),
         "a file, unchanged"},
        {"GET /files/../../secret HTTP/1.0\r\n\r\n",
         "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n", "nothing outside files/"},
        {"GET /2.answer HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "answer files are no files to get"},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange(server_->port(), c.request), c.answer) << c.what;
}

TEST_F(MgmtServerTest, KeepsEveryRequestInTheStore) {
    const std::string body = uploadBody(kBoundary, std::string(300000, 'z'));
    const std::string request = "POST /agent HTTP/1.0\r\nService: 25\r\nContent-Type: "
                                "multipart/mixed; boundary=b\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // Service 25 has no answer file here. The request must be stored in full all the same, as the
    // checks below show.
    EXPECT_EQ(exchange(server_->port(), request).substr(0, 28), "HTTP/1.0 404 No answer file\r");
    // Receiving the answer does not by itself prove that the request is already listed, hence the
    // bounded wait. It is an ASSERT because front() on an empty list would be undefined.
    ASSERT_TRUE(server_->waitFor([](const auto& all) { return all.size() == 1; }, 10s));
    const StoredRequest stored = server_->requests().front();
    EXPECT_EQ(stored.service, 25);
    EXPECT_TRUE(stored.complete);
    EXPECT_EQ(stored.property("hostname"), "a&b|c");
    EXPECT_EQ(stored.property("missing"), std::nullopt);
    ASSERT_EQ(stored.parts.size(), 1u);
    EXPECT_EQ(stored.parts[0].size, 300000u);
    // The first request has number 1, padded to four digits, followed by its service.
    EXPECT_EQ(stored.dir, dir_.path() / "store" / "0001-service-25");
    // The stored lines are the decoded ones, ended by LF alone and without the <request:ok>
    // marker.
    EXPECT_EQ(readFile(stored.dir / "lines"), "agentId=42\nhostname=a&b|c\nempty=\n");
    EXPECT_EQ(readFile(stored.dir / "answer"), "HTTP/1.0 404 No answer file\n");
    EXPECT_EQ(readFile(stored.dir / "wex_hw_1_2.xml"), std::string(300000, 'z'));
    EXPECT_NE(readFile(dir_.path() / "store" / "requests.log").find("service=25 parts=1"),
              std::string::npos);
    EXPECT_NE(server_->summary().find("service 25 (Upload Data)"), std::string::npos);
}

TEST(MgmtCommandLine, OptionsAndTheirRefusals) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* what;
    };
    // --tls takes two names separated by commas and --mtls three. "c,,ca" does have three fields,
    // but the empty one in the middle must be refused as well.
    const Case cases[] = {
        {{"--answers", "a", "--store", "s"}, true, "the two required"},
        {{"--answers", "a", "--store", "s", "--tls", "c,k", "--mtls", "c,k,ca", "--proxy"}, true,
         "everything"},
        {{"--answers", "a"}, false, "no store"},
        {{"--answers", "a", "--store"}, false, "value missing"},
        {{"--answers", "a", "--store", "s", "--answers", "b"}, false, "repeated"},
        {{"--answers", "a", "--store", "s", "--tls", "c"}, false, "tls without key"},
        {{"--answers", "a", "--store", "s", "--mtls", "c,,ca"}, false, "empty name"},
        {{"--answers", "a", "--store", "s", "-x"}, false, "unknown"},
    };
    for (const Case& c : cases) {
        MgmtCommandLine line;
        std::string error;
        EXPECT_EQ(parseMgmtCommandLine(c.args, &line, &error), c.ok) << c.what;
        // A message is required exactly when parsing fails; a refusal without a reason fails the
        // test too.
        EXPECT_EQ(error.empty(), c.ok) << c.what;
    }
}

}  // namespace
}  // namespace wex_test
