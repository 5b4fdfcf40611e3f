// -version: the title and the version block.
#include "keytool/qorversioncmd.h"

#include <iostream>

namespace wex::keytool {

// Prints a title and a version block held as one string literal, joined at compile time, whose
// build date and time are those of compiling this source and whose @(#) prefixes are the marks the
// Unix what utility searches for.
const char qorcapicmd_SCCSInfo[] =
    "@(#)CompanyName:      Wexagent project\n"
    "@(#)LegalTrademarks:  none\n"
    "@(#)FileDescription:  Key database and certificate command line tool\n"
    "@(#)FileVersion:      1.0.2.7\n"
    "@(#)InternalName:     qor7capicmd\n"
    "@(#)LegalCopyright:   Copyright the Wexagent project authors.\n"
    "                      All rights reserved.\n"
    "                      Distributed with the host agent.\n"
    "                      No warranty of any kind is given.\n"
    "                      See the agent's documentation for terms.\n"
    "@(#)OriginalFilename: qor7capicmd\n"
    "@(#)ProductName:      Qorvex Security Toolkit\n"
    "@(#)ProductVersion:   1.0.2.7\n"
    "@(#)ProductInfo:      built " __DATE__ " " __TIME__ "\n"
    "@(#)VersionControl:   wex-keytool 1";

void QorVersionCmd::execute(QorCapiTokenizer&) {
    // The block ends without a line feed, so one is added here.
    std::cout << "QORCAPICMD\n==========\n" << qorcapicmd_SCCSInfo << "\n";
}

}  // namespace wex::keytool
