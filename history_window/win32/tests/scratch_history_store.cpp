// SPDX-License-Identifier: MIT
#include "scratch_history_store.h"

#include "url_history.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace vexlo::testing {

namespace {

// Tests set up and check the key with writeKey() and readKey(), which call advapi32 directly and
// so pass by inner_ and the hooks. The code under test goes through the RegistryStore overrides
// instead: redirect() swaps in the scratch path when a key is opened or created, and calls that
// take a handle then go on to inner_ with their arguments unchanged. The hooks onChange and
// onWriting let a test step in at a write, a deletion or a unit's end. Both routes meet in path_,
// which is set once in the constructor.
constexpr const char *testRoot = "Software\\VexloTest";

// Gives the sort key for readKey(): "URL_12" gives 12, while a name without the prefix, or with no
// digits after it, gives 0 and so sorts ahead of URL_1.
int numberOf(const std::string &name)
{
    return name.starts_with("URL_") ? std::atoi(name.c_str() + 4) : 0;
}

} // namespace

ScratchHistoryStore::ScratchHistoryStore()
{
    // A death test's child process, started by this one, works on this run's key.
    constexpr const char *variable = "VEXLO_SCRATCH_HISTORY_KEY";
    char name[32] = {};
    if (GetEnvironmentVariableA(variable, name, sizeof name) == 0) {
        std::random_device random;
        std::snprintf(name, sizeof name, "%08x%08x", random(), random());
        // Child processes inherit the environment, and a second store in this process finds the
        // variable too, so both get the same key.
        SetEnvironmentVariableA(variable, name);
    }
    parent_ = std::string(testRoot) + "\\" + name;
    path_ = parent_ + "\\URL History";
}

ScratchHistoryStore::~ScratchHistoryStore()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, parent_.c_str());
    // Fails, as it should, while other runs still have keys under it.
    RegDeleteKeyA(HKEY_CURRENT_USER, testRoot);
}

void ScratchHistoryStore::writeKey(const std::vector<std::string> &texts) const
{
    // Clearing first removes values left from a longer list; with no texts the key still exists
    // afterwards, but empty.
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
    HKEY key = nullptr;
    // The :: is needed here and below, since the class's own members of the same names would
    // otherwise be chosen.
    if (::RegCreateKeyA(HKEY_CURRENT_USER, path_.c_str(), &key) != ERROR_SUCCESS)
        return;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string name = urlHistory::valueName(static_cast<int>(i + 1));
        ::RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE *>(texts[i].c_str()),
                         static_cast<DWORD>(texts[i].size() + 1));
    }
    ::RegCloseKey(key);
}

std::vector<std::string> ScratchHistoryStore::readKey() const
{
    std::vector<std::pair<std::string, std::string>> values;
    HKEY key = nullptr;
    if (::RegOpenKeyA(HKEY_CURRENT_USER, path_.c_str(), &key) != ERROR_SUCCESS)
        return {};
    // Room for the longest value there is, whatever the store's buffers are.
    DWORD longestData = 0;
    ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longestData, nullptr, nullptr);
    // The extra byte keeps the buffer from being empty when the longest value is 0 bytes; a
    // longest value of 20 gives 61.
    std::vector<BYTE> data(std::size_t(longestData) * 3 + 1);
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Both lengths are overwritten by the call with the sizes it found, so they must be set
        // again for each value.
        DWORD nameLength = sizeof name;
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (::RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(),
                            &dataLength) != ERROR_SUCCESS)
            break;
        std::string text(reinterpret_cast<const char *>(data.data()), dataLength);
        // One closing NUL is dropped, so the 4 bytes of "abc" read back as "abc"; a value of
        // another type keeps its bytes and gets its type number added, which makes it differ in a
        // comparison.
        if (type == REG_SZ && !text.empty() && text.back() == '\0')
            text.pop_back();
        else if (type != REG_SZ)
            text += " type " + std::to_string(type);
        values.emplace_back(name, text);
    }
    ::RegCloseKey(key);
    // Sorting by number puts URL_2 before URL_10, which sorting by text would not.
    std::stable_sort(values.begin(), values.end(), [](const auto &a, const auto &b) {
        return numberOf(a.first) < numberOf(b.first);
    });
    std::vector<std::string> result;
    for (const auto &[name, text] : values)
        result.push_back(name + "=" + text);
    return result;
}

const char *ScratchHistoryStore::redirect(const char *subKey) const
{
    // The root is not looked at, and a null subkey passes through uncompared. The pointer returned
    // belongs to path_ and lasts only as long as this store.
    return subKey && urlHistory::keyPath == subKey ? path_.c_str() : subKey;
}

std::int32_t ScratchHistoryStore::RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return inner_.RegOpenKeyA(root, redirect(subKey), result);
}

std::int32_t ScratchHistoryStore::RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                                std::uint32_t *valueNameLen,
                                                std::uint32_t *reserved, std::uint32_t *type,
                                                unsigned char *data, std::uint32_t *dataLen)
{
    return inner_.RegEnumValueA(key, index, valueName, valueNameLen, reserved, type, data, dataLen);
}

std::int32_t ScratchHistoryStore::RegCreateKeyA(KeyHandle root, const char *subKey,
                                                KeyHandle *result)
{
    return inner_.RegCreateKeyA(root, redirect(subKey), result);
}

std::int32_t ScratchHistoryStore::RegSetValueExA(KeyHandle key, const char *valueName,
                                                 std::uint32_t reserved, std::uint32_t type,
                                                 const unsigned char *data, std::uint32_t dataLen)
{
    // Runs before the write is tried, so a write that is then refused is reported too; a null name
    // is passed as an empty string.
    if (onChange)
        onChange(valueName ? valueName : "");
    return inner_.RegSetValueExA(key, valueName, reserved, type, data, dataLen);
}

std::int32_t ScratchHistoryStore::RegFlushKey(KeyHandle key)
{
    return inner_.RegFlushKey(key);
}

std::int32_t ScratchHistoryStore::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    if (onChange)
        onChange(valueName ? valueName : "");
    return inner_.RegDeleteValueA(key, valueName);
}

std::int32_t ScratchHistoryStore::RegCloseKey(KeyHandle key)
{
    return inner_.RegCloseKey(key);
}

bool ScratchHistoryStore::beginUnit(const std::function<bool()> &basis)
{
    return inner_.beginUnit(basis);
}

StoreTrouble ScratchHistoryStore::endUnit(const std::function<void()> &writing)
{
    // The inner store gets a callable even when writing is empty, so onWriting still runs. The
    // lambda refers to the caller's writing and must not outlive this call.
    return inner_.endUnit([&] {
        if (writing)
            writing();
        if (onWriting)
            onWriting();
    });
}

StoreTrouble ScratchHistoryStore::unsaved()
{
    return inner_.unsaved();
}

void ScratchHistoryStore::discardUnsaved()
{
    inner_.discardUnsaved();
}

StoreTrouble ScratchHistoryStore::holder()
{
    // The inner store is not asked: with heldTimes at 2, two calls report Wine and the third
    // returns an empty trouble.
    if (heldTimes <= 0)
        return {};
    --heldTimes;
    return {StoreTrouble::Kind::heldByWine, "C:\\wineprefix", 0, 0};
}

} // namespace vexlo::testing
