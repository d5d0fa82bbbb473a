// SPDX-License-Identifier: MIT
#pragma once

#include "twips.h"

#include <windows.h>

#include <string>

// Laying out the Windows face's windows: their twips in the screen's pixels,
// the font they were drawn with, the busy pointer.
namespace vexlo::win32 {

// The dots per inch of the screen, as the program (dpi aware by its manifest)
// sees it: 96 on a common screen, 144 at 150 %.
int dotsPerInch();

// A control's rectangle from its left, top, width and height in twips, each
// turned into pixels on its own, as the layouts give them at 96 dpi.
RECT twipsRect(int left, int top, int width, int height, int dpi);
RECT twipsRect(const Twips &place, int dpi);

// Moves a control to a rectangle of its parent's client area.
void place(HWND control, const RECT &where);

// The size of a window whose client area is `client`, with the frame that
// `style` and `exStyle` give it.
SIZE frameSize(SIZE client, DWORD style, DWORD exStyle);

// "MS Sans Serif" at 8.25 points, the face the windows were drawn with, or
// Windows' dialog face "MS Shell Dlg" at that size where it is missing. The
// caller deletes it.
HFONT dialogFont(int dpi, bool bold = false, bool underline = false);

// How wide `text` is in `font`, in pixels.
int textWidth(HFONT font, const std::wstring &text);

// The busy pointer, set by vexlo::setMousePointer for the whole program. A
// window procedure of the program calls this for WM_SETCURSOR first: true
// when it has shown the busy pointer and the message is done.
bool showBusyPointer();

} // namespace vexlo::win32
