// SPDX-License-Identifier: MIT
// Screenshots of both windows of the Windows face, taken from the screen, with
// the position of every control read off the pixels and compared with the
// layout: within a pixel of the twips turned into the screen's pixels. Each
// screenshot is also written to the test's folder (frmVexlo.bmp,
// frmTietoja.bmp) for a person to look at.
#include "frm_tietoja.h"
#include "win32_driver.h"

#include "resource_ids.h"
#include "win32_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

using namespace vexlo::testing;

namespace {

// The client area of a window as the screen shows it.
class Screenshot
{
public:
    explicit Screenshot(HWND window)
    {
        // Let Wine paint and hand the windows' pixels to the X server.
        for (int i = 0; i < 10; ++i) {
            RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            GdiFlush();
            MSG message;
            while (PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
                DispatchMessageA(&message);
            Sleep(30);
        }
        RECT client{};
        GetClientRect(window, &client);
        width_ = client.right;
        height_ = client.bottom;
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        const HDC screen = GetDC(nullptr);
        const HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *bits = nullptr;
        const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        const HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width_, height_, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        const auto *pixels = static_cast<const std::uint32_t *>(bits);
        pixels_.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
    }

    int width() const { return width_; }
    int height() const { return height_; }
    // 0x00RRGGBB.
    std::uint32_t at(int x, int y) const
    {
        return pixels_[static_cast<std::size_t>(y) * width_ + x] & 0xFFFFFF;
    }

    void save(const std::string &file) const
    {
        std::ofstream out(file, std::ios::binary);
        const std::uint32_t size = 54 + 4 * static_cast<std::uint32_t>(pixels_.size());
        const auto put = [&out](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        };
        out.write("BM", 2);
        put(size, 4);
        put(0, 4);
        put(54, 4);
        put(40, 4);
        put(static_cast<std::uint32_t>(width_), 4);
        put(static_cast<std::uint32_t>(-height_), 4);
        put(1, 2);
        put(32, 2);
        put(0, 4);
        put(4 * static_cast<std::uint32_t>(pixels_.size()), 4);
        put(3780, 4);
        put(3780, 4);
        put(0, 4);
        put(0, 4);
        for (std::uint32_t p : pixels_)
            put(p | 0xFF000000u, 4);
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

std::uint32_t face()
{
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The smallest rectangle around the pixels within `area` that are not the
// background; nothing when all are.
std::optional<RECT> ink(const Screenshot &shot, RECT area)
{
    area.left = std::max(area.left, 0L);
    area.top = std::max(area.top, 0L);
    area.right = std::min(area.right, static_cast<LONG>(shot.width()));
    area.bottom = std::min(area.bottom, static_cast<LONG>(shot.height()));
    RECT found{area.right, area.bottom, area.left, area.top};
    bool any = false;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (shot.at(x, y) == face())
                continue;
            any = true;
            found.left = std::min(found.left, static_cast<LONG>(x));
            found.top = std::min(found.top, static_cast<LONG>(y));
            found.right = std::max(found.right, static_cast<LONG>(x + 1));
            found.bottom = std::max(found.bottom, static_cast<LONG>(y + 1));
        }
    }
    return any ? std::optional<RECT>(found) : std::nullopt;
}

RECT grown(RECT r, int by)
{
    InflateRect(&r, by, by);
    return r;
}

std::string describe(const RECT &r)
{
    std::ostringstream text;
    text << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    return text.str();
}

bool withinAPixel(LONG a, LONG b)
{
    return std::abs(a - b) <= 1;
}

// A control drawn edge to edge (a list box, a button): its pixels fill the
// layout's rectangle, within a pixel on each side.
::testing::AssertionResult fillsItsRectangle(const Screenshot &shot, const RECT &laidOut)
{
    const std::optional<RECT> drawn = ink(shot, grown(laidOut, 3));
    if (!drawn)
        return ::testing::AssertionFailure() << "nothing drawn near " << describe(laidOut);
    if (withinAPixel(drawn->left, laidOut.left) && withinAPixel(drawn->top, laidOut.top) &&
        withinAPixel(drawn->right, laidOut.right) && withinAPixel(drawn->bottom, laidOut.bottom))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "drawn at " << describe(*drawn) << ", laid out at " << describe(laidOut);
}

// A label: its text starts at the rectangle's left edge, within a pixel, and
// stays inside the rectangle from top to bottom.
::testing::AssertionResult textStartsAt(const Screenshot &shot, const RECT &laidOut, int right)
{
    RECT area = laidOut;
    area.left -= 3;
    area.right = right;
    const std::optional<RECT> drawn = ink(shot, area);
    if (!drawn)
        return ::testing::AssertionFailure() << "no text near " << describe(laidOut);
    if (withinAPixel(drawn->left, laidOut.left) && drawn->top >= laidOut.top &&
        drawn->bottom <= laidOut.bottom)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "text at " << describe(*drawn) << ", label laid out at " << describe(laidOut);
}

class ScreenshotTest : public Win32WindowTest
{
protected:
    void SetUp() override
    {
        // The pointer out of the way, so that nothing lights up under it.
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
        showAbout = [](HWND owner) {
            frmTietoja::showModal(owner, {});
        };
        dpi = vexlo::win32::dotsPerInch();
    }

    RECT twips(int l, int t, int w, int h) const
    {
        return vexlo::win32::twipsRect(l, t, w, h, dpi);
    }

    int dpi = 96;
};

TEST_F(ScreenshotTest, MainWindowShowsEachControlWhereTheLayoutPutsIt)
{
    ASSERT_TRUE(open({"http://www.site1.example/", "http://www.site2.example/"}));
    SetForegroundWindow(window->window());
    const Screenshot shot(window->window());
    shot.save("frmVexlo.bmp");
    ASSERT_EQ(shot.width(), vexlo::px(5535, dpi));
    ASSERT_EQ(shot.height(), vexlo::px(4815, dpi));

    EXPECT_TRUE(textStartsAt(shot, twips(120, 120, 3375, 255), vexlo::px(5415, dpi)))
        << "lblOsoitteet";
    EXPECT_TRUE(fillsItsRectangle(shot, twips(120, 360, 5295, 3765))) << "lstOsoitteet";
    EXPECT_TRUE(fillsItsRectangle(shot, twips(120, 4320, 1455, 375))) << "cmdPainike 2";
    EXPECT_TRUE(fillsItsRectangle(shot, twips(2400, 4320, 1455, 375))) << "cmdPainike 0";
    EXPECT_TRUE(fillsItsRectangle(shot, twips(3960, 4320, 1455, 375))) << "cmdPainike 1";
    // Nothing else: the margins are the window's background.
    const RECT margins[] = {twips(0, 0, 5535, 120), twips(0, 4695, 5535, 120),
                            twips(0, 0, 120, 4815), twips(5415, 0, 120, 4815)};
    for (const RECT &margin : margins)
        EXPECT_FALSE(ink(shot, margin)) << "drawn in the margin " << describe(margin);
}

// How many pixels of `shot` at `corner` differ from `icon` drawn there on the
// dialog's face at its own size.
int iconDiffers(const Screenshot &shot, HICON icon, POINT corner, SIZE size)
{
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, size.cx, size.cy);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    RECT all{0, 0, size.cx, size.cy};
    FillRect(memory, &all, GetSysColorBrush(COLOR_BTNFACE));
    DrawIconEx(memory, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    int differ = 0;
    for (int y = 0; y < size.cy; ++y) {
        for (int x = 0; x < size.cx; ++x) {
            const COLORREF c = GetPixel(memory, x, y);
            const std::uint32_t want = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
            if (shot.at(corner.x + x, corner.y + y) != want)
                ++differ;
        }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return differ;
}

TEST_F(ScreenshotTest, AboutDialogShowsEachControlWhereTheLayoutPutsIt)
{
    ASSERT_TRUE(open({"a"}));
    std::optional<Screenshot> shot;
    const RECT picture = twips(240, 220, 495, 495);
    SIZE iconSize{};
    int iconDiffering = -1;
    whenShown(frmTietoja::title, [&](HWND dialog) {
        SetForegroundWindow(dialog);
        shot.emplace(dialog);
        // pKuvake: the program icon's own pixels, at its own size in the
        // middle of the picture's square.
        const auto icon = reinterpret_cast<HICON>(
            SendMessageA(GetDlgItem(dialog, frmTietoja::pKuvakeId), STM_GETICON, 0, 0));
        ICONINFO info{};
        if (icon && GetIconInfo(icon, &info)) {
            BITMAP mask{};
            GetObjectA(info.hbmMask, sizeof mask, &mask);
            iconSize = {mask.bmWidth, info.hbmColor ? mask.bmHeight : mask.bmHeight / 2};
            DeleteObject(info.hbmMask);
            if (info.hbmColor)
                DeleteObject(info.hbmColor);
            const POINT corner{(picture.left + picture.right - iconSize.cx) / 2,
                               (picture.top + picture.bottom - iconSize.cy) / 2};
            iconDiffering = iconDiffers(*shot, icon, corner, iconSize);
        }
        postKey(VK_ESCAPE);
    });
    click(2);
    ASSERT_TRUE(shot);
    shot->save("frmTietoja.bmp");
    ASSERT_EQ(shot->width(), vexlo::px(4815, dpi));
    ASSERT_EQ(shot->height(), vexlo::px(2325, dpi));

    EXPECT_EQ(iconSize.cx, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(iconDiffering, 0) << "pixels of the icon differ in the picture at "
                                << describe(picture);
    EXPECT_TRUE(iconSize.cx <= picture.right - picture.left &&
                picture.right - picture.left - iconSize.cx <= 1)
        << "the picture's square is not the icon's size";

    const int labelsRight = vexlo::px(3255, dpi);
    EXPECT_TRUE(textStartsAt(*shot, twips(960, 240, 615, 255), labelsRight)) << "lblTeksti 0";
    EXPECT_TRUE(textStartsAt(*shot, twips(960, 540, 1455, 255), labelsRight)) << "lblTeksti 1";
    EXPECT_TRUE(textStartsAt(*shot, twips(240, 960, 2295, 255), labelsRight)) << "lblTeksti 2";
    EXPECT_TRUE(textStartsAt(*shot, twips(240, 1680, 1935, 255), labelsRight)) << "lblTeksti 3";
    EXPECT_TRUE(textStartsAt(*shot, twips(240, 1920, 2055, 255), labelsRight)) << "lblTeksti 4";
    // Frame1: an etched line, two pixels high, as long as the frame.
    EXPECT_TRUE(fillsItsRectangle(*shot, twips(120, 1440, 3135, 35))) << "Frame1";
    EXPECT_TRUE(fillsItsRectangle(*shot, twips(3360, 240, 1335, 375))) << "cmdPainike";
    // pSormikursori is hidden: nothing where it lies.
    EXPECT_FALSE(ink(*shot, twips(4200, 1680, 495, 495))) << "pSormikursori shows";
}

} // namespace
