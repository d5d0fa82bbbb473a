// SPDX-License-Identifier: MIT
// The About dialog as the main window's About button opens it: real modal
// dialog, real clicks and keys, a recording opener in place of the desktop's.
#include "frm_tietoja.h"
#include "link_opener.h"
#include "pictures.h"
#include "window_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace vexlo::testing;

namespace {

// One recorded call to open(), kept so that a test can check it after the dialog has closed.
struct Request
{
    QString target;
    // By the time a test reads this, the dialog behind it has been destroyed, so it may be
    // compared as an address but not dereferenced.
    QWidget *owner;
};

// Stands in for the desktop's opener: a click on a link ends up as an entry in `requests`, in call
// order, and no program is started.
class RecordingOpener final : public vexlo::LinkOpener
{
public:
    void open(const QString &target, QWidget *owner) override
    {
        requests.push_back({target, owner});
    }
    std::vector<Request> requests;
};

// Base of the dialog tests. SetUp routes the main window's About button to the real showModal with
// the recording opener; withDialog then presses that button and hands the open dialog to the
// test's lambda. GoogleTest makes a new fixture for each test, so `opener` starts empty, but two
// openings within one test add to the same list.
class AboutDialogTest : public HistoryWindowTest
{
protected:
    void SetUp() override
    {
        showAbout = [this](QWidget *owner) {
            frmTietoja::showModal(opener, owner);
        };
        // These two history lines are what ClosingTheDialog later expects to find unchanged.
        open(urlLines({"a", "b"}));
    }

    // Presses the About button and runs `inside` on the dialog once it is
    // shown and active. Whatever `inside` leaves open is closed afterwards,
    // and `stillOpen` tells whether it did.
    void withDialog(const std::function<void(frmTietoja &)> &inside)
    {
        // Becomes null by itself when the dialog is destroyed, so the code below can ask whether
        // it still exists without touching freed memory.
        QPointer<frmTietoja> seen;
        // The modal show keeps click(2) from returning until the dialog closes, so the test's code
        // has to run from inside the dialog's own event loop. This timer gets it there.
        QTimer poll;
        poll.setInterval(10);
        QElapsedTimer waited;
        waited.start();
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<frmTietoja *>(QApplication::activeModalWidget());
            // Being visible is not enough: QApplication::focusWidget() is null until a window of
            // the program is active, and the focus and key tests rely on it.
            if (!dialog || !dialog->isActiveWindow()) {
                // Gives up after 5 seconds. A dialog that showed but did not become active is
                // closed here, since otherwise click(2) would wait for it forever.
                if (waited.elapsed() > 5000) {
                    poll.stop();
                    if (dialog)
                        dialog->done(0);
                }
                return;
            }
            // Stopped before `inside` runs, because simulated input may process events and a
            // further timeout would then start `inside` a second time.
            poll.stop();
            // Stored before `inside`, which may close the dialog and so leave the plain pointer
            // dangling.
            seen = dialog;
            inside(*dialog);
            // After `inside` the dialog may be destroyed, hidden or still visible. The null test
            // must come first, and the result is taken before done(0) closes what is left open.
            stillOpen = seen && seen->isVisible();
            if (stillOpen)
                seen->done(0);
        });
        // Must be running before the click, which returns after the dialog has closed.
        poll.start();
        click(2);
        poll.stop();
        ASSERT_FALSE(waited.elapsed() > 5000 && !seen) << "no active dialog showed";
        EXPECT_TRUE(seen.isNull()) << "the dialog outlived its closing";
    }

    // Searches by object name and type and gives null when nothing matches both. With T = QWidget
    // the name alone decides.
    template <typename T>
    static T *child(frmTietoja &dialog, const char *name)
    {
        return dialog.findChild<T *>(QString::fromLatin1(name));
    }
    // The labels share one name in the layout, so their object names carry the index: label 3 is
    // lblTeksti_3.
    static QLabel *label(frmTietoja &dialog, int index)
    {
        return dialog.findChild<QLabel *>(QStringLiteral("lblTeksti_%1").arg(index));
    }

    RecordingOpener opener;
    // Overwritten by each withDialog call, so it speaks of the latest opening.
    bool stillOpen = false;
};

// ---- Looks ----------------------------------------------------------------

struct ControlLayout
{
    const char *objectName;
    // In pixels, relative to the dialog. The layout's twips are divided by 15 (96 dpi) and the
    // fraction is dropped: pKuvake's top of 220 gives 14, Frame1's height of 35 gives 2.
    QRect geometry;
};

TEST_F(AboutDialogTest, IsLaidOutAsDrawnCentredOverTheMainWindow)
{
    withDialog([&](frmTietoja &dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Tietoja ohjelmasta");
        // The client area of 4815 by 2325 twips, divided by 15.
        EXPECT_EQ(dialog.size(), QSize(321, 155));
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the dialog can be resized";
        const Qt::WindowFlags flags = dialog.windowFlags();
        // The mask separates the window type from the hint bits, which the next checks read one by
        // one.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(dialog.isSizeGripEnabled());
        // An owned dialog gets no taskbar button of its own.
        EXPECT_EQ(dialog.parentWidget(), window.get());
        EXPECT_TRUE(dialog.isModal());
        // Halving odd sizes rounds, so the centres may differ slightly. The Manhattan length adds
        // both axes: one pixel off on each still passes.
        EXPECT_LE((dialog.geometry().center() - window->geometry().center()).manhattanLength(), 2);

        const ControlLayout controls[] = {
            {"pKuvake", {16, 14, 33, 33}},     {"lblTeksti_0", {64, 16, 41, 17}},
            {"lblTeksti_1", {64, 36, 97, 17}}, {"Frame1", {8, 96, 209, 2}},
            {"cmdPainike", {224, 16, 89, 25}}, {"pSormikursori", {280, 112, 33, 33}},
        };
        for (const ControlLayout &c : controls) {
            SCOPED_TRACE(c.objectName);
            auto *control = child<QWidget>(dialog, c.objectName);
            // A failed ASSERT returns from this lambda alone; withDialog goes on and closes the
            // dialog, so the test does not hang.
            ASSERT_NE(control, nullptr);
            EXPECT_EQ(control->geometry(), c.geometry);
        }
        // Labels 2 to 4 keep their place and height, and are as wide as their text.
        const QRect drawn[] = {{16, 64, 153, 17}, {16, 112, 129, 17}, {16, 128, 137, 17}};
        for (int i = 2; i <= 4; ++i) {
            SCOPED_TRACE(i);
            const QLabel *l = label(dialog, i);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->pos(), drawn[i - 2].topLeft());
            EXPECT_EQ(l->height(), drawn[i - 2].height());
            // A lower bound, not an exact width, because the text's width depends on the font the
            // system really supplies.
            EXPECT_GE(l->width(), drawn[i - 2].width());
            EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()))
                << "the text is cut off";
        }

        auto *frame = child<QFrame>(dialog, "Frame1");
        EXPECT_EQ(frame->frameShape(), QFrame::HLine);
        EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
        EXPECT_TRUE(child<QWidget>(dialog, "pKuvake")->isVisible());
        EXPECT_FALSE(child<QWidget>(dialog, "pSormikursori")->isVisible());
        auto *ok = child<QPushButton>(dialog, "cmdPainike");
        EXPECT_EQ(ok->text(), "OK");
        EXPECT_TRUE(ok->isDefault());

        const QImage icon = vexlo::pictures::iconImage(vexlo::pictures::programIcon, {32, 32});
        ASSERT_FALSE(icon.isNull());
        // QImage's comparison treats different pixel formats as unequal, so the pixmap is first
        // brought to the icon's format.
        EXPECT_EQ(
            child<QLabel>(dialog, "pKuvake")->pixmap().toImage().convertToFormat(icon.format()),
            icon);
    });
}

struct LabelLooks
{
    int index;
    QString text;
    QColor colour; // invalid: the system's text colour
    bool bold;
    bool underline;
};

TEST_F(AboutDialogTest, LabelsShowTheirTextsInTheirColoursAndFontsAndTakeNoFocus)
{
    const QColor black(0, 0, 0);
    const QColor darkBlue(0, 0, 128);
    const LabelLooks labels[] = {
        {0, "Vexlo", black, true, false},
        {1, "Versio 1.00", {}, false, false},
        {2, QStringLiteral("Copyright \u00a9 2026 Vexlon tekij\u00e4t"), {}, false, false},
        {3, QString::fromLatin1(frmTietoja::MailAddress), darkBlue, false, true},
        {4, QString::fromLatin1(frmTietoja::WebAddress), darkBlue, false, true},
    };
    withDialog([&](frmTietoja &dialog) {
        const QColor face = dialog.palette().color(QPalette::Button);
        EXPECT_EQ(dialog.palette().color(QPalette::Window), face);
        EXPECT_TRUE(dialog.autoFillBackground());
        // Taken from the application and not from the dialog, so that a text colour set on the
        // dialog and inherited by its labels would be noticed.
        const QColor systemText = QApplication::palette().color(QPalette::WindowText);
        for (const LabelLooks &l : labels) {
            SCOPED_TRACE(l.index);
            const QLabel *shown = label(dialog, l.index);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->text(), l.text);
            // With plain text the label does not look for markup in what it is given.
            EXPECT_EQ(shown->textFormat(), Qt::PlainText);
            EXPECT_EQ(shown->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(shown->palette().color(QPalette::WindowText),
                      l.colour.isValid() ? l.colour : systemText);
            EXPECT_EQ(shown->palette().color(QPalette::Window), face);
            const QFont font = shown->font();
            // family() returns the name that was asked for, not the font found for it, so this
            // holds on systems without that font.
            EXPECT_EQ(font.family(), "MS Sans Serif");
            EXPECT_DOUBLE_EQ(font.pointSizeF(), 8.25);
            EXPECT_EQ(font.bold(), l.bold);
            EXPECT_EQ(font.underline(), l.underline);
            EXPECT_FALSE(font.italic());
        }
        EXPECT_EQ(dialog.font().family(), "MS Sans Serif");
        EXPECT_FALSE(child<QPushButton>(dialog, "cmdPainike")->font().bold());
    });
    EXPECT_TRUE(opener.requests.empty());
}

TEST_F(AboutDialogTest, LinkLabelsShowTheHandWithItsHotSpotAtTheFingertip)
{
    const QImage hand = vexlo::pictures::iconImage(vexlo::pictures::handCursor, {32, 32});
    ASSERT_FALSE(hand.isNull());
    withDialog([&](frmTietoja &dialog) {
        for (int i = 0; i <= 4; ++i) {
            SCOPED_TRACE(i);
            const QCursor cursor = label(dialog, i)->cursor();
            // Labels 0 to 2 keep the ordinary arrow; 3 and 4 are the links.
            if (i < 3) {
                EXPECT_EQ(cursor.shape(), Qt::ArrowCursor);
                continue;
            }
            ASSERT_EQ(cursor.shape(), Qt::BitmapCursor);
            EXPECT_EQ(cursor.hotSpot(), QPoint(20, 10));
            EXPECT_EQ(cursor.pixmap().toImage().convertToFormat(hand.format()), hand);
        }
        EXPECT_EQ(child<QLabel>(dialog, "pSormikursori")
                      ->pixmap()
                      .toImage()
                      .convertToFormat(hand.format()),
                  hand);
    });
}

// ---- Focus and keys ---------------------------------------------------------

TEST_F(AboutDialogTest, OpensWithTheFocusOnTheIconAndTabsOnlyBetweenIconAndOk)
{
    withDialog([&](frmTietoja &dialog) {
        QWidget *icon = child<QWidget>(dialog, "pKuvake");
        QWidget *ok = child<QWidget>(dialog, "cmdPainike");
        EXPECT_EQ(QApplication::focusWidget(), icon);

        // The chain of every control, focusable or not, in the drawn order.
        const QStringList order = {"pKuvake",     "lblTeksti_0", "lblTeksti_1",
                                   "lblTeksti_2", "Frame1",      "lblTeksti_3",
                                   "lblTeksti_4", "cmdPainike",  "pSormikursori"};
        QStringList chain;
        // The focus chain is a ring that also holds the dialog itself, so the walk is limited by
        // count. A missing or misplaced control shows up as a wrong name in the list.
        for (QWidget *w = icon; chain.size() < order.size(); w = w->nextInFocusChain())
            chain << w->objectName();
        EXPECT_EQ(chain, order);

        // The focus widget is asked for anew before each key, as the previous key has moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), ok);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), icon);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), ok);
    });
    EXPECT_TRUE(opener.requests.empty()) << "a link opened by keyboard";
}

// One way of closing the dialog; `name` becomes the last part of the test's name.
struct Closing
{
    const char *name;
    const char *focus; // the control that has the focus, or null as opened
    std::function<void(frmTietoja &)> act;
    bool throughOk; // runs OK's handler, with the busy pointer while it closes
};

class ClosingTheDialog : public AboutDialogTest, public ::testing::WithParamInterface<Closing>
{};

TEST_P(ClosingTheDialog, ClosesAndDestroysItAndLeavesTheDefaultPointer)
{
    const Closing &c = GetParam();
    bool busyWhileClosing = false;
    bool defaultWhileOpen = false;
    withDialog([&](frmTietoja &dialog) {
        // Read before anything is done to the dialog, so it shows what loading alone left behind.
        defaultWhileOpen = pointerIsDefault();
        if (c.focus)
            child<QWidget>(dialog, c.focus)->setFocus();
        // finished is emitted while the dialog closes. OK's handler sets the busy pointer, unloads
        // and then restores the default, so the signal falls in the busy stretch; the close box
        // skips that handler and the pointer stays default.
        QObject::connect(&dialog, &QDialog::finished, [&] { busyWhileClosing = pointerIsBusy(); });
        // Comes last, since the dialog may no longer exist once it returns.
        c.act(dialog);
    });
    EXPECT_FALSE(stillOpen);
    EXPECT_TRUE(defaultWhileOpen) << "the About button's busy pointer stayed";
    EXPECT_EQ(busyWhileClosing, c.throughOk);
    EXPECT_TRUE(pointerIsDefault());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(opener.requests.empty());
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(endCalls, 0) << "closing the dialog ended the program";
}

// Sends the key to whatever has the focus at that moment, so it needs an active dialog, which
// withDialog waits for.
void key(Qt::Key k)
{
    QTest::keyClick(QApplication::focusWidget(), k);
}

INSTANTIATE_TEST_SUITE_P(
    AboutDialogTest, ClosingTheDialog,
    ::testing::Values(
        Closing{"OkClicked", nullptr,
                [](frmTietoja &d) {
                    QTest::mouseClick(d.findChild<QPushButton *>("cmdPainike"), Qt::LeftButton);
                },
                true},
        Closing{"EnterOnTheIcon", nullptr, [](frmTietoja &) { key(Qt::Key_Return); }, true},
        Closing{"EnterOnOk", "cmdPainike", [](frmTietoja &) { key(Qt::Key_Return); }, true},
        Closing{"KeypadEnter", nullptr, [](frmTietoja &) { key(Qt::Key_Enter); }, true},
        Closing{"EscOnTheIcon", nullptr, [](frmTietoja &) { key(Qt::Key_Escape); }, true},
        Closing{"EscOnOk", "cmdPainike", [](frmTietoja &) { key(Qt::Key_Escape); }, true},
        Closing{"SpaceOnOk", "cmdPainike", [](frmTietoja &) { key(Qt::Key_Space); }, true},
        Closing{"CloseBox", nullptr, [](frmTietoja &d) { d.windowHandle()->close(); }, false}),
    [](const ::testing::TestParamInfo<Closing> &caseInfo) {
        // GoogleTest needs these names to be unique and made of letters, digits and underscores.
        return std::string(caseInfo.param.name);
    });

// ---- Links ------------------------------------------------------------------

struct LabelClick
{
    int index;
    Qt::MouseButton button;
    const char *target; // what opens, or null for nothing
};

class ClickingALabel : public AboutDialogTest, public ::testing::WithParamInterface<LabelClick>
{};

TEST_P(ClickingALabel, OpensOnlyTheLinksTargetAndLeavesTheDialogOpen)
{
    const LabelClick &c = GetParam();
    QWidget *dialogSeen = nullptr;
    bool defaultAfter = false;
    withDialog([&](frmTietoja &dialog) {
        // Kept for its address, which is compared with the recorded owner after the dialog is
        // gone.
        dialogSeen = &dialog;
        QTest::mouseClick(label(dialog, c.index), c.button);
        defaultAfter = pointerIsDefault();
    });
    EXPECT_TRUE(stillOpen) << "the click closed the dialog";
    EXPECT_TRUE(defaultAfter);
    if (!c.target) {
        EXPECT_TRUE(opener.requests.empty());
        return;
    }
    // An ASSERT, because the lines below index the first entry. It also catches a click that opens
    // its link twice.
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].target, c.target);
    EXPECT_EQ(opener.requests[0].owner, dialogSeen);
}

INSTANTIATE_TEST_SUITE_P(
    AboutDialogTest, ClickingALabel,
    ::testing::Values(LabelClick{0, Qt::LeftButton, nullptr},
                      LabelClick{1, Qt::LeftButton, nullptr},
                      LabelClick{2, Qt::LeftButton, nullptr},
                      LabelClick{3, Qt::LeftButton, "mailto:tuki@vexlo.example"},
                      LabelClick{4, Qt::LeftButton, "http://www.vexlo.example/"},
                      LabelClick{3, Qt::RightButton, nullptr},
                      LabelClick{4, Qt::MiddleButton, nullptr}),
    [](const ::testing::TestParamInfo<LabelClick> &caseInfo) {
        const char *button = caseInfo.param.button == Qt::LeftButton    ? "Left"
                             : caseInfo.param.button == Qt::RightButton ? "Right"
                                                                        : "Middle";
        // Index and button together keep the names unique, as in Label3Left and Label3Right.
        return "Label" + std::to_string(caseInfo.param.index) + button;
    });

TEST_F(AboutDialogTest, APressThatLeavesTheLabelBeforeReleaseOpensNothing)
{
    withDialog([&](frmTietoja &dialog) {
        QLabel *web = label(dialog, 4);
        QTest::mousePress(web, Qt::LeftButton, {}, QPoint(5, 5));
        // The release goes to the same label, as it would while the button is held, but at a point
        // 30 pixels below its lower edge: y = 47 for a height of 17.
        QTest::mouseRelease(web, Qt::LeftButton, {}, QPoint(5, web->height() + 30));
    });
    EXPECT_TRUE(opener.requests.empty());
}

// ---- Lifecycle --------------------------------------------------------------

TEST_F(AboutDialogTest, BlocksTheMainWindowWhileOpen)
{
    // A click through the window system, where modality applies.
    const auto clickQuit = [this] {
        // The click is aimed at the whole window, so the button's centre has to be converted to
        // the window's coordinates.
        QPushButton *quit = button(1);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          quit->mapTo(window.get(), quit->rect().center()));
    };
    withDialog([&](frmTietoja &dialog) {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        clickQuit();
        EXPECT_EQ(endCalls, 0) << "the quit button took a click past the dialog";
        EXPECT_TRUE(dialog.isVisible());
    });
    // The same click once the dialog is gone. It must count now, or the zero above would prove
    // nothing about modality.
    clickQuit();
    EXPECT_EQ(endCalls, 1) << "the click does not reach the quit button even without the dialog";
}

TEST_F(AboutDialogTest, ASecondOpeningShowsExactlyWhatTheFirstDid)
{
    QImage first;
    QImage second;
    withDialog([&](frmTietoja &dialog) {
        // Grabbed before the test changes anything. The link click and the focus move that follow
        // are there to leave traces that a reused dialog would show at its second opening.
        first = dialog.grab().toImage();
        QTest::mouseClick(label(dialog, 4), Qt::LeftButton);
        child<QWidget>(dialog, "cmdPainike")->setFocus();
    });
    withDialog([&](frmTietoja &dialog) {
        second = dialog.grab().toImage();
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(dialog, "pKuvake"));
    });
    // Two null images compare equal, so a failed grab would otherwise pass the next check.
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, second);
}

} // namespace
