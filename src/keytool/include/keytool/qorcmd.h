// The base of every key-tool command: the factory from object and action
// words, the opening of the key database a command works on, and the
// helpers for distinguished names and dumps that several commands share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keytool/qorcapitokenizer.h"
#include "qorvex/qorvex.h"
#include "wex/unique_temp_dir.h"

namespace wex::keytool {

// A label list of the library, freed with its own call.
struct LabelListFree {
    void operator()(_qorkm_labelnode* list) const { QORKM_FreeLabelList(list); }
};
using LabelListPtr = std::unique_ptr<_qorkm_labelnode, LabelListFree>;

class QorCmd {
 public:
    QorCmd() = default;
    QorCmd(const QorCmd&) = delete;
    QorCmd& operator=(const QorCmd&) = delete;
    virtual ~QorCmd();

    virtual void execute(QorCapiTokenizer& tokenizer);
    // What a command does after a normal end only (a request command's
    // "done"); a command that fails is released without it.
    virtual void finish();

    // A new command for the words, or throws 201 to 205, 223 or 299.
    static std::unique_ptr<QorCmd> create(const char* object, const char* action);

    // Finds, unlocks and opens (in target mode creates) the key database the
    // options name; a PKCS#12 or PKCS#7 source is converted into a
    // temporary database when asked. Returns the last library result.
    int32_t open_db(QorCapiTokenizer& tokenizer, uint32_t& handle, bool* cms, std::string* name,
                    QorBuffer* password, bool target, bool convertPkcs12);
    int32_t open_db_cms(QorCapiTokenizer& tokenizer, uint32_t& handle, bool* cms,
                        std::string* name, QorBuffer* password, bool target);
    // "k" and the local time to the second, ".kdb", in the directory.
    static std::string tmpkdbnam(const std::string& directory);
    int32_t do_secondary(QorCapiTokenizer& tokenizer, uint32_t handle, uint32_t& secondary);
    int32_t convertp12(const std::string& file, const QorBuffer& password,
                       const std::string& temporaryName, const QorBuffer& temporaryPassword,
                       uint32_t& handle, bool fips);
    // A password option's value; "-" reads a line from standard input after
    // the prompt.
    static void passwordFromOption(const char* value, const char* prompt, QorBuffer& out);
    // The command's private temporary directory, made on first use and
    // removed with the command; throws 8 when it cannot be made.
    const std::string& privateDirectory();
    // The password stashed beside the database, in qor_malloc memory (the
    // caller frees it with qor_free), or null.
    static char* recoverStashedPassword(const std::string& databaseName);
    // The stash file's name for a database name; empty for an empty name.
    static std::string stashFileName(const std::string& databaseName);

    // Distinguished names and dumps.
    int32_t getDnDetails(_qorkm_dnitem*& out, const char* text);
    void dumpdnoid(const char* title, const _qorkm_dnitem& record);
    void dumpdn(const char* title, const QorASNX500Name& name);
    void hexdump(const char* title, const QorBuffer& bytes);
    static bool isdigstr(const char* text);
    static std::string trim(std::string_view text);

    // Shared by the certificate and request commands.
    // The option's value, or throws 206 with the help and the option word.
    static const char* requiredParam(QorCapiTokenizer& tokenizer, const char* tag, int32_t help);
    // The library's number of a -sigalg value (md5 to sha512); "md5" with
    // -fips throws 227 with the message, any other value 221 with the value.
    static int32_t signatureAlgorithm(QorCapiTokenizer& tokenizer, const char* md5Message);
    // Local time as the listing ("%A, %d %B %X %p %Y", year last) or the
    // details ("%A, %d %B %Y %X %p") show it, at most 127 characters.
    static std::string localTimeText(int64_t when, bool yearLast);
    // The SHA-1 fingerprint's text, empty when it cannot be computed.
    static std::string fingerPrintText(const unsigned char* der, std::size_t length);
    // What the latest open_db opened: a PKCS#12 file or a PKCS#11 token.
    bool openedPkcs12() const { return openedPkcs12_; }
    bool openedToken() const { return openedToken_; }

 private:
    // The private directory of a converted PKCS#12 database: it lives as
    // long as the command, whose handle is closed before it goes.
    std::unique_ptr<wex::UniqueTempDir> conversionDir_;
    bool openedPkcs12_ = false;
    bool openedToken_ = false;
};

// Runs a command to its normal end.
void runCommand(QorCmd& command, QorCapiTokenizer& tokenizer);

}  // namespace wex::keytool
