// SPDX-License-Identifier: MIT
// The Windows program's own window on a long history, timed as a user waits
// for it: from the process's start to the list painted (the start-up
// warning's OK pressed as soon as it shows), and from the press of the delete
// button on the first entry to the window painted again. window_bench.sh
// times the start. It works on the browser's own key
// (HKEY_CURRENT_USER\Software\Netscape\...): run it in a Wine prefix of its
// own, as bench/window_bench.sh does.
//   vexlo_window_bench --prepare ENTRIES   writes the key, untimed
//   vexlo_window_bench ENTRIES             the window
// The run prints "entries=N painted_at=S delete_ms=... write_floor_ms=...":
// the wall clock in seconds when the list was painted, the delete, and beside
// it the least that the delete needs of Windows, on a key of its own with the
// same values: one RegSetValueExA of each later value, one RegDeleteValueA and
// one RegFlushKey. It checks that the list showed the history in number order
// and that the key afterwards holds it without its first entry; a difference
// prints "CHECK FAILED" and ends with status 1.
// Before <windows.h>, whose macros would hide its names.
#include "url_history.h"

#include "advapi32_store.h"
#include "frm_vexlo.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Addresses of the lengths a history has, each its own.
std::string address(int n)
{
    std::string text = "http://www.site" + std::to_string(n) + ".example/";
    text += std::string(static_cast<std::size_t>(n * 37 % 90), static_cast<char>('a' + n % 26));
    return text;
}

const std::string keyPath(vexlo::urlHistory::keyPath);
const std::string floorPath = keyPath + " Floor";

bool writeKey(const std::string &path, int entries)
{
    RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key) != ERROR_SUCCESS)
        return false;
    for (int n = 1; n <= entries; ++n) {
        const std::string text = address(n);
        const std::string name = vexlo::urlHistory::valueName(n);
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
    return true;
}

// "" when the key holds the addresses first ... last as URL_1 ..., else what differs.
std::string keyDiffers(int first, int last)
{
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, keyPath.c_str(), &key) != ERROR_SUCCESS)
        return "no key";
    std::string differs;
    DWORD values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    if (values != static_cast<DWORD>(last - first + 1))
        differs = std::to_string(values) + " values";
    for (int n = first; n <= last && differs.empty(); ++n) {
        const std::string name = vexlo::urlHistory::valueName(n - first + 1);
        char data[256] = {};
        DWORD length = sizeof data;
        if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(data),
                             &length) != ERROR_SUCCESS ||
            data != address(n))
            differs = name + " is not the address " + std::to_string(n);
    }
    RegCloseKey(key);
    return differs;
}

double writeFloor(int entries)
{
    HKEY key = nullptr;
    RegOpenKeyA(HKEY_CURRENT_USER, floorPath.c_str(), &key);
    const double start = now();
    for (int n = 1; n < entries; ++n) {
        const std::string text = address(n + 1);
        RegSetValueExA(key, vexlo::urlHistory::valueName(n).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE *>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    RegDeleteValueA(key, vexlo::urlHistory::valueName(entries).c_str());
    RegFlushKey(key);
    const double time = now() - start;
    RegCloseKey(key);
    return time;
}

struct Found
{
    HWND box = nullptr;
};

BOOL CALLBACK findWarning(HWND window, LPARAM l)
{
    char title[16] = {};
    GetWindowTextA(window, title, sizeof title);
    if (IsWindowVisible(window) && std::string(title) == "Quorl") {
        reinterpret_cast<Found *>(l)->box = window;
        return FALSE;
    }
    return TRUE;
}

// Runs in the warning box's own loop: OK, as the user presses it.
void CALLBACK pressOk(HWND, UINT, UINT_PTR timer, DWORD)
{
    Found found;
    EnumThreadWindows(GetCurrentThreadId(), findWarning, reinterpret_cast<LPARAM>(&found));
    if (!found.box)
        return;
    KillTimer(nullptr, timer);
    SendMessageA(GetDlgItem(found.box, IDOK), BM_CLICK, 0, 0);
}

// Runs the window's messages until nothing waits and nothing is left to paint.
void untilPainted(frmVexlo &window)
{
    for (;;) {
        MSG message;
        bool any = false;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            if (!window.preTranslate(message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        }
        const HWND list = GetDlgItem(window.window(), frmVexlo::lstOsoitteetId);
        if (!any && !GetUpdateRect(window.window(), nullptr, FALSE) &&
            !GetUpdateRect(list, nullptr, FALSE))
            break;
    }
    GdiFlush();
}

std::string listText(HWND list, int position)
{
    const auto length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(position), 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(position),
                 reinterpret_cast<LPARAM>(text.data()));
    return std::string(text.begin(), text.begin() + length);
}

// The wall clock in seconds, as the Linux side and the script read it.
double wallClock()
{
    using Precise = void(WINAPI *)(LPFILETIME);
    static const auto precise = reinterpret_cast<Precise>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME time{};
    if (precise)
        precise(&time);
    else
        GetSystemTimeAsFileTime(&time);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks - 116444736000000000ull) / 1e7;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--prepare") {
        const int entries = std::atoi(argv[2]);
        if (entries < 2 || !writeKey(keyPath, entries) || !writeKey(floorPath, entries)) {
            std::puts("CHECK FAILED: the key could not be written");
            return 1;
        }
        return 0;
    }
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    vexlo::Advapi32Store store;
    frmVexlo window(store, [](HWND) {});
    window.setEndProgram([] {});
    const HWND list = GetDlgItem(window.window(), frmVexlo::lstOsoitteetId);

    SetTimer(nullptr, 0, 1, pressOk);
    window.Form_Load();
    untilPainted(window);
    const double painted = wallClock();

    std::string failed;
    if (SendMessageA(list, LB_GETCOUNT, 0, 0) != entries)
        failed = "the list holds " + std::to_string(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (const int n : {1, 2, 10, entries}) {
        if (failed.empty() && listText(list, n - 1) != address(n))
            failed = "entry " + std::to_string(n) + " is " + listText(list, n - 1).substr(0, 40);
    }

    // A press on the first entry, as the mouse makes it, then the delete button.
    RECT item{};
    SendMessageA(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM(item.left + 4, (item.top + item.bottom) / 2);
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(list, WM_LBUTTONUP, 0, at);
    untilPainted(window);
    const double writeLeast = writeFloor(entries);
    const double pressed = now();
    SendMessageA(GetDlgItem(window.window(), frmVexlo::cmdPainikeId), BM_CLICK, 0, 0);
    untilPainted(window);
    const double deleted = now();
    if (failed.empty())
        failed = keyDiffers(2, entries);
    if (failed.empty() && SendMessageA(list, LB_GETCOUNT, 0, 0) != entries - 1)
        failed = "the list was not shortened";

    std::printf("entries=%d painted_at=%.6f delete_ms=%.1f write_floor_ms=%.1f\n", entries, painted,
                deleted - pressed, writeLeast);
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath.c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER, floorPath.c_str());
    if (!failed.empty()) {
        std::printf("CHECK FAILED: %s\n", failed.c_str());
        return 1;
    }
    return 0;
}
