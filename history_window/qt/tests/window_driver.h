// SPDX-License-Identifier: MIT
#pragma once

#include "frm_vexlo.h"
#include "observing_store.h"
#include "user_reg_store.h"
#include "wine_prefix.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;
class QTimer;

namespace vexlo::testing {

// What a message box showed, and the window's state while it did.
struct WarningSeen
{
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QStringList buttonTexts;
    int textLines = 0;
    bool windowVisible = false;
    int listCount = -1;
    bool pointerDefault = false;
};

// frmVexlo on a real user.reg store in a temporary Wine prefix, driven with
// real mouse and key events. Quitting is observed instead of ending the test.
class HistoryWindowTest : public ::testing::Test
{
public:
    void TearDown() override;

    // Writes user.reg with the URL history key holding `valueLines` (no file
    // at all for nullopt), creates the window on a fresh store of the prefix
    // and runs Form_Load. The store calls of the load are moved to loadCalls.
    // With `realEnd` the window keeps its own way of ending the program.
    // From here on every message box is noted in `boxes` and answered with a
    // click on the button that `answer` names (the first button when it
    // names none); `warning` is the first box.
    void open(const std::optional<std::vector<std::string>> &valueLines, bool realEnd = false);

    QListWidget *list() const;
    QPushButton *button(int index) const;
    bool deleteEnabled() const;
    std::vector<std::string> texts() const;
    std::vector<int> selectedRows() const;

    void pressEntry(int row, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = {});
    void pressBelowLast(Qt::MouseButton button = Qt::LeftButton);
    void click(int buttonIndex);
    // A key press and release sent to the widget that has the focus.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {});

    WinePrefix prefix;
    // The store is made on this folder, the prefix when unset, with these calls.
    std::optional<std::filesystem::path> storeFolder;
    UserRegStore::FileOps fileOps = UserRegStore::FileOps::system();
    HistoryRules::Timing timing;
    std::function<QString(const WarningSeen &)> answer;
    std::vector<WarningSeen> boxes;
    std::unique_ptr<QTimer> boxAnswerer;
    std::unique_ptr<UserRegStore> userReg;
    std::unique_ptr<ObservingStore> store;
    std::unique_ptr<frmVexlo> window;
    WarningSeen warning;
    std::vector<ObservingStore::Call> loadCalls;

    // What the About button calls. By default it notes each call; a test may
    // put the real dialog in its place before open().
    std::function<void(QWidget *owner)> showAbout;
    std::vector<QWidget *> aboutOwners;
    bool busyAtAbout = false;

    int endCalls = 0;
    bool busyAtEnd = false;
    bool visibleAtEnd = true;
};

bool pointerIsDefault();
bool pointerIsBusy();

} // namespace vexlo::testing
