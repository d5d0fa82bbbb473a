// SPDX-License-Identifier: MIT
#include "window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace vexlo::testing {

// Drives a frmVexlo through Qt events and records what it shows to the user. open() stacks the
// window on an ObservingStore, that on a UserRegStore and that on the prefix's files, starts a
// timer that notes and answers message boxes, and then runs Form_Load. The look-up, press and
// click helpers find their widgets by object name inside that window, so they need open() to have
// run. TearDown takes the stack apart and clears the override cursor, which belongs to the
// application and would otherwise carry over into the next test.
bool pointerIsDefault()
{
    return QGuiApplication::overrideCursor() == nullptr;
}

bool pointerIsBusy()
{
    // Reads the top of the override stack, null when none is set. An override of another shape
    // makes both this and pointerIsDefault false.
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

void HistoryWindowTest::TearDown()
{
    // The timer goes first because its callback uses the window and the list; the window goes
    // before the stores it was built on.
    boxAnswerer.reset();
    window.reset();
    store.reset();
    userReg.reset();
    // No event loop runs here, so objects handed to deleteLater are freed by hand; otherwise they
    // could still turn up among the top-level widgets below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << "left open: " << widget->metaObject()->className();
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void HistoryWindowTest::open(const std::optional<std::vector<std::string>> &valueLines,
                             bool realEnd)
{
    if (valueLines)
        prefix.writeKey(*valueLines);
    userReg = std::make_unique<UserRegStore>(storeFolder.value_or(prefix.path()),
                                             UserRegStore::systemClock, fileOps);
    store = std::make_unique<ObservingStore>(*userReg);
    if (!showAbout) {
        showAbout = [this](QWidget *owner) {
            aboutOwners.push_back(owner);
            busyAtAbout = pointerIsBusy();
        };
    }
    window = std::make_unique<frmVexlo>(*store, showAbout, timing);
    // Set before Form_Load, which may itself end the program.
    if (!realEnd) {
        window->setEndProgram([this] {
            ++endCalls;
            busyAtEnd = pointerIsBusy();
            visibleAtEnd = window->isVisible();
        });
    }

    // Polls for boxes rather than firing once, since each appears only when
    // the rules get to it.
    boxAnswerer = std::make_unique<QTimer>();
    boxAnswerer->setInterval(10);
    QObject::connect(boxAnswerer.get(), &QTimer::timeout, [this] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer keeps firing while a box is open; the mark stops one box from being noted, and
        // clicked, every 10 ms.
        if (!box || box->property("vexloSeen").toBool())
            return;
        box->setProperty("vexloSeen", true);
        WarningSeen seen;
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        for (QAbstractButton *b : box->buttons())
            seen.buttonTexts.push_back(b->text());
        // Whole lines only: a label 36 pixels high at a spacing of 17 counts as 2. Without the
        // label the count stays 0.
        if (const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
            seen.textLines = label->height() / label->fontMetrics().lineSpacing();
        seen.windowVisible = window->isVisible();
        seen.listCount = list()->count();
        seen.pointerDefault = pointerIsDefault();
        boxes.push_back(seen);
        if (boxes.size() == 1)
            warning = seen;
        const QString wanted = answer ? answer(seen) : QString();
        // Stays the choice when no button's text equals the answer exactly, mnemonic ampersand
        // included.
        QAbstractButton *target = box->buttons().value(0);
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == wanted)
                target = b;
        }
        // Clicked from the box's own event loop, not from inside this timer.
        QTimer::singleShot(0, target, [target] { QTest::mouseClick(target, Qt::LeftButton); });
    });
    // Started before Form_Load, whose message boxes block until this timer has them clicked.
    boxAnswerer->start();
    window->Form_Load();

    // A start that ended the program leaves no window to use.
    if (window->isVisible()) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // A moved-from vector has no promised content, hence the clear.
    loadCalls = std::move(store->calls);
    store->calls.clear();
}

QListWidget *HistoryWindowTest::list() const
{
    return window->findChild<QListWidget *>(QStringLiteral("lstOsoitteet"));
}

QPushButton *HistoryWindowTest::button(int index) const
{
    return window->findChild<QPushButton *>(QStringLiteral("cmdPainike_%1").arg(index));
}

bool HistoryWindowTest::deleteEnabled() const
{
    return button(0)->isEnabled();
}

std::vector<std::string> HistoryWindowTest::texts() const
{
    std::vector<std::string> result;
    for (int row = 0; row < list()->count(); ++row)
        result.push_back(list()->item(row)->text().toStdString());
    return result;
}

std::vector<int> HistoryWindowTest::selectedRows() const
{
    std::vector<int> rows;
    for (int row = 0; row < list()->count(); ++row) {
        if (list()->item(row)->isSelected())
            rows.push_back(row);
    }
    return rows;
}

void HistoryWindowTest::pressEntry(int row, Qt::MouseButton mouseButton,
                                   Qt::KeyboardModifiers modifiers)
{
    const QRect entry = list()->visualItemRect(list()->item(row));
    // Near the entry's left end: a long address reaches far past the viewport.
    const QPoint at(std::min(entry.center().x(), entry.left() + 10), entry.center().y());
    // ASSERT leaves only this helper, so the calling test runs on after a failure.
    ASSERT_TRUE(list()->viewport()->rect().contains(at));
    QTest::mouseClick(list()->viewport(), mouseButton, modifiers, at);
}

void HistoryWindowTest::pressBelowLast(Qt::MouseButton mouseButton)
{
    // In a viewport 200 pixels high the press lands at y 195, and the last entry must end above
    // 190.
    QPoint below(20, list()->viewport()->height() - 5);
    if (list()->count() > 0) {
        const QRect last = list()->visualItemRect(list()->item(list()->count() - 1));
        ASSERT_LT(last.bottom() + 5, below.y()) << "the list has no room below its last entry";
    }
    QTest::mouseClick(list()->viewport(), mouseButton, {}, below);
}

void HistoryWindowTest::click(int buttonIndex)
{
    QTest::mouseClick(button(buttonIndex), Qt::LeftButton);
}

void HistoryWindowTest::key(Qt::Key keyCode, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, keyCode, modifiers);
}

} // namespace vexlo::testing
