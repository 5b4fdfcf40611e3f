// Response-file parameters: defaults, renamed keys, typed values and their
// refusals, decoding, and the certificates copied into the key store.
#include <stdlib.h>
#include <sys/stat.h>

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

class ResponseFile : public testing::Test {
 protected:
    void SetUp() override { ::unsetenv("SARN_RESPONSE_FILE_PATH"); }
    void TearDown() override { ::unsetenv("SARN_RESPONSE_FILE_PATH"); }

    int run(const std::string& text) {
        writeFile(response_, text);
        return setParametersNew(install_.c_str(), data_.c_str(), response_.c_str());
    }

    setup_test::Scratch scratch_{"inst_params"};
    std::string install_ = scratch_.path("inst");
    std::string data_ = scratch_.path("data");
    std::string response_ = scratch_.path("response.txt");
};

TEST_F(ResponseFile, DefaultsWithoutAnyResponseFile) {
    ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_DEFAULTS);
    const InstallParameters& p = inst_params;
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
    EXPECT_EQ(std::string(inst_srcfiles[SLOT_LOG_PROPERTIES]),
              install_ + "/utilities/default/wexlog.properties");
    EXPECT_EQ(std::string(inst_srcfiles[SLOT_CONF_TEMPLATE]),
              install_ + "/utilities/default/wexagent.ini");
    EXPECT_EQ(std::string(certdir), data_ + "/keydb/");
    EXPECT_EQ(std::string(privatedir), data_ + "/keydb/private/");
}

TEST_F(ResponseFile, WhichFileIsRead) {
    // The fixed file is read when no argument and no variable name one.
    writeFile(setup_test::Scratch::etc("response_file.txt"), "port=1111\n");
    ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_FROM_FILE);
    EXPECT_EQ(inst_params.port, 1111);
    writeFile(response_, "port=2222\n");
    ::setenv("SARN_RESPONSE_FILE_PATH", response_.c_str(), 1);
    ASSERT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_FROM_FILE);
    EXPECT_EQ(inst_params.port, 2222);
    // A variable naming a missing file fails even though the fixed file exists.
    ::setenv("SARN_RESPONSE_FILE_PATH", scratch_.path("missing").c_str(), 1);
    EXPECT_EQ(setParametersNew(install_.c_str(), data_.c_str(), ""), SET_PARAMS_FAILED);
}

TEST_F(ResponseFile, ValuesAndRefusals) {
    using Get = std::function<std::string()>;
    const Get port = [] { return std::to_string(inst_params.port); };
    const Get secure = [] { return std::to_string(inst_params.securePort); };
    const Get level = [] { return std::to_string(inst_params.securityLevel); };
    const Get server = [] { return std::string(inst_params.server); };
    const Get org = [] { return std::string(inst_params.organization); };
    const Get proxy = [] { return std::string(inst_params.useProxy); };
    const Get priv = [] { return std::to_string(inst_params.nyxPrivateInstance); };
    const Get single = [] { return std::to_string(inst_params.nyxSingleUserMode); };
    const Get group = [] { return std::string(inst_params.scanGroup); };
    const Get defaults = [] { return std::string(inst_params.defaultFilesDir); };
    const Get tmpl = [] { return std::string(inst_srcfiles[SLOT_CONF_TEMPLATE]); };
    const Get dest = [] { return std::string(inst_params.nyxDestinationDir); };
    const Get uri = [] { return std::string(inst_params.uri); };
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
        ASSERT_EQ(run(c.text), SET_PARAMS_FROM_FILE) << c.what;
        EXPECT_EQ(c.get(), c.expected) << c.what;
    }
}

TEST_F(ResponseFile, CertificateSources) {
    const std::string custom = scratch_.path("server.arm");
    writeFile(custom, "cert\n");
    struct Case {
        const char* what;
        std::string text;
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
        EXPECT_EQ(std::string(inst_srcfiles[SLOT_SERVER_CERT]), c.server) << c.what;
        EXPECT_EQ(std::string(inst_srcfiles[SLOT_PRIVATE_CERT]), c.secret) << c.what;
    }
}

TEST_F(ResponseFile, CertificatesCopiedIntoTheKeyStore) {
    const std::string secret = scratch_.path("agent.kdb");
    writeFile(secret, "private key\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
    writeFile(install_ + "/utilities/default/cert.arm", "server cert\n");
    ASSERT_EQ(run("installCertificate=yes\nServerCustomSSLCertificate=no\n"
                  "private_certificate_path=" +
                  secret + "\n"),
              SET_PARAMS_FROM_FILE);
    ASSERT_EQ(setFilesToCopy(), 1);
    EXPECT_EQ(std::string(inst_destfiles[SLOT_PRIVATE_CERT]), data_ + "/keydb/private/agent.kdb");
    EXPECT_EQ(std::string(inst_destfiles[SLOT_CONF_TEMPLATE]),
              setup_test::Scratch::etc("wexagent.ini"));
    ASSERT_EQ(copyAgentFilesNew(), 0);
    EXPECT_EQ(readFile(data_ + "/keydb/private/agent.kdb"), "private key\n");
    EXPECT_EQ(readFile(data_ + "/keydb/cert.arm"), "server cert\n");
    // The private key is the owner's alone, whatever its source allowed.
    struct stat st {};
    ASSERT_EQ(::stat((data_ + "/keydb/private/agent.kdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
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
    EXPECT_EQ(copyAgentFilesNew(), -4);
    EXPECT_TRUE(fs::exists(secret));
}

TEST_F(ResponseFile, PathsThatDoNotFitAreRefused) {
    const std::string longDir = "/" + std::string(505, 'd');
    // "<install dir>utilities/default/" would be cut.
    EXPECT_EQ(setParametersNew(longDir.c_str(), data_.c_str(), ""), SET_PARAMS_FAILED);
    // A certificate file name that no longer fits below the key store.
    const std::string name = "/c/" + std::string(500, 'n');
    ASSERT_EQ(run("installCertificate=yes\nprivate_certificate_path=" + name + "\n"),
              SET_PARAMS_FROM_FILE);
    EXPECT_EQ(setFilesToCopy(), 0);
}

}  // namespace
