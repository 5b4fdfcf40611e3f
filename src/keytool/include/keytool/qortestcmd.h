// The base of the test commands.
#pragma once

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorTestCmd : public QorCmd {};

}  // namespace wex::keytool
