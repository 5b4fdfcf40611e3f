// Payload writers and readers of the services, the answer reading of
// service execution (reader part and status line) and the body-to-file copy,
// all over in-memory streams.
#include "agent/services/service_payloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/services/comm_service.h"
#include "agent/services/service_exec.h"
#include "common/text_utils.h"
#include "memory_stream.h"
#include "prop_list_support.h"
#include "scratch_dir.h"
#include "service_exec_internal.h"
#include "test_files.h"
#include "wex/system_root.h"

namespace {

namespace fs = std::filesystem;
using namespace wex::net;
using nettest::MemoryStream;
using wex::agent::SelfUpdateInfo;

// Frees the buffer through the library's own function, also when an ASSERT leaves the test early.
struct BufferFree {
    void operator()(StringBuffer* b) const { freeStringBuffer(b); }
};
using BufferPtr = std::unique_ptr<StringBuffer, BufferFree>;
using nettest::ListPtr;
using nettest::Pairs;
using nettest::pairsOf;
using nettest::PropListPtr;
using nettest::propsOf;

// Takes the length from the buffer instead of searching for a terminator, so the comparison covers
// exactly what the buffer counts as its content.
std::string textOf(const StringBuffer* buffer) {
    return std::string(getString(buffer), static_cast<std::size_t>(getSize(buffer)));
}

// Several readers expect their first line already fetched by the caller, and this builds that
// line. The check on the appended count reports a text that did not go in completely, which would
// otherwise make a later failure hard to explain.
BufferPtr lineWith(const std::string& text) {
    BufferPtr line(newStringBuffer(1024));
    EXPECT_EQ(appendString(line.get(), text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    return line;
}

// The end result is what tells a finished answer from a broken one: STREAM_END is the normal end,
// and tests pass STREAM_ERROR to have the input break off after its last byte.
MemoryStream streamOf(std::string input, int piece = 7, int endResult = STREAM_END) {
    MemoryStream stream;
    stream.input = std::move(input);
    stream.piece = piece;
    stream.endResult = endResult;
    return stream;
}

using wextest::readFile;

// A fresh directory below the system root's temporary directory.
class ScratchDir : public wextest::ScratchDir {
 public:
    ScratchDir() : wextest::ScratchDir("payloads_") {}
    // The directory iterator gives no fixed order, so the result can be compared directly only
    // while at most one file is expected, as in the tests below.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(path()))
            all.push_back(entry.path().filename().string());
        return all;
    }
};

// Kept without CR LF, because a status line may also end with the stream. Each case adds the line
// end itself when it wants one.
const std::string kStatus = "<response:0,0,0:ok>";
// One character over the limit, the smallest length that has to be refused.
const std::string kLongLine(kScpMaxLineLength + 1, 'k');

TEST(PayloadTablesTest, WritersAndReadersByService) {
    struct Case {
        int id;
        SendFunction writer;
        ReceiveFunction reader;
    };
    // A service can have a writer, a reader, both or neither. Service 2 only sends, 8 only
    // receives, 26 does both, and 1 exchanges nothing but the status line.
    const Case cases[] = {
        {0, nullptr, nullptr},
        {1, nullptr, nullptr},
        {2, sendGenericData, nullptr},
        {3, sendDownloadCatalogData, receiveDownloadCatalogData},
        {4, nullptr, nullptr},
        {8, nullptr, receiveGenericData},
        {12, sendSelfUpdateData, receiveSelfUpdateData},
        {18, sendRequestOfflineLicenseData, nullptr},
        {19, sendUploadInventoryData, nullptr},
        {20, sendUploadHwScanData, nullptr},
        {22, nullptr, nullptr},
        {23, sendDownloadRemoteInventoryData, receiveDownloadRemoteInventoryData},
        {25, nullptr, nullptr},
        {26, sendGenericData, receiveDownloadFileData},
    };
    for (const Case& c : cases) {
        // Both variables start with a real function, so where null is expected the lookup must
        // have written it. A null entry is not an error: the result is still 0.
        SendFunction writer = sendUploadHwScanData;
        ReceiveFunction reader = receiveGenericData;
        EXPECT_EQ(getSendFunction(c.id, &writer), 0);
        EXPECT_EQ(getReceiveFunction(c.id, &reader), 0);
        EXPECT_EQ(writer, c.writer) << c.id;
        EXPECT_EQ(reader, c.reader) << c.id;
    }
    SendFunction writer = sendGenericData;
    // The table size is the first identifier out of range. The lookup must fail and also reset the
    // variable, which still held sendGenericData, so that a caller cannot go on with a stale
    // function.
    EXPECT_EQ(getSendFunction(kPayloadTableSize, &writer), SCP_INTERNAL_ERROR);
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(setSendFunction(-1, sendGenericData), SCP_INTERNAL_ERROR);
    // The setter changes a table that outlives this test. Service 4 has no writer at the start and
    // gets null back at the end, so other tests find the table as it was.
    ASSERT_EQ(setSendFunction(4, sendGenericData), 0);
    EXPECT_EQ(getSendFunction(4, &writer), 0);
    EXPECT_EQ(writer, sendGenericData);
    ASSERT_EQ(setSendFunction(4, nullptr), 0);
}

TEST(PayloadWritersTest, GenericLinesAreEncodedAndBounded) {
    const std::string longValue(1100, 'v');
    // The long entry makes a line of 5 + 1100 = 1105 characters. The cut at 1023 keeps "long=" and
    // 1018 of the value, so 82 are lost without an error, and CR LF still follows because it is
    // added after the cut.
    auto list = propsOf({{"name", "a|b"}, {"k", "x=<y>&z"}, {"empty", ""}, {"long", longValue}});
    MemoryStream out;
    EXPECT_EQ(sendGenericData(&out.ops, list.get()), 0);
    // '=' is not protected; a line is cut to 1023 characters before encoding.
    const std::string expected = "name=a&vbar;b\r\nk=x=&lt;y&gt;&amp;z\r\nempty=\r\nlong=" +
                                 std::string(1023 - 5, 'v') + "\r\n";
    EXPECT_EQ(out.written(), expected);
    MemoryStream self;
    EXPECT_EQ(sendSelfUpdateData(&self.ops, list.get()), 0);
    EXPECT_EQ(self.written(), expected);
    // A write that fails at the very start or further on has to come back as SCP_IO_ERROR, not be
    // lost because earlier output went through.
    for (int failAt : {0, 3, 6}) {
        MemoryStream failing;
        failing.failAt = failAt;
        EXPECT_EQ(sendGenericData(&failing.ops, list.get()), SCP_IO_ERROR) << failAt;
    }
}

// The reader collects name=value lines until it meets the status line, which it leaves in the line
// buffer for the next step. An answer that ends or breaks before that line gives 4.
TEST(PayloadReadersTest, DownloadParametersAnswers) {
    struct Case {
        const char* what;
        std::string answer;
        int endResult;
        int rc;
        // Compared for failing rows too: properties read before the failure stay in the list, so
        // the caller has to free it whatever the result is.
        Pairs props;
        std::string left;  // the line left for the status-line parser
    };
    // Blanks around name and value are dropped, so "b = two words " becomes b and "two words". A
    // '#' anywhere disqualifies a line: "a=1#2" adds no property and stays in the buffer. The '='
    // test comes before the status-line test, so a status message with '=' in it is split there
    // and the answer then ends without a status line.
    const Case cases[] = {
        {"two properties and the status line", "a=1\r\nb = two words \r\n" + kStatus + "\r\n",
         STREAM_END, 0, {{"a", "1"}, {"b", "two words"}}, kStatus},
        {"values are not decoded", "v=&lt;\r\n" + kStatus + "\r\n", STREAM_END, 0, {{"v", "&lt;"}},
         kStatus},
        {"status line at the end without CR LF", "a=1\r\n" + kStatus, STREAM_END, 0, {{"a", "1"}},
         kStatus},
        {"status line alone", kStatus + "\r\n", STREAM_END, 0, {}, kStatus},
        {"comment line", "#c\r\n" + kStatus + "\r\n", STREAM_END, 4, {}, "#c"},
        {"value holding #", "a=1#2\r\n" + kStatus + "\r\n", STREAM_END, 4, {}, "a=1#2"},
        {"status message holding = reads as a property",
         "<response:0,0,0:a=b>\r\n", STREAM_END, 4, {{"<response:0,0,0:a", "b>"}}, ""},
        {"no status line", "a=1\r\n", STREAM_END, 4, {{"a", "1"}}, ""},
        {"empty answer", "", STREAM_END, 4, {}, ""},
        {"a line that is neither", "junk\r\n" + kStatus + "\r\n", STREAM_END, 4, {}, "junk"},
        {"stream error after a property", "a=1\r\n", STREAM_ERROR, 4, {{"a", "1"}}, ""},
        {"line longer than the limit", "a=" + kLongLine + "\r\n", STREAM_END, 4, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream in = streamOf(c.answer, 5, c.endResult);
        BufferPtr line(newStringBuffer(1024));
        PropList* reply = nullptr;
        EXPECT_EQ(receiveGenericData(&in.ops, &reply, line.get()), c.rc);
        // The reader creates the list behind the null pointer. It is taken over right after the
        // call, before the checks, so it is freed for failing rows as well.
        PropListPtr owned(reply);
        EXPECT_EQ(pairsOf(reply), c.props);
        // An empty text here means that the buffer content is not checked, not that it has to be
        // empty.
        if (!c.left.empty()) {
            EXPECT_EQ(textOf(line.get()), c.left);
        }
    }
    MemoryStream in = streamOf(kStatus);
    PropList* reply = nullptr;
    // The status line is handed back through the buffer, so a call without one is refused as an
    // internal error even though the stream holds a valid answer.
    EXPECT_EQ(receiveGenericData(&in.ops, &reply, nullptr), SCP_INTERNAL_ERROR);
}

// The info only points to the list, while this struct owns it. The pointer is set in the
// constructor because the reader appends to an existing list and has to find it there.
struct SelfUpdate {
    SelfUpdateInfo info{};
    ListPtr files{createList(wex::agent::kSelfUpdateTextSize)};
    SelfUpdate() { info.files = files.get(); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        // getNext starts at the first entry when given null and returns null after the last one.
        for (void* at = getNext(files.get(), nullptr); at != nullptr; at = getNext(files.get(), at))
            all.emplace_back(static_cast<const char*>(at));
        return all;
    }
};

TEST(PayloadReadersTest, SelfUpdateAnswers) {
    struct Case {
        const char* what;
        std::string answer;  // the first line is handed in already fetched
        int rc;
        std::string version;
        std::vector<std::string> files;
        std::string scriptName;
        std::string scriptText;
        std::string statusLine;
    };
    // Names travel encoded and are stored decoded: "lib&amp;x.so" on the wire is "lib&x.so" in the
    // list. The name check therefore has to look at the decoded text, as the row with "&cr;"
    // shows.
    const std::string files = "<files>\r\nagent.tar\r\nlib&amp;x.so\r\n</files>\r\n";
    const std::string tail = "install.sh\r\necho &lt;done&gt;\r\n";
    // An update is a version line, the files table, the script name and the script text, in that
    // order. If the first line is already the status line, there is nothing to update and it is
    // kept in statusLine. Of the two rows around the script text limit, 4095 characters fit and
    // 4096 are refused rather than cut.
    const Case cases[] = {
        {"nothing to update", kStatus, 0, "", {}, "", "", kStatus},
        {"a whole update", "-v 2.0\r\n" + files + tail, 0, "-v 2.0", {"agent.tar", "lib&x.so"},
         "install.sh", "echo <done>", ""},
        {"an empty files table", "1.0\r\n<files>\r\n</files>\r\nrun\r\nx\r\n", 0, "1.0", {}, "run",
         "x", ""},
        {"no files tag", "1.0\r\nagent.tar\r\n</files>\r\n" + tail, 4, "1.0", {}, "", "", ""},
        {"files table cut", "1.0\r\n<files>\r\nagent.tar\r\n", 4, "1.0", {"agent.tar"}, "", "", ""},
        {"no script text", "1.0\r\n" + files + "install.sh\r\n", 4, "1.0",
         {"agent.tar", "lib&x.so"}, "install.sh", "", ""},
        {"version with an unknown entity", "&bogus;\r\n" + files + tail, 4, "", {}, "", "", ""},
        // Files are server paths; the agent stores each under its last
        // component, which must be a plain name.
        {"a server path", "1.0\r\n<files>\r\n/agent/bin/agent\r\n</files>\r\n" + tail, 0, "1.0",
         {"/agent/bin/agent"}, "install.sh", "echo <done>", ""},
        {"server path ending in ..", "1.0\r\n<files>\r\nbin/..\r\n</files>\r\n" + tail, 4, "1.0",
         {}, "", "", ""},
        {"server path ending in a slash", "1.0\r\n<files>\r\n/agent/\r\n</files>\r\n" + tail, 4,
         "1.0", {}, "", "", ""},
        {"server path with a blank", "1.0\r\n<files>\r\n/a b/agent\r\n</files>\r\n" + tail, 4,
         "1.0", {}, "", "", ""},
        {"file name ..", "1.0\r\n<files>\r\n..\r\n</files>\r\n" + tail, 4, "1.0", {}, "", "", ""},
        {"file name with a blank", "1.0\r\n<files>\r\na b\r\n</files>\r\n" + tail, 4, "1.0", {}, "",
         "", ""},
        {"file name with a control character", "1.0\r\n<files>\r\na&cr;b\r\n</files>\r\n" + tail, 4,
         "1.0", {}, "", "", ""},
        {"script name climbing up", "1.0\r\n" + files + "../../run.sh\r\nx\r\n", 4, "1.0",
         {"agent.tar", "lib&x.so"}, "", "", ""},
        {"script name with a blank", "1.0\r\n" + files + "run it\r\nx\r\n", 4, "1.0",
         {"agent.tar", "lib&x.so"}, "", "", ""},
        {"version longer than its field", std::string(256, 'v') + "\r\n" + files + tail, 4, "", {},
         "", "", ""},
        {"script text longer than its field", "1.0\r\n" + files + "run\r\n" +
         std::string(4096, 't') + "\r\n", 4, "1.0", {"agent.tar", "lib&x.so"}, "run", "", ""},
        {"script text filling its field", "1.0\r\n" + files + "run\r\n" + std::string(4095, 't') +
         "\r\n", 0, "1.0", {"agent.tar", "lib&x.so"}, "run", std::string(4095, 't'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first line goes into the buffer and the remainder into the stream. The status line
        // alone has no CR LF, so find returns npos, substr takes the whole text and the stream
        // stays empty.
        const std::size_t firstEnd = c.answer.find("\r\n");
        BufferPtr line = lineWith(c.answer.substr(0, firstEnd));
        MemoryStream in =
            streamOf(firstEnd == std::string::npos ? "" : c.answer.substr(firstEnd + 2));
        SelfUpdate reply;
        EXPECT_EQ(receiveSelfUpdateData(&in.ops, &reply.info, line.get()), c.rc);
        // A failed answer without files is checked by its result code only. When files are listed,
        // version and names are compared even after a failure, since the reader leaves in place
        // what it had accepted.
        if (c.rc != 0 && c.files.empty()) continue;
        EXPECT_EQ(reply.info.installerArguments, c.version);
        EXPECT_EQ(reply.names(), c.files);
        if (c.rc == 0) {
            EXPECT_EQ(reply.info.scriptName, c.scriptName);
            EXPECT_EQ(reply.info.scriptText, c.scriptText);
            EXPECT_EQ(reply.info.statusLine, c.statusLine);
        }
    }
}

// The answer half of service execution: the reader part, then the status line.
TEST(ServiceAnswerTest, StatusLineAfterThePayload) {
    struct Case {
        const char* what;
        int service;
        std::string answer;
        int endResult;
        int rc;
        int ok;
        int code;
        int64_t number;
        std::string message;
    };
    // The first number decides ok, inverted: 0 gives ok 1 and 1 gives ok 0. The next two are code
    // and number, so "<response:0,6,1000:time>" is a success with code 6 and number 1000. Service
    // 1 has no reader, so its very first line must be the status line and "a=b" there fails.
    const Case cases[] = {
        {"ping answered", 1, "<response:0,0,0:ok>\r\n", STREAM_END, 0, 1, 0, 0, "ok"},
        {"status line without CR LF", 2, "<response:0,6,1000:time>", STREAM_END, 0, 1, 6, 1000,
         "time"},
        {"remote error", 25, "<response:1,-802,0:unknown file>\r\n", STREAM_END, 0, 0, -802, 0,
         "unknown file"},
        {"property line before the status line", 1, "a=b\r\n<response:0,0,0:ok>\r\n", STREAM_END,
         4, 0, 0, 0, ""},
        {"empty answer", 1, "", STREAM_END, 4, 0, 0, 0, ""},
        {"cut answer", 1, "<response:0,0,0:o", STREAM_ERROR, 4, 0, 0, 0, ""},
        {"status line too long", 1, "<response:0,0,0:" + kLongLine + ">\r\n", STREAM_END, 4, 0, 0,
         0, ""},
        {"parameters and the status line", 8, "a=1\r\n<response:0,0,0:params>\r\n", STREAM_END, 0,
         1, 0, 0, "params"},
        {"parameters without status line", 8, "a=1\r\n", STREAM_END, 4, 0, 0, 0, ""},
        {"self-update with nothing to do", 12, "<response:0,0,0:none>\r\n", STREAM_END, 0, 1, 0, 0,
         "none"},
        {"self-update then its status line",
         12, "1.0\r\n<files>\r\na\r\n</files>\r\nrun\r\nx\r\n<response:0,0,0:upd>", STREAM_END, 0,
         1, 0, 0, "upd"},
        {"self-update without status line", 12, "1.0\r\n<files>\r\na\r\n</files>\r\nrun\r\nx\r\n",
         STREAM_END, 4, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream in = streamOf(c.answer, 3, c.endResult);
        ServiceControlData control{};
        // The start value -1 is neither of the two expected results, so a match proves that the
        // status line was parsed into the structure.
        control.ok = -1;
        PropList* props = nullptr;
        SelfUpdate update;
        // The reply is an untyped pointer whose meaning follows from the service: service 12 needs
        // a SelfUpdateInfo, the parameter reader the address of a list pointer. A wrong pairing
        // compiles and would overwrite foreign memory.
        void* reply = c.service == 12 ? static_cast<void*>(&update.info) : &props;
        EXPECT_EQ(readServiceAnswer(c.service, &in.ops, reply, &control, false), c.rc);
        PropListPtr owned(props);
        // The remaining columns count only for a complete answer. In failing rows the zeros and
        // empty texts are fillers that nothing compares.
        if (c.rc != 0) continue;
        EXPECT_EQ(control.ok, c.ok);
        EXPECT_EQ(control.code, c.code);
        EXPECT_EQ(control.number, c.number);
        EXPECT_EQ(control.message, c.message);
    }
}

TEST(DownloadFileTest, BodyLinesGoToTheFileAndTheStatusLineStays) {
    ScratchDir dir;
    const fs::path target = dir.path() / "wex_hw_config_3.0.xml";
    PropList* reply = nullptr;
    // The reply list is input here as well: the reader takes the path of the file to write from
    // this property, so it must be in the list before the call.
    ASSERT_EQ(addPropToList(&reply, kFileDestinationPathProperty, target.c_str()), 0);
    PropListPtr owned(reply);
    // CR LF ends a line, a lone CR does not: "x\ry" stays one line and keeps its CR. The empty
    // line is kept too, as a single LF.
    MemoryStream in = streamOf("<a>\r\n\r\nx\ry\r\n" + kStatus + "\r\n");
    BufferPtr line(newStringBuffer(1024));
    ASSERT_EQ(receiveDownloadFileData(&in.ops, &reply, line.get()), 0);
    EXPECT_EQ(readFile(target), "<a>\n\nx\ry\n") << "each line ends with LF, the status is out";
    EXPECT_EQ(textOf(line.get()), kStatus);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps all permission bits, including set-user-ID and
    // sticky, so the mode has to be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The complete directory listing also shows that no working file is left beside the target.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"wex_hw_config_3.0.xml"});

    // The status line parsed after the body completes the answer.
    MemoryStream whole = streamOf("body\r\n" + kStatus);
    ServiceControlData control{};
    // The target exists from the first download. The new body has to replace it, not be appended,
    // so the file then holds "body" alone.
    EXPECT_EQ(readServiceAnswer(26, &whole.ops, &reply, &control, false), 0);
    EXPECT_EQ(readFile(target), "body\n");
}

TEST(DownloadFileTest, FailuresLeaveNoFileAndKeepAnOlderOne) {
    struct Case {
        const char* what;
        std::string answer;
        int endResult;
        // The reader by itself cannot judge the status line, so a missing or malformed one shows
        // up only in readServiceAnswer. Those rows end with 4, while failures inside the body give
        // 6.
        bool viaAnswer;  // read through the answer half (status line parsed too)
        int rc;
    };
    const Case cases[] = {
        {"stream error in the body", "line\r\npart", STREAM_ERROR, false, 6},
        {"line longer than the limit", kLongLine, STREAM_END, false, 6},
        {"body cut before its status line", "line\r\nmore\r\n", STREAM_END, true, 4},
        {"status line that does not parse", "line\r\n<response:x>\r\n", STREAM_END, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const fs::path target = dir.path() / "catalog_1.2.xml";
        PropList* reply = nullptr;
        ASSERT_EQ(addPropToList(&reply, kFileDestinationPathProperty, target.c_str()), 0);
        PropListPtr owned(reply);
        MemoryStream in = streamOf(c.answer, 4, c.endResult);
        if (c.viaAnswer) {
            ServiceControlData control{};
            EXPECT_EQ(readServiceAnswer(26, &in.ops, &reply, &control, false), c.rc);
            // The body lines had arrived without error, yet the file must be gone: a download
            // counts only once its status line has been parsed.
            EXPECT_TRUE(dir.names().empty());
            continue;
        }
        // The temporary stream closes at the end of the statement, so the old content is on disk
        // before the reader runs.
        std::ofstream(target) << "old";
        BufferPtr line(newStringBuffer(1024));
        EXPECT_EQ(receiveDownloadFileData(&in.ops, &reply, line.get()), c.rc);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"catalog_1.2.xml"}) << "no partial file";
        EXPECT_EQ(readFile(target), "old");
    }
    // No destination in the reply, or none that can be written.
    MemoryStream in = streamOf(kStatus);
    BufferPtr line(newStringBuffer(1024));
    PropList* none = nullptr;
    EXPECT_EQ(receiveDownloadFileData(&in.ops, &none, line.get()), SCP_INTERNAL_ERROR);
    // The destination lies in a directory that does not exist, so the file cannot be created. The
    // smart pointer keeps the list, and raw only supplies the address the reader asks for.
    auto missingDir = propsOf({{kFileDestinationPathProperty, "/nonexistent-dir/x.xml"}});
    PropList* raw = missingDir.get();
    EXPECT_EQ(receiveDownloadFileData(&in.ops, &raw, line.get()), SCP_INTERNAL_ERROR);
}

TEST(SafeNamesTest, FileVersionsAndFileNames) {
    struct Case {
        const char* text;
        bool version;
        bool name;
    };
    // The two checks differ in both directions. A version takes digits and dots, even "1..2", but
    // no hyphen or letters. A file name takes those, yet refuses "..". Blank, tab, slash, control
    // characters and the empty text fail both.
    const Case cases[] = {
        {"3.0", true, true},
        {"12", true, true},
        {"1..2", true, false},  // dots only inside a name that has a prefix
        {"", false, false},
        {"../../etc", false, false},
        {"3.0/x", false, false},
        {"3.0 ", false, false},
        {"3.0\t", false, false},
        {"a\x7f", false, false},
        {"agent-2.0_x.tar.gz", false, true},
        {"-1", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSafeFileVersion(c.text), c.version) << c.text;
        EXPECT_EQ(isSafeFileName(c.text), c.name) << c.text;
    }
    // Null counts as not acceptable and gives false, so callers can pass an optional text without
    // testing it first.
    EXPECT_FALSE(isSafeFileVersion(nullptr));
    EXPECT_FALSE(isSafeFileName(nullptr));
    EXPECT_FALSE(isSafeFileName("."));

    // Server paths of self-update files: stored under the last component.
    const std::pair<const char*, bool> paths[] = {
        {"/agent/pkg.tar", true}, {"pkg.tar", true},     {"agent/installagent", true},
        {"/agent/", false},       {"/agent/.", false},   {"/agent/..", false},
        {"", false},              {"/a b/pkg.tar", false}, {"/agent/pkg\r\n.tar", false},
    };
    // Slashes are allowed here, but the last component must be a usable name: a path ending in
    // "/", "." or ".." leaves none. A blank in an earlier directory, as in "/a b/pkg.tar", is
    // refused as well.
    for (const auto& [path, safe] : paths) EXPECT_EQ(isSafeServerFilePath(path), safe) << path;
    EXPECT_EQ(lastPathComponent("/agent/pkg.tar"), "pkg.tar");
    EXPECT_FALSE(isSafeServerFilePath(nullptr));
}

TEST(FileExtensionTest, LastComponentOfTheUrl) {
    struct Case {
        const char* path;
        int rc;
        const char* extension;
    };
    // Only the part after the last '/' counts, and in it the last dot: "/a.b/c.tar.gz" gives
    // ".gz", and the dot in the directory is ignored. A path without any '/' is an error even if
    // it has an extension.
    const Case cases[] = {
        {"/files/catalog.zip", 0, ".zip"},
        {"/a.b/c.tar.gz", 0, ".gz"},
        {"/x/config.xml", 0, ".xml"},
        {"/x/archive.bzip2", 0, ".bzi"},  // cut to the buffer
        {"/x/noext", 6, ""},
        {"/x/a", 6, ""},   // one character
        {"/x/", 6, ""},    // nothing after the last '/'
        {"nodir.zip", 6, ""},
    };
    for (const Case& c : cases) {
        Url url{};
        copyBounded(url.path, sizeof url.path, c.path);
        // Five bytes hold the dot, three characters and the terminator, which is why ".bzip2"
        // comes back as ".bzi" with result 0. The buffer is emptied for each row, so failing rows
        // also show that nothing was written.
        char out[5] = "";
        EXPECT_EQ(getFileExtentionFromUrl(&url, out, sizeof out), c.rc) << c.path;
        EXPECT_STREQ(out, c.extension) << c.path;
    }
}

TEST(PayloadWritersTest, ServicesTheAgentDoesNotIssue) {
    ListPtr licenses(createList(sizeof(OfflineLicenseEntry)));
    // The third and fourth fields are written times 1000, so 1700000000 becomes 1700000000000 and
    // the 5 in the next entry 5000. The sixth is a switch that is not written itself: 0 puts
    // "&nil;" in place of the last field, 1 writes its 99.
    OfflineLicenseEntry license{"app|1", 7, 1700000000, 0, 3, 0, 0};
    ASSERT_EQ(append(licenses.get(), &license), 0);
    license = OfflineLicenseEntry{"b", 8, 0, 5, 4, 1, 99};
    ASSERT_EQ(append(licenses.get(), &license), 0);
    OfflineLicenseRequest offline{-5, licenses.get()};

    ListPtr records(createList(sizeof(InventoryRecord)));
    InventoryRecord record{1, 1, "t<x>", 2, 3, 4};
    ASSERT_EQ(append(records.get(), &record), 0);
    // With the second field 0, the text and the number after it are written as "&nil;", so
    // "hidden" and 8 must not appear in the output. The last two numbers, 7 and -1, are written in
    // either case.
    record = InventoryRecord{9, 0, "hidden", 8, 7, -1};
    ASSERT_EQ(append(records.get(), &record), 0);
    UploadInventoryRequest inventory{{1, 2, 3}, records.get()};

    UploadHwScanRequest hwScan{42, 0, nullptr};
    // This text goes out as a line of its own and is not encoded, so the bar stays. In table rows
    // the bar separates fields and has to become "&vbar;".
    DownloadCatalogRequest catalog{"raw|text", 3, 1234567890123};

    ListPtr queries(createList(sizeof(RemoteInventoryQuery)));
    // An empty field is written as "&es;", which keeps it apart from "&nil;" for a value that is
    // not there.
    RemoteInventoryQuery query{"n&1", "", 17};
    ASSERT_EQ(append(queries.get(), &query), 0);

    struct Case {
        const char* what;
        SendFunction writer;
        // Each writer casts this pointer to its own request type without a check, so writer and
        // request in a row must belong together.
        void* request;
        std::string expected;
    };
    const Case cases[] = {
        {"offline licence", sendRequestOfflineLicenseData, &offline,
         "-5\r\n<offline_request>\r\napp&vbar;1|7|1700000000000|0|3|&nil;\r\n"
         "b|8|0|5000|4|99\r\n</offline_request>\r\n"},
        {"inventory", sendUploadInventoryData, &inventory,
         "1\r\n2\r\n3\r\n<inventory_records>\r\n1|t&lt;x&gt;|2|3|4\r\n9|&nil;|&nil;|7|-1\r\n"
         "</inventory_records>\r\n"},
        {"hardware scan", sendUploadHwScanData, &hwScan, "42\r\n"},
        {"catalogue request", sendDownloadCatalogData, &catalog, "raw|text\r\n3\r\n1234567890123\r\n"},
        {"remote inventory", sendDownloadRemoteInventoryData, queries.get(),
         "<remoteInventories>\r\nn&amp;1|&es;|17\r\n</remoteInventories>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream out;
        EXPECT_EQ(c.writer(&out.ops, c.request), 0);
        EXPECT_EQ(out.written(), c.expected);
        MemoryStream failing;
        failing.failAt = 0;
        EXPECT_EQ(c.writer(&failing.ops, c.request), SCP_IO_ERROR);
    }
}

// Frees the lists in the reply when the scope ends, including those a reader had filled before it
// failed.
struct Catalog {
    DownloadCatalogReply reply{};
    ~Catalog() { freeDownloadCatalogReply(&reply); }
};

TEST(CatalogTest, WrittenCatalogReadsBack) {
    Catalog source;
    source.reply.state = 1;
    source.reply.catalogTimestamp = 200;
    source.reply.trailer = -9;
    source.reply.components = createList(sizeof(CatalogComponent));
    source.reply.modules = createList(sizeof(CatalogModule));
    CatalogComponent component{11, {1, -2, 3}};
    // This helper reports success with 1, while the plain append used for the signatures reports
    // it with 0.
    ASSERT_EQ(appendToComponentsList(source.reply.components, &component), 1);
    ListPtr signatures(createList(sizeof(int64_t)));
    for (int64_t s : {5, -6}) ASSERT_EQ(append(signatures.get(), &s), 0);
    char text[] = "a|b&c";
    // The values are chosen to collide with the encoding. The version is literally "&es;", which
    // must be escaped on writing, or it would read back as an empty text.
    CatalogModule module{1, 11, "name|x", "&es;", 100, 7, text, signatures.get()};
    ASSERT_EQ(appendToModulesList(source.reply.modules, &module), 1);
    // The counterpart with nothing optional: null text must come back as null, the empty name as
    // an empty text, and the missing signatures as zero entries.
    CatalogModule bare{2, 11, "", "v", 0, 0, nullptr, nullptr};
    ASSERT_EQ(appendToModulesList(source.reply.modules, &bare), 1);

    MemoryStream out;
    ASSERT_EQ(sendCatalogToFile(&out.ops, &source.reply), 0);
    const std::string written = out.written();
    const std::size_t firstEnd = written.find("\r\n");
    BufferPtr line = lineWith(written.substr(0, firstEnd));
    MemoryStream in = streamOf(written.substr(firstEnd + 2), 11);
    Catalog read;
    // The timestamp is both input and output: the reader compares the received value with the one
    // held here and then replaces it. With 199 held, the 200 from the stream is newer and is
    // accepted.
    read.reply.catalogTimestamp = 199;
    ASSERT_EQ(receiveDownloadCatalogData(&in.ops, &read.reply, line.get()), 0);
    EXPECT_EQ(read.reply.state, 1);
    EXPECT_EQ(read.reply.catalogTimestamp, 200);
    EXPECT_EQ(read.reply.trailer, -9);
    ASSERT_EQ(entries(read.reply.components), 1);
    const auto* c = static_cast<CatalogComponent*>(getNext(read.reply.components, nullptr));
    EXPECT_EQ(c->id, 11);
    EXPECT_EQ(c->values[1], -2);
    ASSERT_EQ(entries(read.reply.modules), 2);
    const auto* m = static_cast<CatalogModule*>(getNext(read.reply.modules, nullptr));
    EXPECT_STREQ(m->name, "name|x");
    EXPECT_STREQ(m->version, "&es;");
    ASSERT_NE(m->text, nullptr);
    EXPECT_STREQ(m->text, "a|b&c");
    ASSERT_EQ(entries(m->signatures), 2);
    EXPECT_EQ(*static_cast<int64_t*>(getNext(m->signatures, nullptr)), 5);
    const auto* second = static_cast<CatalogModule*>(getNext(read.reply.modules, m));
    EXPECT_STREQ(second->name, "");
    EXPECT_EQ(second->text, nullptr);
    EXPECT_EQ(entries(second->signatures), 0);

    // The same catalogue again is not newer than the one held.
    BufferPtr again = lineWith(written.substr(0, firstEnd));
    MemoryStream inAgain = streamOf(written.substr(firstEnd + 2));
    Catalog held;
    // Equal is not enough: 200 held against 200 received gives SCP_OLD_CATALOG, a code of its own,
    // so that a caller can tell an unchanged catalogue from a broken one.
    held.reply.catalogTimestamp = 200;
    EXPECT_EQ(receiveDownloadCatalogData(&inAgain.ops, &held.reply, again.get()), SCP_OLD_CATALOG);
}

TEST(CatalogTest, MalformedCatalogues) {
    // One well-formed row for each table: a component has four numbers, a file eight fields. The
    // last file field is a blank-separated signature list, and a single blank stands for an empty
    // one.
    const std::string tables = "<components>\r\n1|2|3|4\r\n</components>\r\n<files>\r\n"
                               "1|2|n|v|3|4|&nil;| \r\n</files>\r\n";
    struct Case {
        const char* what;
        std::string first;
        std::string rest;
        int rc;
    };
    // Apart from its defect, each broken row follows the valid order: state, timestamp,
    // components, files, last number. The timestamp 5 is newer than the 0 in a fresh reply, so the
    // age check does not get in the way.
    const Case cases[] = {
        {"whole", "0", "5\r\n" + tables + "9\r\n", 0},
        {"state not a number", "x", "5\r\n" + tables + "9\r\n", 4},
        {"timestamp not a number", "0", "t\r\n" + tables + "9\r\n", 4},
        {"component with three fields", "0",
         "5\r\n<components>\r\n1|2|3\r\n</components>\r\n<files>\r\n</files>\r\n9\r\n", 4},
        {"component with an empty field", "0",
         "5\r\n<components>\r\n1||3|4\r\n</components>\r\n<files>\r\n</files>\r\n9\r\n", 4},
        {"file with a bad signature list", "0",
         "5\r\n<components>\r\n</components>\r\n<files>\r\n1|2|n|v|3|4|&nil;|1 x\r\n</files>\r\n"
         "9\r\n",
         4},
        {"file with a bad entity", "0",
         "5\r\n<components>\r\n</components>\r\n<files>\r\n1|2|&zz;|v|3|4|&nil;| \r\n</files>\r\n"
         "9\r\n",
         4},
        {"no files table", "0", "5\r\n<components>\r\n</components>\r\n9\r\n", 4},
        {"cut before the last number", "0", "5\r\n" + tables, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferPtr line = lineWith(c.first);
        MemoryStream in = streamOf(c.rest);
        Catalog catalog;
        EXPECT_EQ(receiveDownloadCatalogData(&in.ops, &catalog.reply, line.get()), c.rc);
    }
}

TEST(RemoteInventoryTest, AnswersAndHeaderChecks) {
    struct Case {
        const char* what;
        std::string first;
        std::string rest;
        int rc;
        int count;
    };
    // Rows need four fields with a number at the end. The table must be closed by its end tag: the
    // cut answer fails with 4, though the one row read before stays in the caller's list.
    const Case cases[] = {
        {"two files", "<inventoryFiles>", "a|/p&vbar;1|/t|5\r\nb|&es;|/u|-1\r\n</inventoryFiles>\r\n",
         0, 2},
        {"empty table", "<inventoryFiles>", "</inventoryFiles>\r\n", 0, 0},
        {"no start tag", "<files>", "</inventoryFiles>\r\n", 4, 0},
        {"three fields", "<inventoryFiles>", "a|b|5\r\n</inventoryFiles>\r\n", 4, 0},
        {"number not a number", "<inventoryFiles>", "a|b|c|d\r\n</inventoryFiles>\r\n", 4, 0},
        {"cut", "<inventoryFiles>", "a|b|c|1\r\n", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BufferPtr line = lineWith(c.first);
        MemoryStream in = streamOf(c.rest);
        ListPtr files(createList(sizeof(RemoteInventoryFile)));
        EXPECT_EQ(receiveDownloadRemoteInventoryData(&in.ops, files.get(), line.get()), c.rc);
        EXPECT_EQ(entries(files.get()), c.count);
        // Only the first case passes with entries, so the fixed values belong to its first row,
        // where "/p&vbar;1" is decoded to "/p|1".
        if (c.rc == 0 && c.count > 0) {
            const auto* f = static_cast<RemoteInventoryFile*>(getNext(files.get(), nullptr));
            EXPECT_STREQ(f->path, "/p|1");
            EXPECT_EQ(f->number, 5);
        }
    }

    struct Header {
        std::string first;
        std::string rest;
        int rc;
    };
    // Two kinds of failure are kept apart. Lines that read well but differ from the expected name
    // or number give 5, such as 43 instead of 42. Lines that are missing or cannot be read give 4,
    // and so does "DOV&Admin", whose bare '&' is not a valid entity. The final number may end with
    // the stream instead of CR LF.
    const Header headers[] = {
        {"DOVAdmin", "cat&amp;log\r\n42\r\n", 0},
        {"DOVAdmin", "cat&amp;log\r\n42", 0},
        {"Other", "cat&amp;log\r\n42\r\n", 5},
        {"DOVAdmin", "catalog\r\n42\r\n", 5},
        {"DOVAdmin", "cat&amp;log\r\n43\r\n", 5},
        {"DOVAdmin", "cat&amp;log\r\nxx\r\n", 4},
        {"DOV&Admin", "", 4},
        {"DOVAdmin", "cat&amp;log\r\n", 4},
    };
    for (const Header& h : headers) {
        BufferPtr line = lineWith(h.first);
        MemoryStream in = streamOf(h.rest);
        EXPECT_EQ(parseAndCheckHeader(&in.ops, line.get(), "cat&log", 42), h.rc) << h.rest;
    }
    MemoryStream in = streamOf("");
    // Without a buffer there is no first line to check, which is reported as an internal error and
    // not as a malformed header.
    EXPECT_EQ(parseAndCheckHeader(&in.ops, nullptr, "x", 1), SCP_INTERNAL_ERROR);
}

}  // namespace
