// SPDX-License-Identifier: MIT
// The floor of the Windows program's listing: a bare window of Windows' own
// controls that lists the browser's history (HKEY_CURRENT_USER's URL History
// key, one RegEnumValueA a value on one open handle, each put at its number's
// place) in a plain list box, and ends as soon as the list has been painted.
// It prints "entries=N painted_at=S", the wall clock in seconds, so that
// window_bench.sh times it from the process start as it times the program.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

WNDPROC listProc = nullptr;

LRESULT CALLBACK paintedList(HWND window, UINT message, WPARAM w, LPARAM l)
{
    const LRESULT result = CallWindowProcA(listProc, window, message, w, l);
    if (message == WM_PAINT)
        PostQuitMessage(0);
    return result;
}

double wallClock()
{
    using Precise = void(WINAPI *)(LPFILETIME);
    static const auto precise = reinterpret_cast<Precise>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME now{};
    if (precise)
        precise(&now);
    else
        GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<double>(ticks - 116444736000000000ull) / 1e7;
}

} // namespace

int main()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\URL History", 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
        std::puts("CHECK FAILED: no history key");
        return 1;
    }
    std::vector<std::string> entries;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD nameLength = sizeof name;
        static char data[65536];
        DWORD dataLength = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data),
                          &dataLength) != ERROR_SUCCESS)
            break;
        const long number = std::strtol(name + 4, nullptr, 10);
        if (number < 1)
            continue;
        if (entries.size() < static_cast<std::size_t>(number))
            entries.resize(static_cast<std::size_t>(number));
        entries[static_cast<std::size_t>(number - 1)].assign(data, dataLength ? dataLength - 1 : 0);
    }
    RegCloseKey(key);

    const HWND frame = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                       CW_USEDEFAULT, 640, 480, nullptr, nullptr, nullptr, nullptr);
    const HWND list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "",
                                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0,
                                      0, 620, 440, frame, nullptr, nullptr, nullptr);
    SendMessageA(list, WM_SETREDRAW, FALSE, 0);
    for (const std::string &entry : entries)
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    listProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(paintedList)));
    ShowWindow(frame, SW_SHOW);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    GdiFlush();
    std::printf("entries=%d painted_at=%.6f\n",
                static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0)), wallClock());
    return 0;
}
