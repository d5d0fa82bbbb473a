// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

namespace vexlo {

// The registry of Windows itself: each operation calls the advapi32 function
// of the same name and returns its status unchanged. Texts are in the ANSI
// code page of the process, as the A functions take them. The predefined
// roots (0x80000000 to 0x800000ff) are turned into the HKEY values Windows
// expects, sign-extended on 64-bit, and back when Windows returns one. Keeps
// no state: handles are Windows' own and stay open until RegCloseKey.
class Advapi32Store final : public RegistryStore
{
public:
    Advapi32Store() = default;

    // ::RegOpenKeyA. *result is 0 whenever the status is not success.
    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override;
    // ::RegEnumValueA. Any of valueNameLen, type, data and dataLen may be null
    // where Windows allows it; what Windows leaves alone stays as it was.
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
    // ::RegFlushKey.
    std::int32_t RegFlushKey(KeyHandle key) override;
    // ::RegDeleteValueA.
    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override;
    // ::RegCloseKey.
    std::int32_t RegCloseKey(KeyHandle key) override;
};

} // namespace vexlo
