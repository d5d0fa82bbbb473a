// SPDX-License-Identifier: MIT
#include "win32_layout.h"

namespace vexlo::win32 {

int dotsPerInch()
{
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A failed query gives 0, which would shrink every rectangle to nothing.
    return dpi > 0 ? dpi : 96;
}

RECT twipsRect(int left, int top, int width, int height, int dpi)
{
    const int x = px(left, dpi);
    const int y = px(top, dpi);
    // The width is converted by itself, not the right edge, so equal widths stay equal wherever
    // they stand. At 96 dpi, left 25 and width 25 give 1 and 2, though px(50) is 3.
    return {x, y, x + px(width, dpi), y + px(height, dpi)};
}

RECT twipsRect(const Twips &place, int dpi)
{
    return twipsRect(place.left, place.top, place.width, place.height, dpi);
}

void place(HWND control, const RECT &where)
{
    // SWP_NOZORDER makes the null second argument ignored; otherwise it would mean HWND_TOP and
    // raise the control among its siblings.
    SetWindowPos(control, nullptr, where.left, where.top, where.right - where.left,
                 where.bottom - where.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE frameSize(SIZE client, DWORD style, DWORD exStyle)
{
    RECT frame{0, 0, client.cx, client.cy};
    // The rectangle grows outwards from the client area, so left and top may turn negative; the
    // differences give the whole size. FALSE means no menu bar.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

namespace {

int CALLBACK noteFace(const LOGFONTA *, const TEXTMETRICA *, DWORD, LPARAM found)
{
    *reinterpret_cast<bool *>(found) = true;
    // Zero ends the enumeration: one match is enough.
    return 0;
}

bool hasFace(const char *face)
{
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExA(screen, &wanted, noteFace, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

} // namespace

HFONT dialogFont(int dpi, bool bold, bool underline)
{
    // Looked up on the first call only and kept for the life of the process.
    static const bool sansSerif = hasFace("MS Sans Serif");
    LOGFONTA font{};
    // 8.25 points: 11 pixels at 96 dpi.
    font.lfHeight = -MulDiv(825, dpi, 7200);
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfUnderline = underline ? TRUE : FALSE;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
    lstrcpynA(font.lfFaceName, sansSerif ? "MS Sans Serif" : "MS Shell Dlg", LF_FACESIZE);
    return CreateFontIndirectA(&font);
}

int textWidth(HFONT font, const std::wstring &text)
{
    const HDC screen = GetDC(nullptr);
    // The font is deselected again before the DC is released, since the caller owns it and a font
    // still selected in a DC must not be deleted.
    const HGDIOBJ old = SelectObject(screen, font);
    SIZE size{};
    GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    return size.cx;
}

} // namespace vexlo::win32
