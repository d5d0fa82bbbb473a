// SPDX-License-Identifier: MIT
#include "advapi32_store.h"

#include "natural_order.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>

namespace vexlo {

namespace {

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
    char name[24];
    std::snprintf(name, sizeof name, "0x%08lx", static_cast<unsigned long>(root));
    return name;
}

std::wstring wideOf(const std::string &text, UINT codePage)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8Of(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// The system's text for a status, in UTF-8 as the program's messages are:
// in Finnish where the system has it, else in its own language, without the
// full stop and line end it comes with.
std::string systemText(std::int32_t status)
{
    constexpr DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    for (const DWORD language : {DWORD(MAKELANGID(LANG_FINNISH, SUBLANG_DEFAULT)), DWORD(0)}) {
        wchar_t *buffer = nullptr;
        const DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(status), language,
                                            reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
        if (length == 0)
            continue;
        std::wstring text(buffer, length);
        LocalFree(buffer);
        while (!text.empty() && (text.back() == L'.' || text.back() == L'\r' ||
                                 text.back() == L'\n' || text.back() == L' '))
            text.pop_back();
        return utf8Of(text);
    }
    return {};
}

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
    std::uint64_t written = 0;
};

bool keyInfo(HKEY key, KeyInfo &info)
{
    DWORD count = 0;
    DWORD longestName = 0;
    FILETIME written{};
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                           &longestName, nullptr, nullptr, &written) != ERROR_SUCCESS)
        return false;
    info.count = count;
    info.longestName = longestName;
    info.written = (std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    return true;
}

} // namespace

Advapi32Store::Where Advapi32Store::whereIs(KeyHandle key) const
{
    if (isPredefined(key))
        return {key, {}, true};
    const auto found = opened_.find(key);
    return found != opened_.end() ? found->second : Where{};
}

void Advapi32Store::opened(KeyHandle root, const char *subKey, KeyHandle result,
                           std::int32_t status)
{
    const Where parent = whereIs(root);
    lastOpen_ = {parent.root, joined(parent.path, subKey), parent.known};
    lastOpenStatus_ = status;
    if (status == ERROR_SUCCESS && result != root && !isPredefined(result))
        opened_[result] = lastOpen_;
}

void Advapi32Store::flushAtEnd(const Where &where)
{
    const auto same = [&](const Where &w) {
        return identity(w.root, w.path) == identity(where.root, where.path);
    };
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
    failed_.path = at.known ? utf8Of(wideOf(joined(rootName(at.root), at.path.c_str()), CP_ACP))
                            : std::string();
    failed_.error = 0;
    failed_.status = status;
    failed_.detail = systemText(status);
}

std::int32_t Advapi32Store::RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    HKEY key = nullptr;
    const LONG status = ::RegOpenKeyA(toHkey(root), subKey, result ? &key : nullptr);
    const KeyHandle handle = status == ERROR_SUCCESS ? fromHkey(key) : 0;
    if (result)
        *result = handle;
    opened(root, subKey, handle, status);
    return status;
}

const Advapi32Store::Order *Advapi32Store::orderOf(KeyHandle key, bool readAgain)
{
    const HKEY hkey = toHkey(key);
    const Where where = whereIs(key);
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "#%llx", static_cast<unsigned long long>(key));
    const std::string id = where.known ? identity(where.root, where.path) : unknown;

    KeyInfo info;
    if (!keyInfo(hkey, info))
        return nullptr;
    if (!readAgain && order_.key == id && order_.written == info.written &&
        order_.count == info.count)
        return &order_;

    // The names, read until the key holds still while they are read.
    order_.key.clear();
    Order fresh;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fresh.names.clear();
        // Up to three bytes a unit in UTF-8, the most an ANSI code page takes.
        std::string name(std::size_t(info.longestName) * 3 + 1, '\0');
        bool whole = true;
        for (std::uint32_t i = 0; i < info.count && whole; ++i) {
            DWORD length = static_cast<DWORD>(name.size());
            LONG status =
                ::RegEnumValueA(hkey, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_MORE_DATA) {
                name.assign(16383 * 3 + 1, '\0');
                length = static_cast<DWORD>(name.size());
                status = ::RegEnumValueA(hkey, i, name.data(), &length, nullptr, nullptr, nullptr,
                                         nullptr);
            }
            whole = status == ERROR_SUCCESS;
            if (whole)
                fresh.names.emplace_back(name.data(), length);
        }
        KeyInfo after;
        if (!keyInfo(hkey, after))
            return nullptr;
        if (whole && after.written == info.written && after.count == info.count)
            break;
        info = after;
        fresh.names.clear();
    }
    if (fresh.names.size() != info.count)
        return nullptr;

    // Folded once each, by the system's lower-case mapping, as names compare.
    std::vector<std::wstring> folded;
    folded.reserve(fresh.names.size());
    for (const std::string &name : fresh.names) {
        std::wstring text = wideOf(name, CP_ACP);
        if (!text.empty())
            CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        folded.push_back(std::move(text));
    }
    std::vector<std::uint32_t> index(fresh.names.size());
    std::iota(index.begin(), index.end(), 0u);
    const auto view = [&](std::uint32_t i) {
        return std::u16string_view(reinterpret_cast<const char16_t *>(folded[i].data()),
                                   folded[i].size());
    };
    std::stable_sort(index.begin(), index.end(), [&](std::uint32_t a, std::uint32_t b) {
        return naturalOrder::less(view(a), view(b), [](char16_t c) { return c; });
    });

    order_.key = id;
    order_.written = info.written;
    order_.count = info.count;
    order_.index = index;
    order_.names.clear();
    for (const std::uint32_t i : index)
        order_.names.push_back(std::move(fresh.names[i]));
    return &order_;
}

std::int32_t Advapi32Store::RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                          std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                          std::uint32_t *type, unsigned char *data,
                                          std::uint32_t *dataLen)
{
    // DWORD is unsigned long here, not our uint32_t: go through copies, and
    // start them from the caller's values so that what Windows leaves alone
    // reads back unchanged.
    DWORD nameLength = 0;
    DWORD typeCode = 0;
    DWORD dataLength = 0;
    DWORD reservedWord = 0;
    LONG status = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 3; ++attempt) {
        nameLength = valueNameLen ? *valueNameLen : 0;
        typeCode = type ? *type : 0;
        dataLength = dataLen ? *dataLen : 0;
        const Order *order = orderOf(key, attempt > 0);
        const bool placed = order && index < order->index.size();
        status = ::RegEnumValueA(toHkey(key), placed ? order->index[index] : index, valueName,
                                 valueNameLen ? &nameLength : nullptr,
                                 reserved ? &reservedWord : nullptr, type ? &typeCode : nullptr,
                                 data, dataLen ? &dataLength : nullptr);
        // The value found must be the one kept for that place.
        if (!placed || status != ERROR_SUCCESS || !valueName || !valueNameLen ||
            std::string_view(valueName, nameLength) == order->names[index])
            break;
    }
    if (valueNameLen)
        *valueNameLen = nameLength;
    if (type)
        *type = typeCode;
    if (dataLen)
        *dataLen = dataLength;
    return status;
}

std::int32_t Advapi32Store::RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    HKEY key = nullptr;
    const LONG status = ::RegCreateKeyA(toHkey(root), subKey, result ? &key : nullptr);
    const KeyHandle handle = status == ERROR_SUCCESS ? fromHkey(key) : 0;
    if (result)
        *result = handle;
    opened(root, subKey, handle, status);
    if (status != ERROR_SUCCESS)
        failed(lastOpen_, status);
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
    if (!data && dataLen && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
        status = ERROR_NOACCESS;
    else
        status = ::RegSetValueExA(toHkey(key), valueName, reserved, type, data, dataLen);
    order_.key.clear();
    if (status == ERROR_SUCCESS && inUnit_)
        flushAtEnd(whereIs(key));
    if (status != ERROR_SUCCESS) {
        // On the empty handle the open or create before it says why.
        if (key == 0 && lastOpenStatus_ != ERROR_SUCCESS)
            failed(lastOpen_, lastOpenStatus_);
        else
            failed(whereIs(key), status);
    }
    return status;
}

std::int32_t Advapi32Store::RegFlushKey(KeyHandle key)
{
    if (!mayChange())
        return failed_.status;
    const Where where = whereIs(key);
    if (inUnit_ && where.known) {
        flushAtEnd(where);
        return ERROR_SUCCESS;
    }
    const LONG status = ::RegFlushKey(toHkey(key));
    if (status != ERROR_SUCCESS) {
        if (key == 0 && lastOpenStatus_ != ERROR_SUCCESS)
            failed(lastOpen_, lastOpenStatus_);
        else
            failed(where, status);
    }
    return status;
}

std::int32_t Advapi32Store::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    if (!mayChange())
        return failed_.status;
    const LONG status = ::RegDeleteValueA(toHkey(key), valueName);
    order_.key.clear();
    if (status == ERROR_SUCCESS && inUnit_)
        flushAtEnd(whereIs(key));
    // A value that is not there, or whose key is not, is as good as deleted.
    if (status == ERROR_FILE_NOT_FOUND)
        return status;
    if (status != ERROR_SUCCESS) {
        if (key == 0 && lastOpenStatus_ == ERROR_FILE_NOT_FOUND)
            return status;
        if (key == 0 && lastOpenStatus_ != ERROR_SUCCESS)
            failed(lastOpen_, lastOpenStatus_);
        else
            failed(whereIs(key), status);
    }
    return status;
}

std::int32_t Advapi32Store::RegCloseKey(KeyHandle key)
{
    opened_.erase(key);
    return ::RegCloseKey(toHkey(key));
}

bool Advapi32Store::beginUnit(const std::function<bool()> &basis)
{
    if (!basis())
        return false;
    inUnit_ = true;
    unitFailed_ = false;
    toFlush_.clear();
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
                              : ::RegOpenKeyA(toHkey(where.root), where.path.c_str(), &key);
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
