// SPDX-License-Identifier: MIT
// What the test of the built program needs done inside Wine beside it:
//   vexlo_test_tool deny-write KEY   lets nobody set or delete values of the key
//                                    under HKEY_CURRENT_USER, says "ready" and
//                                    waits until its input ends, so that Wine's
//                                    server (which keeps the access list only
//                                    in memory) stays up meanwhile
//   vexlo_test_tool allow-write KEY  lets everyone do everything with the key
//   vexlo_test_tool box-answer TITLE waits up to 10 s for a message box of this
//                                    title, prints its text, in UTF-8, and
//                                    presses its OK button
//   vexlo_test_tool system           prints the Windows that the process finds
//                                    and its ANSI code page: "4.10 9x 1252",
//                                    "10.0 nt 1252" (GetVersion, GetACP)
// Exit status 0 when done, 1 when not.
#include "win32_testing.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring wideOf(const char *utf8)
{
    std::wstring text(std::strlen(utf8), L'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), static_cast<int>(text.size()) + 1);
    text.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return text;
}

std::string utf8Of(const std::wstring &text)
{
    std::string utf8(text.size() * 3, '\0');
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return utf8;
}

int answerBox(const char *title)
{
    const std::wstring wanted = wideOf(title);
    for (int tries = 0; tries < 100; ++tries) {
        // MessageBox's own dialog class, and its text control.
        const HWND box = FindWindowW(L"#32770", wanted.c_str());
        const HWND text = box ? GetDlgItem(box, 0xFFFF) : nullptr;
        if (text && IsWindowVisible(box)) {
            // WM_GETTEXT reaches another process's control; GetWindowText does not.
            wchar_t buffer[4096] = {};
            DWORD_PTR copied = 0;
            if (SendMessageTimeoutW(text, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer),
                                    SMTO_ABORTIFHUNG, 5000, &copied)) {
                std::fputs(utf8Of(std::wstring(buffer, copied)).c_str(), stdout);
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                for (int waits = 0; waits < 100 && IsWindow(box); ++waits)
                    Sleep(100);
                return IsWindow(box) ? 1 : 0;
            }
        }
        Sleep(100);
    }
    std::fprintf(stderr, "no message box titled %s\n", title);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "system") == 0) {
        const DWORD version = GetVersion();
        std::printf("%lu.%lu %s %u\n", static_cast<unsigned long>(LOBYTE(LOWORD(version))),
                    static_cast<unsigned long>(HIBYTE(LOWORD(version))),
                    (version & 0x80000000u) ? "9x" : "nt", GetACP());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: vexlo_test_tool deny-write|allow-write KEY | box-answer TITLE | system\n");
        return 2;
    }
    const std::string what = argv[1];
    if (what == "box-answer")
        return answerBox(argv[2]);
    const bool deny = what == "deny-write";
    if (!deny && what != "allow-write")
        return 2;
    if (!vexlo::testing::makeReadOnly(argv[2], deny)) {
        std::fprintf(stderr, "the access list of %s could not be set\n", argv[2]);
        return 1;
    }
    if (deny) {
        std::puts("ready");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
