// SPDX-License-Identifier: MIT
// The table of odd history keys through the rules on Windows' registry
// through advapi32 (Wine's, here), in a scratch key, read back by a second
// advapi32 store that has cached nothing.
#include "odd_history_keys.h"
#include "scratch_history_store.h"

#include "advapi32_store.h"

using namespace vexlo;
using namespace vexlo::testing;

namespace {

// A new advapi32 store on the scratch key, as a new start of the program
// finds it; it leaves the key to the scratch store that made it.
class SameScratchKey final : public RegistryStore
{
public:
    explicit SameScratchKey(std::string path) : path_(std::move(path)) {}

    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override
    {
        return inner_.RegOpenKeyA(root, redirect(subKey), result);
    }
    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *reserved,
                               std::uint32_t *type, unsigned char *data,
                               std::uint32_t *dataLen) override
    {
        return inner_.RegEnumValueA(key, index, valueName, valueNameLen, reserved, type, data,
                                    dataLen);
    }
    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override
    {
        return inner_.RegCreateKeyA(root, redirect(subKey), result);
    }
    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t reserved,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override
    {
        return inner_.RegSetValueExA(key, valueName, reserved, type, data, dataLen);
    }
    std::int32_t RegFlushKey(KeyHandle key) override { return inner_.RegFlushKey(key); }
    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override
    {
        return inner_.RegDeleteValueA(key, valueName);
    }
    std::int32_t RegCloseKey(KeyHandle key) override { return inner_.RegCloseKey(key); }

private:
    const char *redirect(const char *subKey) const
    {
        return subKey && urlHistory::keyPath == subKey ? path_.c_str() : subKey;
    }

    std::string path_;
    Advapi32Store inner_;
};

class OddKeyOnAdvapi32 : public ::testing::TestWithParam<oddKeys::OddKey>
{};

TEST_P(OddKeyOnAdvapi32, DeleteMovesOnlyTheRunAndLeavesEveryOtherValue)
{
    ScratchHistoryStore store;
    store.writeKey({});
    oddKeys::check(GetParam(), store,
                   [&] { return std::make_unique<SameScratchKey>(store.path()); });
}

INSTANTIATE_TEST_SUITE_P(Keys, OddKeyOnAdvapi32, ::testing::ValuesIn(oddKeys::cases),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
