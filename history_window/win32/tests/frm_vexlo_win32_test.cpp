// SPDX-License-Identifier: MIT
// The main window's Windows face, driven through its real controls on Wine's
// (or Windows') own registry.
#include "recording_store.h"
#include "win32_driver.h"

#include "win32_layout.h"
#include "win32_testing.h"
#include "win32_text.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <optional>

using namespace vexlo::testing;
using Strings = std::vector<std::string>;

namespace {

// Entry i of the list stands for the value URL_(i+1): "c" is at position 2 and is stored as URL_3.
// The cases below count positions from 0 and values from 1.
const Strings abcd = {"a", "b", "c", "d"};

// Numbers the texts from 1 without a gap, so {"b", "c"} gives "URL_1=b" and "URL_2=c". Comparing
// the key with this checks the renumbering together with the texts.
Strings urlValues(const Strings &texts)
{
    Strings values;
    for (std::size_t i = 0; i < texts.size(); ++i)
        values.push_back("URL_" + std::to_string(i + 1) + "=" + texts[i]);
    return values;
}

// ---- Start-up -----------------------------------------------------------

TEST_F(Win32WindowTest, WarnsOverTheShownWindowBeforeListingTheKeyInOrder)
{
    ASSERT_TRUE(open(abcd));

    EXPECT_TRUE(warning.shown);
    EXPECT_EQ(warning.title, L"Quorl");
    // The lone carriage return is Windows' own line break in a box.
    EXPECT_EQ(
        warning.text,
        L"Varmista, ettei Netscape Navigator ole avoinna.\rPaina vasta sitten OK-painiketta.");
    EXPECT_EQ(warning.textLines, 2);
    EXPECT_EQ(warning.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(warning.exclamation);
    EXPECT_TRUE(warning.windowVisible);
    EXPECT_TRUE(warning.windowDisabled) << "the box is not modal over the window";
    // No entries while the box is up, against four in listed() afterwards, is what shows that the
    // listing waits for the answer.
    EXPECT_EQ(warning.listCount, 0);
    EXPECT_FALSE(warning.busy);

    EXPECT_EQ(listed(), abcd);
    EXPECT_EQ(selected(), -1);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_FALSE(pointerIsBusy());
    EXPECT_EQ(GetFocus(), list());
    EXPECT_EQ(store.readKey(), urlValues(abcd)) << "the listing changed the key";
}

TEST_F(Win32WindowTest, AnAddressOutsideTheAnsiCodePageIsListedAndWrittenBackUnchanged)
{
    // The scratch key is written and read back here with the A functions,
    // which carry any text under the test program's UTF-8 code page.
    ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    const Strings texts = {"a", "http://\xe4\xbe\x8b\xe3\x81\x88.example/\xd0\xb6", "c"};
    ASSERT_TRUE(open(texts));
    EXPECT_EQ(listed(), texts);
    // Deleting the entry before it makes the text move from URL_2 to URL_1. It must then be read
    // and written again, where a delete after it would leave its stored bytes untouched.
    pressList(0);
    // The number is the button's index in cmdPainike: 0 deletes, 1 quits and 2 opens About. This
    // is not their order on the window.
    click(0);
    EXPECT_EQ(store.readKey(), urlValues({texts[1], texts[2]}));
}

// ---- The delete button rule ---------------------------------------------

struct Press
{
    int position; // past the end: below the last entry
    UINT down;
};

// The presses are made in order and only the state after the last one is compared. A `selected` of
// -1 means that no entry is selected.
struct RuleCase
{
    const char *name;
    Strings entries;
    std::vector<Press> presses;
    int selected;
    bool enabled;
};

// GoogleTest finds this overload by the argument's type and prints the case's name with it.
// Without it a failure would show the bytes of the struct.
void PrintTo(const RuleCase &c, std::ostream *out)
{
    *out << c.name;
}

class ButtonRule : public Win32WindowTest, public ::testing::WithParamInterface<RuleCase>
{};

TEST_P(ButtonRule, TheSelectionAfterEachPressDecidesTheDeleteButton)
{
    const RuleCase &c = GetParam();
    ASSERT_TRUE(open(c.entries));
    for (const Press &press : c.presses)
        pressList(press.position, press.down);
    EXPECT_EQ(selected(), c.selected);
    EXPECT_EQ(deleteEnabled(), c.enabled);
}

// The last argument names each case. GoogleTest takes only letters, digits and underscores there,
// and the names must differ within the suite, so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(
    Presses, ButtonRule,
    ::testing::Values(
        RuleCase{"OneLeftPressOnAnEntry", abcd, {{2, WM_LBUTTONDOWN}}, 2, true},
        RuleCase{
            "AnotherEntryAfterwards", abcd, {{2, WM_LBUTTONDOWN}, {0, WM_LBUTTONDOWN}}, 0, true},
        RuleCase{"RightPressSelectsNothing", abcd, {{1, WM_RBUTTONDOWN}}, -1, false},
        RuleCase{"RightPressKeepsTheSelection",
                 abcd,
                 {{1, WM_LBUTTONDOWN}, {3, WM_RBUTTONDOWN}},
                 1,
                 true},
        RuleCase{"MiddlePressSelectsNothing", abcd, {{1, WM_MBUTTONDOWN}}, -1, false},
        RuleCase{"PressOnAnEmptyList", {}, {{0, WM_LBUTTONDOWN}}, -1, false}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(Win32WindowTest, KeyboardSelectionLeavesTheButtonUntilTheNextPress)
{
    ASSERT_TRUE(open(abcd));
    SetFocus(list());
    postKey(VK_DOWN);
    pump();
    // The arrow key selects an entry but does not run the rule, which answers presses of the
    // mouse. The button therefore stays disabled although something is selected.
    EXPECT_EQ(selected(), 0);
    EXPECT_FALSE(deleteEnabled());
    pressList(1);
    postKey(VK_DOWN);
    pump();
    // The press on 1 enabled the button and the arrow key then moved the selection to 2. The
    // button keeps the state of the last press.
    EXPECT_EQ(selected(), 2);
    EXPECT_TRUE(deleteEnabled());
}

// ---- Deleting -----------------------------------------------------------

struct DeleteCase
{
    const char *name;
    int position;
    Strings key; // afterwards, URL_1 first
    // The names given to onChange, in order, with the final deletion among them. Deleting position
    // 1 of a, b, c, d puts c in URL_2 and d in URL_3, then removes URL_4.
    Strings changes;
};

void PrintTo(const DeleteCase &c, std::ostream *out)
{
    *out << c.name;
}

class Deleting : public Win32WindowTest, public ::testing::WithParamInterface<DeleteCase>
{};

TEST_P(Deleting, RenumbersTheLaterEntriesAndDeletesTheTopValueUnderTheBusyPointer)
{
    const DeleteCase &c = GetParam();
    ASSERT_TRUE(open(abcd));
    Strings changes;
    bool allBusy = true;
    // The function holds references to the locals above, so it may run only while this test does.
    // One change without the busy pointer turns allBusy false for good. With no change at all it
    // would stay true, which the comparison of `changes` rules out.
    store.onChange = [&](const std::string &name) {
        changes.push_back(name);
        allBusy = allBusy && pointerIsBusy();
    };
    pressList(c.position);
    ASSERT_TRUE(deleteEnabled());
    click(0);

    EXPECT_EQ(changes, c.changes);
    EXPECT_TRUE(allBusy) << "a change was written without the busy pointer";
    EXPECT_EQ(store.readKey(), urlValues(c.key)) << "as advapi32 reads the key back";
    EXPECT_EQ(listed(), c.key);
    EXPECT_EQ(selected(), -1);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_FALSE(pointerIsBusy());
}

// The first entry is the longest way, with three moves and a deletion. The last has nothing after
// it to move, so URL_4 is the single change.
INSTANTIATE_TEST_SUITE_P(
    FirstMiddleLast, Deleting,
    ::testing::Values(DeleteCase{"First", 0, {"b", "c", "d"}, {"URL_1", "URL_2", "URL_3", "URL_4"}},
                      DeleteCase{"Middle", 1, {"a", "c", "d"}, {"URL_2", "URL_3", "URL_4"}},
                      DeleteCase{"Last", 3, {"a", "b", "c"}, {"URL_4"}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(Win32WindowTest, ALongDeleteShowsItsProgressAndKeepsInputAway)
{
    vexlo::HistoryRules::Timing timing;
    // With no delay the progress window is due at once, so a delete of six short entries is long
    // enough to show it.
    timing.progressAfter = std::chrono::milliseconds(0);
    ASSERT_TRUE(open({"a", "b", "c", "d", "e", "f"}, timing));
    std::vector<int> shown;
    bool mainDisabled = true;
    store.onChange = [&](const std::string &) {
        // Slower than the window's updates, so that each write shows.
        Sleep(50);
        const HWND progress = FindWindowA(frmVexlo::progressClass, nullptr);
        if (!progress || !IsWindowVisible(progress)) {
            // -1 marks a change made while no progress window was visible. A bar's position starts
            // at 0, so the two cannot be confused.
            shown.push_back(-1);
            return;
        }
        mainDisabled = mainDisabled && !IsWindowEnabled(window->window());
        const HWND bar = GetDlgItem(progress, frmVexlo::progressBarId);
        shown.push_back(static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0)));
        // With FALSE the message returns the upper limit of the range. Deleting the first of six
        // entries moves five, so the bar runs to 5, and the sixth change, the deletion of URL_6,
        // finds it full.
        EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 5);
        // An owned window stays above its owner, so the progress cannot slip behind the disabled
        // main window.
        EXPECT_EQ(GetWindow(progress, GW_OWNER), window->window());
    };
    pressList(0);
    click(0);

    // Shown after the first write, then one step per write; the delete last.
    EXPECT_EQ(shown, (std::vector<int>{-1, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(mainDisabled) << "the main window took input during the delete";
    EXPECT_EQ(FindWindowA(frmVexlo::progressClass, nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(window->window()));
    // Windows gives no keyboard input to a disabled window. The main window must be enabled again
    // and one of its controls must have the focus, or the keys would go nowhere after a long
    // delete.
    EXPECT_TRUE(GetFocus() && IsChild(window->window(), GetFocus()));
    EXPECT_EQ(store.readKey(), urlValues({"b", "c", "d", "e", "f"}));
}

// A store in memory whose data a Wine of a long prefix holds for the first
// few looks; each look is a moment to check what the window shows.
class HeldStore final : public RecordingStore
{
public:
    // 112 characters in all, so that a window sized for a short line would cut it.
    std::string prefix = "/home/" + std::string(100, 'x') + "/.wine";
    int heldTimes = 3;
    std::function<void()> onLook;

    vexlo::StoreTrouble holder() override
    {
        // Runs before the answer is chosen, so the look that finds the data free is a check too.
        // With heldTimes at 3 there are three held answers, and the fourth look gets the empty
        // one.
        if (onLook)
            onLook();
        if (heldTimes == 0)
            return {};
        --heldTimes;
        return {vexlo::StoreTrouble::Kind::heldByWine, prefix};
    }
};

// While Wine holds the data the window says so, in a line that names the
// prefix and shows whole however long it is; the window goes once Wine has.
TEST_F(Win32WindowTest, WaitingForWineIsSaidInALineThatShowsWhole)
{
    HeldStore held;
    otherStore = &held;
    vexlo::HistoryRules::Timing timing;
    // Three looks at 20 ms apart take far less than the second allowed, so the data comes free
    // before the wait runs out and no question box appears.
    timing.wineWait = std::chrono::milliseconds(1000);
    timing.winePoll = std::chrono::milliseconds(20);
    std::wstring seen;
    bool cut = false;
    held.onLook = [&] {
        const HWND progress = FindWindowA(frmVexlo::progressClass, nullptr);
        const HWND text = progress ? FindWindowExA(progress, nullptr, "Static", nullptr) : nullptr;
        // A look without a progress window leaves `seen` as it was. Were there never one, `seen`
        // would stay empty and the checks of its text below would fail.
        if (!text)
            return;
        seen = windowText(text);
        RECT area{}, inside{}, client{};
        GetClientRect(text, &area);
        GetWindowRect(text, &inside);
        // GetWindowRect answers in screen coordinates. Treating the rectangle as two points maps
        // both its corners into the progress window, where its right edge can be compared with the
        // client area.
        MapWindowPoints(nullptr, progress, reinterpret_cast<POINT *>(&inside), 2);
        GetClientRect(progress, &client);
        const auto font = reinterpret_cast<HFONT>(SendMessageA(text, WM_GETFONT, 0, 0));
        // The line can be cut in two ways: the text is wider than its control, or the control
        // reaches past the window's edge. One bad look is enough, as `cut` is never set back.
        cut =
            cut || vexlo::win32::textWidth(font, seen) > area.right || inside.right > client.right;
    };
    ASSERT_TRUE(open({}, timing));

    EXPECT_EQ(seen.find(L"Odotetaan Winen"), 0u);
    EXPECT_NE(seen.find(std::wstring(held.prefix.begin(), held.prefix.end())), std::wstring::npos);
    EXPECT_FALSE(cut) << "the line is wider than the window shows";
    EXPECT_EQ(FindWindowA(frmVexlo::progressClass, nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(window->window()));
}

// Twelve addresses, one of 3,000 characters, listed in the order of their
// numbers whatever order the registry keeps them in (Wine: URL_1, URL_10,
// URL_11, URL_12, URL_2, ...), and the first deleted twice: the old 3rd to
// 12th are then URL_1 to URL_10.
TEST_F(Win32WindowTest, TwelveAreListedInNumberOrderAndTwoDeletesRenumberThem)
{
    Strings twelve;
    for (int n = 1; n <= 12; ++n)
        twelve.push_back("http://www.site" + std::to_string(n) + ".example/");
    // The seventh address is filled up to exactly 3,000 characters. It is stored as URL_7 at
    // first, and as URL_5 after the two deletes.
    twelve[6] += std::string(3000 - twelve[6].size(), 'x');
    ASSERT_TRUE(open(twelve));
    EXPECT_EQ(listed(), twelve);
    // A delete leaves nothing selected and the button disabled, so each round needs a press of its
    // own.
    for (int i = 0; i < 2; ++i) {
        pressList(0);
        click(0);
    }
    const Strings rest(twelve.begin() + 2, twelve.end());
    EXPECT_EQ(store.readKey(), urlValues(rest));
    EXPECT_EQ(listed(), rest);
}

// Every later entry is read whole and moves whole, however long: the
// renumbering never stops half-way.
TEST_F(Win32WindowTest, LongEntriesAfterTheSelectedOneMoveWhole)
{
    Strings texts = {"http://first.example/", "http://selected.example/"};
    // These are lengths of the whole text, with the address counted in. 2047 and 2048 lie next to
    // each other where a buffer of 2,048 bytes would begin to cut, and 10000 is far beyond it.
    for (const std::size_t length : {600, 2047, 2048, 10000}) {
        std::string text = "http://long" + std::to_string(length) + ".example/";
        // The filler letter follows the number of texts so far: 'c' for the first long one, then
        // 'd', 'e' and 'f'. A piece of one entry left in another would therefore show.
        text += std::string(length - text.size(), 'a' + static_cast<char>(texts.size()));
        texts.push_back(text);
    }
    texts.push_back("http://last.example/");
    ASSERT_TRUE(open(texts));
    EXPECT_EQ(listed(), texts);
    pressList(1);
    click(0);
    texts.erase(texts.begin() + 1);
    EXPECT_EQ(store.readKey(), urlValues(texts));
    EXPECT_EQ(listed(), texts);
}

// A delete that is not made tells the user why in a box.
class ToldDelete : public Win32WindowTest
{
protected:
    // Deletes entry `position` and answers the box it shows; its text.
    std::wstring deleteAndRead(int position)
    {
        std::wstring told;
        // The answer is arranged before the click because the box is modal: click(0) does not
        // return until it is closed. If no box appears, `told` stays empty and the callers' checks
        // of the text fail.
        whenBoxShown("Vexlo", [&](HWND box) {
            told = boxText(box);
            postKey(VK_RETURN);
        });
        pressList(position);
        click(0);
        return told;
    }
};

// What the user is told when the key cannot be written, and what the list
// then shows: the key as it is.
TEST_F(ToldDelete, OnAKeyNobodyMayWriteTheListShowsTheKey)
{
    ASSERT_TRUE(open(abcd));
    ASSERT_TRUE(makeReadOnly(store.path()));
    const std::wstring told = deleteAndRead(0);
    // Passing false lifts the protection. It is lifted before the results are checked, so none of
    // the checks runs on a key that is still read-only.
    ASSERT_TRUE(makeReadOnly(store.path(), false));

    // The reason is the system's own wording. It is compared word for word under Wine, while
    // elsewhere it is left empty here and only its presence is checked below.
    const std::wstring reason = underWine() ? L"P\u00e4\u00e4sy estetty" : L"";
    const std::wstring start = L"Poistoa ei voitu tallentaa: ";
    const std::wstring end = L" (HKEY_CURRENT_USER\\" + vexlo::win32::wideOfStored(store.path()) +
                             L").\rLuettelossa ovat nyt osoitteet sellaisina kuin ne on "
                             L"tallennettu.";
    if (underWine()) {
        EXPECT_EQ(told, start + reason + end);
    }
    // rfind with position 0 looks at the very start and nowhere else, so a result of 0 means that
    // the text begins with `start`.
    EXPECT_EQ(told.rfind(start, 0), 0u) << "no word that the delete was not saved";
    EXPECT_GT(told.size(), start.size() + end.size()) << "no reason";
    EXPECT_EQ(store.readKey(), urlValues(abcd));
    EXPECT_EQ(listed(), abcd);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_FALSE(pointerIsBusy());
    EXPECT_FALSE(store.unsaved()) << "told, and so forgotten";
}

// String data of an odd number of bytes, which another program may leave:
// its 8-bit text lacks the last byte, so a delete that moved it would change
// it. The delete writes nothing and says which value.
TEST_F(ToldDelete, OfAKeyWithATextThatCannotBeReadExactlyWritesNothing)
{
    make(abcd);
    // The length is given because the literal has a zero byte inside and would otherwise end after
    // "c". Three bytes make one whole UTF-16 unit and half of another. This is done between make
    // and load, so the window lists the key with the odd value already in it.
    ASSERT_TRUE(setWide(store.path(), u"URL_3", REG_SZ, std::string("c\0d", 3)));
    ASSERT_TRUE(load());
    const auto values = [&] {
        std::vector<std::optional<std::string>> all;
        // The stored bytes are compared rather than the 8-bit texts, since those lack the odd last
        // byte and would look the same if it were lost.
        for (const char16_t *name : {u"URL_1", u"URL_2", u"URL_3", u"URL_4"})
            all.push_back(wideBytes(store.path(), name));
        return all;
    };
    const auto before = values();
    // Deleting URL_1 would have to move URL_3 into URL_2, which is the move that cannot be made
    // exactly.
    const std::wstring told = deleteAndRead(0);

    EXPECT_EQ(told, L"Poistoa ei voitu tallentaa: arvoa URL_3 ei voi lukea t\u00e4sm\u00e4lleen "
                    L"sellaisena kuin se on tallennettu, joten sit\u00e4 ei voisi kirjoittaa "
                    L"takaisin muuttamatta, eik\u00e4 mit\u00e4\u00e4n kirjoitettu "
                    L"(HKEY_CURRENT_USER\\" +
                        vexlo::win32::wideOfStored(store.path()) +
                        L").\rLuettelossa ovat nyt osoitteet sellaisina kuin ne on tallennettu.");
    EXPECT_EQ(values(), before) << "a value was written";
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_FALSE(store.unsaved()) << "told, and so forgotten";
}

// Another copy of the program deleted meanwhile: this one's older list would
// write each address under the wrong number, so it writes none.
TEST_F(ToldDelete, FromAListOlderThanTheKeyWritesNothing)
{
    ASSERT_TRUE(open(abcd));
    const Strings elsewhere = {"b", "c", "d"};
    // Changes the key behind the window's back. The list still has "b" at position 1, but URL_2
    // now holds "c", so carrying out the delete by the old list would remove the wrong address.
    store.writeKey(elsewhere);
    const std::wstring told = deleteAndRead(1);
    EXPECT_EQ(told.rfind(L"Osoitteita oli muutettu", 0), 0u) << "not told";
    EXPECT_EQ(store.readKey(), urlValues(elsewhere));
    EXPECT_EQ(listed(), elsewhere);
}

// A delete with nothing to move still writes: a bar with no end says so.
TEST_F(Win32WindowTest, TheWriteAtTheEndOfADeleteShowsABarWithNoEnd)
{
    vexlo::HistoryRules::Timing timing;
    timing.progressAfter = std::chrono::milliseconds(0);
    ASSERT_TRUE(open(abcd, timing));
    std::vector<std::pair<std::wstring, bool>> shown;
    // Calls that come while no progress window exists add nothing. The single pair expected below
    // is thus the one write seen with the window up.
    store.onWriting = [&] {
        const HWND progress = FindWindowA(frmVexlo::progressClass, nullptr);
        if (!progress)
            return;
        const HWND bar = GetDlgItem(progress, frmVexlo::progressBarId);
        // The first child of the progress window is its line of text. The marquee style is what
        // makes a bar run without a position, and so without an end.
        shown.emplace_back(windowText(GetWindow(progress, GW_CHILD)),
                           (GetWindowLongA(bar, GWL_STYLE) & PBS_MARQUEE) != 0);
    };
    pressList(3);
    click(0);
    EXPECT_EQ(shown,
              (std::vector<std::pair<std::wstring, bool>>{{L"Tallennetaan poistoa...", true}}));
    EXPECT_EQ(store.readKey(), urlValues({"a", "b", "c"}));
}

// A long address scrolls sideways as far as it reaches, and no farther once
// it is gone.
TEST_F(Win32WindowTest, TheListScrollsSidewaysAsFarAsItsWidestEntry)
{
    const std::string wide = "http://www.example.com/" + std::string(400, 'w');
    ASSERT_TRUE(open({"http://a.example/", wide, "http://b.example/"}));
    // Lets posted messages be handled before the scroll bar is read, as the list's drawing after a
    // fill is finished by a message of that kind.
    pump();
    EXPECT_TRUE(GetWindowLongA(list(), GWL_STYLE) & WS_HSCROLL);
    const auto font = reinterpret_cast<HFONT>(SendMessageA(list(), WM_GETFONT, 0, 0));
    // A function, because the extent is read again after the delete and must have shrunk by then.
    const auto reach = [&] {
        return static_cast<int>(SendMessageA(list(), LB_GETHORIZONTALEXTENT, 0, 0));
    };
    const int widest = vexlo::win32::textWidth(font, vexlo::win32::wideOfStored(wide));
    EXPECT_GE(reach(), widest);
    // Up to 8 pixels of margin are allowed beyond the text. More would let the user scroll into
    // empty space.
    EXPECT_LE(reach(), widest + 8);
    SCROLLINFO bar{};
    bar.cbSize = sizeof bar;
    bar.fMask = SIF_RANGE | SIF_PAGE;
    ASSERT_TRUE(GetScrollInfo(list(), SB_HORZ, &bar));
    // The range includes both its ends, so 0 to 499 covers 500 pixels; hence the 1 added.
    EXPECT_GE(bar.nMax - bar.nMin + 1, widest) << "the scroll bar does not reach the end";

    pressList(1);
    click(0);
    // The two entries left differ in a single letter, so the width of one serves for both within
    // the margin.
    const int rest = vexlo::win32::textWidth(font, L"http://a.example/");
    EXPECT_GE(reach(), rest);
    EXPECT_LE(reach(), rest + 8);
}

// ---- Wine holding the data ----------------------------------------------

struct RetryCase
{
    const char *name;
    int button;
    bool running;
};

void PrintTo(const RetryCase &c, std::ostream *out)
{
    *out << c.name;
}

class RetryBox : public Win32WindowTest, public ::testing::WithParamInterface<RetryCase>
{};

TEST_P(RetryBox, AsksWithFinnishButtonsThatFitTheirTexts)
{
    vexlo::HistoryRules::Timing timing;
    // With no time to wait, the first held look leads straight to the question. One held look
    // means that the data is free by the time Retry looks again.
    timing.wineWait = std::chrono::milliseconds(0);
    store.heldTimes = 1;
    make(abcd, timing);
    std::vector<std::wstring> buttons;
    std::wstring text;
    bool exclamation = false;
    bool fits = true;
    // Set before load(), which does not return until the box is answered.
    whenBoxShown("Vexlo", [&](HWND box) {
        text = boxText(box);
        buttons = boxButtons(box);
        exclamation = boxHasExclamation(box);
        for (int id : {IDRETRY, IDCANCEL}) {
            const HWND b = GetDlgItem(box, id);
            RECT area{};
            GetClientRect(b, &area);
            const auto font = reinterpret_cast<HFONT>(SendMessageA(b, WM_GETFONT, 0, 0));
            std::wstring shown = windowText(b);
            // The ampersand marks the access key and is not drawn, so measuring it would make the
            // text seem wider than it shows.
            std::erase(shown, L'&');
            fits = fits && vexlo::win32::textWidth(font, shown) < area.right;
        }
        SendMessageA(GetDlgItem(box, GetParam().button), BM_CLICK, 0, 0);
    });
    const bool running = load();

    EXPECT_EQ(buttons, (std::vector<std::wstring>{L"&Yrit\u00e4 uudelleen", L"Peruuta"}));
    EXPECT_TRUE(fits) << "a button's text is wider than the button";
    EXPECT_TRUE(exclamation);
    EXPECT_EQ(text.find(L"Wine on yh\u00e4 k\u00e4ynniss\u00e4"), 0u) << text.size();
    EXPECT_EQ(running, GetParam().running);
    EXPECT_EQ(ended, !GetParam().running);
    // After Cancel the program has ended before any listing, so there is nothing to compare.
    if (running) {
        EXPECT_EQ(listed(), abcd);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, RetryBox,
                         ::testing::Values(RetryCase{"RetryLists", IDRETRY, true},
                                           RetryCase{"CancelEnds", IDCANCEL, false}),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// ---- Keyboard -----------------------------------------------------------

TEST_F(Win32WindowTest, EnterOnTheListPressesTheQuitButtonAndEscDoesNothing)
{
    ASSERT_TRUE(open(abcd));
    // Selecting an entry enables the delete button. Enter must still press the quit button, and
    // the unchanged key at the end shows that nothing was deleted.
    pressList(1);
    postKey(VK_ESCAPE);
    pump();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(IsWindow(window->window()));
    postKey(VK_RETURN);
    pump();
    EXPECT_TRUE(ended);
    EXPECT_EQ(store.readKey(), urlValues(abcd));
}

// Tab and Enter as the user presses them, through the window's own message
// loop until the program ends: Enter presses the focused button, and the quit
// button while the list has the focus. Each case ends on the quit button.
struct KeysCase
{
    const char *name;
    // Presses the first entry before the keys are typed. That enables the delete button and so
    // adds a stop for Tab between About and quit.
    bool selectFirst;
    std::vector<UINT> keys;
    int abouts;
    Strings key; // afterwards
};

void PrintTo(const KeysCase &c, std::ostream *out)
{
    *out << c.name;
}

class TabAndEnter : public Win32WindowTest, public ::testing::WithParamInterface<KeysCase>
{};

// A timer's callback is given no pointer of the caller's, so the window to close is handed over
// here.
HWND closeOnTimeOut = nullptr;

void CALLBACK closeTheWindow(HWND, UINT, UINT_PTR, DWORD)
{
    // Closing in this way does not run the quit sequence, so `ended` stays false and the test
    // fails with a message where it would otherwise hang.
    PostMessageA(closeOnTimeOut, WM_CLOSE, 0, 0);
}

TEST_P(TabAndEnter, PressTheFocusedButtonInTheWindowsOwnLoop)
{
    const KeysCase &c = GetParam();
    int abouts = 0;
    showAbout = [&](HWND) {
        ++abouts;
    };
    ASSERT_TRUE(open(abcd));
    if (c.selectFirst)
        pressList(0);
    ASSERT_EQ(GetFocus(), list());
    // The keys are prepared before run(), which does not return until the loop is over.
    typeKeys(c.keys);
    // Should the program not end, the close box ends the loop.
    closeOnTimeOut = window->window();
    // Without a window the timer ignores the id it is given and returns a new one, and KillTimer
    // needs that one. Ten seconds is the limit for the whole case.
    const UINT_PTR guard = SetTimer(nullptr, 0, 10000, closeTheWindow);
    window->run();
    KillTimer(nullptr, guard);

    EXPECT_TRUE(allTyped()) << "the program ended before every key was pressed";
    EXPECT_TRUE(ended) << "the quit button was not pressed";
    EXPECT_EQ(abouts, c.abouts);
    EXPECT_EQ(store.readKey(), urlValues(c.key));
}

// Tab goes from the list to About, delete and quit, leaving out a disabled delete button. Two Tabs
// therefore reach delete when an entry is selected and quit when none is.
INSTANTIATE_TEST_SUITE_P(
    EachButton, TabAndEnter,
    ::testing::Values(
        KeysCase{"EnterOnTheListQuits", false, {VK_RETURN}, 0, abcd},
        // From the list to the About button; then past the disabled delete
        // button to the quit button.
        KeysCase{"TabEnterOpensAbout", false, {VK_TAB, VK_RETURN, VK_TAB, VK_RETURN}, 1, abcd},
        // The delete button goes disabled, and the focus on to the quit button.
        KeysCase{
            "TabTabEnterDeletes", true, {VK_TAB, VK_TAB, VK_RETURN, VK_RETURN}, 0, {"b", "c", "d"}},
        KeysCase{"TabTabEnterQuits", false, {VK_TAB, VK_TAB, VK_RETURN}, 0, abcd},
        KeysCase{"TabThriceEnterQuits", true, {VK_TAB, VK_TAB, VK_TAB, VK_RETURN}, 0, abcd}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(Win32WindowTest, AccessKeysPressTheirEnabledButtonsOnly)
{
    int abouts = 0;
    showAbout = [&](HWND) {
        ++abouts;
    };
    ASSERT_TRUE(open(abcd));
    // The letters come from the captions: P for "&Poista URL", T for "&Tietoja..." and L for
    // "&Lopeta". Nothing is selected yet, so the first must do nothing.
    postAltKey('p');
    pump();
    EXPECT_EQ(store.readKey(), urlValues(abcd)) << "Alt+P deleted with the button disabled";
    postAltKey('t');
    pump();
    EXPECT_EQ(abouts, 1);
    pressList(0);
    postAltKey('p');
    pump();
    EXPECT_EQ(store.readKey(), urlValues({"b", "c", "d"}));
    // The delete button had the focus and is disabled now; the keys still work.
    postAltKey('l');
    pump();
    EXPECT_TRUE(ended);
}

TEST_F(Win32WindowTest, TabGoesThroughTheListAndTheEnabledButtonsInOrder)
{
    ASSERT_TRUE(open(abcd));
    std::vector<HWND> order;
    for (int i = 0; i < 4; ++i) {
        postKey(VK_TAB);
        pump();
        order.push_back(GetFocus());
    }
    // Four Tabs make a full round and one step more: About, quit, the list, and About again. The
    // delete button is passed over while disabled.
    EXPECT_EQ(order, (std::vector<HWND>{button(2), button(1), list(), button(2)}));
    pressList(0);
    // Starts from About, so that a single Tab must land on the delete button, now enabled, and no
    // longer on quit.
    SetFocus(button(2));
    postKey(VK_TAB);
    pump();
    EXPECT_EQ(GetFocus(), button(0));
}

// ---- The end ------------------------------------------------------------

TEST_F(Win32WindowTest, QuitClosesTheWindowUnderTheBusyPointerAndEnds)
{
    ASSERT_TRUE(open(abcd));
    // The handle is kept before the click so that the window can be asked about after it is gone.
    const HWND main = window->window();
    click(1);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_TRUE(pointerIsBusy()) << "the quit button ends without setting the pointer back";
}

TEST_F(Win32WindowTest, CloseBoxClosesTheWindowAndEndsTheLoopWithoutTheQuitSequence)
{
    ASSERT_TRUE(open(abcd));
    const HWND main = window->window();
    SendMessageA(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_FALSE(ended);
    EXPECT_FALSE(pointerIsBusy());
    MSG message{};
    // The posted WM_QUIT is what ends a message loop. Taking it out of the queue here also keeps
    // it from ending the loop of a later test on the same thread.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

using Win32WindowDeathTest = Win32WindowTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has this second name.
TEST_F(Win32WindowDeathTest, QuitEndsTheProcessWithStatusZeroAfterTheDeleteWasWritten)
{
    // The block runs in a process of its own, and that process ends at click(1). Nothing it holds
    // in memory comes back, so the registry is the one place where this process can see that the
    // delete was written first.
    EXPECT_EXIT(
        {
            make(abcd, {}, true);
            load();
            pressList(1);
            click(0);
            click(1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(store.readKey(), urlValues({"a", "c", "d"}));
}

// ---- Layout -------------------------------------------------------------

RECT placed(HWND control)
{
    RECT where{};
    GetWindowRect(control, &where);
    // Turns the screen coordinates into those of the parent's client area, in which the layout is
    // given.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT *>(&where), 2);
    return where;
}

::testing::AssertionResult isRect(const RECT &got, const RECT &wanted)
{
    if (EqualRect(&got, &wanted))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << got.left << "," << got.top << " size " << got.right - got.left << "x"
           << got.bottom - got.top << ", laid out at " << wanted.left << "," << wanted.top
           << " size " << wanted.right - wanted.left << "x" << wanted.bottom - wanted.top;
}

TEST_F(Win32WindowTest, WindowAndControlsAreLaidOutInTheScreensDotsPerInch)
{
    ASSERT_TRUE(open(abcd));
    const int dpi = vexlo::win32::dotsPerInch();
    const HWND main = window->window();
    const auto twips = [dpi](int l, int t, int w, int h) {
        // A twip is 1/1440 inch, which makes 15 twips to the pixel at 96 dots per inch. The client
        // area of 5535 by 4815 twips is then 369 by 321 pixels.
        return vexlo::win32::twipsRect(l, t, w, h, dpi);
    };

    RECT client{};
    GetClientRect(main, &client);
    EXPECT_TRUE(isRect(client, twips(0, 0, 5535, 4815)));
    if (dpi == 96) {
        EXPECT_EQ(client.right * 1000 + client.bottom, 369 * 1000 + 321);
    }
    const LONG style = GetWindowLongA(main, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "the border must be fixed";
    EXPECT_TRUE(GetWindowLongA(main, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_NE(SendMessageA(main, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageA(main, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(windowText(main), L"Vexlo");

    const HWND label = control(frmVexlo::lblOsoitteetId);
    const RECT caption = placed(label);
    const RECT drawn = twips(120, 120, 3375, 255);
    EXPECT_EQ(caption.left, drawn.left);
    EXPECT_EQ(caption.top, drawn.top);
    EXPECT_EQ(caption.bottom, drawn.bottom);
    // The label's right edge alone may lie farther out than drawn. The other three must match
    // exactly.
    EXPECT_GE(caption.right, drawn.right);
    EXPECT_EQ(windowText(label), L"Netscape Navigatorilla selatut osoitteet eli urlit:");
    EXPECT_TRUE(isRect(placed(list()), twips(120, 360, 5295, 3765)));
    const LONG listStyle = GetWindowLongA(list(), GWL_STYLE);
    // A sorting list would break the tie between an entry's position and its URL number, and the
    // delete rule works with one selected position at a time.
    EXPECT_FALSE(listStyle & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL));

    struct Button
    {
        int index;
        const wchar_t *text;
        int left;
    };
    // Listed from left to right as they stand on the window, which is also the order of Tab but
    // not that of the indices.
    for (const Button &b : {Button{2, L"&Tietoja...", 120}, Button{0, L"&Poista URL", 2400},
                            Button{1, L"&Lopeta", 3960}}) {
        SCOPED_TRACE(b.index);
        EXPECT_TRUE(isRect(placed(button(b.index)), twips(b.left, 4320, 1455, 375)));
        EXPECT_EQ(windowText(button(b.index)), b.text);
    }
    // The list has the focus after start-up, so the quit button must be the default one that Enter
    // presses.
    EXPECT_TRUE(SendMessageA(button(1), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON);

    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(list(), WM_GETFONT, 0, 0)), sizeof font, &font);
    // 825 is the size in hundredths of a point, and 7200 is 72 points to the inch times 100. At 96
    // dots per inch this gives -11; the minus sign asks for the height of the characters without
    // the leading of the cell.
    EXPECT_EQ(font.lfHeight, -MulDiv(825, dpi, 7200));
}

} // namespace
