/* SPDX-License-Identifier: MIT */
/* Keeps the default desktop of a Wine prefix in use for a whole test run.
 * Wine's server closes a desktop one second after its last program with a
 * window ends, and the next such program starts its process again
 * (explorer /desktop), handing it its standard output and error, which
 * ctest then waits for to the desktop's end. This holds one hidden window
 * and answers its messages, broadcasts too, until its server is ended.
 * tools/test-windows.sh builds and starts it. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show)
{
    MSG message;
    HWND window;

    (void)previous;
    (void)line;
    (void)show;
    window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
    if (window == NULL)
        return 1;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
