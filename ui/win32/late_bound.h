// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Calls that not every Windows the program runs on has, found while it runs:
// imported, a call that Windows lacks would keep the program from starting at
// all. Each falls back on the older call that does the same.
namespace vexlo::win32 {

// COM on the calling thread, in a single-threaded apartment without OLE 1's
// DDE: CoInitializeEx where ole32 has it (DCOM: NT 4.0, 98, 95 with DCOM
// installed), else CoInitialize, which starts the same kind of apartment.
HRESULT startComApartment();

// The common controls' classes: those asked for (ICC_ flags) by
// InitCommonControlsEx where comctl32 has it (version 4.70, Internet
// Explorer 3, on), else all of them by InitCommonControls.
void registerCommonControls(DWORD classes);

} // namespace vexlo::win32
