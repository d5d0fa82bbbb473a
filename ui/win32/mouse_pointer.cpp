// SPDX-License-Identifier: MIT
#include "mouse_pointer.h"

#include "win32_layout.h"

#include <windows.h>

namespace vexlo {

namespace {

bool busy = false;

} // namespace

// Windows sets the pointer anew whenever the mouse moves, asking the window
// under it (WM_SETCURSOR); the program's windows answer with the busy pointer
// while it is set. Setting it back asks the window under the mouse at once,
// so that the hand over a link returns without a move.
void setMousePointer(MousePointer pointer)
{
    busy = pointer == MousePointer::Busy;
    if (busy) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return;
    }
    POINT at{};
    GetCursorPos(&at);
    const HWND under = WindowFromPoint(at);
    if (under && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId()) {
        const LRESULT hit = SendMessageA(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
        if (SendMessageA(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                         MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE)))
            return;
    }
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
}

namespace win32 {

bool showBusyPointer()
{
    if (!busy)
        return false;
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
    return true;
}

} // namespace win32

} // namespace vexlo
