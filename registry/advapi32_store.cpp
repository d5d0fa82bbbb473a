// SPDX-License-Identifier: MIT
#include "advapi32_store.h"

#include "natural_order.h"
#include "windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace vexlo {

namespace {

// Answers registry calls from Windows' own registry, with a sorted copy of one key's values in
// between. Enumeration is served from that copy, which is checked against the key's value count
// and last write time when a listing starts. The handle the copy was read through is lent to
// callers who open the same key, and counted. Successful changes make the copy stale, failed ones
// are recorded, and between beginUnit and endUnit the flushes are collected and done at the end.
// The root and path noted when a handle is opened tie these parts together.
bool isPredefined(KeyHandle key)
{
    return key >= 0x80000000u && key <= 0x800000ffu;
}

// Windows defines its predefined roots as 32-bit LONGs cast to HKEY, so on
// 64-bit they are sign-extended (0xffffffff80000001). Our handles carry them
// as the plain 32-bit value.
HKEY toHkey(KeyHandle key)
{
    if (isPredefined(key))
        return reinterpret_cast<HKEY>(
            static_cast<std::intptr_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(key))));
    return reinterpret_cast<HKEY>(key);
}

// A predefined root comes back as itself (RegOpenKeyA with no sub-key), so
// it goes back to its 32-bit value.
KeyHandle fromHkey(HKEY key)
{
    const auto value = reinterpret_cast<std::intptr_t>(key);
    // Sign-extended roots are negative here, from -2147483648 to -2147483393. Other handles pass
    // through unchanged.
    if (value >= std::int32_t(0x80000000u) && value <= std::int32_t(0x800000ffu))
        return static_cast<std::uint32_t>(value);
    return reinterpret_cast<KeyHandle>(key);
}

std::string rootName(KeyHandle root)
{
    switch (root) {
    case 0x80000000u:
        return "HKEY_CLASSES_ROOT";
    case 0x80000001u:
        return "HKEY_CURRENT_USER";
    case 0x80000002u:
        return "HKEY_LOCAL_MACHINE";
    case 0x80000003u:
        return "HKEY_USERS";
    default:
        break;
    }
    // An unnamed root still gets a text of its own, so identity() keeps two different roots apart.
    char name[24];
    std::snprintf(name, sizeof name, "0x%08lx", static_cast<unsigned long>(root));
    return name;
}

using windowsText::unicode;
using windowsText::utf8OfWide;
using windowsText::wideOfUtf8;

// The system's text for a status, in UTF-8 as the program's messages are:
// in Finnish where the system has it, else in its own language, without the
// full stop and line end it comes with.
std::string systemText(std::int32_t status)
{
    constexpr DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    for (const DWORD language : {DWORD(MAKELANGID(LANG_FINNISH, SUBLANG_DEFAULT)), DWORD(0)}) {
        std::wstring text;
        if (unicode()) {
            wchar_t *buffer = nullptr;
            const DWORD length =
                FormatMessageW(flags, nullptr, static_cast<DWORD>(status), language,
                               reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
            if (length == 0)
                continue;
            text.assign(buffer, length);
            LocalFree(buffer);
        } else {
            char *buffer = nullptr;
            const DWORD length =
                FormatMessageA(flags, nullptr, static_cast<DWORD>(status), language,
                               reinterpret_cast<char *>(&buffer), 0, nullptr);
            if (length == 0)
                continue;
            text = windowsText::wideOfAnsi(std::string_view(buffer, length));
            LocalFree(buffer);
        }
        while (!text.empty() && (text.back() == L'.' || text.back() == L'\r' ||
                                 text.back() == L'\n' || text.back() == L' '))
            text.pop_back();
        return utf8OfWide(text);
    }
    return {};
}

// A null or empty sub-key means the key itself. Backslashes at the end are dropped so that one key
// does not get two texts; "Software" and "Demo" give "Software\Demo".
std::string joined(const std::string &path, const char *subKey)
{
    std::string sub = subKey ? subKey : "";
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    if (sub.empty())
        return path;
    return path.empty() ? sub : path + "\\" + sub;
}

// Names of keys are case-insensitive: one key, one text.
std::string identity(KeyHandle root, const std::string &path)
{
    std::string text = rootName(root) + "\\" + path;
    // Only A to Z are folded. Two spellings that differ in the case of other letters count as two
    // keys, which costs another reading but never mixes up their values.
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct KeyInfo
{
    std::uint32_t count = 0;
    std::uint32_t longestName = 0;
    std::uint32_t longestData = 0;
    std::uint64_t written = 0;
};

bool keyInfo(HKEY key, KeyInfo &info)
{
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    FILETIME written{};
    const LONG status =
        unicode() ? ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       &count, &longestName, &longestData, nullptr, &written)
                  : ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       &count, &longestName, &longestData, nullptr, &written);
    if (status != ERROR_SUCCESS)
        return false;
    info.count = count;
    info.longestName = longestName;
    info.longestData = longestData;
    info.written = (std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return true;
}

bool isText(std::uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The copy keeps data up to this size; larger values are read from Windows.
constexpr std::size_t copiedData = 1 << 20;
// The longest value name, 16383 units, in the most bytes an 8-bit text
// (UTF-8) takes for each, and the terminator.
constexpr std::size_t longestName = 16383 * 3 + 1;
// The A functions turn a key's path into the thread's buffer of 260
// characters and a NUL, and give moreData for a longer one; the wide ones
// take any length. The store keeps the limit on every Windows.
constexpr std::size_t longestPath = 260;

// The calls of Windows that take texts: the wide ones on NT, with our UTF-8
// turned into UTF-16 and back; the ANSI ones on 95, 98 and ME, where the
// wide ones are stubs.
LONG openOrCreate(HKEY root, const char *subKey, HKEY *key, bool create)
{
    if (!unicode())
        return create ? ::RegCreateKeyA(root, subKey, key) : ::RegOpenKeyA(root, subKey, key);
    const std::wstring path = subKey ? wideOfUtf8(subKey) : std::wstring();
    if (path.size() > longestPath) {
        if (key)
            *key = nullptr;
        return ERROR_MORE_DATA;
    }
    const wchar_t *name = subKey ? path.c_str() : nullptr;
    return create ? ::RegCreateKeyW(root, name, key) : ::RegOpenKeyW(root, name, key);
}

LONG setValue(HKEY key, const char *valueName, DWORD reserved, DWORD type, const BYTE *data,
              DWORD dataLen)
{
    if (!unicode())
        return ::RegSetValueExA(key, valueName, reserved, type, data, dataLen);
    const std::wstring name = valueName ? wideOfUtf8(valueName) : std::wstring();
    const wchar_t *const named = valueName ? name.c_str() : nullptr;
    if (!data || !(type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
        return ::RegSetValueExW(key, named, reserved, type, data, dataLen);
    std::wstring text = wideOfUtf8({reinterpret_cast<const char *>(data), dataLen});
    const auto size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The wide function takes a NUL right after the text as a terminator the
    // caller forgot to count; the text given is all that is written.
    text.push_back(L'X');
    return ::RegSetValueExW(key, named, reserved, type, reinterpret_cast<const BYTE *>(text.data()),
                            size);
}

LONG deleteValue(HKEY key, const char *valueName)
{
    if (!unicode())
        return ::RegDeleteValueA(key, valueName);
    const std::wstring name = valueName ? wideOfUtf8(valueName) : std::wstring();
    return ::RegDeleteValueW(key, valueName ? name.c_str() : nullptr);
}

// The byte offset in `text` at most `room` bytes in where a UTF-8 character
// starts: a name cut to fit is cut between characters, as Windows cuts it.
std::size_t cutUtf8(const std::string &text, std::size_t room)
{
    std::size_t cut = std::min(room, text.size());
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace

Advapi32Store::~Advapi32Store()
{
    if (held_.handle)
        ::RegCloseKey(toHkey(held_.handle));
    // Closed whatever their lent counts say, so a borrowed handle must not be used after the store
    // is gone. Keys in opened_ belong to the callers and are left alone.
    for (const Held &held : retired_)
        ::RegCloseKey(toHkey(held.handle));
}

Advapi32Store::Where Advapi32Store::whereIs(KeyHandle key) const
{
    if (isPredefined(key))
        return {key, {}, true};
    // held_.handle is 0 while nothing is held, so without the first test a null key would pass for
    // the held one.
    if (key != 0 && key == held_.handle)
        return held_.where;
    for (const Held &held : retired_) {
        if (key == held.handle)
            return held.where;
    }
    const auto found = opened_.find(key);
    return found != opened_.end() ? found->second : Where{};
}

std::string Advapi32Store::keyOf(KeyHandle key, const Where &where) const
{
    if (where.known)
        return identity(where.root, where.path);
    // The leading # cannot clash with an identity(), which begins with a root's name or 0x.
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "#%llx", static_cast<unsigned long long>(key));
    return unknown;
}

void Advapi32Store::opened(KeyHandle root, const char *subKey, KeyHandle result,
                           std::int32_t status)
{
    const Where parent = whereIs(root);
    // Noted even when the opening failed: failedThrough needs it to name the key that a null
    // handle was meant for.
    lastOpen_ = {parent.root, joined(parent.path, subKey), parent.known};
    lastOpenStatus_ = status;
    // Opening a key without a sub-key can give back the handle passed in, whose place is already
    // known. Otherwise the entry is overwritten, since Windows may reuse the value of a closed
    // handle.
    if (status == ERROR_SUCCESS && result != root && !isPredefined(result))
        opened_[result] = lastOpen_;
}

// Gives 0 when the held handle does not fit and the caller must ask Windows. Roots are never lent,
// as their path is empty. Each loan raises the count that RegCloseKey lowers again, and is noted
// in lastOpen_ like a real opening.
KeyHandle Advapi32Store::lend(const Where &where)
{
    if (!held_.handle || !where.known || where.path.empty() ||
        identity(where.root, where.path) != held_.key)
        return 0;
    ++held_.lent;
    lastOpen_ = where;
    lastOpenStatus_ = ERROR_SUCCESS;
    return held_.handle;
}

// Closes the handle only when nobody has it on loan. Otherwise it moves to retired_ with its
// count, and the last RegCloseKey on it closes it; closing it here would break a caller still
// using it. Either way held_ is free for a new handle.
void Advapi32Store::release(Held &held)
{
    if (held.handle && held.lent == 0)
        ::RegCloseKey(toHkey(held.handle));
    else if (held.handle)
        retired_.push_back(held);
    held = {};
}

void Advapi32Store::changed(KeyHandle key)
{
    copy_.fresh = false;
    // -2 and not -1, because index 0 would count as the one following -1 and be taken for a
    // listing under way.
    lastIndex_ = -2;
    // A key changed inside a unit is flushed at its end even if the caller never asks for a flush.
    if (inUnit_)
        flushAtEnd(whereIs(key));
}

void Advapi32Store::flushAtEnd(const Where &where)
{
    const auto same = [&](const Where &w) {
        return identity(w.root, w.path) == identity(where.root, where.path);
    };
    // One entry for each key, however many of its values change. A key whose place is unknown
    // cannot be opened again by path, so it is not listed.
    if (where.known && std::none_of(toFlush_.begin(), toFlush_.end(), same))
        toFlush_.push_back(where);
}

void Advapi32Store::failed(const Where &at, std::int32_t status)
{
    if (inUnit_)
        unitFailed_ = true;
    if (failed_)
        return;
    failed_.kind = StoreTrouble::Kind::writeFailed;
    failed_.path = at.known ? windowsText::utf8OfStored(joined(rootName(at.root), at.path.c_str()))
                            : std::string();
    failed_.error = 0;
    failed_.status = status;
    failed_.detail = systemText(status);
}

void Advapi32Store::failedThrough(KeyHandle key, std::int32_t status)
{
    // A caller that went on with the null handle of a failed opening gets Windows' invalid handle
    // status, 6. If the opening was refused with 5, it is that 5, with the key's path, that is
    // recorded.
    if (key == 0 && lastOpenStatus_ != ERROR_SUCCESS)
        failed(lastOpen_, lastOpenStatus_);
    else
        failed(whereIs(key), status);
}

std::int32_t Advapi32Store::openKey(KeyHandle root, const char *subKey, KeyHandle *result,
                                    bool create)
{
    const Where parent = whereIs(root);
    if (const KeyHandle lent =
            result ? lend({parent.root, joined(parent.path, subKey), parent.known}) : 0) {
        *result = lent;
        return ERROR_SUCCESS;
    }
    HKEY key = nullptr;
    const LONG status = openOrCreate(toHkey(root), subKey, result ? &key : nullptr, create);
    const KeyHandle handle = status == ERROR_SUCCESS ? fromHkey(key) : 0;
    if (result)
        *result = handle;
    opened(root, subKey, handle, status);
    // A key that cannot be made is a change not made; one that cannot be
    // opened is none.
    if (create && status != ERROR_SUCCESS)
        failed(lastOpen_, status);
    return status;
}

std::int32_t Advapi32Store::RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return openKey(root, subKey, result, false);
}

std::int32_t Advapi32Store::RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    return openKey(root, subKey, result, true);
}

bool Advapi32Store::lookAt(KeyHandle key, const Where &where, const std::string &id)
{
    KeyHandle source = key;
    if (where.known && !where.path.empty()) {
        // Opened afresh, with the access the key gives now; one that is lent
        // out stays open until it comes back.
        release(held_);
        HKEY fresh = nullptr;
        if (openOrCreate(toHkey(where.root), where.path.c_str(), &fresh, false) != ERROR_SUCCESS) {
            copy_ = {};
            return false;
        }
        held_ = {fromHkey(fresh), id, where, 0};
        source = held_.handle;
    }
    KeyInfo info;
    if (!keyInfo(toHkey(source), info)) {
        copy_ = {};
        return false;
    }
    // Windows 95, 98 and ME keep no last-write time (it reads as 0): there
    // the key is read again at every listing.
    if (copy_.fresh && copy_.key == id && info.written != 0 && copy_.written == info.written &&
        copy_.count == info.count)
        return true;
    return readCopy(source, id);
}

std::int32_t Advapi32Store::readValue(KeyHandle handle, std::uint32_t at, Value &value,
                                      std::size_t keep)
{
    const HKEY key = toHkey(handle);
    value.native = at;
    LONG status = ERROR_MORE_DATA;
    DWORD type = 0;
    DWORD size = 0;
    // Until the buffer holds the data; a value that grows while it is read
    // is asked for again.
    for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 8; ++attempt) {
        if (size > bytes_.size())
            bytes_.resize(size);
        size = static_cast<DWORD>(bytes_.size());
        if (unicode()) {
            names_.resize(16384);
            DWORD nameLength = static_cast<DWORD>(names_.size());
            status = ::RegEnumValueW(key, at, names_.data(), &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE *>(bytes_.data()), &size);
            if (status == ERROR_SUCCESS)
                value.name = utf8OfWide({names_.data(), nameLength});
        } else {
            name_.resize(longestName);
            DWORD nameLength = static_cast<DWORD>(name_.size());
            status = ::RegEnumValueA(key, at, name_.data(), &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE *>(bytes_.data()), &size);
            if (status == ERROR_SUCCESS)
                value.name.assign(name_.data(), nameLength);
        }
        if (status == ERROR_MORE_DATA && size <= bytes_.size())
            size = static_cast<DWORD>(bytes_.size() * 2 + 256);
    }
    if (status != ERROR_SUCCESS)
        return status;
    value.type = type;
    value.exact = true;
    if (unicode() && isText(type)) {
        // UTF-16 units: an odd last byte has no place in a text.
        value.exact = size % 2 == 0;
        std::wstring_view units(reinterpret_cast<const wchar_t *>(bytes_.data()), size / 2);
        value.data = utf8OfWide(units);
    } else {
        value.data.assign(bytes_.data(), size);
    }
    value.whole = value.data.size() <= keep;
    if (!value.whole)
        value.data.clear();
    return ERROR_SUCCESS;
}

bool Advapi32Store::readCopy(KeyHandle source, const std::string &id)
{
    const HKEY key = toHkey(source);
    copy_ = {};
    KeyInfo info;
    if (!keyInfo(key, info))
        return false;
    // Room for the longest data at once, in most cases.
    bytes_.resize(std::min<std::size_t>(std::size_t(info.longestData) + 2, copiedData));
    // Read until the key holds still while it is read.
    std::vector<Value> values;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 8)
            return false;
        values.clear();
        bool whole = true;
        for (std::uint32_t i = 0; i < info.count && whole; ++i) {
            Value value;
            whole = readValue(source, i, value, copiedData) == ERROR_SUCCESS;
            if (whole)
                values.push_back(std::move(value));
        }
        KeyInfo after;
        if (!keyInfo(key, after))
            return false;
        if (whole && after.written == info.written && after.count == info.count)
            break;
        info = after;
    }
    if (bytes_.size() > copiedData)
        bytes_ = std::string();

    // Folded once each, by the system's lower-case mapping, as names compare.
    std::vector<std::wstring> folded;
    folded.reserve(values.size());
    for (const Value &value : values) {
        std::wstring text;
        if (unicode()) {
            text = wideOfUtf8(value.name);
            if (!text.empty())
                CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        } else {
            std::string name = value.name;
            if (!name.empty())
                CharLowerBuffA(name.data(), static_cast<DWORD>(name.size()));
            text = windowsText::wideOfAnsi(name);
        }
        folded.push_back(std::move(text));
    }
    std::vector<std::uint32_t> order(values.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto view = [&](std::uint32_t i) {
        return std::u16string_view(reinterpret_cast<const char16_t *>(folded[i].data()),
                                   folded[i].size());
    };
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return naturalOrder::less(view(a), view(b), [](char16_t c) { return c; });
    });

    copy_.key = id;
    copy_.written = info.written;
    copy_.count = info.count;
    copy_.fresh = true;
    copy_.values.reserve(values.size());
    for (const std::uint32_t i : order)
        copy_.values.push_back(std::move(values[i]));
    return true;
}

std::int32_t Advapi32Store::answer(const Value &value, const Where &where, char *valueName,
                                   std::uint32_t *valueNameLen, std::uint32_t *type,
                                   unsigned char *data, std::uint32_t *dataLen)
{
    if (!value.exact && !sawInexact_) {
        sawInexact_ = true;
        inexactAt_ = where;
        inexactName_ = value.name;
    }
    // As the A functions do: the type always, then the data, then the name,
    // which is cut to fit, its needed length not reported.
    if (type)
        *type = value.type;
    if (dataLen) {
        const std::uint32_t capacity = *dataLen;
        const auto size = static_cast<std::uint32_t>(value.data.size());
        *dataLen = size;
        if (data && size > capacity)
            return ERROR_MORE_DATA;
        if (data && size > 0) {
            std::memcpy(data, value.data.data(), size);
            // Windows NT terminates a string stored without a NUL when there is room.
            if (isText(value.type) && value.data.back() != '\0' && size < capacity)
                data[size] = 0;
        }
    }
    if (value.name.size() + 1 > *valueNameLen) {
        if (*valueNameLen > 0) {
            const std::size_t cut = cutUtf8(value.name, *valueNameLen - 1);
            std::memcpy(valueName, value.name.data(), cut);
            valueName[cut] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    std::memcpy(valueName, value.name.c_str(), value.name.size() + 1);
    *valueNameLen = static_cast<std::uint32_t>(value.name.size());
    return ERROR_SUCCESS;
}

std::int32_t Advapi32Store::RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                          std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                          std::uint32_t *type, unsigned char *data,
                                          std::uint32_t *dataLen)
{
    const Where where = whereIs(key);
    const std::string id = keyOf(key, where);
    // A listing goes index after index, and asks at an index again only
    // when a buffer was too small.
    const bool listing =
        copy_.fresh && copy_.key == id &&
        (std::int64_t(index) == lastIndex_ + 1 || (std::int64_t(index) == lastIndex_ && again_));
    const bool copied = listing || lookAt(key, where, id);
    lastIndex_ = copied ? std::int64_t(index) : -2;
    again_ = false;

    const Value *value = copied && index < copy_.values.size() ? &copy_.values[index] : nullptr;
    const DWORD at = value ? value->native : index;
    if (unicode()) {
        // The A function's answer, made here from the wide one's.
        if (!valueName || !valueNameLen || reserved || (data && !dataLen))
            return ERROR_INVALID_PARAMETER;
        Value read;
        if (!value || !value->whole) {
            const std::int32_t status = readValue(key, at, read, SIZE_MAX);
            if (status != ERROR_SUCCESS)
                return status;
            value = &read;
        }
        const std::int32_t status =
            answer(*value, where, valueName, valueNameLen, type, data, dataLen);
        again_ = status == ERROR_MORE_DATA;
        return status;
    }

    // What the copy answers as Windows would: the whole value, into buffers
    // that hold it, its terminator too.
    if (value && value->whole && valueName && valueNameLen && !reserved && data && dataLen &&
        *valueNameLen > value->name.size() && *dataLen >= value->data.size() &&
        !(isText(value->type) && (value->data.empty() || value->data.back() != '\0')))
        return answer(*value, where, valueName, valueNameLen, type, data, dataLen);

    // DWORD is unsigned long here, not our uint32_t: go through copies, and
    // start them from the caller's values so that what Windows leaves alone
    // reads back unchanged.
    DWORD nameLength = valueNameLen ? *valueNameLen : 0;
    DWORD typeCode = type ? *type : 0;
    DWORD dataLength = dataLen ? *dataLen : 0;
    DWORD reservedWord = 0;
    const LONG status =
        ::RegEnumValueA(toHkey(key), at, valueName, valueNameLen ? &nameLength : nullptr,
                        reserved ? &reservedWord : nullptr, type ? &typeCode : nullptr, data,
                        dataLen ? &dataLength : nullptr);
    if (valueNameLen)
        *valueNameLen = nameLength;
    if (type)
        *type = typeCode;
    if (dataLen)
        *dataLen = dataLength;
    again_ = status == ERROR_MORE_DATA;
    return status;
}

std::int32_t Advapi32Store::RegSetValueExA(KeyHandle key, const char *valueName,
                                           std::uint32_t reserved, std::uint32_t type,
                                           const unsigned char *data, std::uint32_t dataLen)
{
    if (!mayChange())
        return failed_.status;
    LONG status = ERROR_SUCCESS;
    // Wine's looks at a string's last byte before anything else, and crashes
    // on a null pointer; for the other types it gives noAccess.
    if (!data && dataLen && isText(type))
        status = ERROR_NOACCESS;
    else
        status = setValue(toHkey(key), valueName, reserved, type, data, dataLen);
    if (status == ERROR_SUCCESS)
        changed(key);
    else
        failedThrough(key, status);
    return status;
}

std::int32_t Advapi32Store::RegFlushKey(KeyHandle key)
{
    if (!mayChange())
        return failed_.status;
    const Where where = whereIs(key);
    // Inside a unit success is reported before anything is flushed; a failure shows up in endUnit.
    // A key of unknown place has to be flushed now, through the handle at hand.
    if (inUnit_ && where.known) {
        flushAtEnd(where);
        return ERROR_SUCCESS;
    }
    const LONG status = ::RegFlushKey(toHkey(key));
    if (status != ERROR_SUCCESS)
        failedThrough(key, status);
    return status;
}

std::int32_t Advapi32Store::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    if (!mayChange())
        return failed_.status;
    const LONG status = deleteValue(toHkey(key), valueName);
    if (status == ERROR_SUCCESS)
        changed(key);
    // A value that is not there, or whose key is not, is as good as deleted.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
        return status;
    if (key == 0 && lastOpenStatus_ == ERROR_FILE_NOT_FOUND)
        return status;
    failedThrough(key, status);
    return status;
}

std::int32_t Advapi32Store::RegCloseKey(KeyHandle key)
{
    if (key != 0 && key == held_.handle) {
        // With no loan outstanding the handle is the store's alone, so a surplus close is refused.
        // A proper one only lowers the count and keeps the handle open for the next loan.
        if (held_.lent == 0)
            return ERROR_INVALID_HANDLE;
        --held_.lent;
        return ERROR_SUCCESS;
    }
    for (auto held = retired_.begin(); held != retired_.end(); ++held) {
        if (held->handle == key) {
            // The last borrower's close is the real one. Erasing invalidates the iterator, which
            // is why the loop is left right after.
            if (--held->lent == 0) {
                ::RegCloseKey(toHkey(key));
                retired_.erase(held);
            }
            return ERROR_SUCCESS;
        }
    }
    // Forgotten together with the handle, as Windows may give the same value to another key later.
    opened_.erase(key);
    return ::RegCloseKey(toHkey(key));
}

bool Advapi32Store::beginUnit(const std::function<bool()> &basis)
{
    sawInexact_ = false;
    if (!basis())
        return false;
    inUnit_ = true;
    unitFailed_ = false;
    toFlush_.clear();
    // A text that the basis read but that would not be written back as it
    // is stored: the unit changes nothing, and says why at its end.
    if (sawInexact_) {
        unitFailed_ = true;
        failed_ = {};
        failed_.kind = StoreTrouble::Kind::notExact;
        if (inexactAt_.known)
            failed_.path = windowsText::utf8OfStored(
                joined(rootName(inexactAt_.root), inexactAt_.path.c_str()));
        failed_.status = ERROR_NO_UNICODE_TRANSLATION;
        failed_.detail = windowsText::utf8OfStored(inexactName_);
    }
    return true;
}

StoreTrouble Advapi32Store::endUnit(const std::function<void()> &writing)
{
    inUnit_ = false;
    if (!unitFailed_) {
        for (const Where &where : toFlush_) {
            if (writing)
                writing();
            HKEY key = nullptr;
            LONG status = where.path.empty()
                              ? ERROR_SUCCESS
                              : openOrCreate(toHkey(where.root), where.path.c_str(), &key, false);
            if (status == ERROR_SUCCESS)
                status = ::RegFlushKey(key ? key : toHkey(where.root));
            if (key)
                ::RegCloseKey(key);
            if (status != ERROR_SUCCESS)
                failed(where, status);
        }
    }
    toFlush_.clear();
    unitFailed_ = false;
    return unsaved();
}

} // namespace vexlo
