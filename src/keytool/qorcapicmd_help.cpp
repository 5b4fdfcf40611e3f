// The help texts of the key tool: the overviews of the objects and the usage
// of each command, standard and PKCS#11 forms.
#include "keytool/qorcapicmd_help.h"

#include <array>
#include <string_view>

#include "keytool/qorcapicmd_constants.h"

namespace wex::keytool {
namespace {

// Turns constant tables into the help texts of the tool and files them in a map by help id.
// Overview rows pass through group() or overview() to overviewGroup(), which lays them out with
// tabs, and usage rows pass through usage(), which derives the PKCS#11 and second import forms by
// text replacement from the standard line. initCapiHelpMessages() has to fill the map before
// lookupHelpText() can find anything in it. The replacements depend on the exact wording of the
// rows, so a changed row can silently lose a derived form.
struct OverviewRow {
    const char* action;
    const char* description;
    const char* continuation;  // a second line of the description, or null
};

// The rule is built as a std::string so that the literal before it can be joined with +. There is
// no newline at the end, because overviewGroup() starts each row with one.
std::string overviewHeader() {
    return "Object\t\tAction\t\tDescription\n------\t\t------\t\t" + std::string(57, '-');
}

// The rows of one object: the object word on the first row only, the
// descriptions in the column after the fourth tab stop.
std::string overviewGroup(const char* object, const OverviewRow* rows, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view action = rows[i].action;
        out += "\n";
        // The empty text on later rows keeps the two tabs that follow, so the action stays in its
        // own column while the object word is shown once.
        out += i == 0 ? object : "";
        out += "\t\t";
        out += action;
        // Two tab stops lie between the start of the action and the description. "-list" has 5
        // characters and needs two tabs, while "-changepw" has 9, has already passed the first
        // stop and needs one. "-convert" with exactly 8 sits on the stop and also takes one. An
        // action of 16 characters or more would push its description out of line.
        out += action.size() < 8 ? "\t\t" : "\t";
        out += rows[i].description;
        // Four tabs from the start of a new line reach the description column without repeating
        // the object or the action. A null continuation adds no line at all.
        if (rows[i].continuation != nullptr) {
            out += "\n\t\t\t\t";
            out += rows[i].continuation;
        }
    }
    return out;
}

// Rows are printed in the order they have here. A description too long for one line is split by
// hand into the continuation, since overviewGroup() does no wrapping.
constexpr OverviewRow kKeydbRows[] = {
    {"-changepw", "Change the password for a key database", nullptr},
    {"-create", "Create a key database", nullptr},
    {"-delete", "Delete a key database", nullptr},
    {"-stashpw", "Stash the password of a key database into a file", nullptr},
    {"-list", "Currently supported types of key database", nullptr},
    {"-convert",
     "Convert an existing CMS key database to a CMS key database supported in common criteria mode",
     nullptr},
    {"-expiry", "Displays the date that the key database will expire", nullptr},
};
constexpr OverviewRow kCertRows[] = {
    {"-add", "Add a CA Certificate", nullptr},
    {"-create", "Create a self-signed certificate", nullptr},
    {"-delete", "Delete a certificate", nullptr},
    {"-details", "Show the details of a specific certificate", nullptr},
    {"-export", "Export a personal certificate and associated private key",
     "into a PKCS12 file or a key database"},
    {"-extract", "Extract a certificate from a key database", nullptr},
    {"-getdefault", "Show the default personal certificate", nullptr},
    {"-import", "Import a certificate from a key database or a PKCS12 file", nullptr},
    {"-list", "List certificates in a key database", nullptr},
    {"-modify", "Modify a certificate (NOTE: the only field that my be",
     "modified is the trust field)"},
    {"-receive", "Receive a certificate", nullptr},
    {"-setdefault", "Set the default personal certificate", nullptr},
    {"-sign", "Sign a certificate.", nullptr},
};
constexpr OverviewRow kCertReqRows[] = {
    {"-create", "Create a certificate request", nullptr},
    {"-delete", "Delete a certificate request from a certificate request", "database"},
    {"-details", "Show the details of a specific certificate request", nullptr},
    {"-extract", "Extract a certificate from a certificate request database", nullptr},
    {"-list", "List all certificate requests in a certificate request", "database"},
    {"-recreate", "Recreate a certificate request", nullptr},
};
// These rows and the test rows are shown only under their own object's help id; the general
// overview leaves them out.
constexpr OverviewRow kRandomRows[] = {{"-create", "Create a random password.", nullptr}};
constexpr OverviewRow kTestRows[] = {
    {"-textfile", "Run the QorCapiCmd test froma text file", nullptr}};

// The row count is deduced from the array type, so adding or removing a table row needs no second
// change. A plain pointer does not match this parameter, which keeps a wrong count from being
// passed.
template <std::size_t N>
std::string group(const char* object, const OverviewRow (&rows)[N]) {
    return overviewGroup(object, rows, N);
}

// Used for the help of a single object. The general overview calls group() several times instead,
// so that the header appears once above all its objects.
template <std::size_t N>
std::string overview(const char* object, const OverviewRow (&rows)[N]) {
    return overviewHeader() + group(object, rows);
}

// Must equal the text in the usage rows character for character, or replaceFirst() finds nothing
// and the option stays in the PKCS#11 form. The leading blank belongs to it, so that cutting the
// option out leaves no double or trailing space.
constexpr std::string_view kSigalg = " [-sigalg md5|sha1|sha224|sha256|sha384|sha512]";

// One command's usage: the help id it is filed under, the standard line, and whether a PKCS#11
// form is derived from that line. The line must not be null, since usage() appends it unchecked;
// for that reason the array size has to match the number of rows, as a surplus element would be
// zero-filled.
struct UsageRow {
    int32_t id;
    const char* line;
    bool pkcs11;
};

// The standard usage lines; the PKCS#11 form names the module and token.
constexpr std::array<UsageRow, 26> kUsage = {{
    {QORCAPICMD_HELP_KEYDB_CREATE, "-keydb -create -db <name> [-pw <passwd>] [-type <cms>] [-expire <days>] [-stash] [-fips] [-strong]", false},
    {QORCAPICMD_HELP_KEYDB_CHANGEPW, "-keydb -changepw -db <name> -pw <passwd> -new_pw <new passwd> [-expire <days>] [-stash] [-fips] [-strong]", true},
    {QORCAPICMD_HELP_KEYDB_DELETE, "-keydb -delete -db <name> [-pw <passwd>] [-fips]", false},
    {QORCAPICMD_HELP_KEYDB_STASHPW, "-keydb -stashpw -db <name> -pw <passwd> [-fips]", false},
    {QORCAPICMD_HELP_KEYDB_LIST, "-keydb -list [-fips]", false},
    {QORCAPICMD_HELP_KEYDB_CONVERT, "-keydb -convert -db <name> [-pw <passwd>] -new_db <name> [-new_pw <passwd>] -preserve", false},
    {QORCAPICMD_HELP_KEYDB_EXPIRY, "-keydb -expiry -db <name> [-pw <passwd>]", false},
    {QORCAPICMD_HELP_CERT_ADD, "-cert -add -db <name> [-pw <passwd>] -label <label> -file <name> [-format <ascii | binary>] [-trust <enable | disable>] [-fips] [-sigalg md5|sha1|sha224|sha256|sha384|sha512]", true},
    {QORCAPICMD_HELP_CERT_CREATE, "-cert -create -db <name> [-pw <passwd>] -label <label> -dn <dist name> [-size <key size>] [-x509version <1 | 2 | 3>] [-default_cert <yes | no>] [-expire <days>] [-ca <true | false>] [-fips]", true},
    {QORCAPICMD_HELP_CERT_DELETE, "-cert -delete -db <name> [-pw <passwd>] -label <label> [-fips]", true},
    {QORCAPICMD_HELP_CERT_DETAILS, "-cert -details [-showOID] -db <name> [-pw <passwd>] -label <label> [-fips]", true},
    {QORCAPICMD_HELP_CERT_EXPORT, "-cert -export -db <name> [-pw <passwd>] -label <label> [-type <cms | pkcs12>] -target <name> [-target_pw <passwd>] [-target_type <cms | pkcs12>] [-encryption <strong | weak>] [-fips]", false},
    {QORCAPICMD_HELP_CERT_RECEIVE, "-cert -receive -file <name> -db <name> [-pw <passwd>] [-format <ascii | binary>] [-default_cert <yes | no>] [-fips]", true},
    {QORCAPICMD_HELP_CERT_EXTRACT, "-cert -extract -db <name> -pw <passwd> -label <label> -target <name> [-format <ascii | binary>] [-fips]", true},
    {QORCAPICMD_HELP_CERT_GETDEFAULT, "-cert -getdefault -db <name> [-pw <passwd>] [-fips]", false},
    {QORCAPICMD_HELP_CERT_SETDEFAULT, "-cert -setdefault -db <name> [-pw <passwd>] -label <label> [-fips]", false},
    {QORCAPICMD_HELP_CERT_LIST, "-cert -list [<all | personal | CA | site>] [-expiry [<number of days>]] -db <name> [-pw <passwd>] [-type <cms>] [-fips]", true},
    {QORCAPICMD_HELP_CERT_MODIFY, "-cert -modify -db <name> [-pw <passwd>] -label <label> -trust <enable | disable> [-fips]", false},
    {QORCAPICMD_HELP_CERT_SIGN, "-cert -sign -db <name> [-pw <passwd>] -label <label> -target <name> [-format <ascii | binary>] [-expiry <number_of_days>]  -file <name> [-fips] [-sigalg md5|sha1|sha224|sha256|sha384|sha512]", false},
    {QORCAPICMD_HELP_CERTREQ_CREATE, "-certreq -create -db <name> [-pw <passwd>] -label <label> -dn <dist name> [-size <key size>] -file <name> [-fips] [-sigalg md5|sha1|sha224|sha256|sha384|sha512]", true},
    {QORCAPICMD_HELP_CERTREQ_DELETE, "-certreq -delete -db <name> [-pw <passwd>] -label <label> [-fips]", true},
    {QORCAPICMD_HELP_CERTREQ_DETAILS, "-certreq -details -showOID -db <name> [-fips]", true},
    {QORCAPICMD_HELP_CERTREQ_EXTRACT, "-certreq -extract -db <name> [-pw <passwd>] -label <label> -target <name> [-fips]", true},
    {QORCAPICMD_HELP_CERTREQ_RECREATE, "-certreq -recreate -db <name> [-pw <passwd>] -label <label> -target <name> [-fips] [-sigalg md5|sha1|sha224|sha256|sha384|sha512]", true},
    {QORCAPICMD_HELP_CERTREQ_LIST, "-certreq -list -db <name> [-fips]", true},
    {QORCAPICMD_HELP_CERT_IMPORT, "-cert -import -db <name> [-pw <passwd>] [-label <label>] [-type <cms | pkcs12>] -target <name> | -crypto <module name> [-tokenlabel <token label>] [-secondaryDB <filename> -secondaryDBpw <password>] [-target_pw <passwd>] [-target_type <cms | pkcs12>] [-new_label <label>] [-fips]", false},
}};

// Replaces at most one occurrence and leaves the text alone when there is none, so a mismatch
// shows up only in the printed help. The match is literal: "-db <name>" is not found inside
// "-new_db <name>", because an underscore and not a hyphen stands before "db" there.
void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
    if (const auto at = text.find(what); at != std::string::npos)
        text.replace(at, what.size(), with);
}

// Takes the line by value and edits that copy, so the table row stays as it is for the standard
// form.
std::string pkcs11Form(int32_t id, std::string line) {
    // "-certreq -delete -db <name> [-pw <passwd>]" becomes "-certreq -delete -crypto <module name>
    // -tokenlabel <token label> [-pw <passwd>]"; the options after the database name are carried
    // over unchanged.
    replaceFirst(line, "-db <name>", "-crypto <module name> -tokenlabel <token label>");
    // For these three commands the signature algorithm option is dropped from the token form. The
    // ids are tested explicitly because the option's presence in a line does not decide it: the
    // sign command has the option too, but no PKCS#11 form.
    if (id == QORCAPICMD_HELP_CERT_ADD || id == QORCAPICMD_HELP_CERTREQ_CREATE ||
        id == QORCAPICMD_HELP_CERTREQ_RECREATE)
        replaceFirst(line, kSigalg, "");
    // The secondary database goes in front of the last option, so after the cut above the line
    // ends in "-target <name> [-secondaryDB <filename> -secondaryDBpw <password>] [-fips]".
    if (id == QORCAPICMD_HELP_CERTREQ_RECREATE)
        replaceFirst(line, "[-fips]",
                     "[-secondaryDB <filename> -secondaryDBpw <password>] [-fips]");
    return line;
}

// Puts the standard form first, then the alternative import form, then the PKCS#11 form, each set
// off by blank lines. The last two appear only for rows that call for them.
std::string usage(const UsageRow& row) {
    std::string text = "STANDARD SUPPORT\n\n";
    text += row.line;
    if (row.id == QORCAPICMD_HELP_CERT_IMPORT) {
        // The second form imports from a file.
        std::string fromFile = row.line;
        // Only the first database option is meant here, and it is the only "-db <name>" in the
        // line.
        replaceFirst(fromFile, "-db <name>", "-file <name>");
        // The label is optional in the first form and required in this one, so the brackets go.
        replaceFirst(fromFile, "[-label <label>]", "-label <label>");
        // The opening bracket in the pattern keeps "[-target_type <cms | pkcs12>]" out of reach;
        // that option still offers both types in the second form.
        replaceFirst(fromFile, "[-type <cms | pkcs12>]", "[-type <cms>]");
        text += "\n\nOR\n\n" + fromFile;
    }
    // The derivation starts again from the table line, not from the text collected so far, so
    // headings and earlier forms cannot be hit by the replacements.
    if (row.pkcs11) text += "\n\nPKCS11 SUPPORT\n\n" + pkcs11Form(row.id, row.line);
    return text;
}

}  // namespace

// Fills the caller's map by assignment, so calling it again on the same map gives the same
// content. The help ids have to differ from each other, because a later assignment to the same id
// replaces the earlier text without notice.
void initCapiHelpMessages(QorHelpMap& map) {
    // overviewHeader() comes first and yields a std::string, which makes the whole chain of +
    // valid, including the literals at its end.
    map[QORCAPICMD_HELP] = overviewHeader() + group(QORCAPICMD_OBJECT_TAG_KEYDB, kKeydbRows) +
                           group(QORCAPICMD_OBJECT_TAG_CERT, kCertRows) +
                           group(QORCAPICMD_OBJECT_TAG_CERTREQ, kCertReqRows) +
                           "\n-version\t\t\tDisplay vornixcmd version information" +
                           "\n-help\t\t\tDisplay this help text";
    map[QORCAPICMD_KEYDB_ACTION_HELP] = overview(QORCAPICMD_OBJECT_TAG_KEYDB, kKeydbRows);
    map[QORCAPICMD_CERT_ACTION_HELP] = overview(QORCAPICMD_OBJECT_TAG_CERT, kCertRows);
    map[QORCAPICMD_CERTREQ_ACTION_HELP] = overview(QORCAPICMD_OBJECT_TAG_CERTREQ, kCertReqRows);
    map[QORCAPICMD_TEST_ACTION_HELP] = overview(QORCAPICMD_OBJECT_TAG_TEST, kTestRows);
    map[QORCAPICMD_RANDOM_ACTION_HELP] = overview(QORCAPICMD_OBJECT_TAG_RANDOM, kRandomRows);
    // The row's own id is the key, so a new command's usage needs only a new table row. The two
    // texts below are set directly and carry no "STANDARD SUPPORT" heading.
    for (const UsageRow& row : kUsage) map[row.id] = usage(row);
    map[QORCAPICMD_HELP_TEST_TEXTFILE] = "-test -textfile -file <name>";
    map[QORCAPICMD_HELP_RANDOM_CREATE] = "-random -create -length <password length> [-strong] [-fips]";
}

// Uses find() because the map is const and an unknown id must not create an entry. Such an id
// gives an empty text, for which report() prints just a line break.
std::string lookupHelpText(const QorHelpMap& map, int32_t id) {
    const auto it = map.find(id);
    return it != map.end() ? it->second : std::string();
}

}  // namespace wex::keytool
