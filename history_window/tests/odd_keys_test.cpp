// SPDX-License-Identifier: MIT
// The table of odd history keys through the rules on the user.reg store of a
// temporary Wine prefix, read back by a second store on the same file.
#include "odd_history_keys.h"

#include "user_reg_store.h"

#include <cstdlib>
#include <filesystem>

using namespace vexlo;
using namespace vexlo::testing;

namespace {

class OddKeyOnUserReg : public ::testing::TestWithParam<oddKeys::OddKey>
{
protected:
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path() / "vexlo-odd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        prefix = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(prefix, ignored);
    }

    std::filesystem::path prefix;
};

TEST_P(OddKeyOnUserReg, DeleteMovesOnlyTheRunAndLeavesEveryOtherValue)
{
    UserRegStore store(prefix);
    oddKeys::check(GetParam(), store, [&] { return std::make_unique<UserRegStore>(prefix); });
}

INSTANTIATE_TEST_SUITE_P(Keys, OddKeyOnUserReg, ::testing::ValuesIn(oddKeys::cases),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
