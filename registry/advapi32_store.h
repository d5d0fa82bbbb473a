// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexlo {

// The registry of Windows itself: each operation answers as the advapi32
// function of the same name (the A form) would. On Windows NT it calls the
// wide-character functions and its texts are UTF-8 (windows_text.h), so that
// every text the registry holds is read and written back whole, whatever the
// ANSI code page; lengths are in bytes of the UTF-8. On Windows 95, 98 and ME,
// whose registry holds texts of the ANSI code page, it calls the A functions
// themselves and its texts are in that code page. The predefined roots (0x80000000
// to 0x800000ff) are turned into the HKEY values Windows expects,
// sign-extended on 64-bit, and back when Windows returns one.
//
// Beyond Windows' own functions the store keeps four things:
//
// Order. A key's values enumerate in natural name order (URL_1, URL_2, ...,
// URL_10: naturalOrder::less, with the system's lower-case mapping), whatever
// order Windows keeps them in (as created) or Wine (by name as text).
//
// A copy of the key it last listed. Each call of Windows is a round trip to
// the kernel, or under Wine to its server, and a listing of 10,000 entries
// makes 40,000 calls of the routines. So the store keeps that key's values,
// names and data, sorted, read with one enumeration, and one handle of the key
// open, which RegOpenKeyA and RegCreateKeyA of the key's path lend out
// instead of opening another; RegCloseKey of a lent handle gives it back
// (closing it once more is invalidHandle, as for any handle not open). A
// listing, RegEnumValueA from index 0 on, index after index, looks at the key
// once, at its start: the handle is opened afresh, so that it has the access
// the key's list gives now, and the values are read again when the key's
// last-write time or value count differs from the copy's, or when this store
// has set or deleted a value since. The rest of the listing is read from the
// copy; a read that the copy cannot answer exactly as Windows would (a buffer
// too small, a text stored without its NUL, a size asked for alone, data over
// 1 MB) goes to Windows, at the value's place in the order. A change another
// program makes in the same tick of the clock as the copy was read, keeping
// the number of values, is seen once the key changes again; a key deleted
// under a lent handle fails the calls on it until the next listing.
//
// Failures. A change that Windows refuses (a set, a delete, a flush, or a
// create that finds no key to write to) is kept, with its status and the
// system's own text for it, until discardUnsaved(): unsaved() reports it as
// writeFailed. The first failure is kept, being the cause of those after it.
// A delete of a value or key that is not there is no failure.
//
// Texts with no exact 8-bit form. String data of an odd number of bytes has
// none in UTF-8 (its last byte is dropped, as Windows' conversion drops it):
// written back, it would be changed. A unit whose basis read such a text is
// begun but changes nothing: every change in it returns
// ERROR_NO_UNICODE_TRANSLATION, and endUnit reports notExact with the key and
// the value's name.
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
    // Closes the handle it holds.
    ~Advapi32Store() override;
    Advapi32Store(const Advapi32Store &) = delete;
    Advapi32Store &operator=(const Advapi32Store &) = delete;

    // ::RegOpenKeyA (RegOpenKeyW on NT). *result is 0 whenever the status is
    // not success.
    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    // ::RegEnumValueA at the index of the value in natural name order (on NT
    // its answer made from RegEnumValueW's). Any of type, data and dataLen
    // may be null where Windows allows it; what Windows leaves alone stays as
    // it was.
    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *reserved,
                               std::uint32_t *type, unsigned char *data,
                               std::uint32_t *dataLen) override;
    // ::RegCreateKeyA (RegCreateKeyW on NT). *result is 0 whenever the
    // status is not success.
    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    // ::RegSetValueExA (RegSetValueExW on NT, string data turned from UTF-8
    // into UTF-16).
    // Null string data with a count is noAccess without a call: Wine's
    // function would crash on it.
    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t reserved,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override;
    // ::RegFlushKey; inside a unit it waits for endUnit.
    std::int32_t RegFlushKey(KeyHandle key) override;
    // ::RegDeleteValueA (RegDeleteValueW on NT).
    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override;
    // ::RegCloseKey, or the return of a lent handle.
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
    // A handle the store opened itself, and how many times it is lent out.
    struct Held
    {
        KeyHandle handle = 0;
        std::string key; // the key's identity
        Where where;
        int lent = 0;
    };
    struct Value
    {
        std::string name; // as RegEnumValueA gives it
        std::uint32_t type = 0;
        std::string data;         // as RegEnumValueA gives it, when `whole`
        std::uint32_t native = 0; // Windows' index of the value
        bool whole = false;
        bool exact = true; // the data's 8-bit text is what Windows holds
    };
    // The key last listed.
    struct Copy
    {
        std::string key; // empty: none
        std::uint64_t written = 0;
        std::uint32_t count = 0;
        std::vector<Value> values; // in natural order
        bool fresh = false;        // nothing changed through the store since
    };

    Where whereIs(KeyHandle key) const;
    std::string keyOf(KeyHandle key, const Where &where) const;
    // RegOpenKeyA, or RegCreateKeyA with `create`.
    std::int32_t openKey(KeyHandle root, const char *subKey, KeyHandle *result, bool create);
    void opened(KeyHandle root, const char *subKey, KeyHandle result, std::int32_t status);
    // The held handle lent out for this key, or 0.
    KeyHandle lend(const Where &where);
    // A listing starts: the held handle is opened again, and the copy read
    // again unless it still holds. False when the key cannot be read.
    bool lookAt(KeyHandle key, const Where &where, const std::string &id);
    bool readCopy(KeyHandle source, const std::string &id);
    // Reads the value at Windows' index `at` whole, its texts as 8-bit ones;
    // data over `keep` bytes is left out (`whole` false).
    std::int32_t readValue(KeyHandle key, std::uint32_t at, Value &value, std::size_t keep);
    // RegEnumValueA's answer of a value read whole, into the caller's buffers.
    std::int32_t answer(const Value &value, const Where &where, char *valueName,
                        std::uint32_t *valueNameLen, std::uint32_t *type, unsigned char *data,
                        std::uint32_t *dataLen);
    void release(Held &held);
    // Whether a change may be made; false inside a unit after a failure.
    bool mayChange() const { return !(inUnit_ && unitFailed_); }
    void changed(KeyHandle key);
    // Notes a key that endUnit flushes, once however often it is noted.
    void flushAtEnd(const Where &where);
    // Keeps a failed change's status for unsaved(); `at` is where it failed.
    void failed(const Where &at, std::int32_t status);
    // A change through `key` failed with `status`; on the empty handle the
    // open or create that gave it says why.
    void failedThrough(KeyHandle key, std::int32_t status);

    std::map<KeyHandle, Where> opened_;
    // The last open or create and how it went, for a change on the empty
    // handle it gave.
    Where lastOpen_;
    std::int32_t lastOpenStatus_ = 0;
    Held held_;
    // Held handles that were opened again while lent out.
    std::vector<Held> retired_;
    Copy copy_;
    // The index the last read of the copy's key asked for, and whether it
    // found the caller's buffers too small.
    std::int64_t lastIndex_ = -2;
    bool again_ = false;
    StoreTrouble failed_;
    bool inUnit_ = false;
    bool unitFailed_ = false;
    std::vector<Where> toFlush_;
    // A text without an exact 8-bit form handed out since the last beginUnit.
    bool sawInexact_ = false;
    Where inexactAt_;
    std::string inexactName_;
    // Buffers of readValue, kept from value to value.
    std::wstring names_;
    std::string name_;
    std::string bytes_;
};

} // namespace vexlo
