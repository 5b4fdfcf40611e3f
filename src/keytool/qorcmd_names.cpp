// Distinguished names given as key=value text, and the dumps of names and
// bytes that the detail commands print.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "keytool/qorcapicmd_constants.h"
#include "keytool/qorcapicmdutilities.h"
#include "keytool/qorcmd.h"

namespace wex::keytool {
namespace {

// Parses distinguished names written as key=value text into a library record, and prints names,
// byte dumps and small text checks for the commands. Two tables of pointers to members drive the
// work: one maps input keys to record fields, the other gives the order, label and type text for
// printing. A new single-valued field therefore needs a table row, not new code, while ou and dc
// are handled apart because they may repeat.
inline constexpr char QORCAPICMD_OID_COMMON_NAME[] = "2.5.4.3";
inline constexpr char QORCAPICMD_OID_ORGANIZATION[] = "2.5.4.10";
inline constexpr char QORCAPICMD_OID_ORGUNIT[] = "2.5.4.11";
inline constexpr char QORCAPICMD_OID_LOCALITY[] = "2.5.4.7";
inline constexpr char QORCAPICMD_OID_COUNTRY[] = "2.5.4.6";
inline constexpr char QORCAPICMD_OID_EMAILADDRESS[] = "1.2.840.113549.1.9.1";
inline constexpr char QORCAPICMD_OID_DOMAINCOMPONENT[] = "0.9.2342.19200300.100.1.25";

struct DumpRow {
    char* _qorkm_dnitem::*field;
    const char* label;
    const char* type;
};

// Row order is print order. The postal code, which getDnDetails() accepts, has no row and so is
// not printed by dumpdnoid().
constexpr std::array<DumpRow, 8> kDumpRows = {{
    {&_qorkm_dnitem::commonName, "   Common Name (CN):", QORCAPICMD_OID_COMMON_NAME},
    {&_qorkm_dnitem::organization, "   Organization (O):", QORCAPICMD_OID_ORGANIZATION},
    {&_qorkm_dnitem::orgUnit, "   Organizational Unit (OU):", QORCAPICMD_OID_ORGUNIT},
    {&_qorkm_dnitem::locality, "   Locality (L):", QORCAPICMD_OID_LOCALITY},
    {&_qorkm_dnitem::stateOrProvince, "   State (ST):", "?"},
    {&_qorkm_dnitem::country, "   Country or region (C):", QORCAPICMD_OID_COUNTRY},
    {&_qorkm_dnitem::email, "   Email Address (E):", QORCAPICMD_OID_EMAILADDRESS},
    {&_qorkm_dnitem::domainComponent, "   Domain Component (DC):", QORCAPICMD_OID_DOMAINCOMPONENT},
}};

// The single-valued keys and their fields.
struct KeyRow {
    const char* key;
    char* _qorkm_dnitem::*field;
};

// Keys must be lower case, since getDnDetails() lowers the input key before comparing.
constexpr std::array<KeyRow, 7> kKeyRows = {{
    {"cn", &_qorkm_dnitem::commonName},
    {"o", &_qorkm_dnitem::organization},
    {"l", &_qorkm_dnitem::locality},
    {"st", &_qorkm_dnitem::stateOrProvince},
    {"postalcode", &_qorkm_dnitem::postalCode},
    {"c", &_qorkm_dnitem::country},
    {"email", &_qorkm_dnitem::email},
}};

// Lets a unique_ptr release a half-filled record through the library on every early return.
struct DnItemFree {
    void operator()(_qorkm_dnitem* item) const { QORKM_FreeDNItem(item); }
};

// Sets a field from the text; false when the copy cannot be made.
bool setField(_qorkm_dnitem& record, char* _qorkm_dnitem::*field, const std::string& text) {
    record.*field = qor_strdup(text.c_str());
    return record.*field != nullptr;
}

}  // namespace

// Splits the text at unescaped commas and fills a new record, which the caller owns on success; on
// failure out stays null. For "CN=Doe\, J,OU=A,OU=B" it stores the common name "Doe, J" and the
// unit list "A,B".
int32_t QorCmd::getDnDetails(_qorkm_dnitem*& out, const char* text) {
    out = nullptr;
    auto* raw = static_cast<_qorkm_dnitem*>(qor_malloc(sizeof(_qorkm_dnitem)));
    if (raw == nullptr) return QORCAPICMD_INCORRECT_DISTINCT_NAME_VALUE;
    *raw = _qorkm_dnitem{};
    std::unique_ptr<_qorkm_dnitem, DnItemFree> record(raw);
    // Null text is treated as empty, and then fails below for want of a common name.
    const std::string dn = text != nullptr ? text : "";
    std::string ouList, dcList;
    bool haveOu = false, haveDc = false;
    std::size_t pos = 0;
    while (pos < dn.size()) {
        const auto equals = dn.find('=', pos);
        // A trailing fragment without a value is ignored.
        if (equals == std::string::npos || equals + 1 == dn.size()) break;
        const std::string key = QorCapiCmdUtilities::strlower(dn.substr(pos, equals - pos));
        // These two are joined into comma-separated lists, so their backslashes stay to tell a
        // comma inside a value from a separator.
        const bool keepEscapes = key == "ou" || key == "dc";
        std::string value;
        std::size_t i = equals + 1;
        for (; i < dn.size() && dn[i] != ','; ++i) {
            if (dn[i] != '\\') {
                value += dn[i];
                continue;
            }
            // An escaped comma is consumed here, so the loop condition does not see it as the end
            // of the value.
            const bool escapesComma = i + 1 < dn.size() && dn[i + 1] == ',';
            if (keepEscapes) value += '\\';
            if (escapesComma) value += dn[++i];
        }
        // Steps over the comma; after the last value this passes the end and stops the outer loop.
        pos = i + 1;
        if (keepEscapes) {
            std::string& list = key == "ou" ? ouList : dcList;
            // The flag, not the list's emptiness, decides on the separator, so "ou=,ou=B" gives
            // ",B" and keeps the empty first value.
            bool& have = key == "ou" ? haveOu : haveDc;
            if (have) list += ",";
            list += value;
            have = true;
            continue;
        }
        const KeyRow* row = nullptr;
        for (const KeyRow& k : kKeyRows)
            if (key == k.key) row = &k;
        if (row == nullptr) {
            std::cout << "dn error on:" << key << "\n";
            return QORCAPICMD_INCORRECT_DISTINCT_NAME_VALUE;
        }
        // A second value for a single-valued key is refused, as is a failed copy.
        if ((*record).*(row->field) != nullptr || !setField(*record, row->field, value))
            return QORCAPICMD_INCORRECT_DISTINCT_NAME_VALUE;
    }
    // Only the common name is mandatory. The two lists are stored even when empty, so they are
    // empty strings where other absent fields are null.
    if (record->commonName == nullptr || !setField(*record, &_qorkm_dnitem::orgUnit, ouList) ||
        !setField(*record, &_qorkm_dnitem::domainComponent, dcList))
        return QORCAPICMD_INCORRECT_DISTINCT_NAME_VALUE;
    out = record.release();
    return QORCAPICMD_OK;
}

void QorCmd::dumpdnoid(const char* title, const _qorkm_dnitem& record) {
    if (title != nullptr) std::cout << title;
    for (const DumpRow& row : kDumpRows) {
        const char* value = record.*(row.field);
        // Skips both forms of absence, null and the empty string.
        if (value == nullptr || *value == '\0') continue;
        std::cout << row.label << "\n"
                  << "    Type : " << row.type << "\n"
                  << "    Value: " << value << "\n";
    }
}

void QorCmd::dumpdn(const char* title, const QorASNX500Name& name) {
    if (title != nullptr) std::cout << title;
    std::cout << QorASNUtility::getRFC2253String(name).str() << "\n";
}

// Prints upper-case hex, 16 bytes to a line, starting on the line after the title. Byte 0x2F is
// written as " 2F": the high four bits pick '2', the low four 'F'.
void QorCmd::hexdump(const char* title, const QorBuffer& bytes) {
    if (title != nullptr) std::cout << title;
    std::string out = "   ";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.length(); ++i) {
        if (i % 16 == 0) out += "\n   ";
        out += ' ';
        out += kDigits[bytes.data()[i] >> 4];
        out += kDigits[bytes.data()[i] & 0xF];
    }
    std::cout << out << "\n";
}

// Accepts decimal digits with an optional leading minus: "-5" passes, while "", "-" and "+5" do
// not. Range is left to the caller.
bool QorCmd::isdigstr(const char* text) {
    if (text == nullptr) return false;
    const char* p = *text == '-' ? text + 1 : text;
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

std::string QorCmd::trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    // For " a b\n", first is 1 and last is 3, so three characters, "a b", are kept; inner blanks
    // stay.
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace wex::keytool
