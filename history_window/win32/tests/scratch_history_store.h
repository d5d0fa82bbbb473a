// SPDX-License-Identifier: MIT
#pragma once

#include "advapi32_store.h"
#include "registry_store.h"

#include <functional>
#include <string>
#include <vector>

namespace vexlo::testing {

// Windows' registry through advapi32, with the URL history key moved to a
// scratch key of this test run (under HKEY_CURRENT_USER\Software\VexloTest),
// so that runs side by side keep apart; a death test's child finds the same
// key. The destructor removes the key.
// Units and refused changes are the advapi32 store's; Wine holding the data
// can be put in for the window's boxes.
class ScratchHistoryStore final : public RegistryStore
{
public:
    ScratchHistoryStore();
    ~ScratchHistoryStore() override;
    ScratchHistoryStore(const ScratchHistoryStore &) = delete;
    ScratchHistoryStore &operator=(const ScratchHistoryStore &) = delete;

    // Where the history key is, under HKEY_CURRENT_USER.
    const std::string &path() const { return path_; }

    // Makes the key hold URL_1 ... URL_n with these texts, as the browser
    // writes them; nothing else.
    void writeKey(const std::vector<std::string> &texts) const;
    // The key as advapi32 reads it back: "NAME=DATA" for each value, in the
    // order of the numbers in their names.
    std::vector<std::string> readKey() const;

    // Called before each value is written or deleted, with its name.
    std::function<void(const std::string &name)> onChange;
    // Called at each step of a unit's end, after the window was told of it.
    std::function<void()> onWriting;
    // holder() reports Wine holding the data this many times more.
    int heldTimes = 0;

    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *reserved,
                               std::uint32_t *type, unsigned char *data,
                               std::uint32_t *dataLen) override;
    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t reserved,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override;
    std::int32_t RegFlushKey(KeyHandle key) override;
    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override;
    std::int32_t RegCloseKey(KeyHandle key) override;
    // The advapi32 store's own.
    bool beginUnit(const std::function<bool()> &basis) override;
    StoreTrouble endUnit(const std::function<void()> &writing) override;
    StoreTrouble unsaved() override;
    void discardUnsaved() override;
    StoreTrouble holder() override;

private:
    const char *redirect(const char *subKey) const;

    Advapi32Store inner_;
    std::string parent_;
    std::string path_;
};

} // namespace vexlo::testing
