// SPDX-License-Identifier: MIT
// The program on Windows, made of Windows' own controls: the registry of
// Windows itself, the main window, and its message loop until it closes.
#include "advapi32_store.h"
#include "frm_tietoja.h"
#include "frm_vexlo.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    vexlo::Advapi32Store store;
    frmVexlo window(store, [](HWND owner) { frmTietoja::showModal(owner, frmTietoja::shellOpen); });
    if (!window.Form_Load())
        return 0;
    return window.run();
}
