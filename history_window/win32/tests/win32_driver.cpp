// SPDX-License-Identifier: MIT
#include "win32_driver.h"

#include "win32_layout.h"
#include "win32_text.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

namespace vexlo::testing {

namespace {

// Drives the window and its boxes from the thread that shows them. Test code is blocked while a
// modal box is open, but the box's own loop still dispatches timer messages, so queued steps run
// from a thread timer once a window with their title is visible. A step must therefore be queued
// before the click or key that opens its window. Keys are typed by a second timer in the same way.
// Both queues are globals that outlive a test, so TearDown empties them after checking that no
// step is left waiting.
struct Step
{
    std::wstring title;
    bool box; // only a window of MessageBox's class
    std::function<void(HWND)> run;
};

// First in, first out: only the front step is looked for, so a step whose window never shows holds
// up those behind it.
std::deque<Step> steps;
UINT_PTR stepTimer = 0;

// Lives for one enumeration; `step` points into the queue, so it must not be used once that step
// is taken off.
struct Search
{
    const Step *step;
    HWND found;
};

// Ordinary dialogs can have this class too, so the title still has to match.
bool isBox(HWND window)
{
    char kind[16] = {};
    GetClassNameA(window, kind, sizeof kind);
    return lstrcmpA(kind, "#32770") == 0;
}

BOOL CALLBACK findTitled(HWND window, LPARAM l)
{
    auto *search = reinterpret_cast<Search *>(l);
    if (IsWindowVisible(window) && windowText(window) == search->step->title &&
        (!search->step->box || isBox(window))) {
        // FALSE ends the enumeration, so the first match is the one the step gets.
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK runSteps(HWND, UINT, UINT_PTR, DWORD)
{
    if (steps.empty())
        return;
    Search search{&steps.front(), nullptr};
    // Only this thread's windows are searched; a box of the same title in another program is not
    // taken.
    EnumThreadWindows(GetCurrentThreadId(), findTitled, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return;
    // Taken off first: the step may open a box of its own, whose loop runs
    // the next step.
    Step step = std::move(steps.front());
    steps.pop_front();
    step.run(search.found);
}

// Widens byte by byte with no code page, so titles given to the steps have to be ASCII.
std::wstring wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

BOOL CALLBACK collectButtons(HWND child, LPARAM l)
{
    char kind[32] = {};
    GetClassNameA(child, kind, sizeof kind);
    if (lstrcmpiA(kind, "Button") == 0 && IsWindowVisible(child))
        reinterpret_cast<std::vector<HWND> *>(l)->push_back(child);
    return TRUE;
}

struct IconSearch
{
    HICON wanted;
    bool found;
};

// Comparing handles is enough, since LoadIcon gives the same shared handle for a system icon each
// time.
BOOL CALLBACK findIcon(HWND child, LPARAM l)
{
    auto *search = reinterpret_cast<IconSearch *>(l);
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
        reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0)) == search->wanted)
        search->found = true;
    return TRUE;
}

// MessageBox's text control.
constexpr int boxTextId = 0xFFFF;

} // namespace

namespace {

void addStep(const std::string &title, bool box, std::function<void(HWND)> step)
{
    // The timer is started once and left running; with no steps queued its ticks do nothing.
    steps.push_back({wide(title), box, std::move(step)});
    if (!stepTimer)
        stepTimer = SetTimer(nullptr, 0, 20, runSteps);
}

} // namespace

void whenShown(const std::string &title, std::function<void(HWND)> step)
{
    addStep(title, false, std::move(step));
}

void whenBoxShown(const std::string &title, std::function<void(HWND)> step)
{
    addStep(title, true, std::move(step));
}

bool allShown()
{
    return steps.empty();
}

void postKey(UINT key)
{
    // Read once, so that both messages go to the same window even if the key down moves the focus.
    // They are posted, not sent, so that they pass through the message loop as typed keys do.
    const HWND focus = GetFocus();
    PostMessageA(focus, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 say that the key was down before and is now released.
    PostMessageA(focus, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

void postAltKey(char letter)
{
    // Bit 29: Alt is held. The loop's IsDialogMessage takes WM_SYSCHAR.
    PostMessageA(GetFocus(), WM_SYSCHAR, static_cast<WPARAM>(letter), 1 | (1u << 29));
}

namespace {

std::deque<UINT> keysToType;
UINT_PTR keyTimer = 0;

void CALLBACK typeNextKey(HWND, UINT, UINT_PTR, DWORD)
{
    // A timer's message comes only when no other waits: the key before has
    // been handled.
    if (keysToType.empty()) {
        // Ends one tick after the last key: three keys take three ticks, and the fourth stops the
        // timer. Zeroing the id lets typeKeys start a new one.
        KillTimer(nullptr, keyTimer);
        keyTimer = 0;
        return;
    }
    postKey(keysToType.front());
    keysToType.pop_front();
}

} // namespace

void typeKeys(const std::vector<UINT> &keys)
{
    keysToType.insert(keysToType.end(), keys.begin(), keys.end());
    if (!keyTimer)
        keyTimer = SetTimer(nullptr, 0, 30, typeNextKey);
}

// True as soon as the last key is posted, which can be before it is handled.
bool allTyped()
{
    return keysToType.empty();
}

std::wstring windowText(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // One character more for the terminating null, cut off again below.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::wstring boxText(HWND box)
{
    return windowText(GetDlgItem(box, boxTextId));
}

std::vector<std::wstring> boxButtons(HWND box)
{
    std::vector<HWND> buttons;
    EnumChildWindows(box, collectButtons, reinterpret_cast<LPARAM>(&buttons));
    std::vector<std::wstring> texts;
    for (HWND b : buttons)
        texts.push_back(windowText(b));
    return texts;
}

bool boxHasExclamation(HWND box)
{
    IconSearch search{LoadIcon(nullptr, IDI_EXCLAMATION), false};
    EnumChildWindows(box, findIcon, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool pointerIsBusy()
{
    return GetCursor() == LoadCursor(nullptr, IDC_WAIT);
}

// The check comes before the clearing, which would hide a step still waiting. Steps go before the
// window because they may refer to it.
void Win32WindowTest::TearDown()
{
    EXPECT_TRUE(allShown()) << "a box or dialog the test waited for never showed";
    steps.clear();
    keysToType.clear();
    window.reset();
    // A quit message left by a closed window would end the next loop at once.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Its ASSERTs return from this method only, so a caller has to check for failure before using the
// window. With otherStore set, the texts are not written anywhere.
void Win32WindowTest::make(const std::vector<std::string> &texts, HistoryRules::Timing timing,
                           bool realEnd)
{
    // A run that is meant for another density than the common one says so.
    char expected[16] = {};
    if (GetEnvironmentVariableA("VEXLO_EXPECT_DPI", expected, sizeof expected) > 0) {
        ASSERT_EQ(vexlo::win32::dotsPerInch(), std::atoi(expected))
            << "the Wine prefix does not give the screen the density this run is for";
    }
    if (!otherStore)
        store.writeKey(texts);
    window = std::make_unique<frmVexlo>(
        otherStore ? *otherStore : store,
        [this](HWND owner) {
            // Looked up at the time of the call, so a test may set showAbout after the window is
            // made.
            if (showAbout)
                showAbout(owner);
        },
        timing);
    ASSERT_NE(window->window(), nullptr)
        << "FAILED: no window could be made. Under Wine the windows need an X display: "
           "tools/test-windows.sh runs these tests in a virtual X server (Xvfb).";
    if (!realEnd)
        window->setEndProgram([this] { ended = true; });
    // Queued by every successful make: steps added later wait until this box has shown, and
    // TearDown fails if it never does. What is recorded holds for the moment the box is open,
    // before Enter is posted to close it.
    whenShown("Quorl", [this](HWND box) {
        warning.shown = true;
        warning.title = windowText(box);
        warning.text = boxText(box);
        warning.buttons = boxButtons(box);
        warning.exclamation = boxHasExclamation(box);
        const HWND text = GetDlgItem(box, 0xFFFF);
        RECT area{};
        GetClientRect(text, &area);
        TEXTMETRICW metrics{};
        const HDC dc = GetDC(text);
        // Without the control's own font the metrics would be those of the DC's default font.
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(text, WM_GETFONT, 0, 0)));
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(text, dc);
        // Whole lines that fit: a control 39 pixels high with a 13 pixel font gives 3.
        warning.textLines = metrics.tmHeight > 0 ? area.bottom / metrics.tmHeight : 0;
        warning.windowVisible = IsWindowVisible(window->window()) != FALSE;
        warning.windowDisabled = IsWindowEnabled(window->window()) == FALSE;
        warning.listCount = static_cast<int>(SendMessageA(list(), LB_GETCOUNT, 0, 0));
        warning.busy = pointerIsBusy();
        postKey(VK_RETURN);
    });
}

HWND Win32WindowTest::control(int id) const
{
    return GetDlgItem(window->window(), id);
}

std::vector<std::string> Win32WindowTest::listed() const
{
    std::vector<std::string> texts;
    const int count = static_cast<int>(SendMessageA(list(), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // Unicode, as the list is: the A message overflows on long entries.
        const auto length = SendMessageW(list(), LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const auto copied = SendMessageW(list(), LB_GETTEXT, static_cast<WPARAM>(i),
                                         reinterpret_cast<LPARAM>(text.data()));
        // An error from the list is negative and becomes an empty text.
        text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
        texts.push_back(vexlo::win32::storedOfWide(text));
    }
    return texts;
}

int Win32WindowTest::selected() const
{
    const LRESULT position = SendMessageA(list(), LB_GETCURSEL, 0, 0);
    return position == LB_ERR ? -1 : static_cast<int>(position);
}

bool Win32WindowTest::deleteEnabled() const
{
    return IsWindowEnabled(button(0)) != FALSE;
}

// A position past the last item presses 3 pixels above the list's bottom edge, which is empty
// space only while the items do not fill the list.
void Win32WindowTest::pressList(int position, UINT down)
{
    RECT item{};
    const int count = static_cast<int>(SendMessageA(list(), LB_GETCOUNT, 0, 0));
    POINT at{4, 4};
    if (position < count && SendMessageA(list(), LB_GETITEMRECT, static_cast<WPARAM>(position),
                                         reinterpret_cast<LPARAM>(&item)) != LB_ERR) {
        // An item from 26 to 39 is pressed at y = 32.
        at = {item.left + 4, (item.top + item.bottom) / 2};
    } else {
        RECT client{};
        GetClientRect(list(), &client);
        at = {4, client.bottom - 3};
    }
    const WPARAM keys = down == WM_LBUTTONDOWN   ? MK_LBUTTON
                        : down == WM_RBUTTONDOWN ? MK_RBUTTON
                                                 : MK_MBUTTON;
    // Each button's up message is numbered one above its down message.
    const UINT up = down + 1;
    SendMessageA(list(), down, keys, MAKELPARAM(at.x, at.y));
    SendMessageA(list(), up, 0, MAKELPARAM(at.x, at.y));
    pump();
}

// BM_CLICK is sent, so this returns only after the click's handler has, including any modal box it
// opens; the step that answers the box must already be queued.
void Win32WindowTest::click(int index)
{
    SendMessageA(button(index), BM_CLICK, 0, 0);
    pump();
}

// Handles what is waiting now and does not wait for timers that are not yet due.
void Win32WindowTest::pump()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Posted again, since taking it off the queue would keep it from the loop it was meant
            // for.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (!window || !window->preTranslate(message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

} // namespace vexlo::testing
