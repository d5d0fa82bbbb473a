// SPDX-License-Identifier: MIT
#pragma once

#include "history_rules.h"
#include "registry_store.h"

#include <windows.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

// The main window's face of Windows' own controls: the controls, their layout
// in the screen's dots per inch, and their messages. What the window does
// (start-up, listing, the delete button rule, deleting with its renumbering,
// About and quit) is vexlo::HistoryRules.
//
// All registry access goes through the routines of mdlQuorl on `store`, which
// must outlive the window. One window per program: it ends the program when
// it closes.
class frmVexlo final : private vexlo::HistoryView
{
public:
    // The controls' identifiers, as GetDlgItem finds them.
    static constexpr int lblOsoitteetId = 100;
    static constexpr int lstOsoitteetId = 101;
    // cmdPainike index i has cmdPainikeId + i.
    static constexpr int cmdPainikeId = 200;
    static constexpr int progressBarId = 300;
    static constexpr const char *progressClass = "VexloEdistyminen";
    // Posted when the list starts to fill: it is drawn again when it comes.
    static constexpr UINT filledMessage = WM_APP + 1;

    // Makes the window and its controls, not yet shown. `showAbout` shows the
    // About dialog modally over the window it is given and returns once the
    // dialog is closed.
    frmVexlo(vexlo::RegistryStore &store, std::function<void(HWND owner)> showAbout,
             vexlo::HistoryRules::Timing timing = {});
    ~frmVexlo() override;
    frmVexlo(const frmVexlo &) = delete;
    frmVexlo &operator=(const frmVexlo &) = delete;

    // Shows the window, the warning, and lists the key (HistoryRules::Form_Load).
    // Run once, before the message loop. False when the program ended there.
    bool Form_Load();

    // Takes the keyboard's messages that belong to the window's controls:
    // Tab, the access keys, Enter for the default button. True when it did;
    // the message loop then neither translates nor dispatches the message.
    bool preTranslate(MSG &message);

    // Runs the message loop until the window is gone, for the program's end.
    int run();

    // What ending the program calls last. By default it ends the process at
    // once with exit status 0, running nothing after it; tests put a function
    // that returns in its place.
    void setEndProgram(std::function<void()> endProgram);

    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK listProcedure(HWND list, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);
    void createControls();
    // The focused push button is the default one, as in a dialog box: Enter
    // presses it. Elsewhere the quit button is.
    void setDefaultButton(HWND button);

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

    void beginFill();
    void endFill();
    // How far the list scrolls sideways: as far as its widest entry.
    void showWidest();

    // Sizes the progress window for `line`; `first` before it is shown.
    void widenProgressFor(const std::wstring &line, bool first);

    vexlo::HistoryRules rules_;
    std::function<void(HWND)> showAbout_;
    std::function<void()> endProgram_;
    int dpi_ = 96;
    HFONT font_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HWND window_ = nullptr;
    HWND focus_ = nullptr;
    WNDPROC listDefault_ = nullptr;
    // The list's font on a DC of its own, to measure entries with.
    HDC measure_ = nullptr;
    // Each entry's text as the rules gave it, and its width in pixels, in
    // list order.
    std::vector<std::string> entries_;
    std::vector<int> widths_;
    bool filling_ = false;

    HWND lblOsoitteet = nullptr;
    HWND lstOsoitteet = nullptr;
    std::array<HWND, 3> cmdPainike{};
    HWND progress_ = nullptr;
    HWND progressText_ = nullptr;
    HWND progressBar_ = nullptr;
};
