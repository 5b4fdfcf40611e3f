// The key tool's exception and its error report.
#include "keytool/qorcapicmdexception.h"

#include <string_view>

#include "keytool/qorcapicmdutilities.h"

namespace wex::keytool {

// Carries a key tool error from the place it is thrown to the report the user sees. The
// constructors hand file, line, code and message to the base class, and one of them also keeps the
// id of a usage text, which the main flow reads through getHelp(). dump() asks the utilities for
// the wording and the name of the code, so it holds no error texts itself.
QORCAPICMDException::QORCAPICMDException(const char* file, int line, int32_t code,
                                         const QorString& message)
    : QorException(file, line, code, message) {}

QORCAPICMDException::QORCAPICMDException(const char* file, int line, int32_t code, int32_t help,
                                         const QorString& message)
    : QorException(file, line, code, message), help_(help) {}

QORCAPICMDException::QORCAPICMDException(const char* file, int line, int32_t code,
                                         const QorString& message, int32_t extra)
    : QorException(file, line, code, message, extra) {}

QORCAPICMDException::~QORCAPICMDException() = default;

bool QORCAPICMDException::isKindOf(const char* name) const {
    if (name != nullptr && std::string_view(name) == QorException::getClassName()) return true;
    return QorException::isKindOf(name);
}

const char* QORCAPICMDException::getInstanceName() const {
    return QorException::getClassName();
}

// An error with code 0 would be named "QORKM_OK" on the second line. The details line is left out
// when the message is empty, so throwing with "" gives a report of the code alone.
std::ostream& QORCAPICMDException::dump(std::ostream& out) const {
    out << QorCapiCmdUtilities::getErrorMsg(getError()) << "\n";
    out << "Error id: " << QorCapiCmdUtilities::getErrorString(getError()) << "\n";
    if (!getMessage().empty()) out << "Details: " << getMessage().str() << "\n";
    return out;
}

void QORCAPICMDException::trace(int32_t, QorTrace&) const {}

const char* QORCAPICMDException::getClassname() const {
    return "QORCAPICMDExcetion";
}

}  // namespace wex::keytool
