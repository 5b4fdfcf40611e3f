// Opening a command's key database: kinds, password sources, creation in
// target mode, stash files, and the release of a command without its
// normal end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcertreqcmd.h"
#include "keytool/qorcmd.h"
#include "keytool_test_support.h"

namespace {

using keytool_test::CapturedStdout;
using keytool_test::CapturedStreams;
using keytool_test::KeyToolTest;
using keytool_test::Opened;
using keytool_test::StdinFrom;
using wex::keytool::QORCAPICMDException;
using wex::keytool::QorCapiTokenizer;
using wex::keytool::QorCmd;

// Opens key databases the way a command does and checks the code, details, handle, name and
// password that come back. open puts a program name, an object and an action in front of the
// option words, calls keytool_test::openDatabase with the shared cmd_ and remembers each handle
// that is not zero. TearDown closes those handles before the base class does its own clean-up, so
// a test need not close anything. The last test leaves databases aside and follows the output of a
// command that ends normally or throws.
class OpenDb : public KeyToolTest {
 protected:
    // words is a copy, so the three words put in front do not reach the caller's table. target
    // chooses between the options for a source (-db, -pw) and those for a target (-target,
    // -target_pw).
    Opened open(std::vector<std::string> words, bool target = false) {
        words.insert(words.begin(), {"qor7capicmd", "-cert", "-x"});
        Opened result = keytool_test::openDatabase(cmd_, words, target, false);
        // A zero handle is not always a failure: a PKCS#12 file gives code 0 with handle 0, and
        // then there is nothing to close.
        if (result.handle != 0) handles_.push_back(result.handle);
        return result;
    }
    void TearDown() override {
        for (uint32_t h : handles_) (void)QORKM_CloseKeyDb(h);
        KeyToolTest::TearDown();
    }
    std::string makeDb(const std::string& file, const char* password) {
        return keytool_test::makeDatabase(dir_.path(file), password);
    }

    QorCmd cmd_;
    std::vector<uint32_t> handles_;
};

// Covers how the kind of store is chosen and which option is reported as missing. -type outweighs
// the file name, as "k.kdb" with PKCS12 is treated as PKCS#12, and a CSP or token without
// -tokenlabel ends with 206.
TEST_F(OpenDb, KindsAndRequiredOptions) {
    struct Case {
        std::vector<std::string> words;
        bool target;
        int code;
        std::string details;
        bool cms;
        const char* what;
    } cases[] = {
        {{"-db"}, false, 206, "-db", false, "-db without value"},
        {{"-target"}, true, 206, "-target", false, "-target without value"},
        {{}, false, 206, "-db", false, "no database at all"},
        {{}, true, 206, "-target", false, "no target at all"},
        {{"-db", "k.kdb", "-type", "jks"}, false, 210, "jks", false, "unknown kind word"},
        {{"-db", "k.kdb", "-type", "PKCS12", "-pw", "p"}, false, 0, "", false,
         "kind word in any case"},
        {{"-db", "a.p12.bak", "-pw", "p"}, false, 0, "", false, ".p12 anywhere in the name"},
        {{"-db", "mail.eml", "-pw", "p"}, false, 0, "", false, "PKCS#7 by name"},
        {{"-db", "MSCertificateStore"}, false, 206, "-tokenlabel", false, "CSP needs a label"},
        {{"-db", "csp", "-tokenlabel", "t"}, false, QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT,
         "csp", false, "no CSP store here"},
        {{"-db", "x", "-type", "csp", "-tokenlabel", "t"}, false,
         QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT, "csp", false, "CSP by kind word"},
        {{"-crypto", "module.so"}, false, 206, "-tokenlabel", false, "token needs a label"},
        {{"-crypto"}, false, 206, "-crypto", false, "-crypto without value"},
        {{"-crypto", "/nonexistent/module.so", "-tokenlabel", "t", "-pw", "1"}, false,
         QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED, "pkcs11", false, "module not loaded"},
        {{"-crypto", "QOR_MS_CERTIFICATE_STORE", "-tokenlabel", "t"}, false,
         QORKM_ERR_CRYPTOGRAPHIC_TOKEN_NOT_SUPPORT, "csp", false, "CSP through -crypto"},
    };
    for (const Case& c : cases) {
        const Opened o = open(c.words, c.target);
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.details, c.details) << c.what;
        EXPECT_EQ(o.cms, c.cms) << c.what;
        // No row ends with an open handle, not even those with code 0: their files do not exist,
        // and for these kinds that is not an error at this stage.
        EXPECT_EQ(o.handle, 0u) << c.what;
    }
}

TEST_F(OpenDb, SourceAndTargetDatabases) {
    const std::string missing = dir_.path("missing.kdb");
    // A missing source is an error and is not created, in contrast to a missing target below.
    Opened o = open({"-db", missing});
    EXPECT_EQ(o.code, QORKM_ERR_KEYDB_NOT_EXIST);
    EXPECT_EQ(o.details, missing);

    o = open({"-target", missing}, true);
    EXPECT_EQ(o.code, 206) << "a new target needs a password";
    EXPECT_EQ(o.details, "-target_pw");
    // The password is asked for before anything is written, so the refused call leaves no file.
    EXPECT_FALSE(std::filesystem::exists(missing));

    // With a password the same missing path is now created and opened, and the "Creating:" line
    // tells the user so. ASSERT is used because the checks that follow describe an open database.
    o = open({"-target", missing, "-target_pw", "New-pw1"}, true);
    ASSERT_EQ(o.code, 0) << o.details;
    EXPECT_EQ(o.out, "Creating:" + missing + "\n");
    EXPECT_NE(o.handle, 0u);
    EXPECT_TRUE(o.cms);
    EXPECT_EQ(o.name, missing);
    EXPECT_EQ(o.password, "New-pw1");

    const std::string existing = makeDb("existing.kdb", "Secret1");
    // With a wrong password the details name the database file, not the option.
    o = open({"-db", existing, "-pw", "wrong"});
    EXPECT_EQ(o.code, QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(o.details, existing);
    // The empty output in this case is the proof that the existing file was opened and not made
    // anew.
    o = open({"-target", existing, "-target_pw", "Secret1"}, true);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "") << "an existing target is opened";
    EXPECT_EQ(o.password, "Secret1");

    const std::string p12 = dir_.path("new.p12");
    o = open({"-target", p12, "-target_type", "pkcs12"}, true);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "Creating:" + p12 + "\n");
    EXPECT_EQ(o.handle, 0u) << "the command writes a PKCS#12 target itself";
    EXPECT_FALSE(o.cms);
}

// Both ways to a typed password end with "Secret1", with the line end removed even when it is
// "\r\n". The prompts differ: a password asked for with "-" is followed by a line end, the one for
// a database given without a password option is not.
TEST_F(OpenDb, PasswordSources) {
    const std::string db = makeDb("typed.kdb", "Secret1");
    const std::string promptFile = dir_.path("stdout.txt");
    struct Case {
        std::vector<std::string> words;
        std::string input;
        bool target;
        std::string prompt;
        const char* what;
    } cases[] = {
        {{"-db", db, "-pw", "-"}, "Secret1\r\n", false,
         "A password is required to access this key database\nPlease enter a password: \n",
         "-pw - reads a line"},
        {{"-target", db, "-target_pw", "-"}, "Secret1\n", true,
         "A password is required to access the target key database\nPlease enter a password: \n",
         "the target's prompt"},
        {{"-db", db}, "Secret1\n", false,
         "A password is required to access this key database\nPlease enter a password: ",
         "a database that needs one prompts"},
    };
    for (const Case& c : cases) {
        // Standard input and output must both be redirected before open runs, since it prompts and
        // reads within that one call.
        const StdinFrom input(c.input);
        CapturedStdout stdoutFile(promptFile);
        const Opened o = open(c.words, c.target);
        EXPECT_EQ(stdoutFile.text(), c.prompt) << c.what;
        EXPECT_EQ(o.code, 0) << c.what << ": " << o.details;
        EXPECT_EQ(o.password, "Secret1") << c.what;
    }
}

TEST_F(OpenDb, StashedPasswords) {
    const std::string db = makeDb("stashed.kdb", "Stashed-9");
    // The stash file stands beside the database with the suffix replaced: stashed.kdb gives
    // stashed.sth.
    ASSERT_EQ(QORKM_StashKeyDbPwd(db.c_str(), "Stashed-9"), QORKM_OK);
    Opened o = open({"-db", db, "-stashed"});
    EXPECT_EQ(o.code, 0) << o.details;
    EXPECT_EQ(o.password, "Stashed-9");

    const std::string stash = dir_.path("stashed.sth");
    std::vector<uint8_t> block = qorvex_test::readBytes(stash);
    ASSERT_EQ(block.size(), 129u);
    // The 71 added zero bytes bring the file from 129 to 200 bytes, and the password must still be
    // read from its start.
    block.resize(200, 0x00);
    qorvex_test::writeBytes(stash, block);
    o = open({"-db", db, "-stashed"});
    EXPECT_EQ(o.code, 0) << "a longer file is read: " << o.details;

    // One byte short of 129 makes the stash file unusable, and the report names the step
    // "recoverstash" instead of a file.
    block.resize(128);
    qorvex_test::writeBytes(stash, block);
    o = open({"-db", db, "-stashed"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.details, "recoverstash");

    // Each byte becomes 'a' when the mask is applied again, so the unmasked block holds no zero
    // byte that would end the password. The result must then stop after QORKM_STASH_PASSWORD_MAX
    // characters.
    std::vector<uint8_t> noZero(129, 'a' ^ QOR_STASH_MASK);
    qorvex_test::writeBytes(stash, noZero);
    // Takes the path of the database, not of the stash file. The caller owns the returned text and
    // releases it with qor_free.
    char* password = QorCmd::recoverStashedPassword(db);
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(std::string(password), std::string(QORKM_STASH_PASSWORD_MAX, 'a'))
        << "a block without a zero byte is bounded";
    qor_free(password);
}

// Only a short suffix of the file name itself is replaced: "a.b.c" gives "a.b.sth", but
// "key.longext" keeps its ending and gets .sth added. The dot in "dir.x/key" belongs to the
// directory and is left alone.
TEST_F(OpenDb, StashFileNames) {
    struct Case {
        const char* db;
        const char* stash;
    } cases[] = {{"key.kdb", "key.sth"},     {"key", "key.sth"},
                 {"a.b.c", "a.b.sth"},       {"dir.x/key", "dir.x/key.sth"},
                 {"key.longext", "key.longext.sth"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(QorCmd::stashFileName(c.db), c.stash) << c.db;
}

// A request command that fails is released without its "done".
class FailingRequest : public wex::keytool::QorCertReqCmd {
 public:
    explicit FailingRequest(bool fail) : fail_(fail) {}
    // Does no work of its own, so whatever is printed comes from the base class or from
    // runCommand.
    void execute(QorCapiTokenizer&) override {
        if (fail_) QORCAPICMD_THROW(206, 0, "-label");
    }

 private:
    bool fail_;
};

TEST_F(OpenDb, RequestCommandsSayDoneOnlyAfterANormalEnd) {
    const char* argv[] = {"qor7capicmd", "-certreq", "-x"};
    for (const bool fail : {false, true}) {
        QorCapiTokenizer tokenizer(3, argv);
        // Declared outside the try block so that it outlives the command. The command is destroyed
        // when the block is left, normally or by the exception, and what it prints then is still
        // captured.
        CapturedStreams captured;
        try {
            const auto command = std::make_unique<FailingRequest>(fail);
            wex::keytool::runCommand(*command, tokenizer);
        } catch (const QORCAPICMDException&) {
        }
        EXPECT_EQ(captured.out(), fail ? "" : "done\n") << fail;
    }
}

}  // namespace
