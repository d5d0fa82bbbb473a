// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The texts of the Windows face, and the few calls of Windows that take one.
// The rules give their messages in UTF-8; the registry routines give their
// texts as the store has them, UTF-8 on Windows NT and in the ANSI code page
// on Windows 95, 98 and ME (windows_text.h). Windows NT takes them through the
// wide-character functions, whatever its code page; 95, 98 and ME have only
// stubs of those that fail, and take them through the ANSI ones. Which one a
// call takes is decided here, at run time, and nowhere else.
namespace vexlo::win32 {

// UTF-8 as UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-8 in the ANSI code page, for the A functions. A character the code page
// lacks becomes its best fit or '?'; a lone carriage return stays one.
std::string ansi(std::string_view utf8);

// The registry routines' texts as UTF-16 and back, losing nothing of what the
// store gives (windowsText::wideOfStored).
std::wstring wideOfStored(std::string_view text);
std::string storedOfWide(std::wstring_view text);

// CreateWindowEx of a control of the system class `kind` with the UTF-8
// `text`: a Unicode control on NT (the ANSI one would turn every text into the
// code page on its way), an ANSI one on 95, 98 and ME.
HWND createControl(DWORD exStyle, const char *kind, std::string_view text, DWORD style,
                   const RECT &where, HWND parent, int id);
// SetWindowText and GetWindowText of any window.
void setText(HWND window, std::wstring_view text);
std::wstring textOf(HWND window);
// MessageBox with texts in UTF-8.
int messageBox(HWND owner, std::string_view text, std::string_view title, UINT type);
// Puts `procedure` in place of the window's own and returns that, in the form
// (wide or ANSI) that the window's texts take; callProcedure calls it so.
WNDPROC subclass(HWND window, WNDPROC procedure);
LRESULT callProcedure(WNDPROC procedure, HWND window, UINT message, WPARAM w, LPARAM l);
// Adds one of the registry routines' texts to a list box, as LB_ADDSTRING:
// its index, or LB_ERR or LB_ERRSPACE.
LRESULT addListText(HWND list, std::string_view text);

} // namespace vexlo::win32
