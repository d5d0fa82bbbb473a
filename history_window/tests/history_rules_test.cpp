// SPDX-License-Identifier: MIT
// The main window's rules without a window: a view that notes what it is
// asked to do, on a one-key store that can be told to be held or to fail.
#include "history_rules.h"
#include "recording_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <iterator>

using namespace vexlo;
using namespace std::chrono_literals;

namespace {

class NotingView final : public HistoryView
{
public:
    std::vector<std::string> entries;
    int selected = -1;
    // addEntry and removeEntry write nothing here; their effect shows only in entries.
    std::vector<std::string> log;
    std::vector<std::string> progressTexts;
    std::deque<bool> retryAnswers; // askRetry's answers; false when none are left
    std::function<void()> onAsk;

    void showWindow() override { log.push_back("show"); }
    void closeAndEnd() override
    {
        log.push_back("end");
        if (onEnd)
            onEnd();
    }
    void setMousePointer(MousePointer p) override
    {
        log.push_back(p == MousePointer::Busy ? "busy" : "default");
    }
    void addEntry(std::string text) override { entries.push_back(std::move(text)); }
    void clearEntries() override
    {
        entries.clear();
        log.push_back("clear");
    }
    int entryCount() const override { return static_cast<int>(entries.size()); }
    int selectedCount() const override { return selected >= 0 ? 1 : 0; }
    int selectedPosition() const override { return selected; }
    std::string entryText(int position) const override
    {
        ++textsRead;
        return entries.at(static_cast<std::size_t>(position));
    }
    mutable int textsRead = 0;
    void removeEntry(int position) override
    {
        entries.erase(entries.begin() + position);
        selected = -1;
    }
    void setDeleteEnabled(bool enabled) override { log.push_back(enabled ? "enable" : "disable"); }
    void showWarning(const Message &message) override { log.push_back("warn " + message.text); }
    bool askRetry(const Message &) override
    {
        log.push_back("ask");
        if (onAsk)
            onAsk();
        if (retryAnswers.empty())
            return false;
        const bool answer = retryAnswers.front();
        retryAnswers.pop_front();
        return answer;
    }
    void showAbout() override { log.push_back("about"); }
    void showProgress(const std::string &text, int done, int total) override
    {
        log.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
        progressTexts.push_back(text);
        if (onProgress)
            onProgress();
    }
    std::function<void()> onProgress;
    std::function<void()> onEnd;
    void hideProgress() override { log.push_back("hide progress"); }
    void pause(std::chrono::milliseconds time) override
    {
        log.push_back("pause " + std::to_string(time.count()));
    }

    std::ptrdiff_t count(const std::string &what) const
    {
        return std::count(log.begin(), log.end(), what);
    }
    bool has(const std::string &prefix) const
    {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string &l) { return l.starts_with(prefix); });
    }
};

// A store whose trouble queries say what the test sets.
class TroubledStore : public vexlo::testing::RecordingStore
{
public:
    int heldChecks = 0;   // holder() reports Wine this many more times
    StoreTrouble trouble; // unsaved() and finish() report this until discarded
    int discards = 0;

    StoreTrouble holder() override
    {
        if (heldChecks == 0)
            return {};
        // A negative value is not counted down, so -1 holds until a test sets the field to 0.
        if (heldChecks > 0)
            --heldChecks;
        return {StoreTrouble::Kind::heldByWine, "/home/u/.wine"};
    }
    StoreTrouble unsaved() override { return trouble; }
    void discardUnsaved() override
    {
        ++discards;
        trouble = {};
    }
    StoreTrouble finish() override { return trouble; }

    void hold(const std::vector<std::string> &texts)
    {
        values.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::vector<unsigned char> data(texts[i].begin(), texts[i].end());
            data.push_back(0);
            values.push_back({"URL_" + std::to_string(i + 1), REG_SZ, data});
        }
    }
};

// A wait for Wine lasts 1000 ms in steps of 250 ms, which makes four pauses before the user is
// asked. The default of an hour keeps a delete from showing progress unless a test passes a
// shorter time.
HistoryRules::Timing timing(std::chrono::milliseconds progressAfter = 1h)
{
    return {1000ms, 250ms, progressAfter};
}

struct WineWaitCase
{
    const char *name;
    int heldChecks; // -1: Wine never lets go
    std::deque<bool> answers;
    long pauses;
    long waits; // times the progress window says that Wine is waited for
    long asks;
    bool listed;
};

// Found by googletest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const WineWaitCase &c, std::ostream *out)
{
    *out << c.name;
}

class WineAtStart : public ::testing::TestWithParam<WineWaitCase>
{};

TEST_P(WineAtStart, WaitsAboutTheGivenTimeThenAsksAndCancelEnds)
{
    const WineWaitCase &c = GetParam();
    TroubledStore store;
    store.hold({"a", "b"});
    store.heldChecks = c.heldChecks;
    NotingView view;
    view.retryAnswers = c.answers;
    HistoryRules rules(store, view, timing());

    EXPECT_EQ(rules.Form_Load(), c.listed);
    EXPECT_EQ(view.count("pause 250"), c.pauses);
    EXPECT_EQ(view.count("ask"), c.asks);
    const std::vector<std::string> listed = {"a", "b"};
    EXPECT_EQ(view.entries, c.listed ? listed : std::vector<std::string>());
    EXPECT_EQ(view.count("end"), c.listed ? 0 : 1);
    EXPECT_EQ(view.log.front(), "show");
    EXPECT_TRUE(view.log[1].starts_with("warn Varmista")) << "the warning comes first";

    // Each wait is said while it lasts, and the window is gone before a box
    // asks or the key is listed.
    EXPECT_EQ(view.count("progress 0/0"), c.waits);
    EXPECT_EQ(view.count("hide progress"), c.waits);
    for (const std::string &text : view.progressTexts)
        EXPECT_EQ(text, messages::waitingForWine("/home/u/.wine"));
    bool shown = false;
    for (const std::string &entry : view.log) {
        if (entry.starts_with("pause")) {
            EXPECT_TRUE(shown) << "a pause without its line";
        }
        if (entry == "ask" || entry == "clear") {
            EXPECT_FALSE(shown) << entry << " while the progress window shows";
        }
        shown = entry == "progress 0/0" || (shown && entry != "hide progress");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WineAtStart,
    ::testing::Values(WineWaitCase{"NotRunning", 0, {}, 0, 0, 0, true},
                      WineWaitCase{"LingersAWhile", 3, {}, 3, 1, 0, true},
                      WineWaitCase{"StaysAndCancel", -1, {false}, 4, 1, 1, false},
                      WineWaitCase{
                          "StaysThenRetryTwice", -1, {true, true, false}, 12, 3, 3, false}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(HistoryRules, RetryAfterWineEndedListsTheKey)
{
    TroubledStore store;
    store.hold({"a"});
    store.heldChecks = -1;
    NotingView view;
    view.retryAnswers = {true};
    // Stands for the user ending Wine while the box is open. Retry then has to query holder()
    // again, as the first wait ended with Wine still held.
    view.onAsk = [&] {
        store.heldChecks = 0;
    };
    HistoryRules rules(store, view, timing());
    EXPECT_TRUE(rules.Form_Load());
    EXPECT_EQ(view.entries, std::vector<std::string>{"a"});
}

TEST(HistoryRules, CancelBeforeADeleteWritesNothing)
{
    TroubledStore store;
    store.hold({"a", "b", "c"});
    NotingView view;
    HistoryRules rules(store, view, timing());
    rules.Form_Load();
    // Forgets the calls of the load, so that an empty list below means the cancelled delete made
    // no recorded call.
    store.calls.clear();
    store.heldChecks = -1;
    view.selected = 0;
    rules.cmdPainike_Click(0);

    EXPECT_EQ(view.count("ask"), 1);
    EXPECT_TRUE(store.calls.empty()) << store.calls.front();
    EXPECT_EQ(view.entries, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(view.log.back(), "default");
}

TEST(HistoryRules, AnUnsavedDeleteIsDiscardedTheKeyReadAgainAndThenTold)
{
    TroubledStore store;
    store.hold({"a", "b", "c"});
    NotingView view;
    HistoryRules rules(store, view, timing());
    rules.Form_Load();
    view.log.clear();
    // The writes themselves succeed in RecordingStore; the failure is reported only through the
    // trouble queries.
    store.trouble = {StoreTrouble::Kind::writeFailed, "/p/user.reg", 28, status::writeFault};
    view.selected = 0;
    rules.cmdPainike_Click(0);

    EXPECT_EQ(store.discards, 1);
    // The recording store kept the writes, so the list shows them as read.
    EXPECT_EQ(view.entries, (std::vector<std::string>{"b", "c"}));
    const auto clear = std::find(view.log.begin(), view.log.end(), "clear");
    const auto told = std::find_if(view.log.begin(), view.log.end(),
                                   [](const std::string &l) { return l.starts_with("warn"); });
    ASSERT_NE(clear, view.log.end());
    ASSERT_NE(told, view.log.end());
    EXPECT_LT(clear, told) << "the list is right before the user reads the message";
    // The entry just before the warning: the busy pointer is already gone when the box opens.
    EXPECT_EQ(*(told - 1), "default");
    EXPECT_NE(told->find("Poistoa ei voitu tallentaa: Laitteella ei ole tilaa"), std::string::npos)
        << *told;
    EXPECT_NE(told->find("/p/user.reg"), std::string::npos);
}

TEST(HistoryRules, QuitSavesWhatIsLeftAndTellsWhatItCouldNotBeforeEnding)
{
    TroubledStore store;
    NotingView view;
    HistoryRules rules(store, view, timing());
    store.trouble = {StoreTrouble::Kind::writeFailed, "/p/user.reg", 13, status::accessDenied};
    rules.cmdPainike_Click(1);
    // Guards the index size() - 3 below, which would wrap around on a shorter log. The line
    // between the warning and the end is left unchecked.
    ASSERT_GE(view.log.size(), 3u);
    EXPECT_EQ(view.log.back(), "end");
    EXPECT_TRUE(view.log[view.log.size() - 3].starts_with("warn Kaikkia muutoksia ei voitu"))
        << view.log[view.log.size() - 3];
    EXPECT_NE(view.log[view.log.size() - 3].find("Lupa ev\u00e4tty"), std::string::npos);
}

TEST(HistoryRules, ProgressShowsOnlyPastItsTimeAndEndsWithTheDelete)
{
    for (const auto after : {0ms, std::chrono::milliseconds(1h)}) {
        TroubledStore store;
        store.hold({"a", "b", "c", "d"});
        NotingView view;
        HistoryRules rules(store, view, timing(after));
        rules.Form_Load();
        view.log.clear();
        view.selected = 0;
        rules.cmdPainike_Click(0);
        if (after == 0ms) {
            // Deleting the first of four moves three texts down one place, so the total is 3. The
            // step 2/3 is not asserted, since updates close together may be skipped.
            EXPECT_EQ(view.count("progress 1/3"), 1);
            EXPECT_EQ(view.count("progress 3/3"), 1);
            EXPECT_EQ(view.count("hide progress"), 1);
        } else {
            EXPECT_FALSE(view.has("progress")) << "a short delete shows no progress";
        }
        EXPECT_EQ(view.entries, (std::vector<std::string>{"b", "c", "d"}));
    }
}

// Thousands of moves bring the window up to date every so often, not for
// each, and the last shows the whole count.
TEST(HistoryRules, ProgressOfALongDeleteIsShownEverySoOftenAndWhenFull)
{
    std::vector<std::string> many;
    for (int i = 1; i <= 5000; ++i)
        many.push_back("http://site" + std::to_string(i) + ".example/");
    TroubledStore store;
    store.hold(many);
    NotingView view;
    HistoryRules rules(store, view, timing(0ms));
    rules.Form_Load();
    view.log.clear();
    view.selected = 0;
    const auto start = std::chrono::steady_clock::now();
    rules.cmdPainike_Click(0);
    const auto took = std::chrono::steady_clock::now() - start;

    std::vector<std::string> shown;
    std::copy_if(view.log.begin(), view.log.end(), std::back_inserter(shown),
                 [](const std::string &l) { return l.starts_with("progress "); });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "progress 1/4999");
    EXPECT_EQ(shown.back(), "progress 4999/4999");
    // The bound grows with the time the delete really took, so a slow machine does not fail it:
    // 200 ms allow 200 / 40 + 3 = 8 updates.
    EXPECT_LE(long(shown.size()), took / 40ms + 3) << "shown for each move";
    EXPECT_EQ(view.entries, std::vector<std::string>(many.begin() + 1, many.end()));
}

// A key that no longer holds what the list shows (another program or window
// wrote it) is not written over: the list is read again and the user told.
// So too when the store finds it so only where its write is decided.
TEST(HistoryRules, AListOlderThanTheKeyWritesNothingAndIsReadAgain)
{
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "found at the unit's end" : "found at its start");
        TroubledStore store;
        store.hold({"a", "b", "c"});
        NotingView view;
        HistoryRules rules(store, view, timing());
        rules.Form_Load();
        // For the end variant the values still match the list and only the trouble query claims a
        // change; for the start variant the key really differs in its second value.
        if (atTheEnd)
            store.trouble = {StoreTrouble::Kind::changedMeanwhile, "/p/user.reg"};
        else
            store.hold({"a", "x", "c"});
        store.calls.clear();
        view.log.clear();
        view.selected = 0;
        rules.cmdPainike_Click(0);

        const auto writes =
            std::count_if(store.calls.begin(), store.calls.end(), [](const std::string &call) {
                return call.starts_with("RegSetValueExA") || call.starts_with("RegDeleteValueA");
            });
        // At the end, the writes have gone out before the change is noticed: b to URL_1, c to
        // URL_2 and the removal of URL_3. At the start nothing may be written.
        EXPECT_EQ(writes, atTheEnd ? 3 : 0);
        EXPECT_EQ(store.discards, 1);
        EXPECT_EQ(view.entries, atTheEnd ? (std::vector<std::string>{"b", "c"})
                                         : (std::vector<std::string>{"a", "x", "c"}))
            << "the list shows the key as it is";
        ASSERT_TRUE(view.has("warn Osoitteita oli muutettu"));
        // The reloaded list may hold another address at the old position, so Delete must be
        // switched off.
        EXPECT_NE(std::find(view.log.begin(), view.log.end(), "disable"), view.log.end());
        EXPECT_EQ(view.log.back().rfind("warn", 0), 0u);
    }
}

// The run is made of what the store enumerates, in whatever order it does:
// here the reverse of the numbers, with a value of another name among them.
TEST(HistoryRules, TheRunIsBuiltWhateverOrderTheStoreEnumeratesIn)
{
    TroubledStore store;
    store.hold({"a", "b", "c"});
    std::reverse(store.values.begin(), store.values.end());
    store.values.insert(store.values.begin() + 1, {"URL_5", REG_SZ, {'e', 0}});
    NotingView view;
    HistoryRules rules(store, view, timing());
    rules.Form_Load();
    EXPECT_EQ(view.entries, (std::vector<std::string>{"a", "b", "c"}));

    store.calls.clear();
    view.selected = 0;
    rules.cmdPainike_Click(0);
    std::vector<std::string> writes;
    std::copy_if(store.calls.begin(), store.calls.end(), std::back_inserter(writes),
                 [](const std::string &call) {
                     return call.starts_with("RegSetValueExA") ||
                            call.starts_with("RegDeleteValueA");
                 });
    const std::vector<std::string> meant = {"RegSetValueExA(4660,URL_1,1)",
                                            "RegSetValueExA(4660,URL_2,1)",
                                            "RegDeleteValueA(4660,URL_3)"};
    EXPECT_EQ(writes, meant);
    std::vector<std::string> key;
    for (const auto &value : store.values)
        key.push_back(value.name + "=" + std::string(value.data.begin(), value.data.end()));
    std::sort(key.begin(), key.end());
    EXPECT_EQ(key,
              (std::vector<std::string>{{"URL_1=b\0", 8}, {"URL_2=c\0", 8}, {"URL_5=e\0", 8}}));
    EXPECT_EQ(view.entries, (std::vector<std::string>{"b", "c"}));
}

// Every text a delete writes comes from the list before its first write.
TEST(HistoryRules, EveryTextIsReadFromTheListBeforeTheFirstWrite)
{
    class NotingWrites final : public TroubledStore
    {
    public:
        const NotingView *view = nullptr;
        int readBeforeFirst = -1;
        std::int32_t RegSetValueExA(KeyHandle key, const char *name, std::uint32_t reserved,
                                    std::uint32_t type, const unsigned char *data,
                                    std::uint32_t length) override
        {
            // Only the first write takes the count; -1 means that none has come yet.
            if (readBeforeFirst < 0)
                readBeforeFirst = view->textsRead;
            return TroubledStore::RegSetValueExA(key, name, reserved, type, data, length);
        }
    };
    NotingWrites store;
    store.hold({"a", "b", "c", "d", "e"});
    NotingView view;
    store.view = &view;
    HistoryRules rules(store, view, timing());
    rules.Form_Load();
    view.textsRead = 0;
    view.selected = 1;
    rules.cmdPainike_Click(0);
    // All five texts are read, though deleting position 1 moves only c, d and e.
    EXPECT_EQ(store.readBeforeFirst, 5);
    EXPECT_EQ(view.textsRead, 5) << "each text once";
    EXPECT_EQ(view.entries, (std::vector<std::string>{"a", "c", "d", "e"}));
}

// A close request that comes in while a handler works (its window repaints,
// which lets the window system's requests in) waits: the program never ends
// half-way through a delete. Afterwards the window may close, once the
// store has written what it keeps; and the program's own end closes it.
TEST(HistoryRules, ACloseRequestWaitsForTheHandlerAtWork)
{
    TroubledStore store;
    store.hold({"a", "b", "c", "d"});
    NotingView view;
    HistoryRules rules(store, view, timing(0ms));
    std::vector<bool> answers;
    rules.Form_Load();
    view.onProgress = [&] {
        answers.push_back(rules.Form_QueryUnload());
    };
    view.onEnd = [&] {
        answers.push_back(rules.Form_QueryUnload());
    };
    view.selected = 0;
    rules.cmdPainike_Click(0);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(std::count(answers.begin(), answers.end(), true), 0) << "closed mid-delete";
    EXPECT_EQ(view.entries, (std::vector<std::string>{"b", "c", "d"}));

    answers.clear();
    view.onProgress = nullptr;
    EXPECT_TRUE(rules.Form_QueryUnload());
    rules.cmdPainike_Click(1);
    EXPECT_EQ(answers, std::vector<bool>{true}) << "the program's own end waits for nothing";
}

TEST(HistoryRulesMessages, KeepTheWarningsLoneCarriageReturnAndNameWhatTheyAreAbout)
{
    EXPECT_EQ(messages::startWarning().text, "Varmista, ettei Netscape Navigator ole avoinna.\r"
                                             "Paina vasta sitten OK-painiketta.");
    const Message held = messages::wineHolds("/home/u/.wine");
    EXPECT_NE(held.text.find("/home/u/.wine"), std::string::npos);
    EXPECT_NE(held.text.find("wineserver -k"), std::string::npos);
    EXPECT_NE(messages::waitingForWine("/home/u/.wine").find("/home/u/.wine"), std::string::npos);
    EXPECT_NE(messages::reason(9999).find("9999"), std::string::npos)
        << "an unknown error still says which";
}

// The reasons a user meets when a delete cannot be saved read in Finnish,
// with the system's own English words after them to search for, whatever
// the locale; one without a Finnish text of ours still says which it is.
TEST(HistoryRulesMessages, ReasonsAreFinnishWithTheSystemsEnglishAfterThem)
{
    const struct
    {
        int error;
        const char *ours;
        const char *system; // glibc's
    } reasons[] = {
        {ENOSPC, "Laitteella ei ole tilaa jäljellä", "No space left on device"},
        {EROFS, "Kirjoitussuojattu tiedostojärjestelmä", "Read-only file system"},
        {EACCES, "Lupa evätty", "Permission denied"},
        {EPERM, "Toiminto ei ole sallittu", "Operation not permitted"},
        {EIO, "I/O-virhe", "Input/output error"},
        {ENOENT, "Tiedostoa tai kansiota ei ole", "No such file or directory"},
        {EMLINK, "Liian monta linkkiä", "Too many links"},
        {EFBIG, "Liian suuri tiedosto", "File too large"},
#ifdef EDQUOT
        {EDQUOT, "Levykiintiö ylittynyt", "Disk quota exceeded"},
#endif
        {9999, "järjestelmän virhe 9999", "Unknown error 9999"},
    };
    for (const auto &r : reasons) {
        const std::string told = messages::reason(r.error);
#ifdef _WIN32
        // The C library's own words differ; they follow ours all the same.
        EXPECT_EQ(told.rfind(std::string(r.ours) + " / ", 0), 0u) << told;
        EXPECT_GT(told.size(), std::string(r.ours).size() + 3) << told;
#else
        EXPECT_EQ(told, std::string(r.ours) + " / " + r.system) << "error " << r.error;
#endif
    }
}

// The command that ends Wine is a line of its own, never run into the
// sentence around it.
TEST(HistoryRulesMessages, TheCommandThatEndsWineIsALineOfItsOwn)
{
    const std::string text = messages::wineHolds("/home/u/My Games/pfx").text;
    EXPECT_NE(text.find("\rWINEPREFIX=\"/home/u/My Games/pfx\" wineserver -k\r"), std::string::npos)
        << text;
}

// The command works when pasted into a shell, whatever the folder is named:
// inside double quotes a shell would expand $ and `, take \ and " as its own,
// and an interactive bash ! as a history event.
TEST(HistoryRulesMessages, TheCommandThatEndsWineNamesTheFolderAsAShellReadsIt)
{
    const struct
    {
        const char *prefix;
        const char *command;
    } cases[] = {
        {"/home/u/My Games/pfx", "WINEPREFIX=\"/home/u/My Games/pfx\" wineserver -k"},
        {"/home/u/it's/pfx", "WINEPREFIX=\"/home/u/it's/pfx\" wineserver -k"},
        {"/home/u/$HOME/pfx", "WINEPREFIX='/home/u/$HOME/pfx' wineserver -k"},
        {"/home/u/`id`/pfx", "WINEPREFIX='/home/u/`id`/pfx' wineserver -k"},
        {"/home/u/a\\b/pfx", "WINEPREFIX='/home/u/a\\b/pfx' wineserver -k"},
        {"/home/u/\"x\"/pfx", "WINEPREFIX='/home/u/\"x\"/pfx' wineserver -k"},
        {"/home/u/Wow!/pfx", "WINEPREFIX='/home/u/Wow!/pfx' wineserver -k"},
        {"/home/u/$it's/pfx", "WINEPREFIX='/home/u/$it'\\''s/pfx' wineserver -k"},
    };
    for (const auto &c : cases) {
        const std::string text = messages::wineHolds(c.prefix).text;
        std::string ownLine("\r");
        ownLine.append(c.command).append("\r");
        EXPECT_NE(text.find(ownLine), std::string::npos) << text;
#ifndef _WIN32
        // What a shell makes of the line: the folder back, byte for byte.
        std::string line = c.command;
        line.replace(line.find(" wineserver -k"), std::string::npos,
                     " sh -c 'printf %s \"$WINEPREFIX\"'");
        FILE *shell = ::popen(line.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string got;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
            got.append(buffer, n);
        EXPECT_EQ(::pclose(shell), 0);
        EXPECT_EQ(got, c.prefix) << line;
#endif
    }
}

// Only the start-up warning has a title of its own; every other box is the
// program's, named as its windows are.
TEST(HistoryRulesMessages, AllButTheStartWarningAreTitledVexlo)
{
    EXPECT_EQ(messages::startWarning().title, "Quorl");
    const StoreTrouble full{StoreTrouble::Kind::writeFailed, "/p/user.reg", ENOSPC};
    // Written out by hand, so a new kind of box needs a line here to be covered. notSaved is built
    // with its flag both ways.
    const Message others[] = {
        messages::wineHolds("/home/u/.wine"),
        messages::dataMissing({StoreTrouble::Kind::noFolder, "/home/u/.wine"}),
        messages::dataMissing({StoreTrouble::Kind::notRegistry, "/home/u/.wine/user.reg"}),
        messages::notSaved(full, false),
        messages::notSaved(full, true),
        messages::historyChanged(),
    };
    for (const Message &m : others)
        EXPECT_EQ(m.title, "Vexlo") << m.text;
}

} // namespace
