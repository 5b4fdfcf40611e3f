// The key-database commands and their base.
#pragma once

#include <cstdint>
#include <string>

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorDBCmd : public QorCmd {
 public:
    ~QorDBCmd() override;
    using QorCmd::execute;
    virtual void execute(QorCapiTokenizer& tokenizer) const;

 protected:
    // The password expiry an -expire value asks for (0 for none), or throws
    // 231 (with the help) for a value that is not a number and 217 for one
    // out of 0 to 10000.
    static int64_t expiryFrom(const char* value, int32_t help);
    // The new password of a created or changed database: the option's value,
    // "-" read from standard input; an empty one throws 206 with the help and
    // the option word. With -strong a weak one throws 215.
    static void newPassword(QorCapiTokenizer& tokenizer, const char* tag, int32_t help,
                            QorBuffer& out);
    // Opens the -db database as a source and throws 1 unless it is a CMS
    // file; then closes it, leaving its name and password.
    void openCmsAndClose(QorCapiTokenizer& tokenizer, int32_t help, std::string& name,
                         QorBuffer& password);
    // The current password of a database file or token: the -pw value ("-"
    // read from standard input), else asked for when it needs one.
    static void currentPassword(QorCapiTokenizer& tokenizer, const _qorkm_dbdescriptor& d,
                                const QorString& details, QorBuffer& out);

    int32_t rc = 1;
    uint32_t handle = 0;  // closed by the destructor unless set back to 0
};

class QorDBCreateCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorDBChangepwCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorDBDeleteCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorDBStashpwCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorDBListCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorDBConvertCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

class QorDBExpiryCmd : public QorDBCmd {
 public:
    using QorDBCmd::execute;
    void execute(QorCapiTokenizer& tokenizer) override;
};

}  // namespace wex::keytool
