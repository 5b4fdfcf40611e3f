// The certificate commands and their base.
#pragma once

#include <cstdint>

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorCertCmd : public QorCmd {
 public:
    ~QorCertCmd() override;
    void execute(QorCapiTokenizer& tokenizer) override = 0;

 protected:
    int32_t rc = 0;
    uint32_t handle = 0;  // closed by the destructor unless set back to 0
};

class QorCertAddCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertCreateCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

// Sets one alternative of the GeneralName from the value's bytes (choice 1
// rfc822Name, 2 dNSName, 3 directoryName from RFC 2253 text, 5 URI, 6
// iPAddress, 7 registeredID from 32-bit components); string kinds 0 to 5.
void setGeneralNameValue(QorASNGeneralName& name, const QorBuffer& value, int choice,
                         int stringKind);

class QorCertDeleteCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertListCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertDetailsCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertGetdefaultCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertSetdefaultCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertExportCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertImportCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertExtractCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertReceiveCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertModifyCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertSignCmd : public QorCertCmd {
 public:
    void execute(QorCapiTokenizer& tokenizer) override;
};

// One entry of -cert -list: markers, label, and the expiry lines when its
// certificate ends before the limit (0: none).
void printCertListEntry(uint32_t handle, const _qorkm_keyrecord& record, bool personal, bool ca,
                        int64_t limit);

// Stores the certificates of a PKCS#7 blob: the first under the label (when
// one is given), the others under their subjects' RFC 2253 text. 0, or the
// first failure; what was stored before it stays.
uint32_t KMCMS_ImportKeysFromP7Data(unsigned handle, const unsigned char* data, int length,
                                    const char* label);
// The Base64-decoded body of a MIME message into out: returns the body's
// length before decoding, 0 for none, -1 when the file cannot be read. A body
// that does not decode throws 119.
// *whole (when given) tells that the file was a PKCS#7 file as such, taken
// whole.
int readSmimeBody(QorBuffer& out, const char* path, bool* whole = nullptr);
// Appends the file's bytes to out and returns its size; a file that is not
// there or cannot be read throws a QorException with the text.
int32_t readWholeFile(QorBuffer& out, const char* path);

}  // namespace wex::keytool
