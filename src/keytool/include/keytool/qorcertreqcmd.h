// The base of the certificate-request commands.
#pragma once

#include <cstdint>

#include "keytool/qorcmd.h"

namespace wex::keytool {

// Gives the request commands a shared result code, a database handle released on destruction and a
// closing message; each derived command supplies only the non-const execute that a call through
// QorCmd reaches.
class QorCertReqCmd : public QorCmd {
 public:
    // Runs also when execute leaves by an exception, so a failed command still gives its handle
    // back.
    ~QorCertReqCmd() override;
    using QorCmd::execute;
    // Being const, this is a second virtual beside QorCmd's execute, not an override of it.
    virtual void execute(QorCapiTokenizer& tokenizer) const;
    // Writes "done" after a request command's normal end.
    void finish() override;

 protected:
    int32_t rc = 0;
    uint32_t handle = 0;  // closed by the destructor unless set back to 0
};

class QorCertReqCreateCmd : public QorCertReqCmd {
 public:
    using QorCertReqCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertReqDeleteCmd : public QorCertReqCmd {
 public:
    using QorCertReqCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertReqDetailsCmd : public QorCertReqCmd {
 public:
    using QorCertReqCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertReqExtractCmd : public QorCertReqCmd {
 public:
    using QorCertReqCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertReqListCmd : public QorCertReqCmd {
 public:
    using QorCertReqCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorCertReqRecreateCmd : public QorCertReqCmd {
 public:
    using QorCertReqCmd::execute;
    // Must stay non-const: with const added it would still compile, overriding the base's other
    // overload, and calls through QorCmd would miss it.
    void execute(QorCapiTokenizer& tokenizer) override;
};

}  // namespace wex::keytool
