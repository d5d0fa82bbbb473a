// SPDX-License-Identifier: MIT
#pragma once

#include "frm_vexlo.h"
#include "scratch_history_store.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Drives the Windows face's windows through their real controls: messages to
// the controls, the keyboard through the window's own message loop, modal
// boxes answered from a timer while they run, as a user would.
namespace vexlo::testing {

// Runs `step` on the first visible window of this thread with this title that
// shows while the thread is in a message loop (a modal box's or dialog's own
// loop too). Steps run in the order given, one per window.
void whenShown(const std::string &title, std::function<void(HWND window)> step);
// The same for a box that MessageBox made, which may share its title with
// the main window.
void whenBoxShown(const std::string &title, std::function<void(HWND box)> step);
// Whether every step given to whenShown and whenBoxShown has run.
bool allShown();

// Presses a key on whatever has the focus, as the keyboard would: posted, so
// that the loop that runs then (the window's, a box's, a dialog's) handles it.
void postKey(UINT key);
// The same with Alt held: an access key.
void postAltKey(char letter);
// Presses these keys one after the other, each once the one before it has
// been handled, on whatever has the focus then, from whatever message loop
// runs: the window's own run() too.
void typeKeys(const std::vector<UINT> &keys);
// Whether every key given to typeKeys has been pressed.
bool allTyped();

// The texts of a window's children, by their class and text.
std::wstring windowText(HWND window);
// The message text of a box that MessageBox made, and its buttons' texts.
std::wstring boxText(HWND box);
std::vector<std::wstring> boxButtons(HWND box);
// Whether the box shows the exclamation icon.
bool boxHasExclamation(HWND box);

bool pointerIsBusy();

// What the start-up warning showed, and the window's state behind it.
struct WarningSeen
{
    bool shown = false;
    std::wstring title;
    std::wstring text;
    std::vector<std::wstring> buttons;
    bool exclamation = false;
    int textLines = 0;
    bool windowVisible = false;
    bool windowDisabled = false;
    int listCount = -1;
    bool busy = true;
};

class Win32WindowTest : public ::testing::Test
{
protected:
    void TearDown() override;

    // Writes the key and makes the window on `store` (or on otherStore), set
    // to answer the start-up warning with Enter. With `realEnd`, ending the
    // program ends the process.
    void make(const std::vector<std::string> &texts, HistoryRules::Timing timing = {},
              bool realEnd = false);
    // Runs the window's Form_Load. False when the program ended there.
    bool load() { return window && window->window() && window->Form_Load(); }
    bool open(const std::vector<std::string> &texts, HistoryRules::Timing timing = {})
    {
        make(texts, timing);
        return load();
    }

    HWND control(int id) const;
    HWND button(int index) const { return control(frmVexlo::cmdPainikeId + index); }
    HWND list() const { return control(frmVexlo::lstOsoitteetId); }
    std::vector<std::string> listed() const;
    int selected() const;
    bool deleteEnabled() const;

    // A mouse press and release on the list: over entry `position`, or below
    // the last entry when it is past the end.
    void pressList(int position, UINT down = WM_LBUTTONDOWN);
    // A click on button `index`, as the mouse makes it.
    void click(int index);
    // Lets the window's message loop take what is waiting, as run() would.
    void pump();

    ScratchHistoryStore store;
    // The window's store in place of `store` when set before make(), which
    // then writes no key.
    RegistryStore *otherStore = nullptr;
    std::unique_ptr<frmVexlo> window;
    WarningSeen warning;
    bool ended = false;
    // What the About button calls; nothing by default.
    std::function<void(HWND owner)> showAbout;
};

} // namespace vexlo::testing
