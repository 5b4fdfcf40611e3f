// A PKCS#11 token of the test module (its configuration and token in the
// test tree) opened as a command's database: right and wrong PIN, no PIN,
// an unknown label, and a secondary database whose password is typed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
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

// Drives the tool against two SoftHSM tokens that are set up once for the suite in a scratch
// directory. Tests on the first token cover logins, a PIN change and a secondary database that
// holds the entries; the test on the second uses the token alone as the key database. Commands go
// through the tool as a user would type them, and the outcome is then checked from outside: by
// listing the token's objects directly through the PKCS#11 module, by opening the secondary
// database, or by openssl. The tokens outlive a single test, so what one test changes is seen by
// the next.
constexpr char kLabel[] = "keytool-test";
// Both tokens are initialised with this PIN. A test that changes it has to set it back.
constexpr char kPin[] = "1234";
// A token of its own for the keys made on it, with no secondary database.
constexpr char kOwnLabel[] = "keytool-own";

// The token's objects as the module lists them (logged in): "cert:LABEL",
// "data:LABEL", "public:LABEL", and "private:LABEL" with ",sensitive" and
// ",extractable" as the key says.
std::set<std::string> tokenObjects(const char* tokenLabel, const char* pin) {
    std::set<std::string> out;
    void* library = ::dlopen(KEYTOOL_SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL);
    // A failure comes back as a set with the reason as its one entry, so a comparison with an
    // expected set fails and prints it.
    if (library == nullptr) return {"module not loaded"};
    // C_GetFunctionList is the entry point that a PKCS#11 module exports; the other calls go
    // through the table it returns.
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR f = nullptr;
    if (getList == nullptr || getList(&f) != CKR_OK) return {"no function list"};
    // The result is kept for the end: if the module is already initialised in this process, this
    // call does not return CKR_OK, and finalising then would end the use of it by the other code.
    const CK_RV init = f->C_Initialize(nullptr);
    // The usual two calls: a null list asks for the number of slots, the second call fills a list
    // of that size. CK_TRUE leaves out slots without a token.
    CK_ULONG count = 0;
    (void)f->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    (void)f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        // The label in the token info is a fixed field of 32 bytes, padded with blanks and without
        // a terminating null, so it is read by size.
        std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
        // For "keytool-test" the last character that is not a blank is at 11, so erasing starts at
        // 12. If the field is all blanks, npos + 1 wraps to 0 and the label becomes empty.
        label.erase(label.find_last_not_of(' ') + 1);
        if (label != tokenLabel) continue;
        CK_SESSION_HANDLE session = 0;
        // Without CKF_RW_SESSION the session is read-only, so listing cannot change the token. On
        // failure the break still leads to the clean-up below the loop.
        if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
            break;
        // C_Login takes a pointer to non-const characters, hence the copy. Private objects are
        // found only after the login.
        std::vector<CK_UTF8CHAR> p(pin, pin + std::strlen(pin));
        (void)f->C_Login(session, CKU_USER, p.data(), p.size());
        (void)f->C_FindObjectsInit(session, nullptr, 0);
        CK_OBJECT_HANDLE objects[64];
        CK_ULONG found = 0;
        std::vector<CK_OBJECT_HANDLE> all;
        // Handles arrive in batches of up to 64, and a call that finds none ends the search. They
        // are gathered first so that the search is closed before attributes are read.
        while (f->C_FindObjects(session, objects, 64, &found) == CKR_OK && found != 0)
            all.insert(all.end(), objects, objects + found);
        (void)f->C_FindObjectsFinal(session);
        for (const CK_OBJECT_HANDLE o : all) {
            CK_OBJECT_CLASS cls = 0;
            char name[256] = {};
            CK_BBOOL sensitive = CK_FALSE, extractable = CK_FALSE;
            // The size given for the label is 255, one less than the buffer.
            CK_ATTRIBUTE a[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, name, sizeof name - 1}};
            // An object without a readable label, or with one longer than 255 bytes, is left out
            // of the list.
            if (f->C_GetAttributeValue(session, o, a, 2) != CKR_OK) continue;
            // The call has replaced ulValueLen with the real length, which is needed because label
            // attributes carry no terminating null.
            std::string entry(name, a[1].ulValueLen);
            // The class is one value, so at most one of these prefixes is added. An object of some
            // other class is listed by its bare label.
            if (cls == CKO_CERTIFICATE) entry = "cert:" + entry;
            if (cls == CKO_DATA) entry = "data:" + entry;
            if (cls == CKO_PUBLIC_KEY) entry = "public:" + entry;
            if (cls == CKO_PRIVATE_KEY) {
                // Both flags start as CK_FALSE, so a flag that cannot be read is shown as not set.
                CK_ATTRIBUTE k[] = {{CKA_SENSITIVE, &sensitive, sizeof sensitive},
                                    {CKA_EXTRACTABLE, &extractable, sizeof extractable}};
                (void)f->C_GetAttributeValue(session, o, k, 2);
                // A sensitive key labelled mine that cannot be extracted gives
                // "private:mine,sensitive". Tests compare the whole string, so an extractable key
                // would not match it.
                entry = "private:" + entry + (sensitive ? ",sensitive" : "") +
                        (extractable ? ",extractable" : "");
            }
            // Objects of equal class, label and flags fall together in the set, so the result does
            // not show how many there are.
            out.insert(entry);
        }
        (void)f->C_CloseSession(session);
    }
    if (init == CKR_OK) (void)f->C_Finalize(nullptr);
    ::dlclose(library);
    return out;
}

// Fixture that owns the token directory. The tokens are made once before the first test and
// removed after the last, while dir_ from the base class holds the files of the tests.
class Token : public KeyToolTest {
 protected:
    static void SetUpTestSuite() {
        // This function hides the one of the base class, so the base set-up has to be called by
        // name.
        KeyToolTest::SetUpTestSuite();
        ASSERT_TRUE(std::filesystem::exists(KEYTOOL_SOFTHSM_MODULE))
            << "the PKCS#11 test module is missing: " << KEYTOOL_SOFTHSM_MODULE;
        ASSERT_TRUE(std::filesystem::exists(KEYTOOL_SOFTHSM_UTIL))
            << "the token tool is missing: " << KEYTOOL_SOFTHSM_UTIL;
        home_ = new qorvex_test::ScratchDir("softhsm");
        const std::string tokens = home_->path("tokens");
        std::filesystem::create_directories(tokens);
        // The configuration points the module at a token directory inside the scratch directory,
        // so tokens installed on the machine are not touched.
        const std::string conf = home_->path("softhsm2.conf");
        keytool_test::writeFile(conf, "directories.tokendir = " + tokens +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // The module reads its configuration from here, in this process too.
        ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
        // --free takes a slot that is not initialised yet, so this call and the next one make two
        // separate tokens. Both depend on SOFTHSM2_CONF being set before, since the utility finds
        // the token directory through it.
        const std::string init = std::string(KEYTOOL_SOFTHSM_UTIL) +
                                 " --init-token --free --label " + kLabel + " --pin " + kPin +
                                 " --so-pin 5678 > /dev/null";
        ASSERT_EQ(runCommandLine(init), 0) << init;
        const std::string own = std::string(KEYTOOL_SOFTHSM_UTIL) +
                                " --init-token --free --label " + kOwnLabel + " --pin " + kPin +
                                " --so-pin 5678 > /dev/null";
        ASSERT_EQ(runCommandLine(own), 0) << own;
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    // Opens the token as a -cert -list command would, without running the command, so that a test
    // can look at the handle and the error details. The caller passes the options that follow
    // -crypto.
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
        // The handle is closed here, before the result is returned. Callers may compare its value
        // with 0 but must not use it.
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
        // The details tell the failures apart: "pkcs11" for those met at the token, the option's
        // name when -tokenlabel was not given.
        EXPECT_EQ(o.details, c.details) << c.what;
        // A handle must be there exactly when the open succeeded, so a failed login leaves nothing
        // to close.
        EXPECT_EQ(o.handle != 0, c.code == 0) << c.what;
    }
}

TEST_F(Token, SecondaryDatabaseWithTypedPassword) {
    const std::string secondary = dir_.path("secondary.kdb");
    uint32_t h = 0;
    // The database is created and closed again first, so that the opens below find it on disk by
    // its path.
    ASSERT_EQ(QORKM_CreateNewKeyDb(secondary.c_str(), "Second-2", 0, &h), QORKM_OK);
    ASSERT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);
    {
        // The block limits the replaced input to this one open. The password is typed as a line,
        // and its line feed must not become part of it.
        const StdinFrom typed("Second-2\n");
        const auto o = open({"-tokenlabel", kLabel, "-pw", kPin, "-secondarydb", secondary,
                               "-secondarydbpw", "-"});
        EXPECT_EQ(o.code, 0) << "'-' reads the password from input: " << o.details;
    }
    const auto wrong = open({"-tokenlabel", kLabel, "-pw", kPin, "-secondarydb", secondary,
                               "-secondarydbpw", "wrong"});
    // The PIN is right here, so the error comes from the secondary database, and the details name
    // its path instead of "pkcs11".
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
    // Labels are listed one to a line behind a tab, so the search string includes the tab and the
    // line feed to match a whole label.
    EXPECT_NE(list.out.find(std::string("\t") + kLabel + "\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\t\n"), std::string::npos) << "the free slot's empty label\n"
                                                       << list.out;

    const auto change = [](const char* from, const char* to) {
        // The expiry is checked, and a token is given none.
        return keytool_test::runTool({"-keydb", "-changepw", "-crypto", KEYTOOL_SOFTHSM_MODULE,
                                      "-tokenlabel", kLabel, "-pw", from, "-new_pw", to,
                                      "-expire", "30"});
    };
    // The PIN goes from 1234 to 4321: the new one must open the token and the old one must fail.
    // It is an ASSERT because the steps below start from the changed PIN.
    ASSERT_EQ(change(kPin, "4321").code, 0);
    EXPECT_EQ(open({"-tokenlabel", kLabel, "-pw", "4321"}).code, 0);
    EXPECT_EQ(open({"-tokenlabel", kLabel, "-pw", kPin}).code,
              QORKM_ERR_DATABASE_INVALID_PASSWORD);
    // A wrong current PIN must be refused even though the new PIN asked for is a valid one.
    EXPECT_EQ(change("9999", kPin).code, QORKM_ERR_DATABASE_INVALID_PASSWORD);
    // Sets the first PIN again, because the other tests share this token and log in with kPin.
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
        // Puts the command and the login options in front of the words of the call. The vector is
        // taken by value, so the caller's list is not changed.
        words.insert(words.begin(), {object, action, "-crypto", KEYTOOL_SOFTHSM_MODULE,
                                     "-tokenlabel", kLabel, "-pw", kPin, "-secondarydb",
                                     secondary, "-secondarydbpw", "Second-2"});
        return keytool_test::runTool(words);
    };
    keytool_test::ToolRun r =
        onToken("-cert", "-create", {"-label", "tk", "-dn", "CN=tk", "-size", "1024"});
    ASSERT_EQ(r.code, 0) << r.out;
    // The request travels through files: the token writes tr.csr, the CA in the ordinary database
    // signs it into tr.pem, and the token receives that. The receive names no label, so the entry
    // gets its label tr from the request.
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

    // Here -pw belongs to the database that is the source, and the PIN of the token goes into
    // -target_pw.
    r = keytool_test::runTool({"-cert", "-export", "-db", db, "-pw", "Secret1", "-label", "ca",
                               "-crypto", KEYTOOL_SOFTHSM_MODULE, "-tokenlabel", kLabel,
                               "-target_pw", kPin, "-secondarydb", secondary, "-secondarydbpw",
                               "Second-2"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-cert", "-list", {});
    EXPECT_EQ(r.code, 0);
    // The received entry is listed with "-" but without "!". The search for "-\ttr" would not
    // match "-!\ttr", so it tells the two apart.
    for (const char* line : {"-!\ttk\n", "-\ttr\n", "-!\tca\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    uint32_t h = 0;
    // The secondary database is opened as an ordinary one, without the token, to show that the
    // entries are stored in it, in the order in which they came.
    ASSERT_EQ(QORKM_OpenKeyDb(secondary.c_str(), "Second-2", &h), QORKM_OK);
    EXPECT_EQ(qorvex_test::labelsOf(h), (std::vector<std::string>{"tk", "tr", "ca"}));
    EXPECT_EQ(QORKM_CloseKeyDb(h), QORKM_OK);

    r = onToken("-cert", "-import", {"-target", dir_.path("t.kdb"), "-target_pw", "Secret1"});
    EXPECT_EQ(r.code, 230) << "a token is no source of an import\n" << r.out;

    // The keys were made on the token, not in the secondary database.
    const std::set<std::string> objects = tokenObjects(kLabel, kPin);
    for (const char* object : {"cert:tk", "private:tk,sensitive", "private:tr,sensitive"})
        EXPECT_EQ(objects.count(object), 1u) << object;
    // The secondary database holds the entry and the token its key pair, so a delete has to reach
    // both places.
    r = onToken("-cert", "-delete", {"-label", "tk"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::set<std::string> left = tokenObjects(kLabel, kPin);
    for (const char* object : {"cert:tk", "private:tk,sensitive", "public:tk"})
        EXPECT_EQ(left.count(object), 0u) << "deleted from the token too: " << object;
}

// Without a secondary database the token is a key database of its own:
// keys made on it and never leaving it, certificates and requests kept as
// its objects, signatures made by it (and checked by openssl).
TEST_F(Token, KeysAndCertificatesOnTheTokenItself) {
    ASSERT_FALSE(std::string(KEYTOOL_OPENSSL).empty());
    const auto onToken = [&](const char* object, const char* action,
                             std::vector<std::string> words) {
        // The options name the second token and no secondary database, so the commands work on the
        // token's own objects.
        words.insert(words.begin(), {object, action, "-crypto", KEYTOOL_SOFTHSM_MODULE,
                                     "-tokenlabel", kOwnLabel, "-pw", kPin});
        return keytool_test::runTool(words);
    };
    // Each call logs in and lists the token again, so the result is the state at that moment.
    const auto objects = [] { return tokenObjects(kOwnLabel, kPin); };
    const auto openssl = [](const std::string& words) {
        // The output is thrown away, and a test sees just the exit status of openssl.
        return runCommandLine(std::string(KEYTOOL_OPENSSL) + " " + words + " > /dev/null 2>&1");
    };
    const auto at = [&](const char* name) { return quoted(dir_.path(name)); };

    keytool_test::ToolRun r =
        onToken("-cert", "-create", {"-label", "mine", "-dn", "CN=mine", "-size", "1024"});
    ASSERT_EQ(r.code, 0) << r.out;
    // The whole set is compared, so leftover objects would fail the test as well. That works
    // because no other test writes to this token.
    EXPECT_EQ(objects(), (std::set<std::string>{"cert:mine", "public:mine",
                                                "private:mine,sensitive"}));
    r = onToken("-cert", "-extract", {"-label", "mine", "-target", dir_.path("mine.pem")});
    ASSERT_EQ(r.code, 0) << r.out;
    // A self-signed certificate is its own issuer, which is why the same file is given twice.
    EXPECT_EQ(openssl("verify -CAfile " + at("mine.pem") + " " + at("mine.pem")), 0)
        << "signed on the token";
    r = onToken("-cert", "-details", {"-label", "mine"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(keytool_test::contains(r.out, "Label        : mine\n")) << r.out;

    // A request: its key pair on the token, the request a data object.
    r = onToken("-certreq", "-create",
                {"-label", "req", "-dn", "CN=req", "-size", "1024", "-file", dir_.path("req.csr")});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(openssl("req -verify -noout -in " + at("req.csr")), 0);
    EXPECT_EQ(objects().count("data:req"), 1u);
    EXPECT_EQ(objects().count("private:req,sensitive"), 1u);
    // The four commands only read the stored request or write it to a new file, so they can run in
    // a row on the same label.
    for (const auto& [action, words] :
         std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"-list", {}},
             {"-details", {"-label", "req"}},
             {"-extract", {"-label", "req", "-target", dir_.path("req2.csr")}},
             {"-recreate", {"-label", "req", "-target", dir_.path("req3.csr")}}}) {
        r = onToken("-certreq", action, words);
        EXPECT_EQ(r.code, 0) << action << "\n" << r.out;
    }
    // The extracted request must equal, byte for byte, the file written when it was created.
    EXPECT_EQ(keytool_test::readFile(dir_.path("req2.csr")),
              keytool_test::readFile(dir_.path("req.csr")));

    // Signed by an openssl CA and received: the certificate beside its key.
    ASSERT_EQ(openssl("req -x509 -newkey rsa:2048 -nodes -subj /CN=outside-ca -days 5 -keyout " +
                      at("ca.key") + " -out " + at("ca.pem")),
              0);
    // The serial number is given on the command line, so openssl needs no serial file beside the
    // CA.
    ASSERT_EQ(openssl("x509 -req -days 5 -in " + at("req.csr") + " -CA " + at("ca.pem") +
                      " -CAkey " + at("ca.key") + " -set_serial 7 -out " + at("req.pem")),
              0);
    r = onToken("-cert", "-add", {"-label", "ca", "-file", dir_.path("ca.pem")});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-cert", "-receive", {"-file", dir_.path("req.pem")});
    ASSERT_EQ(r.code, 0) << r.out;
    // Receiving has replaced "data:req" with "cert:req", while the key pair of the request stays
    // and now belongs to the certificate.
    EXPECT_EQ(objects(), (std::set<std::string>{"cert:mine", "public:mine",
                                                "private:mine,sensitive", "cert:ca", "cert:req",
                                                "public:req", "private:req,sensitive",
                                                // the received entry is not trusted yet
                                                "data:qorvex entry flags"}));
    r = onToken("-cert", "-list", {});
    EXPECT_EQ(r.code, 0);
    // "-" stands for an entry with a private key and "!" for a trusted one: mine is both, the
    // received req has a key but no trust, and the added ca has trust but no key.
    for (const char* line : {"-!\tmine\n", "-\treq\n", "!\tca\n"})
        EXPECT_TRUE(keytool_test::contains(r.out, line)) << line << r.out;
    r = onToken("-cert", "-modify", {"-label", "ca", "-trust", "disable"});
    EXPECT_EQ(r.code, 0) << r.out;
    r = onToken("-cert", "-list", {});
    // The line feed in front of the tab makes sure that no mark is left before the label.
    EXPECT_TRUE(keytool_test::contains(r.out, "\n\tca\n")) << "untrusted, kept by the token\n"
                                                            << r.out;

    // A CA on the token signs a request made by openssl.
    r = onToken("-cert", "-create",
                {"-label", "tca", "-dn", "CN=tca", "-size", "1024", "-ca", "true"});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(onToken("-cert", "-extract", {"-label", "tca", "-target", dir_.path("tca.pem")}).code,
              0);
    ASSERT_EQ(openssl("req -new -newkey rsa:2048 -nodes -subj /CN=leaf -keyout " + at("leaf.key") +
                      " -out " + at("leaf.csr")),
              0);
    r = onToken("-cert", "-sign",
                {"-label", "tca", "-file", dir_.path("leaf.csr"), "-target", dir_.path("leaf.pem")});
    ASSERT_EQ(r.code, 0) << r.out;
    // The leaf is checked against the certificate of the token's CA, so this fails if the
    // signature was not made with the matching key.
    EXPECT_EQ(openssl("verify -CAfile " + at("tca.pem") + " " + at("leaf.pem")), 0);

    // Refusals leave the token as it was.
    const std::set<std::string> before = objects();
    r = onToken("-cert", "-export",
                {"-label", "mine", "-target", dir_.path("mine.p12"), "-target_pw", "Out12345"});
    EXPECT_EQ(r.code, QORKM_ERR_EXPORT_TYPE) << r.out;
    EXPECT_TRUE(keytool_test::contains(r.out, "cannot be exported")) << r.out;
    // The refused export must not leave a target file behind either.
    EXPECT_FALSE(std::filesystem::exists(dir_.path("mine.p12")));
    // The key of leaf.pem was made by openssl, so no request on the token matches it.
    r = onToken("-cert", "-receive", {"-file", dir_.path("leaf.pem")});
    EXPECT_EQ(r.code, QORKM_ERR_REQKEY_FOR_CERT_NULL) << "no request of ours\n" << r.out;
    const std::string file = keytool_test::makeDatabase(dir_.path("k.kdb"), "Secret1");
    ASSERT_EQ(keytool_test::runTool({"-cert", "-create", "-db", file, "-pw", "Secret1", "-label",
                                     "filekey", "-dn", "CN=filekey", "-size", "1024"})
                  .code,
              0);
    // The same kind of export succeeds in the test with a secondary database, which can take the
    // key. The token alone refuses a key that was not made on it.
    r = keytool_test::runTool({"-cert", "-export", "-db", file, "-pw", "Secret1", "-label",
                               "filekey", "-crypto", KEYTOOL_SOFTHSM_MODULE, "-tokenlabel",
                               kOwnLabel, "-target_pw", kPin});
    EXPECT_EQ(r.code, QORKM_ERR_UNSUPPORTED_OPTION) << "a key from outside\n" << r.out;
    // The name differs from that of the existing entry, so it is the label alone that causes the
    // refusal.
    EXPECT_EQ(onToken("-cert", "-create", {"-label", "mine", "-dn", "CN=x", "-size", "1024"}).code,
              QORKM_ERR_DATABASE_DUPLICATE_LABEL);
    EXPECT_EQ(objects(), before);

    // An exported certificate without a key leaves the token.
    r = onToken("-cert", "-export",
                {"-label", "ca", "-target", dir_.path("ca.p12"), "-target_pw", "Out12345"});
    // The entry ca holds no private key, so the export that was refused for mine works here.
    EXPECT_EQ(r.code, 0) << r.out;

    // Deleting an entry or a request takes its key pair along.
    r = onToken("-cert", "-delete", {"-label", "mine"});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-certreq", "-create",
                {"-label", "gone", "-dn", "CN=gone", "-size", "1024", "-file", dir_.path("g.csr")});
    ASSERT_EQ(r.code, 0) << r.out;
    r = onToken("-certreq", "-delete", {"-label", "gone"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::set<std::string> after = objects();
    // "data:req" has been gone since its certificate was received. The other names belong to the
    // entry and the request deleted just above.
    for (const char* object : {"cert:mine", "public:mine", "private:mine,sensitive", "data:gone",
                               "private:gone,sensitive", "data:req"})
        EXPECT_EQ(after.count(object), 0u) << object;
    // The deletions take along the keys of their own labels and leave those of other entries.
    EXPECT_EQ(after.count("private:req,sensitive"), 1u);

    // A module that cannot be loaded.
    keytool_test::writeFile(dir_.path("not-a-module.so"), "text");
    // One path does not exist, the other is a file that is no library. Both must end in the same
    // code.
    for (const std::string& module : {dir_.path("missing.so"), dir_.path("not-a-module.so")}) {
        r = keytool_test::runTool({"-cert", "-list", "-crypto", module, "-tokenlabel", kOwnLabel,
                                   "-pw", kPin});
        EXPECT_EQ(r.code, QORKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED) << module;
    }
}

}  // namespace
