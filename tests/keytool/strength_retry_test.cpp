// A strong random password that the strength check never accepts: the tool
// gives up after its fixed number of draws instead of running forever. This
// binary's own strength check stands in for the library's.
#include <gtest/gtest.h>

#include "keytool/qorrandompwdcmd.h"
#include "keytool_test_support.h"

namespace {

int gChecks = 0;

}  // namespace

extern "C" int QORKM_CheckPasswordStrength(const char*) {
    ++gChecks;
    return QORKM_ERR_PWD_TOO_SHORT;
}

namespace {

TEST(StrongRandomPassword, GivesUpAfterItsDraws) {
    ASSERT_EQ(QORKM_Init(), QORKM_OK);
    const auto run = keytool_test::runTool({"-random", "-create", "-length", "20", "-strong"});
    EXPECT_EQ(run.code, 218);
    EXPECT_NE(run.out.find("Error id: QORCAPICMD_ERR_PASSWORD_STRENGTH_FAILED\n"),
              std::string::npos);
    EXPECT_EQ(gChecks, wex::keytool::QorRandomPwdCmd::kStrongAttempts);
}

}  // namespace
