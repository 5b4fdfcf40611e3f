// The -keydb commands: creation and its names, password changes, expiry,
// deletion, stashing, listing and conversion, and their refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keytool_test_support.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::runTool;
using keytool_test::StdinFrom;
using keytool_test::ToolRun;

// Runs whole -keydb command lines in this process and then checks their effect independently, by
// opening the databases through the QORKM library or looking for files in the scratch directory.
// run expands the @ shorthand and passes the words to runTool; opens shows which password a file
// now accepts. Tests build their starting state with makeDb or an earlier command, and use ASSERT
// where later steps depend on it. Files carry over from one command to the next within a test, so
// the order of the commands matters.
class KeyDb : public KeyToolTest {
 protected:
    // A word starting with @ becomes a path in the scratch directory: @old.kdb turns into
    // dir_.path("old.kdb"). The words are taken by value, so the caller's table keeps the short
    // form for its messages.
    ToolRun run(std::vector<std::string> words) {
        for (std::string& w : words)
            if (w.rfind("@", 0) == 0) w = dir_.path(w.substr(1));
        return runTool(words);
    }
    std::string makeDb(const std::string& file, const char* password) {
        return keytool_test::makeDatabase(dir_.path(file), password);
    }
    // Opens with the password: 0, or the library's code.
    static int opens(const std::string& path, const char* password) {
        uint32_t h = 0;
        const int rc = QORKM_OpenKeyDb(path.c_str(), password, &h);
        // Closed at once, so no open handle is left when the next command works on the file.
        if (rc == QORKM_OK) (void)QORKM_CloseKeyDb(h);
        return rc;
    }
    bool exists(const std::string& file) const {
        return std::filesystem::exists(dir_.path(file));
    }
};

// The cases share the three files made here, so no refusal may change them; the checks after the
// loop cover that.
TEST_F(KeyDb, Refusals) {
    makeDb("old.kdb", "Secret1");
    makeDb("x.kdb", "Secret1");
    // This text is not a valid PKCS#12 file, so the "DB must be CMS type" refusals cannot depend
    // on opening it. It also shows later whether the file was overwritten.
    keytool_test::writeFile(dir_.path("old.p12"), "not replaced");
    struct Case {
        std::vector<std::string> words;
        // For -expire, text that is not a number (3d) or a missing value gives 231 on create, and
        // a refused number gives 217. 10001 is just above the accepted 10000, and 000001 is
        // refused although its value would be 1, so the written form counts too.
        int code;
        // The text expected after "Details: ", with a leading @ expanded as in run. Empty means
        // that no Details line may appear. For -db @old the expected text is @old.kdb, because the
        // message names the file with its added extension.
        std::string details;
    } cases[] = {
        {{"-keydb", "-create"}, 206, "-db"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-type", "CMS"}, 230, "CMS"},
        {{"-keydb", "-create", "-db", "@n"}, 206, "-pw"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "-stash"}, 206, "-pw"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-expire", "3d"}, 231, "3d"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-expire"}, 231, ""},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-expire", "10001"}, 217, "10001"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-expire", "000001"}, 217,
         "000001"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-expire", "-3"}, 217, "-3"},
        {{"-keydb", "-create", "-db", "@n", "-pw", "Secret1", "-strong"}, 215, ""},
        {{"-keydb", "-create", "-db", "@old", "-pw", "Secret1"}, 9, "@old.kdb"},
        {{"-keydb", "-create", "-db", "@old", "-type", "pkcs12", "-pw", "Secret1"}, 9,
         "@old.p12"},
        {{"-keydb", "-changepw", "-db", "@old.kdb", "-pw", "Secret1"}, 206, "-new_pw"},
        {{"-keydb", "-changepw", "-db", "@old.kdb", "-pw", "Secret1", "-new_pw"}, 206,
         "-new_pw"},
        {{"-keydb", "-changepw", "-new_pw", "Other2"}, 206, "-db"},
        {{"-keydb", "-changepw", "-crypto", "m.so", "-new_pw", "Other2"}, 206, "-tokenlabel"},
        {{"-keydb", "-changepw", "-db", "@old.kdb", "-pw", "Secret1", "-new_pw", "Other2",
          "-expire", "3d"},
         231, "3d"},
        {{"-keydb", "-changepw", "-db", "@old.kdb", "-pw", "Wrong1", "-new_pw", "Other2"}, 16, ""},
        {{"-keydb", "-delete"}, 206, "-db"},
        {{"-keydb", "-stashpw"}, 206, "-db"},
        {{"-keydb", "-delete", "-db", "@old.p12", "-pw", "x"}, 1, "DB must be CMS type"},
        {{"-keydb", "-stashpw", "-db", "@old.p12", "-pw", "x"}, 1, "DB must be CMS type"},
        {{"-keydb", "-delete", "-db", "@gone.kdb", "-pw", "x"}, 101, "@gone.kdb"},
        {{"-keydb", "-expiry"}, 206, "-db"},
        {{"-keydb", "-expiry", "-db", "@gone.kdb", "-pw", "x"}, 101, "@gone.kdb"},
        {{"-keydb", "-expiry", "-db", "@old.kdb", "-pw", "Wrong1"}, 16, "@old.kdb"},
        {{"-keydb", "-convert", "-db", "@old.kdb", "-pw", "Secret1"}, 206, "-new_db"},
        {{"-keydb", "-convert", "-new_db", "@c.kdb"}, 206, "-db"},
        {{"-keydb", "-convert", "-db", "@old.p12", "-pw", "x", "-new_db", "@c.kdb"}, 1,
         "DB must be CMS type"},
        {{"-keydb", "-convert", "-db", "@old.kdb", "-pw", "Secret1", "-new_db", "@x.kdb"}, 9, ""},
        {{"-keydb", "-list", "-crypto", "csp"}, 141, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += w + " ";
        const ToolRun r = run(c.words);
        EXPECT_EQ(r.code, c.code) << line << "\n" << r.out << r.err;
        const std::string details =
            c.details.rfind("@", 0) == 0 ? dir_.path(c.details.substr(1)) : c.details;
        // The expected text includes the line end, so details that merely begin with it do not
        // pass.
        if (details.empty())
            EXPECT_EQ(r.out.find("Details:"), std::string::npos) << line << "\n" << r.out;
        else
            EXPECT_NE(r.out.find("Details: " + details + "\n"), std::string::npos)
                << line << "\n" << r.out;
    }
    // The refused create cases that name @n would have made this file, so its absence covers them
    // together.
    EXPECT_FALSE(exists("n.kdb"));
    EXPECT_EQ(keytool_test::readFile(dir_.path("old.p12")), "not replaced");
    // Still the first password, after refused attempts to create over the file and to change its
    // password.
    EXPECT_EQ(opens(dir_.path("old.kdb"), "Secret1"), QORKM_OK);
    EXPECT_EQ(opens(dir_.path("x.kdb"), "Secret1"), QORKM_OK) << "convert keeps a database it did not create";
}

TEST_F(KeyDb, CreateNames) {
    // The dot in the directory name must not pass for a file extension: x.d/keys still becomes
    // x.d/keys.kdb.
    std::filesystem::create_directories(dir_.path("x.d"));
    // A name without an extension gets .kdb or .p12 according to its type, while one that has an
    // extension, such as keys.db, is kept as it is.
    const struct {
        std::string db;
        std::string type;
        std::string made;
    } cases[] = {
        {"keys", "cms", "keys.kdb"},
        {"x.d/keys", "cms", "x.d/keys.kdb"},
        {"keys.db", "cms", "keys.db"},
        {"out", "pkcs12", "out.p12"},
    };
    for (const auto& c : cases) {
        const ToolRun r = run({"-keydb", "-create", "-db", "@" + c.db, "-type", c.type, "-pw",
                               "Secret1"});
        EXPECT_EQ(r.code, 0) << c.db << r.out;
        EXPECT_TRUE(exists(c.made)) << c.db;
        struct stat st {};
        ASSERT_EQ(::stat(dir_.path(c.made).c_str(), &st), 0);
        // Exactly read and write for the owner; the mask removes the file type bits before the
        // comparison.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.made;
    }
    EXPECT_EQ(opens(dir_.path("keys.kdb"), "Secret1"), QORKM_OK);
}

TEST_F(KeyDb, CreateReplacesOnlyWithForce) {
    // Without -f the same situation is refused with code 9, as the Refusals table shows.
    keytool_test::writeFile(dir_.path("old.p12"), "old");
    EXPECT_EQ(run({"-keydb", "-create", "-db", "@old.p12", "-type", "pkcs12", "-pw", "Secret1",
                   "-f"})
                  .code,
              0);
    EXPECT_NE(keytool_test::readFile(dir_.path("old.p12")), "old");
    makeDb("old.kdb", "Secret1");
    EXPECT_EQ(run({"-keydb", "-create", "-db", "@old.kdb", "-pw", "Other2", "-f"}).code, 0);
    // Opening with Other2 shows that a new database was made; the one it replaced had Secret1.
    EXPECT_EQ(opens(dir_.path("old.kdb"), "Other2"), QORKM_OK);
    // Force on a name that holds nothing yet is no failure.
    EXPECT_EQ(run({"-keydb", "-create", "-db", "@new.kdb", "-pw", "Other2", "-f"}).code, 0);
}

TEST_F(KeyDb, ExpiryAndUnusedOptions) {
    ASSERT_EQ(run({"-keydb", "-create", "-db", "@zero", "-pw", "Secret1", "-expire", "0"}).code,
              0);
    ToolRun r = run({"-keydb", "-expiry", "-db", "@zero.kdb", "-pw", "Secret1"});
    EXPECT_EQ(r.code, 0);
    // A database without expiry prints a plain 0 in place of a date.
    EXPECT_EQ(r.out, "Validity:  0\n");

    // 10000 is the largest value accepted; the Refusals table has 10001 failing.
    ASSERT_EQ(run({"-keydb", "-create", "-db", "@far", "-pw", "Secret1", "-expire", "10000"}).code,
              0);
    int64_t expiry = 0;
    ASSERT_EQ(QORKM_GetKeyDbPwdExpireTime(dir_.path("far.kdb").c_str(), "Secret1", &expiry),
              QORKM_OK);
    // 10000 days are 864,000,000 seconds from now, which lies past the range of a signed 32-bit
    // time, so the value must stay 64 bits wide throughout. The 60 seconds allow for the time
    // between the command and this check.
    EXPECT_NEAR(static_cast<double>(expiry - ::time(nullptr)), 10000.0 * 86400, 60);
    r = run({"-keydb", "-expiry", "-db", "@far.kdb", "-pw", "Secret1"});
    EXPECT_EQ(r.out.rfind("Validity:  ", 0), 0u) << r.out;
    // The prefix is 11 characters, so a length above 20 needs at least 10 more; "0" and a line end
    // would give only 13. The date itself depends on the clock and is not compared.
    EXPECT_GT(r.out.size(), 20u) << r.out;

    // A PKCS#12 file has no expiry: the option stays unread.
    r = run({"-keydb", "-create", "-db", "@p", "-type", "pkcs12", "-pw", "Secret1", "-expire",
             "30"});
    // The command fails with 201 although the file is created, as the last check shows: the unused
    // option is reported but the work is not undone.
    EXPECT_EQ(r.code, 201);
    EXPECT_NE(r.err.find("unused argument: -expire"), std::string::npos) << r.err;
    EXPECT_TRUE(exists("p.p12"));
}

TEST_F(KeyDb, ChangePasswordResealsRequestsAndStashes) {
    const std::string db = makeDb("a.kdb", "Secret1");
    uint32_t h = 0;
    char requests[64 + 256];
    // The request database's name comes from the main one, a.kdb giving a.rdb. Opening it below
    // with Secret1 shows that it exists and shares the password before the change.
    ASSERT_EQ(QORKM_GetReqDbFileName(db.c_str(), requests), QORKM_OK);
    EXPECT_EQ(std::string(requests), dir_.path("a.rdb"));
    ASSERT_EQ(QORKM_OpenReqKeyDb(requests, "Secret1", &h), QORKM_OK);
    ASSERT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);

    ToolRun r = run({"-keydb", "-changepw", "-db", "@a.kdb", "-pw", "Secret1", "-new_pw",
                     "Other2", "-expire", "30", "-stash"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(opens(db, "Secret1"), QORKM_ERR_DATABASE_INVALID_PASSWORD);
    EXPECT_EQ(opens(db, "Other2"), QORKM_OK);
    EXPECT_EQ(opens(requests, "Other2"), QORKM_OK) << "the request database follows";
    int64_t expiry = 0;
    ASSERT_EQ(QORKM_GetKeyDbPwdExpireTime(db.c_str(), "Other2", &expiry), QORKM_OK);
    // 30 days are 2,592,000 seconds, again with a minute's tolerance.
    EXPECT_NEAR(static_cast<double>(expiry - ::time(nullptr)), 30.0 * 86400, 60);
    r = run({"-keydb", "-stashpw", "-db", "@a.kdb", "-stashed"});
    EXPECT_EQ(r.code, 0) << "the stash holds the new password\n" << r.out;

    // Without a value -expire sets none.
    r = run({"-keydb", "-changepw", "-db", "@a.kdb", "-pw", "Other2", "-new_pw", "Third3",
             "-expire"});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(QORKM_GetKeyDbPwdExpireTime(db.c_str(), "Third3", &expiry), QORKM_OK);
    // The 30 days set by the change before must not carry over. On create, by contrast, -expire
    // without a value is refused with 231.
    EXPECT_EQ(expiry, 0);
}

TEST_F(KeyDb, DashReadsStandardInput) {
    {
        // Each StdinFrom lives for one block, so every command gets its own input and leftover
        // lines cannot reach the next one.
        const StdinFrom in("Typed1\n");
        ASSERT_EQ(run({"-keydb", "-create", "-db", "@t", "-pw", "-"}).code, 0);
    }
    EXPECT_EQ(opens(dir_.path("t.kdb"), "Typed1"), QORKM_OK);
    {
        // Two dashes read two lines in turn: Typed1 answers -pw as the current password, and
        // Typed2 becomes the new one.
        const StdinFrom in("Typed1\nTyped2\n");
        ASSERT_EQ(run({"-keydb", "-changepw", "-db", "@t.kdb", "-pw", "-", "-new_pw", "-"}).code,
                  0);
    }
    EXPECT_EQ(opens(dir_.path("t.kdb"), "Typed2"), QORKM_OK);
    {
        const StdinFrom in("Typed2\n");
        EXPECT_EQ(run({"-keydb", "-expiry", "-db", "@t.kdb", "-pw", "-"}).code, 0);
    }
    {
        const StdinFrom in("\n");
        const ToolRun r = run({"-keydb", "-create", "-db", "@e", "-pw", "-"});
        EXPECT_EQ(r.code, 206) << "an empty typed password is refused too";
    }
    // The refusal has to come before the database file is created.
    EXPECT_FALSE(exists("e.kdb"));
}

TEST_F(KeyDb, DeleteAndStash) {
    makeDb("d.kdb", "Secret1");
    ASSERT_EQ(run({"-keydb", "-stashpw", "-db", "@d.kdb", "-pw", "Secret1"}).code, 0);
    // The stash sits beside the database under the same base name, d.kdb giving d.sth.
    EXPECT_TRUE(exists("d.sth"));
    // The password comes from the stash that this command also removes, so it has to be read
    // before the deletion.
    ASSERT_EQ(run({"-keydb", "-delete", "-db", "@d.kdb", "-stashed"}).code, 0);
    EXPECT_FALSE(exists("d.kdb"));
    EXPECT_FALSE(exists("d.sth"));
}

TEST_F(KeyDb, ListKinds) {
    const ToolRun r = run({"-keydb", "-list"});
    EXPECT_EQ(r.code, 0);
    // The whole text is compared, so a change in wording, order or spacing fails here.
    EXPECT_EQ(r.out,
              "Currently supported types of key databases.\n  CMS\n  PKCS11\n  pkcs12\n"
              "  csp (MS CAPI)\n  pkcs7/smime (cert import only)\n\n");
}

TEST_F(KeyDb, ConvertCopiesEntriesAndRequests) {
    const std::string db = makeDb("s.kdb", "Secret1");
    const qorvex_test::TestCert ca = qorvex_test::makeCert({.cn = "ca", .ca = true});
    // An ordinary certificate will do as the request database's entry, since only its label is
    // checked after the conversion.
    const qorvex_test::TestCert pending = qorvex_test::makeCert({.cn = "pending"});
    uint32_t h = 0;
    ASSERT_EQ(QORKM_OpenKeyDb(db.c_str(), "Secret1", &h), QORKM_OK);
    ASSERT_EQ(QORKM_StoreCACert(h, ca.der.data(), static_cast<uint32_t>(ca.der.size()), "ca"),
              QORKM_OK);
    // Closed before the command runs, which opens the files itself; h is then reused for the
    // request database.
    ASSERT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);
    ASSERT_EQ(QORKM_OpenReqKeyDb(dir_.path("s.rdb").c_str(), "Secret1", &h), QORKM_OK);
    ASSERT_EQ(QORKM_StoreCACert(h, pending.der.data(), static_cast<uint32_t>(pending.der.size()),
                                "pending"),
              QORKM_OK);
    ASSERT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);

    // The copy gets a password of its own, and both new files are opened with Other2 below.
    const ToolRun r = run({"-keydb", "-convert", "-db", "@s.kdb", "-pw", "Secret1", "-new_db",
                           "@n.kdb", "-new_pw", "Other2"});
    ASSERT_EQ(r.code, 0) << r.out;
    // Joins the labels as "ca;" and so on. If the file does not open the result is empty, which
    // matches neither expected text, so a wrong password shows up as a failed comparison.
    const auto labels = [](const std::string& path, const char* password) {
        uint32_t handle = 0;
        std::string out;
        if (QORKM_OpenKeyDb(path.c_str(), password, &handle) != QORKM_OK) return out;
        _qorkm_labelnode* list = nullptr;
        if (QORKM_GetKeyDbLabelList(handle, &list) == QORKM_OK)
            for (const _qorkm_labelnode* n = list; n != nullptr; n = n->next)
                out += std::string(n->label) + ";";
        // The list belongs to the caller and is freed here; each label has already been copied
        // into out.
        QORKM_FreeLabelList(list);
        (void)QORKM_CloseKeyDb(handle);
        return out;
    };
    // Exact matches show that each entry reached its own database: "pending" is not mixed into
    // n.kdb, nor "ca" into n.rdb.
    EXPECT_EQ(labels(dir_.path("n.kdb"), "Other2"), "ca;");
    EXPECT_EQ(labels(dir_.path("n.rdb"), "Other2"), "pending;");
}

}  // namespace
