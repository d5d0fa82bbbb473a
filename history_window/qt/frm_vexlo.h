// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <QWidget>

#include <array>
#include <functional>

class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;

// The main window: lists the addresses of the browser's URL history key and
// deletes the selected one, renumbering the later values so that the key stays
// an unbroken run URL_1 ... URL_n. The list is the program's only copy of the
// history; it is read once by Form_Load and afterwards changed only by a
// delete, which works from the list and never reads the key again.
//
// All registry access goes through the routines of mdlQuorl on `store`, which
// must outlive the window. They report no failures, so neither does the window:
// an unreadable key lists as empty or shortened, a failed write is passed over.
class frmVexlo : public QWidget
{
    Q_OBJECT

public:
    // `showAbout` shows the About dialog modally over the window it is given
    // and returns once the dialog is closed.
    frmVexlo(vexlo::RegistryStore &store, std::function<void(QWidget *owner)> showAbout,
             QWidget *parent = nullptr);

    // Shows the window, then the modal warning to close the browser first, and
    // only after that fills the list with the data of every value of the key,
    // in enumeration order, up to the first that reads "Not Found". Run once,
    // before the event loop.
    void Form_Load();

    // What the quit button calls last. By default it ends the process at once
    // with exit status 0, running nothing after it; tests put a function that
    // returns in its place.
    void setEndProgram(std::function<void()> endProgram);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createControls();
    // Enables the delete button exactly when the list has a selected entry,
    // as the list sees it after handling the press.
    void lstOsoitteet_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPointF at);
    // 0 deletes, 1 quits, 2 is the About button; any other index does nothing.
    void cmdPainike_Click(int index);
    void deleteSelectedEntry();
    void quit();
    int selectedPosition() const;

    vexlo::RegistryStore &store_;
    std::function<void(QWidget *)> showAbout_;
    std::function<void()> endProgram_;

    QLabel *lblOsoitteet = nullptr;
    QListWidget *lstOsoitteet = nullptr;
    std::array<QPushButton *, 3> cmdPainike{};
};
