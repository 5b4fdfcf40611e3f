// Certificate polling over scripted import and reload results: which dropped
// key databases are tried, what each result does to the run and the queue,
// and the drop directory kept to the agent's user.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "agent/cli/cert_import.h"
#include "agent/commands/command_functions.h"
#include "command_body_support.h"
#include "security/keystore.h"

namespace {

// The import's result by file name, the reload's in order; what was tried.
std::map<std::string, int> importResults;
// Read by position through reloads; calls beyond the end of the list get 0.
std::vector<int> reloadResults;
// Holds the files that reached the import, in order. A candidate turned away earlier does not
// appear, so an empty list proves that no import was attempted.
std::vector<std::string> tried;
std::vector<std::string> passwords;
std::size_t reloads = 0;

}  // namespace

// The test binary links the import and the reload to these.
extern "C" int __wrap__ZN3wex5agent7impCertEPKcS2_(const char* file, const char* password) {
    const std::string name = std::filesystem::path(file).filename().string();
    tried.push_back(name);
    passwords.emplace_back(password);
    const auto it = importResults.find(name);
    // A file without a scripted result gets 4, so a test has to name the files whose outcome
    // matters.
    const int rc = it != importResults.end() ? it->second : 4;
    if (rc == 0) std::filesystem::remove(file);  // the import removes what it took
    return rc;
}

// The linker's wrap option sends calls of reloadConfiguration here. The name carries the mangled
// symbol, so a change of that function's namespace or parameters needs a matching change here.
extern "C" int __wrap__ZN3wex5agent19reloadConfigurationEv() {
    const int rr = reloads < reloadResults.size() ? reloadResults[reloads] : 0;
    ++reloads;
    return rr;
}

namespace {

using namespace wex::agent;
namespace fs = std::filesystem;

// Starts each test with the polling command queued and an empty private drop directory. The
// scripted results are globals shared by the tests in this binary, so SetUp clears them after the
// base class has made root_.
class CertPollingTest : public agenttest::StartedQueueTest {
 protected:
    void SetUp() override {
        StartedQueueTest::SetUp();
        importResults.clear();
        reloadResults.clear();
        tried.clear();
        passwords.clear();
        reloads = 0;
        // The key directory is set with its trailing slash, and the drop directory is the
        // "private" entry below it.
        keys_.set((root_ / "keydb").string() + "/");
        drop_ = root_ / "keydb" / "private";
        fs::create_directories(drop_);
        // Set explicitly, so the starting mode is 0700 whatever the umask.
        fs::permissions(drop_, fs::perms::owner_all, fs::perm_options::replace);
        push(dovCertificatePollingCommand, agenttest::kT0 + 2, 3600);
    }
    // The default password outlives a test, so it is cleared here before the next one starts.
    void TearDown() override {
        (void)setDefaultKeyDbPassword(nullptr);
        StartedQueueTest::TearDown();
    }
    // Sets the mode after writing, because the umask would otherwise decide it. The default, read
    // and write for the owner, is one the polling accepts.
    void drop(const std::string& name,
              fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        cmdtest::writeFile(drop_ / name, "key database");
        fs::permissions(drop_ / name, perms, fs::perm_options::replace);
    }
    // Calls the command directly and not through the queue; its effect on the queue is seen
    // through polling().
    int poll() { return dovCertificatePollingCommand(nullptr, nullptr); }
    static bool polling() { return slot(CMD_CERTIFICATE_POLLING).Active != 0; }

    cmdtest::SavedDir keys_{keyDir};
    fs::path drop_;
};

TEST_F(CertPollingTest, ResultsOfImportAndReload) {
    struct Case {
        const char* what;
        int import;
        // Also fixes the number of reloads expected: an empty list means that the reload must not
        // be called at all.
        std::vector<int> reload;
        int result;
        bool stillPolling;
    };
    // Polling stops only when an import result of 0 or 9 is followed by a reload result of 0.
    // Import result 7 and reload result 5 leave the run a success but polling active; the other
    // codes fail the run.
    const Case cases[] = {
        {"imported and reloaded", 0, {0}, CMD_DONE, false},
        {"imported, file kept", 9, {0}, CMD_DONE, false},
        {"refused by the import", 7, {}, CMD_DONE, true},
        {"chain expired", 12, {}, CMD_FAILED, true},
        {"internal error", -1, {}, CMD_FAILED, true},
        {"unknown import result", 55, {}, CMD_FAILED, true},
        {"reload refused: plain communication", 0, {21}, CMD_FAILED, true},
        {"reload failed: next file", 0, {5}, CMD_DONE, true},
        {"unknown reload result", 0, {77}, CMD_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Queued again for each row, because a row that succeeds switches polling off and the next
        // would start without it.
        push(dovCertificatePollingCommand, agenttest::kT0 + 2, 3600);
        // Written anew each time, since the scripted import removes the file when its result is 0.
        drop("agent.kdb");
        importResults = {{"agent.kdb", c.import}};
        reloadResults = c.reload;
        reloads = 0;
        tried.clear();
        EXPECT_EQ(poll(), c.result);
        EXPECT_EQ(polling(), c.stillPolling);
        EXPECT_EQ(tried, std::vector<std::string>{"agent.kdb"});
        EXPECT_EQ(reloads, c.reload.size());
    }
}

TEST_F(CertPollingTest, RefusedCandidateLeavesTheNextOneToImport) {
    drop("a.kdb");
    drop("b.kdb");
    drop("mykdb");  // no dot before the suffix: a candidate too
    drop("notes.txt");
    importResults = {{"a.kdb", 7}, {"b.kdb", 7}, {"mykdb", 0}};
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_FALSE(polling());
    // Holds in whatever order the directory is read, as long as a successful import ends the run.
    EXPECT_EQ(tried.back(), "mykdb");
    EXPECT_TRUE(fs::exists(drop_ / "a.kdb"));  // refused files stay
    EXPECT_TRUE(fs::exists(drop_ / "b.kdb"));
    EXPECT_EQ(std::count(tried.begin(), tried.end(), "notes.txt"), 0);
}

TEST_F(CertPollingTest, EmptyOrMissingDropDirectoryChangesNothing) {
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_TRUE(polling());
    // The second poll finds no directory at all. It must still succeed, and the checks below show
    // that it made one.
    fs::remove_all(drop_);
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_TRUE(polling());
    EXPECT_TRUE(tried.empty());
    // Made again for the agent's user only.
    struct stat st {};
    // lstat does not follow links, so a link to a directory would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(drop_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask includes the set-ID and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// The directory starts open to everyone. One poll has to tighten it to 0700 and still import the
// file inside.
TEST_F(CertPollingTest, DropDirectoryOpenToOthersIsClosedFirst) {
    fs::permissions(drop_, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                    fs::perm_options::replace);
    drop("agent.kdb");
    importResults = {{"agent.kdb", 0}};
    EXPECT_EQ(poll(), CMD_DONE);
    struct stat st {};
    ASSERT_EQ(::lstat(drop_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(tried, std::vector<std::string>{"agent.kdb"});
}

TEST_F(CertPollingTest, ForeignDropDirectoryIsRefused) {
    // Only root can hand the directory to another user.
    if (::geteuid() != 0) return;
    drop("agent.kdb");
    // Done after the file is dropped, so the directory already holds a candidate that would be
    // tried if its owner were not checked.
    ASSERT_EQ(::chown(drop_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_TRUE(tried.empty());
    EXPECT_TRUE(fs::exists(drop_ / "agent.kdb"));
}

TEST_F(CertPollingTest, LinkedDropDirectoryIsRefused) {
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    // The target directory and its file have modes that would pass on their own, which leaves the
    // link as the only reason to refuse.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    cmdtest::writeFile(elsewhere / "agent.kdb", "key database");
    fs::permissions(elsewhere / "agent.kdb", fs::perms::owner_read, fs::perm_options::replace);
    // The real directory has to go first, as the link takes its name.
    fs::remove_all(drop_);
    fs::create_directory_symlink(elsewhere, drop_);
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_TRUE(tried.empty());
    EXPECT_TRUE(fs::is_symlink(drop_));
    EXPECT_TRUE(fs::exists(elsewhere / "agent.kdb"));
}

TEST_F(CertPollingTest, UnsafeCandidatesAreRefusedAndLeftInPlace) {
    using P = fs::perms;
    const fs::path target = root_ / "outside.kdb";
    cmdtest::writeFile(target, "key database");
    // The link's target is itself private to the owner, so linked.kdb can only be refused for
    // being a link.
    fs::permissions(target, P::owner_read, fs::perm_options::replace);
    fs::create_symlink(target, drop_ / "linked.kdb");
    drop("group.kdb", P::owner_read | P::group_write);
    drop("others.kdb", P::owner_read | P::others_write);
    // Scripted to succeed, so a candidate that slipped through would show up in tried and could
    // end the polling.
    importResults = {{"linked.kdb", 0}, {"group.kdb", 0}, {"others.kdb", 0}, {"foreign.kdb", 0}};
    // Another user's file can only be made by root.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        drop("foreign.kdb");
        ASSERT_EQ(::chown((drop_ / "foreign.kdb").c_str(), 65534, 65534), 0);
    }
    // Opened before the poll so that the refusals are captured; text() closes it again.
    agenttest::LogCapture log(logDir());
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_TRUE(tried.empty());
    EXPECT_TRUE(polling());
    // The link is tested with is_symlink first, because exists follows it and would answer for the
    // target.
    for (const char* name : {"linked.kdb", "group.kdb", "others.kdb"})
        EXPECT_TRUE(fs::is_symlink(drop_ / name) || fs::exists(drop_ / name)) << name;
    const std::string text = log.text();
    EXPECT_NE(text.find("linked.kdb refused: not a regular file"), std::string::npos) << text;
    EXPECT_NE(text.find("group.kdb refused: writable by other users"), std::string::npos);
    EXPECT_NE(text.find("others.kdb refused: writable by other users"), std::string::npos);
    if (asRoot) {
        EXPECT_NE(text.find("foreign.kdb refused: not owned by the agent's user"),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(drop_ / "foreign.kdb"));
    }
}

TEST_F(CertPollingTest, KeyStoresDefaultPasswordOpensThemAndIsNotLogged) {
    ASSERT_TRUE(setDefaultKeyDbPassword("s3cr3t-Pw"));
    drop("agent.kdb");
    // A refusal is enough here: the password has been handed over by then, and the result 7 gives
    // the trace a line to look for.
    importResults = {{"agent.kdb", 7}};
    agenttest::LogCapture log(logDir());
    EXPECT_EQ(poll(), CMD_DONE);
    EXPECT_EQ(passwords, std::vector<std::string>{"s3cr3t-Pw"});
    const std::string text = log.text();
    EXPECT_NE(text.find("impCert called, returning 7"), std::string::npos);
    // The capture runs at the most detailed level, so the password must be missing from the traces
    // as well as from the errors.
    EXPECT_EQ(text.find("s3cr3t-Pw"), std::string::npos);
}

}  // namespace
