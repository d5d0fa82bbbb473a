// SPDX-License-Identifier: MIT
// The main window's Qt face through its real widgets, on a user.reg store in
// a temporary prefix: start-up and listing, the delete and its worked
// example, the mouse-press rule, the keyboard, the layout, quitting and the
// close box.
#include "window_driver.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>

using namespace vexlo::testing;
using Strings = std::vector<std::string>;

namespace {

// Twelve entries take the value numbers past one digit, so URL_10 to URL_12 take part and an order
// by text would differ from an order by number.
const Strings twelve = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};

// Waits for a click that Qt animates (access keys press the button 100 ms later).
void settle()
{
    // The wait runs the event loop, which the button's release timer needs, and leaves ample room
    // beyond the 100 ms. Tests that expect nothing to happen wait as well, so that a late press
    // would still show.
    QTest::qWait(300);
}

// ---- Start-up -----------------------------------------------------------

TEST_F(HistoryWindowTest, WarnsOverTheShownWindowBeforeListingTheKeyInOrder)
{
    // The driver records the state of the window at the moment the warning is up. The checks on
    // `warning` below therefore describe that moment, and those on `texts()` the state after the
    // load.
    open(urlLines(twelve));

    EXPECT_TRUE(warning.shown);
    EXPECT_EQ(warning.title, "Quorl");
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.text, "Varmista, ettei Netscape Navigator ole avoinna.\n"
                            "Paina vasta sitten OK-painiketta.");
    EXPECT_EQ(warning.textLines, 2);
    EXPECT_EQ(warning.buttons, QMessageBox::Ok);
    EXPECT_TRUE(warning.windowVisible);
    // A count of zero while the box is open is what proves the order: had the key been listed
    // first, twelve entries would be seen here.
    EXPECT_EQ(warning.listCount, 0);
    EXPECT_TRUE(warning.pointerDefault);

    EXPECT_EQ(texts(), twelve);
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(pointerIsDefault());
    // One read per value and one that finds nothing, all under the busy pointer.
    ASSERT_FALSE(loadCalls.empty());
    EXPECT_EQ(std::count_if(loadCalls.begin(), loadCalls.end(),
                            [](const ObservingStore::Call &c) { return c.what == "open"; }),
              13);
    // `all_of` is true for an empty range, so this says something only because the log was first
    // asserted not to be empty.
    EXPECT_TRUE(std::all_of(loadCalls.begin(), loadCalls.end(),
                            [](const ObservingStore::Call &c) { return c.busy; }));
    EXPECT_EQ(prefix.readKey(), urlValues(twelve)) << "the load changed the key";
}

// One content of the key and the list expected from it. `valueLines` holds raw lines of user.reg,
// so a case can use escapes and value types that `urlLines` does not write; `listed` holds UTF-8.
struct ListingCase
{
    const char *name;
    // No value stands for a prefix without user.reg, while an empty vector stands for a key that
    // is there and holds no values.
    std::optional<Strings> valueLines;
    Strings listed;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure, instead of a dump of the struct's bytes.
void PrintTo(const ListingCase &c, std::ostream *out)
{
    *out << c.name;
}

class Listing : public HistoryWindowTest, public ::testing::WithParamInterface<ListingCase>
{};

TEST_P(Listing, ShowsTheDataOfEachValueUpToTheFirstNotFound)
{
    open(GetParam().valueLines);
    EXPECT_EQ(texts(), GetParam().listed);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(pointerIsDefault());
}

// In NotFoundEndsIt the text of URL_2 is itself the end mark, so "c" in URL_3 is not reached. In
// the last case \xe4 becomes the two UTF-8 bytes c3 a4, the markup stays plain text, and the
// number in URL_3 ends the list although URL_4 holds a string.
INSTANTIATE_TEST_SUITE_P(
    HistoryWindow, Listing,
    ::testing::Values(
        ListingCase{"NoUserReg", std::nullopt, {}}, ListingCase{"KeyWithoutValues", Strings{}, {}},
        ListingCase{"NotFoundEndsIt", urlLines({"a", "Not Found", "c"}), {"a"}},
        ListingCase{"OtherCaseIsData", urlLines({"a", "not found", "c"}), {"a", "not found", "c"}},
        ListingCase{"EightBitTextsUpToANumber",
                    Strings{"\"URL_1\"=\"p\\xe4iv\\xe4\"", "\"URL_2\"=\"<b>x</b>&amp;\"",
                            "\"URL_3\"=dword:0000002a", "\"URL_4\"=\"d\""},
                    {"p\xc3\xa4iv\xc3\xa4", "<b>x</b>&amp;"}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// ---- The delete operation -----------------------------------------------

struct DeleteCase
{
    // A position in the list, counted from 0, while the values count from 1: position 2 is URL_3.
    int selected;
    // The writes in the order they must reach the store. With n entries and position s selected
    // there are n - 1 - s sets and then one delete: for four entries and position 1 that is two
    // sets and "delete URL_4".
    Strings changes;
    Strings listAfterwards;
};

void PrintTo(const DeleteCase &c, std::ostream *out)
{
    *out << "selected " << c.selected;
}

class WorkedExample : public HistoryWindowTest, public ::testing::WithParamInterface<DeleteCase>
{};

// Each later text moves down by one number and the top value goes last. With "b" of a, b, c, d
// selected, URL_2 takes "c", URL_3 takes "d" and URL_4 is deleted, so the numbers still run from 1
// without a gap.
TEST_P(WorkedExample, RenumbersTheLaterEntriesAndDeletesTheTopValue)
{
    const DeleteCase &c = GetParam();
    open(urlLines({"a", "b", "c", "d"}));

    pressEntry(c.selected);
    // The press has to enable the button before the click, since a click on a disabled button does
    // nothing and the checks below would then fail for the wrong reason.
    ASSERT_TRUE(deleteEnabled());
    click(0);

    EXPECT_EQ(store->changes(), c.changes);
    EXPECT_EQ(texts(), c.listAfterwards);
    // Comparing the stored key with the same expectation as the list shows that the two agree, not
    // merely that the right calls were made.
    EXPECT_EQ(prefix.readKey(), urlValues(c.listAfterwards));
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(store->allBusy());
    EXPECT_TRUE(pointerIsDefault());
}

INSTANTIATE_TEST_SUITE_P(
    HistoryWindow, WorkedExample,
    ::testing::Values(
        DeleteCase{
            0, {"set URL_1=b", "set URL_2=c", "set URL_3=d", "delete URL_4"}, {"b", "c", "d"}},
        DeleteCase{1, {"set URL_2=c", "set URL_3=d", "delete URL_4"}, {"a", "c", "d"}},
        DeleteCase{2, {"set URL_3=d", "delete URL_4"}, {"a", "b", "d"}},
        DeleteCase{3, {"delete URL_4"}, {"a", "b", "c"}}),
    [](const auto &caseInfo) { return "Selected" + std::to_string(caseInfo.param.selected); });

TEST_F(HistoryWindowTest, DeletingTheFirstOfTwelveWritesElevenInOrderAndDeletesURL_12)
{
    open(urlLines(twelve));
    pressEntry(0);
    click(0);

    Strings expected;
    // `p` is both the old position of a text and the number it moves to: at p = 1 the text "b",
    // until now in URL_2, is written to URL_1. The last round, p = 11, writes "l" to URL_11.
    for (std::size_t p = 1; p < twelve.size(); ++p)
        expected.push_back("set URL_" + std::to_string(p) + "=" + twelve[p]);
    expected.push_back("delete URL_12");
    EXPECT_EQ(store->changes(), expected);
    const Strings rest(twelve.begin() + 1, twelve.end());
    EXPECT_EQ(texts(), rest);
    EXPECT_EQ(prefix.readKey(), urlValues(rest));
}

// With one entry there is nothing to move, so the single change is the removal of URL_1.
TEST_F(HistoryWindowTest, DeletingTheOnlyEntryLeavesAnEmptyListAndKey)
{
    open(urlLines({"a"}));
    pressEntry(0);
    click(0);

    EXPECT_EQ(store->changes(), Strings{"delete URL_1"});
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(prefix.readKey().empty());
    EXPECT_FALSE(deleteEnabled());
    // A press on the empty list runs the button rule again, which must count no selected entry and
    // leave the button disabled.
    pressBelowLast();
    EXPECT_FALSE(deleteEnabled());
}

// The selected "x" is the last entry. A delete that looked the text up would find the "x" at
// position 0 instead and leave "y", "x".
TEST_F(HistoryWindowTest, EqualTextsAreToldApartByPosition)
{
    open(urlLines({"x", "y", "x"}));
    pressEntry(2);
    click(0);

    EXPECT_EQ(texts(), (Strings{"x", "y"}));
    EXPECT_EQ(prefix.readKey(), urlValues({"x", "y"}));
}

// A key that another program changed after start-up no longer holds what
// the list shows: a delete worked out from the list would write over it.
// Nothing is written, the list shows the key as it is now, and the user is
// told.
TEST_F(HistoryWindowTest, AChangedKeyIsNotWrittenOverAndTheListShowsItAgain)
{
    open(urlLines({"a", "b", "c"}));
    // The key is rewritten behind the open window, so the list still shows "c" where URL_3 now
    // holds "changed". The entry selected next is not the one that changed, which shows that more
    // than the selected value is compared.
    prefix.writeKey(urlLines({"a", "b", "changed"}));
    pressEntry(0);
    click(0);

    EXPECT_TRUE(store->changes().empty());
    EXPECT_EQ(prefix.readKey(), urlValues({"a", "b", "changed"}));
    EXPECT_EQ(texts(), (Strings{"a", "b", "changed"}));
    // The first box is the start-up warning and the second the notice about the changed key. The
    // count is asserted because `boxes[1]` is read next.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Vexlo");
    EXPECT_TRUE(boxes[1].text.startsWith("Osoitteita oli muutettu")) << boxes[1].text.toStdString();
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(pointerIsDefault());

    // The next delete works from the list read again.
    pressEntry(0);
    click(0);
    EXPECT_EQ(prefix.readKey(), urlValues({"b", "changed"}));
    EXPECT_EQ(texts(), (Strings{"b", "changed"}));
    // Still two boxes: the list was read again after the first attempt, so it matches the key and
    // the second delete has nothing to report.
    EXPECT_EQ(boxes.size(), 2u);
}

// Reachable only by taking the selection away with the keyboard after the
// mouse enabled the button: nothing is written, not even the value one past
// the list, which may be one that is no address.
TEST_F(HistoryWindowTest, DeletingWithNothingSelectedChangesNothing)
{
    open(urlLines({"a", "b", "c"}));
    pressEntry(1);
    // Ctrl+Space toggles the current entry and so deselects it. The button stays enabled because
    // its rule runs at mouse presses, which is how a click can arrive with nothing selected.
    key(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(selectedRows().empty());
    ASSERT_TRUE(deleteEnabled());
    click(0);

    EXPECT_TRUE(store->changes().empty());
    EXPECT_EQ(texts(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(prefix.readKey(), urlValues({"a", "b", "c"}));
    // The click ends with the button disabled although it changed nothing, so the state that led
    // here does not last.
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(pointerIsDefault());
    EXPECT_EQ(boxes.size(), 1u);
}

// A value another program added past the list's end is no value of the
// list's: the delete with nothing selected leaves it.
TEST_F(HistoryWindowTest, AValueAddedPastTheListIsNotDeleted)
{
    open(urlLines({"a", "b", "c"}));
    // The fourth value is written after the list was read. The list still counts three entries,
    // and URL_4 is exactly the value one past its end.
    prefix.writeKey(urlLines({"a", "b", "c", "added"}));
    pressEntry(1);
    key(Qt::Key_Space, Qt::ControlModifier);
    click(0);

    EXPECT_TRUE(store->changes().empty());
    EXPECT_EQ(prefix.readKey(), urlValues({"a", "b", "c", "added"}));
}

// ---- The mouse-press rule -----------------------------------------------

struct PressCase
{
    const char *name;
    Strings entries;
    // May be empty, as in PressOnEntry. The test checks for that, since calling an empty
    // `std::function` throws.
    std::function<void(HistoryWindowTest &)> before;
    std::function<void(HistoryWindowTest &)> action;
    bool enabledAfter;
    std::vector<int> selectedAfter;
};

void PrintTo(const PressCase &c, std::ostream *out)
{
    *out << c.name;
}

class ButtonRule : public HistoryWindowTest, public ::testing::WithParamInterface<PressCase>
{};

// The button reflects the selection as it was at the last mouse press, not as it is now. After a
// keyboard step the two may disagree until the next press, which is why a case states both
// results.
TEST_P(ButtonRule, SelectedCountAfterEachMousePressDecidesTheDeleteButton)
{
    const PressCase &c = GetParam();
    open(urlLines(c.entries));
    if (c.before)
        c.before(*this);
    c.action(*this);

    EXPECT_EQ(deleteEnabled(), c.enabledAfter);
    EXPECT_EQ(selectedRows(), c.selectedAfter);
    // The rule works from the list widget alone: neither reads nor writes reach the store. The
    // reads of the load are not in this log; the driver keeps them in `loadCalls`.
    EXPECT_TRUE(store->calls.empty());
}

const Strings abc = {"a", "b", "c"};
// The End key selects position 2 without a mouse press, so the button is still disabled. If it is
// enabled afterwards, the press in `action` must have done it.
const auto selectLastByKeyboard = [](HistoryWindowTest &t) {
    t.key(Qt::Key_End);
};
// Leaves the button enabled with nothing selected, the one starting point from which a press that
// finds no selection visibly disables it.
const auto enableThenDeselect = [](HistoryWindowTest &t) {
    t.pressEntry(1);
    t.key(Qt::Key_Space, Qt::ControlModifier);
};

// A press below the last entry selects nothing itself but still runs the rule, with the left,
// right or middle button. A right press on an entry leaves the selection alone, so its result
// depends on what was selected before: nothing gives disabled, position 0 gives enabled.
INSTANTIATE_TEST_SUITE_P(
    HistoryWindow, ButtonRule,
    ::testing::Values(
        PressCase{"PressOnEntry", abc, {}, [](auto &test) { test.pressEntry(1); }, true, {1}},
        PressCase{"PressBelowLastKeepsTheSelection",
                  abc,
                  selectLastByKeyboard,
                  [](auto &test) { test.pressBelowLast(); },
                  true,
                  {2}},
        PressCase{"PressBelowLastWithNothingSelected",
                  abc,
                  enableThenDeselect,
                  [](auto &test) { test.pressBelowLast(); },
                  false,
                  {}},
        PressCase{"PressOnEmptyList", {}, {}, [](auto &test) { test.pressBelowLast(); }, false, {}},
        PressCase{"RightButton",
                  abc,
                  selectLastByKeyboard,
                  [](auto &test) { test.pressBelowLast(Qt::RightButton); },
                  true,
                  {2}},
        PressCase{"MiddleButton",
                  abc,
                  selectLastByKeyboard,
                  [](auto &test) { test.pressBelowLast(Qt::MiddleButton); },
                  true,
                  {2}},
        PressCase{"CtrlPressKeepsTheEntrySelected",
                  abc,
                  [](auto &test) { test.pressEntry(1); },
                  [](auto &test) { test.pressEntry(1, Qt::LeftButton, Qt::ControlModifier); },
                  true,
                  {1}},
        PressCase{"RightPressOnEntrySelectsNothing",
                  abc,
                  {},
                  [](auto &test) { test.pressEntry(2, Qt::RightButton); },
                  false,
                  {}},
        PressCase{"RightPressOnOtherEntryKeepsTheSelection",
                  abc,
                  [](auto &test) { test.pressEntry(0); },
                  [](auto &test) { test.pressEntry(2, Qt::RightButton); },
                  true,
                  {0}},
        PressCase{"KeyboardSelectingKeepsItDisabled",
                  abc,
                  {},
                  [](auto &test) { test.key(Qt::Key_End); },
                  false,
                  {2}},
        PressCase{"KeyboardMovingKeepsItEnabled",
                  abc,
                  [](auto &test) { test.pressEntry(1); },
                  [](auto &test) { test.key(Qt::Key_Down); },
                  true,
                  {2}},
        PressCase{"KeyboardDeselectingKeepsItEnabled",
                  abc,
                  [](auto &test) { test.pressEntry(1); },
                  [](auto &test) { test.key(Qt::Key_Space, Qt::ControlModifier); },
                  true,
                  {}}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// ---- Keys and quitting --------------------------------------------------

class EnterKey : public HistoryWindowTest,
                 public ::testing::WithParamInterface<std::pair<Qt::Key, Qt::KeyboardModifiers>>
{};

// The list does not use Enter itself, so the key goes on to the default button, which the layout
// test finds to be `button(1)`.
TEST_P(EnterKey, OnTheListPressesTheQuitButton)
{
    open(urlLines(abc));
    pressEntry(1);
    // The focus matters here, because Enter on a focused button presses that button rather than
    // the default one.
    ASSERT_EQ(QApplication::focusWidget(), list());
    key(GetParam().first, GetParam().second);

    EXPECT_EQ(endCalls, 1);
    // Recorded when the end function was called, so it shows that the window was closed before the
    // program was ended and not after.
    EXPECT_FALSE(visibleAtEnd);
    EXPECT_TRUE(store->changes().empty());
}

// The keypad's Enter is a key code of its own and arrives with the keypad modifier, so handling
// Return alone would miss it.
INSTANTIATE_TEST_SUITE_P(HistoryWindow, EnterKey,
                         ::testing::Values(std::pair{Qt::Key_Return, Qt::KeyboardModifiers{}},
                                           std::pair{Qt::Key_Enter,
                                                     Qt::KeyboardModifiers{Qt::KeypadModifier}}),
                         [](const auto &caseInfo) {
                             return caseInfo.param.first == Qt::Key_Return ? "Return"
                                                                           : "KeypadEnter";
                         });

TEST_F(HistoryWindowTest, EnterOnAFocusedButtonPressesThatButton)
{
    open(urlLines(abc));
    key(Qt::Key_Tab);
    // One Tab from the list reaches `button(2)`. It is not the default button, so had Return gone
    // to the default one, `endCalls` would be 1.
    ASSERT_EQ(QApplication::focusWidget(), button(2));
    key(Qt::Key_Return);
    settle();

    EXPECT_EQ(endCalls, 0);
    EXPECT_TRUE(window->isVisible());
}

// Esc is tried with the focus on the list and then on the quit button, since the key goes to the
// focused widget first and either could react to it.
TEST_F(HistoryWindowTest, EscDoesNothing)
{
    open(urlLines(abc));
    pressEntry(1);
    key(Qt::Key_Escape);
    button(1)->setFocus();
    key(Qt::Key_Escape);
    settle();

    EXPECT_EQ(endCalls, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(texts(), abc);
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    EXPECT_TRUE(deleteEnabled());
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(HistoryWindowTest, AccessKeysPressTheirEnabledButtonsOnly)
{
    open(urlLines(abc));
    // End selects an entry but leaves the delete button disabled. Alt+P then meets a disabled
    // button even though there is an entry it could delete.
    key(Qt::Key_End);
    ASSERT_EQ(selectedRows(), std::vector<int>{2});
    ASSERT_FALSE(deleteEnabled());
    key(Qt::Key_P, Qt::AltModifier);
    key(Qt::Key_T, Qt::AltModifier);
    settle();
    EXPECT_EQ(texts(), abc) << "Alt+P deleted with the button disabled";
    EXPECT_TRUE(store->calls.empty());
    EXPECT_TRUE(window->isVisible());

    // The mouse press is what enables the button, so the same Alt+P now deletes "a" and the rest
    // is renumbered.
    pressEntry(0);
    key(Qt::Key_P, Qt::AltModifier);
    settle();
    EXPECT_EQ(texts(), (Strings{"b", "c"}));
    EXPECT_EQ(prefix.readKey(), urlValues({"b", "c"}));

    key(Qt::Key_L, Qt::AltModifier);
    settle();
    EXPECT_EQ(endCalls, 1);
}

TEST_F(HistoryWindowTest, QuitButtonShowsTheBusyPointerClosesTheWindowAndEnds)
{
    open(urlLines(abc));
    click(1);

    EXPECT_EQ(endCalls, 1);
    EXPECT_FALSE(visibleAtEnd);
    EXPECT_TRUE(busyAtEnd);
    EXPECT_TRUE(store->changes().empty());
    EXPECT_EQ(prefix.readKey(), urlValues(abc));
}

TEST_F(HistoryWindowTest, CloseBoxClosesWithoutTheQuitSequence)
{
    open(urlLines(abc));
    // Closing through the `QWindow` takes the path of a close request from the window system. It
    // reaches the window's close event without going through the quit button.
    window->windowHandle()->close();

    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(endCalls, 0);
    EXPECT_TRUE(pointerIsDefault());
}

// The real ways out, each in a child process of its own.
using HistoryWindowDeathTest = HistoryWindowTest;

// The statement runs in a child process, so what it does to the fixture is lost to the parent. The
// registry file is on disk, which is why the parent can read it afterwards and see that the delete
// was written before the process ended.
TEST_F(HistoryWindowDeathTest, QuitEndsTheProcessAtOnceWithStatusZeroAndTheKeyWritten)
{
    EXPECT_EXIT(
        {
            open(urlLines(abc), true);
            pressEntry(0);
            click(0);
            click(1);
            std::_Exit(3); // reached only if quitting returned
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(prefix.readKey(), urlValues({"b", "c"}));
}

// The zero timer fires once `exec` runs, so the window closes inside the loop. Closing the last
// window then makes `exec` return 0, and status 4 would tell of a loop that ended with another
// value.
TEST_F(HistoryWindowDeathTest, CloseBoxEndsTheEventLoopWithStatusZero)
{
    EXPECT_EXIT(
        {
            QGuiApplication::setQuitOnLastWindowClosed(true);
            open(urlLines(abc), true);
            QTimer::singleShot(0, window.get(), [this] { window->windowHandle()->close(); });
            std::exit(QApplication::exec() == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Pointer ------------------------------------------------------------

// Qt's override cursor is a stack; the program's pointer is one setting.
TEST_F(HistoryWindowTest, PointerIsDefaultAfterEachHandlerHoweverOftenBusyWasSet)
{
    // Two entries on the cursor stack mean that a single restore would still leave the busy
    // pointer. Setting the default has to empty the stack.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    open(urlLines(abc));
    EXPECT_TRUE(pointerIsDefault()) << "after the load";

    pressEntry(0);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    click(0);
    EXPECT_TRUE(pointerIsDefault()) << "after a delete";

    // A press on an entry must leave this cursor in place, since setting and resetting the pointer
    // belongs to the longer operations.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    pressEntry(0);
    EXPECT_TRUE(pointerIsBusy()) << "the mouse-press rule touched the pointer";
}

// ---- About button --------------------------------------------------------

TEST_F(HistoryWindowTest, AboutButtonShowsTheDialogUnderTheBusyPointerOverThisWindow)
{
    open(urlLines(abc));
    pressEntry(1);

    click(2);
    ASSERT_EQ(aboutOwners.size(), 1u);
    EXPECT_EQ(aboutOwners[0], window.get());
    EXPECT_TRUE(busyAtAbout);
    EXPECT_TRUE(pointerIsDefault());
    EXPECT_EQ(texts(), abc) << "the About button changed the list";
    EXPECT_EQ(selectedRows(), std::vector<int>{1});
    EXPECT_TRUE(deleteEnabled());
    EXPECT_EQ(endCalls, 0);

    key(Qt::Key_T, Qt::AltModifier);
    settle();
    EXPECT_EQ(aboutOwners.size(), 2u) << "Alt+T";
}

// ---- Layout ---------------------------------------------------------------

struct ControlLayout
{
    const char *objectName;
    QRect geometry;
    const char *text;
};

// A long address scrolls sideways to its end wherever it stands in the list,
// and the list no farther once it is gone.
TEST_F(HistoryWindowTest, TheListScrollsSidewaysAsFarAsItsWidestEntry)
{
    const std::string wide = "http://www.example.com/" + std::string(400, 'w');
    open(urlLines({"http://a.example/", wide, "http://b.example/", "http://c.example/"}));
    window->show();
    // Qt delays laying out the rows and setting the scroll range. Without this the scroll bar
    // could still hold its earlier maximum.
    QCoreApplication::processEvents();
    // The scroll bar's maximum is the largest offset of the left edge, so adding the viewport's
    // width gives the rightmost pixel that can be brought into view.
    const auto reach = [&] {
        return list()->horizontalScrollBar()->maximum() + list()->viewport()->width();
    };
    const int widest = list()->fontMetrics().horizontalAdvance(QString::fromStdString(wide));
    EXPECT_GE(reach(), widest) << "the end of the long address cannot be scrolled to";
    // The 20 pixels allow for the margin a row needs beside its text, while still catching a range
    // that runs far past the end.
    EXPECT_LE(reach(), widest + 20);

    pressEntry(1);
    click(0);
    QCoreApplication::processEvents();
    // With the wide address gone the short ones fit the viewport. A width kept from the deleted
    // entry would leave a maximum above zero.
    EXPECT_EQ(list()->horizontalScrollBar()->maximum(), 0) << "scrolls past the entries";
    // And the other way: the widest added last, after the list was shown.
    pressEntry(2);
    click(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(list()->horizontalScrollBar()->maximum(), 0);
}

TEST_F(HistoryWindowTest, WindowAndControlsAreLaidOutAsDrawnInTabOrder)
{
    open(urlLines(abc));

    EXPECT_EQ(window->windowTitle(), "Vexlo");
    EXPECT_EQ(window->size(), QSize(369, 321));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window can be resized";
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    const QList<QSize> iconSizes = window->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));

    const ControlLayout controls[] = {
        {"lstOsoitteet", {8, 24, 353, 251}, nullptr},
        {"cmdPainike_2", {8, 288, 97, 25}, "&Tietoja..."},
        {"cmdPainike_0", {160, 288, 97, 25}, "&Poista URL"},
        {"cmdPainike_1", {264, 288, 97, 25}, "&Lopeta"},
    };
    for (const ControlLayout &c : controls) {
        SCOPED_TRACE(c.objectName);
        auto *control = window->findChild<QWidget *>(QString::fromLatin1(c.objectName));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), c.geometry);
        // The cast gives null for the list, so its null `text` is not compared.
        if (auto *pushButton = qobject_cast<QPushButton *>(control)) {
            EXPECT_EQ(pushButton->text(), c.text);
        }
    }
    // The caption keeps its place and grows only when the font needs it.
    const auto *caption = window->findChild<QLabel *>(QStringLiteral("lblOsoitteet"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), "Netscape Navigatorilla selatut osoitteet eli urlit:");
    EXPECT_EQ(caption->pos(), QPoint(8, 8));
    EXPECT_EQ(caption->height(), 17);
    EXPECT_GE(caption->width(), 225);
    EXPECT_LE(caption->geometry().right(), list()->geometry().right());
    // The caption must hold its whole text, or be as wide as the list when the font makes the text
    // wider than that. The smaller of the two is therefore the limit.
    EXPECT_GE(caption->width(),
              std::min(caption->fontMetrics().horizontalAdvance(caption->text()), list()->width()))
        << "the caption is cut off";

    EXPECT_EQ(list()->selectionMode(), QAbstractItemView::SingleSelection);
    // A position in the list stands for a value number, and sorting would break that link.
    EXPECT_FALSE(list()->isSortingEnabled());
    EXPECT_TRUE(button(1)->isDefault());

    // The label takes no focus; the disabled delete button is passed over.
    EXPECT_EQ(QApplication::focusWidget(), list());
    // Starting from the list, the tabs go round once and end on the list again, so the second
    // round below starts from the same place.
    const std::vector<QWidget *> withoutDelete = {button(2), button(1), list()};
    for (QWidget *next : withoutDelete) {
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    // The press enables the delete button, which then takes its place between `button(2)` and
    // `button(1)`.
    pressEntry(0);
    const std::vector<QWidget *> withDelete = {button(2), button(0), button(1), list()};
    for (QWidget *next : withDelete) {
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

} // namespace
