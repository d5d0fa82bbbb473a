// SPDX-License-Identifier: MIT
// The window never shows a change that did not last: a Wine that still holds
// the prefix is waited for or reported, a failed write brings the list back
// to what is stored, missing data is said at start, and a long delete shows
// how far it has got.
#include "window_driver.h"
#include "wineserver_process.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace vexlo::testing;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

const Strings five = {"a", "b", "c", "d", "e"};
// The tests answer a box by returning the label of the button to press, so these must equal the
// labels on the boxes letter for letter.
const QString retry = QStringLiteral("Yrit\u00e4 uudelleen");
const QString cancel = QStringLiteral("Peruuta");

// Short waits, so that a Wine that stays is asked about at once.
vexlo::HistoryRules::Timing impatient()
{
    vexlo::HistoryRules::Timing t;
    t.wineWait = std::chrono::milliseconds(300);
    t.winePoll = std::chrono::milliseconds(50);
    return t;
}

// A private TMPDIR for the test and the Wine it starts, as libpam-tmpdir sets one.
class WithTmpdir : public HistoryWindowTest
{
protected:
    void SetUp() override
    {
        // `mkdtemp` writes the real name over the X's in place, so it needs a writable buffer, and
        // the string holds the folder's path afterwards.
        std::string pattern = "/tmp/vexlo-tmpdir-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        tmpdir = pattern;
        ours = std::make_unique<ScopedTmpdir>(tmpdir);
    }
    void TearDown() override
    {
        // The server goes first, while the prefix and the folder it was started with are still
        // there. The temporary folder is removed last, when neither the server nor the scoped
        // TMPDIR uses it.
        server.reset();
        HistoryWindowTest::TearDown();
        ours.reset();
        fs::remove_all(tmpdir);
    }

    void startWine()
    {
        server = std::make_unique<Wineserver>(prefix.path(), tmpdir);
        // The tests build on a held prefix. If the server did not hold it, there would be no wait
        // and no question to observe.
        ASSERT_TRUE(server->holds());
    }

    fs::path tmpdir;
    std::unique_ptr<ScopedTmpdir> ours;
    std::unique_ptr<Wineserver> server;
};

// True when the box offers exactly retry and cancel, names the prefix and the command that ends
// its Wine, and shows the normal pointer while it is open. It returns a bool so that the caller
// can print the box's text on failure.
bool asksAboutWine(const WarningSeen &box, const fs::path &prefix)
{
    return box.title == "Vexlo" && box.icon == QMessageBox::Warning &&
           box.buttonTexts == QStringList{retry, cancel} &&
           box.text.contains(QString::fromStdString(prefix.string())) &&
           box.text.contains(QStringLiteral("wineserver -k")) && box.pointerDefault;
}

TEST_F(WithTmpdir, WineHoldingThePrefixAtStartIsAskedAboutAndCancelEndsTheProgram)
{
    prefix.writeKey(urlLines(five));
    startWine();
    // Set before `open`, because the window takes its timing in its constructor.
    timing = impatient();
    // What the window says while it waits, and whether that is gone when
    // the box asks.
    QString waiting;
    // Starts as true so that the check at the end fails if the question was never asked.
    bool progressAtAsk = true;
    QTimer watcher;
    watcher.setInterval(0);
    // An interval of 0 fires whenever the event loop runs, so the watcher sees the window during
    // its wait. It is started before `open` creates the window, hence the test for null.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto *progress =
            window ? window->findChild<QDialog *>(QStringLiteral("frmEdistyminen")) : nullptr;
        if (progress && progress->isVisible())
            waiting = progress->findChild<QLabel *>()->text();
    });
    watcher.start();
    answer = [&](const WarningSeen &box) {
        // The function is called for the start-up warning too, which has no cancel button and gets
        // the empty string.
        if (!box.buttonTexts.contains(cancel))
            return QString();
        // Looks for the dialog itself and not just for its visibility, so a progress window that
        // was only hidden would count as still there.
        progressAtAsk = window->findChild<QDialog *>(QStringLiteral("frmEdistyminen")) != nullptr;
        return cancel;
    };
    open(std::nullopt);

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(asksAboutWine(boxes[1], prefix.path())) << boxes[1].text.toStdString();
    EXPECT_EQ(boxes[1].listCount, 0);
    // Cancel at start ends the program, unlike cancel before a delete, which leaves the window
    // open with its list.
    EXPECT_EQ(endCalls, 1);
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(waiting.startsWith(QStringLiteral("Odotetaan Winen"))) << waiting.toStdString();
    EXPECT_TRUE(waiting.contains(QString::fromStdString(prefix.path().string())));
    EXPECT_FALSE(progressAtAsk) << "the progress window stays over the box";
}

TEST_F(WithTmpdir, RetryOnceWineHasGoneListsTheKey)
{
    prefix.writeKey(urlLines(five));
    startWine();
    timing = impatient();
    answer = [this](const WarningSeen &box) {
        if (!box.buttonTexts.contains(retry))
            return QString();
        // The server is stopped inside the answer, so the wait has already run out once and it is
        // the second attempt that finds the prefix free.
        server->stop();
        return retry;
    };
    // Without value lines the key written above is kept, and the listing must show those five
    // entries.
    open(std::nullopt);

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(asksAboutWine(boxes[1], prefix.path()));
    EXPECT_EQ(endCalls, 0);
    EXPECT_EQ(texts(), five);
    EXPECT_TRUE(pointerIsDefault());
}

TEST_F(WithTmpdir, ADeleteWaitsForALingeringWineAndLands)
{
    open(urlLines(five));
    startWine();
    // Gone after a second, as a server is a few seconds after its last program.
    std::thread ending([this] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        runWineTool(prefix.path(), tmpdir, {"wineserver", "-k"});
    });
    // Cancel would leave the list and the key unchanged, so if the question did come up, both the
    // box count and the results below would fail.
    answer = [](const WarningSeen &) {
        return cancel;
    };
    pressEntry(1);
    click(0);
    ending.join();

    EXPECT_EQ(boxes.size(), 1u) << "only the start-up warning";
    EXPECT_FALSE(server->holds());
    EXPECT_EQ(texts(), (Strings{"a", "c", "d", "e"}));
    EXPECT_EQ(prefix.readKey(), urlValues({"a", "c", "d", "e"}));
}

TEST_F(WithTmpdir, CancelBeforeADeleteLeavesTheListAndTheKeyAsTheyWere)
{
    timing = impatient();
    open(urlLines(five));
    startWine();
    answer = [](const WarningSeen &) {
        return cancel;
    };
    pressEntry(1);
    click(0);

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(asksAboutWine(boxes[1], prefix.path()));
    EXPECT_EQ(texts(), five);
    EXPECT_EQ(selectedRows(), std::vector<int>{1}) << "the entry is still the one to delete";
    EXPECT_TRUE(store->changes().empty());
    EXPECT_EQ(prefix.readKey(), urlValues(five));
    EXPECT_TRUE(pointerIsDefault());

    // Once Wine is gone, the next delete, and one after it, leave an unbroken run.
    server->stop();
    // No new press is needed: the cancelled delete left "b" selected and the button enabled. This
    // click removes "b", and the next press and click remove "a", which leaves c, d, e.
    click(0);
    pressEntry(0);
    click(0);
    EXPECT_EQ(texts(), (Strings{"c", "d", "e"}));
    EXPECT_EQ(prefix.readKey(), urlValues({"c", "d", "e"}));
}

// The file system refuses every write, or every sync, while `calls` is not
// negative.
vexlo::UserRegStore::FileOps failing(bool syncs, int error, std::shared_ptr<int> calls)
{
    vexlo::UserRegStore::FileOps ops = vexlo::UserRegStore::FileOps::system();
    if (syncs) {
        ops.fsync = [error, calls](int fd) {
            if (++*calls > 0) {
                // The failure is reported as the system call would do it, with -1 and `errno`,
                // since the error number is what the reason shown to the user depends on.
                errno = error;
                return -1;
            }
            return ::fsync(fd);
        };
        return ops;
    }
    // The return type is spelled out because the two returns, an int and an `ssize_t`, would not
    // agree on a deduced one.
    ops.write = [error, calls](int fd, const void *data, std::size_t size) -> ssize_t {
        if (++*calls > 0) {
            errno = error;
            return -1;
        }
        return ::write(fd, data, size);
    };
    return ops;
}

struct FailedWriteCase
{
    const char *name;
    bool syncs; // the syncs fail, not the writes
    int error;
    // The words expected in the box for this error, in UTF-8.
    const char *reason;
};

void PrintTo(const FailedWriteCase &c, std::ostream *out)
{
    *out << c.name;
}

class FailedWrite : public HistoryWindowTest, public ::testing::WithParamInterface<FailedWriteCase>
{};

// The failure must show in three places: the key still holds all five values, the list shows them
// again, and the box names the reason and the file. The first entry is deleted, so a list left as
// the delete wanted it would start with "b".
TEST_P(FailedWrite, BringsTheListBackToWhatIsStoredAndSaysWhy)
{
    auto writes = std::make_shared<int>(0);
    fileOps = failing(GetParam().syncs, GetParam().error, writes);
    open(urlLines(five));
    pressEntry(0);
    click(0);

    // The delete's one write failed, or could not be made durable: user.reg
    // is as it was.
    const Strings stored = five;
    EXPECT_EQ(prefix.readKey(), urlValues(stored));
    EXPECT_EQ(texts(), stored) << "the list shows what the browser will find";
    ASSERT_EQ(boxes.size(), 2u);
    const WarningSeen &box = boxes[1];
    EXPECT_EQ(box.title, "Vexlo");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(GetParam().reason))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromStdString(prefix.file().string())));
    EXPECT_TRUE(box.pointerDefault);
    EXPECT_FALSE(deleteEnabled());
    EXPECT_TRUE(selectedRows().empty());
    EXPECT_TRUE(pointerIsDefault());

    // Nothing is kept to be written later behind the user's back: with the
    // disk writable again, quitting writes nothing.
    *writes = -100;
    click(1);
    EXPECT_EQ(endCalls, 1);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(prefix.readKey(), urlValues(stored));
}

// The first three cases fail in the write itself. SyncFails lets the data be written and fails
// when it is to be made durable, which must be treated as a failed delete just the same.
INSTANTIATE_TEST_SUITE_P(
    Errors, FailedWrite,
    ::testing::Values(FailedWriteCase{"DiskFull", false, ENOSPC,
                                      "Laitteella ei ole tilaa j\u00e4ljell\u00e4"},
                      FailedWriteCase{"NoPermission", false, EACCES, "Lupa ev\u00e4tty"},
                      FailedWriteCase{"QuotaFull", false, EDQUOT, "Levykiinti\u00f6 ylittynyt"},
                      FailedWriteCase{"SyncFails", true, EIO, "I/O-virhe"}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

// The texts differ in their number, so a lost, doubled or misplaced entry shows: `numbered(3)`
// ends in 0, 1 and 2.
Strings numbered(int count)
{
    Strings addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("http://example.com/" + std::to_string(i));
    return addresses;
}

// A delete of the first entry with the progress window shown from the first
// move; `watch` sees the window each time the event loop runs while it shows.
class LongDelete : public HistoryWindowTest
{
protected:
    void deleteFirst(const Strings &entries, const std::function<void(QDialog *)> &watch)
    {
        timing.progressAfter = std::chrono::milliseconds(0);
        open(urlLines(entries));
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto *progress = window->findChild<QDialog *>(QStringLiteral("frmEdistyminen"));
            if (progress && progress->isVisible())
                watch(progress);
        });
        // Started after `open`, so what the watcher sees belongs to the delete and not to the
        // load.
        watcher.start();
        pressEntry(0);
        click(0);
        watcher.stop();
    }
};

TEST_F(LongDelete, ShowsHowFarItHasGotAndTakesNoInput)
{
    const Strings many = numbered(40);
    int shown = 0;
    int lastValue = -1;
    int maximum = -1;
    bool modal = true;
    deleteFirst(many, [&](QDialog *progress) {
        ++shown;
        const auto *bar = progress->findChild<QProgressBar *>();
        lastValue = bar->value();
        maximum = bar->maximum();
        // Once false it stays false, so a single moment at which the progress window was not the
        // active modal one fails the test.
        modal = modal && QApplication::activeModalWidget() == progress;
    });

    EXPECT_GT(shown, 0) << "the window was not repainted while it worked";
    // Deleting the first of 40 entries moves the other 39, and the bar counts those moves. The
    // last value seen must reach that total.
    EXPECT_EQ(maximum, 39);
    EXPECT_EQ(lastValue, 39);
    EXPECT_TRUE(modal);
    EXPECT_EQ(window->findChild<QDialog *>(QStringLiteral("frmEdistyminen")), nullptr)
        << "the progress stays after the delete";
    Strings rest(many.begin() + 1, many.end());
    EXPECT_EQ(texts(), rest);
    EXPECT_EQ(prefix.readKey(), urlValues(rest));
}

// The line shows its whole count however many entries move: a window of one
// fixed width cut the count's last digit.
TEST_F(LongDelete, ShowsItsWholeCountAtTenThousandEntries)
{
    QString longest;
    QStringList cut;
    // The first of 10000 entries leaves 9999 to move, so the line grows from one digit to four
    // while the window is showing.
    deleteFirst(numbered(10000), [&](QDialog *progress) {
        const auto *label = progress->findChild<QLabel *>();
        const QString line = label->text();
        const bool inside = progress->rect().contains(label->geometry());
        // A line is cut in one of two ways: the label reaches outside the dialog, or the text is
        // wider than the room inside the label.
        if (!inside || label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width())
            cut << line;
        if (line.size() > longest.size())
            longest = line;
    });

    EXPECT_TRUE(cut.isEmpty()) << cut.size()
                               << " lines cut, the first: " << cut.value(0).toStdString();
    // Proves that a four-digit count was really on show. Without it, an empty `cut` could merely
    // mean that the watcher saw no long line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(": \\d{4}/9999$")).match(longest).hasMatch())
        << "no line of a four-digit count was seen: " << longest.toStdString();
    EXPECT_EQ(texts().size(), 9999u);
}

TEST_F(HistoryWindowTest, AShortDeleteShowsNoProgress)
{
    open(urlLines(five));
    bool shown = false;
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // The dialog counts as shown as soon as it exists, even if it is not visible. Four moves
        // under the default timing must not bring it up.
        shown = shown || window->findChild<QDialog *>(QStringLiteral("frmEdistyminen"));
    });
    watcher.start();
    pressEntry(0);
    click(0);
    EXPECT_FALSE(shown);
}

struct MissingCase
{
    const char *name;
    enum
    {
        noFolder,
        notRegistry,
        noFile,
        relativePrefix
    } what;
};

void PrintTo(const MissingCase &c, std::ostream *out)
{
    *out << c.name;
}

// Copies the value, since a later `setenv` may overwrite what `getenv` pointed to, and keeps an
// unset variable apart from an empty one.
std::optional<std::string> environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

class MissingData : public HistoryWindowTest, public ::testing::WithParamInterface<MissingCase>
{
public:
    void TearDown() override
    {
        HistoryWindowTest::TearDown();
        // A variable that was unset before is removed again rather than set to an empty string, so
        // later tests find the environment as it was.
        savedPrefix ? ::setenv("WINEPREFIX", savedPrefix->c_str(), 1) : ::unsetenv("WINEPREFIX");
    }

    // Initialised when the fixture is constructed, so it is read before the test body can change
    // the variable.
    const std::optional<std::string> savedPrefix = environment("WINEPREFIX");
};

TEST_P(MissingData, IsSaidAfterTheWarningNamingThePathLookedAt)
{
    std::string looked;
    switch (GetParam().what) {
    case MissingCase::noFolder:
        storeFolder = prefix.path() / "no-such-prefix";
        looked = storeFolder->string();
        break;
    case MissingCase::notRegistry:
        // The file exists and can be read but starts with another header than Wine's own, so it
        // must be reported and not taken for an empty key.
        std::ofstream(prefix.file()) << "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n";
        looked = prefix.file().string();
        break;
    case MissingCase::noFile:
        looked = prefix.file().string();
        break;
    case MissingCase::relativePrefix:
        // As the program makes its store: Wine refuses a relative prefix.
        ::setenv("WINEPREFIX", "oma-wine", 1);
        // `defaultPrefix` works from the environment, so the variable has to be set first. The box
        // then has to quote the relative path as it was given.
        storeFolder = vexlo::UserRegStore::defaultPrefix();
        looked = "WINEPREFIX on \"oma-wine\", mutta sen on oltava absoluuttinen polku";
        break;
    }
    // Without value lines user.reg stays as the case left it: absent, or with the foreign header.
    open(std::nullopt);

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, warning.text);
    EXPECT_EQ(boxes[1].title, "Vexlo");
    EXPECT_TRUE(boxes[1].text.contains(QString::fromStdString(looked)))
        << boxes[1].text.toStdString();
    EXPECT_TRUE(boxes[1].text.contains(QStringLiteral("WINEPREFIX")));
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(pointerIsDefault());
    EXPECT_EQ(endCalls, 0) << "the program goes on with an empty list";
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingData,
                         ::testing::Values(MissingCase{"NoFolder", MissingCase::noFolder},
                                           MissingCase{"NotARegistry", MissingCase::notRegistry},
                                           MissingCase{"NoUserReg", MissingCase::noFile},
                                           MissingCase{"RelativeWinePrefix",
                                                       MissingCase::relativePrefix}),
                         [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

} // namespace

namespace {

TEST_F(HistoryWindowTest, ALongAddressIsListedAndMovesLikeAnyOther)
{
    // The address before the x's has 19 characters, and 19 + 2981 = 3000.
    const std::string longAddress = "http://example.com/" + std::string(2981, 'x');
    ASSERT_EQ(longAddress.size(), 3000u);
    const Strings withLong = {"a", "b", longAddress, "d", "e"};
    open(urlLines(withLong));
    // Compared inside `EXPECT_TRUE` so that a failure does not print the 3000 characters.
    EXPECT_TRUE(texts() == withLong) << texts().size() << " listed";

    // Deleting "b" moves the long address from URL_3 to URL_2. The second delete then takes it
    // from position 1 and leaves the short ones numbered 1 to 3.
    pressEntry(1);
    click(0);
    const Strings after = {"a", longAddress, "d", "e"};
    EXPECT_TRUE(texts() == after);
    EXPECT_TRUE(prefix.readKey() == urlValues(after)) << "a gap or an address twice";

    pressEntry(1);
    click(0);
    EXPECT_EQ(prefix.readKey(), urlValues({"a", "d", "e"}));
}

} // namespace

namespace {

// Qt cannot show a lone surrogate; the list shows what it can and moves the
// bytes it read.
TEST_F(HistoryWindowTest, AnAddressQtCannotConvertMovesByteForByte)
{
    // The lines are given raw so that the escape \xd800, half of a surrogate pair, gets into the
    // file as it stands.
    open(Strings{"\"URL_1\"=\"a\"", "\"URL_2\"=\"http://x\\xd800y/\"", "\"URL_3\"=\"c\""});
    pressEntry(0);
    click(0);

    // The file is read as bytes, because comparing converted text could hide a change in the very
    // escape that has to survive.
    std::ifstream in(prefix.file(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Both values have moved down by one number and stand on consecutive lines, with the escape
    // unchanged.
    EXPECT_NE(text.find("\"URL_1\"=\"http://x\\xd800y/\"\n\"URL_2\"=\"c\"\n"), std::string::npos)
        << text;
}

} // namespace
