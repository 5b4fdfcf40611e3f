// Key-database operations of the agent over the key-management library
// loaded by loadQorvex; every record the library hands out is freed on
// every path.
#include "security/keydb_manager.h"

#include <array>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include "common/text_utils.h"
#include "common/typed_trace.h"
#include "security/qorvex_loader.h"

namespace {

// Carries out the agent's work on a key database: creating or opening it, storing and finding CA
// certificates, and copying a client certificate with its issuers between databases. newVornix
// builds a manager whose table points at the dov_vrx functions; init comes first, then createDb or
// openDb, which put the library's handle into the KeyDb record the other operations take. Calls go
// through the shared qorKm table, so loadQorvex must have succeeded before. Library codes are
// folded into KeyDbResult values, and library records sit in unique_ptr owners so that early
// returns release them. closeVornix ends the sequence.
constexpr char kFile[] = "keydb_manager.cpp";
constexpr int kNet = TRACE_NETWORK;

using wex::typed::error;
using wex::typed::traceMax;
using wex::typed::traceMid;
using wex::typed::traceMin;

// ---- owners of the library's records ----

struct LabelListFree {
    // The deleters look up the free function in qorKm at the moment of release, so an owner must
    // be gone before the library is unloaded and the table emptied. unique_ptr does not call a
    // deleter for a null pointer, so a call that produced nothing can be wrapped as well.
    void operator()(_qorkm_labelnode* list) const noexcept { qorKm.QORKM_FreeLabelList(list); }
};
struct KeyItemFree {
    void operator()(_qorkm_keyrecord* item) const noexcept { qorKm.QORKM_FreeKeyItem(item); }
};
struct KeyItemListFree {
    void operator()(_qorkm_keyitemlist* list) const noexcept { qorKm.QORKM_FreeKeyItemList(list); }
};
struct CertItemFree {
    void operator()(_qorkm_certrecord* cert) const noexcept { qorKm.QORKM_FreeCertItem(cert); }
};
// For byte buffers the library allocated, such as a decoded certificate. They have to go back
// through the library's own free, because the default deleter would use the wrong allocator.
struct LibraryFree {
    void operator()(unsigned char* data) const noexcept { qorKm.QORKM_Free(data); }
};
struct PrivateKeyFree {
    void operator()(_qorkm_item* item) const noexcept { qorKm.QORKM_FreePrivKeyInfoItem(item); }
};
// PrivateKeyFree and this deleter both take a _qorkm_item, but the library has a free function for
// each kind. Separate owner types keep a decrypted key and an encrypted one from being released by
// the wrong call.
struct EpkiFree {
    void operator()(_qorkm_item* item) const noexcept { qorKm.QORKM_FreeEPKIItem(item); }
};
using LabelList = std::unique_ptr<_qorkm_labelnode, LabelListFree>;
using KeyItem = std::unique_ptr<_qorkm_keyrecord, KeyItemFree>;
using KeyItemList = std::unique_ptr<_qorkm_keyitemlist, KeyItemListFree>;
using CertItem = std::unique_ptr<_qorkm_certrecord, CertItemFree>;
using LibraryBytes = std::unique_ptr<unsigned char, LibraryFree>;
using PrivateKey = std::unique_ptr<_qorkm_item, PrivateKeyFree>;
using Epki = std::unique_ptr<_qorkm_item, EpkiFree>;

// A record's label replaced for one insert, its own put back afterwards (the
// library frees the record's label with the record).
class LabelSwap {
 public:
    // Saves the pointer to the record's own label before overwriting it; no text is copied. The
    // record must not be null, and the record and the new text must both outlive the swap, so
    // declare the swap after them.
    LabelSwap(_qorkm_keyrecord* record, char* label) : record_(record), own_(record->label) {
        record_->label = label;
    }
    // Without this, freeing the record would hand the library a label that belongs to somebody
    // else, and the record's own label would be lost.
    ~LabelSwap() { record_->label = own_; }
    // A copy would put the label back a second time, possibly into a record already freed.
    LabelSwap(const LabelSwap&) = delete;
    LabelSwap& operator=(const LabelSwap&) = delete;

 private:
    _qorkm_keyrecord* record_;
    char* own_;
};

// The same for the record's encrypted private key.
class EpkiSwap {
 public:
    // The caller keeps ownership of epki. Passing the key the record already holds makes the swap
    // a no-op, which the import relies on when no re-encryption was needed.
    EpkiSwap(_qorkm_keyrecord* record, _qorkm_item* epki)
        : record_(record), own_(record->encryptedPrivateKey) {
        record_->encryptedPrivateKey = epki;
    }
    ~EpkiSwap() { record_->encryptedPrivateKey = own_; }
    EpkiSwap(const EpkiSwap&) = delete;
    EpkiSwap& operator=(const EpkiSwap&) = delete;

 private:
    _qorkm_keyrecord* record_;
    _qorkm_item* own_;
};

// The UTC time as "%Y%m%d%H%M%S" behind a prefix; false when the clock or
// its conversion fails.
bool timeLabel(const char* prefix, std::string& label) {
    // UTC keeps later stamps greater across time-zone and daylight-saving changes.
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        error(kNet, kFile, "timeLabel", __LINE__, "Couldn't get time");
        return false;
    }
    std::tm utc{};
    if (gmtime_r(&now, &utc) == nullptr) {
        error(kNet, kFile, "timeLabel", __LINE__, "gmtime() execution failed");
        return false;
    }
    // Four digits for the year and two each for month, day, hour, minute and second make 14
    // characters, 15 with the zero. Fixed width with the largest unit first makes text order equal
    // time order: on one day, a label ending in 095959 sorts before one ending in 100000.
    // dov_vrxGetMostRecentLabel depends on this, so another format would break its choice.
    std::array<char, 16> digits{};
    // strftime returns 0 when the text does not fit, and the buffer is then unspecified, so no
    // label is built from it.
    if (std::strftime(digits.data(), digits.size(), "%Y%m%d%H%M%S", &utc) == 0) return false;
    label = std::string(prefix) + digits.data();
    return true;
}

// A null buffer means the caller does not want this field. A null text is passed on as an empty
// string, since a subject may lack some of its parts.
void copyOut(char* buffer, std::size_t size, const char* text) {
    if (buffer != nullptr) copyBounded(buffer, size, text != nullptr ? text : "");
}

// The DER bytes of a Base64 certificate file; the library's code.
int decodeCertificateFile(const char* file, LibraryBytes& data, uint32_t& length) {
    // Starts as null so that reset has a defined pointer to take even if the library fails before
    // setting it. A buffer handed out together with an error code is released as well.
    unsigned char* raw = nullptr;
    length = 0;
    const int rc = qorKm.QORKM_Base64DecodeFileToBuf(file, &raw, &length);
    data.reset(raw);
    return rc;
}

// A time for a "%d" trace argument.
int clampedInt(int64_t value) {
    return wex::typed::traceLong(value).value;
}

bool libraryLoaded() {
    // One pointer stands for the whole table, whose entries are all null while the library is not
    // loaded. After this test the functions below call other entries unchecked, so the table must
    // be filled completely or not at all.
    return qorKm.QORKM_Init != nullptr;
}

}  // namespace

KeyDb::~KeyDb() {
    // explicit_bzero is used because the compiler may drop an ordinary memset on memory about to
    // be freed. It has to run here, while the string still owns its buffer. Other copies of the
    // password, such as the caller's, are not touched.
    if (!password.empty()) explicit_bzero(password.data(), password.size());
}

// Opens nothing: the record gets its own copies of both texts and a handle of 0, so the arguments
// may go away after the call. The result has to be released with closeVornix, for instance through
// KeyDbManagerPtr.
KeyDbManager* newVornix(const char* path, const char* password) {
    if (path == nullptr || password == nullptr) return nullptr;
    try {
        auto db = std::make_unique<KeyDb>();
        db->path = path;
        db->password = password;
        // The initialisers are matched to the members by position. createDb and openDb share one
        // pointer type, as do addCACertificate and deleteKey, so exchanging them would still
        // compile and would run the wrong operation.
        auto* manager = new KeyDbManager{std::move(db),
                                         dov_vrxinit,
                                         dov_vrxCreateDb,
                                         dov_vrxOpenDb,
                                         dov_vrxAddCACertificate,
                                         dov_vrxExtractCACertificate,
                                         dov_vrxDeleteKey,
                                         dov_vrxCreateStash,
                                         dov_vrxImportPrivateCertificate,
                                         dov_vrxExtractPrivateCertificateInfo};
        return manager;
    } catch (...) {
        // A failed allocation, also one inside the string copies, ends here as null; a record
        // already made is released by its unique_ptr.
        return nullptr;
    }
}

void closeVornix(KeyDbManager* manager) {
    if (manager == nullptr) return;
    // A handle of 0 means nothing is open. The function pointer is tested too because the library
    // may already be unloaded; the manager is freed in that case as well.
    if (manager->db != nullptr && manager->db->handle != 0 && qorKm.QORKM_CloseKeyDb != nullptr) {
        (void)qorKm.QORKM_CloseKeyDb(manager->db->handle);
        manager->db->handle = 0;
    }
    // Also destroys the KeyDb record, whose destructor wipes the password.
    delete manager;
}

// Starts the library and has to come before createDb or openDb. It closes nothing: on a record
// that is already open, resetting the handle would lose the one in use.
int dov_vrxinit(KeyDb* db) {
    if (db == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    db->handle = 0;
    const int rc = qorKm.QORKM_Init();
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxinit", __LINE__,
              "Couldn't init vornix - qorkm_init return code is %d, pls see vornix api docs", rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

// Leaves an open, empty database in three steps: create it, list the entries the library put into
// it, delete them one by one. When listing or deleting fails, the handle stays set so that
// closeVornix can close the database; the file is not removed here.
int dov_vrxCreateDb(KeyDb* db) {
    if (db == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    int rc = qorKm.QORKM_CreateNewKeyDb(db->path.c_str(), db->password.c_str(), 0, &db->handle);
    // An existing database at the path is removed with its certificates and keys, so openDb is the
    // call for a database worth keeping. The removal's own result is not needed: if the file is
    // still in the way, the second create fails and is handled below.
    if (rc == QORKM_ERR_DATABASE_ALREADY_EXISTS) {
        traceMid(kNet, kFile, "dov_vrxCreateDb", __LINE__,
                 "Couldn't create keystore because already exists, remove it and create again");
        (void)qorKm.QORKM_RemoveKeyDb(db->path.c_str());
        rc = qorKm.QORKM_CreateNewKeyDb(db->path.c_str(), db->password.c_str(), 0, &db->handle);
    }
    if (rc != 0) {
        // Whatever the failed call left in the handle, 0 keeps closeVornix from closing something
        // that was not opened.
        db->handle = 0;
        error(kNet, kFile, "dov_vrxCreateDb", __LINE__,
              "Couldn't create keystore - qorkm_create_new_key_db return code is %d, pls see "
              "vornix api docs",
              rc);
        return KEYDB_FAILED;
    }
    // The agent trusts only what it adds itself: every entry the library
    // puts into a new database goes.
    _qorkm_labelnode* raw = nullptr;
    rc = qorKm.QORKM_GetKeyDbLabelList(db->handle, &raw);
    // The list is taken over before rc is examined, so the error return frees it too. With a null
    // list and rc 0 there is nothing to delete and the function succeeds.
    const LabelList labels(raw);
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxCreateDb", __LINE__,
              "%s: Error while cleaning keystore. qorkm_get_key_db_label_list returned with rc == "
              "%d",
              "dov_vrxCreateDb", rc);
        return KEYDB_FAILED;
    }
    for (const _qorkm_labelnode* node = labels.get(); node != nullptr; node = node->next) {
        rc = qorKm.QORKM_DeleteKey(db->handle, node->label);
        if (rc != 0) {
            // A default entry left behind would be trusted: the database is
            // not the empty one it must be.
            error(kNet, kFile, "dov_vrxCreateDb", __LINE__,
                  "%s: Error while cleaning keystore. qorkm_delete_key of (%s) returned with rc == "
                  "%d",
                  "dov_vrxCreateDb", node->label != nullptr ? node->label : "", rc);
            return KEYDB_FAILED;
        }
    }
    return KEYDB_OK;
}

int dov_vrxOpenDb(KeyDb* db) {
    if (db == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    const int rc = qorKm.QORKM_OpenKeyDb(db->path.c_str(), db->password.c_str(), &db->handle);
    if (rc == 0) return KEYDB_OK;
    // A failed open must leave the record marked as not open, or closeVornix would pass a stale
    // handle to the library.
    db->handle = 0;
    error(kNet, kFile, "dov_vrxOpenDb", __LINE__,
          "Couldn't open keystore (%s) - return code is %d, pls see vornix api docs",
          db->path.c_str(), rc);
    // Both codes concern the password and not the file, so they get a result of their own that a
    // caller can act on. Other codes end as KEYDB_FAILED.
    if (rc == QORKM_ERR_DATABASE_INVALID_PASSWORD || rc == QORKM_ERR_DATABASE_PASSWORD_CORRUPTION) {
        error(kNet, kFile, "dov_vrxOpenDb", __LINE__, "A wrong password was supplied");
        return KEYDB_WRONG_PASSWORD;
    }
    return KEYDB_FAILED;
}

int dov_vrxAddCACertificate(KeyDb* db, const char* file) {
    if (db == nullptr || file == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    LibraryBytes data;
    uint32_t length = 0;
    int rc = decodeCertificateFile(file, data, length);
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxAddCACertificate", __LINE__,
              "Couldn't decode certificate - qorkm_base64_decode_file_to_buf returned code is %d, "
              "pls see vornix api docs",
              rc);
        return KEYDB_FAILED;
    }
    // The label carries the time of arrival and nothing from the certificate, so the newest CA
    // certificate later means the last one added, whatever the validity periods say.
    std::string label;
    if (!timeLabel(kCaLabelPrefix, label)) return KEYDB_FAILED;
    rc = qorKm.QORKM_StoreCACert(db->handle, data.get(), length, label.c_str());
    // A certificate already stored is not given a new label, so adding an old CA certificate again
    // does not make it the newest.
    if (rc == QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE) {
        traceMid(kNet, kFile, "dov_vrxAddCACertificate", __LINE__,
                 "The certificate is already present, do nothing");
        return KEYDB_OK;
    }
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxAddCACertificate", __LINE__,
              "Couldn't store certificate - qorkm_store_ca_cert return code is %d, pls see vornix "
              "api docs",
              rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

// Scans the list once and keeps the greatest matching label, without relying on the order of the
// list. KEYDB_NO_CA_LABEL covers both an empty list and one without a match; labelOut is an empty
// string then and on a library failure.
int dov_vrxGetMostRecentLabel(uint32_t handle, char* labelOut) {
    if (labelOut == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    labelOut[0] = '\0';
    _qorkm_labelnode* raw = nullptr;
    const int rc = qorKm.QORKM_GetKeyDbLabelList(handle, &raw);
    const LabelList labels(raw);
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxGetMostRecentLabel", __LINE__,
              "ERROR - Error retrieving labels list");
        return KEYDB_FAILED;
    }
    if (labels == nullptr) {
        // An empty database is a database without CA certificate.
        traceMin(kNet, kFile, "dov_vrxGetMostRecentLabel", __LINE__, "labels list is empty");
        return KEYDB_NO_CA_LABEL;
    }
    const std::string_view prefix = kCaLabelPrefix;
    const char* newest = nullptr;
    for (const _qorkm_labelnode* node = labels.get(); node != nullptr; node = node->next) {
        if (node->label == nullptr ||
            std::string_view(node->label).substr(0, prefix.size()) != prefix) {
            continue;
        }
        // The first match needs no comparison. For later ones strcmp follows the time of arrival,
        // because fixed-width digits stand behind the equal prefix.
        if (newest == nullptr) {
            newest = node->label;
            traceMax(kNet, kFile, "dov_vrxGetMostRecentLabel", __LINE__,
                     "OK - First ULVO label found: %s", newest);
        } else if (std::strcmp(node->label, newest) > 0) {
            newest = node->label;
            traceMax(kNet, kFile, "dov_vrxGetMostRecentLabel", __LINE__,
                     "OK - newer ULVO label found: %s", newest);
        } else {
            traceMax(kNet, kFile, "dov_vrxGetMostRecentLabel", __LINE__,
                     "This ULVO label is not the newer");
        }
    }
    if (newest == nullptr) {
        traceMin(kNet, kFile, "dov_vrxGetMostRecentLabel", __LINE__,
                 "There are no labels with ULVO prefix");
        return KEYDB_NO_CA_LABEL;
    }
    // newest points into the list, so its text has to be copied before labels frees it on return.
    copyBounded(labelOut, kKeyDbLabelSize, newest);
    return KEYDB_OK;
}

int dov_vrxExtractCACertificate(KeyDb* db, const char* file) {
    if (db == nullptr || file == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    std::array<char, kKeyDbLabelSize> label{};
    int rc = dov_vrxGetMostRecentLabel(db->handle, label.data());
    if (rc != 0) {
        traceMin(kNet, kFile, "dov_vrxExtractCACertificate", __LINE__,
                 "dov_vrxGetMostRecentLabel returned %d", rc);
        // Passed on unchanged, so that a caller can tell a database without CA certificate from a
        // failed look-up.
        return rc;
    }
    rc = qorKm.QORKM_ExportCert(db->handle, label.data(), file, 1);
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxExtractCACertificate", __LINE__,
              "qorkm_export_cert returned %d - see vornix doc", rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

int dov_vrxDeleteKey(KeyDb* db, const char* label) {
    if (db == nullptr || label == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    const int rc = qorKm.QORKM_DeleteKey(db->handle, label);
    // A missing label is not treated apart here: any non-zero code becomes KEYDB_FAILED.
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxDeleteKey", __LINE__,
              "qorkm_delete_key returned %d - see vornix doc", rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

int dov_vrxCreateStash(KeyDb* db, const char* password) {
    if (db == nullptr || password == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    // Works from the path and not from the handle, and stashes the password passed in, not
    // db->password. The two must agree for the stash to open this database.
    const int rc = qorKm.QORKM_StashKeyDbPwd(db->path.c_str(), password);
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxCreateStash", __LINE__,
              "qorkm_stash_key_db_pwd returned %d - see vornix doc", rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

namespace {

// Copies the issuers of a chain (the elements after the first) from the
// source into the destination: the first under the CA label, the others
// under intermediate labels.
int copyIssuers(KeyDb* source, const char* label, KeyDb* destination, const std::string& caLabel,
                const std::string& stamp) {
    _qorkm_keyitemlist* rawChain = nullptr;
    const int rc = qorKm.QORKM_GetKeyItemListByLabel(source->handle, label, &rawChain);
    const KeyItemList chain(rawChain);
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
              "Couldn't extract certificate chain with label (%s) from keystore (%s)- return code "
              "is %d, pls see vornix api docs",
              label, source->path.c_str(), rc);
        return KEYDB_FAILED;
    }
    if (chain == nullptr) {
        error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
              "The certificate chain is null!");
        return KEYDB_FAILED;
    }
    // With a single element, as for a self-signed certificate, there is no issuer to copy. The
    // import stops here before anything is written to the destination.
    if (chain->next == nullptr) {
        error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
              "The certificate chain has only one element!");
        return KEYDB_FAILED;
    }
    // Numbers the issuers; a skipped duplicate uses up its number too. For a chain of client, A, B
    // and C, A gets caLabel (i = 0), B the intermediate label ending in _1 and C the one ending in
    // _2.
    int i = 0;
    for (const _qorkm_keyitemlist* link = chain->next; link != nullptr; link = link->next, ++i) {
        // A missing item or label becomes an empty text, because own is also used as a %s
        // argument, where null is not allowed.
        const char* own =
            link->item != nullptr && link->item->label != nullptr ? link->item->label : "";
        traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                 "Processing certificate with label (%s)...", own);
        _qorkm_keyrecord* rawEntry = nullptr;
        // Fetches the issuer again by its label to get a separate record whose label can be
        // exchanged, while the items owned by chain stay untouched.
        int got = qorKm.QORKM_GetKeyItemByLabel(source->handle, own, &rawEntry);
        const KeyItem entry(rawEntry);
        if (got != 0 || entry == nullptr) {
            error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                  "Error getting the certificate with label (%s)- return code is %d, pls see "
                  "vornix api docs",
                  own, got);
            return KEYDB_FAILED;
        }
        std::string newLabel =
            i == 0 ? caLabel
                   : std::string(kIntermediateLabelPrefix) + stamp + "_" + std::to_string(i);
        traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                 "Inserting into destination keystore with label (%s)...", newLabel.c_str());
        // Destruction runs in reverse order of declaration: the swap restores the record's label,
        // then newLabel goes, then entry hands the record back to the library. Keep the three
        // declarations in this order.
        const LabelSwap swap(entry.get(), newLabel.data());
        const int inserted = qorKm.QORKM_InsertKeyItem(destination->handle, entry.get());
        // An issuer the destination already has counts as success and is not relabelled. If that
        // happens to the first issuer, caLabel is not stored and the newest CA label stays as it
        // was.
        if (inserted == QORKM_ERR_DATABASE_DUPLICATE_KEY_SIGNATURE) {
            traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                     "The certificate is already present, skipping");
        } else if (inserted != 0) {
            error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                  "Error inserting the certificate with label (%s)- return code is %d, pls see "
                  "vornix api docs",
                  newLabel.c_str(), inserted);
            return KEYDB_FAILED;
        }
    }
    return KEYDB_OK;
}

}  // namespace

int dov_vrxImportPrivateCertificate(KeyDb* source, const char* label, KeyDb* destination) {
    if (source == nullptr || label == nullptr || destination == nullptr || !libraryLoaded())
        return KEYDB_FAILED;
    std::string caLabel;
    // The clock is read once, so the CA label and the intermediate labels of one import carry the
    // same stamp.
    if (!timeLabel(kCaLabelPrefix, caLabel)) return KEYDB_FAILED;
    // sizeof counts the terminating zero, so 18 - 1 = 17 prefix characters are cut off and the 14
    // digits remain.
    const std::string stamp = caLabel.substr(sizeof kCaLabelPrefix - 1);
    traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
             "Importing private certificate and chain with label (%s) from keystore (%s) to "
             "keystore (%s)",
             label, source->path.c_str(), destination->path.c_str());
    _qorkm_keyrecord* rawEntry = nullptr;
    int rc = qorKm.QORKM_GetKeyItemByLabel(source->handle, label, &rawEntry);
    const KeyItem entry(rawEntry);
    if (rc != 0 || entry == nullptr) {
        error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
              "Couldn't extract certificate with label (%s) from keystore (%s) - return code is "
              "%d, pls see vornix api docs",
              label, source->path.c_str(), rc);
        return KEYDB_FAILED;
    }
    traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
             "Checking if the certificate is really private...");
    // Tested before the destination is changed, since a certificate without its key cannot serve
    // as a client certificate.
    if (entry->isPrivateKey != 1) {
        error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
              "The certificate with label (%s) has no private key associated!", label);
        return KEYDB_FAILED;
    }
    // The issuers go in first, so they are present by the time the client certificate is inserted.
    // If a later step fails, the issuers already copied stay in the destination; nothing here
    // takes them out again.
    if (copyIssuers(source, label, destination, caLabel, stamp) != KEYDB_OK) return KEYDB_FAILED;

    // Declared outside the block because the insert at the end still needs the new key. It stays
    // null when the passwords are equal.
    Epki reencrypted;
    // The private key is stored encrypted under its database's password. With equal passwords that
    // form can be inserted as it is, and no decrypted copy is made here.
    if (source->password != destination->password) {
        traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                 "Destination pwd is different than source pwd: reencrypt private key ...");
        traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                 "Decrypting private key ...");
        _qorkm_item* rawKey = nullptr;
        rc = qorKm.QORKM_GetPrivKeyInfoItemFromEPKIItem(entry->encryptedPrivateKey,
                                                        source->password.c_str(), &rawKey);
        // The decrypted key is owned by this block, so it is released before the insert and on
        // both error returns.
        const PrivateKey plain(rawKey);
        if (rc != 0) {
            error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                  "Couldn't decrypt private certificate - return code is %d, pls see vornix api "
                  "docs",
                  rc);
            return KEYDB_FAILED;
        }
        traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                 "Ecrypting private key ...");
        _qorkm_item* rawEpki = nullptr;
        rc = qorKm.QORKM_GetEPKIItemFromPrivateKey(plain.get(), destination->password.c_str(),
                                                   &rawEpki);
        reencrypted.reset(rawEpki);
        if (rc != 0) {
            error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
                  "Couldn't encrypt private key - return code is %d, pls see vornix api docs", rc);
            return KEYDB_FAILED;
        }
    }
    traceMid(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
             "Inserting private certificate into destination keystore ...");
    // The entry keeps the key it came with; the new one is freed by its owner.
    const EpkiSwap swap(entry.get(),
                        reencrypted != nullptr ? reencrypted.get() : entry->encryptedPrivateKey);
    // No LabelSwap is used here, so the certificate keeps its label from the source. Unlike for
    // issuers, a duplicate is a failure at this point, so an equal entry has to be deleted from
    // the destination beforehand.
    rc = qorKm.QORKM_InsertKeyItem(destination->handle, entry.get());
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxImportPrivateCertificate", __LINE__,
              "Couldn't import private certificate - return code is %d, pls see vornix api docs",
              rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

int dov_vrxExtractPrivateCertificateInfo(KeyDb* db, const char* label, char* commonName,
                                         char* orgUnit, char* organization, char* country,
                                         std::size_t size, int64_t* start, int64_t* end) {
    if (db == nullptr || label == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    traceMid(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
             "Extracting private certificate with label (%s) from keystore (%s) ...", label,
             db->path.c_str());
    _qorkm_keyrecord* rawEntry = nullptr;
    int rc = qorKm.QORKM_GetKeyItemByLabel(db->handle, label, &rawEntry);
    const KeyItem entry(rawEntry);
    // A missing label is an expected state, an agent without a client certificate, so it gets its
    // own result and a trace instead of an error.
    if (rc == QORKM_ERR_KEY_GET_BY_LABEL) {
        traceMin(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
                 "The label is not present");
        return KEYDB_NO_PRIVATE_CERT;
    }
    if (rc != 0 || entry == nullptr) {
        error(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
              "Couldn't extract certificate with label (%s) from keystore (%s) - return code is "
              "%d, pls see vornix api docs",
              label, db->path.c_str(), rc);
        return KEYDB_FAILED;
    }
    // Gives the same result as a missing label, so to the caller an entry without a private key is
    // no client certificate at all.
    if (entry->isPrivateKey == 0) {
        traceMin(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
                 "The certificate with label (%s) has no private key associated!", label);
        return KEYDB_NO_PRIVATE_CERT;
    }
    // cert and the subject read from it point into entry and are valid as long as entry lives.
    const _qorkm_certrecord* cert = entry->certList != nullptr ? entry->certList->cert : nullptr;
    if (cert == nullptr) {
        traceMin(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
                 "The certificate with label (%s) has no certificate associated!", label);
        return KEYDB_NO_PRIVATE_CERT;
    }
    const _qorkm_dnitem* subject = cert->subject;
    if (subject == nullptr) {
        traceMin(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
                 "The certificate with label (%s) has no subject info!", label);
        return KEYDB_NO_PRIVATE_CERT;
    }
    // Written before the chain is examined, so with KEYDB_CHAIN_EXPIRED the caller still gets the
    // subject and the validity. With KEYDB_NO_PRIVATE_CERT the outputs keep what they held.
    copyOut(commonName, size, subject->commonName);
    copyOut(orgUnit, size, subject->orgUnit);
    copyOut(organization, size, subject->organization);
    copyOut(country, size, subject->country);
    if (start != nullptr) *start = cert->notBefore;
    if (end != nullptr) *end = cert->notAfter;
    traceMid(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
             "Extracetd Subject info:(CommonName=%s,OrgUnit=%s,Org=%s,Country=%s,startDate=%s,"
             "EndDate=%s)",
             subject->commonName, subject->orgUnit, subject->organization, subject->country,
             formatUtcTime(cert->notBefore).c_str(), formatUtcTime(cert->notAfter).c_str());

    _qorkm_keyitemlist* rawChain = nullptr;
    // The chain is requested for the return code alone; its elements are not read, but the list
    // still has to be freed.
    rc = qorKm.QORKM_GetKeyItemListByLabel(db->handle, label, &rawChain);
    const KeyItemList chain(rawChain);
    // Reports an expired issuer as well, which the dates copied out above cannot show, since they
    // belong to the client certificate alone.
    if (rc == QORKM_ERR_VALIDATION_KEY_VALIDITY_PERIOD) {
        error(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
              "At least one certificate of certificate chain has expired!");
        return KEYDB_CHAIN_EXPIRED;
    }
    if (rc != 0) {
        error(kNet, kFile, "dov_vrxExtractPrivateCertificateInfo", __LINE__,
              "Couldn't extract chain of certificate from keystore (%s) - return code is %d, pls "
              "see vornix api docs",
              db->path.c_str(), rc);
        return KEYDB_FAILED;
    }
    return KEYDB_OK;
}

std::string formatUtcTime(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    std::array<char, 128> text{};
    // "%c" is wanted for its locale form; a two-digit year is the locale's choice.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
#endif
    // The conditional keeps strftime from running on an unfilled utc when the time cannot be
    // converted. Both that case and a text too long for the buffer end as 0.
    const std::size_t written =
        gmtime_r(&t, &utc) == nullptr ? 0 : std::strftime(text.data(), text.size(), "%c", &utc);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // Falls back to the plain number of seconds, so a trace line still shows a usable value.
    if (written == 0) return std::to_string(seconds);
    return text.data();
}

// Reads the dates straight from a certificate file and needs no open database, just the loaded
// library. It does not judge whether the certificate is currently valid.
int extractCertTime(const char* file, int64_t* start, int64_t* end) {
    if (file == nullptr || !libraryLoaded()) return KEYDB_FAILED;
    _qorkm_certrecord* rawCert = nullptr;
    // Makes the empty record that QORKM_ExtractCertItem fills in below; cert then frees it on
    // every later return.
    if (qorKm.QORKM_InitCertItem(&rawCert) != 0) return KEYDB_FAILED;
    const CertItem cert(rawCert);
    LibraryBytes data;
    uint32_t length = 0;
    int rc = decodeCertificateFile(file, data, length);
    if (rc != 0) {
        error(kNet, kFile, "extractCertTime", __LINE__,
              "ERROR - Base64 decoding file to buffer - qorkm_base64_decode_file_to_buf returns "
              "%d, please see vornix docs",
              rc);
        return KEYDB_FAILED;
    }
    rc = qorKm.QORKM_ExtractCertItem(data.get(), length, cert.get());
    if (rc != 0) {
        error(kNet, kFile, "extractCertTime", __LINE__,
              "ERROR - Extracting certificate item - qorkm_extract_cert_item returns %d, please "
              "see vornix docs",
              rc);
        return KEYDB_FAILED;
    }
    // Reached after both the decoding and the parsing succeeded, so on failure the caller's values
    // are unchanged. Either pointer may be null.
    if (start != nullptr) *start = cert->notBefore;
    if (end != nullptr) *end = cert->notAfter;
    traceMid(kNet, kFile, "extractCertTime", __LINE__,
             "Certificate with common name (%s) has validity range from (%d) to (%d)...",
             cert->subject != nullptr ? cert->subject->commonName : "", clampedInt(cert->notBefore),
             clampedInt(cert->notAfter));
    return KEYDB_OK;
}
