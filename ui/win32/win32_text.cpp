// SPDX-License-Identifier: MIT
#include "win32_text.h"

#include "windows_text.h"

namespace vexlo::win32 {

using windowsText::unicode;

std::wstring wide(std::string_view utf8)
{
    return windowsText::wideOfUtf8(utf8);
}

std::string ansi(std::string_view utf8)
{
    // There is no direct step from UTF-8 to the ANSI code page, so the text passes through UTF-16.
    return windowsText::ansiOfWide(wide(utf8));
}

std::wstring wideOfStored(std::string_view text)
{
    return windowsText::wideOfStored(text);
}

std::string storedOfWide(std::wstring_view text)
{
    return windowsText::storedOfWide(text);
}

// Coordinates are pixels. The id reaches a child window in the menu argument, so a style without
// WS_CHILD would have it taken for a menu handle.
HWND createControl(DWORD exStyle, const char *kind, std::string_view text, DWORD style,
                   const RECT &where, HWND parent, int id)
{
    const auto menu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    const int width = where.right - where.left;
    const int height = where.bottom - where.top;
    if (!unicode())
        return CreateWindowExA(exStyle, kind, ansi(text).c_str(), style, where.left, where.top,
                               width, height, parent, menu, instance, nullptr);
    return CreateWindowExW(exStyle, wide(kind).c_str(), wide(text).c_str(), style, where.left,
                           where.top, width, height, parent, menu, instance, nullptr);
}

void setText(HWND window, std::wstring_view text)
{
    // Both calls need a terminating NUL, which a view need not have, hence the owned string; it
    // lasts until the call returns.
    if (unicode())
        SetWindowTextW(window, std::wstring(text).c_str());
    else
        SetWindowTextA(window, windowsText::ansiOfWide(text).c_str());
}

std::wstring textOf(HWND window)
{
    if (!unicode()) {
        // The length leaves out the NUL and may be more than the text needs, so the buffer gets
        // one more and is then cut to the count copied: "abc" gives 3, a buffer of 4, then 3
        // again. An empty window text gives an empty string.
        const int length = GetWindowTextLengthA(window);
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), length + 1)));
        return windowsText::wideOfAnsi(text);
    }
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

int messageBox(HWND owner, std::string_view text, std::string_view title, UINT type)
{
    if (!unicode())
        return MessageBoxA(owner, ansi(text).c_str(), ansi(title).c_str(), type);
    return MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), type);
}

// Returns the procedure replaced, which may be a handle instead of an address: pass it on through
// callProcedure, never call it directly.
WNDPROC subclass(HWND window, WNDPROC procedure)
{
    const auto replacing = reinterpret_cast<LONG_PTR>(procedure);
    return reinterpret_cast<WNDPROC>(unicode()
                                         ? SetWindowLongPtrW(window, GWLP_WNDPROC, replacing)
                                         : SetWindowLongPtrA(window, GWLP_WNDPROC, replacing));
}

LRESULT callProcedure(WNDPROC procedure, HWND window, UINT message, WPARAM w, LPARAM l)
{
    return unicode() ? CallWindowProcW(procedure, window, message, w, l)
                     : CallWindowProcA(procedure, window, message, w, l);
}

// Returns the list's answer: the new item's index from 0, or a negative LB_ERR or LB_ERRSPACE. The
// string passed ends with the call, so the list must keep its own copy.
LRESULT addListText(HWND list, std::string_view text)
{
    if (!unicode())
        return SendMessageA(list, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(std::string(text).c_str()));
    return SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
}

} // namespace vexlo::win32
