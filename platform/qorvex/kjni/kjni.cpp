// The toolkit's version text, read by its users from this library's data
// symbol.
#include "qorvex/qorvex.h"

extern "C" {
QORVEX_API extern const char qorkjni_SCCSInfo[] =
    "@(#)ProductName: Qorvex Security Toolkit\n"
    "@(#)ProductVersion: 1.0.2.7\n"
    "@(#)ProductBuild: 20261226\n";
}
