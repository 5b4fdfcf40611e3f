// A PKCS#11 token of the test module (its configuration and token in the
// test tree) opened as a command's database: right and wrong PIN, no PIN,
// an unknown label, and a secondary database whose password is typed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcmd.h"
#include "keytool_process_support.h"
#include "keytool_test_support.h"
#include "km_labels.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::quoted;
using keytool_test::runCommandLine;
using keytool_test::StdinFrom;
using wex::keytool::QorCmd;

constexpr char kLabel[] = "keytool-test";
constexpr char kPin[] = "1234";

class Token : public KeyToolTest {
 protected:
    static void SetUpTestSuite() {
        KeyToolTest::SetUpTestSuite();
        ASSERT_TRUE(std::filesystem::exists(KEYTOOL_SOFTHSM_MODULE))
            << "the PKCS#11 test module is missing: " << KEYTOOL_SOFTHSM_MODULE;
        ASSERT_TRUE(std::filesystem::exists(KEYTOOL_SOFTHSM_UTIL))
            << "the token tool is missing: " << KEYTOOL_SOFTHSM_UTIL;
        home_ = new qorvex_test::ScratchDir("softhsm");
        const std::string tokens = home_->path("tokens");
        std::filesystem::create_directories(tokens);
        const std::string conf = home_->path("softhsm2.conf");
        keytool_test::writeText(conf, "directories.tokendir = " + tokens +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // The module reads its configuration from here, in this process too.
        ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        const std::string init = std::string(KEYTOOL_SOFTHSM_UTIL) +
                                 " --init-token --free --label " + kLabel + " --pin " + kPin +
                                 " --so-pin 5678 > /dev/null";
        ASSERT_EQ(runCommandLine(init), 0) << init;
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    keytool_test::Opened open(std::vector<std::string> options) {
        std::vector<std::string> words{"qor7capicmd", "-cert", "-list", "-crypto",
                                       KEYTOOL_SOFTHSM_MODULE};
        words.insert(words.end(), options.begin(), options.end());
        QorCmd command;
        keytool_test::Opened result = keytool_test::openDatabase(command, words, false, false);
        if (result.code == 0) {
            EXPECT_FALSE(result.cms);
            EXPECT_EQ(result.name, KEYTOOL_SOFTHSM_MODULE);
        }
        if (result.handle != 0) {
            EXPECT_EQ(QORKM_CloseKeyDb(result.handle), QORKM_OK);
        }
        return result;
    }

    static qorvex_test::ScratchDir* home_;
};
qorvex_test::ScratchDir* Token::home_ = nullptr;

TEST_F(Token, Logins) {
    struct Case {
        std::vector<std::string> options;
        int code;
        std::string details;
        const char* what;
    } cases[] = {
        {{"-tokenlabel", kLabel, "-pw", kPin}, 0, "", "right PIN"},
        {{"-tokenlabel", kLabel, "-pw", "9999"}, QORKM_ERR_DATABASE_INVALID_PASSWORD, "pkcs11",
         "wrong PIN"},
        {{"-tokenlabel", kLabel}, QORKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_REQUIRED, "pkcs11",
         "no PIN"},
        {{"-tokenlabel", "no-such-token", "-pw", kPin},
         QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST, "pkcs11", "unknown label"},
        {{"-pw", kPin}, 206, "-tokenlabel", "no -tokenlabel"},
    };
    for (const Case& c : cases) {
        const auto o = open(c.options);
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.details, c.details) << c.what;
        EXPECT_EQ(o.handle != 0, c.code == 0) << c.what;
    }
}

TEST_F(Token, SecondaryDatabaseWithTypedPassword) {
    const std::string secondary = dir_.path("secondary.kdb");
    uint32_t h = 0;
    ASSERT_EQ(QORKM_CreateNewKeyDb(secondary.c_str(), "Second-2", 0, &h), QORKM_OK);
    ASSERT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);
    {
        const StdinFrom typed("Second-2\n");
        const auto o = open({"-tokenlabel", kLabel, "-pw", kPin, "-secondarydb", secondary,
                               "-secondarydbpw", "-"});
        EXPECT_EQ(o.code, 0) << "'-' reads the password from input: " << o.details;
    }
    const auto wrong = open({"-tokenlabel", kLabel, "-pw", kPin, "-secondarydb", secondary,
                               "-secondarydbpw", "wrong"});
    EXPECT_EQ(wrong.code, QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(wrong.details, secondary);
}

TEST_F(Token, ListAndPinChange) {
    const keytool_test::ToolRun list =
        keytool_test::runTool({"-keydb", "-list", "-crypto", KEYTOOL_SOFTHSM_MODULE});
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_NE(list.out.find(std::string(KEYTOOL_SOFTHSM_MODULE) + " providers/tokens:\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find(std::string("\t") + kLabel + "\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\t\n"), std::string::npos) << "the free slot's empty label\n"
                                                       << list.out;

    const auto change = [](const char* from, const char* to) {
        // The expiry is checked, and a token is given none.
        return keytool_test::runTool({"-keydb", "-changepw", "-crypto", KEYTOOL_SOFTHSM_MODULE,
                                      "-tokenlabel", kLabel, "-pw", from, "-new_pw", to,
                                      "-expire", "30"});
    };
    ASSERT_EQ(change(kPin, "4321").code, 0);
    EXPECT_EQ(open({"-tokenlabel", kLabel, "-pw", "4321"}).code, 0);
    EXPECT_EQ(open({"-tokenlabel", kLabel, "-pw", kPin}).code,
              QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(change("9999", kPin).code, QORKM_ERR_DATABASE_INVALID_PASSWORD);
    ASSERT_EQ(change("4321", kPin).code, 0);
    EXPECT_EQ(open({"-tokenlabel", kLabel, "-pw", kPin}).code, 0);
}

// Entries and requests of a token live in its secondary database; a
// token target takes an export as a database does.
TEST_F(Token, EntriesAndRequestsInTheSecondaryDatabase) {
    const std::string secondary =
        keytool_test::makeDatabase(dir_.path("secondary.kdb"), "Second-2");
    const std::string db = keytool_test::makeDatabase(dir_.path("k.kdb"), "Secret1");
    const auto onToken = [&](const char* object, const char* action,
                             std::vector<std::string> words) {
        words.insert(words.begin(), {object, action, "-crypto", KEYTOOL_SOFTHSM_MODULE,
                                     "-tokenlabel", kLabel, "-pw", kPin, "-secondarydb",
                                     secondary, "-secondarydbpw", "Second-2"});
        return keytool_test::runTool(words);
    };
    keytool_test::ToolRun r =
        onToken("-cert", "-create", {"-label", "tk", "-dn", "CN=tk", "-size", "1024"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-certreq", "-create",
                {"-label", "tr", "-dn", "CN=tr", "-file", dir_.path("tr.csr"), "-size", "1024"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = keytool_test::runTool({"-cert", "-create", "-db", db, "-pw", "Secret1", "-label", "ca",
                               "-dn", "CN=ca", "-size", "1024", "-ca", "true"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = keytool_test::runTool({"-cert", "-sign", "-db", db, "-pw", "Secret1", "-label", "ca",
                               "-file", dir_.path("tr.csr"), "-target", dir_.path("tr.pem")});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-cert", "-receive", {"-file", dir_.path("tr.pem")});
    ASSERT_EQ(r.code, 0) << r.out;

    r = keytool_test::runTool({"-cert", "-export", "-db", db, "-pw", "Secret1", "-label", "ca",
                               "-crypto", KEYTOOL_SOFTHSM_MODULE, "-tokenlabel", kLabel,
                               "-target_pw", kPin, "-secondarydb", secondary, "-secondarydbpw",
                               "Second-2"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-cert", "-list", {});
    EXPECT_EQ(r.code, 0);
    for (const char* line : {"-!\ttk\n", "-\ttr\n", "-!\tca\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    uint32_t h = 0;
    ASSERT_EQ(QORKM_OpenKeyDb(secondary.c_str(), "Second-2", &h), QORKM_OK);
    EXPECT_EQ(qorvex_test::labelsOf(h), (std::vector<std::string>{"tk", "tr", "ca"}));
    EXPECT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);

    r = onToken("-cert", "-import", {"-target", dir_.path("t.kdb"), "-target_pw", "Secret1"});
    EXPECT_EQ(r.code, 230) << "a token is no source of an import\n" << r.out;
}

}  // namespace
