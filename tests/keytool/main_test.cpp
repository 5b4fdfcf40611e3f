// The tool's command line end to end: reports and exit codes of failures,
// the unused-option warning with its passwords masked, help texts and the
// printed names of codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keytool/qorcapicmd_help.h"
#include "keytool/qorcapicmdexception.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool_test_support.h"

namespace {

using keytool_test::KeyToolTest;
using keytool_test::runTool;
using wex::keytool::QorCapiCmdUtilities;

// Runs whole command lines through runTool and checks the exit code, standard output and standard
// error that come back, largely against tables whose rows name themselves in failure messages
// through what. Expected help is given by number: helpText fills a new map on each call and looks
// the number up, so those rows show which text is chosen, not how it reads. The wording is pinned
// by the literals in HelpTextForms, while the printed names of codes and the exception class are
// tested by direct calls.
std::string helpText(int32_t id) {
    wex::keytool::QorHelpMap map;
    wex::keytool::initCapiHelpMessages(map);
    return wex::keytool::lookupHelpText(map, id);
}

class MainFlow : public KeyToolTest {};

// Each row is one failing command line. For example, "-random -create" must end with 206, name
// "-length" on the details line and put help text 1001 on standard error, while "-keydb create"
// ends with 201, names "create" and shows no help at all.
TEST_F(MainFlow, ReportsOfFailures) {
    struct Case {
        std::vector<std::string> words;
        int code;
        // A code without a printed name is reported by its number, so the bad -test action expects
        // "299" here.
        std::string errorId;
        std::string details;  // empty: no details line
        int help;             // the text expected on standard error; 0 none
        const char* what;
    } cases[] = {
        {{}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "", 500, "program name alone"},
        {{"-keydb", "create"}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "create", 0,
         "action without its minus"},
        {{"-random", "-create", "-length", "8", "junk"}, 201, "QORCAPICMD_TOKENIZING_FAILURE",
         "junk", 0, "a second value after an option"},
        {{"-keydb"}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "", 502, "object without action"},
        {{"-cert"}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "", 503, "-cert without action"},
        {{"-certreq"}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "", 504, "-certreq without action"},
        {{"-random"}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "", 506, "-random without action"},
        {{"-test"}, 201, "QORCAPICMD_TOKENIZING_FAILURE", "", 505, "-test without action"},
        {{"-KEYDB", "-create"}, 202, "QORCAPICMD_ERROR_UNKNOWN_OBJECT", "-KEYDB", 500,
         "objects match exactly"},
        {{"-keydb", "-add"}, 203, "QORCAPICMD_ERROR_BAD_KEYDB_ACTION", "", 502, "bad -keydb action"},
        {{"-cert", "-stashpw"}, 204, "QORCAPICMD_ERROR_BAD_CERT_ACTION", "", 503, "bad -cert action"},
        {{"-certreq", "-sign"}, 205, "QORCAPICMD_ERROR_BAD_CERTREQ_ACTION", "", 504,
         "bad -certreq action"},
        {{"-random", "-list"}, 223, "QORCAPICMD_ERROR_BAD_RANDOM_ACTION", "", 506,
         "bad -random action"},
        {{"-test", "-file"}, 299, "299", "", 505, "bad -test action: no printed name"},
        {{"-random", "-create"}, 206, "QORCAPICMD_ERROR_MISSING_TAG", "-length", 1001,
         "missing -length"},
        {{"-test", "-textfile", "-logfile", "x"}, 206, "QORCAPICMD_ERROR_MISSING_TAG", "-file", 0,
         "missing -file"},
        {{"-cert", "-details", "-db", "k.kdb"}, 206, "QORCAPICMD_ERROR_MISSING_TAG", "-label",
         704, "a command's own usage text"},
    };
    for (const Case& c : cases) {
        const auto run = runTool(c.words);
        EXPECT_EQ(run.code, c.code) << c.what;
        // A search backwards from position 0 can match only at position 0, so this asks that the
        // report begins with the error line, not just that it contains one.
        EXPECT_EQ(run.out.rfind("Error: " + std::to_string(c.code) + "\n", 0), 0u) << c.what;
        // The leading line end ties the match to the start of a line, and the trailing one rules
        // out a longer name that merely begins with the expected one.
        EXPECT_NE(run.out.find("\nError id: " + c.errorId + "\n"), std::string::npos) << c.what;
        if (c.details.empty()) {
            EXPECT_EQ(run.out.find("Details:"), std::string::npos) << c.what;
        } else {
            EXPECT_NE(run.out.find("Details: " + c.details + "\n"), std::string::npos) << c.what;
        }
        // Standard error is compared whole: the help text and one line end, or nothing. A stray
        // warning about unused options would therefore fail the row too.
        EXPECT_EQ(run.err, c.help != 0 ? helpText(c.help) + "\n" : "") << c.what;
    }
}

// Pins the complete report once, blank lines included, because ReportsOfFailures looks only for
// single lines in it.
TEST_F(MainFlow, ReportLayout) {
    const auto run = runTool({"-keydb", "create"});
    EXPECT_EQ(run.out,
              "Error: 201\n\nPlease refer to the QorCapiCmd User's Guide\nfor the meaning of the "
              "error.\n\nError id: QORCAPICMD_TOKENIZING_FAILURE\nDetails: create\n");
}

// The warning lists keys in lower case and in sorted order, so "-PFX -db a -db b" gives -db with
// its first value a, then -pfx. After -pw, a word with a minus is taken for an option of its own:
// -Secret1 is masked whole, but -pfx is a real option and stays readable.
TEST_F(MainFlow, UnusedOptionsWarnWithPasswordsMasked) {
    struct Case {
        std::vector<std::string> extra;
        std::string warning;  // the lines between "Warning!" and the empty line
        const char* what;
    } cases[] = {
        {{"-pfx", "file.p12"}, "unused argument: -pfx file.p12\n", "a value after a blank"},
        {{"-PFX", "-db", "a", "-db", "b"}, "unused argument: -db a\nunused argument: -pfx\n",
         "keys in order, a repeated one once, its first value"},
        {{"-pw", "Secret1"}, "unused argument: -pw ********\n", "password value masked"},
        {{"-New_PW", "Secret1"}, "unused argument: -new_pw ********\n", "key in any case"},
        {{"-target_pw", "S1", "-secondarydbpw", "S2"},
         "unused argument: -secondarydbpw ********\nunused argument: -target_pw ********\n",
         "the other password options"},
        {{"-pw", "-Secret1"}, "unused argument: -pw\nunused argument: ********\n",
         "a password taken for an option"},
        {{"-pw", "-pfx"}, "unused argument: -pfx\nunused argument: -pw\n",
         "a real option after -pw is shown"},
        {{"-pw", "-123"}, "unused argument: -pw ********\n", "a negative number is a value"},
    };
    for (const Case& c : cases) {
        // These words succeed by themselves, so the 201 below can come only from the extra words
        // added after them.
        std::vector<std::string> words{"-random", "-create", "-length", "8"};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        const auto run = runTool(words);
        EXPECT_EQ(run.code, 201) << c.what;
        // Nine bytes are the eight characters asked for with -length 8 and one more. The command
        // must still do its work although the exit code reports the unused option.
        EXPECT_EQ(run.out.size(), 9u) << "the password was still made: " << c.what;
        EXPECT_EQ(run.err, "\nWarning!\n" + c.warning + "\n") << c.what;
        // The first letter is left out so that the search also finds a password that was
        // lower-cased along with the keys. The values S1 and S2 are covered by the exact
        // comparison above instead.
        EXPECT_EQ(run.err.find("ecret"), std::string::npos) << c.what;
    }
}

// Help that was asked for goes to standard output, unlike the help that follows a failure. When
// two actions are given, one is chosen by the order of the help texts and the other is warned
// about: "-certreq -list -recreate" prints 805, the text for -recreate, and leaves -list unused.
TEST_F(MainFlow, HelpTexts) {
    struct Case {
        std::vector<std::string> words;
        int help;
        std::string unused;  // a warned key, or empty
        const char* what;
    } cases[] = {
        {{"-help"}, 500, "", "general overview"},
        {{"-help", "-version"}, 500, "", "no text of its own"},
        {{"-help", "-keydb"}, 502, "", "object overview"},
        {{"-help", "-keydb", "-expiry"}, 607, "", "usage"},
        {{"-help", "-keydb", "-create", "-list"}, 601, "-list", "first action in order wins"},
        {{"-help", "-certreq", "-list", "-recreate"}, 805, "-list", "help order, not the words'"},
        {{"-help", "-random", "-create"}, 1001, "", "bare usage line"},
    };
    for (const Case& c : cases) {
        const auto run = runTool(c.words);
        EXPECT_EQ(run.out, helpText(c.help) + "\n") << c.what;
        // A left-over word turns the exit code into 201 even though the help text was printed in
        // full.
        EXPECT_EQ(run.code, c.unused.empty() ? 0 : 201) << c.what;
        if (!c.unused.empty()) {
            EXPECT_NE(run.err.find("unused argument: " + c.unused + "\n"), std::string::npos);
        }
    }
}

TEST_F(MainFlow, HelpTextForms) {
    const std::string overview = helpText(500);
    // The inner find gives the first line end and the outer one the second, so the substring is
    // the two heading lines without the line end that closes them.
    EXPECT_EQ(overview.substr(0, overview.find('\n', overview.find('\n') + 1)),
              "Object\t\tAction\t\tDescription\n------\t\t------\t\t" + std::string(57, '-'));
    EXPECT_NE(overview.find("\n-keydb\t\t-changepw\tChange the password for a key database\n"),
              std::string::npos);
    // Only the first action of an object carries the object's name; further actions start with two
    // tabs, which keep the column empty.
    EXPECT_NE(overview.find("\n\t\t-create\t\tCreate a key database\n"), std::string::npos);
    // A long description continues on a new line behind four tabs, under the description column.
    EXPECT_NE(overview.find("private key\n\t\t\t\tinto a PKCS12 file"), std::string::npos);
    EXPECT_NE(overview.find("\n-version\t\t\tDisplay vornixcmd version information\n"),
              std::string::npos);
    // Looking up a number that has no text gives an empty string, not an error.
    EXPECT_EQ(helpText(501), "") << "no text";

    EXPECT_EQ(helpText(805),
              "STANDARD SUPPORT\n\n-certreq -recreate -db <name> [-pw <passwd>] -label <label> "
              "-target <name> [-fips] [-sigalg md5|sha1|sha224|sha256|sha384|sha512]\n\n"
              "PKCS11 SUPPORT\n\n-certreq -recreate -crypto <module name> -tokenlabel <token "
              "label> [-pw <passwd>] -label <label> -target <name> [-secondaryDB <filename> "
              "-secondaryDBpw <password>] [-fips]");
    // Text 707 joins two forms of the same command with OR and must not contain the PKCS11 heading
    // that 805 has.
    const std::string import = helpText(707);
    EXPECT_NE(import.find("[-fips]\n\nOR\n\n-cert -import"), std::string::npos);
    EXPECT_NE(import.find("-cert -import -file <name> [-pw <passwd>] -label <label> "
                          "[-type <cms>] -target"),
              std::string::npos);
    EXPECT_EQ(import.find("PKCS11 SUPPORT"), std::string::npos);
}

// The rows sit on both sides of the named ranges: 155 and 233 have names, while 156, 234 and the
// negative -7 come back as plain numbers. The blanks at the end of the names for 217, 225 and 228
// are part of the expected text, so trimming them in the table breaks the test.
TEST_F(MainFlow, PrintedNamesOfCodes) {
    struct Case {
        int32_t code;
        const char* name;
    } cases[] = {
        {0, "QORKM_OK"},
        {1, "QORKM_ERR_UNKNOWN"},
        {101, "QORKM_ERR_KEYDB_NOT_EXIST"},
        {155, "QORKM_ERR_DATABASE_BUSY"},
        {156, "156"},
        {200, "QORCAPICMD_INITIALIZATION_FAILURE"},
        {217, "QORCAPICMD_ERR_DATE_OUT_OF_RANGE "},
        {225, "QORCAPICMD_ERROR_LENGTH_PWD_FAILED "},
        {228, "QORCAPICMD_ERROR_LIST_SITE_UNSUPPORTED  "},
        {233, "QORCAPICMD_ERROR_TARGET_EXISTS"},
        {234, "234"},
        {299, "299"},
        {-7, "-7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QorCapiCmdUtilities::getErrorString(c.code), c.name) << c.code;
}

TEST_F(MainFlow, ExceptionClass) {
    // The third argument comes back from getError and the fourth from getHelp.
    const wex::keytool::QORCAPICMDException e("f.cpp", 3, 206, 1001, "-length");
    EXPECT_EQ(e.getHelp(), 1001);
    EXPECT_EQ(e.getError(), 206);
    EXPECT_STREQ(e.getClassname(), "QORCAPICMDExcetion");
    EXPECT_TRUE(e.isKindOf("QorException"));
    EXPECT_STREQ(e.getInstanceName(), "QorException");
    // This object is built without a help id, so the 1001 found after the assignment can only have
    // come from e.
    wex::keytool::QORCAPICMDException copy("g.cpp", 1, 1, "");
    copy = e;
    EXPECT_EQ(copy.getHelp(), 1001) << "assignment copies the help id";
}

}  // namespace
