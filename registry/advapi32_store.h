// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexlo {

// The registry of Windows itself: each operation calls the advapi32 function
// of the same name. Texts are in the ANSI code page of the process, as the A
// functions take them. The predefined roots (0x80000000 to 0x800000ff) are
// turned into the HKEY values Windows expects, sign-extended on 64-bit, and
// back when Windows returns one. Handles are Windows' own and stay open until
// RegCloseKey.
//
// Beyond Windows' own functions the store keeps three things:
//
// Order. A key's values enumerate in natural name order (URL_1, URL_2, ...,
// URL_10: naturalOrder::less, with the system's lower-case mapping), whatever
// order Windows keeps them in (as created) or Wine (by name as text). The
// store keeps the names of the key it last enumerated, sorted, with the key's
// last-write time and value count, and reads them again, with one
// enumeration of the names, when the key's time or count differs from those,
// when this store has set or deleted a value since, or when the value it
// finds at an index is not the one it kept for it (another program changed
// the key within one tick of the clock). The key is known by the path it was
// opened with, so that each new handle of it finds the names kept.
//
// Failures. A change that Windows refuses (a set, a delete, a flush, or a
// create that finds no key to write to) is kept, with its status and the
// system's own text for it, until discardUnsaved(): unsaved() reports it as
// writeFailed. The first failure is kept, being the cause of those after it.
// A delete of a value or key that is not there is no failure.
//
// Units. beginUnit asks its basis just before the unit's first change. Inside
// a unit, RegFlushKey only notes the key, and endUnit flushes each key that
// the unit changed or flushed, once; a change after a failed one is not made
// and returns the failed status, so that a renumbering stopped half-way
// leaves one address twice and loses none. Windows has no write of several
// values at once that is kept whole or not at all (not on XP, which the
// program runs on), so a unit's changes that were made stay made.
class Advapi32Store final : public RegistryStore
{
public:
    Advapi32Store() = default;

    // ::RegOpenKeyA. *result is 0 whenever the status is not success.
    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    // ::RegEnumValueA at the index of the value in natural name order. Any
    // of valueNameLen, type, data and dataLen may be null where Windows
    // allows it; what Windows leaves alone stays as it was.
    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *reserved,
                               std::uint32_t *type, unsigned char *data,
                               std::uint32_t *dataLen) override;
    // ::RegCreateKeyA. *result is 0 whenever the status is not success.
    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    // ::RegSetValueExA. String data is converted from the ANSI code page.
    // Null string data with a count is noAccess without a call: Wine's
    // function would crash on it.
    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t reserved,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override;
    // ::RegFlushKey; inside a unit it waits for endUnit.
    std::int32_t RegFlushKey(KeyHandle key) override;
    // ::RegDeleteValueA.
    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override;
    // ::RegCloseKey.
    std::int32_t RegCloseKey(KeyHandle key) override;

    bool beginUnit(const std::function<bool()> &basis) override;
    // Flushes the keys the unit changed or flushed, once each, `writing`
    // called before each; then what unsaved() says.
    StoreTrouble endUnit(const std::function<void()> &writing) override;
    StoreTrouble unsaved() override { return failed_; }
    void discardUnsaved() override { failed_ = {}; }

private:
    // A key as it was opened: a predefined root and the path below it.
    struct Where
    {
        KeyHandle root = 0;
        std::string path;
        bool known = false;
    };
    // The names of one key in natural order, with what they were read at.
    struct Order
    {
        std::string key; // empty: none kept
        std::uint64_t written = 0;
        std::uint32_t count = 0;
        std::vector<std::uint32_t> index; // Windows' index of the n-th name
        std::vector<std::string> names;   // as RegEnumValueA gives them
    };

    Where whereIs(KeyHandle key) const;
    void opened(KeyHandle root, const char *subKey, KeyHandle result, std::int32_t status);
    // The names of `key` in order, read again when they are not known to
    // hold; nullptr when the key cannot be asked.
    const Order *orderOf(KeyHandle key, bool readAgain);
    // Whether a change may be made; false inside a unit after a failure.
    bool mayChange() const { return !(inUnit_ && unitFailed_); }
    // Notes a key that endUnit flushes, once however often it is noted.
    void flushAtEnd(const Where &where);
    // Keeps a failed change's status for unsaved(); `at` is where it failed.
    void failed(const Where &at, std::int32_t status);

    std::map<KeyHandle, Where> opened_;
    // The last open or create and how it went, for a change on the empty
    // handle it gave.
    Where lastOpen_;
    std::int32_t lastOpenStatus_ = 0;
    Order order_;
    StoreTrouble failed_;
    bool inUnit_ = false;
    bool unitFailed_ = false;
    std::vector<Where> toFlush_;
};

} // namespace vexlo
