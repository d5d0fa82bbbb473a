// SPDX-License-Identifier: MIT
#include "win32_testing.h"

#include <windows.h>

#include <sddl.h>

namespace vexlo::testing {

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
    LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return status == ERROR_SUCCESS;
}

} // namespace vexlo::testing
