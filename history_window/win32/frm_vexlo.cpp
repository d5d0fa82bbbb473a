// SPDX-License-Identifier: MIT
// The main window's Windows face (frm_vexlo.h; the rules it serves are in
// history_rules.h, its controls in history_form.h), in this order: the
// window classes and the helpers of its controls and boxes (the retry box's
// Finnish buttons); making the window and its controls from the table; its
// message loop and window procedures (buttons, Enter and the default
// button, the close box, the list's presses); then HistoryView: the list,
// the boxes, the progress window and the pause.
#include "frm_vexlo.h"

#include "history_form.h"
#include "late_bound.h"
#include "mouse_pointer.h"
#include "resource_ids.h"
#include "win32_layout.h"
#include "win32_text.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using vexlo::MousePointer;
using vexlo::win32::twipsRect;

namespace {

constexpr const char *windowClass = "frmVexlo";
// A fixed single border, minimize and close: no sizing, no maximize.
constexpr DWORD windowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD windowExStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
// No close box and no cancel: a delete stopped half-way would leave an
// address twice in the key.
constexpr DWORD progressStyle = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD progressExStyle = WS_EX_DLGMODALFRAME;

HINSTANCE instance()
{
    return GetModuleHandleA(nullptr);
}

// Ends the process on the spot: no destructors, no further messages. The
// rules have written or reported every change before they end the program.
void endProcess()
{
    std::fflush(nullptr);
    ExitProcess(0);
}

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_SETCURSOR:
        if (vexlo::win32::showBusyPointer())
            return TRUE;
        break;
    case WM_CLOSE:
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, w, l);
}

void registerClasses(WNDPROC mainProcedure)
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;

    WNDCLASSEXA main{};
    main.cbSize = sizeof main;
    main.lpfnWndProc = mainProcedure;
    main.hInstance = instance();
    main.hCursor = LoadCursor(nullptr, IDC_ARROW);
    main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    main.lpszClassName = windowClass;
    RegisterClassExA(&main);

    WNDCLASSEXA progress = main;
    progress.lpfnWndProc = progressProcedure;
    progress.lpszClassName = frmVexlo::progressClass;
    RegisterClassExA(&progress);

    vexlo::win32::registerCommonControls(ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES);
}

HICON loadProgramIcon(int metricX, int metricY)
{
    return static_cast<HICON>(LoadImageA(instance(), MAKEINTRESOURCEA(VEXLO_IDI_PROGRAM),
                                         IMAGE_ICON, GetSystemMetrics(metricX),
                                         GetSystemMetrics(metricY), LR_DEFAULTCOLOR));
}

HWND makeControl(HWND parent, DWORD exStyle, const char *kind, const char *text, DWORD style,
                 int id, const RECT &where, HFONT font)
{
    const HWND control = vexlo::win32::createControl(
        exStyle, kind, text, WS_CHILD | WS_VISIBLE | style, where, parent, id);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

// Lets the windows paint, and nothing else: input stays where it is.
void repaintOnly()
{
    MSG message;
    // A window that never validates would keep sending WM_PAINT.
    for (int i = 0; i < 1000 && PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
        DispatchMessageA(&message);
}

// Centred over the owner's frame.
void centreOn(HWND window, HWND owner)
{
    RECT frame{}, outer{};
    GetWindowRect(owner, &frame);
    GetWindowRect(window, &outer);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    SetWindowPos(window, nullptr, (frame.left + frame.right - width) / 2,
                 (frame.top + frame.bottom - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The retry box's buttons in Finnish, whatever the language of Windows: a
// hook catches the box as it is made, and the box's own procedure, once it
// has laid itself out, renames them and widens them for the longer texts. One
// box at a time, on this thread.
HHOOK retryHook = nullptr;
WNDPROC retryBoxDefault = nullptr;

void widenButtons(HWND box, const std::vector<HWND> &buttons)
{
    const HFONT font = reinterpret_cast<HFONT>(SendMessageA(buttons[0], WM_GETFONT, 0, 0));
    RECT first{}, last{};
    GetWindowRect(buttons.front(), &first);
    GetWindowRect(buttons.back(), &last);
    const int height = first.bottom - first.top;
    int width = first.right - first.left;
    for (HWND button : buttons) {
        std::wstring shown = vexlo::win32::textOf(button);
        shown.erase(std::remove(shown.begin(), shown.end(), L'&'), shown.end());
        width = std::max(width, vexlo::win32::textWidth(font, shown) + 2 * height / 3);
    }
    RECT client{};
    GetClientRect(box, &client);
    POINT origin{first.left, first.top};
    ScreenToClient(box, &origin);
    const int gap =
        buttons.size() > 1 ? (last.left - first.right) / static_cast<int>(buttons.size() - 1) : 0;
    const int row =
        width * static_cast<int>(buttons.size()) + gap * static_cast<int>(buttons.size() - 1);
    if (row + 2 * gap > client.right) {
        RECT outer{};
        GetWindowRect(box, &outer);
        const int grow = row + 2 * gap - client.right;
        SetWindowPos(box, nullptr, outer.left - grow / 2, outer.top,
                     outer.right - outer.left + grow, outer.bottom - outer.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        GetClientRect(box, &client);
    }
    int x = (client.right - row) / 2;
    for (HWND button : buttons) {
        SetWindowPos(button, nullptr, x, origin.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        x += width + gap;
    }
}

LRESULT CALLBACK retryBoxProcedure(HWND box, UINT message, WPARAM w, LPARAM l)
{
    const LRESULT result = vexlo::win32::callProcedure(retryBoxDefault, box, message, w, l);
    if (message == WM_INITDIALOG) {
        const HWND retry = GetDlgItem(box, IDRETRY);
        const HWND cancel = GetDlgItem(box, IDCANCEL);
        if (retry && cancel) {
            vexlo::win32::setText(retry, L"&Yrit\u00e4 uudelleen");
            vexlo::win32::setText(cancel, L"Peruuta");
            widenButtons(box, {retry, cancel});
        }
    }
    return result;
}

LRESULT CALLBACK catchRetryBox(int code, WPARAM w, LPARAM l)
{
    const LRESULT next = CallNextHookEx(retryHook, code, w, l);
    if (code == HCBT_CREATEWND) {
        const HWND box = reinterpret_cast<HWND>(w);
        char kind[16] = {};
        GetClassNameA(box, kind, sizeof kind);
        // The dialog class: the box itself, the first window made in MessageBox.
        if (lstrcmpA(kind, "#32770") == 0) {
            retryBoxDefault = vexlo::win32::subclass(box, retryBoxProcedure);
            UnhookWindowsHookEx(retryHook);
            retryHook = nullptr;
        }
    }
    return next;
}

} // namespace

frmVexlo::frmVexlo(vexlo::RegistryStore &store, std::function<void(HWND)> showAbout,
                   vexlo::HistoryRules::Timing timing)
    : rules_(store, *this, timing), showAbout_(std::move(showAbout)), endProgram_(endProcess),
      dpi_(vexlo::win32::dotsPerInch())
{
    registerClasses(windowProcedure);
    const SIZE frame = vexlo::win32::frameSize({vexlo::px(vexlo::historyForm::clientWidth, dpi_),
                                                vexlo::px(vexlo::historyForm::clientHeight, dpi_)},
                                               windowStyle, windowExStyle);
    CreateWindowExA(windowExStyle, windowClass, vexlo::historyForm::caption, windowStyle,
                    CW_USEDEFAULT, CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr, instance(),
                    this);
    bigIcon_ = loadProgramIcon(SM_CXICON, SM_CYICON);
    smallIcon_ = loadProgramIcon(SM_CXSMICON, SM_CYSMICON);
    SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    createControls();
}

frmVexlo::~frmVexlo()
{
    if (window_)
        DestroyWindow(window_);
    if (measure_)
        DeleteDC(measure_);
    DeleteObject(font_);
    DestroyIcon(bigIcon_);
    DestroyIcon(smallIcon_);
}

void frmVexlo::createControls()
{
    font_ = vexlo::win32::dialogFont(dpi_);

    namespace form = vexlo::historyForm;
    // Made in the table's order, its tab order.
    for (const form::Control &c : form::controls) {
        RECT drawn = twipsRect(c.place, dpi_);
        switch (c.kind) {
        case form::Kind::Label: {
            // The drawn width fits the caption in the dialog font; a wider font
            // gets the room it needs, up to the list's right edge.
            const int needed = vexlo::win32::textWidth(font_, vexlo::win32::wide(c.text));
            drawn.right =
                drawn.left + std::clamp(needed, static_cast<int>(drawn.right - drawn.left),
                                        vexlo::px(form::lstOsoitteet.place.width, dpi_));
            lblOsoitteet = makeControl(window_, 0, "STATIC", c.text, SS_LEFT | SS_NOPREFIX,
                                       lblOsoitteetId, drawn, font_);
            break;
        }
        case form::Kind::List:
            // Single selection and unsorted, as a list box is unless told
            // otherwise. A long address scrolls sideways, as far as the longest
            // entry reaches.
            lstOsoitteet = makeControl(window_, WS_EX_CLIENTEDGE, "LISTBOX", "",
                                       WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT,
                                       lstOsoitteetId, drawn, font_);
            measure_ = CreateCompatibleDC(nullptr);
            SelectObject(measure_, font_);
            SetWindowLongPtrA(lstOsoitteet, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            // Subclassed as the window it is, Unicode on NT: an ANSI procedure
            // in between would have Windows convert every text message on its way.
            listDefault_ = vexlo::win32::subclass(lstOsoitteet, listProcedure);
            break;
        case form::Kind::Button: {
            DWORD style = WS_TABSTOP | BS_NOTIFY;
            style |= c.index == form::defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
            if (c.index == form::deleteButton)
                style |= WS_DISABLED;
            cmdPainike[static_cast<std::size_t>(c.index)] = makeControl(
                window_, 0, "BUTTON", c.text, style, cmdPainikeId + c.index, drawn, font_);
            break;
        }
        }
    }
    focus_ = lstOsoitteet;
}

void frmVexlo::setEndProgram(std::function<void()> endProgram)
{
    endProgram_ = std::move(endProgram);
}

bool frmVexlo::Form_Load()
{
    return rules_.Form_Load();
}

bool frmVexlo::preTranslate(MSG &message)
{
    return window_ && IsDialogMessageA(window_, &message);
}

int frmVexlo::run()
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (!preTranslate(message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return 0;
}

LRESULT CALLBACK frmVexlo::windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto *self = static_cast<frmVexlo *>(reinterpret_cast<CREATESTRUCTA *>(l)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<frmVexlo *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcA(window, message, w, l);
    return self->handle(message, w, l);
}

LRESULT frmVexlo::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(w);
        const int code = HIWORD(w);
        if (id >= cmdPainikeId && id < cmdPainikeId + 3) {
            if (code == BN_CLICKED)
                rules_.cmdPainike_Click(id - cmdPainikeId);
            else if (code == BN_SETFOCUS)
                setDefaultButton(reinterpret_cast<HWND>(l));
            else if (code == BN_KILLFOCUS)
                setDefaultButton(nullptr);
        }
        // Esc comes as IDCANCEL: the window has no cancel button.
        return 0;
    }
    case DM_GETDEFID: {
        // From the focus, not from the buttons' styles: a Tab through
        // IsDialogMessage takes every button's default style away before it
        // asks, and then gives it to the one named here.
        const HWND focus = GetFocus();
        for (int i = 0; i < 3; ++i) {
            if (cmdPainike[static_cast<std::size_t>(i)] == focus)
                return MAKELRESULT(cmdPainikeId + i, DC_HASDEFID);
        }
        return MAKELRESULT(cmdPainikeId + 1, DC_HASDEFID);
    }
    case filledMessage:
        endFill();
        return 0;
    case WM_ACTIVATE:
        // As a dialog box does: the focus leaves with the window and comes back with it.
        if (LOWORD(w) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(window_, focus))
                focus_ = focus;
        } else if (!HIWORD(w)) {
            SetFocus(focus_ && IsWindow(focus_) && IsWindowEnabled(focus_) ? focus_ : lstOsoitteet);
        }
        return 0;
    case WM_SETCURSOR:
        if (vexlo::win32::showBusyPointer())
            return TRUE;
        break;
    case WM_CLOSE:
        if (rules_.Form_QueryUnload())
            DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window_, message, w, l);
}

LRESULT CALLBACK frmVexlo::listProcedure(HWND list, UINT message, WPARAM w, LPARAM l)
{
    auto *self = reinterpret_cast<frmVexlo *>(GetWindowLongPtrA(list, GWLP_USERDATA));
    // The list moves its selection first; the rule then sees where it went.
    const LRESULT result = vexlo::win32::callProcedure(self->listDefault_, list, message, w, l);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
        self->rules_.lstOsoitteet_MouseDown();
        break;
    default:
        break;
    }
    return result;
}

void frmVexlo::setDefaultButton(HWND button)
{
    const HWND target = button ? button : cmdPainike[1];
    for (HWND b : cmdPainike) {
        const LRESULT code = SendMessageA(b, WM_GETDLGCODE, 0, 0);
        const bool isDefault = (code & DLGC_DEFPUSHBUTTON) != 0;
        if (isDefault != (b == target))
            SendMessageA(b, BM_SETSTYLE, b == target ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    }
}

void frmVexlo::showWindow()
{
    ShowWindow(window_, SW_SHOWDEFAULT);
    UpdateWindow(window_);
    SetFocus(lstOsoitteet);
    repaintOnly();
}

void frmVexlo::closeAndEnd()
{
    if (window_)
        DestroyWindow(window_);
    endProgram_();
}

void frmVexlo::setMousePointer(MousePointer pointer)
{
    vexlo::setMousePointer(pointer);
}

// While the list fills it is not drawn, or it would draw itself again for
// every entry; it is drawn once the handler that fills it has returned to a
// message loop, the window's own or a box's.
void frmVexlo::beginFill()
{
    if (filling_)
        return;
    filling_ = true;
    SendMessageA(lstOsoitteet, WM_SETREDRAW, FALSE, 0);
    PostMessageA(window_, filledMessage, 0, 0);
}

void frmVexlo::endFill()
{
    if (!filling_)
        return;
    filling_ = false;
    showWidest();
    SendMessageA(lstOsoitteet, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(lstOsoitteet, nullptr, nullptr,
                 RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void frmVexlo::showWidest()
{
    const int widest = widths_.empty() ? 0 : *std::max_element(widths_.begin(), widths_.end());
    // The list draws an entry's text a pixel in from its edge.
    SendMessageA(lstOsoitteet, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 3), 0);
}

void frmVexlo::addEntry(std::string text)
{
    beginFill();
    const LRESULT added = vexlo::win32::addListText(lstOsoitteet, text);
    if (added == LB_ERR || added == LB_ERRSPACE)
        return;
    const std::wstring shown = vexlo::win32::wideOfStored(text);
    entries_.push_back(std::move(text));
    SIZE size{};
    GetTextExtentPoint32W(measure_, shown.c_str(), static_cast<int>(shown.size()), &size);
    widths_.push_back(static_cast<int>(size.cx));
}

void frmVexlo::clearEntries()
{
    beginFill();
    SendMessageA(lstOsoitteet, LB_RESETCONTENT, 0, 0);
    entries_.clear();
    widths_.clear();
}

int frmVexlo::entryCount() const
{
    return static_cast<int>(SendMessageA(lstOsoitteet, LB_GETCOUNT, 0, 0));
}

int frmVexlo::selectedCount() const
{
    return selectedPosition() >= 0 ? 1 : 0;
}

int frmVexlo::selectedPosition() const
{
    const LRESULT selected = SendMessageA(lstOsoitteet, LB_GETCURSEL, 0, 0);
    return selected == LB_ERR ? -1 : static_cast<int>(selected);
}

std::string frmVexlo::entryText(int position) const
{
    // The very text that was added: read back from the control, it would go
    // through the control's texts and, on some Windows, a conversion to the
    // code page (and Wine's conversion of LB_GETTEXT overflows on entries over
    // about 511 characters).
    if (position < 0 || static_cast<std::size_t>(position) >= entries_.size())
        return {};
    return entries_[static_cast<std::size_t>(position)];
}

void frmVexlo::removeEntry(int position)
{
    SendMessageA(lstOsoitteet, LB_DELETESTRING, static_cast<WPARAM>(position), 0);
    SendMessageA(lstOsoitteet, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    if (position >= 0 && static_cast<std::size_t>(position) < entries_.size())
        entries_.erase(entries_.begin() + position);
    if (position >= 0 && static_cast<std::size_t>(position) < widths_.size()) {
        widths_.erase(widths_.begin() + position);
        if (!filling_)
            showWidest();
    }
}

void frmVexlo::setDeleteEnabled(bool enabled)
{
    const HWND button = cmdPainike[0];
    // A disabled control keeps no focus: it goes on to the next in tab order.
    if (!enabled && GetFocus() == button)
        SetFocus(GetNextDlgTabItem(window_, button, FALSE));
    EnableWindow(button, enabled ? TRUE : FALSE);
}

void frmVexlo::showWarning(const vexlo::Message &message)
{
    vexlo::win32::messageBox(window_, message.text, message.title, MB_OK | MB_ICONEXCLAMATION);
}

bool frmVexlo::askRetry(const vexlo::Message &message)
{
    retryHook = SetWindowsHookExA(WH_CBT, catchRetryBox, nullptr, GetCurrentThreadId());
    const int answer = vexlo::win32::messageBox(window_, message.text, message.title,
                                                MB_RETRYCANCEL | MB_ICONEXCLAMATION);
    if (retryHook) {
        UnhookWindowsHookEx(retryHook);
        retryHook = nullptr;
    }
    return answer == IDRETRY;
}

void frmVexlo::showAbout()
{
    if (showAbout_)
        showAbout_(window_);
}

void frmVexlo::showProgress(const std::string &text, int done, int total)
{
    const std::wstring line = vexlo::win32::wide(text);
    const bool first = !progress_;
    if (first) {
        progress_ = CreateWindowExA(progressExStyle, progressClass, "Vexlo", progressStyle, 0, 0, 0,
                                    0, window_, nullptr, instance(), nullptr);
        progressText_ = makeControl(progress_, 0, "STATIC", "", SS_LEFT | SS_NOPREFIX, 0,
                                    twipsRect(120, 120, 4575, 255, dpi_), font_);
        progressBar_ = makeControl(progress_, 0, PROGRESS_CLASSA, "", 0, progressBarId,
                                   twipsRect(120, 480, 4575, 255, dpi_), font_);
    }
    widenProgressFor(line, first);
    if (first) {
        // The user's input stays away from the main window until the delete
        // is done; the progress window takes the focus and ignores it.
        focus_ = GetFocus();
        EnableWindow(window_, FALSE);
        ShowWindow(progress_, SW_SHOW);
        SetFocus(progress_);
    }
    vexlo::win32::setText(progressText_, line);
    // A bar of no end moves by itself, where common controls 6 can.
    const LONG_PTR style = GetWindowLongPtrA(progressBar_, GWL_STYLE);
    if (((style & PBS_MARQUEE) != 0) != (total == 0)) {
        SetWindowLongPtrA(progressBar_, GWL_STYLE,
                          (style & ~LONG_PTR(PBS_MARQUEE)) | (total == 0 ? PBS_MARQUEE : 0));
        SendMessageA(progressBar_, PBM_SETMARQUEE, total == 0, 0);
    }
    SendMessageA(progressBar_, PBM_SETRANGE32, 0, total);
    SendMessageA(progressBar_, PBM_SETPOS, static_cast<WPARAM>(done), 0);
    // The moving bar steps on its own timer, whose messages no loop takes
    // while the delete runs: they are taken here, the bar's alone.
    MSG tick;
    while (PeekMessageA(&tick, progressBar_, WM_TIMER, WM_TIMER, PM_REMOVE))
        DispatchMessageA(&tick);
    UpdateWindow(progress_);
    repaintOnly();
}

// As wide as the whole line needs, up to the screen's width, and never
// narrower than drawn or than before: a count that gains a digit widens the
// window once, and it does not jump back and forth.
void frmVexlo::widenProgressFor(const std::wstring &line, bool first)
{
    const int margin = vexlo::px(120, dpi_);
    const SIZE drawn = {vexlo::px(4815, dpi_), vexlo::px(855, dpi_)};
    RECT client{};
    GetClientRect(progress_, &client);
    RECT screen{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &screen, 0);
    const int border = vexlo::win32::frameSize(drawn, progressStyle, progressExStyle).cx - drawn.cx;
    const int wanted = std::min(vexlo::win32::textWidth(font_, line) + 2 * margin,
                                int(screen.right - screen.left) - border);
    const int width = std::max({first ? 0 : int(client.right), int(drawn.cx), wanted});
    if (!first && width == client.right)
        return;
    const SIZE frame = vexlo::win32::frameSize({width, drawn.cy}, progressStyle, progressExStyle);
    SetWindowPos(progress_, nullptr, 0, 0, frame.cx, frame.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (const HWND control : {progressText_, progressBar_}) {
        RECT where{};
        GetWindowRect(control, &where);
        MapWindowPoints(nullptr, progress_, reinterpret_cast<POINT *>(&where), 2);
        where.right = width - margin;
        vexlo::win32::place(control, where);
    }
    centreOn(progress_, window_);
}

void frmVexlo::hideProgress()
{
    if (!progress_)
        return;
    // The owner first, so that Windows hands the activation back to it and
    // not to another program's window.
    EnableWindow(window_, TRUE);
    DestroyWindow(progress_);
    progress_ = progressText_ = progressBar_ = nullptr;
    SetActiveWindow(window_);
    if (focus_ && IsWindow(focus_) && IsWindowEnabled(focus_))
        SetFocus(focus_);
    else
        SetFocus(lstOsoitteet);
}

void frmVexlo::pause(std::chrono::milliseconds time)
{
    // Differences of GetTickCount stay right across its wrap after 49 days.
    const DWORD start = GetTickCount();
    const DWORD wait = static_cast<DWORD>(time.count());
    for (;;) {
        repaintOnly();
        // A bar of no end moves on its own timer.
        MSG tick;
        while (progressBar_ && PeekMessageA(&tick, progressBar_, WM_TIMER, WM_TIMER, PM_REMOVE))
            DispatchMessageA(&tick);
        const DWORD waited = GetTickCount() - start;
        if (waited >= wait)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(wait - waited, 20), QS_PAINT);
    }
}
