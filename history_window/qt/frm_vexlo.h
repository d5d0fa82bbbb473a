// SPDX-License-Identifier: MIT
#pragma once

#include "history_rules.h"
#include "registry_store.h"

#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QCloseEvent;
class QDialog;
class QKeyEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

// The main window's Qt face: its controls, their layout and their events.
// What the window does (start-up, listing, the delete button rule, deleting
// with its renumbering, About and quit) is vexlo::HistoryRules.
//
// All registry access goes through the routines of mdlQuorl on `store`, which
// must outlive the window.
class frmVexlo : public QWidget, private vexlo::HistoryView
{
    Q_OBJECT

public:
    // `showAbout` shows the About dialog modally over the window it is given
    // and returns once the dialog is closed.
    frmVexlo(vexlo::RegistryStore &store, std::function<void(QWidget *owner)> showAbout,
             vexlo::HistoryRules::Timing timing = {}, QWidget *parent = nullptr);
    ~frmVexlo() override;

    // Shows the window, the warning, and lists the key (HistoryRules::Form_Load).
    // Run once, before the event loop. False when the program ended there.
    bool Form_Load();

    // What ending the program calls last. By default it ends the process at
    // once with exit status 0, running nothing after it; tests put a function
    // that returns in its place.
    void setEndProgram(std::function<void()> endProgram);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();

    // vexlo::HistoryView
    void showWindow() override;
    void closeAndEnd() override;
    void setMousePointer(vexlo::MousePointer pointer) override;
    void addEntry(std::string text) override;
    void clearEntries() override;
    int entryCount() const override;
    int selectedCount() const override;
    int selectedPosition() const override;
    std::string entryText(int position) const override;
    void removeEntry(int position) override;
    void setDeleteEnabled(bool enabled) override;
    void showWarning(const vexlo::Message &message) override;
    bool askRetry(const vexlo::Message &message) override;
    void showAbout() override;
    void showProgress(const std::string &text, int done, int total) override;
    void hideProgress() override;
    void pause(std::chrono::milliseconds time) override;

    // Lets Qt paint and lay out the windows without taking user input.
    void repaintOnly();
    // The size every row of the list has: as high as a row is, as wide as
    // its widest entry, on the last row, where the list looks for it.
    void sizeRows(QListWidgetItem *last);
    // How wide a text is in the list's font, in pixels.
    int textWidth(const QString &text);

    vexlo::HistoryRules rules_;
    std::function<void(QWidget *)> showAbout_;
    std::function<void()> endProgram_;

    QLabel *lblOsoitteet = nullptr;
    QListWidget *lstOsoitteet = nullptr;
    std::array<QPushButton *, 3> cmdPainike{};
    QDialog *progress_ = nullptr;
    QLabel *progressText_ = nullptr;
    QProgressBar *progressBar_ = nullptr;

    // Each entry's text width in pixels, in list order, and what a row needs
    // beside its text.
    std::vector<int> widths_;
    int widest_ = 0;
    QSize rowMargin_;
    // The advances of the ASCII characters in the list's font.
    std::vector<qreal> advances_;
};
