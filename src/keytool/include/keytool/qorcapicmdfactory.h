// The factory object: the same table as QorCmd::create.
#pragma once

#include <memory>

#include "keytool/qorcmd.h"

namespace wex::keytool {

class QorCapiCmdFactory {
 public:
    std::unique_ptr<QorCmd> createCmd(const char* object, const char* action) const {
        return QorCmd::create(object, action);
    }
};

}  // namespace wex::keytool
