// SPDX-License-Identifier: MIT
#pragma once

#include "mouse_pointer.h"
#include "registry_store.h"

#include <chrono>
#include <string>
#include <vector>

namespace vexlo {

// A message box of the program: the title, and a text in which a lone
// carriage return breaks the line (a face that breaks lines otherwise
// replaces it). Both are UTF-8, whatever the platform's 8-bit texts are.
struct Message
{
    std::string title;
    std::string text;
};

// What the main window's rules need from a face: its window, list, buttons
// and boxes. Texts are 8-bit, as the registry routines take them (UTF-8 on
// Linux and on Windows NT, the ANSI code page on Windows 95, 98 and ME); the
// face converts them for its controls and back unchanged.
class HistoryView
{
public:
    virtual ~HistoryView() = default;

    virtual void showWindow() = 0;
    // Closes and destroys the window, then ends the process at once with exit
    // status 0; nothing after it runs.
    virtual void closeAndEnd() = 0;
    virtual void setMousePointer(MousePointer pointer) = 0;

    // Takes the text: a listing hands each on, not a copy of it.
    virtual void addEntry(std::string text) = 0;
    virtual void clearEntries() = 0;
    virtual int entryCount() const = 0;
    virtual int selectedCount() const = 0;
    // -1 when nothing is selected.
    virtual int selectedPosition() const = 0;
    virtual std::string entryText(int position) const = 0;
    // Removes the entry and selects none in its place.
    virtual void removeEntry(int position) = 0;

    virtual void setDeleteEnabled(bool enabled) = 0;

    // Modal, over the window: an exclamation icon and one OK button.
    virtual void showWarning(const Message &message) = 0;
    // Modal, over the window: an exclamation icon and the buttons
    // "Yritä uudelleen" and "Peruuta". True for the first.
    virtual bool askRetry(const Message &message) = 0;
    // The About dialog, modal; returns once it is closed.
    virtual void showAbout() = 0;

    // A small window over the main one that says what a long task is doing:
    // `text` (UTF-8, as a Message's) above a bar at `done` of `total`, a bar
    // with no end when `total` is 0. The first call shows it, the window
    // keeping the user's input away until hideProgress; each call also
    // repaints the windows. A delete calls it at most every 40 ms while it
    // moves entries, and at each step of its write.
    virtual void showProgress(const std::string &text, int done, int total) = 0;
    virtual void hideProgress() = 0;
    // Waits, keeping the windows painted and taking no input.
    virtual void pause(std::chrono::milliseconds time) = 0;
};

// The main window's behaviour, the same on every face: start-up, listing,
// the delete button rule, the delete with its renumbering, About and quit.
// The list is the program's only copy of the history; it is read at start
// and changed by a delete. A delete is one unit of work on the store: it
// writes only while the key's history is still exactly what the list shows, and
// its changes are stored all together or not at all. When they are not,
// the key is read into the list again, so that it shows what is stored, and
// the user is told why.
//
// The registry routines report nothing, but the store does (RegistryStore's
// trouble queries): before anything is written the rules wait for a Wine that
// still holds the data, and the user is told whenever data is missing, Wine
// keeps holding it, or a change could not be saved.
class HistoryRules
{
public:
    struct Timing
    {
        // How long a Wine that holds the data is waited for before asking.
        std::chrono::milliseconds wineWait{10000};
        std::chrono::milliseconds winePoll{250};
        // A delete running longer than this shows its progress.
        std::chrono::milliseconds progressAfter{500};
    };

    // `store` and `view` must outlive the rules.
    HistoryRules(RegistryStore &store, HistoryView &view, Timing timing);
    HistoryRules(RegistryStore &store, HistoryView &view) : HistoryRules(store, view, Timing{}) {}

    // Shows the window, then the modal warning to close the browser first,
    // then waits for Wine to let go of the data (saying so in the progress
    // window; the user may give up: the program ends), tells the user when
    // the data is not where it is looked for, and fills the list with the
    // history as the browser reads it: of what EnumValue reads from index 0
    // up to the first "Not Found", the texts of URL_1, URL_2, ... in number
    // order until a number is missing or holds another type
    // (urlHistory::read). Other values of the key are not listed and never
    // written. Run once, before the event loop. False when the program has
    // ended (only a face whose end returns sees this).
    bool Form_Load();

    // Enables the delete button exactly when the list has a selected entry,
    // as the list is after handling the press.
    void lstOsoitteet_MouseDown();

    // 0 deletes the selected entry (nothing when none is), 1 quits, 2 shows
    // the About dialog; any other index does nothing. Quitting writes what
    // the store still holds and tells the user what it could not write
    // before the program ends.
    void cmdPainike_Click(int index);

    // The window is being closed by its title bar (close box, system menu):
    // like quitting, without the busy pointer; the face then closes it.
    void Form_Unload();

    // The window system asks to close the window (its title bar, or the
    // program's own end). True when it may close now; before a close that
    // the user asked for, Form_Unload has run. False while a handler runs:
    // one that repaints as it works lets the request in, and the program
    // must not end half-way through it. The face then leaves the window open.
    bool Form_QueryUnload();

private:
    // True once the store may be written: at once when nothing holds it,
    // after a wait when Wine lets go, or when the user retries in time. The
    // progress window says what is waited for while it lasts.
    bool waitUntilWritable();
    // Lists the key; when the list may not be what is stored, a box says
    // why, and that trouble is returned.
    StoreTrouble listKey();
    // Whether the key's history is exactly `listed`, read as the listing reads it.
    bool keyHolds(const std::vector<std::string> &listed);
    // The store's mark of the listing the window shows; 0 when there is none.
    std::uint64_t listedMark_ = 0;
    void deleteSelectedEntry();
    void quit();
    void saveAtEnd(MousePointer after);

    // Marks a handler at work for Form_QueryUnload, for as long as it lives.
    class Running
    {
    public:
        explicit Running(int &depth) : depth_(depth) { ++depth_; }
        ~Running() { --depth_; }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        int &depth_;
    };

    RegistryStore &store_;
    HistoryView &view_;
    Timing timing_;
    int running_ = 0;     // handlers at work
    bool ending_ = false; // the program ends: its own close is no user's
};

// The program's messages, in Finnish like the rest of it. Each is titled
// "Vexlo" but the start-up warning, whose title is "Quorl".
namespace messages {
// The start-up warning to close the browser.
Message startWarning();
// Wine still holds `prefix`: Vexlo cannot save; close Wine or wineserver -k,
// with `serverTmp`, the TMPDIR the server was started with, when it is known
// and not Vexlo's own.
Message wineHolds(const std::string &prefix, const std::string &serverTmp = {});
// The data is not where Vexlo looks for it (noFolder, notRegistry), could
// not be looked at or read (the same, with the error), is a rewrite cut short
// that could not be put back (cutShort, and why), or was put back but not
// synced (writeFailed). A noFolder
// without a path is a prefix that is not known: the message names
// WINEPREFIX's value when it is set, since Wine takes only an absolute path.
Message dataMissing(const StoreTrouble &trouble);
// A delete, or changes at the end, could not be saved, and why (for
// notExact: the value that could not be read exactly, so nothing was written).
// `unread`: why the list read again may not be what is stored (a box before
// said so); the message then says nothing of the list.
Message notSaved(const StoreTrouble &trouble, bool atEnd, const StoreTrouble &unread = {});
// The key no longer held what the list showed: nothing was deleted.
Message historyChanged(const StoreTrouble &unread = {});
// The progress window's lines: the renumbering, the write of it, and the
// wait for a Wine that holds `prefix` to end.
std::string moving(int done, int total);
std::string saving();
std::string waitingForWine(const std::string &prefix);
// The reason for an error number: ours in Finnish, then the system's own in
// English.
std::string reason(int error);
} // namespace messages

} // namespace vexlo
