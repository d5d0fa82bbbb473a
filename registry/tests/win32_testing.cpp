// SPDX-License-Identifier: MIT
#include "win32_testing.h"

#include <windows.h>

#include <sddl.h>

namespace vexlo::testing {

// Talks to the registry API directly, under HKEY_CURRENT_USER, and tells Wine from Windows by an
// export of ntdll. Each registry helper opens its key by path, does one job and closes the key
// again, so the helpers share no handle or state. A failed call comes back as false or an empty
// optional, without its status code.
bool underWine()
{
    // Wine's ntdll has this export; Windows' has not.
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

bool makeReadOnly(const std::string &path, bool readOnly)
{
    // Protected, so that nothing comes from the parent: everyone may read,
    // delete, read and change the list (KR, SD, RC, WD), or do all (KA).
    const char *list = readOnly ? "D:P(A;;KRSDRCWD;;;WD)" : "D:P(A;;KA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(list, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    HKEY key = nullptr;
    // WRITE_DAC is all that replacing the list takes, and the read-only list still grants it (WD),
    // so a later call with `readOnly` false can open the key and undo the first.
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return status == ERROR_SUCCESS;
}

bool setWide(const std::string &path, const std::u16string &name, std::uint32_t type,
             const std::string &bytes)
{
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS)
        return false;
    // The size counts bytes and no NUL is added, so a text must bring its own two zero bytes.
    const LONG status = RegSetValueExW(key, reinterpret_cast<const wchar_t *>(name.c_str()), 0,
                                       type, reinterpret_cast<const BYTE *>(bytes.data()),
                                       static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::optional<std::string> wideBytes(const std::string &path, const std::u16string &name)
{
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD size = 0;
    const auto *const wanted = reinterpret_cast<const wchar_t *>(name.c_str());
    // With no buffer this call only yields the size in bytes, which the second call needs as its
    // capacity.
    LONG status = RegQueryValueExW(key, wanted, nullptr, nullptr, nullptr, &size);
    std::string bytes(size, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExW(key, wanted, nullptr, nullptr,
                                  reinterpret_cast<BYTE *>(bytes.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

} // namespace vexlo::testing
