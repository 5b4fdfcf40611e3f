// The key tool's words, codes, help ids, defaults and prompts.
#pragma once

#include <cstdint>

namespace wex::keytool {

// The tool's own result codes; library codes (1 to 155 and others) travel
// unchanged beside them.
enum QorCapiCmdCode : int32_t {
    QORCAPICMD_OK = 0,
    // Lies among the library codes and below QORCAPICMD_ERROR_FIRST, so a range check from FIRST
    // to LAST does not recognise it as one of the tool's own.
    QORCAPICMD_ERROR_NULL_PARAMETER = 66,
    // Lower bound of the tool's block, not an error of its own. It equals
    // QORCAPICMD_INITIALIZATION_FAILURE, so a switch cannot have a case for both.
    QORCAPICMD_ERROR_FIRST = 200,
    QORCAPICMD_INITIALIZATION_FAILURE = 200,
    QORCAPICMD_TOKENIZING_FAILURE = 201,
    QORCAPICMD_ERROR_UNKNOWN_OBJECT = 202,
    // The bad-action codes are not all neighbours: -keydb, -cert and -certreq have 203 to 205,
    // -random has 223 and -test has 299.
    QORCAPICMD_ERROR_BAD_KEYDB_ACTION = 203,
    QORCAPICMD_ERROR_BAD_CERT_ACTION = 204,
    QORCAPICMD_ERROR_BAD_CERTREQ_ACTION = 205,
    QORCAPICMD_ERROR_MISSING_TAG = 206,
    QORCAPICMD_INCORRECT_VERSION_NUMBER = 207,
    QORCAPICMD_INCORRECT_KEY_SIZE_NUMBER = 208,
    QORCAPICMD_INCORRECT_DISTINCT_NAME_VALUE = 209,
    QORCAPICMD_ERROR_INCORRECT_FORMAT = 210,
    QORCAPICMD_ERROR_FILE_OPEN = 211,
    QORCAPICMD_PFX_NOT_SUPPORTED = 212,
    QORCAPICMD_TOKEN_PASSWORD_NOT_REQURED = 213,
    QORCAPICMD_PKCS12_FORMAT_NOT_SUPPORTED = 214,
    QORCAPICMD_ERR_WEAK_PASSWORD_STRENGTH = 215,
    QORCAPICMD_ERROR_FIPS_UNAVAILABLE = 216,
    QORCAPICMD_ERR_DATE_OUT_OF_RANGE = 217,
    QORCAPICMD_ERR_PASSWORD_STRENGTH_FAILED = 218,
    QORCAPICMD_ERR_NO_DEFAULT_CERT_FOUND = 219,
    QORCAPICMD_ERR_UNKNOWN_TRUST_STATUS = 220,
    QORCAPICMD_ERR_UNKNOWN_SIGNATURE_ALG = 221,
    QORCAPICMD_PKCS11_FORMAT_NOT_SUPPORTED = 222,
    QORCAPICMD_ERROR_BAD_RANDOM_ACTION = 223,
    QORCAPICMD_ERROR_LENGTH_LESS_THEN_ZERO = 224,
    QORCAPICMD_ERROR_LENGTH_PWD_FAILED = 225,
    QORCAPICMD_ERROR_LENGTH_EXCEEDS_MAX = 226,
    QORCAPICMD_ERROR_MD5_NOT_SUPPORTED_IN_FIPS_MODE = 227,
    QORCAPICMD_ERROR_LIST_SITE_UNSUPPORTED = 228,
    QORCAPICMD_INCORRECT_CA_TAG_VALUE = 229,
    QORCAPICMD_ERROR_INCORRECT_TYPE = 230,
    QORCAPICMD_ERROR_INCORRECT_EXPIRY = 231,
    QORCAPICMD_ERROR_PKCS12_FIPS_UNSUPPORTED = 232,
    QORCAPICMD_ERROR_TARGET_EXISTS = 233,
    // Upper bound, equal to the last code of the block. The block has no gaps, 233 - 200 + 1 = 34
    // codes, and a code added at 234 has to move this bound too.
    QORCAPICMD_ERROR_LAST = 233,
    // This code and the two after it lie above QORCAPICMD_ERROR_LAST, so a check against the
    // block's bounds misses them.
    QORCAPICMD_ERROR_BAD_TEST_ACTION = 299,
    QORCAPICMD_ERROR_IDENTIFIED = 300,
    QORCAPICMD_TRACE_FILE = 301,
};

inline constexpr int32_t QORCAPICMD_TRUE = 1;
inline constexpr int32_t QORCAPICMD_FALSE = 0;
// A C string in a buffer of this size can have at most 127 characters, as the terminator takes
// one.
inline constexpr int32_t QORCAPICMD_BUFFER_SIZE = 128;

// Help ids; 501 has no text.
enum QorCapiCmdHelpId : int32_t {
    // Zero stands apart from the real ids, which start at 500. The hundreds group them: 5xx
    // general and overview texts, 6xx -keydb, 7xx -cert, 8xx -certreq, 9xx -test and 10xx -random.
    QORCAPICMD_NO_HELP = 0,
    QORCAPICMD_HELP = 500,
    QORCAPICMD_MODE_HELP = 501,
    // The ids 502 to 506 are the overviews of the five objects that take an action word, as many
    // as qorCapiObjectRows has entries.
    QORCAPICMD_KEYDB_ACTION_HELP = 502,
    QORCAPICMD_CERT_ACTION_HELP = 503,
    QORCAPICMD_CERTREQ_ACTION_HELP = 504,
    QORCAPICMD_TEST_ACTION_HELP = 505,
    QORCAPICMD_RANDOM_ACTION_HELP = 506,
    // From here on there is one id per command: 7 + 13 + 6 + 1 + 1 = 28, the size of
    // qorCapiCmdRows. A new command needs an id here and a larger array there. The numbers also
    // fix the order of those rows, and so which object's command help meets first for a shared
    // word such as -create.
    QORCAPICMD_HELP_KEYDB_CREATE = 601,
    QORCAPICMD_HELP_KEYDB_CHANGEPW = 602,
    QORCAPICMD_HELP_KEYDB_DELETE = 603,
    QORCAPICMD_HELP_KEYDB_STASHPW = 604,
    QORCAPICMD_HELP_KEYDB_LIST = 605,
    QORCAPICMD_HELP_KEYDB_CONVERT = 606,
    QORCAPICMD_HELP_KEYDB_EXPIRY = 607,
    QORCAPICMD_HELP_CERT_ADD = 701,
    QORCAPICMD_HELP_CERT_CREATE = 702,
    QORCAPICMD_HELP_CERT_DELETE = 703,
    QORCAPICMD_HELP_CERT_DETAILS = 704,
    QORCAPICMD_HELP_CERT_EXPORT = 705,
    QORCAPICMD_HELP_CERT_RECEIVE = 706,
    QORCAPICMD_HELP_CERT_IMPORT = 707,
    QORCAPICMD_HELP_CERT_EXTRACT = 708,
    QORCAPICMD_HELP_CERT_GETDEFAULT = 709,
    QORCAPICMD_HELP_CERT_SETDEFAULT = 710,
    QORCAPICMD_HELP_CERT_LIST = 711,
    QORCAPICMD_HELP_CERT_MODIFY = 712,
    QORCAPICMD_HELP_CERT_SIGN = 713,
    QORCAPICMD_HELP_CERTREQ_CREATE = 801,
    QORCAPICMD_HELP_CERTREQ_DELETE = 802,
    QORCAPICMD_HELP_CERTREQ_DETAILS = 803,
    QORCAPICMD_HELP_CERTREQ_EXTRACT = 804,
    QORCAPICMD_HELP_CERTREQ_RECREATE = 805,
    QORCAPICMD_HELP_CERTREQ_LIST = 806,
    QORCAPICMD_HELP_TEST_TEXTFILE = 901,
    QORCAPICMD_HELP_RANDOM_CREATE = 1001,
};

// Object words.
inline constexpr char QORCAPICMD_OBJECT_TAG_KEYDB[] = "-keydb";
// A prefix of "-certreq", so object words have to be compared whole; a test of the first five
// characters would take a request for a certificate.
inline constexpr char QORCAPICMD_OBJECT_TAG_CERT[] = "-cert";
inline constexpr char QORCAPICMD_OBJECT_TAG_CERTREQ[] = "-certreq";
// Unlike the other five objects, -version and -help have neither a bad-action code nor an action
// overview in the enums above.
inline constexpr char QORCAPICMD_OBJECT_TAG_VERSION[] = "-version";
inline constexpr char QORCAPICMD_OBJECT_TAG_HELP[] = "-help";
inline constexpr char QORCAPICMD_OBJECT_TAG_RANDOM[] = "-random";
inline constexpr char QORCAPICMD_OBJECT_TAG_TEST[] = "-test";

// Action words.
inline constexpr char QORCAPICMD_ACTION_TAG_CREATE[] = "-create";
// Action words are shared between objects where the meaning fits: -delete and -list, for instance,
// have help ids under -keydb, -cert and -certreq, while -changepw has one under -keydb only. An
// action word therefore names a command only together with its object.
inline constexpr char QORCAPICMD_ACTION_TAG_CHANGEPW[] = "-changepw";
inline constexpr char QORCAPICMD_ACTION_TAG_DELETE[] = "-delete";
inline constexpr char QORCAPICMD_ACTION_TAG_STASHPW[] = "-stashpw";
inline constexpr char QORCAPICMD_ACTION_TAG_LIST[] = "-list";
inline constexpr char QORCAPICMD_ACTION_TAG_CONVERT[] = "-convert";
// Same spelling as the option QORCAPICMD_TAG_EXPIRY, so the text alone does not tell an action
// from an option.
inline constexpr char QORCAPICMD_ACTION_TAG_EXPIRY[] = "-expiry";
// Also spelled like an option, QORCAPICMD_TAG_CRYPTO. Changing one of the two leaves the other as
// it was.
inline constexpr char QORCAPICMD_ACTION_TAG_CRYPTO[] = "-crypto";
inline constexpr char QORCAPICMD_ACTION_TAG_ADD[] = "-add";
inline constexpr char QORCAPICMD_ACTION_TAG_DETAILS[] = "-details";
inline constexpr char QORCAPICMD_ACTION_TAG_EXPORT[] = "-export";
inline constexpr char QORCAPICMD_ACTION_TAG_RECEIVE[] = "-receive";
inline constexpr char QORCAPICMD_ACTION_TAG_IMPORT[] = "-import";
inline constexpr char QORCAPICMD_ACTION_TAG_EXTRACT[] = "-extract";
inline constexpr char QORCAPICMD_ACTION_TAG_GETDEFAULT[] = "-getdefault";
inline constexpr char QORCAPICMD_ACTION_TAG_SETDEFAULT[] = "-setdefault";
inline constexpr char QORCAPICMD_ACTION_TAG_MODIFY[] = "-modify";
inline constexpr char QORCAPICMD_ACTION_TAG_RECREATE[] = "-recreate";
inline constexpr char QORCAPICMD_ACTION_TAG_SIGN[] = "-sign";
inline constexpr char QORCAPICMD_ACTION_TAG_TEXTFILE[] = "-textfile";

// Option words, all lower case (keys are lower-cased as they are read).
inline constexpr char QORCAPICMD_TAG_DB[] = "-db";
inline constexpr char QORCAPICMD_TAG_PASSWORD[] = "-pw";
inline constexpr char QORCAPICMD_TAG_TYPE[] = "-type";
// Differs from "-expiry" only in its last letters, and both are option words; mixing up the two
// constants still compiles.
inline constexpr char QORCAPICMD_TAG_EXPIRE[] = "-expire";
inline constexpr char QORCAPICMD_TAG_STASHED[] = "-stashed";
// A prefix of "-stashed", which is a separate option, so these too need a comparison of the whole
// word.
inline constexpr char QORCAPICMD_TAG_STASH[] = "-stash";
inline constexpr char QORCAPICMD_TAG_CRYPTO[] = "-crypto";
inline constexpr char QORCAPICMD_TAG_TOKENLABEL[] = "-tokenlabel";
inline constexpr char QORCAPICMD_TAG_NEW_PASSWORD[] = "-new_pw";
inline constexpr char QORCAPICMD_TAG_LABEL[] = "-label";
inline constexpr char QORCAPICMD_TAG_FILE[] = "-file";
inline constexpr char QORCAPICMD_TAG_FORMAT[] = "-format";
inline constexpr char QORCAPICMD_TAG_TRUST[] = "-trust";
inline constexpr char QORCAPICMD_TAG_SHOWOID[] = "-showoid";
inline constexpr char QORCAPICMD_TAG_DN[] = "-dn";
inline constexpr char QORCAPICMD_TAG_SIZE[] = "-size";
inline constexpr char QORCAPICMD_TAG_LENGTH[] = "-length";
inline constexpr char QORCAPICMD_TAG_X509VERSION[] = "-x509version";
inline constexpr char QORCAPICMD_TAG_DEFAULT_CERT[] = "-default_cert";
// The beginning of both "-target_pw" and "-target_type"; a prefix match would confuse the three.
inline constexpr char QORCAPICMD_TAG_TARGET[] = "-target";
inline constexpr char QORCAPICMD_TAG_TARGET_PW[] = "-target_pw";
inline constexpr char QORCAPICMD_TAG_TARGET_TYPE[] = "-target_type";
inline constexpr char QORCAPICMD_TAG_ENCRYPTION[] = "-encryption";
inline constexpr char QORCAPICMD_TAG_NEW_LABEL[] = "-new_label";
inline constexpr char QORCAPICMD_TAG_SECONDARYDB[] = "-secondarydb";
inline constexpr char QORCAPICMD_TAG_SECONDARYDBPW[] = "-secondarydbpw";
inline constexpr char QORCAPICMD_TAG_PFX[] = "-pfx";
inline constexpr char QORCAPICMD_TAG_STRONG[] = "-strong";
inline constexpr char QORCAPICMD_TAG_FIPS[] = "-fips";
inline constexpr char QORCAPICMD_TAG_EXPIRY[] = "-expiry";
// Typed as -continueOnError it still matches, because the key is lower-cased first. A capital
// letter in this constant would keep it from ever matching.
inline constexpr char QORCAPICMD_TAG_CONTINUE_ON_ERROR[] = "-continueonerror";
inline constexpr char QORCAPICMD_TAG_LOG_FILE[] = "-logfile";
inline constexpr char QORCAPICMD_TAG_NEW_DB_NAME[] = "-new_db";
inline constexpr char QORCAPICMD_TAG_PRESERVE[] = "-preserve";
inline constexpr char QORCAPICMD_TAG_SIG_ALG[] = "-sigalg";
inline constexpr char QORCAPICMD_TAG_SER_NUM[] = "-sernum";
// The option word with its dash; QORCAPICMD_LIST_CA is the bare "ca" that names a kind of listing.
inline constexpr char QORCAPICMD_TAG_CA[] = "-ca";
inline constexpr char QORCAPICMD_TAG_SAN_EMAIL_ADDR[] = "-san_emailaddr";
inline constexpr char QORCAPICMD_TAG_SAN_IP_ADDR[] = "-san_ipaddr";
inline constexpr char QORCAPICMD_TAG_SAN_DNS_NAME[] = "-san_dnsname";
inline constexpr char QORCAPICMD_TAG_T61_LATIN[] = "-t61";

// Defaults of getParam.
inline constexpr char QORCAPICMD_DEFAULT_PASSWORD[] = "";
inline constexpr char QORCAPICMD_DEFAULT_CRYPTO[] = "";
inline constexpr char QORCAPICMD_DEFAULT_TOKENLABEL[] = "";
inline constexpr char QORCAPICMD_DEFAULT_NEW_PW[] = "";
inline constexpr char QORCAPICMD_DEFAULT_TARGET_PW[] = "";
inline constexpr char QORCAPICMD_DEFAULT_SECONDARYDBPW[] = "";
// Same text as QORCAPICMD_CMS_KEYDB, so a database given without a type counts as that kind. The
// two are separate literals and have to be changed together.
inline constexpr char QORCAPICMD_DEFAULT_TYPE[] = "cms";
// Numeric defaults are kept as text, in the form a user would type them, so a default and a typed
// value can go through the same conversion.
inline constexpr char QORCAPICMD_DEFAULT_EXPIRE[] = "365";
inline constexpr char QORCAPICMD_DEFAULT_FORMAT[] = "ascii";
inline constexpr char QORCAPICMD_DEFAULT_TRUST[] = "enable";
inline constexpr char QORCAPICMD_DEFAULT_SIZE[] = "1024";
// The version as people write it. Inside an X.509 certificate version 3 is encoded as the integer
// 2, so this text is not the encoded value.
inline constexpr char QORCAPICMD_DEFAULT_X509VERSION[] = "3";
// A word, not QORCAPICMD_FALSE: it has to be compared as text, and as a non-empty string it would
// count as true in a plain pointer test.
inline constexpr char QORCAPICMD_DEFAULT_DEFAULT_CERT[] = "no";
// Independent of QORCAPICMD_DEFAULT_TYPE: changing the default kind of the source database does
// not change that of the target.
inline constexpr char QORCAPICMD_DEFAULT_TARGET_TYPE[] = "cms";
inline constexpr char QORCAPICMD_DEFAULT_SIG_ALG[] = "sha1";
// Not a default but the other value for the format, beside "ascii".
inline constexpr char QORCAPICMD_FORMAT_BINARY[] = "binary";

// Password prompts.
inline constexpr char QORCAPICMD_PROMPT_FOR_PASSWORD[] =
    "A password is required to access this key database\nPlease enter a password: ";
// Only the first line differs from the prompt above and tells the user which database is meant.
// The text ends in a space without a newline, so the answer is typed on the same line.
inline constexpr char QORCAPICMD_PROMPT_FOR_TARGET_PASSWORD[] =
    "A password is required to access the target key database\nPlease enter a password: ";
inline constexpr char QORCAPICMD_PROMPT_FOR_SECOND_PASSWORD[] =
    "A password is required to access the secondary key database\nPlease enter a password: ";

// Asks for the password to be set, where the three prompts above ask for one that already protects
// a database.
inline constexpr char QORCAPICMD_PROMPT_FOR_NEW_PASSWORD[] =
    "A new password is required for this key database\nPlease enter the new password: ";

// Password expiry arithmetic.
inline constexpr int64_t QORCAPICMD_HOURSPERDAY = 24;
// Days become seconds as days * 24 * 3600: one day is 86400 and 365 days are 31536000. The 64-bit
// type matters for long periods, since 24856 days give 2147558400, which is more than a signed
// 32-bit integer can hold.
inline constexpr int64_t QORCAPICMD_SECONDSPERHOUR = 3600;

// Texts of the key-database commands.
inline constexpr char QORCAPICMD_KEY_DATABASE_EXPIRY[] = "Validity: ";
inline constexpr char QORCAPICMD_SUPPORTED_KEYDB_TITLE[] =
    "Currently supported types of key databases.";

// Kinds of -cert -list (compared exactly) and the listings' texts.
inline constexpr char QORCAPICMD_LIST_ALL[] = "all";
// Exact comparison means that "Personal" or "CA" in capitals is not one of these kinds; the
// lower-casing described above applies to keys, not to these values.
inline constexpr char QORCAPICMD_LIST_PERSONAL[] = "personal";
inline constexpr char QORCAPICMD_LIST_CA[] = "ca";
inline constexpr char QORCAPICMD_LIST_SITE[] = "site";
inline constexpr char QORCAPICMD_NO_CERTS_FOUND[] = "No key was found in the key database.";
// This heading and the next end in a colon and a space, ready for what follows; the two texts for
// an empty result are complete sentences.
inline constexpr char QORCAPICMD_CERTS_FOUND[] = "Certificates found: ";
inline constexpr char QORCAPICMD_CERTREQS_FOUND[] = "Certificates requests found: ";
inline constexpr char QORCAPICMD_NO_CERTREQS_FOUND[] = "No certificate requests were found.";

// Library code of a PKCS#12 write refused under the FIPS policy.
inline constexpr int32_t QORCAPICMD_KM_PKCS12_FIPS = 82313249;

// Database kind words (compared ignoring case) and the CSP store's names
// (compared exactly).
inline constexpr char QORCAPICMD_CMS_KEYDB[] = "cms";
// The three PKCS words share their first four letters and two of them the first five, so only the
// full word tells them apart.
inline constexpr char QORCAPICMD_PKCS11_KEYDB[] = "pkcs11";
inline constexpr char QORCAPICMD_PKCS12_KEYDB[] = "pkcs12";
inline constexpr char QORCAPICMD_PKCS7_KEYDB[] = "pkcs7";
// Also appears in the store names below, but under another rule: "CSP" is accepted as a kind, yet
// it does not equal the store name "csp".
inline constexpr char QORCAPICMD_CSP_KEYDB[] = "csp";
// An array of pointers, so the loop that searches it has to compare the characters and not the
// pointers. Its length comes from the initialiser, so a name can be added without changing a count
// here.
inline constexpr const char* QORCAPICMD_CSP_STORE_NAMES[] = {"QOR_MS_CERTIFICATE_STORE", "csp",
                                                            "MSCertificateStore"};

// What a masked password shows in warnings and script logs.
inline constexpr char QORCAPICMD_MASKED_SECRET[] = "********";

}  // namespace wex::keytool
