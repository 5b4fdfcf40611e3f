// The one exception of the key tool: a code, a help id and details; caught
// once in the tool's main, whose exit status is its code.
#pragma once

#include <cstdint>
#include <ostream>

#include "qorvex/qorvex.h"

namespace wex::keytool {

class QORCAPICMDException : public QorException {
 public:
    QORCAPICMDException(const QORCAPICMDException& other) = default;
    QORCAPICMDException(const char* file, int line, int32_t code, const QorString& message);
    QORCAPICMDException(const char* file, int line, int32_t code, int32_t help,
                        const QorString& message);
    QORCAPICMDException(const char* file, int line, int32_t code, const QorString& message,
                        int32_t extra);
    QORCAPICMDException& operator=(const QORCAPICMDException& other) = default;
    ~QORCAPICMDException() override;

    bool isKindOf(const char* name) const override;
    const char* getInstanceName() const override;
    // The error report: the code, the guide reference, the error id, details.
    std::ostream& dump(std::ostream& out) const override;
    void trace(int32_t level, QorTrace& trace) const override;
    virtual const char* getClassname() const;

    int32_t getHelp() const { return help_; }

 private:
    int32_t help_ = 0;
};

}  // namespace wex::keytool

// Every failure of the tool: code, help id (0 for none), details.
#define QORCAPICMD_THROW(code, help, message) \
    throw ::wex::keytool::QORCAPICMDException(__FILE__, __LINE__, (code), (help), (message))
