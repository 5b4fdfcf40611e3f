// The labels of an open key database, for the tests of the library and its users.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorvex/qorvex.h"

namespace qorvex_test {

inline std::vector<std::string> labelsOf(uint32_t handle) {
    _qorkm_labelnode* list = nullptr;
    EXPECT_EQ(QORKM_GetKeyDbLabelList(handle, &list), QORKM_OK);
    std::vector<std::string> out;
    for (auto* n = list; n != nullptr; n = n->next) out.emplace_back(n->label);
    QORKM_FreeLabelList(list);
    return out;
}

}  // namespace qorvex_test
