// Response-file parameters: defaults, renamed keys, typed values and their
// refusals, decoding, and the certificates copied into the key store.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "setup_test_support.h"
#include "wexsetup/inst_params.h"

namespace {

using namespace wex::setup;
using setup_test::readFile;
using setup_test::writeFile;
namespace fs = std::filesystem;

// Checks how response-file text turns into the setup library's global state, and how that state
// then drives the copying of files. setParametersNew fills the parameters and the source slots,
// setFilesToCopy or setDirectories works out a target for the sources, and copyAgentFilesNew or
// copyAgentFiles acts on the pairs, so the calls have to come in that order. Results are read back
// from the globals or from files below a scratch directory. The second fixture starts with empty
// source slots, so its tests copy only what they set. File modes are compared as permission bits,
// with 0 standing for a failed stat.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Holds only the paths and the environment. What a run produces lands in globals such as
// inst_params and inst_srcfiles, so a test has to read them before its next run() replaces them.
class ResponseFile : public testing::Test {
 protected:
    // The variable outranks the fixed file, so a value inherited from the caller's shell would
    // redirect the tests that pass an empty file name.
    void SetUp() override { ::unsetenv("SARN_RESPONSE_FILE_PATH"); }
    // Runs even when a failed ASSERT leaves the test early, so a path set in one test cannot reach
    // the next.
    void TearDown() override { ::unsetenv("SARN_RESPONSE_FILE_PATH"); }

    // Rewrites one and the same response file and names it as an explicit argument, which lets a
    // table of cases call this repeatedly. The result code goes back unchecked; the caller
    // compares it.
    int run(const std::string& text) {
        writeFile(response_, text);
        return setParametersNew(install_.c_str(), data_.c_str(), response_.c_str());
    }

    // Members are initialised in the order they are declared, and the three paths below call
    // scratch_, so it has to stay first.
    setup_test::Scratch scratch_{"inst_params"};
    std::string install_ = scratch_.path("inst");
    std::string data_ = scratch_.path("data");
    std::string response_ = scratch_.path("response.txt");
};

TEST_F(ResponseFile, DefaultsWithoutAnyResponseFile) {
    // The empty third argument means that no file is named. Finding none is a result of its own,
    // not a failure.
    ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_DEFAULTS);
    const InstallParameters& p = inst_params;
    // install_ and data_ are passed without a final '/', and the stored directories gain one. The
    // paths below them can then be formed by plain appending.
    EXPECT_EQ(std::string(p.installDir), install_ + "/");
    EXPECT_EQ(std::string(p.dataDir), data_ + "/");
    EXPECT_EQ(std::string(p.defaultFilesDir), install_ + "/utilities/default/");
    EXPECT_STREQ(p.scanGroup, "DEFAULT");
    EXPECT_STREQ(p.server, "localhost");
    EXPECT_STREQ(p.organization, "DEFAULT_CUSTOMER");
    EXPECT_STREQ(p.uri, "/msghandler/service");
    EXPECT_EQ(p.port, 9988);
    EXPECT_EQ(p.securePort, 9999);
    EXPECT_EQ(p.clientAuthSecurePort, 9977);
    EXPECT_EQ(p.proxyPort, 3128);
    EXPECT_STREQ(p.proxyName, "none");
    EXPECT_STREQ(p.useProxy, "n");
    EXPECT_STREQ(p.fipsEnabled, "n");
    EXPECT_STREQ(p.dsd, "n");
    EXPECT_EQ(std::string(p.agentTempDir), wex::systemPath("/tmp/ulvo/"));
    // The source slots are filled by the parameter step already; setFilesToCopy has not been
    // called here.
    EXPECT_EQ(std::string(inst_srcfiles[SLOT_LOG_PROPERTIES]),
              install_ + "/utilities/default/wexlog.properties");
    EXPECT_EQ(std::string(inst_srcfiles[SLOT_CONF_TEMPLATE]),
              install_ + "/utilities/default/wexagent.ini");
    EXPECT_EQ(std::string(certdir), data_ + "/keydb/");
    EXPECT_EQ(std::string(privatedir), data_ + "/keydb/private/");
}

// Goes up the precedence step by step: the fixed file alone, then the variable while the fixed
// file still exists, then a variable that leads nowhere.
TEST_F(ResponseFile, WhichFileIsRead) {
    // The fixed file is read when no argument and no variable name one.
    writeFile(setup_test::Scratch::etc("response_file.txt"), "port=1111\n");
    ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_FROM_FILE);
    EXPECT_EQ(inst_params.port, 1111);
    writeFile(response_, "port=2222\n");
    ::setenv("SARN_RESPONSE_FILE_PATH", response_.c_str(), 1);
    // The fixed file still says 1111, so reading 2222 shows that the variable wins over it.
    ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_FROM_FILE);
    EXPECT_EQ(inst_params.port, 2222);
    // A variable naming a missing file fails even though the fixed file exists.
    ::setenv("SARN_RESPONSE_FILE_PATH", scratch_.path("missing").c_str(), 1);
    EXPECT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_FAILED);
}

// A refused value is no error of the run: the result is still SET_PARAMS_FROM_FILE and the field
// shows its default. With "port=70000", above the 65535 a port can hold, the port reads 9988.
TEST_F(ResponseFile, ValuesAndRefusals) {
    using Get = std::function<std::string()>;
    // The getters capture nothing and read the globals when called, so one table built before the
    // first run can serve all the runs.
    const Get port = [] { return std::to_string(inst_params.port); };
    const Get secure = [] { return std::to_string(inst_params.securePort); };
    const Get level = [] { return std::to_string(inst_params.securityLevel); };
    const Get server = [] { return std::string(inst_params.server); };
    const Get org = [] { return std::string(inst_params.organization); };
    // The switch is kept as the text "y" or "n", whatever boolean word was given: "TRUE" is stored
    // as "y".
    const Get proxy = [] { return std::string(inst_params.useProxy); };
    const Get priv = [] { return std::to_string(inst_params.nyxPrivateInstance); };
    const Get single = [] { return std::to_string(inst_params.nyxSingleUserMode); };
    const Get group = [] { return std::string(inst_params.scanGroup); };
    // temp_dir moves this directory and, through it, the template's source slot read by the next
    // getter. A change to one has to keep the other in step.
    const Get defaults = [] { return std::string(inst_params.defaultFilesDir); };
    const Get tmpl = [] { return std::string(inst_srcfiles[SLOT_CONF_TEMPLATE]); };
    // This field is empty by default, so an empty string is what a refusal looks like here.
    const Get dest = [] { return std::string(inst_params.nyxDestinationDir); };
    const Get uri = [] { return std::string(inst_params.uri); };
    // The server cases pin the order of decoding and checking. "my%20host" becomes "my host",
    // while a tab is refused both raw and as "%09", so the decoded text is what gets checked.
    // "100%25" becomes "100%" and stays so: the result is not taken for a new, broken escape.
    struct Case {
        const char* what;
        std::string text;
        Get get;
        std::string expected;
    } cases[] = {
        {"an old key name", "Port=1234\n", port, "1234"},
        {"an old key name in another case", "SECUREAUTH=4321\n", secure, "4321"},
        {"a port out of range", "port=70000\n", port, "9988"},
        {"a port that is no number", "port=12ab\n", port, "9988"},
        {"a security level out of range", "security_level=3\n", level, "0"},
        {"a boolean word", "useProxy=TRUE\n", proxy, "y"},
        {"no boolean word", "useProxy=maybe\n", proxy, "n"},
        {"private instance no", "Nyx_PrivateInstance=no\n", priv, "0"},
        {"private instance yes", "Nyx_PrivateInstance=yes\n", priv, "1"},
        {"single-user true", "NyxSingleUserMode=true\n", single, "1"},
        {"single-user on", "NyxSingleUserMode=on\n", single, "0"},
        {"an encoded blank", "server=my%20host\n", server, "my host"},
        {"a server with a tab", "server=my\thost\n", server, "localhost"},
        {"an encoded percent sign is not validated again", "server=100%25\n", server, "100%"},
        {"an organization decoded", "organization=ACME%20Inc\n", org, "ACME Inc"},
        {"an encoded line feed", "organization=evil%0Aserver = x\n", org, "DEFAULT_CUSTOMER"},
        {"an encoded tab", "server=a%09b\n", server, "localhost"},
        {"a scan group of 121 characters", "scanGroup=" + std::string(121, 'g') + "\n", group,
         "DEFAULT"},
        {"a scan group holding ';'", "scanGroup=a;b\n", group, "DEFAULT"},
        {"a destination with a blank", "Nyx_DestinationDirectory=/opt/a b\n", dest, ""},
        {"a value longer than its field", "uri=/" + std::string(600, 'u') + "\n", uri,
         "/msghandler/service"},
        {"temp_dir gets its '/'", "temp_dir=/opt/x\n", defaults, "/opt/x/"},
        {"the template follows temp_dir", "temp_dir=/opt/x\n", tmpl, "/opt/x/wexagent.ini"},
    };
    for (const Case& c : cases) {
        // The cases share the globals, so each run must start again from the defaults. The first
        // case sets port 1234, and the third, whose value is refused, expects 9988 rather than
        // 1234.
        ASSERT_EQ(run(c.text), SET_PARAMS_FROM_FILE) << c.what;
        EXPECT_EQ(c.get(), c.expected) << c.what;
    }
}

// Only the choice of sources is checked, nothing is copied. A certificate path counts only with
// installCertificate on, and the server certificate also needs ServerCustomSSLCertificate: yes
// takes the given path, no takes cert.arm from the default files directory, and leaving it out
// gives none.
TEST_F(ResponseFile, CertificateSources) {
    // The one source that is created. "/opt/x/cert.arm" and "/k/p.kdb" are expected in the slots
    // although the test never makes them, so a missing file does not show until the copy.
    const std::string custom = scratch_.path("server.arm");
    writeFile(custom, "cert\n");
    struct Case {
        const char* what;
        std::string text;
        // An empty string means that the slot has no source and nothing will be copied for it.
        std::string server;
        std::string secret;
    } cases[] = {
        {"no installCertificate", "certificate_path=" + custom + "\n", "", ""},
        {"yes without custom flag or path", "installCertificate=yes\n", "", ""},
        {"custom path",
         "installCertificate=yes\nServerCustomSSLCertificate=yes\ncertificate_path=" + custom +
             "\n",
         custom, ""},
        {"no custom certificate: the default one",
         "installCertificate=yes\nServerCustomSSLCertificate=no\ntemp_dir=/opt/x\n",
         "/opt/x/cert.arm", ""},
        {"a path of none is none", "installCertificate=y\ncertificate_path=none\n", "", ""},
        {"private none", "installCertificate=yes\nprivate_certificate_path=none\n", "", ""},
        {"private path", "installCertificate=yes\nprivate_certificate_path=/k/p.kdb\n", "",
         "/k/p.kdb"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.text), SET_PARAMS_FROM_FILE) << c.what;
        // Slots have to be cleared from run to run as well: the case after the default certificate
        // expects an empty slot where "/opt/x/cert.arm" stood.
        EXPECT_EQ(std::string(inst_srcfiles[SLOT_SERVER_CERT]), c.server) << c.what;
        EXPECT_EQ(std::string(inst_srcfiles[SLOT_PRIVATE_CERT]), c.secret) << c.what;
    }
}

TEST_F(ResponseFile, CertificatesCopiedIntoTheKeyStore) {
    const std::string secret = scratch_.path("agent.kdb");
    writeFile(secret, "private key\n");
    // The source is made readable by everyone, so that the 0600 found on the copy below can only
    // come from the copying itself.
    ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
    writeFile(install_ + "/utilities/default/cert.arm", "server cert\n");
    ASSERT_EQ(run("installCertificate=yes\nServerCustomSSLCertificate=no\n"
                  "private_certificate_path=" +
                  secret + "\n"),
              SET_PARAMS_FROM_FILE);
    // Success is 1 here but 0 from copyAgentFilesNew below; the two conventions must not be mixed
    // up.
    ASSERT_EQ(setFilesToCopy(), 1);
    // The target keeps the source's file name, "agent.kdb", and takes only its directory from the
    // key store. The configuration template differs: its target name is fixed.
    EXPECT_EQ(std::string(inst_destfiles[SLOT_PRIVATE_CERT]), data_ + "/keydb/private/agent.kdb");
    EXPECT_EQ(std::string(inst_destfiles[SLOT_CONF_TEMPLATE]),
              setup_test::Scratch::etc("wexagent.ini"));
    // The test creates no keydb directory of its own, so the copy also depends on the library
    // making the path.
    ASSERT_EQ(copyAgentFilesNew(), 0);
    EXPECT_EQ(readFile(data_ + "/keydb/private/agent.kdb"), "private key\n");
    EXPECT_EQ(readFile(data_ + "/keydb/cert.arm"), "server cert\n");
    // The private key is the owner's alone, whatever its source allowed.
    struct stat st {};
    ASSERT_EQ(::stat((data_ + "/keydb/private/agent.kdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A successful copy removes its source, so the certificates are moved rather than duplicated
    // and no readable private key stays behind.
    EXPECT_FALSE(fs::exists(secret));
    EXPECT_FALSE(fs::exists(install_ + "/utilities/default/cert.arm"));
}

TEST_F(ResponseFile, AFailedCopyKeepsTheSource) {
    const std::string secret = scratch_.path("agent.kdb");
    writeFile(secret, "private key\n");
    ASSERT_EQ(run("installCertificate=yes\nprivate_certificate_path=" + secret + "\n"),
              SET_PARAMS_FROM_FILE);
    ASSERT_EQ(setFilesToCopy(), 1);
    // The key store's place is taken by a file.
    writeFile(data_ + "/keydb", "not a directory\n");
    // With a regular file at "keydb" no directory can exist below it, so the private key has
    // nowhere to go and the copy reports -4.
    EXPECT_EQ(copyAgentFilesNew(), -4);
    // The source may go only after its copy succeeded; removing it here would lose the key
    // altogether.
    EXPECT_TRUE(fs::exists(secret));
}

// A source ending in '/' or naming "." or ".." would be copied onto the key
// store's own directory: refused before anything is copied, source kept.
TEST_F(ResponseFile, CertificateSourcesThatNameNoFileAreRefused) {
    const std::string dir = scratch_.path("certs");
    fs::create_directories(dir + "/sub");
    writeFile(dir + "/sub/agent.kdb", "private key\n");
    struct Case {
        const char* what;
        std::string text;
        // The path as it should still exist afterwards, checked to be a directory. The text above
        // it leaves out installCertificate, which the loop puts in front of every case.
        std::string source;
    } cases[] = {
        {"private ending in /", "private_certificate_path=" + dir + "/sub/\n", dir + "/sub/"},
        {"private ending in ..", "private_certificate_path=" + dir + "/sub/..\n", dir + "/sub/.."},
        {"private ending in .", "private_certificate_path=" + dir + "/sub/.\n", dir + "/sub/."},
        {"server ending in /",
         "ServerCustomSSLCertificate=yes\ncertificate_path=" + dir + "/sub/\n", dir + "/sub/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with a fresh key store, so the check for an empty private directory
        // cannot be upset by an earlier case.
        fs::remove_all(data_);
        fs::create_directories(data_ + "/keydb/private");
        ASSERT_EQ(run("installCertificate=yes\n" + c.text), SET_PARAMS_FROM_FILE);
        // Working out the targets still succeeds for such a source; the refusal comes from the
        // copy step.
        ASSERT_EQ(setFilesToCopy(), 1);
        EXPECT_EQ(copyAgentFilesNew(), -4);
        EXPECT_EQ(readFile(dir + "/sub/agent.kdb"), "private key\n");
        EXPECT_TRUE(fs::is_directory(c.source));
        EXPECT_TRUE(fs::is_empty(data_ + "/keydb/private"));
    }
}

// The directory set-up and the whole-slot targets and copies.
class AgentFileSlots : public ResponseFile {
 protected:
    // The base set-up comes first because it clears the environment variable. The defaults then
    // fill the directories and slots, and the loop empties the source slots again, as otherwise
    // the default files would take part in the copies.
    void SetUp() override {
        ResponseFile::SetUp();
        ASSERT_TRUE(setDefaultInstParams(install_.c_str(), data_.c_str()));
        for (auto& slot : inst_srcfiles) slot[0] = '\0';
    }
    void setSource(int slot, const std::string& path) {
        // snprintf would silently cut a longer path, and the test would then look at the wrong
        // file. The size must stay below the limit to leave room for the closing zero. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_LT(path.size(), kInstTextSize);
        std::snprintf(inst_srcfiles[slot], kInstTextSize, "%s", path.c_str());
    }
};

TEST_F(AgentFileSlots, SetDirectoriesGivesEverySlotItsTarget) {
    // Slot 5 is left without a source to show that an empty source gives an empty target instead
    // of a bare directory.
    for (int slot = 0; slot < kFileSlotCount; ++slot)
        if (slot != 5) setSource(slot, "/src/file" + std::to_string(slot));
    const std::string base = scratch_.path("agent");
    ASSERT_EQ(setDirectories(base.c_str()), 1);
    EXPECT_EQ(std::string(destdir), base + "/");
    EXPECT_EQ(std::string(getAgentFilesPath()), base + "/");
    EXPECT_EQ(std::string(uninstdir), base + "/");
    EXPECT_EQ(std::string(certdir), base + "/keydb/");
    EXPECT_EQ(std::string(privatedir), base + "/keydb/private/");
    // Unlike the other directories, this one is kept without a final '/', so code that appends a
    // file name has to add it.
    EXPECT_EQ(std::string(clientdir), base + "/utilities");
    // Indexed by slot. Slots 0 and 1 get "new_" before the file name, and slot 7 ignores its
    // source's name: "/src/file7" goes to the fixed configuration file.
    const std::string expected[kFileSlotCount] = {
        base + "/new_file0",       base + "/new_file1",
        base + "/keydb/file2",     base + "/file3",
        base + "/file4",           "",  // no source: no target
        base + "/utilities/file6", setup_test::Scratch::etc("wexagent.ini"),
        base + "/utilities/file8", base + "/keydb/private/file9",
        base + "/file10",
    };
    for (int slot = 0; slot < kFileSlotCount; ++slot)
        EXPECT_EQ(std::string(inst_destfiles[slot]), expected[slot]) << "slot " << slot;
    EXPECT_EQ(setMoreAgentFilesTargets(), 1);
    EXPECT_EQ(setMoreParameters(), 0);
    // A directory whose paths below it do not fit.
    const std::string longDir = "/" + std::string(500, 'd');
    // The directory has 501 characters and "/keydb/private/" adds 15 more. The result 0 reports
    // that instead of leaving a cut path in use.
    EXPECT_EQ(setDirectories(longDir.c_str()), 0);
}

TEST_F(AgentFileSlots, CopyAgentFilesCopiesSlotsOneToTenAndStopsAtAFailure) {
    const std::string src = scratch_.path("src");
    fs::create_directories(src);
    // Slot 0 gets a real file too; without one, its missing copy would prove nothing.
    for (const int slot : {0, 1, 2, 6, 9}) {
        writeFile(src + "/f" + std::to_string(slot), "slot " + std::to_string(slot) + "\n");
        ::chmod((src + "/f" + std::to_string(slot)).c_str(), 0644);
        setSource(slot, src + "/f" + std::to_string(slot));
    }
    const std::string base = scratch_.path("agent");
    fs::create_directories(base + "/utilities");
    // Targets are built from the source names, so this must follow the setSource calls, and be
    // repeated whenever a source changes.
    ASSERT_EQ(setDirectories(base.c_str()), 1);
    ASSERT_EQ(copyAgentFiles(), 0);
    EXPECT_FALSE(fs::exists(base + "/new_f0"));  // slot 0 is not copied
    EXPECT_EQ(readFile(base + "/new_f1"), "slot 1\n");
    EXPECT_EQ(readFile(base + "/keydb/f2"), "slot 2\n");
    EXPECT_EQ(readFile(base + "/utilities/f6"), "slot 6\n");
    EXPECT_EQ(readFile(base + "/keydb/private/f9"), "slot 9\n");
    EXPECT_EQ(modeOf(base + "/keydb/private/f9"), 0600u);
    // This copy leaves its sources in place, unlike copyAgentFilesNew, which removes them.
    for (const int slot : {1, 2, 6, 9}) EXPECT_TRUE(fs::exists(src + "/f" + std::to_string(slot)));

    // A missing source, and one naming no file: -4 before the later slots.
    for (const std::string& bad : {src + "/missing", src + "/"}) {
        SCOPED_TRACE(bad);
        // Clears away the f9 copied earlier. Its absence after the failure then shows that the
        // copy stopped at slot 4 and never reached slot 9.
        fs::remove_all(base + "/keydb");
        setSource(4, bad);
        ASSERT_EQ(setDirectories(base.c_str()), 1);
        EXPECT_EQ(copyAgentFiles(), -4);
        EXPECT_FALSE(fs::exists(base + "/keydb/private/f9"));
    }
}

TEST_F(AgentFileSlots, CopyAgentIniFileReplacesTheConfigurationFile) {
    const std::string ini = setup_test::Scratch::etc("wexagent.ini");
    EXPECT_EQ(copyAgentIniFile(), -4);  // no template source
    writeFile(scratch_.path("template.ini"), "agent_version = 9\n");
    setSource(SLOT_CONF_TEMPLATE, scratch_.path("template.ini"));
    writeFile(ini, "old\n");
    // setDirectories is not called in this test: the configuration file's place is fixed and needs
    // no base directory.
    ASSERT_EQ(copyAgentIniFile(), 0);
    EXPECT_EQ(readFile(ini), "agent_version = 9\n");
    EXPECT_TRUE(fs::exists(scratch_.path("template.ini")));
    setSource(SLOT_CONF_TEMPLATE, scratch_.path("missing.ini"));
    EXPECT_EQ(copyAgentIniFile(), -4);
    // A failed copy must leave the working configuration as it was, so a missing source has to be
    // noticed before the target is emptied.
    EXPECT_EQ(readFile(ini), "agent_version = 9\n");
}

TEST_F(ResponseFile, PathsThatDoNotFitAreRefused) {
    // 506 characters, then a '/' and the 18 of "utilities/default/", make 525.
    const std::string longDir = "/" + std::string(505, 'd');
    // "<install dir>utilities/default/" would be cut.
    EXPECT_EQ(setParametersNew(longDir.c_str(), data_.c_str(), ""), SET_PARAMS_FAILED);
    // A certificate file name that no longer fits below the key store.
    const std::string name = "/c/" + std::string(500, 'n');
    // The source path alone, 503 characters, is still accepted. Only the target fails, where the
    // 500-character name follows the longer key store directory.
    ASSERT_EQ(run("installCertificate=yes\nprivate_certificate_path=" + name + "\n"),
              SET_PARAMS_FROM_FILE);
    EXPECT_EQ(setFilesToCopy(), 0);
}

}  // namespace
