// SPDX-License-Identifier: MIT
#include "advapi32_store.h"

#include <windows.h>

#include <cstdint>

namespace vexlo {

namespace {

// Windows defines its predefined roots as 32-bit LONGs cast to HKEY, so on
// 64-bit they are sign-extended (0xffffffff80000001). Our handles carry them
// as the plain 32-bit value.
HKEY toHkey(KeyHandle key)
{
    if (key >= 0x80000000u && key <= 0x800000ffu)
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

} // namespace

std::int32_t Advapi32Store::RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result)
{
    HKEY key = nullptr;
    const LONG status = ::RegOpenKeyA(toHkey(root), subKey, result ? &key : nullptr);
    if (result)
        *result = status == ERROR_SUCCESS ? fromHkey(key) : 0;
    return status;
}

std::int32_t Advapi32Store::RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                          std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                          std::uint32_t *type, unsigned char *data,
                                          std::uint32_t *dataLen)
{
    // DWORD is unsigned long here, not our uint32_t: go through copies, and
    // start them from the caller's values so that what Windows leaves alone
    // reads back unchanged.
    DWORD nameLength = valueNameLen ? *valueNameLen : 0;
    DWORD typeCode = type ? *type : 0;
    DWORD dataLength = dataLen ? *dataLen : 0;
    DWORD reservedWord = 0;
    const LONG status =
        ::RegEnumValueA(toHkey(key), index, valueName, valueNameLen ? &nameLength : nullptr,
                        reserved ? &reservedWord : nullptr, type ? &typeCode : nullptr, data,
                        dataLen ? &dataLength : nullptr);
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
    if (result)
        *result = status == ERROR_SUCCESS ? fromHkey(key) : 0;
    return status;
}

std::int32_t Advapi32Store::RegSetValueExA(KeyHandle key, const char *valueName,
                                           std::uint32_t reserved, std::uint32_t type,
                                           const unsigned char *data, std::uint32_t dataLen)
{
    // Wine's looks at a string's last byte before anything else, and crashes
    // on a null pointer; for the other types it gives noAccess.
    if (!data && dataLen && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
        return ERROR_NOACCESS;
    return ::RegSetValueExA(toHkey(key), valueName, reserved, type, data, dataLen);
}

std::int32_t Advapi32Store::RegFlushKey(KeyHandle key)
{
    return ::RegFlushKey(toHkey(key));
}

std::int32_t Advapi32Store::RegDeleteValueA(KeyHandle key, const char *valueName)
{
    return ::RegDeleteValueA(toHkey(key), valueName);
}

std::int32_t Advapi32Store::RegCloseKey(KeyHandle key)
{
    return ::RegCloseKey(toHkey(key));
}

} // namespace vexlo
