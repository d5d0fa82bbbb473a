// SPDX-License-Identifier: MIT
// The About dialog's Windows face, opened from the main window's About button
// and driven through its real controls while it runs modally.
#include "frm_tietoja.h"
#include "win32_driver.h"

#include "resource_ids.h"
#include "win32_layout.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <map>

using namespace vexlo::testing;

namespace {

// One call of the link opener, kept as data. The tests hand the dialog an opener that records its
// arguments, so a click on a link launches no mail program or browser.
struct Opened
{
    HWND owner;
    std::string target;
};

class AboutWin32Test : public Win32WindowTest
{
protected:
    void SetUp() override
    {
        showAbout = [this](HWND owner) {
            frmTietoja::showModal(owner, [this](HWND about, const std::string &target) {
                opened.push_back({about, target});
            });
        };
        ASSERT_TRUE(open({"a", "b"}));
    }

    // Clicks the About button and runs `step` on the dialog once it shows.
    void withDialog(std::function<void(HWND dialog)> step)
    {
        // The step has to be registered before the click: the dialog is modal, so the click is not
        // over until the dialog has closed. Each step must therefore close the dialog itself, or
        // the test would hang here.
        whenShown(frmTietoja::title, [this, step](HWND shown) {
            dialog = shown;
            step(shown);
        });
        click(2);
        ASSERT_NE(dialog, nullptr) << "no dialog titled " << frmTietoja::title;
        // The step's own checks ran while the dialog was up; from here on it is about what closing
        // leaves behind. The modal call disables its owner and has to enable it again, and the
        // busy pointer must not outlast the dialog.
        EXPECT_FALSE(IsWindow(dialog)) << "the dialog was not destroyed";
        EXPECT_TRUE(IsWindowEnabled(window->window()));
        EXPECT_FALSE(pointerIsBusy());
    }

    HWND item(int id) const { return GetDlgItem(dialog, id); }
    HWND label(int index) const { return item(frmTietoja::lblTekstiId + index); }

    // Calls in the order they came. Google Test builds a new fixture for each test, so the list
    // starts empty.
    std::vector<Opened> opened;
    // Stays set after the window is destroyed. From then on it serves as a value to compare with,
    // not as a window to call.
    HWND dialog = nullptr;
};

TEST_F(AboutWin32Test, OpensModalOverTheMainWindowCentredOnItWithTheFocusOnThePicture)
{
    HWND owner = nullptr;
    // Both start at the opposite of what is expected, so a step that did not run would fail the
    // checks below.
    bool mainDisabled = false, busy = true;
    HWND focus = nullptr, picture = nullptr;
    POINT centre{}, mainCentre{};
    std::vector<std::wstring> texts;
    withDialog([&](HWND shown) {
        owner = GetWindow(shown, GW_OWNER);
        mainDisabled = !IsWindowEnabled(window->window());
        busy = pointerIsBusy();
        // GetFocus sees just the calling thread's windows, so the step has to run on the dialog's
        // own thread.
        focus = GetFocus();
        picture = GetDlgItem(shown, frmTietoja::pKuvakeId);
        RECT r{}, m{};
        GetWindowRect(shown, &r);
        GetWindowRect(window->window(), &m);
        centre = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        mainCentre = {(m.left + m.right) / 2, (m.top + m.bottom) / 2};
        for (int i = 0; i < 5; ++i)
            texts.push_back(windowText(GetDlgItem(shown, frmTietoja::lblTekstiId + i)));
        postKey(VK_ESCAPE);
    });
    EXPECT_EQ(owner, window->window());
    EXPECT_TRUE(mainDisabled);
    EXPECT_FALSE(busy) << "the dialog's load sets the default pointer";
    EXPECT_EQ(focus, picture);
    // Without this, the comparison above would also pass with two null handles: no focus and no
    // picture.
    EXPECT_NE(picture, nullptr);
    // Halving whole pixels can lose one. With a main window from 0 to 800 and a frame 201 wide,
    // the dialog goes from 299 to 500: its centre comes to 399, the main window's to 400.
    EXPECT_LE(std::abs(centre.x - mainCentre.x), 1);
    EXPECT_LE(std::abs(centre.y - mainCentre.y), 1);
    EXPECT_EQ(texts, (std::vector<std::wstring>{
                         L"Vexlo", L"Versio 1.00", L"Copyright \u00a9 2026 Vexlon tekij\u00e4t",
                         L"tuki@vexlo.example", L"http://www.vexlo.example/"}));
}

// One way to close the dialog. The name also becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct CloseCase
{
    const char *name;
    std::function<void(HWND dialog)> close;
};

// Google Test finds this by argument-dependent lookup and prints the case by its name; otherwise
// it would dump the bytes of the struct.
void PrintTo(const CloseCase &c, std::ostream *out)
{
    *out << c.name;
}

class Closing : public AboutWin32Test, public ::testing::WithParamInterface<CloseCase>
{};

// The close function is the whole step, and withDialog checks the destroyed dialog, the enabled
// main window and the pointer. What is left to check here is that closing opens no link.
TEST_P(Closing, DestroysTheDialogAndGivesTheMainWindowBack)
{
    withDialog(GetParam().close);
    EXPECT_TRUE(opened.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, Closing,
                         ::testing::Values(CloseCase{"EnterOnThePicture",
                                                     [](HWND) {
                                                         postKey(VK_RETURN);
                                                     }},
                                           CloseCase{"EscOnThePicture",
                                                     [](HWND) {
                                                         postKey(VK_ESCAPE);
                                                     }},
                                           CloseCase{"EnterOnOK",
                                                     [](HWND d) {
                                                         SetFocus(GetDlgItem(d, IDOK));
                                                         postKey(VK_RETURN);
                                                     }},
                                           CloseCase{"EscOnOK",
                                                     [](HWND d) {
                                                         SetFocus(GetDlgItem(d, IDOK));
                                                         postKey(VK_ESCAPE);
                                                     }},
                                           CloseCase{"ClickOnOK",
                                                     [](HWND d) {
                                                         SendMessageA(GetDlgItem(d, IDOK), BM_CLICK,
                                                                      0, 0);
                                                     }},
                                           CloseCase{"CloseBox",
                                                     [](HWND d) {
                                                         SendMessageA(d, WM_SYSCOMMAND, SC_CLOSE,
                                                                      0);
                                                     }}),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(AboutWin32Test, TheTwoLinksOpenTheirTargetsForTheDialogAndTheOtherLabelsNothing)
{
    bool stillOpen = false;
    withDialog([&](HWND shown) {
        for (int i = 0; i < 5; ++i) {
            const HWND l = GetDlgItem(shown, frmTietoja::lblTekstiId + i);
            // A static control reports clicks to its parent because it has SS_NOTIFY. The dialog
            // gets STN_CLICKED and works out the label's index from its identifier, so 113 becomes
            // index 3.
            SendMessageA(l, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
            SendMessageA(l, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        }
        // Read before Esc is posted, to show that none of the five clicks closed the dialog.
        stillOpen = IsWindowVisible(shown) != FALSE;
        postKey(VK_ESCAPE);
    });
    EXPECT_TRUE(stillOpen);
    // An ASSERT, since the lines below index the vector. The labels were clicked from 0 to 4, so
    // the entries are in label order, the mail address first.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].target, "mailto:tuki@vexlo.example");
    EXPECT_EQ(opened[1].target, "http://www.vexlo.example/");
    EXPECT_EQ(opened[0].owner, dialog);
    EXPECT_EQ(opened[1].owner, dialog);
}

TEST_F(AboutWin32Test, TheHandPointsWithItsFingertipOverTheLinksOnly)
{
    std::vector<HCURSOR> over;
    ICONINFO info{};
    bool read = false;
    withDialog([&](HWND shown) {
        for (int i = 0; i < 5; ++i) {
            const HWND l = GetDlgItem(shown, frmTietoja::lblTekstiId + i);
            // Clears what the previous label left, so that GetCursor below shows the answer to
            // this message alone.
            SetCursor(nullptr);
            // As Windows asks when the mouse moves over the label.
            SendMessageA(l, WM_SETCURSOR, reinterpret_cast<WPARAM>(l),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            // A label's default processing asks its parent first. Where the dialog answers TRUE
            // its hand stays set; where it answers FALSE the arrow comes from default processing.
            over.push_back(GetCursor());
        }
        // The dialog's cursor goes with it.
        read = GetIconInfo(over[3], &info) != FALSE;
        postKey(VK_ESCAPE);
    });
    ASSERT_EQ(over.size(), 5u);
    // A system cursor is shared: loading it again gives the same handle, which makes it fit for
    // comparing, and it must not be destroyed.
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    for (int i : {0, 1, 2})
        EXPECT_EQ(over[static_cast<std::size_t>(i)], arrow) << "label " << i;
    // The same handle, not just the same picture: setHandCursor makes the cursor for the first
    // link and uses it again for the next.
    EXPECT_EQ(over[3], over[4]);
    ASSERT_NE(over[3], arrow);
    ASSERT_TRUE(read);
    // FALSE means a cursor, the kind whose hot spot counts. The picture it was made from is an
    // icon.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, static_cast<DWORD>(VEXLO_HAND_HOT_SPOT_X));
    EXPECT_EQ(info.yHotspot, static_cast<DWORD>(VEXLO_HAND_HOT_SPOT_Y));
    // The width of the mask is that of the cursor. Its height is no such measure, as a black and
    // white cursor stacks two masks in one bitmap.
    BITMAP mask{};
    GetObjectA(info.hbmMask, sizeof mask, &mask);
    EXPECT_EQ(mask.bmWidth, 32);
    // GetIconInfo hands out new bitmaps that the caller must delete. That is also why they can
    // still be read here, after the dialog has destroyed its cursor. A black and white cursor has
    // no colour bitmap.
    DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
}

// The control's rectangle in its parent's client area, the coordinates the layout uses. The 2
// stands for the two corners of the RECT, mapped as two points.
RECT placed(HWND control)
{
    RECT where{};
    GetWindowRect(control, &where);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT *>(&where), 2);
    return where;
}

// Rectangles are compared as text so that a failure is readable: {16, 15, 49, 48} gives "16,15
// 33x33".
std::string describe(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

TEST_F(AboutWin32Test, ControlsAreLaidOutWithTheColoursAndFontsOfTheLayout)
{
    const int dpi = vexlo::win32::dotsPerInch();
    // Goes through the same twipsRect and the same dpi as the dialog, so that rounding to pixels
    // agrees at any screen scale.
    const auto twips = [dpi](int l, int t, int w, int h) {
        return describe(vexlo::win32::twipsRect(l, t, w, h, dpi));
    };
    std::map<std::string, std::string> at;
    std::vector<COLORREF> colours;
    std::vector<LOGFONTA> fonts;
    LONG style = 0, exStyle = 0;
    RECT client{};
    bool pictureHidden = false;
    LONG frameStyle = 0;
    withDialog([&](HWND shown) {
        style = GetWindowLongA(shown, GWL_STYLE);
        exStyle = GetWindowLongA(shown, GWL_EXSTYLE);
        GetClientRect(shown, &client);
        at["pKuvake"] = describe(placed(GetDlgItem(shown, frmTietoja::pKuvakeId)));
        at["Frame1"] = describe(placed(GetDlgItem(shown, frmTietoja::Frame1Id)));
        at["cmdPainike"] = describe(placed(GetDlgItem(shown, IDOK)));
        at["pSormikursori"] = describe(placed(GetDlgItem(shown, frmTietoja::pSormikursoriId)));
        pictureHidden = !IsWindowVisible(GetDlgItem(shown, frmTietoja::pSormikursoriId));
        frameStyle = GetWindowLongA(GetDlgItem(shown, frmTietoja::Frame1Id), GWL_STYLE);
        // A memory DC will do, as the message just sets colours on it and nothing is drawn.
        const HDC dc = CreateCompatibleDC(nullptr);
        for (int i = 0; i < 5; ++i) {
            const HWND l = GetDlgItem(shown, frmTietoja::lblTekstiId + i);
            at["lblTeksti " + std::to_string(i)] = describe(placed(l));
            // A colour no label uses. If the dialog left the colour alone, this would show up
            // instead of the previous label's.
            SetTextColor(dc, RGB(1, 2, 3));
            SendMessageA(shown, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(l));
            colours.push_back(GetTextColor(dc));
            // The font's description is copied while the dialog lives, because its destructor
            // deletes the fonts.
            LOGFONTA font{};
            GetObjectA(reinterpret_cast<HFONT>(SendMessageA(l, WM_GETFONT, 0, 0)), sizeof font,
                       &font);
            fonts.push_back(font);
        }
        DeleteDC(dc);
        postKey(VK_ESCAPE);
    });

    // The client area, not the window, since the frame's size depends on the system. At 96 dpi a
    // pixel is 15 twips, so 4815 by 2325 is 321 by 155.
    EXPECT_EQ(describe(client), twips(0, 0, 4815, 2325));
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(style & WS_SYSMENU) << "the close box";
    EXPECT_FALSE(exStyle & WS_EX_APPWINDOW) << "the dialog has no taskbar button";
    EXPECT_EQ(at["pKuvake"], twips(240, 220, 495, 495));
    // Compared with the full width, so these two texts must fit as drawn: if fitText widened
    // either label, this would fail.
    EXPECT_EQ(at["lblTeksti 0"], twips(960, 240, 615, 255));
    EXPECT_EQ(at["lblTeksti 1"], twips(960, 540, 1455, 255));
    EXPECT_EQ(at["Frame1"], twips(120, 1440, 3135, 35));
    EXPECT_EQ(at["cmdPainike"], twips(3360, 240, 1335, 375));
    EXPECT_EQ(at["pSormikursori"], twips(4200, 1680, 495, 495));
    // Labels 2 to 4 are as drawn, or wider where the font needs it.
    for (const auto &[index, drawn] :
         {std::pair{2, vexlo::win32::twipsRect(240, 960, 2295, 255, dpi)},
          std::pair{3, vexlo::win32::twipsRect(240, 1680, 1935, 255, dpi)},
          std::pair{4, vexlo::win32::twipsRect(240, 1920, 2055, 255, dpi)}}) {
        const std::string got = at["lblTeksti " + std::to_string(index)];
        // The trailing space ends the number, so that a top of 11 does not match one of 112.
        const std::string left = std::to_string(drawn.left) + "," + std::to_string(drawn.top) + " ";
        EXPECT_EQ(got.rfind(left, 0), 0u) << "label " << index << " at " << got;
    }
    EXPECT_TRUE(pictureHidden);
    // The type of a static control is a number in the low bits, not a flag, so it is masked out
    // and compared whole.
    EXPECT_EQ(frameStyle & SS_TYPEMASK, SS_ETCHEDHORZ);

    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    EXPECT_EQ(colours,
              (std::vector<COLORREF>{RGB(0, 0, 0), text, text, RGB(0, 0, 128), RGB(0, 0, 128)}));
    // 825 is in hundredths of a point, hence 72 times 100 below the line: at 96 dpi, 825 * 96 /
    // 7200 is 11. The minus sign asks for the height of the characters without the cell's internal
    // leading.
    const LONG height = -MulDiv(825, dpi, 7200);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fonts[i].lfHeight, height);
        EXPECT_EQ(fonts[i].lfWeight, i == 0 ? FW_BOLD : FW_NORMAL);
        EXPECT_EQ(fonts[i].lfUnderline != 0, i == 3 || i == 4);
    }
}

TEST_F(AboutWin32Test, OpeningASecondTimeShowsItAsTheFirst)
{
    std::vector<std::wstring> first, second;
    // Makes a step that writes into the given vector by reference, so the vector has to outlive
    // the dialog.
    const auto note = [](std::vector<std::wstring> &into) {
        return [&into](HWND shown) {
            for (int i = 0; i < 5; ++i)
                into.push_back(windowText(GetDlgItem(shown, frmTietoja::lblTekstiId + i)));
            into.push_back(GetFocus() == GetDlgItem(shown, frmTietoja::pKuvakeId)
                               ? L"focus on picture"
                               : L"focus elsewhere");
            // The focus is moved before closing, so that a second opening which kept the old focus
            // would differ from the first.
            SetFocus(GetDlgItem(shown, IDOK));
            postKey(VK_RETURN);
        };
    };
    withDialog(note(first));
    withDialog(note(second));
    EXPECT_EQ(first, second);
    // Two equal openings could both be wrong; this pins the focus itself.
    EXPECT_EQ(first.back(), L"focus on picture");
}

} // namespace

// A shell extension that opens a target may use COM: the shell's opener has
// COM started on its thread, in a single-threaded apartment, when it returns.
TEST(ShellOpen, LeavesTheThreadInASingleThreadedApartment)
{
    char folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    // A file that is not there: the shell looks for it and opens nothing.
    frmTietoja::shellOpen(nullptr, std::string(folder) + "vexlo-test-no-such-file.vexlo");
    // Asking for the other model tells the states apart: RPC_E_CHANGED_MODE on a thread in a
    // single-threaded apartment, S_OK where COM was not started, S_FALSE where it was already
    // multithreaded.
    const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(again, RPC_E_CHANGED_MODE) << "COM was not started, or not single-threaded";
    // Every successful CoInitializeEx needs its CoUninitialize, S_FALSE included. The refused call
    // expected here must not get one, as it would undo the opener's own start.
    if (SUCCEEDED(again))
        CoUninitialize();
}
