// SPDX-License-Identifier: MIT
#include "frm_tietoja.h"

#include "late_bound.h"
#include "mouse_pointer.h"
#include "resource_ids.h"
#include "win32_layout.h"
#include "win32_text.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

using vexlo::win32::twipsRect;

namespace {

constexpr DWORD dialogStyle = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;

HINSTANCE instance()
{
    return GetModuleHandleA(nullptr);
}

// An in-memory dialog template with no controls: the dialog makes its own,
// laid out in pixels. DialogBoxIndirectParam wants it on a DWORD boundary,
// which vector's storage is.
std::vector<WORD> dialogTemplate(const wchar_t *caption)
{
    std::vector<WORD> words;
    const auto dword = [&words](DWORD value) {
        words.push_back(LOWORD(value));
        words.push_back(HIWORD(value));
    };
    dword(dialogStyle);
    dword(0);                                   // extended style
    words.insert(words.end(), {0, 0, 0, 0, 0}); // no controls; position and size come later
    words.push_back(0);                         // no menu
    words.push_back(0);                         // the dialog class
    for (const wchar_t *c = caption; *c; ++c)
        words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    return words;
}

HWND makeControl(HWND parent, const char *kind, const char *text, DWORD style, int id,
                 const RECT &where, HFONT font)
{
    const HWND control =
        vexlo::win32::createControl(0, kind, text, WS_CHILD | style, where, parent, id);
    if (font)
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

HICON loadIcon(int id, int size)
{
    return static_cast<HICON>(
        LoadImageA(instance(), MAKEINTRESOURCEA(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// A cursor of the hand picture, pointing with its fingertip. The picture is
// an icon, which has no hot spot of its own.
HCURSOR handCursor(HICON picture)
{
    ICONINFO info{};
    if (!picture || !GetIconInfo(picture, &info))
        return nullptr;
    info.fIcon = FALSE;
    info.xHotspot = VEXLO_HAND_HOT_SPOT_X;
    info.yHotspot = VEXLO_HAND_HOT_SPOT_Y;
    const HCURSOR cursor = CreateIconIndirect(&info);
    DeleteObject(info.hbmMask);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    return cursor;
}

std::string programFolder()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

} // namespace

void frmTietoja::shellOpen(HWND owner, const std::string &target)
{
    // The program that the shell hands the target to may be a shell extension
    // that uses COM, so the shell wants COM started on the calling thread, in
    // a single-threaded apartment. Once, for the rest of the thread's life:
    // the shell may keep its objects after it returns.
    static thread_local const HRESULT com = vexlo::win32::startComApartment();
    (void)com;
    const std::string file = vexlo::win32::ansi(target);
    const std::string folder = programFolder();
    ShellExecuteA(owner, "open", file.c_str(), "", folder.c_str(), SW_SHOWNORMAL);
}

void frmTietoja::showModal(HWND owner, const LinkOpener &opener)
{
    frmTietoja dialog(opener);
    const std::vector<WORD> form = dialogTemplate(vexlo::win32::wide(title).c_str());
    DialogBoxIndirectParamA(instance(), reinterpret_cast<const DLGTEMPLATE *>(form.data()), owner,
                            dialogProcedure, reinterpret_cast<LPARAM>(&dialog));
}

frmTietoja::frmTietoja(const LinkOpener &opener)
    : opener_(opener), dpi_(vexlo::win32::dotsPerInch())
{
    font_ = vexlo::win32::dialogFont(dpi_);
    boldFont_ = vexlo::win32::dialogFont(dpi_, true, false);
    linkFont_ = vexlo::win32::dialogFont(dpi_, false, true);
}

frmTietoja::~frmTietoja()
{
    if (hand_)
        DestroyCursor(hand_);
    DestroyIcon(icon_);
    DestroyIcon(handPicture_);
    DeleteObject(font_);
    DeleteObject(boldFont_);
    DeleteObject(linkFont_);
}

INT_PTR CALLBACK frmTietoja::dialogProcedure(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        auto *self = reinterpret_cast<frmTietoja *>(l);
        SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
        self->dialog_ = dialog;
        self->createControls(GetWindow(dialog, GW_OWNER));
        self->rules_.Form_Load();
        // The picture is first in the tab order, so it has the focus.
        SetFocus(self->pKuvake);
        return FALSE;
    }
    auto *self = reinterpret_cast<frmTietoja *>(GetWindowLongPtrA(dialog, DWLP_USER));
    return self ? self->handle(message, w, l) : FALSE;
}

INT_PTR frmTietoja::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(w);
        // Enter comes as IDOK and Esc as IDCANCEL, wherever the focus is.
        if (id == IDOK || id == IDCANCEL) {
            rules_.cmdPainike_Click();
            return TRUE;
        }
        if (id >= lblTekstiId && id < lblTekstiId + 5 && HIWORD(w) == STN_CLICKED) {
            rules_.lblTeksti_Click(static_cast<std::int16_t>(id - lblTekstiId));
            return TRUE;
        }
        return FALSE;
    }
    case WM_CLOSE:
        // The close box unloads without OK's busy pointer.
        unload();
        return TRUE;
    case WM_CTLCOLORSTATIC: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(l));
        if (id < lblTekstiId || id >= lblTekstiId + 5)
            return FALSE;
        const vexlo::aboutForm::Colour own = vexlo::aboutForm::lblTeksti(id - lblTekstiId).colour;
        const auto dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, own.own ? RGB(own.red, own.green, own.blue) : GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR: {
        bool set = vexlo::win32::showBusyPointer();
        if (!set && LOWORD(l) == HTCLIENT) {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(w));
            if (id >= lblTekstiId && id < lblTekstiId + 5 &&
                handOver_[static_cast<std::size_t>(id - lblTekstiId)] && hand_) {
                SetCursor(hand_);
                set = true;
            }
        }
        if (!set)
            return FALSE;
        SetWindowLongPtrA(dialog_, DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void frmTietoja::createControls(HWND owner)
{
    namespace form = vexlo::aboutForm;
    const RECT client = twipsRect(0, 0, form::clientWidth, form::clientHeight, dpi_);
    const SIZE frame = vexlo::win32::frameSize(
        {client.right, client.bottom}, static_cast<DWORD>(GetWindowLongA(dialog_, GWL_STYLE)),
        static_cast<DWORD>(GetWindowLongA(dialog_, GWL_EXSTYLE)));
    RECT area{};
    if (owner)
        GetWindowRect(owner, &area);
    else
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    SetWindowPos(dialog_, nullptr, (area.left + area.right - frame.cx) / 2,
                 (area.top + area.bottom - frame.cy) / 2, frame.cx, frame.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);

    // Made in the table's order, its tab order.
    for (const form::Control &c : form::controls) {
        const RECT drawn = twipsRect(c.place, dpi_);
        switch (c.kind) {
        case form::Kind::Picture:
            if (&c == &form::pKuvake) {
                icon_ = loadIcon(VEXLO_IDI_PROGRAM, GetSystemMetrics(SM_CXICON));
                // Centred in the picture's square, the icon keeps its own size and
                // the control the layout's; the square is a pixel wider than the
                // icon at most.
                pKuvake = makeControl(dialog_, "STATIC", "",
                                      WS_VISIBLE | WS_TABSTOP | SS_ICON | SS_CENTERIMAGE, pKuvakeId,
                                      drawn, nullptr);
                SendMessageA(pKuvake, STM_SETICON, reinterpret_cast<WPARAM>(icon_), 0);
            } else {
                handPicture_ = loadIcon(VEXLO_IDI_HAND, 32);
                pSormikursori = makeControl(dialog_, "STATIC", "",
                                            (c.hidden ? 0 : WS_VISIBLE) | SS_ICON | SS_CENTERIMAGE,
                                            pSormikursoriId, drawn, nullptr);
                SendMessageA(pSormikursori, STM_SETICON, reinterpret_cast<WPARAM>(handPicture_), 0);
            }
            break;
        case form::Kind::Label:
            // Labels take no focus; they report clicks (STN_CLICKED).
            lblTeksti[static_cast<std::size_t>(c.index)] = makeControl(
                dialog_, "STATIC", c.text, WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_NOTIFY,
                lblTekstiId + c.index, drawn,
                c.bold        ? boldFont_
                : c.underline ? linkFont_
                              : font_);
            fitText(c.index);
            break;
        case form::Kind::Frame:
            Frame1 = makeControl(dialog_, "STATIC", "", WS_VISIBLE | SS_ETCHEDHORZ, Frame1Id, drawn,
                                 nullptr);
            // An etched line sizes itself to its edges as it is made; the layout's size stands.
            vexlo::win32::place(Frame1, drawn);
            break;
        case form::Kind::Button:
            cmdPainike =
                makeControl(dialog_, "BUTTON", c.text, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                            IDOK, drawn, font_);
            break;
        }
    }
}

void frmTietoja::fitText(int label)
{
    const HWND control = lblTeksti[static_cast<std::size_t>(label)];
    const std::wstring text = vexlo::win32::textOf(control);
    const auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    RECT where{};
    GetWindowRect(control, &where);
    MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT *>(&where), 2);
    const int needed = vexlo::win32::textWidth(font, text);
    if (needed > where.right - where.left) {
        where.right = where.left + needed;
        vexlo::win32::place(control, where);
    }
}

void frmTietoja::setMousePointer(vexlo::MousePointer pointer)
{
    vexlo::setMousePointer(pointer);
}

void frmTietoja::setHandCursor(int label)
{
    if (label < 0 || label >= 5)
        return;
    if (!hand_) {
        const auto picture =
            reinterpret_cast<HICON>(SendMessageA(pSormikursori, STM_GETICON, 0, 0));
        hand_ = handCursor(picture);
    }
    handOver_[static_cast<std::size_t>(label)] = true;
}

void frmTietoja::setLabelText(int label, const std::string &text)
{
    if (label < 0 || label >= 5)
        return;
    vexlo::win32::setText(lblTeksti[static_cast<std::size_t>(label)], vexlo::win32::wide(text));
    fitText(label);
}

void frmTietoja::unload()
{
    EndDialog(dialog_, IDOK);
}

void frmTietoja::openLink(const std::string &target)
{
    if (opener_)
        opener_(dialog_, target);
}
