// SPDX-License-Identifier: MIT
#include "late_bound.h"

#include <commctrl.h>
#include <objbase.h>

namespace vexlo::win32 {

namespace {

// The function of that name in a DLL that the program imports anyway, or null.
template <typename Function>
Function lookUp(const char *dll, const char *name)
{
    const HMODULE module = GetModuleHandleA(dll);
    if (module == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

HRESULT startComApartment()
{
    using InitializeEx = HRESULT(WINAPI *)(void *, DWORD);
    static const auto initializeEx = lookUp<InitializeEx>("ole32.dll", "CoInitializeEx");
    if (initializeEx != nullptr) {
        const HRESULT started =
            initializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // The first ole32 with the call may not know the flag against DDE.
        if (started != E_INVALIDARG)
            return started;
    }
    return CoInitialize(nullptr);
}

void registerCommonControls(DWORD classes)
{
    using InitEx = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
    static const auto initEx = lookUp<InitEx>("comctl32.dll", "InitCommonControlsEx");
    if (initEx != nullptr) {
        INITCOMMONCONTROLSEX controls{};
        controls.dwSize = sizeof controls;
        controls.dwICC = classes;
        if (initEx(&controls))
            return;
    }
    InitCommonControls();
}

} // namespace vexlo::win32
